// Operations shared by every box writer: box types, size back-patches, the
// creation/modification time pair and the video time-to-sample run appender.
#include "engine/box_write.h"

#include "bitstream/bs_write.h"
#include "engine/sample_table.h"

namespace {

constexpr const char* kTextSeek = "can't seek to position mp4 wants in fseek64(bs_fseek)";

// Box start positions are file offsets; a box is never 4 GiB or larger here,
// so the difference is taken as the 32-bit size field.
uint32_t boxSize(int64_t s64StartPos, int64_t s64EndPos) { return static_cast<uint32_t>(s64EndPos - s64StartPos); }

int64_t invalidBitstream(Bitstream* pstBs) {
  return mp4mux_set_last_error(AV_ERR_NULL_POINTER, 0, "invalid bitstream", pstBs->pstLastError);
}

// Overwrites the size field at P while it still lies in the window; the
// stream position is left where it was.
int32_t patchInWindow(Bitstream* pstBs, int64_t s64StartPos, uint32_t u32Size) {
  const uint32_t u32SavedPos = pstBs->u32BufPos;
  pstBs->u32BufPos = static_cast<uint32_t>(s64StartPos - pstBs->s64BufFilePos);
  const int32_t s32Ret = mp4mux_bs_write_be32(pstBs, u32Size);
  pstBs->u32BufPos = u32SavedPos;
  return s32Ret;
}

// A failed step keeps its mark; a failure that recorded no code still must
// not be taken for success, so the callee's own result is passed on.
int32_t failWith(Bitstream* pstBs, const char* pszMark, int32_t s32Ret) {
  const int32_t s32Code = mp4mux_add_err_string(pszMark, pstBs->pstLastError);
  return s32Code < 0 ? s32Code : s32Ret;
}

}  // namespace

extern "C" {

int32_t seekForPatch(Bitstream* pstBs, int64_t s64Pos) {
  const int32_t s32Ret = mp4mux_bs_write_fseek_reset(pstBs, s64Pos);
  if (s32Ret < 0 && pstBs != nullptr && pstBs->pstLastError != nullptr && pstBs->pstLastError->s32Code >= 0) {
    return mp4mux_set_last_error(AV_ERR_FILE_SEEK, static_cast<uint64_t>(s64Pos), kTextSeek, pstBs->pstLastError);
  }
  return s32Ret;
}

int32_t write_box_id(Bitstream* pstBs, const char* pszType) {
  if (pstBs == nullptr || pszType == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  for (const char* p = pszType; *p != '\0'; ++p) {
    if (mp4mux_bs_write_be8(pstBs, static_cast<uint8_t>(*p)) < 0) {
      return mp4mux_add_err_string("<write_box_id", pstBs->pstLastError);
    }
  }
  return 0;
}

int64_t update_file_pos(Bitstream* pstBs, int64_t s64StartPos) {
  if (pstBs == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  const int64_t s64EndPos = mp4mux_bs_file_pos(pstBs);
  if (s64EndPos < 0) {
    return invalidBitstream(pstBs);
  }
  const uint32_t u32Size = boxSize(s64StartPos, s64EndPos);
  if (s64StartPos >= pstBs->s64BufFilePos) {
    const int32_t s32Ret = patchInWindow(pstBs, s64StartPos, u32Size);
    if (s32Ret < 0) {
      return failWith(pstBs, "<update_file_pos.step2", s32Ret);
    }
    return u32Size;
  }
  int32_t s32Ret = seekForPatch(pstBs, s64StartPos);
  if (s32Ret < 0) {
    return failWith(pstBs, "<update_file_pos.step1", s32Ret);
  }
  s32Ret = mp4mux_bs_write_be32(pstBs, u32Size);
  if (s32Ret < 0) {
    return failWith(pstBs, "<update_file_pos.step2", s32Ret);
  }
  s32Ret = seekForPatch(pstBs, s64EndPos);
  if (s32Ret < 0) {
    return failWith(pstBs, "<update_file_pos.step3", s32Ret);
  }
  return u32Size;
}

int32_t update_box_size(Bitstream* pstBs, int64_t s64StartPos, uint32_t* pu32DeferredSize) {
  if (pstBs == nullptr || pu32DeferredSize == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  *pu32DeferredSize = 0;
  const int64_t s64EndPos = mp4mux_bs_file_pos(pstBs);
  if (s64EndPos < 0) {
    return static_cast<int32_t>(invalidBitstream(pstBs));
  }
  const uint32_t u32Size = boxSize(s64StartPos, s64EndPos);
  if (s64StartPos < pstBs->s64BufFilePos) {
    *pu32DeferredSize = u32Size;
    return 0;
  }
  int32_t s32Ret = patchInWindow(pstBs, s64StartPos, u32Size);
  if (s32Ret < 0) {
    return failWith(pstBs, "<update_box_size1", s32Ret);
  }
  s32Ret = mp4mux_bs_write_flush(pstBs);
  if (s32Ret < 0) {
    return failWith(pstBs, "<update_box_size2", s32Ret);
  }
  return 0;
}

int32_t write_xdhd_box_timeinfo(MuxInst* pstMuxInst, uint64_t u64Time, uint32_t u32Version) {
  if (pstMuxInst == nullptr || pstMuxInst->pstBs == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  Bitstream* pstBs = pstMuxInst->pstBs;
  int32_t s32Ret = 0;
  if (u32Version == 1) {
    s32Ret = mp4mux_bs_write_be64(pstBs, u64Time);                  /* creation_time */
    if (s32Ret >= 0) s32Ret = mp4mux_bs_write_be64(pstBs, u64Time); /* modification_time */
    if (s32Ret >= 0) pstMuxInst->u32MoovSizeEstimate += 12;
  } else {
    const auto u32Time = static_cast<uint32_t>(u64Time);
    s32Ret = mp4mux_bs_write_be32(pstBs, u32Time);                  /* creation_time */
    if (s32Ret >= 0) s32Ret = mp4mux_bs_write_be32(pstBs, u32Time); /* modification_time */
  }
  if (s32Ret < 0) {
    return failWith(pstBs, "<write_xdhd_box_timeinfo", s32Ret);
  }
  return 0;
}

int32_t add_stts_entry(MuxTrack* pstTrack, uint32_t u32Timestamp) {
  if (pstTrack == nullptr || pstTrack->pstStts == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  SampleTable* pstStts = pstTrack->pstStts;
  const auto s32Delta = static_cast<int32_t>(u32Timestamp - static_cast<uint32_t>(pstTrack->u64LastTimestamp));
  if (s32Delta == pstStts->s32RunDelta) {
    ++pstStts->u32RunCount;
    return 0;
  }
  if (pstStts->s32EntryNum == -1) {
    // The run counted so far holds the first frame's unknown duration.
    pstStts->s32EntryNum = 0;
    pstStts->s32RunDelta = s32Delta;
    pstStts->u32RunCount = 1;
    return 0;
  }
  const int32_t s32Ret = sampleTablePutRun(pstStts, pstStts->u32RunCount,
                                           sampleTableScaleDelta(pstStts->s32RunDelta, pstTrack->u32TimeScale));
  if (s32Ret < 0) {
    return s32Ret;
  }
  pstStts->u32EntrySampleSum += pstStts->u32RunCount;
  ++pstStts->s32EntryNum;
  pstStts->s32RunDelta = s32Delta;
  pstStts->u32RunCount = 1;
  return 0;
}

}  // extern "C"

// Frame intake: track lookup, first-frame configuration capture, start code
// conversion, the payload in mdat, the table entries, rates and the
// estimated file size.
#include "engine/mux_frame.h"

#include <array>
#include <cstring>
#include <limits>

#include "bitstream/bs_write.h"
#include "codec/aac_config.h"
#include "codec/nal_scan.h"
#include "engine/box_write.h"
#include "engine/isom_field.h"
#include "engine/mp4mux.h"
#include "engine/mux_checkpoint.h"
#include "engine/mux_salvage.h"
#include "engine/nal_chain.h"
#include "engine/sample_table.h"

namespace {

// Takes one encoded frame, puts its payload into the output stream and records where it lies, how
// large it is and when it plays. MuxPutOneFrame sets the order: checkpoint step, first-frame
// capture, file offset, payload plan, payload write, then muxFrameAddEntries and the checkpoint
// note. A Payload carries the size from plan to tables, and for converted input that size is final
// only after the write. Frames are refused on length or pointer before their payload is written,
// while a failed append is rolled back by EntryUndo. The counts in MuxTrack change only after the
// entries are in.
constexpr uint32_t fourcc(const char (&sz)[5]) { return MP4MUX_FOURCC(sz[0], sz[1], sz[2], sz[3]); }

constexpr uint32_t kObjectTypeAac = 0x40;

// A start-code frame shorter than this cannot hold a start code and a NAL
// unit; an empty frame is a valid empty sample.
constexpr uint32_t kMinStartCodeFrame = 5;
// The first frame is taken for start-code input only above this length.
constexpr uint32_t kMinAnnexBProbe = 6;
// Sizes are cast to int32_t for mp4mux_bs_write_bytes; anything above 2147483647 would arrive
// there as a negative count.
constexpr uint32_t kMaxPayload = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());

constexpr uint32_t kStcoEntry32 = 8; /* chunk offset + sample size per sample in moov */
// An 8-byte offset plus a 4-byte size; keep this in step with the widths appendEntries writes.
constexpr uint32_t kStcoEntry64 = 12;

// Either code turns on start code detection and configuration capture in captureFirstFrame.
bool isAvc(uint32_t u32Fourcc) { return u32Fourcc == fourcc("avc1") || u32Fourcc == fourcc("h264"); }
bool isHevc(uint32_t u32Fourcc) { return u32Fourcc == fourcc("hvc1") || u32Fourcc == fourcc("hevc"); }

LastError* lastError(MuxInst* pstMuxInst) { return &pstMuxInst->stLastError; }

int32_t mark(MuxInst* pstMuxInst, const char* pszMark) { return mp4mux_add_err_string(pszMark, lastError(pstMuxInst)); }

// A failed step ends the call; when nothing was recorded the callee's code
// is passed on so that the failure is not taken for success.
int32_t failStep(MuxInst* pstMuxInst, int32_t s32Ret, int32_t s32Marks) {
  int32_t s32Code = 0;
  // Each call adds one more mark, and the code of the last one decides. With s32Marks 0 the
  // callee's s32Ret is returned as it came.
  for (int32_t i = 0; i < s32Marks; ++i) s32Code = mark(pstMuxInst, "<MuxPutOneFrame");
  return s32Code < 0 ? s32Code : s32Ret;
}

// Type and id must both match, so a video and an audio track may share an id. Returns null when no
// track fits, which MuxPutOneFrame reports as an invalid stream.
MuxTrack* findTrack(MuxInst* pstMuxInst, const MuxFrame& stFrame) {
  MuxTrack* pstFound = nullptr;
  muxForEachTrack(pstMuxInst, [&](MuxTrack* pstTrack) {
    // The walk cannot be stopped from inside the lambda, so the null test is what keeps the first
    // match in slot order.
    if (pstFound == nullptr && pstTrack->u32StreamType == stFrame.u32StreamType &&
        pstTrack->u32TrackId == stFrame.u32TrackId) {
      pstFound = pstTrack;
    }
  });
  return pstFound;
}

// Gives the track its own copy, because the source is the caller's frame or a local array. The
// copy comes from the instance's allocator and freeTrack releases it through the same callbacks.
int32_t keepCodecPrivate(MuxInst* pstMuxInst, MuxTrack* pstTrack, const uint8_t* pbyData, uint32_t u32Size,
                         const char* pszNoMemory) {
  auto* pbyCopy = static_cast<uint8_t*>(pstMuxInst->stMemCb.pfnAlloc(u32Size));
  if (pbyCopy == nullptr) {
    mp4mux_set_last_error(AV_ERR_INSUFFICIENT_MEMORY, 0, pszNoMemory, lastError(pstMuxInst));
    return failStep(pstMuxInst, AV_ERR_INSUFFICIENT_MEMORY, 2);
  }
  pstMuxInst->stMemCb.pfnCopy(pbyCopy, pbyData, u32Size);
  // Set only once the copy exists: after a failed allocation the size is still 0, so the next
  // attempt at a first frame captures again.
  pstTrack->pbyCodecPrivate = pbyCopy;
  pstTrack->u32CodecPrivateSize = u32Size;
  return 0;
}

// On a track's first frame: whether it carries start codes, and the decoder
// configuration when the open received none.
int32_t captureFirstFrame(MuxInst* pstMuxInst, MuxTrack* pstTrack, const MuxFrame& stFrame) {
  const bool bAvc = isAvc(pstTrack->u32Fourcc);
  const bool bHevc = isHevc(pstTrack->u32Fourcc);
  const bool bHasData = stFrame.pbyData != nullptr && stFrame.u32Length > 0;
  // Decided once per track: planPayload applies the flag to later frames without probing them
  // again.
  pstTrack->u32AnnexB = 0;
  if ((bAvc || bHevc) && bHasData && stFrame.u32Length > kMinAnnexBProbe &&
      nalIsAnnexb(stFrame.pbyData, stFrame.u32Length)) {
    pstTrack->u32AnnexB = 1;
  }
  // A configuration that is already there wins. This also covers a first frame that failed after
  // its capture: the retry must not overwrite, and so leak, the earlier copy.
  if (pstTrack->u32CodecPrivateSize != 0) {
    return 0;
  }
  // The whole first frame is kept as it stands, start codes included; no parameter sets are picked
  // out here.
  if ((bAvc || bHevc) && bHasData) {
    return keepCodecPrivate(pstMuxInst, pstTrack, stFrame.pbyData, stFrame.u32Length,
                            "Insufficient memory to allocate of pbyCodecPrivate");
  }
  if (pstTrack->u32Fourcc == fourcc("ac-3") && bHasData) {
    return keepCodecPrivate(pstMuxInst, pstTrack, stFrame.pbyData, stFrame.u32Length,
                            "Insufficient memory to allocate of pbyCodecPrivate ac3");
  }
  if (pstTrack->u32ObjectType == kObjectTypeAac) {
    uint8_t abyConfig[2];
    // Nonzero means success here, unlike the functions that return 0 or a negative code. For a
    // rate without a configuration the track goes on with none, and the frame is still accepted.
    if (muxAacLcConfig(pstTrack->u32SampleRate, pstTrack->u32Channels, abyConfig) != 0) {
      return keepCodecPrivate(pstMuxInst, pstTrack, abyConfig, sizeof(abyConfig),
                              "Insufficient memory to allocate of pbyCodecPrivate ac3");
    }
  }
  return 0;
}

// What goes into mdat for the frame: the frame itself, or for start-code
// input its NAL units, each behind a 4-byte length.
struct Payload {
  // Points into the caller's frame; the plan owns nothing and is valid only during the call.
  const uint8_t* pbyData;
  // Input length, which differs from u32Size once start codes have been replaced.
  uint32_t u32DataSize;
  bool bLengthPrefix;
  uint32_t u32Size; /* bytes occupied in mdat, known for a converted frame once written */
};

// Settles everything that can refuse the frame before its payload is written. A null pointer is
// accepted only together with length 0.
int32_t planPayload(MuxInst* pstMuxInst, const MuxTrack* pstTrack, const MuxFrame& stFrame, Payload* pstPlan) {
  if (stFrame.pbyData == nullptr && stFrame.u32Length != 0) {
    return mp4mux_set_last_error(AV_ERR_NULL_POINTER, 0, "Invalid Pointer", lastError(pstMuxInst));
  }
  uint64_t u64Largest = stFrame.u32Length;
  // The test for length 0 must come before the one for short frames: on a start-code track 0 bytes
  // make an empty sample, while 1 to 4 bytes are refused.
  if (pstTrack->u32AnnexB == 0 || stFrame.u32Length == 0) {
    *pstPlan = {stFrame.pbyData, stFrame.u32Length, false, stFrame.u32Length};
  } else if (stFrame.u32Length < kMinStartCodeFrame) {
    // Refused before anything is written, so the tables never name it.
    mp4mux_set_last_error(AV_ERR_INVALID_PARAMETER, stFrame.u32Length,
                          "invalid frame: too short for start code conversion", lastError(pstMuxInst));
    return mark(pstMuxInst, "<convert_bytestream_to_mp4stream");
  } else {
    *pstPlan = {stFrame.pbyData, stFrame.u32Length, true, 0};
    // Conversion can make the frame grow: a NAL unit behind a 3-byte start code gets a 4-byte
    // length, one byte more. The limit is therefore tested against the bound, not the input
    // length.
    u64Largest = muxNalChainBound(stFrame.u32Length);
  }
  if (u64Largest > kMaxPayload) {
    return mp4mux_set_last_error(AV_ERR_INVALID_PARAMETER, stFrame.u32Length, "invalid frame length",
                                 lastError(pstMuxInst));
  }
  return 0;
}

int32_t writePayload(MuxInst* pstMuxInst, Payload* pstPlan, MuxFrame* pstFrame) {
  Bitstream* pstBs = pstMuxInst->pstBs;
  if (!pstPlan->bLengthPrefix) {
    // An empty sample writes nothing, and its data pointer may be null.
    if (pstPlan->u32Size == 0) return 0;
    if (mp4mux_bs_write_bytes(pstBs, pstPlan->pbyData, static_cast<int32_t>(pstPlan->u32Size)) < 0) {
      return mp4mux_set_last_error(AV_ERR_FILE_WRITE, pstFrame->u32Length, "<MuxPutOneFrame", lastError(pstMuxInst));
    }
    return 0;
  }
  // The result is the number of bytes written, or negative on failure, so it must be tested before
  // it is narrowed to 32 bits.
  const int64_t s64Written = muxWriteNalChain(pstBs, pstPlan->pbyData, pstPlan->u32DataSize);
  if (s64Written < 0) {
    const int32_t s32Code = mark(pstMuxInst, "<convert_bytestream_to_mp4stream");
    return s32Code < 0 ? s32Code : static_cast<int32_t>(s64Written);
  }
  pstPlan->u32Size = static_cast<uint32_t>(s64Written);
  // The caller's frame is changed too: from here on its length is the converted size, which
  // muxCheckpointNoteSample also gets to see.
  pstFrame->u32Length = pstPlan->u32Size;
  return 0;
}

// The state one frame's entries change, so that a failed append can be
// taken back whole and the tables keep describing exactly the samples in
// mdat.
class EntryUndo {
 public:
  // Every field is set here (no zero-filled aggregate first): this runs
  // for every frame.
  explicit EntryUndo(MuxTrack* pstTrack)
      : m_pstTrack(pstTrack), m_u32CttsUsed(pstTrack->u32CttsUsed), m_u64LastTimestamp(pstTrack->u64LastTimestamp) {
    SampleTable* const apstTables[] = {pstTrack->pstStco, pstTrack->pstStsz, pstTrack->pstStts, pstTrack->pstCtts,
                                       pstTrack->pstStss};
    // For a table the track does not have, only the null pointer is stored; the other fields stay
    // unset and restore must not read them.
    for (size_t i = 0; i < m_astTables.size(); ++i) {
      Saved& s = m_astTables[i];
      s.pstTable = apstTables[i];
      if (s.pstTable != nullptr) {
        // Logical end of the table: the file position of the buffer plus the bytes waiting in it.
        // A buffer at 4096 holding 100 bytes gives 4196.
        s.s64Pos = s.pstTable->stBs.s64BufFilePos + s.pstTable->stBs.u32BufPos;
        s.u32RunCount = s.pstTable->u32RunCount;
        s.s32RunDelta = s.pstTable->s32RunDelta;
        s.s32EntryNum = s.pstTable->s32EntryNum;
        s.u32EntrySampleSum = s.pstTable->u32EntrySampleSum;
        s.u32SyncNum = s.pstTable->u32SyncNum;
      }
    }
  }

  // Puts back the bytes and the run state together, since a pending run that still counted the
  // sample would later be written with one sample too many. The sample count and rates need no
  // undo, because account runs only after a successful append.
  void restore() {
    m_pstTrack->u32CttsUsed = m_u32CttsUsed;
    m_pstTrack->u64LastTimestamp = m_u64LastTimestamp;
    for (const Saved& s : m_astTables) {
      if (s.pstTable == nullptr) continue;
      sampleTableTakeBack(s.pstTable, s.s64Pos);
      s.pstTable->u32RunCount = s.u32RunCount;
      s.pstTable->s32RunDelta = s.s32RunDelta;
      s.pstTable->s32EntryNum = s.s32EntryNum;
      s.pstTable->u32EntrySampleSum = s.u32EntrySampleSum;
      s.pstTable->u32SyncNum = s.u32SyncNum;
    }
  }

 private:
  struct Saved {
    SampleTable* pstTable;
    int64_t s64Pos;
    uint32_t u32RunCount;
    int32_t s32RunDelta;
    int32_t s32EntryNum;
    uint32_t u32EntrySampleSum;
    uint32_t u32SyncNum;
  };
  MuxTrack* m_pstTrack;
  uint32_t m_u32CttsUsed;
  uint64_t m_u64LastTimestamp;
  // One slot for each entry of apstTables in the constructor, which is indexed by this array's
  // size; change both together.
  std::array<Saved, 5> m_astTables;
};

// Run-length codes the offsets. The open run lives in u32RunCount and s32RunDelta and is written
// only when a different offset arrives. Offsets 0, 0, 80 give a run of two, then write (2, 0) and
// open a run of one for 80. The last run is still pending when this returns.
int32_t appendCompositionOffset(MuxTrack* pstTrack, const MuxFrame& stFrame) {
  SampleTable* pstCtts = pstTrack->pstCtts;
  if (pstCtts == nullptr) return 0;
  // Stays 1 after the first differing frame; muxTrackEdited and tableEstimate depend on it.
  if (pstTrack->u32CttsUsed == 0 && stFrame.u32CompositionTime != stFrame.u32Timestamp) {
    pstTrack->u32CttsUsed = 1;
  }
  // The unsigned difference wraps and the cast brings the sign back: composition 100 with
  // timestamp 140 gives -40.
  const auto s32Offset = static_cast<int32_t>(stFrame.u32CompositionTime - stFrame.u32Timestamp);
  // -1 marks a table without an open run. The first sample only opens one; after that the number
  // counts the runs written.
  if (pstCtts->s32EntryNum == -1) {
    pstCtts->s32RunDelta = s32Offset;
    pstCtts->u32RunCount = 1;
    pstCtts->s32EntryNum = 0;
    return 0;
  }
  if (s32Offset == pstCtts->s32RunDelta) {
    ++pstCtts->u32RunCount;
    return 0;
  }
  // Offsets are compared unscaled and converted to the track's time scale only when written, so
  // rounding cannot split or join runs.
  const int32_t s32Ret = sampleTablePutRun(pstCtts, pstCtts->u32RunCount,
                                           sampleTableScaleDelta(pstCtts->s32RunDelta, pstTrack->u32TimeScale));
  if (s32Ret < 0) return s32Ret;
  ++pstCtts->s32EntryNum;
  pstCtts->s32RunDelta = s32Offset;
  pstCtts->u32RunCount = 1;
  return 0;
}

int32_t appendVideoEntries(MuxInst* pstMuxInst, MuxTrack* pstTrack, const MuxFrame& stFrame) {
  // The first frame's own time is the start of the runs: measuring it from
  // 0 would count a sample the track does not have.
  if (pstTrack->u32SampleCount == 0) {
    pstTrack->u64LastTimestamp = stFrame.u32Timestamp;
  }
  int32_t s32Ret = add_stts_entry(pstTrack, stFrame.u32Timestamp);
  if (s32Ret < 0) return failStep(pstMuxInst, s32Ret, 2);
  if (pstMuxInst->s32UseCtts > 0) {
    s32Ret = appendCompositionOffset(pstTrack, stFrame);
    if (s32Ret < 0) return failStep(pstMuxInst, s32Ret, 2);
  }
  if (pstTrack->pstStss != nullptr && (stFrame.u32Flags & MUX_FRAME_SYNC) != 0) {
    ++pstTrack->pstStss->u32SyncNum;
    // Sample numbers start at 1 and account has not counted this frame yet, hence the + 1: the
    // first frame writes 1.
    s32Ret = mp4mux_bs_write_be32(&pstTrack->pstStss->stBs, pstTrack->u32SampleCount + 1); /* sample_number */
    if (s32Ret < 0) return failStep(pstMuxInst, s32Ret, 2);
  }
  return 0;
}

// Stops at the first failed write and may leave some tables one entry ahead of others; the caller
// must then undo the whole set.
int32_t appendEntries(MuxInst* pstMuxInst, MuxTrack* pstTrack, const MuxFrame& stFrame, int64_t s64Offset,
                      uint32_t u32Size) {
  int32_t s32Ret = 0;
  if (pstTrack->pstStco != nullptr) {
    Bitstream* pstBs = &pstTrack->pstStco->stBs;
    s32Ret = pstMuxInst->s32Stco32 > 0
                 ? mp4mux_bs_write_be32(pstBs, static_cast<uint32_t>(s64Offset)) /* chunk_offset */
                 : mp4mux_bs_write_be64(pstBs, static_cast<uint64_t>(s64Offset));
    if (s32Ret < 0) return failStep(pstMuxInst, s32Ret, 2);
  }
  if (pstTrack->pstStsz != nullptr) {
    s32Ret = mp4mux_bs_write_be32(&pstTrack->pstStsz->stBs, u32Size); /* entry_size */
    if (s32Ret < 0) return failStep(pstMuxInst, s32Ret, 1);
  }
  // Other stream types get just offset and size here; time, composition and sync entries are for
  // video.
  if (pstTrack->u32StreamType == MUX_STREAM_VIDEO) {
    return appendVideoEntries(pstMuxInst, pstTrack, stFrame);
  }
  return 0;
}

// Bits per second: 1000 bytes over 500 ms give 8000 / 0.5 = 16000. The duration must not be 0,
// which account ensures.
uint32_t bitrateOf(uint64_t u64TotalBytes, uint32_t u32DurationMs) {
  const double dRate = static_cast<double>(u64TotalBytes) * 8 / (u32DurationMs / 1000.0);
  constexpr auto kMax = static_cast<double>(std::numeric_limits<uint32_t>::max());
  // Converting a double beyond the range of uint32_t is undefined, so the rate is capped first.
  return dRate >= kMax ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(dRate);
}

void account(MuxTrack* pstTrack, const MuxFrame& stFrame, uint32_t u32Size) {
  ++pstTrack->u32SampleCount;
  pstTrack->u64TotalBytes += u32Size;
  // A timestamp of 0 leaves the last times as they are.
  if (stFrame.u32Timestamp != 0) {
    pstTrack->u64LastTimestamp = stFrame.u32Timestamp;
    pstTrack->u32LastTimestamp = stFrame.u32Timestamp;
  }
  // The rate is an average over all bytes so far, and the minimum and maximum follow that running
  // average, not single frames.
  const uint32_t t = pstTrack->u32LastTimestamp;
  if (t != 0) {
    pstTrack->u32Bitrate = bitrateOf(pstTrack->u64TotalBytes, t);
    if (pstTrack->u32Bitrate < pstTrack->u32MinBitrate) pstTrack->u32MinBitrate = pstTrack->u32Bitrate;
    if (pstTrack->u32Bitrate > pstTrack->u32MaxBitrate) pstTrack->u32MaxBitrate = pstTrack->u32Bitrate;
  }
}

// The span of composition times that the edit list presents.
void notePresentation(MuxInst* pstMuxInst, MuxTrack* pstTrack, const MuxFrame& stFrame) {
  if (pstTrack->u32StreamType != MUX_STREAM_VIDEO || pstMuxInst->s32UseCtts <= 0) return;
  const uint32_t u32Time = stFrame.u32CompositionTime;
  // A count of 1 means this is the first sample, because account has already run; calling this
  // before it would break the start value. Times 100, 60, 140 end as 60 to 140.
  if (pstTrack->u32SampleCount == 1 || u32Time < pstTrack->u32FirstPresentation)
    pstTrack->u32FirstPresentation = u32Time;
  if (pstTrack->u32SampleCount == 1 || u32Time > pstTrack->u32LastPresentation) pstTrack->u32LastPresentation = u32Time;
}

// What the tables will add to moov, on top of the estimate of the file start.
uint32_t tableEstimate(MuxInst* pstMuxInst) {
  const uint32_t w = pstMuxInst->s32Stco32 != 0 ? kStcoEntry32 : kStcoEntry64;
  uint32_t u32Sum = 0;
  muxForEachTrack(pstMuxInst, [&](MuxTrack* pstTrack) {
    if (pstTrack->u32StreamType == MUX_STREAM_VIDEO) {
      const SampleTable* pstStts = pstTrack->pstStts;
      const SampleTable* pstStss = pstTrack->pstStss;
      // -1, also used for a missing table, gives 8 bytes, 0 gives 16, and each further run adds 8.
      // The unsigned addition wraps -1 + 2 to 1.
      u32Sum += (static_cast<uint32_t>(pstStts != nullptr ? pstStts->s32EntryNum : -1) + 2) * 8;
      u32Sum += (pstStss != nullptr ? pstStss->u32SyncNum : 0) * 4;
      u32Sum += w * pstTrack->u32SampleCount;
      // appendCompositionOffset opens a run in the same call that sets u32CttsUsed, so the entry
      // number is no longer -1 when it is multiplied.
      if (pstMuxInst->s32UseCtts > 0 && pstTrack->u32CttsUsed != 0 && pstTrack->pstCtts != nullptr) {
        u32Sum += static_cast<uint32_t>(pstTrack->pstCtts->s32EntryNum) * 8;
      }
      if (muxTrackEdited(pstMuxInst, pstTrack)) u32Sum += kIsomEdtsSize[0];
    } else {
      // For example, 100 samples with 32-bit offsets add 8 + 800 bytes.
      u32Sum += 8 + w * pstTrack->u32SampleCount;
    }
  });
  return u32Sum;
}

void estimateFileSize(MuxInst* pstMuxInst) {
  // This position already includes the frame's payload, which is written before its entries; only
  // moov has to be estimated on top.
  const int64_t s64Pos = mp4mux_bs_file_pos(pstMuxInst->pstBs);
  if (s64Pos < 0) {
    const int32_t s32Code = mp4mux_set_last_error(AV_ERR_NULL_POINTER, 0, "invalid bitstream", lastError(pstMuxInst));
    pstMuxInst->u64EstimatedFileSize = static_cast<uint64_t>(static_cast<int64_t>(s32Code));
    return;
  }
  pstMuxInst->u64EstimatedFileSize =
      static_cast<uint64_t>(s64Pos) + pstMuxInst->u32MoovSizeEstimate + tableEstimate(pstMuxInst);
}

}  // namespace

extern "C" {

uint32_t muxMoovTableEstimate(MuxInst* pstMuxInst) { return tableEstimate(pstMuxInst); }

int32_t muxAacLcConfig(uint32_t u32SampleRate, uint32_t u32Channels, uint8_t abyConfig[2]) {
  uint32_t u32Size = 0;
  // The encoder reports success as 0, which is turned into 1 here. Its size output is not passed
  // on, as callers use a fixed 2 bytes.
  return AVCodec_AAC_OVU_EncDSI(u32SampleRate, static_cast<uint8_t>(u32Channels), abyConfig, &u32Size) == 0 ? 1 : 0;
}

// The frame is both input and output: its timestamp may be raised and its length replaced by the
// converted size.
int32_t MuxPutOneFrame(MuxInst* pstMuxInst, MuxFrame* pstFrame) {
  if (muxWriteFailed(pstMuxInst)) return muxRefuseAfterFailure(pstMuxInst);
  MuxTrack* pstTrack = findTrack(pstMuxInst, *pstFrame);
  if (pstTrack == nullptr) {
    return mp4mux_set_last_error(MP4M_ERR_INVALID_STREAM, 0, "You fed an invalid stream. Check your stream type!",
                                 lastError(pstMuxInst));
  }
  // A checkpoint lists whole samples only: it comes between two frames.
  int32_t s32Ret = muxCheckpointBeforeFrame(pstMuxInst, pstFrame->u32Timestamp);
  if (s32Ret < 0) return muxNoteWriteFailure(pstMuxInst, s32Ret);
  // The count stays 0 until a frame has its entries, so capture runs again if the first frame
  // fails.
  if (pstTrack->u32SampleCount == 0) {
    s32Ret = captureFirstFrame(pstMuxInst, pstTrack, *pstFrame);
    if (s32Ret < 0) return s32Ret;
  }
  // Must be read after the checkpoint step, whose records also go into mdat, and before the
  // payload, as it becomes the sample's chunk offset.
  const int64_t s64Offset = mp4mux_bs_file_pos(pstMuxInst->pstBs);
  if (s64Offset < 0) {
    return mp4mux_set_last_error(AV_ERR_NULL_POINTER, 0, "invalid bitstream", lastError(pstMuxInst));
  }
  Payload stPlan{};
  s32Ret = planPayload(pstMuxInst, pstTrack, *pstFrame, &stPlan);
  if (s32Ret < 0) return s32Ret;
  // Keeps decoding times from running backwards: after 1000, a frame at 980 is moved to 1001,
  // while a second 1000 is left alone. The composition time is not shifted.
  if (pstTrack->u64LastTimestamp > pstFrame->u32Timestamp) {
    pstFrame->u32Timestamp = static_cast<uint32_t>(pstTrack->u64LastTimestamp + 1);
  }
  // The payload goes first: entries are appended only for a sample that is
  // wholly in mdat.
  s32Ret = writePayload(pstMuxInst, &stPlan, pstFrame);
  if (s32Ret < 0) return muxNoteWriteFailure(pstMuxInst, s32Ret);
  s32Ret = muxFrameAddEntries(pstMuxInst, pstTrack, pstFrame, s64Offset, stPlan.u32Size);
  if (s32Ret < 0) return s32Ret;
  // Comes last so that the checkpoint learns only of samples with entries, with the adjusted
  // timestamp and length.
  return muxCheckpointNoteSample(pstMuxInst, pstTrack, s64Offset, stPlan.u32Size, pstFrame);
}

int32_t muxFrameAddEntries(MuxInst* pstMuxInst, MuxTrack* pstTrack, const MuxFrame* pstFrame, int64_t s64Offset,
                           uint32_t u32Size) {
  // Must be built before the first append, since it records the state to go back to.
  EntryUndo undo(pstTrack);
  const int32_t s32Ret = appendEntries(pstMuxInst, pstTrack, *pstFrame, s64Offset, u32Size);
  if (s32Ret < 0) {
    undo.restore();
    return muxNoteWriteFailure(pstMuxInst, s32Ret);
  }
  // Order matters: notePresentation reads the raised sample count, and the size estimate needs the
  // new totals.
  account(pstTrack, *pstFrame, u32Size);
  notePresentation(pstMuxInst, pstTrack, *pstFrame);
  estimateFileSize(pstMuxInst);
  return 0;
}

}  // extern "C"

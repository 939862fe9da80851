#include "engine/stbl_write.h"

#include <glib.h>
#include <glib/gprintf.h>

#include <array>
#include <cmath>

#include "bitstream/bs_read.h"
#include "bitstream/bs_write.h"
#include "common/mp4mux_log.h"
#include "engine/box_write.h"
#include "engine/isom_field.h"
#include "engine/sample_desc.h"
#include "engine/sample_table.h"

namespace {

constexpr uint32_t kBoxDepth = STBL_TRACE_DEPTH + 1;
constexpr uint32_t kFullBoxHeader = 16;  // size, type, version and flags, entry_count
constexpr uint32_t kStszHeader = 20;     // as above plus sample_size
constexpr uint32_t kStscSize = 28;
constexpr uint32_t kRunEntrySize = 8;
constexpr uint32_t kOffset32Size = 4;
constexpr uint32_t kOffset64Size = 8;
constexpr uint32_t kSampleSizeEntry = 4;
constexpr uint32_t kSyncEntry = 4;
constexpr int64_t kMax32BitOffset = 0xFFFFFFFFll;
constexpr double kMsPerSecond = 1000.0;
constexpr double kMicro = 1000000.0;
constexpr uint32_t kUnwrittenPiece = 4096;

// Double to u32 toward zero; values outside the range end at its limits.
uint32_t truncU32(double d) {
  if (!(d > 0.0)) return 0;
  if (d >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(d);
}

uint32_t clampU32(uint64_t u64Value) { return u64Value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(u64Value); }

uint32_t readBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

struct RunEntry {
  uint32_t u32Count;
  uint32_t u32Value;
};

// The average sample duration in the track timescale, from the track duration.
RunEntry singleComputedEntry(const MuxTrack* pstTrack) {
  const double ts = pstTrack->u32TimeScale;
  const double d = pstTrack->u32LastTimestamp;
  const uint32_t n = pstTrack->u32SampleCount;
  if (n == 0) return {1, truncU32(ts * (d * kMsPerSecond) / kMicro)};
  return {n, truncU32(ts * ((d * kMsPerSecond) / n) / kMicro)};
}

// A spilled table whose last window could not be written out (its disk
// filled): read through the table, from its file and its window.
template <class Sink>
int32_t readUnwrittenTable(MuxInst* pstMuxInst, SampleTable* pstTable, uint32_t u32Offset, uint32_t u32Length,
                           Sink&& pfnSink) {
  std::array<uint8_t, kUnwrittenPiece> abyPiece{};
  while (u32Length != 0) {
    const uint32_t n = u32Length < kUnwrittenPiece ? u32Length : kUnwrittenPiece;
    if (sampleTableRead(pstTable, u32Offset, n, abyPiece.data()) < 0) {
      return mp4mux_set_last_error(AV_ERR_END_OF_FILE, u32Offset, "the end of the file(bs_read_bytes)",
                                   &pstMuxInst->stLastError);
    }
    const int32_t s32Ret = pfnSink(abyPiece.data(), n);
    if (s32Ret < 0) return s32Ret;
    u32Offset += n;
    u32Length -= n;
  }
  return 0;
}

// Feeds the bytes [u32Offset, u32Offset + u32Length) of a table to pfnSink, in
// pieces no larger than the table's cache. The table's own record is left as
// it is: the spill file is read through a copy.
template <class Sink>
int32_t readTableRange(MuxInst* pstMuxInst, SampleTable* pstTable, uint32_t u32Offset, uint32_t u32Length,
                       Sink&& pfnSink) {
  LastError* pstErr = &pstMuxInst->stLastError;
  if (u32Length == 0) return 0;
  if (pstTable->stBs.pvFile != nullptr && pstTable->stBs.pbyBuf != nullptr) {
    return readUnwrittenTable(pstMuxInst, pstTable, u32Offset, u32Length, pfnSink);
  }
  Bitstream stCopy = pstTable->stBs;
  if (stCopy.pvFile == nullptr) {
    const uint32_t u32Held = stCopy.u32BufPos;
    const uint64_t u64End = static_cast<uint64_t>(u32Offset) + u32Length;
    if (u64End > u32Held) {
      if (u32Offset < u32Held) pfnSink(stCopy.pbyCache + u32Offset, u32Held - u32Offset);
      return mp4mux_set_last_error(AV_ERR_END_OF_FILE, u64End, "the end of the file(bs_read_bytes)", pstErr);
    }
    return pfnSink(stCopy.pbyCache + u32Offset, u32Length);
  }
  if (const int32_t s32Seek = mp4mux_bs_fseek_reset(&stCopy, u32Offset); s32Seek < 0) {
    if (s32Seek == AV_ERR_FILE_WRITE) return s32Seek;
    return mp4mux_set_last_error(AV_ERR_FILE_SEEK, u32Offset, "can't seek to position mp4 wants in fseek64(bs_fseek)",
                                 pstErr);
  }
  const uint32_t u32Piece = stCopy.u32CacheSize;
  while (u32Length != 0) {
    const uint32_t n = u32Length < u32Piece ? u32Length : u32Piece;
    const int32_t s32Read = mp4mux_bs_read_bytes(&stCopy, stCopy.pbyCache, static_cast<int32_t>(n));
    if (s32Read < 0) return s32Read;
    const int32_t s32Ret = pfnSink(stCopy.pbyCache, n);
    if (s32Ret < 0) return s32Ret;
    u32Length -= n;
  }
  return 0;
}

int32_t copyTableRange(MuxInst* pstMuxInst, SampleTable* pstTable, uint32_t u32Offset, uint32_t u32Length) {
  Bitstream* pstBs = pstMuxInst->pstBs;
  const int32_t s32Ret =
      readTableRange(pstMuxInst, pstTable, u32Offset, u32Length, [pstBs](const uint8_t* p, uint32_t n) {
        const int32_t s32Written = mp4mux_bs_write_bytes(pstBs, p, static_cast<int32_t>(n));
        return s32Written < 0 ? s32Written : 0;
      });
  return s32Ret < 0 ? mp4mux_add_err_string("<write_table_data", &pstMuxInst->stLastError) : 0;
}

int32_t peekRunEntry(MuxInst* pstMuxInst, SampleTable* pstTable, uint32_t u32Index, RunEntry* pstEntry) {
  std::array<uint8_t, kRunEntrySize> abyEntry{};
  uint32_t u32Got = 0;
  const int32_t s32Ret =
      readTableRange(pstMuxInst, pstTable, u32Index * kRunEntrySize, kRunEntrySize, [&](const uint8_t* p, uint32_t n) {
        for (uint32_t i = 0; i < n && u32Got < kRunEntrySize; ++i) {
          abyEntry[u32Got++] = p[i];
        }
        return 0;
      });
  if (s32Ret < 0) return mp4mux_add_err_string("<write_table_data", &pstMuxInst->stLastError);
  pstEntry->u32Count = readBe32(abyEntry.data());
  pstEntry->u32Value = readBe32(abyEntry.data() + 4);
  return 0;
}

// Chunk offsets recorded in 4 bytes for a file that outgrew 32 bits: offsets
// only grow, so each wrap of the low half adds 2^32.
int32_t copyWidenedOffsets(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  Bitstream* pstBs = pstMuxInst->pstBs;
  std::array<uint8_t, kOffset32Size> abyEntry{};
  uint32_t u32Got = 0;
  MuxOffsetWidener stWidener;
  const int32_t s32Ret = readTableRange(pstMuxInst, pstTrack->pstStco, 0, pstTrack->u32SampleCount * kOffset32Size,
                                        [&](const uint8_t* p, uint32_t n) {
                                          for (uint32_t i = 0; i < n; ++i) {
                                            abyEntry[u32Got++] = p[i];
                                            if (u32Got < kOffset32Size) continue;
                                            u32Got = 0;
                                            const uint64_t u64Offset = stWidener.widen(readBe32(abyEntry.data()));
                                            const int32_t s32Written = mp4mux_bs_write_be64(pstBs, u64Offset);
                                            if (s32Written < 0) return s32Written;
                                          }
                                          return 0;
                                        });
  return s32Ret < 0 ? mp4mux_add_err_string("<write_table_data", &pstMuxInst->stLastError) : 0;
}

// The box is traced by its writer, before the table decides its size.
int32_t writeRunBoxHeader(IsomBox& f, const char* pszType, uint32_t u32Entries) {
  f.open(pszType, IsomBox::kNoTrace, kFullBoxHeader + u32Entries * kRunEntrySize);
  f.be32(0);           // version, flags
  f.be32(u32Entries);  // entry_count
  return f.code();
}

void writeRunEntry(IsomBox& f, RunEntry stEntry) {
  f.be32(stEntry.u32Count);  // sample_count
  f.be32(stEntry.u32Value);  // sample_delta or sample_offset
}

// A run table that records no run (or a single one) is written as the one
// computed entry; a track without samples gets no entry at all.
bool writeComputedRunBox(IsomBox& f, const char* pszType, const MuxTrack* pstTrack, uint32_t u32Entries) {
  if (pstTrack->u32SampleCount == 0) {
    writeRunBoxHeader(f, pszType, 0);
    return true;
  }
  if (u32Entries > 1) return false;
  writeRunBoxHeader(f, pszType, 1);
  writeRunEntry(f, singleComputedEntry(pstTrack));
  return true;
}

// Video decoding times whose counts do not add up to the sample count (a
// first frame that did not start at 0 leaves one sample too many in the
// leading run; a failed run write leaves one too few) are written so that
// they cover exactly the track's samples: the surplus is taken from the
// leading entries, a shortfall given to the last one.
void writeVideoStts(IsomBox& f, MuxTrack* pstTrack) {
  MuxInst* pstMuxInst = f.pstMuxInst;
  SampleTable* pstStts = pstTrack->pstStts;
  const uint32_t u32Entries = pstStts->s32EntryNum < 0 ? 0 : static_cast<uint32_t>(pstStts->s32EntryNum);
  const uint32_t n = pstTrack->u32SampleCount;
  const uint32_t w = pstStts->u32EntrySampleSum;
  // Only a table without any run falls back to the computed entry: it
  // averages over the track duration, which counts from 0, so a recorded
  // run is exact where the average is not (a track that started later).
  if ((u32Entries == 0 || n == 0) && writeComputedRunBox(f, "stts", pstTrack, 0)) return;
  if (w == n) {
    writeRunBoxHeader(f, "stts", u32Entries);
    if (f.ok()) f.check(copyTableRange(pstMuxInst, pstStts, 0, u32Entries * kRunEntrySize));
    return;
  }
  if (w < n) {
    RunEntry stLast{};
    if (f.ok()) f.check(peekRunEntry(pstMuxInst, pstStts, u32Entries - 1, &stLast));
    writeRunBoxHeader(f, "stts", u32Entries);
    if (f.ok()) f.check(copyTableRange(pstMuxInst, pstStts, 0, (u32Entries - 1) * kRunEntrySize));
    writeRunEntry(f, {stLast.u32Count + (n - w), stLast.u32Value});
    return;
  }
  uint32_t u32Surplus = w - n;
  uint32_t u32Dropped = 0;
  RunEntry stFirst{};
  while (f.ok() && u32Dropped < u32Entries) {
    f.check(peekRunEntry(pstMuxInst, pstStts, u32Dropped, &stFirst));
    if (stFirst.u32Count > u32Surplus) break;
    u32Surplus -= stFirst.u32Count;
    ++u32Dropped;
  }
  if (!f.ok()) return;
  const uint32_t u32Kept = u32Entries - u32Dropped;
  writeRunBoxHeader(f, "stts", u32Kept);
  writeRunEntry(f, {stFirst.u32Count - u32Surplus, stFirst.u32Value});
  if (f.ok()) {
    f.check(copyTableRange(pstMuxInst, pstStts, (u32Dropped + 1) * kRunEntrySize, (u32Kept - 1) * kRunEntrySize));
  }
}

uint32_t lastVideoDuration(const MuxInst* pstMuxInst) {
  uint32_t u32Duration = 0;
  for (uint32_t u32Slot = 0, u32Seen = 0; u32Slot < MUX_MAX_TRACKS && u32Seen < pstMuxInst->u32TrackNum; ++u32Slot) {
    const MuxTrack* pstTrack = pstMuxInst->apstTrack[u32Slot];
    if (pstTrack == nullptr) continue;
    ++u32Seen;
    if (pstTrack->u32StreamType == MUX_STREAM_VIDEO) u32Duration = pstTrack->u32LastTimestamp;
  }
  return u32Duration;
}

const char* logIndent() {
  static constexpr std::array<char, kBoxDepth* 4 + 1> kIndent = [] {
    std::array<char, kBoxDepth * 4 + 1> a{};
    for (size_t i = 0; i + 1 < a.size(); ++i) a[i] = ' ';
    return a;
  }();
  return kIndent.data();
}

// Audio times are not recorded: every sample gets the average duration, and
// the last one absorbs what the track duration (or a longer video track)
// leaves over.
void writeAudioStts(IsomBox& f, MuxTrack* pstTrack) {
  MuxInst* pstMuxInst = f.pstMuxInst;
  const uint32_t n = pstTrack->u32SampleCount;
  if (n == 0) {
    writeComputedRunBox(f, "stts", pstTrack, 0);
    return;
  }
  const double ts = pstTrack->u32TimeScale;
  const uint32_t d = pstTrack->u32LastTimestamp;
  const uint32_t a = singleComputedEntry(pstTrack).u32Value;
  const uint32_t u32Covered = truncU32((n * (a * kMsPerSecond)) / ts);
  if (bIsomDebugLog) {
    dprint_log(DPRINT_LEVEL_STTS, ISOM_LOG_MODULE, __LINE__,
               "%sduration_val:%u|track duration:%u|sampleCount=%u|sampleDelta=%u|scale=%u", logIndent(), u32Covered, d,
               n, a, pstTrack->u32TimeScale);
    mp4mux_print("\n");
  }
  if (d <= u32Covered) {
    writeRunBoxHeader(f, "stts", 1);
    writeRunEntry(f, {n, a});
    return;
  }
  const uint32_t m = truncU32(((n - 1) * (a * kMsPerSecond)) / ts);
  const uint32_t v = lastVideoDuration(pstMuxInst);
  uint32_t u32Last = 0;
  int32_t s32Rewrite = 0;
  if (d >= v) {
    u32Last = truncU32(((d - m) * kMsPerSecond) * ts / kMicro);
    if (bIsomInfoLog) {
      dprint_log(DPRINT_LEVEL_BOX, ISOM_LOG_MODULE, __LINE__,
                 "%sAdjust audio duration:%u => recalc_duration:%u, duration_last_minus1=%u|last frame delta:%u",
                 logIndent(), d, d, m, u32Last);
      mp4mux_print("\n");
    }
    if (d == v) s32Rewrite = update_duration(pstMuxInst, pstTrack, d);
  } else {
    u32Last = truncU32(((v - m) * kMsPerSecond) * ts / kMicro);
    pstTrack->u32LastTimestamp = v;
    pstTrack->u64LastTimestamp = v;
    s32Rewrite = update_duration(pstMuxInst, pstTrack, d);
  }
  f.check(s32Rewrite);
  if (!f.ok()) return;
  if (n == 1) {
    // A lone sample has no average run in front of it.
    writeRunBoxHeader(f, "stts", 1);
    writeRunEntry(f, {1, u32Last});
    return;
  }
  writeRunBoxHeader(f, "stts", 2);
  writeRunEntry(f, {n - 1, a});
  writeRunEntry(f, {1, u32Last});
}

}  // namespace

extern "C" {

int32_t write_table_data(MuxInst* pstMuxInst, SampleTable* pstTable, uint32_t u32Length) {
  return copyTableRange(pstMuxInst, pstTable, 0, u32Length);
}

int32_t update_duration(MuxInst* pstMuxInst, MuxTrack* pstTrack, uint32_t u32OldDuration) {
  if (pstTrack->s64TkhdDurationPos <= 0 || pstTrack->s64MdhdDurationPos <= 0) return 0;
  Bitstream* pstBs = pstMuxInst->pstBs;
  LastError* pstErr = &pstMuxInst->stLastError;
  const int64_t s64Back = isomBoxStart(pstMuxInst);
  if (s64Back < 0) return mp4mux_add_err_string("<update_duration", pstErr);
  const uint32_t u32New = pstTrack->u32LastTimestamp;
  const uint64_t u64Scale[2] = {1000, pstTrack->u32TimeScale};
  const int64_t s64Pos[2] = {pstTrack->s64TkhdDurationPos, pstTrack->s64MdhdDurationPos};
  for (int i = 0; i < 2; ++i) {
    if (seekForPatch(pstBs, s64Pos[i]) < 0) return mp4mux_add_err_string("<update_duration", pstErr);
    const uint64_t u64Duration = isomScaleMs(u32New, u64Scale[i]);
    // A 32-bit field that the stretched duration outgrows keeps its largest value.
    const int32_t s32Ret = isomDurationVersion(u32OldDuration, u64Scale[i]) != 0
                               ? mp4mux_bs_write_be64(pstBs, u64Duration)
                               : mp4mux_bs_write_be32(pstBs, clampU32(u64Duration));
    if (s32Ret < 0) return mp4mux_add_err_string("<write_duration", pstErr);
  }
  if (seekForPatch(pstBs, s64Back) < 0) return mp4mux_add_err_string("<update_duration", pstErr);
  return 0;
}

int32_t write_stsc_box(MuxInst* pstMuxInst) {
  IsomBox f{pstMuxInst, "<write_stsc_box", "stsc", kBoxDepth, kStscSize};
  f.be32(0);  // version, flags
  f.be32(1);  // entry_count
  f.be32(1);  // first_chunk
  f.be32(1);  // samples_per_chunk
  f.be32(1);  // sample_description_index
  return f.code();
}

int32_t write_stco_box(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  const int64_t s64Start = isomBoxStart(pstMuxInst);
  if (s64Start < 0) return mp4mux_add_err_string("<write_stco_box", &pstMuxInst->stLastError);
  const uint32_t n = pstTrack->u32SampleCount;
  const bool bRecorded32 = pstMuxInst->s32Stco32 != 0;
  const bool bBox32 = bRecorded32 && s64Start <= kMax32BitOffset;
  const char* pszType = bBox32 ? "stco" : "co64";
  const uint32_t u32EntrySize = bBox32 ? kOffset32Size : kOffset64Size;
  IsomBox f{pstMuxInst, "<write_stco_box", pszType, kBoxDepth, kFullBoxHeader + n * u32EntrySize};
  f.be32(0);  // version, flags
  f.be32(n);  // entry_count
  if (!f.ok() || n == 0 || pstTrack->pstStco == nullptr) return f.code();
  if (bRecorded32 && !bBox32) {
    f.check(copyWidenedOffsets(pstMuxInst, pstTrack));
  } else {
    f.check(copyTableRange(pstMuxInst, pstTrack->pstStco, 0, n * u32EntrySize));
  }
  return f.code();
}

int32_t write_stsz_box(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  const uint32_t n = pstTrack->u32SampleCount;
  IsomBox f{pstMuxInst, "<write_stsz_box", "stsz", kBoxDepth, kStszHeader + n * kSampleSizeEntry};
  f.be32(0);  // version, flags
  f.be32(0);  // sample_size
  f.be32(n);  // sample_count
  if (f.ok() && n != 0 && pstTrack->pstStsz != nullptr) {
    f.check(copyTableRange(pstMuxInst, pstTrack->pstStsz, 0, n * kSampleSizeEntry));
  }
  return f.code();
}

int32_t write_stts_box(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  isomTraceBox(__LINE__, kBoxDepth, "stts", mp4mux_bs_file_pos(pstMuxInst->pstBs));
  IsomBox f{pstMuxInst, "<write_stts_box"};
  if (pstTrack->u32StreamType == MUX_STREAM_VIDEO && pstTrack->pstStts != nullptr) {
    writeVideoStts(f, pstTrack);
  } else if (pstTrack->u32StreamType == MUX_STREAM_VIDEO) {
    writeComputedRunBox(f, "stts", pstTrack, 0);
  } else {
    writeAudioStts(f, pstTrack);
  }
  return f.code();
}

int32_t write_stss_box(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  SampleTable* pstStss = pstTrack->pstStss;
  const uint32_t k = pstStss != nullptr ? pstStss->u32SyncNum : 0;
  IsomBox f{pstMuxInst, "<write_stss_box", "stss", kBoxDepth, kFullBoxHeader + k * kSyncEntry};
  f.be32(0);  // version, flags
  f.be32(k);  // entry_count
  if (f.ok() && k != 0) f.check(copyTableRange(pstMuxInst, pstStss, 0, k * kSyncEntry));
  return f.code();
}

int32_t write_ctts_box(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  isomTraceBox(__LINE__, kBoxDepth, "ctts", mp4mux_bs_file_pos(pstMuxInst->pstBs));
  SampleTable* pstCtts = pstTrack->pstCtts;
  const uint32_t u32Entries =
      pstCtts == nullptr || pstCtts->s32EntryNum < 0 ? 0 : static_cast<uint32_t>(pstCtts->s32EntryNum);
  IsomBox f{pstMuxInst, "<write_ctts_box"};
  // An edited track keeps its offsets as recorded, even a single run.
  if (!muxTrackEdited(pstMuxInst, pstTrack) && writeComputedRunBox(f, "ctts", pstTrack, u32Entries)) {
    return f.code();
  }
  writeRunBoxHeader(f, "ctts", u32Entries);
  if (f.ok()) f.check(copyTableRange(pstMuxInst, pstCtts, 0, u32Entries * kRunEntrySize));
  return f.code();
}

int32_t write_stbl_box(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  IsomBox f{pstMuxInst, "<write_stbl_box", "stbl", STBL_TRACE_DEPTH};
  if (f.ok()) f.check(write_stsd_box(pstMuxInst, pstTrack));
  if (f.ok()) f.check(write_stsc_box(pstMuxInst));
  if (f.ok()) f.check(write_stco_box(pstMuxInst, pstTrack));
  if (f.ok()) f.check(write_stsz_box(pstMuxInst, pstTrack));
  if (f.ok()) f.check(write_stts_box(pstMuxInst, pstTrack));
  if (pstTrack->u32StreamType == MUX_STREAM_VIDEO) {
    if (f.ok()) f.check(write_stss_box(pstMuxInst, pstTrack));
    // With an edit list asked for, offsets that are all 0 need no table.
    const bool bCtts = pstMuxInst->s32UseCtts > 0 && (pstMuxInst->s32EditList <= 0 || pstTrack->u32CttsUsed != 0);
    if (f.ok() && bCtts) f.check(write_ctts_box(pstMuxInst, pstTrack));
  }
  return f.close();
}

}  // extern "C"

// Ending a recording whose write failed: which frames reached the file
// whole, the sample tables cut back to them, room for moov made by cutting
// mdat back at frame boundaries, and the trailer written there.
#include "engine/mux_salvage.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "bitstream/bs_write.h"
#include "engine/mux_frame.h"
#include "engine/sample_table.h"

namespace {

constexpr uint32_t kBoxHeader = 8;
constexpr uint32_t kRunEntry = 8;
constexpr uint32_t kSizeEntry = 4;
constexpr uint32_t kSyncEntry = 4;
constexpr uint32_t kMsPerSecond = 1000;
// Room asked for beyond the moov estimate; each attempt that still does not
// fit cuts back twice as far as the one before.
constexpr int64_t kSlack = 4096;
constexpr int32_t kMaxAttempts = 16;
constexpr uint32_t kPiece = 4096;
constexpr uint32_t kTrackBoxAllowance = 256;

constexpr const char* kFinishMark = "<MuxFinishSource";
constexpr const char* kRefusedText = "the file takes no frames after a failed write";

bool isWriteFailure(int32_t s32Code) { return s32Code == AV_ERR_FILE_WRITE || s32Code == AV_ERR_FILE_OPEN; }

uint64_t readBig(const uint8_t* p, uint32_t u32Bytes) {
  uint64_t u64Value = 0;
  for (uint32_t i = 0; i < u32Bytes; ++i) u64Value = (u64Value << 8) | p[i];
  return u64Value;
}

uint32_t offsetEntrySize(const MuxInst* pstMuxInst) { return pstMuxInst->s32Stco32 > 0 ? 4 : 8; }

// fn(entry bytes) for the entries [u64First, u64Count) of a table, read in pieces.
template <class Fn>
int32_t forEachEntry(SampleTable* pstTable, uint64_t u64First, uint64_t u64Count, uint32_t u32Size, Fn&& fn) {
  std::array<uint8_t, kPiece> abyPiece{};
  const uint64_t u64PerPiece = kPiece / u32Size;
  for (uint64_t i = u64First; i < u64Count;) {
    const uint64_t n = std::min(u64PerPiece, u64Count - i);
    const int32_t s32Ret = sampleTableRead(pstTable, i * u32Size, static_cast<uint32_t>(n * u32Size), abyPiece.data());
    if (s32Ret < 0) return s32Ret;
    for (uint64_t k = 0; k < n; ++k) fn(abyPiece.data() + k * u32Size);
    i += n;
  }
  return 0;
}

int32_t entryAt(SampleTable* pstTable, uint64_t u64Index, uint32_t u32Size, uint64_t* pu64Value) {
  return forEachEntry(pstTable, u64Index, u64Index + 1, u32Size,
                      [&](const uint8_t* p) { *pu64Value = readBig(p, u32Size); });
}

// The samples of a track that end at or before s64Limit: a prefix, since
// the samples follow each other in mdat. *pu64End receives the end of the
// last of them. The offsets are read in order from the first, as 32-bit
// ones only tell their position so, in a file beyond 4 GiB.
int32_t wholeSamples(MuxInst* pstMuxInst, MuxTrack* pstTrack, int64_t s64Limit, uint32_t* pu32Kept, uint64_t* pu64End) {
  const uint32_t u32OffsetSize = offsetEntrySize(pstMuxInst);
  constexpr uint32_t kPerPiece = kPiece / 8;
  std::array<uint8_t, kPiece> abyOffsets{};
  std::array<uint8_t, kPerPiece * kSizeEntry> abySizes{};
  MuxOffsetWidener stWidener;
  const uint32_t n = pstTrack->u32SampleCount;
  *pu32Kept = 0;
  *pu64End = 0;
  for (uint32_t i = 0; i < n;) {
    const uint32_t k = std::min(kPerPiece, n - i);
    int32_t s32Ret = sampleTableRead(pstTrack->pstStco, static_cast<uint64_t>(i) * u32OffsetSize, k * u32OffsetSize,
                                     abyOffsets.data());
    if (s32Ret >= 0) {
      s32Ret =
          sampleTableRead(pstTrack->pstStsz, static_cast<uint64_t>(i) * kSizeEntry, k * kSizeEntry, abySizes.data());
    }
    if (s32Ret < 0) return s32Ret;
    for (uint32_t j = 0; j < k; ++j, ++i) {
      const uint64_t u64Stored = readBig(abyOffsets.data() + j * u32OffsetSize, u32OffsetSize);
      const uint64_t u64Offset =
          pstMuxInst->s32Stco32 > 0 ? stWidener.widen(static_cast<uint32_t>(u64Stored)) : u64Stored;
      const uint64_t u64End = u64Offset + readBig(abySizes.data() + j * kSizeEntry, kSizeEntry);
      if (static_cast<int64_t>(u64End) > s64Limit) return 0;
      *pu32Kept = i + 1;
      *pu64End = u64End;
    }
  }
  return 0;
}

// Keeps the first u64Keep samples that the runs of a table count (its
// written entries, then the open run); *ps64DroppedMs receives the run
// values of the samples let go, in milliseconds.
int32_t trimRuns(SampleTable* pstTable, uint32_t u32TimeScale, uint64_t u64Keep, int64_t* ps64DroppedMs) {
  const uint32_t u32Entries = pstTable->s32EntryNum < 0 ? 0 : static_cast<uint32_t>(pstTable->s32EntryNum);
  const uint32_t u32Scale = u32TimeScale != 0 ? u32TimeScale : kMsPerSecond;
  uint64_t u64Left = u64Keep;
  int64_t s64AllMs = 0, s64KeptMs = 0;
  bool bCut = false;
  uint32_t u32NewEntries = u32Entries, u32Index = 0;
  uint64_t u64NewRun = 0, u64WholeSum = 0;
  int32_t s32NewDelta = pstTable->s32RunDelta;
  const int32_t s32Ret = forEachEntry(pstTable, 0, u32Entries, kRunEntry, [&](const uint8_t* p) {
    const uint64_t u64Count = readBig(p, 4);
    const auto s64Ms = static_cast<int64_t>(static_cast<int32_t>(readBig(p + 4, 4))) * kMsPerSecond / u32Scale;
    s64AllMs += static_cast<int64_t>(u64Count) * s64Ms;
    if (!bCut && u64Count <= u64Left) {
      u64Left -= u64Count;
      u64WholeSum += u64Count;
      s64KeptMs += static_cast<int64_t>(u64Count) * s64Ms;
    } else if (!bCut) {
      bCut = true;
      u32NewEntries = u32Index;
      u64NewRun = u64Left;
      s32NewDelta = static_cast<int32_t>(s64Ms);
      s64KeptMs += static_cast<int64_t>(u64Left) * s64Ms;
    }
    ++u32Index;
  });
  if (s32Ret < 0) return s32Ret;
  s64AllMs += static_cast<int64_t>(pstTable->u32RunCount) * pstTable->s32RunDelta;
  if (!bCut) {
    u64NewRun = std::min<uint64_t>(u64Left, pstTable->u32RunCount);
    s64KeptMs += static_cast<int64_t>(u64NewRun) * pstTable->s32RunDelta;
  }
  const int32_t s32End = sampleTableSetEnd(pstTable, static_cast<int64_t>(u32NewEntries) * kRunEntry);
  if (s32End < 0) return s32End;
  pstTable->s32EntryNum = static_cast<int32_t>(u32NewEntries);
  pstTable->u32RunCount = static_cast<uint32_t>(u64NewRun);
  pstTable->s32RunDelta = s32NewDelta;
  pstTable->u32EntrySampleSum = static_cast<uint32_t>(u64WholeSum);
  *ps64DroppedMs = s64AllMs - s64KeptMs;
  return 0;
}

// A table back in the state before the first frame, or after it alone.
int32_t resetRuns(SampleTable* pstTable, uint32_t u32Samples) {
  pstTable->s32EntryNum = -1;
  pstTable->u32RunCount = u32Samples;
  pstTable->s32RunDelta = 0;
  pstTable->u32EntrySampleSum = 0;
  return sampleTableSetEnd(pstTable, 0);
}

// The decoding-time runs of the first u32Keep samples of a video track and
// the time of the last of them.
int32_t trimDecodingTimes(MuxTrack* pstTrack, uint32_t u32Keep) {
  SampleTable* pstStts = pstTrack->pstStts;
  if (pstStts->s32EntryNum < 0) {
    // Every sample so far had the same time.
    pstStts->u32RunCount = std::min(pstStts->u32RunCount, u32Keep);
    return 0;
  }
  if (u32Keep == 0) return resetRuns(pstStts, 0);
  // The runs count the time from each sample to the next: one fewer than
  // the samples, plus what a first frame away from time 0 added.
  const uint64_t u64Counted = static_cast<uint64_t>(pstStts->u32EntrySampleSum) + pstStts->u32RunCount;
  const uint32_t n = pstTrack->u32SampleCount;
  const uint64_t u64Surplus = u64Counted + 1 > n ? u64Counted + 1 - n : 0;
  const uint64_t u64KeepRuns = u32Keep - 1 + u64Surplus;
  int64_t s64DroppedMs = 0;
  int32_t s32Ret = trimRuns(pstStts, pstTrack->u32TimeScale, u64KeepRuns, &s64DroppedMs);
  if (s32Ret >= 0 && u64KeepRuns == 0) s32Ret = resetRuns(pstStts, 1);
  if (s32Ret < 0) return s32Ret;
  const int64_t s64Last = static_cast<int64_t>(pstTrack->u32LastTimestamp) - s64DroppedMs;
  pstTrack->u32LastTimestamp = static_cast<uint32_t>(std::max<int64_t>(s64Last, 0));
  return 0;
}

int32_t trimCompositionOffsets(MuxTrack* pstTrack, uint32_t u32Keep) {
  SampleTable* pstCtts = pstTrack->pstCtts;
  if (pstCtts == nullptr || pstCtts->s32EntryNum < 0) return 0;
  if (u32Keep == 0) return resetRuns(pstCtts, 0);
  int64_t s64Unused = 0;
  return trimRuns(pstCtts, pstTrack->u32TimeScale, u32Keep, &s64Unused);
}

int32_t trimSyncSamples(MuxTrack* pstTrack, uint32_t u32Keep) {
  SampleTable* pstStss = pstTrack->pstStss;
  if (pstStss == nullptr) return 0;
  uint32_t lo = 0, hi = pstStss->u32SyncNum;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    uint64_t u64Number = 0;
    const int32_t s32Ret = entryAt(pstStss, mid, kSyncEntry, &u64Number);
    if (s32Ret < 0) return s32Ret;
    if (u64Number <= u32Keep) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  pstStss->u32SyncNum = lo;
  return sampleTableSetEnd(pstStss, static_cast<int64_t>(lo) * kSyncEntry);
}

// The track keeps its first u32Keep samples.
int32_t trimTrack(MuxInst* pstMuxInst, MuxTrack* pstTrack, uint32_t u32Keep) {
  const uint32_t n = pstTrack->u32SampleCount;
  if (u32Keep >= n) return 0;
  uint64_t u64Dropped = 0;
  int32_t s32Ret = forEachEntry(pstTrack->pstStsz, u32Keep, n, kSizeEntry,
                                [&](const uint8_t* p) { u64Dropped += readBig(p, kSizeEntry); });
  if (s32Ret >= 0) s32Ret = sampleTableSetEnd(pstTrack->pstStsz, static_cast<int64_t>(u32Keep) * kSizeEntry);
  if (s32Ret >= 0) {
    s32Ret = sampleTableSetEnd(pstTrack->pstStco, static_cast<int64_t>(u32Keep) * offsetEntrySize(pstMuxInst));
  }
  if (s32Ret < 0) return s32Ret;
  if (pstTrack->u32StreamType == MUX_STREAM_VIDEO) {
    s32Ret = trimDecodingTimes(pstTrack, u32Keep);
    if (s32Ret >= 0 && pstMuxInst->s32UseCtts > 0) s32Ret = trimCompositionOffsets(pstTrack, u32Keep);
    if (s32Ret >= 0) s32Ret = trimSyncSamples(pstTrack, u32Keep);
    if (s32Ret < 0) return s32Ret;
  } else {
    // Audio times are not recorded; its frames last alike.
    pstTrack->u32LastTimestamp =
        u32Keep > 1 && n > 1
            ? static_cast<uint32_t>(static_cast<uint64_t>(pstTrack->u32LastTimestamp) * (u32Keep - 1) / (n - 1))
            : 0;
  }
  if (u32Keep == 0) pstTrack->u32LastTimestamp = 0;
  pstTrack->u64LastTimestamp = pstTrack->u32LastTimestamp;
  pstTrack->u32SampleCount = u32Keep;
  pstTrack->u64TotalBytes -= std::min(u64Dropped, pstTrack->u64TotalBytes);
  return 0;
}

// Every track keeps the samples that end at or before s64Limit; *ps64Cut
// receives the end of the last of them (the end of the mdat header when
// none is left), *pbDropped whether any went.
int32_t cutTracks(MuxInst* pstMuxInst, int64_t s64Limit, int64_t* ps64Cut, bool* pbDropped) {
  int64_t s64Cut = pstMuxInst->s64MdatPos + kBoxHeader;
  int32_t s32Ret = 0;
  muxForEachTrack(pstMuxInst, [&](MuxTrack* pstTrack) {
    if (s32Ret < 0 || pstTrack->pstStco == nullptr || pstTrack->pstStsz == nullptr) return;
    uint32_t u32Keep = 0;
    uint64_t u64End = 0;
    s32Ret = wholeSamples(pstMuxInst, pstTrack, s64Limit, &u32Keep, &u64End);
    if (s32Ret < 0) return;
    if (u32Keep < pstTrack->u32SampleCount) *pbDropped = true;
    s32Ret = trimTrack(pstMuxInst, pstTrack, u32Keep);
    if (s32Ret < 0 || u32Keep == 0) return;
    s64Cut = std::max(s64Cut, static_cast<int64_t>(u64End));
  });
  *ps64Cut = s64Cut;
  return s32Ret;
}

int32_t seekFile(const FileCallbacks& file, void* pvFile, int64_t s64Offset, int32_t s32Origin) {
  return file.pfnSeek64 != nullptr ? file.pfnSeek64(pvFile, s64Offset, s32Origin)
                                   : file.pfnSeek(pvFile, static_cast<int32_t>(s64Offset), s32Origin);
}

// The bytes the output file holds. The truncate slot, which never makes a
// file longer, first drops whatever the handle buffered but could not
// write, so that the size is what the medium has.
int64_t fileSize(MuxInst* pstMuxInst) {
  Bitstream* pstBs = pstMuxInst->pstBs;
  const FileCallbacks& file = pstMuxInst->stFileCb;
  if (file.pfnTruncate != nullptr) {
    (void)file.pfnTruncate(pstBs->pvFile, INT64_MAX);
  } else if (file.pfnFlush != nullptr) {
    (void)file.pfnFlush(pstBs->pvFile);
  }
  int64_t s64Size = -1;
  if (seekFile(file, pstBs->pvFile, 0, SEEK_END) == 0) {
    s64Size = file.pfnTell64 != nullptr ? file.pfnTell64(pstBs->pvFile) : file.pfnTell(pstBs->pvFile);
  }
  return s64Size >= 0 ? s64Size : pstBs->s64BufFilePos;
}

// A window the failure was not about (a spill file failed) still goes out,
// from where it starts.
void retryWindow(MuxInst* pstMuxInst) {
  Bitstream* pstBs = pstMuxInst->pstBs;
  if (mp4mux_bs_write_end(pstBs) <= pstBs->s64BufFilePos) return;
  if (seekFile(pstMuxInst->stFileCb, pstBs->pvFile, pstBs->s64BufFilePos, SEEK_SET) == 0) {
    (void)mp4mux_bs_write_flush(pstBs);
  }
}

// The file start that never reached the medium whole is still in the first
// window; false when it cannot be put back.
bool restoreFileStart(MuxInst* pstMuxInst, int64_t s64Size) {
  Bitstream* pstBs = pstMuxInst->pstBs;
  const int64_t s64Head = pstMuxInst->s64MdatPos + kBoxHeader;
  if (s64Size >= s64Head) return true;
  if (pstBs->s64BufFilePos != 0 || mp4mux_bs_write_end(pstBs) < s64Head || pstBs->pbyCache == nullptr) return false;
  const FileCallbacks& file = pstMuxInst->stFileCb;
  const auto u32Missing = static_cast<uint32_t>(s64Head - s64Size);
  return seekFile(file, pstBs->pvFile, s64Size, SEEK_SET) == 0 &&
         file.pfnWrite(pstBs->pbyCache + s64Size, 1, u32Missing, pstBs->pvFile) == u32Missing;
}

// What moov can take at most: the estimate of the intake, the private boxes
// and a margin.
int64_t moovBound(MuxInst* pstMuxInst) {
  int64_t s64Bound = static_cast<int64_t>(pstMuxInst->u32MoovSizeEstimate) + muxMoovTableEstimate(pstMuxInst) + kSlack +
                     static_cast<int64_t>(pstMuxInst->u32TrackNum) * kTrackBoxAllowance;
  for (uint32_t i = 0; pstMuxInst->ppstPrivBoxTableList != nullptr && i < pstMuxInst->u32PrivBoxTableNum; ++i) {
    const SampleTable* pstTable = pstMuxInst->ppstPrivBoxTableList[i];
    if (pstTable != nullptr) s64Bound += pstTable->u32DataSize + kTrackBoxAllowance;
  }
  return s64Bound;
}

// Writes s64Bytes zero bytes at the stream's position and writes them out:
// the room moov will take. The bytes that fit.
int64_t reserve(MuxInst* pstMuxInst, int64_t s64From, int64_t s64Bytes) {
  Bitstream* pstBs = pstMuxInst->pstBs;
  static const std::array<uint8_t, kPiece> kZeros{};
  bool bOk = true;
  for (int64_t s64Left = s64Bytes; s64Left > 0 && bOk;) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(s64Left, kPiece));
    bOk = mp4mux_bs_write_bytes(pstBs, kZeros.data(), n) >= 0;
    s64Left -= n;
  }
  // The handle's own buffer may have taken the bytes: only the medium counts.
  const FileCallbacks& file = pstMuxInst->stFileCb;
  if (bOk && mp4mux_bs_write_flush(pstBs) >= 0 && (file.pfnFlush == nullptr || file.pfnFlush(pstBs->pvFile) == 0)) {
    return s64Bytes;
  }
  return std::max<int64_t>(fileSize(pstMuxInst) - s64From, 0);
}

// What the trailer changes in the tracks and tables, so that an attempt
// that did not fit can be taken back before the next one.
struct TableState {
  SampleTable* pstTable;
  int64_t s64End;
  uint32_t u32RunCount;
  int32_t s32RunDelta;
  int32_t s32EntryNum;
  uint32_t u32EntrySampleSum;
  uint32_t u32SyncNum;
  uint32_t u32DataSize;
};

class Snapshot {
 public:
  explicit Snapshot(MuxInst* pstMuxInst) : m_pstMuxInst(pstMuxInst) {
    m_u64MdatDataSize = pstMuxInst->u64MdatDataSize;
    m_u32EndTime = pstMuxInst->u32EndTime;
    for (uint32_t i = 0; i < MUX_MAX_TRACKS; ++i) {
      MuxTrack* pstTrack = pstMuxInst->apstTrack[i];
      if (pstTrack == nullptr) continue;
      m_astTracks[i] = *pstTrack;
      for (SampleTable* pstTable :
           {pstTrack->pstStco, pstTrack->pstStsz, pstTrack->pstStts, pstTrack->pstCtts, pstTrack->pstStss}) {
        keep(pstTable);
      }
    }
    for (uint32_t i = 0; pstMuxInst->ppstPrivBoxTableList != nullptr && i < pstMuxInst->u32PrivBoxTableNum; ++i) {
      keep(pstMuxInst->ppstPrivBoxTableList[i]);
    }
  }

  int32_t restore() {
    m_pstMuxInst->u64MdatDataSize = m_u64MdatDataSize;
    m_pstMuxInst->u32EndTime = m_u32EndTime;
    for (uint32_t i = 0; i < MUX_MAX_TRACKS; ++i) {
      if (m_pstMuxInst->apstTrack[i] != nullptr) *m_pstMuxInst->apstTrack[i] = m_astTracks[i];
    }
    int32_t s32Ret = 0;
    for (size_t i = 0; i < m_u32Tables; ++i) {
      const TableState& s = m_astTables[i];
      s.pstTable->u32RunCount = s.u32RunCount;
      s.pstTable->s32RunDelta = s.s32RunDelta;
      s.pstTable->s32EntryNum = s.s32EntryNum;
      s.pstTable->u32EntrySampleSum = s.u32EntrySampleSum;
      s.pstTable->u32SyncNum = s.u32SyncNum;
      s.pstTable->u32DataSize = s.u32DataSize;
      // The trailer may have rewound the table for reading.
      const int32_t s32End = sampleTableSetEnd(s.pstTable, s.s64End);
      if (s32End < 0) s32Ret = s32End;
    }
    return s32Ret;
  }

 private:
  void keep(SampleTable* pstTable) {
    if (pstTable == nullptr || m_u32Tables >= m_astTables.size()) return;
    m_astTables[m_u32Tables++] = {pstTable,
                                  mp4mux_bs_write_end(&pstTable->stBs),
                                  pstTable->u32RunCount,
                                  pstTable->s32RunDelta,
                                  pstTable->s32EntryNum,
                                  pstTable->u32EntrySampleSum,
                                  pstTable->u32SyncNum,
                                  pstTable->u32DataSize};
  }

  MuxInst* m_pstMuxInst;
  uint64_t m_u64MdatDataSize = 0;
  uint32_t m_u32EndTime = 0;
  std::array<MuxTrack, MUX_MAX_TRACKS> m_astTracks{};
  std::array<TableState, MUX_MAX_TRACKS * 5 + 8> m_astTables{};
  uint32_t m_u32Tables = 0;
};

uint64_t totalBytes(MuxInst* pstMuxInst) {
  uint64_t u64Total = 0;
  muxForEachTrack(pstMuxInst, [&](MuxTrack* pstTrack) { u64Total += pstTrack->u64TotalBytes; });
  return u64Total;
}

// The file ends with the frames before s64Size (at most), and the trailer
// behind them. true when it did.
bool finishWithWhatWasWritten(MuxInst* pstMuxInst, int32_t (*pfnFinish)(MuxInst*)) {
  Bitstream* pstBs = pstMuxInst->pstBs;
  const FileCallbacks& file = pstMuxInst->stFileCb;
  const bool bCanCut = file.pfnTruncate != nullptr;
  const int64_t s64Head = pstMuxInst->s64MdatPos + kBoxHeader;
  retryWindow(pstMuxInst);
  int64_t s64Limit = fileSize(pstMuxInst);
  if (!restoreFileStart(pstMuxInst, s64Limit)) return false;
  for (int32_t s32Attempt = 0; s32Attempt < kMaxAttempts; ++s32Attempt) {
    int64_t s64Cut = 0;
    bool bDropped = false;
    if (cutTracks(pstMuxInst, s64Limit, &s64Cut, &bDropped) < 0) return false;
    // An end time after frames that were let go would stretch the last one.
    if (bDropped) pstMuxInst->u32EndTime = 0;
    // Without the truncate slot the bytes of a partly written frame stay in
    // mdat, where no sample points at them.
    const int64_t s64MdatEnd = bCanCut ? s64Cut : std::max(s64Cut, s64Limit);
    if (bCanCut && file.pfnTruncate(pstBs->pvFile, s64MdatEnd) < 0) return false;
    if (mp4mux_bs_write_discard(pstBs, s64MdatEnd) < 0) return false;
    // Whatever mdat holds besides the kept samples (checkpoint records, the
    // bytes of a frame cut short) is counted here, not again as records.
    pstMuxInst->u64MdatDataSize = static_cast<uint64_t>(s64MdatEnd - s64Head) - totalBytes(pstMuxInst);
    pstMuxInst->u64CheckpointBytes = 0;
    const int64_t s64Step = kSlack << s32Attempt;
    if (bCanCut) {
      const int64_t s64Need = moovBound(pstMuxInst);
      const int64_t s64Fit = reserve(pstMuxInst, s64MdatEnd, s64Need);
      if (s64Fit < s64Need) {
        if (s64MdatEnd <= s64Head) return false;
        s64Limit = s64MdatEnd - (s64Need - s64Fit) - s64Step;
        continue;
      }
      if (mp4mux_bs_write_discard(pstBs, s64MdatEnd) < 0) return false;
    }
    Snapshot stBefore(pstMuxInst);
    pstMuxInst->s64MoovEnd = 0;
    if (pfnFinish(pstMuxInst) >= 0) {
      // The room left over behind moov goes.
      if (bCanCut && pstMuxInst->s64MoovEnd > 0) (void)file.pfnTruncate(pstBs->pvFile, pstMuxInst->s64MoovEnd);
      return true;
    }
    if (stBefore.restore() < 0 || !bCanCut || s64MdatEnd <= s64Head) return false;
    s64Limit = s64MdatEnd - s64Step;
  }
  return false;
}

}  // namespace

extern "C" {

int32_t muxWriteFailed(const MuxInst* pstMuxInst) { return pstMuxInst->stWriteFailure.s32Code < 0 ? 1 : 0; }

int32_t muxNoteWriteFailure(MuxInst* pstMuxInst, int32_t s32Ret) {
  if (muxWriteFailed(pstMuxInst) || !isWriteFailure(pstMuxInst->stLastError.s32Code)) return s32Ret;
  pstMuxInst->stWriteFailure = pstMuxInst->stLastError;
  if (const int32_t s32Errno = mp4mux_bs_take_write_errno(); s32Errno != 0) pstMuxInst->s32WriteErrno = s32Errno;
  return s32Ret;
}

int32_t muxRefuseAfterFailure(MuxInst* pstMuxInst) {
  return mp4mux_set_last_error(pstMuxInst->stWriteFailure.s32Code, 0, kRefusedText, &pstMuxInst->stLastError);
}

int32_t muxFinishWithSalvage(MuxInst* pstMuxInst, int32_t (*pfnFinish)(MuxInst*)) {
  if (!muxWriteFailed(pstMuxInst)) {
    mp4mux_bs_take_write_errno();
    Snapshot stBefore(pstMuxInst);
    const int32_t s32Ret = pfnFinish(pstMuxInst);
    if (s32Ret >= 0 || !isWriteFailure(pstMuxInst->stLastError.s32Code) || pstMuxInst->pstBs->pvFile == nullptr) {
      return s32Ret;
    }
    muxNoteWriteFailure(pstMuxInst, s32Ret);
    if (stBefore.restore() < 0) return s32Ret;
  }
  const bool bFinished = pstMuxInst->pstBs->pvFile != nullptr && finishWithWhatWasWritten(pstMuxInst, pfnFinish);
  pstMuxInst->u32FinishedAfterFailure = bFinished ? 1 : 0;
  // The finish reports the failure as it was recorded; a failure of the
  // finish itself carries its mark already.
  pstMuxInst->stLastError = pstMuxInst->stWriteFailure;
  const std::string_view trail(pstMuxInst->stLastError.szText);
  if (trail.ends_with(kFinishMark)) return pstMuxInst->stLastError.s32Code;
  return mp4mux_add_err_string(kFinishMark, &pstMuxInst->stLastError);
}

void muxGetWriteFailure(const MuxInst* pstMuxInst, MuxWriteFailure* pstOut) {
  pstOut->s32Code = pstMuxInst->stWriteFailure.s32Code;
  pstOut->s32SysError = pstMuxInst->s32WriteErrno;
  pstOut->u32Finished = pstMuxInst->u32FinishedAfterFailure;
  pstOut->u32Reserved = 0;
}

}  // extern "C"

// Creation of the sample tables of a track and of the private box tables:
// the split of a track's table memory, the spill-file names, and the
// all-or-nothing append of entries.
#include "engine/sample_table.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "bitstream/bs_write.h"
#include "engine/mp4mux.h"

namespace {

// The values index kTableKinds, so enumerators and rows must keep the same order, and a new kind
// needs both.
enum TableKind { kStco, kStsz, kStts, kCtts, kStss };

struct TableKindInfo {
  const char* pszName;
  const char* pszNoMemory;
  const char* pszMark;
  // Lets initTable store the new record in the right field of the track without a switch over the
  // kinds.
  SampleTable* MuxTrack::*pMember;
};

constexpr std::array<TableKindInfo, 5> kTableKinds = {{
    {"stco", "Insufficient memory in init_stco_table", "<init_stco_table", &MuxTrack::pstStco},
    {"stsz", "Insufficient memory in init_stsz_table", "<init_stsz_table", &MuxTrack::pstStsz},
    {"stts", "Insufficient memory in init_stts_table", "<init_stts_table", &MuxTrack::pstStts},
    {"ctts", "Insufficient memory in init_ctts_table", "<init_ctts_table", &MuxTrack::pstCtts},
    {"stss", "Insufficient memory in init_stss_table", "<init_stss_table", &MuxTrack::pstStss},
}};

// Fractions of a track's share given to its tables.
constexpr double kThird = 0.3333333333333333;
// Two of the three fractions are used twice, so a split has to be summed per table and not per
// field: the tables together may take at most the whole share.
struct VideoSplit {
  double dOffsets; /* chunk offsets and sample sizes, each */
  double dTimes;   /* decoding times and composition offsets, each */
  double dSync;    /* sync samples */
};
// In fifteenths 5 + 5 + 4 + 1 for stco, stsz, stts and stss, which uses up the share and leaves
// nothing for ctts.
constexpr VideoSplit kVideoSplitPlain = {kThird, 0.26666666666666666, 0.06666666666666667};
// The same 5:4:1 weights in nineteenths, 5 + 5 + 4 + 1 + 4, because ctts now takes a part as large
// as stts.
constexpr VideoSplit kVideoSplitCtts = {0.2631578947368421, 0.2105263157894737, 0.052631578947368425};

constexpr const char* kNameTooLong = "spill file name too long";
// What callers are told the longest spill name adds to the file name.
static_assert(sizeof("/v_stco_") - 1 + sizeof("_.tmp") - 1 == MUX_SPILL_NAME_EXTRA);
static_assert(SAMPLE_TABLE_NAME_SIZE == MUX_SPILL_NAME_SIZE);

// Clears the low two bits, so 263 becomes 260. Every slice then starts at a multiple of 4 from the
// start of the region.
uint32_t floor4(uint32_t u32Value) { return u32Value & ~3u; }

// Rounds down twice, so the slices stay within the share: 1000 bytes in the plain split give 332,
// 332, 264 and 64, together 992.
uint32_t slice(uint32_t u32Share, double dFraction) {
  return floor4(static_cast<uint32_t>(static_cast<double>(u32Share) * dFraction));
}

// The output file's name as spill names carry it: the part of the output
// path after its last '/', or none. A protected recording's path
// "d/f.mp4!s/" names the side directory after its first '!'; only the part
// before it names the file, so "d/f.mp4!s/" gives what "d/f.mp4" gives and
// recordings running at the same time keep their spill files apart.
std::optional<std::string_view> fileSuffix(const MuxInst* pstMuxInst) {
  // Without a file name there is no suffix, and composeName then leaves out the '_' as well.
  if (pstMuxInst->pszFileName == nullptr) return std::nullopt;
  const std::string_view path(pstMuxInst->pszFileName);
  const size_t bang = path.find('!');
  if (bang == std::string_view::npos) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return path.substr(slash + 1);
  }
  // The cut has to come before the search for '/': in "d/f.mp4!s/" the last slash of the whole
  // path is its final character, which would give an empty name.
  const std::string_view file = path.substr(0, bang);
  const size_t slash = file.rfind('/');
  return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

// Composes "<head>_<suffix>.tmp" or "<head>.tmp" into the name area; false
// when it does not fit.
bool composeName(char (&szName)[SAMPLE_TABLE_NAME_SIZE], const char* pszHead, std::optional<std::string_view> suffix) {
  // The suffix is a view into the output path and may end in the middle of it, at the '!', so its
  // length is passed along instead of relying on a terminating null.
  const int s32Len = suffix ? g_snprintf(szName, sizeof(szName), "%s_%.*s.tmp", pszHead,
                                         static_cast<int>(suffix->size()), suffix->data())
                            : g_snprintf(szName, sizeof(szName), "%s.tmp", pszHead);
  // g_snprintf returns the length the full text needs, without the null. A result equal to the
  // area's size therefore already means a cut name: 255 characters fit, 256 do not.
  return s32Len >= 0 && static_cast<size_t>(s32Len) < sizeof(szName);
}

// Track 3 of "d/f.mp4" gets "/v_stco_3_f.mp4.tmp" for its video chunk offsets. Kind, stream type
// and track id together keep the tables of one recording from sharing a spill file.
bool trackTableName(const MuxInst* pstMuxInst, const MuxTrack* pstTrack, TableKind eKind,
                    char (&szName)[SAMPLE_TABLE_NAME_SIZE]) {
  char szHead[32];
  const char chTrack = pstTrack->u32StreamType == MUX_STREAM_VIDEO ? 'v' : 'a';
  if (pstTrack->u32TrackId != 0) {
    g_snprintf(szHead, sizeof(szHead), "/%c_%s_%u", chTrack, kTableKinds[eKind].pszName, pstTrack->u32TrackId);
  } else {
    g_snprintf(szHead, sizeof(szHead), "/%c_%s_", chTrack, kTableKinds[eKind].pszName);
  }
  return composeName(szName, szHead, fileSuffix(pstMuxInst));
}

// The last entry of the box path names the file, so u32Depth must be at least 1.
bool privateTableName(const MuxInst* pstMuxInst, const PrivBoxTable* pstTable, char (&szName)[SAMPLE_TABLE_NAME_SIZE]) {
  const uint32_t u32Type = pstTable->pstEntries[pstTable->u32Depth - 1].u32BoxType;
  char szHead[5] = {};
  for (size_t i = 0; i < 4; ++i) {
    // The type's characters are taken from the low byte up: 0x64636261 gives "abcd". A zero byte
    // ends the name early, and the zeroed fifth byte of szHead terminates a full one.
    const auto ch = static_cast<char>((u32Type >> (8 * i)) & 0xFF);
    if (ch == '\0') break;
    szHead[i] = ch;
  }
  return composeName(szName, szHead, fileSuffix(pstMuxInst));
}

// The zero fill matters: run counters and the sync count start at 0, and the stream has no cache
// until openTableStream sets one. A null result is left for the caller to report.
SampleTable* newTable(MuxInst* pstMuxInst) {
  auto* pstTable = static_cast<SampleTable*>(pstMuxInst->stMemCb.pfnAlloc(sizeof(SampleTable)));
  if (pstTable != nullptr) {
    pstMuxInst->stMemCb.pfnFill(pstTable, 0, sizeof(SampleTable));
  }
  return pstTable;
}

// With a region the table writes into its slice of the instance's table
// memory; without one the stream allocates a cache of its own.
int32_t openTableStream(MuxInst* pstMuxInst, SampleTable* pstTable, uint8_t* pbyRegion, uint32_t u32Size) {
  uint32_t u32Flags = 0;
  if (pbyRegion != nullptr) {
    pstTable->stBs.pbyCache = pbyRegion;
    u32Flags = BS_FLAG_CALLER_CACHE;
  }
  return mp4mux_open_bitstream_set(&pstTable->stBs, u32Size, nullptr, pstTable->szPath, muxCallbacks(pstMuxInst),
                                   &pstMuxInst->stLastError, u32Flags);
}

int32_t initTable(MuxInst* pstMuxInst, MuxTrack* pstTrack, TableKind eKind, uint8_t* pbyRegion, uint32_t u32Size) {
  const TableKindInfo& kind = kTableKinds[eKind];
  LastError* pstErr = &pstMuxInst->stLastError;
  SampleTable* pstTable = newTable(pstMuxInst);
  if (pstTable == nullptr) {
    return mp4mux_set_last_error(AV_ERR_INSUFFICIENT_MEMORY, 0, kind.pszNoMemory, pstErr);
  }
  // Attached before the steps that can still fail. Those error paths free nothing, so the record
  // must be reachable from the track for closeSampleTable.
  pstTrack->*kind.pMember = pstTable;
  char szName[SAMPLE_TABLE_NAME_SIZE];
  if (!trackTableName(pstMuxInst, pstTrack, eKind, szName)) {
    mp4mux_set_last_error(AV_ERR_INVALID_PARAMETER, 0, kNameTooLong, pstErr);
    return mp4mux_add_err_string(kind.pszMark, pstErr);
  }
  // The stream is given this path when it opens, so the copy has to come first. The path field is
  // larger than szName, so nothing is cut.
  g_strlcpy(pstTable->szPath, szName, sizeof(pstTable->szPath));
  if (openTableStream(pstMuxInst, pstTable, pbyRegion, u32Size) < 0) {
    return mp4mux_add_err_string(kind.pszMark, pstErr);
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t init_stco_table(MuxInst* pstMuxInst, MuxTrack* pstTrack, uint8_t* pbyRegion, uint32_t u32Size) {
  return initTable(pstMuxInst, pstTrack, kStco, pbyRegion, u32Size);
}

int32_t init_stsz_table(MuxInst* pstMuxInst, MuxTrack* pstTrack, uint8_t* pbyRegion, uint32_t u32Size) {
  return initTable(pstMuxInst, pstTrack, kStsz, pbyRegion, u32Size);
}

int32_t init_stts_table(MuxInst* pstMuxInst, MuxTrack* pstTrack, uint8_t* pbyRegion, uint32_t u32Size) {
  return initTable(pstMuxInst, pstTrack, kStts, pbyRegion, u32Size);
}

int32_t init_ctts_table(MuxInst* pstMuxInst, MuxTrack* pstTrack, uint8_t* pbyRegion, uint32_t u32Size) {
  return initTable(pstMuxInst, pstTrack, kCtts, pbyRegion, u32Size);
}

int32_t init_stss_table(MuxInst* pstMuxInst, MuxTrack* pstTrack, uint8_t* pbyRegion, uint32_t u32Size) {
  return initTable(pstMuxInst, pstTrack, kStss, pbyRegion, u32Size);
}

// Lays the tables out in the order stco, stsz, stts, stss, ctts. With composition offsets and a
// share of 1000 they start at 0, 260, 520, 728 and 780, and the last ends at 988. Audio has only
// the first three, 332 bytes each. A failure returns at once and leaves the tables made so far
// attached to the track.
int32_t init_track_tables(MuxInst* pstMuxInst, MuxTrack* pstTrack, uint8_t* pbyRegion, uint32_t u32Share) {
  const bool bVideo = pstTrack->u32StreamType == MUX_STREAM_VIDEO;
  uint32_t u32Offsets = 0, u32Times = 0, u32Sync = 0;
  if (pbyRegion != nullptr) {
    if (bVideo) {
      const VideoSplit& split = pstMuxInst->s32UseCtts > 0 ? kVideoSplitCtts : kVideoSplitPlain;
      u32Offsets = slice(u32Share, split.dOffsets);
      u32Times = slice(u32Share, split.dTimes);
      u32Sync = slice(u32Share, split.dSync);
    } else {
      u32Offsets = u32Times = slice(u32Share, kThird);
    }
  }
  // Without a region every table gets none (and a cache of its own).
  auto at = [pbyRegion](uint32_t u32Offset) { return pbyRegion != nullptr ? pbyRegion + u32Offset : nullptr; };

  int32_t s32Ret = init_stco_table(pstMuxInst, pstTrack, at(0), u32Offsets);
  if (s32Ret < 0) return s32Ret;
  s32Ret = init_stsz_table(pstMuxInst, pstTrack, at(u32Offsets), u32Offsets);
  if (s32Ret < 0) return s32Ret;
  s32Ret = init_stts_table(pstMuxInst, pstTrack, at(2 * u32Offsets), u32Times);
  if (s32Ret < 0) return s32Ret;
  // newTable left 0 here, so the marker for "no run yet" can only be set once the table exists.
  pstTrack->pstStts->s32EntryNum = -1;
  if (!bVideo) {
    return 0;
  }
  // stss comes before ctts so that the optional table is the last one: with the plain split and a
  // share of 1000, stss covers 928 to 992 and still lies inside.
  s32Ret = init_stss_table(pstMuxInst, pstTrack, at(2 * u32Offsets + u32Times), u32Sync);
  if (s32Ret < 0) return s32Ret;
  // Without composition offsets this slice lies past the share; it is
  // never written then.
  s32Ret = init_ctts_table(pstMuxInst, pstTrack, at(2 * u32Offsets + u32Times + u32Sync), u32Times);
  if (s32Ret < 0) return s32Ret;
  pstTrack->pstCtts->s32EntryNum = -1;
  return 0;
}

int32_t init_one_sample_table(MuxInst* pstMuxInst, uint32_t u32Index) {
  LastError* pstErr = &pstMuxInst->stLastError;
  const PrivBoxTable* pstBoxTable = &pstMuxInst->pstPrivBoxTable[u32Index];
  char szName[SAMPLE_TABLE_NAME_SIZE];
  // The name is composed before anything is allocated, so a name that is too long leaves the list
  // entry untouched.
  if (!privateTableName(pstMuxInst, pstBoxTable, szName)) {
    mp4mux_set_last_error(AV_ERR_INVALID_PARAMETER, 0, kNameTooLong, pstErr);
    return mp4mux_add_err_string("<init_one_sample_table", pstErr);
  }
  SampleTable* pstTable = newTable(pstMuxInst);
  if (pstTable == nullptr) {
    return mp4mux_set_last_error(AV_ERR_INSUFFICIENT_MEMORY, 0,
                                 "Insufficient memory of *ppvTable in init_one_sample_table", pstErr);
  }
  // Listed before the stream is opened, so a failed open leaves the record where it can still be
  // closed.
  pstMuxInst->ppstPrivBoxTableList[u32Index] = pstTable;
  g_strlcpy(pstTable->szPath, szName, sizeof(pstTable->szPath));
  if (openTableStream(pstMuxInst, pstTable, nullptr, pstBoxTable->u32CacheSize) < 0) {
    return mp4mux_add_err_string("<init_one_sample_table", pstErr);
  }
  pstTable->u32DataSize = 0;
  return 0;
}

// The stream is part of the record, so it must be closed before the memory is freed. Clearing the
// caller's pointer makes a second call do nothing.
void closeSampleTable(MuxInst* pstMuxInst, SampleTable** ppstTable) {
  if (*ppstTable == nullptr) return;
  mp4mux_close_bitstream(&(*ppstTable)->stBs);
  pstMuxInst->stMemCb.pfnFree(*ppstTable);
  *ppstTable = nullptr;
}

int32_t sampleTableTakeBack(SampleTable* pstTable, int64_t s64Pos) {
  Bitstream* pstBs = &pstTable->stBs;
  // The target is still in memory, so moving the write position is enough: with the window at
  // 4096, position 4100 sets u32BufPos to 4.
  if (s64Pos >= pstBs->s64BufFilePos) {
    pstBs->u32BufPos = static_cast<uint32_t>(s64Pos - pstBs->s64BufFilePos);
    return 0;
  }
  // The window began after s64Pos, so it holds nothing worth keeping:
  // drop it and continue writing the file at s64Pos.
  pstBs->u32BufPos = 0;
  const int32_t s32Ret = mp4mux_bs_write_fseek_reset(pstBs, s64Pos);
  return s32Ret < 0 ? s32Ret : 0;
}

// Serves the tail of the range from the window and the rest from the file. With a window at 4096,
// 16 bytes from 4090 are 6 from the file and 10 from memory. After a negative result pbyOut may be
// partly filled.
int32_t sampleTableRead(SampleTable* pstTable, uint64_t u64Offset, uint32_t u32Length, uint8_t* pbyOut) {
  Bitstream* pstBs = &pstTable->stBs;
  const auto u64Window = static_cast<uint64_t>(pstBs->s64BufFilePos);
  // Either field can mark the end of the held bytes, so the larger counts. This is why
  // sampleTableSetEnd clears u32BufLen: a stale value would keep dropped entries readable.
  const uint32_t u32Held = pstBs->pbyBuf == nullptr ? 0 : std::max(pstBs->u32BufPos, pstBs->u32BufLen);
  const uint64_t u64End = u64Offset + u32Length;
  if (u64End > u64Window + u32Held) return AV_ERR_END_OF_FILE;
  if (u64End > u64Window) {
    // In the example above the copy starts at 4096, so it lands at pbyOut + 6 and leaves room for
    // the file's bytes.
    const uint64_t u64From = std::max(u64Offset, u64Window);
    std::memcpy(pbyOut + (u64From - u64Offset), pstBs->pbyBuf + (u64From - u64Window), u64End - u64From);
  }
  if (u64Offset >= u64Window) return 0;
  const FileCallbacks& file = pstBs->pstCallbacks->stFile;
  // A table that never spilled has no file, so bytes before its window cannot be had.
  if (pstBs->pvFile == nullptr || file.pfnRead == nullptr) return AV_ERR_END_OF_FILE;
  auto seek = [&](uint64_t u64Pos) {
    return file.pfnSeek64 != nullptr ? file.pfnSeek64(pstBs->pvFile, static_cast<int64_t>(u64Pos), SEEK_SET)
                                     : file.pfnSeek(pstBs->pvFile, static_cast<int32_t>(u64Pos), SEEK_SET);
  };
  const auto u32InFile = static_cast<uint32_t>(std::min(u64End, u64Window) - u64Offset);
  // The outcome is kept instead of returned, so that the file is put back even after a failed
  // read.
  const bool bRead = seek(u64Offset) == 0 && file.pfnRead(pbyOut, 1, u32InFile, pstBs->pvFile) == u32InFile;
  // The stream writes on where its window starts.
  const bool bBack = seek(u64Window) == 0;
  if (!bRead) return AV_ERR_END_OF_FILE;
  return bBack ? 0 : AV_ERR_FILE_SEEK;
}

int32_t sampleTableSetEnd(SampleTable* pstTable, int64_t s64Pos) {
  Bitstream* pstBs = &pstTable->stBs;
  const int64_t s64Window = pstBs->s64BufFilePos;
  // The whole capacity of the buffer is accepted, including a position right at its end, so the
  // new end stays in memory without touching the file.
  if (pstBs->pbyBuf != nullptr && s64Pos >= s64Window && s64Pos - s64Window <= pstBs->pbyEnd - pstBs->pbyBuf) {
    pstBs->u32BufPos = static_cast<uint32_t>(s64Pos - s64Window);
    pstBs->u32BufLen = 0;
    return 0;
  }
  if (pstBs->pvFile == nullptr) {
    // A table that never spilled holds everything in its window.
    if (s64Pos != 0) return AV_ERR_INVALID_PARAMETER;
    pstBs->u32BufPos = 0;
    pstBs->u32BufLen = 0;
    return 0;
  }
  // The new end lies outside the window, so the pending bytes are discarded and the stream
  // continues in the file at s64Pos.
  const int32_t s32Ret = mp4mux_bs_write_discard(pstBs, s64Pos);
  return s32Ret < 0 ? AV_ERR_FILE_SEEK : 0;
}

int32_t sampleTablePutRun(SampleTable* pstTable, uint32_t u32Count, int32_t s32Value) {
  Bitstream* pstBs = &pstTable->stBs;
  // Taken before the first write, because the count may go in and the value fail. The 4 stray
  // bytes would shift every later entry, and readers find entry i at byte 8 * i.
  const int64_t s64Pos = mp4mux_bs_file_pos(pstBs);
  int32_t s32Ret = mp4mux_bs_write_be32(pstBs, u32Count); /* sample_count */
  if (s32Ret >= 0) {
    s32Ret = mp4mux_bs_write_be32(pstBs, static_cast<uint32_t>(s32Value)); /* sample_delta or sample_offset */
  }
  if (s32Ret < 0) {
    // The result is ignored on purpose: the caller gets the error of the write that failed.
    sampleTableTakeBack(pstTable, s64Pos);
  }
  return s32Ret;
}

int32_t sampleTableScaleDelta(int32_t s32DeltaMs, uint32_t u32TimeScale) {
  // The product needs 64 bits: 60000 ms at 90000 is already 5.4 billion. Adding 500 before the
  // division rounds, so 17 ms at 44100 (749.7) gives 750.
  return static_cast<int32_t>((static_cast<int64_t>(s32DeltaMs) * u32TimeScale + 500) / 1000);
}

}  // extern "C"

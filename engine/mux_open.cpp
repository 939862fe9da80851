// The open operation: output file, cache memory and its split, tracks with
// their tables, creation time, private box tables; then the file start
// (ftyp, free, mdat head) with the per-track sample entry types and the moov
// size estimate.
#include "engine/mux_open.h"

#include <glib/gprintf.h>

#include <array>
#include <optional>
#include <utility>

#include "bitstream/bs_write.h"
#include "common/mp4mux_common.h"
#include "common/mp4mux_log.h"
#include "engine/box_write.h"
#include "engine/isom_field.h"
#include "engine/mux_checkpoint.h"
#include "engine/mux_ops.h"
#include "engine/sample_table.h"

namespace {

// Taking the literal as an array of exactly five chars makes a code of another length a compile
// error, so short codes must be padded, as in "qt  ".
constexpr uint32_t fourcc(const char (&sz)[5]) { return MP4MUX_FOURCC(sz[0], sz[1], sz[2], sz[3]); }

// Two caches of this size or more would not fit the stream's window limit
// nor the 32-bit sum of the cache block.
constexpr uint32_t kMaxCacheSize = 1u << 29;

// Only the ratio of the two weights counts, since splitTableMemory divides by their weighted sum.
// One video and one audio track split the table memory 60 to 40; one video and two audio tracks
// split it 0.6 to 0.8.
constexpr double kVideoWeight = 0.6;
constexpr double kAudioWeight = 0.4;

constexpr int32_t kLineFreePayload = 1133;
// 8 bytes of box header, 4 of major brand, 4 of minor version and 4 for one compatible brand. It
// must change with the fields in write_ftyp_box_default, which gives it as the finished size.
constexpr uint32_t kFtypDefaultSize = 20;

constexpr uint32_t kBrandIsom = fourcc("isom");
constexpr uint32_t kBrandQt = fourcc("qt  ");

struct BrandKind {
  uint32_t u32Brand;
  uint32_t u32Kind;
};
// "isom" has no row, so as a major brand it gives kind 0, and as a compatible brand it leaves the
// kind as it was.
constexpr std::array<BrandKind, 4> kBrandKinds = {{
    {fourcc("qt  "), 1},
    {fourcc("3gp4"), 2},
    {fourcc("MSNV"), 3},
    {fourcc("3g2a"), 4},
}};
constexpr uint32_t kBrandKindQt = 1;

// An empty result means an unknown brand and leaves the choice to the caller: write_ftyp_box turns
// it into kind 0 for the major brand, while the compatible brand list ignores it.
std::optional<uint32_t> brandKind(uint32_t u32Brand) {
  for (const BrandKind& e : kBrandKinds) {
    if (e.u32Brand == u32Brand) return e.u32Kind;
  }
  return std::nullopt;
}

// How a sample entry adds to the moov estimate.
enum class Estimate {
  kEsds,   /* base + size of the esds box for the configuration */
  kGlbl,   /* base, plus a glbl box (size + 8) when there is configuration */
  kRecord, /* base + 8 + size: a configuration record box */
  kFixed   /* base alone */
};

// Marks rows that leave the track's u32ObjectType alone. Zero is free for this because no row sets
// an object type of 0.
constexpr uint32_t kKeepObjectType = 0;
constexpr uint32_t kVideoBase = 455;
constexpr uint32_t kAudioBase = 385;

// u32Fourcc is the key and is compared exactly, so it must be in the form lowerFourcc returns:
// lower case with aliases resolved. u32EntryType is what the track's code becomes.
struct VideoEntry {
  uint32_t u32Fourcc;
  uint32_t u32EntryType;
  uint32_t u32ObjectType;
  Estimate eEstimate;
  uint32_t u32Base;
};
constexpr VideoEntry kVideoEntries[] = {
    {fourcc("mp4v"), fourcc("mp4v"), 0x20, Estimate::kEsds, kVideoBase},
    {fourcc("xvid"), fourcc("mp4v"), kKeepObjectType, Estimate::kGlbl, kVideoBase},
    {fourcc("divx"), fourcc("mp4v"), kKeepObjectType, Estimate::kGlbl, kVideoBase},
    {fourcc("h263"), fourcc("h263"), kKeepObjectType, Estimate::kFixed, 470},
    {fourcc("s263"), fourcc("s263"), kKeepObjectType, Estimate::kFixed, 470},
    {fourcc("avc1"), fourcc("avc1"), kKeepObjectType, Estimate::kRecord, kVideoBase},
    {fourcc("hvc1"), fourcc("hvc1"), kKeepObjectType, Estimate::kRecord, kVideoBase},
    {fourcc("hev1"), fourcc("hev1"), kKeepObjectType, Estimate::kRecord, kVideoBase},
};
// Recognised by its address in settleVideoEntry, so its zero entry type is never written to a
// track; an unlisted code is estimated as base plus glbl box.
constexpr VideoEntry kVideoDefault = {0, 0, kKeepObjectType, Estimate::kGlbl, kVideoBase};

// Condition on the first four bytes of the configuration data.
enum class Header { kAny, kQlcmOrEvrc, kQlcm };

constexpr uint32_t kHeaderQlcm = fourcc("QLCM");
constexpr uint32_t kHeaderEvrc = fourcc("EVRC");

struct AudioEntry {
  uint32_t u32FormatTag;
  Header eHeader;
  uint32_t u32EntryType;
  uint32_t u32ObjectType;
  Estimate eEstimate;
  uint32_t u32Base;
};
// The first row whose tag and header condition hold is taken.
constexpr AudioEntry kAudioEntries[] = {
    {0x00FF, Header::kAny, fourcc("mp4a"), 0x40, Estimate::kEsds, kAudioBase},
    {0xAAC0, Header::kAny, fourcc("mp4a"), 0x40, Estimate::kEsds, kAudioBase},
    {0x706D, Header::kAny, fourcc("mp4a"), 0x40, Estimate::kEsds, kAudioBase},
    {0x0055, Header::kAny, fourcc("mp4a"), 0x6B, Estimate::kEsds, kAudioBase},
    {0x2001, Header::kAny, fourcc("mp4a"), 0xD4, Estimate::kEsds, kAudioBase},
    {0xCD00, Header::kQlcmOrEvrc, fourcc("mp4a"), 0xA0, Estimate::kEsds, kAudioBase},
    {0xCD01, Header::kQlcmOrEvrc, fourcc("mp4a"), 0xA0, Estimate::kEsds, kAudioBase},
    {0xCD02, Header::kQlcmOrEvrc, fourcc("mp4a"), 0xA0, Estimate::kEsds, kAudioBase},
    {0xCD00, Header::kAny, fourcc("sevc"), kKeepObjectType, Estimate::kGlbl, kAudioBase},
    {0xCD01, Header::kAny, fourcc("secb"), kKeepObjectType, Estimate::kGlbl, kAudioBase},
    {0xCD02, Header::kAny, fourcc("secw"), kKeepObjectType, Estimate::kGlbl, kAudioBase},
    {0xCC00, Header::kQlcm, fourcc("mp4a"), 0xE1, Estimate::kEsds, kAudioBase},
    {0xCC00, Header::kAny, fourcc("sqcp"), kKeepObjectType, Estimate::kFixed, 399},
    {0x0056, Header::kAny, fourcc("sawp"), kKeepObjectType, Estimate::kFixed, 402},
    {0x0057, Header::kAny, fourcc("samr"), kKeepObjectType, Estimate::kFixed, 402},
    {0x0058, Header::kAny, fourcc("sawb"), kKeepObjectType, Estimate::kFixed, 402},
    {0x0001, Header::kAny, fourcc("sowt"), kKeepObjectType, Estimate::kGlbl, kAudioBase},
    {0x0002, Header::kAny, 0x00000002, kKeepObjectType, Estimate::kGlbl, kAudioBase},
    {0x2000, Header::kAny, fourcc("ac-3"), kKeepObjectType, Estimate::kFixed, 396},
};
// Unlike the video default, this row is applied in full: a format tag without a matching row is
// declared as mp4a with object type 0x40.
constexpr AudioEntry kAudioDefault = {0, Header::kAny, fourcc("mp4a"), 0x40, Estimate::kEsds, kAudioBase};

// Looked up after the letters are lowered, so the left-hand codes must be lower case. The
// right-hand codes must be keys of kVideoEntries to get their own row.
constexpr std::array<std::pair<uint32_t, uint32_t>, 2> kVideoAliases = {{
    {fourcc("h264"), fourcc("avc1")},
    {fourcc("hevc"), fourcc("hvc1")},
}};

// Adds one step to the error trail and hands back the call's result as the failure code. The
// callers further up test that result with < 0, so the error must already be recorded when this
// runs.
int32_t mark(MuxInst* pstMuxInst, const char* pszMark) {
  return mp4mux_add_err_string(pszMark, &pstMuxInst->stLastError);
}

// Sets the code and text of a new error, where mark only extends the trail of one that exists. It
// belongs at the point of failure, with mark on the levels above.
int32_t record(MuxInst* pstMuxInst, int32_t s32Code, const char* pszText) {
  return mp4mux_set_last_error(s32Code, 0, pszText, &pstMuxInst->stLastError);
}

// ---- sources, tracks and memory -------------------------------------------

uint32_t floor4(uint32_t u32Value) { return u32Value & ~3u; }

// Works byte by byte on the packed word, so the result does not depend on which end holds the
// first letter. "H264" becomes "h264" and then, through the alias table, "avc1"; digits and spaces
// pass through.
uint32_t lowerFourcc(uint32_t u32Fourcc) {
  uint32_t u32Out = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t ch = (u32Fourcc >> (8 * i)) & 0xFF;
    if (ch >= 'A' && ch <= 'Z') ch += 'a' - 'A';
    u32Out |= ch << (8 * i);
  }
  for (const auto& [u32From, u32To] : kVideoAliases) {
    if (u32Out == u32From) return u32To;
  }
  return u32Out;
}

// A source that names no language (all three bytes zero) is recorded as
// "und"; packing the zeros would write an invalid code that players show
// as garbage.
constexpr uint8_t kUndeterminedLanguage[3] = {'u', 'n', 'd'};

// Packs three letters into 5 bits each, with 'a' as 1 and 'z' as 26. For "und" the values are 21,
// 14 and 4, giving 21 * 1024 + 14 * 32 + 4 = 21956 (0x55C4). The fields are added without masking,
// so the letters must be lower case to stay within their 5 bits.
uint32_t packLanguage(const uint8_t (&abyLanguage)[3]) {
  const bool unnamed = abyLanguage[0] == 0 && abyLanguage[1] == 0 && abyLanguage[2] == 0;
  const uint8_t(&lang)[3] = unnamed ? kUndeterminedLanguage : abyLanguage;
  auto code = [](uint8_t ch) { return static_cast<uint32_t>(static_cast<uint8_t>(ch - 0x60)); };
  return code(lang[0]) * 1024 + code(lang[1]) * 32 + code(lang[2]);
}

// Gives the track its own copy, taken from the instance's allocator, so the source's buffer need
// not outlive the open. A zero size or a null pointer counts as no configuration and succeeds with
// the track's fields untouched.
int32_t copyCodecPrivate(MuxInst* pstMuxInst, MuxTrack* pstTrack, const MuxStreamInfo& stSource,
                         const char* pszNoMemory) {
  if (stSource.u32CodecPrivateSize == 0 || stSource.pbyCodecPrivate == nullptr) {
    return 0;
  }
  auto* pbyCopy = static_cast<uint8_t*>(pstMuxInst->stMemCb.pfnAlloc(stSource.u32CodecPrivateSize));
  if (pbyCopy == nullptr) {
    return record(pstMuxInst, AV_ERR_INSUFFICIENT_MEMORY, pszNoMemory);
  }
  pstMuxInst->stMemCb.pfnCopy(pbyCopy, stSource.pbyCodecPrivate, stSource.u32CodecPrivateSize);
  // Pointer and size are set together after the copy, so a failed allocation never leaves a size
  // without data.
  pstTrack->pbyCodecPrivate = pbyCopy;
  pstTrack->u32CodecPrivateSize = stSource.u32CodecPrivateSize;
  return 0;
}

// Region of the k-th track of a kind inside the table memory, or none.
uint8_t* trackRegion(const MuxInst* pstMuxInst, uint8_t* pbyArea, uint32_t u32Share, uint32_t k) {
  // A null region tells init_track_tables that there is no shared memory for this track; the
  // callers pass a size of 0 along with it. The product is formed in size_t so that it cannot wrap
  // at 32 bits where size_t is wider.
  return pstMuxInst->u32TableCacheSize != 0 ? pbyArea + static_cast<size_t>(u32Share) * k : nullptr;
}

// Takes one block for both uses: the output window first, the table memory behind it. Rounding
// both sizes down to multiples of 4 keeps the table part at a 4-byte offset. A cache size of 1 to
// 3 rounds to 0, in which case no block is allocated and the call still succeeds.
int32_t allocCacheMemory(MuxInst* pstMuxInst) {
  pstMuxInst->u32OutCacheSize = floor4(pstMuxInst->u32OutCacheSize);
  pstMuxInst->u32TableCacheSize = floor4(pstMuxInst->u32TableCacheSize);
  pstMuxInst->u32CacheMemSize = pstMuxInst->u32OutCacheSize + pstMuxInst->u32TableCacheSize;
  if (pstMuxInst->u32CacheMemSize == 0) {
    return 0;
  }
  pstMuxInst->pbyCacheMem = static_cast<uint8_t*>(pstMuxInst->stMemCb.pfnAlloc(pstMuxInst->u32CacheMemSize));
  if (pstMuxInst->pbyCacheMem == nullptr) {
    // The recorded size must not claim a block that was never obtained.
    pstMuxInst->u32CacheMemSize = 0;
    return record(pstMuxInst, AV_ERR_INSUFFICIENT_MEMORY, "Insufficient memory to allocate of pbyCodecPrivate");
  }
  return 0;
}

// The output stream works in the first part of the cache block; without
// one it gets a one-byte cache of its own. It has no name, so closing it
// never removes the recording.
int32_t attachOutputStream(MuxInst* pstMuxInst, void* pvFile) {
  Bitstream* pstBs = &pstMuxInst->stOutBs;
  uint32_t u32Flags = 0;
  uint32_t u32Size = 0;
  if (pstMuxInst->u32OutCacheSize != 0) {
    // The window starts at the very beginning of the block, which is why splitTableMemory starts
    // the tables at u32OutCacheSize. The flag below is set only together with this pointer.
    pstBs->pbyCache = pstMuxInst->pbyCacheMem;
    u32Size = pstMuxInst->u32OutCacheSize;
    u32Flags = BS_FLAG_CALLER_CACHE;
  }
  const int32_t s32Ret = mp4mux_open_bitstream_set(pstBs, u32Size, pvFile, nullptr, muxCallbacks(pstMuxInst),
                                                   &pstMuxInst->stLastError, u32Flags);
  if (s32Ret < 0) {
    // Keep the handle so that the destruction closes the file.
    pstBs->pvFile = pvFile;
    pstBs->pstCallbacks = muxCallbacks(pstMuxInst);
  }
  return s32Ret;
}

// Computes the bytes per track, not per kind, and where each kind's regions begin. With T = 65536,
// one video and two audio tracks, video gets 65536 * 0.6 / 1.4 = 28086, rounded down to 28084;
// audio gets 37449 / 2 = 18724 for each track. Together that is 65532 bytes: since each step
// rounds down, the regions stay within T.
void splitTableMemory(MuxInst* pstMuxInst, uint32_t V, uint32_t A) {
  const uint32_t T = pstMuxInst->u32TableCacheSize;
  if (T == 0) {
    return;
  }
  const double wV = kVideoWeight * V;
  const double wA = kAudioWeight * A;
  if (V > 0 && A > 0) {
    pstMuxInst->u32VideoTableShare = floor4(static_cast<uint32_t>(T * wV / (wV + wA)) / V);
    pstMuxInst->u32AudioTableShare = floor4(static_cast<uint32_t>(T * wA / (wV + wA)) / A);
  } else if (V > 0) {
    // With a single kind present, the weights drop out and its tracks divide the whole table
    // memory evenly.
    pstMuxInst->u32VideoTableShare = floor4(T / V);
  } else if (A > 0) {
    pstMuxInst->u32AudioTableShare = floor4(T / A);
  }
  pstMuxInst->pbyVideoTableMem = pstMuxInst->pbyCacheMem + pstMuxInst->u32OutCacheSize;
  // The audio regions follow V video regions even when setVideoTracks stops early at a repeated
  // id; the regions of the skipped sources then stay unused. With no video, the share is 0 and
  // audio starts at the front.
  pstMuxInst->pbyAudioTableMem = pstMuxInst->pbyVideoTableMem + static_cast<size_t>(pstMuxInst->u32VideoTableShare) * V;
}

// Registers the track first and then fills it in. A later failure undoes nothing here; it returns
// the negative code and leaves the track as it stands. k is the position in the source list and
// picks the region in the video table memory.
int32_t addVideoTrack(MuxInst* pstMuxInst, const MuxStreamInfo& stSource, uint32_t k) {
  MuxTrack* pstTrack = nullptr;
  int32_t s32Ret = add_track(pstMuxInst, &pstTrack, stSource.u32TrackId);
  if (s32Ret < 0) return s32Ret;
  pstTrack->u32TrackId = stSource.u32TrackId;
  pstTrack->u32StreamType = MUX_STREAM_VIDEO;
  // Normalised here because settleVideoEntry later compares the code exactly with its table.
  pstTrack->u32Fourcc = lowerFourcc(stSource.u32Fourcc);
  s32Ret = copyCodecPrivate(pstMuxInst, pstTrack, stSource, "Insufficient memory of video pbyCodecPrivate");
  if (s32Ret < 0) return s32Ret;
  pstTrack->u32Width = stSource.u32Width;
  pstTrack->u32Height = stSource.u32Height;
  pstTrack->u32VideoExtra = stSource.u32VideoExtra;
  // Video times count in thousandths of a second, whereas an audio track takes its sample rate as
  // time scale.
  pstTrack->u32TimeScale = 1000;
  const uint32_t u32Share = pstMuxInst->u32VideoTableShare;
  s32Ret = init_track_tables(pstMuxInst, pstTrack, trackRegion(pstMuxInst, pstMuxInst->pbyVideoTableMem, u32Share, k),
                             pstMuxInst->u32TableCacheSize != 0 ? u32Share : 0);
  if (s32Ret < 0) return s32Ret;
  // Starting at the highest value lets the first real bitrate lower it; the maximum starts at 0
  // for the same reason.
  pstTrack->u32MinBitrate = 0xFFFFFFFF;
  pstTrack->u32MaxBitrate = 0;
  return 0;
}

// Follows the same steps as addVideoTrack but leaves u32Fourcc unset: the sample entry type
// depends on the format tag and the configuration bytes, and settleAudioEntry chooses it later.
int32_t addAudioTrack(MuxInst* pstMuxInst, const MuxStreamInfo& stSource, uint32_t k) {
  MuxTrack* pstTrack = nullptr;
  int32_t s32Ret = add_track(pstMuxInst, &pstTrack, stSource.u32TrackId);
  if (s32Ret < 0) return s32Ret;
  pstTrack->u32StreamType = MUX_STREAM_AUDIO;
  pstTrack->u32TrackId = stSource.u32TrackId;
  s32Ret = copyCodecPrivate(pstMuxInst, pstTrack, stSource, "Insufficient memory of audio pbyCodecPrivate");
  if (s32Ret < 0) return s32Ret;
  pstTrack->u32SampleRate = stSource.u32SampleRate;
  pstTrack->u32BitsPerSample = stSource.u32BitsPerSample;
  pstTrack->u32Channels = stSource.u32Channels;
  pstTrack->u32FormatTag = stSource.u32FormatTag;
  pstTrack->u32Language = packLanguage(stSource.abyLanguage);
  pstTrack->u32TimeScale = stSource.u32SampleRate;
  const uint32_t u32Share = pstMuxInst->u32AudioTableShare;
  s32Ret = init_track_tables(pstMuxInst, pstTrack, trackRegion(pstMuxInst, pstMuxInst->pbyAudioTableMem, u32Share, k),
                             pstMuxInst->u32TableCacheSize != 0 ? u32Share : 0);
  if (s32Ret < 0) return s32Ret;
  pstTrack->u32MinBitrate = 0xFFFFFFFF;
  pstTrack->u32MaxBitrate = 0;
  return 0;
}

// A source id repeating the previous one ends the video list.
int32_t setVideoTracks(MuxInst* pstMuxInst, const MuxOpenParam& stOpen, uint32_t V) {
  for (uint32_t k = 0; k < V; ++k) {
    // Just neighbours are compared. Ids 1, 2, 2, 3 give tracks 1 and 2, and the source with id 3
    // is not reached.
    if (k > 0 && stOpen.pstVideo[k].u32TrackId == stOpen.pstVideo[k - 1].u32TrackId) {
      break;
    }
    if (addVideoTrack(pstMuxInst, stOpen.pstVideo[k], k) < 0) {
      return mark(pstMuxInst, "<set_info_parameters");
    }
  }
  return 0;
}

// Unlike the video list, a repeated id does not end this one; each of the A sources is handed to
// addAudioTrack.
int32_t setAudioTracks(MuxInst* pstMuxInst, const MuxOpenParam& stOpen, uint32_t A) {
  for (uint32_t k = 0; k < A; ++k) {
    if (addAudioTrack(pstMuxInst, stOpen.pstAudio[k], k) < 0) {
      return mark(pstMuxInst, "<set_audio_tracks");
    }
  }
  return 0;
}

// The seven values arrive as year, month, day of month, weekday, hour, minute, second. They are
// passed on without rebasing year or month, so the caller must supply them as mp4mux_tm_to_time
// expects. The offset moves the result to the 1904 epoch: time 0 becomes 2082844800.
uint64_t creationTime(const uint32_t (&au32Time)[7]) {
  MuxTm stTm{};
  stTm.s32Sec = static_cast<int32_t>(au32Time[6]);
  stTm.s32Min = static_cast<int32_t>(au32Time[5]);
  stTm.s32Hour = static_cast<int32_t>(au32Time[4]);
  stTm.s32MDay = static_cast<int32_t>(au32Time[2]);
  stTm.s32Mon = static_cast<int32_t>(au32Time[1]);
  stTm.s32Year = static_cast<int32_t>(au32Time[0]);
  stTm.s32WDay = static_cast<int32_t>(au32Time[3]);
  return static_cast<uint64_t>(mp4mux_tm_to_time(&stTm) + MUX_EPOCH_1904_OFFSET);
}

// Keeps the caller's table array by pointer, without a copy, so it must stay valid as long as the
// instance uses it. Having no tables is a success.
int32_t keepPrivBoxTables(MuxInst* pstMuxInst, const MuxOpenParam& stOpen) {
  if (stOpen.u32PrivBoxTableNum == 0 || stOpen.pstPrivBoxTable == nullptr) {
    return 0;
  }
  // Count, array and list must be in the instance before the loop, because init_one_sample_table
  // receives just the instance and an index.
  pstMuxInst->u32PrivBoxTableNum = stOpen.u32PrivBoxTableNum;
  pstMuxInst->pstPrivBoxTable = stOpen.pstPrivBoxTable;
  const size_t listSize = sizeof(SampleTable*) * stOpen.u32PrivBoxTableNum;
  pstMuxInst->ppstPrivBoxTableList = static_cast<SampleTable**>(pstMuxInst->stMemCb.pfnAlloc(listSize));
  if (pstMuxInst->ppstPrivBoxTableList == nullptr) {
    return record(pstMuxInst, AV_ERR_INSUFFICIENT_MEMORY,
                  "Insufficient memory to allocate of pstMuxInst->ppstPrivBoxTableList");
  }
  // Cleared so that the tables skipped below have a null entry; the repair's replay tests for null
  // before it appends to a table.
  pstMuxInst->stMemCb.pfnFill(pstMuxInst->ppstPrivBoxTableList, 0, listSize);
  for (uint32_t i = 0; i < stOpen.u32PrivBoxTableNum; ++i) {
    const PrivBoxTable& stTable = stOpen.pstPrivBoxTable[i];
    // A table without cache size, entries or depth gets no sample table, but keeps its index so
    // that the later ones still line up with the caller's array.
    if (stTable.u32CacheSize == 0 || stTable.pstEntries == nullptr || stTable.u32Depth == 0) {
      continue;
    }
    const int32_t s32Ret = init_one_sample_table(pstMuxInst, i);
    if (s32Ret < 0) return s32Ret;
  }
  return 0;
}

// Must run before MuxBeginSource, which reads pstFtypInfo to write the file start. That pointer is
// kept, not copied.
int32_t setInfoParameters(MuxInst* pstMuxInst, const MuxOpenParam& stOpen) {
  pstMuxInst->u64CreationTime = creationTime(stOpen.au32Time);
  pstMuxInst->pstFtypInfo = stOpen.pstFtypInfo;
  if (keepPrivBoxTables(pstMuxInst, stOpen) < 0) {
    return mark(pstMuxInst, "<set_info_parameters");
  }
  return 0;
}

// ---- file start -------------------------------------------------------------

// A brand word goes out from its lowest byte and ends at its first zero byte.
std::array<char, 5> brandText(uint32_t u32Brand) {
  // Zero-filled, so the fifth char ends the text even when all four bytes of the brand are used.
  std::array<char, 5> szBrand{};
  for (size_t i = 0; i < 4; ++i) {
    szBrand[i] = static_cast<char>((u32Brand >> (8 * i)) & 0xFF);
  }
  return szBrand;
}

int32_t compatible_brand_one_id(MuxInst* pstMuxInst, uint32_t u32Brand) {
  IsomBox f{pstMuxInst, "<compatible_brand_one_id"};
  f.id(brandText(u32Brand).data());  // compatible_brand
  return f.code();
}

int32_t write_ftyp_box_compatible_brands_id(MuxInst* pstMuxInst, const MuxFtypInfo& stFtyp) {
  const bool bHasList = stFtyp.u32BrandNum != 0 && stFtyp.pu32Brands != nullptr;
  // Without a list one compatible brand is still written, chosen by the kind that write_ftyp_box
  // has already set from the major brand.
  if (!bHasList) {
    const uint32_t u32Brand = pstMuxInst->u32BrandKind == 0 ? kBrandIsom : kBrandQt;
    if (compatible_brand_one_id(pstMuxInst, u32Brand) < 0) {
      return mark(pstMuxInst, "<write_ftyp_box_compatible_brands_id");
    }
    return 0;
  }
  for (uint32_t i = 0; i < stFtyp.u32BrandNum; ++i) {
    const uint32_t u32Brand = stFtyp.pu32Brands[i];
    if (compatible_brand_one_id(pstMuxInst, u32Brand) < 0) {
      return mark(pstMuxInst, "<write_ftyp_box_compatible_brands_id");
    }
    // The last recognised brand decides the kind, except that QuickTime stays once seen. With
    // major brand "isom", the list "3gp4", "MSNV" ends at kind 3, while "qt  ", "3gp4" stays at 1.
    if (pstMuxInst->u32BrandKind != kBrandKindQt) {
      if (auto kind = brandKind(u32Brand)) pstMuxInst->u32BrandKind = *kind;
    }
  }
  return 0;
}

// The size is known in advance and goes out with the header, so the box ends with code() and needs
// no close() to complete it.
int32_t write_ftyp_box_default(MuxInst* pstMuxInst) {
  IsomBox f{pstMuxInst, "<write_ftyp_box", "ftyp", IsomBox::kNoTrace, kFtypDefaultSize};
  f.id("isom");  // major_brand
  f.be32(0);     // minor_version
  // Changing the mark makes a failure of the last field appear under its own name; the line below
  // then adds the enclosing box's mark.
  f.pszMark = "<write_ftyp_box.CompatibleBrands";
  if (f.ok() && !f.id("isom")) return mark(pstMuxInst, "<write_ftyp_box");  // compatible_brands
  return f.code();
}

int32_t write_ftyp_box(MuxInst* pstMuxInst) {
  if (pstMuxInst->pstFtypInfo == nullptr) {
    return write_ftyp_box_default(pstMuxInst);
  }
  const MuxFtypInfo& stFtyp = *pstMuxInst->pstFtypInfo;
  // A zero major brand means the caller chose none, and "isom" stands in.
  const uint32_t u32Major = stFtyp.u32MajorBrand != 0 ? stFtyp.u32MajorBrand : kBrandIsom;
  IsomBox f{pstMuxInst, "<write_ftyp_box", "ftyp", IsomBox::kNoTrace};
  // The kind has to be settled before the compatible brands go out, since their default and their
  // own updates of the kind both start from it.
  if (f.id(brandText(u32Major).data())) {  // major_brand
    pstMuxInst->u32BrandKind = brandKind(u32Major).value_or(0);
  }
  f.be32(stFtyp.u32MinorVersion);                                                // minor_version
  if (f.ok()) f.check(write_ftyp_box_compatible_brands_id(pstMuxInst, stFtyp));  // compatible_brands
  // The length depends on the brand list, so the box was opened without a size and close()
  // finishes it.
  return f.close();
}

// Its payload is room for the large-size head of a 64-bit mdat; a failed
// payload leaves the caller's mark only.
int32_t write_free_box(MuxInst* pstMuxInst) {
  static constexpr std::array<uint8_t, 8> kPayload{};
  IsomBox f{pstMuxInst, "<write_free_box", "free", IsomBox::kNoTrace};
  // The empty mark applies to the payload write alone; the box's own mark is put back before
  // close(). Header and payload make 16 bytes, the distance startMatches in the repair steps back
  // from the mdat position.
  f.pszMark = "";
  f.pfnErrorLine = isomErrorLine;
  f.at(kLineFreePayload).bytes(kPayload.data(), kPayload.size());  // zero payload
  f.at(0).pszMark = "<write_free_box";
  return f.close();
}

// The size stays 0 until the trailer knows it.
int32_t write_mdat_box_head(MuxInst* pstMuxInst) {
  // Taken before the header is written, so it is the position of the box itself, with the media
  // data 8 bytes further on.
  pstMuxInst->s64MdatPos = mp4mux_bs_file_pos(pstMuxInst->pstBs);
  IsomBox f{pstMuxInst, "<write_mdat_box_head", "mdat", IsomBox::kNoTrace};
  // Returns code() instead of close(), because closing would settle a size while the media data is
  // still to come.
  return f.code();
}

// Bytes of the 7-bit size field of a descriptor of u32Size bytes.
uint32_t descriptorSizeBytes(uint32_t u32Size) {
  // Each byte carries 7 bits: sizes up to 127 take one byte, 128 takes two and 16384 takes three.
  // The limit of 5 also keeps the shift at 28 or less, within the 32-bit word.
  uint32_t n = 1;
  while (n < 5 && u32Size >= (1u << (7 * n))) ++n;
  return n;
}

// s is the configuration size. An avc1 track with 40 bytes adds 455 + 8 + 40 = 503; a glbl entry
// without configuration adds its base alone, since no box is counted for it.
uint32_t estimateOf(Estimate eEstimate, uint32_t u32Base, uint32_t s) {
  switch (eEstimate) {
    case Estimate::kEsds: return u32Base + muxEsdsBoxSize(s);
    case Estimate::kGlbl: return u32Base + (s > 0 ? s + 8 : 0);
    case Estimate::kRecord: return u32Base + 8 + s;
    case Estimate::kFixed: break;
  }
  return u32Base;
}

// Replaces the track's code by its sample entry type, so "xvid" and "divx" both become "mp4v". An
// unlisted code stays as it is, and the estimate grows in either case.
void settleVideoEntry(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  const VideoEntry* pstEntry = &kVideoDefault;
  for (const VideoEntry& e : kVideoEntries) {
    if (e.u32Fourcc == pstTrack->u32Fourcc) {
      pstEntry = &e;
      break;
    }
  }
  if (pstEntry != &kVideoDefault) pstTrack->u32Fourcc = pstEntry->u32EntryType;
  if (pstEntry->u32ObjectType != kKeepObjectType) pstTrack->u32ObjectType = pstEntry->u32ObjectType;
  pstMuxInst->u32MoovSizeEstimate += estimateOf(pstEntry->eEstimate, pstEntry->u32Base, pstTrack->u32CodecPrivateSize);
}

// The word is 0 when the configuration is too short to hold a header, which satisfies kAny and
// neither of the other conditions.
bool headerHolds(Header eHeader, uint32_t u32Header) {
  switch (eHeader) {
    case Header::kAny: return true;
    case Header::kQlcmOrEvrc: return u32Header == kHeaderQlcm || u32Header == kHeaderEvrc;
    case Header::kQlcm: return u32Header == kHeaderQlcm;
  }
  return false;
}

void settleAudioEntry(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  const uint32_t s = pstTrack->u32CodecPrivateSize;
  uint32_t u32Header = 0;
  // The configuration must be longer than the four header bytes; exactly four bytes count as no
  // header.
  if (s > 4 && pstTrack->pbyCodecPrivate != nullptr) {
    const uint8_t* p = pstTrack->pbyCodecPrivate;
    u32Header = MP4MUX_FOURCC(p[0], p[1], p[2], p[3]);
  }
  const AudioEntry* pstEntry = &kAudioDefault;
  // Order in the table matters here: tag 0xCD00 with a "QLCM" header stops at the mp4a row with
  // 0xA0, and with other data it falls through to the later kAny row, "sevc".
  for (const AudioEntry& e : kAudioEntries) {
    if (e.u32FormatTag == pstTrack->u32FormatTag && headerHolds(e.eHeader, u32Header)) {
      pstEntry = &e;
      break;
    }
  }
  pstTrack->u32Fourcc = pstEntry->u32EntryType;
  if (pstEntry->u32ObjectType != kKeepObjectType) pstTrack->u32ObjectType = pstEntry->u32ObjectType;
  pstMuxInst->u32MoovSizeEstimate += estimateOf(pstEntry->eEstimate, pstEntry->u32Base, s);
}

}  // namespace

extern "C" {

// Adds up nested descriptors from the inside out, where d and e are the sizes of the two enclosing
// ones and each length field may need a further byte. For s = 120, d is 120 + 14 + 1 = 135 and e
// is 135 + 7 + 2 = 144, both needing two length bytes, so the box takes 120 + 1 + 2 + 2 + 34 =
// 159. Without configuration the innermost descriptor is left out altogether, which gives 35.
uint32_t muxEsdsBoxSize(uint32_t s) {
  if (s == 0) {
    return 35;
  }
  const uint32_t d = s + 14 + descriptorSizeBytes(s);
  const uint32_t e = d + 7 + descriptorSizeBytes(d);
  return s + descriptorSizeBytes(s) + descriptorSizeBytes(d) + descriptorSizeBytes(e) + 34;
}

// The free box must directly precede mdat, because its 16 bytes are the room into which a 64-bit
// header can grow. The tracks must already exist, as the loop at the end settles them.
int32_t MuxBeginSource(MuxInst* pstMuxInst) {
  pstMuxInst->u32BrandKind = 0;
  if (write_ftyp_box(pstMuxInst) < 0) return mark(pstMuxInst, "<MuxBeginSource");
  if (write_free_box(pstMuxInst) < 0) return mark(pstMuxInst, "<MuxBeginSource");
  if (write_mdat_box_head(pstMuxInst) < 0) return mark(pstMuxInst, "<MuxBeginSource");
  // Set afresh before the tracks add to it. An avc1 track with 40 configuration bytes and an AAC
  // track with 2 bring it to 116 + 503 + 424 = 1043.
  pstMuxInst->u32MoovSizeEstimate = MUX_MOOV_BASE_ESTIMATE;
  muxForEachTrack(pstMuxInst, [pstMuxInst](MuxTrack* pstTrack) {
    if (pstTrack->u32StreamType == MUX_STREAM_VIDEO) {
      settleVideoEntry(pstMuxInst, pstTrack);
    } else {
      settleAudioEntry(pstMuxInst, pstTrack);
    }
  });
  return 0;
}

// The steps build on each other: memory before the stream that works in it, table shares before
// the tracks that take them, and tracks before the file start that settles their types. On failure
// it returns at once and leaves what was acquired to the destruction of the instance.
int32_t mux_open(MuxInst* pstMuxInst, MuxOpenParam* pstOpen) {
  const MuxOpenParam& stOpen = *pstOpen;
  pstMuxInst->pstBs = &pstMuxInst->stOutBs;
  pstMuxInst->pszFileName = stOpen.pszFileName;
  pstMuxInst->u32HasVideo = (stOpen.u32Flags & MUX_OPEN_HAS_VIDEO) != 0 ? 1 : 0;
  pstMuxInst->u32HasAudio = (stOpen.u32Flags & MUX_OPEN_HAS_AUDIO) != 0 ? 1 : 0;
  // Decided by the flags, not by the source counts, and before the file is opened, so that a
  // refused open does not truncate an existing file.
  if (pstMuxInst->u32HasVideo == 0 && pstMuxInst->u32HasAudio == 0) {
    return record(pstMuxInst, MP4M_ERR_NO_STREAM, "stream does not exist");
  }
  if (stOpen.u32CacheSize >= kMaxCacheSize) {
    record(pstMuxInst, AV_ERR_INVALID_PARAMETER, "invalid cache size");
    return mark(pstMuxInst, "<mux_open");
  }
  // The one size is applied to both parts, so a cache size of 65536 leads to a block of 131072
  // bytes.
  pstMuxInst->u32OutCacheSize = pstMuxInst->u32TableCacheSize = stOpen.u32CacheSize;
  // Mode "wb+" empties an existing file. The repair relies on the open going through this callback
  // with the plain file name: its own callback recognises the name and uses "rb+" to keep the
  // content.
  void* pvFile = stOpen.pszFileName != nullptr && pstMuxInst->stFileCb.pfnOpen != nullptr
                     ? pstMuxInst->stFileCb.pfnOpen(stOpen.pszFileName, "wb+", stOpen.u32CacheSize)
                     : nullptr;
  if (pvFile == nullptr) {
    record(pstMuxInst, AV_ERR_FILE_OPEN, "cannot create output file");
    return mark(pstMuxInst, "<mux_open");
  }
  pstMuxInst->s32Stco32 = (stOpen.u32Options & MUX_OPT_STCO32) != 0 ? 1 : 0;
  pstMuxInst->s32UseCtts = (stOpen.u32Options & MUX_OPT_CTTS) != 0 ? 1 : 0;
  pstMuxInst->s32WriteCprt = (stOpen.u32Options & MUX_OPT_CPRT) != 0 ? 1 : 0;
  pstMuxInst->s32WriteUdta = (stOpen.u32Options & MUX_OPT_UDTA) != 0 ? 1 : 0;
  pstMuxInst->s32EditList = (stOpen.u32Options & MUX_OPT_EDIT_LIST) != 0 ? 1 : 0;
  if (stOpen.u32CacheSize != 0 && allocCacheMemory(pstMuxInst) < 0) {
    // The file is closed by the destruction through the output stream.
    pstMuxInst->stOutBs.pvFile = pvFile;
    pstMuxInst->stOutBs.pstCallbacks = muxCallbacks(pstMuxInst);
    return mark(pstMuxInst, "<mux_open");
  }
  if (attachOutputStream(pstMuxInst, pvFile) < 0) {
    mark(pstMuxInst, "<set_info_parameters");
    return mark(pstMuxInst, "<mux_open");
  }
  // A count without its array declares no source.
  const uint32_t V = stOpen.pstVideo != nullptr ? stOpen.u32VideoNum : 0;
  const uint32_t A = stOpen.pstAudio != nullptr ? stOpen.u32AudioNum : 0;
  // Has to come after allocCacheMemory, which rounds the table size and provides the block, and
  // before the tracks take their regions.
  splitTableMemory(pstMuxInst, V, A);
  if (setVideoTracks(pstMuxInst, stOpen, V) < 0) return mark(pstMuxInst, "<mux_open");
  if (setAudioTracks(pstMuxInst, stOpen, A) < 0) return mark(pstMuxInst, "<mux_open");
  if (setInfoParameters(pstMuxInst, stOpen) < 0) return mark(pstMuxInst, "<mux_open");
  if (MuxBeginSource(pstMuxInst) < 0) return mark(pstMuxInst, "<mux_open");
  // Comes last, when the mdat position and the settled sample entry types are in place. The repair
  // clears this option in its own open, so none of this runs while a file is being rebuilt.
  if ((stOpen.u32Options & MUX_OPT_CHECKPOINT) != 0 && muxCheckpointOpen(pstMuxInst, pstOpen) < 0) {
    return mark(pstMuxInst, "<mux_open");
  }
  return 0;
}

}  // extern "C"

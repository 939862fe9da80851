/*
 * Names, opens and closes the output file of a stream, driving the muxer through the entry point
 * kept in pfnMux. A sync picture reaching SF_OpenMux names the stream, composes the path, creates
 * an instance, describes the ports as sources and opens the file; the MuxOutput then belongs to
 * the stream record. SF_CheckAndCloseStream closes a stream once its ports are done: finish, fetch
 * a write failure, destroy, free, then post the close event. A failed open releases its MuxOutput
 * through SF_CloseMux, the same path a normal close shares.
 */
#include "component/mux_output.h"
#include "common/mp4mux_log.h"

#include <glib.h>
#include <glib/gprintf.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

#include "codec/aac_config.h"
#include "component/mux_event.h"
#include "component/mux_log_lines.h"
#include "component/mux_record.h"
#include "component/mux_storage.h"

namespace {

/* Capture times (ms) whose microsecond value still fits 64 bits. */
constexpr int64_t kMaxCaptureTime = 9223372036854774;
// Both bounds are accepted themselves: 9223372036854774 ms times 1000 is 9223372036854774000,
// still below the largest int64_t.
constexpr int64_t kMinCaptureTime = -9223372036854774;
constexpr int64_t kUsPerMs = 1000;

constexpr uint32_t kCacheEncrypted = 65536;
constexpr uint32_t kCachePlain = 524288;
constexpr uint32_t kMetaCacheSize = 4096;
// Largest gap between the planned end and the last timestamp that still counts as a match; a gap
// of exactly 200 is accepted.
constexpr int64_t kEndTimeTolerance = 200;
// struct tm counts its years from 1900.
constexpr int32_t kYearBase = 1900;
constexpr useconds_t kAudioWaitUs = 1000;
// Numbered copies of one capture-time name tried before the last is used.
constexpr uint32_t kMaxNameCopies = 1000;

constexpr uint32_t kFtypMinorVersion = 0x200;
constexpr uint32_t kBrandMp42 = MP4MUX_FOURCC('m', 'p', '4', '2');
// fillFtyp passes the number of these brands as a literal 4, so a change in length has to be made
// there too.
constexpr uint32_t kBrands[] = {kBrandMp42, MP4MUX_FOURCC('i', 's', 'o', 'm'), MP4MUX_FOURCC('i', 's', 'o', '2'),
                                MP4MUX_FOURCC('m', 'p', '4', '1')};
constexpr uint32_t kBoxMeta = MP4MUX_FOURCC('m', 'e', 't', 'a');
constexpr uint32_t kFourccAvc = MP4MUX_FOURCC('a', 'v', 'c', '1');
constexpr uint32_t kFourccHevc = MP4MUX_FOURCC('h', 'v', 'c', '1');
constexpr uint32_t kFormatTagAac = 0xaac0;
constexpr uint32_t kFormatTagPcm = 1;

// Set by tests only, before any component runs.
std::atomic<MuxEngineEntry> g_pfnEngineEntry{nullptr};

// The size comes from the array type, so a pointer cannot be passed by mistake. Text that is too
// long is cut and still terminated; callers that care about a cut check the length themselves.
template <size_t N>
void copyText(char (&aszDst)[N], const char* pszSrc) {
  g_snprintf(aszDst, N, "%s", pszSrc);
}

// Asks the instance for its last error, so it has to run before the instance is destroyed. The
// record is cleared first, so that values of an earlier error are not printed again.
void printLastError(MuxOutput* pstOutput, const char* pszTag, int32_t s32Line, int32_t s32Result) {
  pstOutput->stMuxError = MuxErrorInfo{};
  (void)pstOutput->pfnMux(MP4MUXOP_GET_LAST_ERROR, pstOutput->hInst, nullptr, &pstOutput->stMuxError);
  mp4mux_print("[%s:%d] [res:%d] Errcode:%d, (%lld)\n", pszTag, s32Line, s32Result, pstOutput->stMuxError.s32Code,
               static_cast<long long>(pstOutput->stMuxError.s64Info));
}

// Local time in the order year, month, day, weekday, hour, minute, second. Month and weekday stay
// zero-based as in struct tm: a Sunday in March 2024 starts 2024, 2, day, 0.
void fillTime(uint32_t (&au32Time)[7]) {
  const time_t now = time(nullptr);
  struct tm stTm {};
  localtime_r(&now, &stTm);
  au32Time[0] = static_cast<uint32_t>(stTm.tm_year + kYearBase);
  au32Time[1] = static_cast<uint32_t>(stTm.tm_mon);
  au32Time[2] = static_cast<uint32_t>(stTm.tm_mday);
  au32Time[3] = static_cast<uint32_t>(stTm.tm_wday);
  au32Time[4] = static_cast<uint32_t>(stTm.tm_hour);
  au32Time[5] = static_cast<uint32_t>(stTm.tm_min);
  au32Time[6] = static_cast<uint32_t>(stTm.tm_sec);
}

void fillFtyp(MuxOutput* pstOutput) {
  MuxFtypRecord& stFtyp = pstOutput->stFtyp;
  std::memcpy(stFtyp.au32Brands, kBrands, sizeof(kBrands));
  // stInfo points at the brand array in the same record, so the MuxOutput must stay at its address
  // while the muxer may read it.
  stFtyp.stInfo = MuxFtypInfo{kBrandMp42, kFtypMinorVersion, 4, stFtyp.au32Brands};
}

/* The private box table for per-frame metadata. It is allocated with the
 * muxer's own memory functions because the instance releases it. */
void setSourceForUserdata(MuxOutput* pstOutput) {
  // These callbacks are filled in by createInstance, which therefore has to come first.
  const MemCallbacks& stMem = pstOutput->stCreate.stMemCb;
  auto* pstTable = static_cast<PrivBoxTable*>(stMem.pfnAlloc(sizeof(PrivBoxTable)));
  auto* pstEntry = static_cast<PrivBoxEntry*>(stMem.pfnAlloc(sizeof(PrivBoxEntry)));
  // Failing here does not fail the open: stOpen keeps the empty table it was reset to, and the
  // file is opened without a metadata box table.
  if (pstTable == nullptr || pstEntry == nullptr) {
    stMem.pfnFree(pstTable);
    stMem.pfnFree(pstEntry);
    mp4mux_print("[%s:%d] Failed to SF_MuxSetSourceForUserdata(). \n", kTagSetSourcePorts, kLineSourceUserdata);
    return;
  }
  *pstEntry = pstOutput->stMeta;
  *pstTable = PrivBoxTable{1, pstEntry, kMetaCacheSize};
  pstOutput->stOpen.u32PrivBoxTableNum = 1;
  pstOutput->stOpen.pstPrivBoxTable = pstTable;
}

/* An open that failed before the instance took the private box table leaves
 * it with us. */
void releaseUntakenUserdata(MuxOutput* pstOutput) {
  // Must run before SF_CloseMux, because it needs both the live instance and the memory callbacks
  // stored in the output.
  PrivBoxTable* pstTable = pstOutput->stOpen.pstPrivBoxTable;
  if (pstTable == nullptr) return;
  PrivBoxTable* pstTaken = nullptr;
  // The instance is asked which table it holds. If it is ours, the instance releases it, and
  // freeing it here as well would be a double free.
  if (pstOutput->hInst != nullptr &&
      pstOutput->pfnMux(MP4MUXOP_GET_PRIV_BOX_TABLE, pstOutput->hInst, nullptr, &pstTaken) == 0 &&
      pstTaken == pstTable) {
    return;
  }
  // The entries are reached through the table, so they go first.
  pstOutput->stCreate.stMemCb.pfnFree(pstTable->pstEntries);
  pstOutput->stCreate.stMemCb.pfnFree(pstTable);
  pstOutput->stOpen.pstPrivBoxTable = nullptr;
  pstOutput->stOpen.u32PrivBoxTableNum = 0;
}

constexpr uint32_t kMsPerSecond = 1000;
// 4294967295 / 1000 = 4294967 seconds, the longest interval whose milliseconds still fit 32 bits.
constexpr uint32_t kMaxCheckpointSeconds = UINT32_MAX / kMsPerSecond;

// A setting of 0 leaves checkpoints off. Otherwise seconds become milliseconds, 5 giving 5000, and
// larger values than the limit are cut to it instead of wrapping.
void setCheckpoints(const MuxComponentState* pstState, MuxOpenParam* pstOpen) {
  const uint32_t u32Seconds = pstState->u32CheckpointSeconds;
  if (u32Seconds == 0) return;
  pstOpen->u32Options |= MUX_OPT_CHECKPOINT;
  pstOpen->u32CheckpointInterval = std::min(u32Seconds, kMaxCheckpointSeconds) * kMsPerSecond;
}

// Completes the open record after createInstance has cleared it and SF_MuxSetSourcePorts has added
// the sources, whose fields are left alone here. The file name and ftyp pointers refer into
// pstOutput itself, so it must outlive their use by the muxer.
void fillOpenRecord(MuxComponentState* pstState, MuxOutput* pstOutput) {
  MuxOpenParam& stOpen = pstOutput->stOpen;
  stOpen.pszFileName = pstOutput->szOutPath;
  uint32_t u32Cache = pstState->u32EncryptMode == MUX_STORAGE_ENCRYPTED ? kCacheEncrypted : kCachePlain;
  // Timed flush writes in batches already; the muxer then needs no cache.
  if (pstState->u32TimedFlush == 1) u32Cache = 0;
  stOpen.u32CacheSize = u32Cache;
  stOpen.u32Reserved0 = u32Cache;
  stOpen.u64Reserved1 = 0;
  // A plain assignment that drops earlier option bits, so the checkpoint and presentation time
  // options have to be added after it.
  stOpen.u32Options = pstState->u32EncryptMode == MUX_STORAGE_ENCRYPTED ? MUX_OPT_STCO32 : 0;
  setCheckpoints(pstState, &stOpen);
  if (pstState->u32PresentationTime == 1) stOpen.u32Options |= MUX_OPT_CTTS | MUX_OPT_EDIT_LIST;
  fillTime(stOpen.au32Time);
  fillFtyp(pstOutput);
  stOpen.pstFtypInfo = &pstOutput->stFtyp.stInfo;
  setSourceForUserdata(pstOutput);
}

// A missing port belongs to no domain, so callers need no null check of their own.
bool isDomain(const MuxFwPort* pstPort, OMX_PORTDOMAINTYPE eDomain) {
  return pstPort != nullptr && pstPort->stPortDef.eDomain == eDomain;
}

// Walks the ports in index order and stops at kMuxMaxSources. setSourcesForDomain makes the same
// walk, so the count and the entries it fills agree.
uint32_t countSources(const MuxFwPrivate* pstPrivate, uint64_t u64Total, OMX_PORTDOMAINTYPE eDomain) {
  uint32_t u32Count = 0;
  for (uint64_t p = 0; p < u64Total && u32Count < kMuxMaxSources; ++p) {
    if (isDomain(muxPortAt(pstPrivate, p), eDomain)) ++u32Count;
  }
  return u32Count;
}

// Two indexes are in use: k is the position among the audio ports and selects the configuration,
// while u64PortIndex counts over all ports and gives the track id.
void fillAudioEntry(MuxComponentState* pstState, uint32_t k, uint64_t u64PortIndex, MuxStreamInfo* pstInfo) {
  const AudioPortConfig& stCfg = pstState->astAudioCfg[k];
  // Port 0 becomes track 1, so no track gets id 0. nameFits relies on the same rule for the
  // highest id.
  pstInfo->u32TrackId = static_cast<uint32_t>(u64PortIndex + 1);
  pstInfo->u32SampleRate = stCfg.u32SampleRate;
  pstInfo->u32BitsPerSample = stCfg.u32BitsPerSample;
  pstInfo->u32Channels = stCfg.u32Channels;
  if (stCfg.u32Codec == MUX_AUDIO_AAC) {
    pstInfo->u32FormatTag = kFormatTagAac;
    // A configuration set by the application wins over one built from rate and channels. It is
    // passed by pointer, so it has to stay in place while the entry is in use.
    if (stCfg.pbyConfig != nullptr) {
      pstInfo->pbyCodecPrivate = stCfg.pbyConfig;
      pstInfo->u32CodecPrivateSize = static_cast<uint32_t>(stCfg.u64ConfigSize);
    } else {
      // Each source gets its own two bytes, so sources of different rates
      // do not share one configuration.
      uint8_t* pbyDsi = pstState->abyAacDsi + k * kMuxAacDsiBytes;
      (void)AVCodec_AAC_OVU_EncDSI(stCfg.u32SampleRate, static_cast<uint8_t>(stCfg.u32Channels), pbyDsi,
                                   &pstInfo->u32CodecPrivateSize);
      // Points into the component state, not at a local buffer, so it remains valid after this
      // function returns.
      pstInfo->pbyCodecPrivate = pbyDsi;
    }
  } else if (stCfg.u32Codec == MUX_AUDIO_PCM) {
    pstInfo->u32FormatTag = kFormatTagPcm;
  }
}

// As for audio, k selects the port settings, but the codec data is stored by overall port index.
// With audio on port 0 and video on port 1, the video entry reads astVideoCfg[0] and
// astCodecData[1].
void fillVideoEntry(MuxComponentState* pstState, uint32_t k, uint64_t u64PortIndex, MuxStreamInfo* pstInfo) {
  const VideoPortConfig& stCfg = pstState->astVideoCfg[k];
  pstInfo->u32TrackId = static_cast<uint32_t>(u64PortIndex + 1);
  pstInfo->u32Width = stCfg.u32Width;
  pstInfo->u32Height = stCfg.u32Height;
  pstInfo->u32VideoExtra = stCfg.u32Extra;
  pstInfo->u32Fourcc = stCfg.u32Codec == MUX_VIDEO_AVC    ? kFourccAvc
                       : stCfg.u32Codec == MUX_VIDEO_HEVC ? kFourccHevc
                                                          : 0;
  const CodecDataEntry& stData = pstState->astCodecData[u64PortIndex];
  pstInfo->pbyCodecPrivate = stData.pbyData;
  // Without data the size is forced to 0, so a stale length cannot accompany a null pointer.
  pstInfo->u32CodecPrivateSize = stData.pbyData != nullptr ? static_cast<uint32_t>(stData.u64Size) : 0;
}

using FillEntry = void (*)(MuxComponentState*, uint32_t, uint64_t, MuxStreamInfo*);

/* Allocates count entries and fills entry k from the k-th port of the domain. */
OMX_ERRORTYPE setSourcesForDomain(MuxFwPrivate* pstPrivate, MuxComponentState* pstState, uint64_t u64Total,
                                  OMX_PORTDOMAINTYPE eDomain, uint32_t u32Count, FillEntry pfnFill,
                                  MuxStreamInfo** ppstOut) {
  // The array ends up in stOpen and is released by freeSources when the output is closed.
  auto* pstInfo = static_cast<MuxStreamInfo*>(mux_fw_alloc(mux_fw_mul_size(u32Count, sizeof(MuxStreamInfo))));
  if (pstInfo == nullptr) return OMX_ErrorInsufficientResources;
  uint32_t k = 0;
  // The k limit keeps the fill inside the allocated entries even if the domain has more ports than
  // were counted.
  for (uint64_t p = 0; p < u64Total && k < u32Count; ++p) {
    if (!isDomain(muxPortAt(pstPrivate, p), eDomain)) continue;
    pfnFill(pstState, k, p, &pstInfo[k]);
    ++k;
  }
  *ppstOut = pstInfo;
  return OMX_ErrorNone;
}

void freeSources(MuxOutput* pstOutput) {
  mux_fw_free(pstOutput->stOpen.pstAudio);
  mux_fw_free(pstOutput->stOpen.pstVideo);
  pstOutput->stOpen.pstAudio = nullptr;
  pstOutput->stOpen.pstVideo = nullptr;
}

// Chooses the muxer entry, installs the callbacks and creates the instance. On failure the caller
// still owns pstOutput and releases it through SF_CloseMux.
bool createInstance(MuxComponentState* pstState, MuxOutput* pstOutput) {
  const MuxEngineEntry pfnEntry = g_pfnEngineEntry.load(std::memory_order_relaxed);
  pstOutput->pfnMux = pfnEntry != nullptr ? pfnEntry : MP4MUX;
  const char* pszVersion = nullptr;
  const char* pszDate = nullptr;
  (void)pstOutput->pfnMux(MP4MUXOP_GET_VERSION, nullptr, &pszVersion, &pszDate);
  SetCallback(pstState->u32EncryptMode, &pstOutput->stCreate.stMemCb, &pstOutput->stCreate.stFileCb);
  // Replaces file callbacks that SetCallback has just installed, so it has to follow that call.
  // Encrypted storage keeps its own callbacks even when the write thread is enabled.
  if (pstState->u32EncryptMode != MUX_STORAGE_ENCRYPTED && pstState->bWriteThread != 0) {
    muxFillWriteThreadFiles(&pstOutput->stCreate.stFileCb);
  }
  // Clears the whole open record; anything put into stOpen before this point would be lost.
  pstOutput->stOpen = MuxOpenParam{};
  const int32_t s32Ret = pstOutput->pfnMux(MP4MUXOP_CREATE_INSTANCE, nullptr, &pstOutput->stCreate, &pstOutput->hInst);
  // A result that is not negative is not enough, since the later calls need a handle.
  if (s32Ret < 0 || pstOutput->hInst == nullptr) {
    mp4mux_print("[%s:%d]Failed to MP4MUXOP_CREATE_INSTANCE() \n", kTagOpenMux, kLineCreateInstance);
    return false;
  }
  return true;
}

// Tells the application which file was opened and its planned start and end. If memory runs out,
// the event is dropped and the recording goes on.
void postRecordStart(MuxFwPrivate* pstPrivate, const StreamRecord* pstStream) {
  auto* pstEvent = static_cast<RecordFileEvent*>(mux_fw_alloc(sizeof(RecordFileEvent)));
  if (pstEvent == nullptr) return;
  copyText(pstEvent->szDir, pstStream->szDir);
  copyText(pstEvent->szFileName, pstStream->szFileName);
  pstEvent->u64Value1 = static_cast<uint64_t>(pstStream->s64PlanStart);
  pstEvent->u64Value2 = static_cast<uint64_t>(pstStream->s64PlanEnd);
  (void)SF_PostEvent(pstPrivate, OMX_EventMuxRecordStart, pstEvent);
}

// Number of decimal digits, with 0 counting as one digit: 9 gives 1 and 10 gives 2.
size_t digits(uint64_t u64Value) {
  size_t n = 1;
  for (; u64Value >= 10; u64Value /= 10) ++n;
  return n;
}

/* A name the muxer cannot name its spill files after, or a path cut to fit,
 * would fail or go astray only after the file was created: such names are
 * refused before anything exists. */
bool nameFits(const MuxFwPrivate* pstPrivate, const MuxComponentState* pstState, const StreamRecord* pstStream,
              const char* pszPath, bool bNamedWhole) {
  // Length of the path as SF_ComposeOutPath should have written it, measured from its parts
  // because the composed buffer may already be cut. The extra 1 is the '!' before the side path.
  const size_t u64Composed = std::strlen(pstStream->szDir) + std::strlen(pstStream->szFileName) +
                             (pstState->bEncrypt == 1 ? 1 + std::strlen(pstStream->szSidePath) : 0);
  std::string_view file(pszPath);
  // Without a '!' the find returns npos and the whole path is kept.
  file = file.substr(0, file.find('!'));
  // Length after the last slash: for /a/b/rec.mp4!/x/y the file part has 12 characters, 5 of them
  // directory, which leaves 7.
  const size_t u64Leaf = file.size() - (file.rfind('/') == std::string_view::npos ? 0 : file.rfind('/') + 1);
  // Track ids are port indexes plus one.
  const size_t u64Room = MUX_SPILL_NAME_SIZE - 1 - MUX_SPILL_NAME_EXTRA - digits(muxPortTotal(pstPrivate));
  // The path comparison is strict to leave a byte for the terminator. bNamedWhole is false when
  // the name was already cut in the stream record, where its full length can no longer be
  // measured.
  if (bNamedWhole && u64Composed < kMuxPathSize && u64Leaf <= u64Room) return true;
  mp4mux_print("[%s:%d] File name too long: %s%s (the file name may have at most %zu characters, the path %zu)\n",
               kTagOpenMux, kLineNameTooLong, pstStream->szDir, pstStream->szFileName, u64Room, kMuxPathSize - 1);
  return false;
}

/* Steps of the open after naming; false when the file could not be opened. */
bool openOutput(MuxFwPrivate* pstPrivate, MuxComponentState* pstState, StreamRecord* pstStream, bool bNamedWhole) {
  // The stream does not own this output until the open has succeeded, so each failure below hands
  // it to SF_CloseMux, which frees it.
  auto* pstOutput = static_cast<MuxOutput*>(mux_fw_alloc(sizeof(MuxOutput)));
  if (pstOutput == nullptr) {
    SF_CloseMux(pstPrivate, nullptr, 0);
    return false;
  }
  SF_ComposeOutPath(pstState, pstStream, pstOutput->szOutPath);
  pstOutput->stMeta = PrivBoxEntry{kBoxMeta, nullptr, 0};
  // Checked before the instance exists, so that a refusal leaves no file behind.
  if (!nameFits(pstPrivate, pstState, pstStream, pstOutput->szOutPath, bNamedWhole)) {
    SF_CloseMux(pstPrivate, pstOutput, 0);
    return false;
  }
  if (!createInstance(pstState, pstOutput)) {
    SF_CloseMux(pstPrivate, pstOutput, 0);
    return false;
  }
  // Has to follow createInstance, which resets the record that receives the sources.
  if (SF_MuxSetSourcePorts(pstPrivate, pstState, pstOutput) != OMX_ErrorNone) {
    SF_CloseMux(pstPrivate, pstOutput, 0);
    return false;
  }
  fillOpenRecord(pstState, pstOutput);
  const int32_t s32Ret = pstOutput->pfnMux(MP4MUXOP_OPEN, pstOutput->hInst, &pstOutput->stOpen, nullptr);
  if (s32Ret < 0) {
    // The order matters: the error and the table owner are asked of the instance, and SF_CloseMux
    // then destroys it and frees the output.
    printLastError(pstOutput, kTagOpenMux, kLineOpenFailed, s32Ret);
    releaseUntakenUserdata(pstOutput);
    SF_CloseMux(pstPrivate, pstOutput, 0);
    return false;
  }
  mp4mux_print("Recording start : %s\n", pstOutput->szOutPath);
  // From here on the stream owns the output, and SF_CloseStream releases it.
  pstStream->pstOutput = pstOutput;
  postRecordStart(pstPrivate, pstStream);
  // The counters belong to the file, not the stream. u64MetaCount being 0 at the end is what makes
  // SF_CloseStream write a placeholder.
  pstStream->u64VideoFrames = 0;
  pstStream->u64MetaCount = 0;
  return true;
}

// Whether the file the stream is named for exists already.
bool nameTaken(const StreamRecord* pstStream) {
  char aszPath[kMuxPathSize];
  g_snprintf(aszPath, sizeof(aszPath), "%s%s", pstStream->szDir, pstStream->szFileName);
  // F_OK asks for existence alone, not for permission to read or write.
  return access(aszPath, F_OK) == 0;
}

}  // namespace

// Uses the name set for the next file if there is one, otherwise builds prefix, capture time and
// suffix into a name. Returns false when a text did not fit its field and was cut, which nameFits
// later turns into a refused open.
bool SF_NameStream(MuxComponentState* pstState, StreamRecord* pstStream, int64_t s64CaptureTime) {
  if (pstState->szNextName[0] != '\0') {
    // Measured before the copy, because the sources are emptied below.
    const bool bFits = std::strlen(pstState->szNextName) < sizeof(pstStream->szFileName) &&
                       std::strlen(pstState->szNextSidePath) < sizeof(pstStream->szSidePath);
    copyText(pstStream->szFileName, pstState->szNextName);
    copyText(pstStream->szSidePath, pstState->szNextSidePath);
    // The name applies to a single file: it is used up even if it was too long, so the next file
    // goes back to its capture time. The directory of the stream is not changed on this path.
    pstState->szNextName[0] = '\0';
    pstState->szNextSidePath[0] = '\0';
    return bFits;
  }
  // Outside this range the multiplication by 1000 could overflow. The stream then keeps the names
  // it already has, and no cut is reported.
  if (s64CaptureTime > kMaxCaptureTime || s64CaptureTime < kMinCaptureTime) return true;
  char aszTime[kMuxFwTimeTextSize] = {};
  mux_fw_time_text(aszTime, s64CaptureTime * kUsPerMs);
  copyText(pstStream->szDir, pstState->szDir);
  // The second underscore appears only with a suffix: prefix cam and suffix a give
  // cam_<time>_a.mp4, and without a suffix it is cam_<time>.mp4.
  const char* pszJoin = pstState->szSuffix[0] == '\0' ? "" : "_";
  int s32Len = g_snprintf(pstStream->szFileName, sizeof(pstStream->szFileName), "%s_%s%s%s.mp4", pstState->szPrefix,
                          aszTime, pszJoin, pstState->szSuffix);
  // Tests the name now in the record and replaces it while a file of that name exists, so the
  // first repeat ends in _2, the next in _3. The number limit keeps the search finite.
  for (uint32_t u32Copy = 2; pstState->bUniqueNames != 0 && u32Copy < kMaxNameCopies && nameTaken(pstStream);
       ++u32Copy) {
    s32Len = g_snprintf(pstStream->szFileName, sizeof(pstStream->szFileName), "%s_%s%s%s_%u.mp4", pstState->szPrefix,
                        aszTime, pszJoin, pstState->szSuffix, u32Copy);
  }
  if (pstState->szSidePath[0] != '\0') copyText(pstStream->szSidePath, pstState->szSidePath);
  // g_snprintf returns the length the full text needs even when it cuts, so a value at or above
  // the field size reveals a shortened name.
  return s32Len >= 0 && static_cast<size_t>(s32Len) < sizeof(pstStream->szFileName);
}

void SF_ComposeOutPath(const MuxComponentState* pstState, const StreamRecord* pstStream,
                       char (&aszPath)[kMuxPathSize]) {
  // The '!' separates the file from its side path; nameFits splits at the same character, so the
  // two must change together.
  if (pstState->bEncrypt == 1) {
    g_snprintf(aszPath, sizeof(aszPath), "%s%s!%s", pstStream->szDir, pstStream->szFileName, pstStream->szSidePath);
  } else {
    g_snprintf(aszPath, sizeof(aszPath), "%s%s", pstStream->szDir, pstStream->szFileName);
  }
}

// Handles the first frame of a port in a stream by kind: audio may wait briefly for the file,
// other frames without sync are emptied, and a sync frame opens the file if none is open. All of
// them then set the time base of their port.
void SF_OpenMux(MuxFwPrivate* pstPrivate, MuxComponentState* pstState, StreamRecord* pstStream,
                OMX_BUFFERHEADERTYPE* pstBuffer, const FrameRecord* pstFrame) {
  if (pstFrame->u32Kind == MUX_KIND_AUDIO) {
    // The audio start may run ahead of the video start that opens the file.
    if (pstStream->pstOutput == nullptr) usleep(kAudioWaitUs);
  } else if (pstFrame->bSync == 0) {
    // A file has to begin with a sync picture, so this frame is dropped by emptying its buffer.
    pstBuffer->nFilledLen = 0;
  } else if (pstStream->pstOutput == nullptr) {
    const bool bNamedWhole = SF_NameStream(pstState, pstStream, pstBuffer->nCaptureTime);
    if (!openOutput(pstPrivate, pstState, pstStream, bNamedWhole)) {
      // openOutput has released its output by now; the opening frame is emptied because there is
      // no file to take it.
      pstStream->pstOutput = nullptr;
      pstBuffer->nFilledLen = 0;
      // A recording that does not start is a failure the application must
      // hear of, not only miss a start event for (a protected file whose
      // side file cannot be made, a directory that is not there).
      SF_PostFrameError(pstPrivate, pstBuffer->nTimeStamp, OMX_ErrorHardware);
    }
  }
  // Guards the per-port tables. The base time is the first timestamp of this port, and the decode
  // times restart with the declared reorder depth, so nothing carries over from earlier pictures.
  if (pstBuffer->nInputPortIndex < kMuxMaxPorts) {
    pstStream->as64PortBaseTs[pstBuffer->nInputPortIndex] = pstBuffer->nTimeStamp;
    SF_DecodeTimeReset(&pstStream->astDecodeTime[pstBuffer->nInputPortIndex], pstState->u32ReorderDepth);
  }
}

// Counts the ports of each kind and attaches one filled entry per counted port to the open record.
// Audio ports are left out unless audio is enabled. It must run between creating the instance and
// opening the file.
OMX_ERRORTYPE SF_MuxSetSourcePorts(MuxFwPrivate* pstPrivate, MuxComponentState* pstState, MuxOutput* pstOutput) {
  const uint64_t u64Audio = pstPrivate->stAudioPorts.nPorts;
  const uint64_t u64Video = pstPrivate->stVideoPorts.nPorts;
  if (u64Audio >= kMuxMaxPorts || u64Video >= kMuxMaxPorts) return OMX_ErrorNone;
  // Audio and video ports share one index space, so the sources are found by walking the combined
  // total.
  const uint64_t u64Total = u64Audio + u64Video;
  if (u64Total > kMuxMaxPorts - 1) {
    mp4mux_print("[%s:%d] Invalid parameter. %ld vs %d \n", kTagSetSourcePorts, kLineSourceTotal,
                 static_cast<long>(u64Total), static_cast<int>(kMuxMaxPorts));
    return OMX_ErrorBadParameter;
  }
  if (u64Total == 0) return OMX_ErrorNone;
  MuxOpenParam& stOpen = pstOutput->stOpen;
  const uint32_t u32AudioNum =
      pstState->u32AudioEnable == 1 ? countSources(pstPrivate, u64Total, OMX_PortDomainAudio) : 0;
  const uint32_t u32VideoNum = countSources(pstPrivate, u64Total, OMX_PortDomainVideo);
  stOpen.u32AudioNum = u32AudioNum;
  stOpen.u32VideoNum = u32VideoNum;
  if (u32AudioNum != 0) {
    const OMX_ERRORTYPE eErr = setSourcesForDomain(pstPrivate, pstState, u64Total, OMX_PortDomainAudio, u32AudioNum,
                                                   fillAudioEntry, &stOpen.pstAudio);
    if (eErr != OMX_ErrorNone) {
      mp4mux_print("[%s:%d] Failed to SF_MuxSetSourceForAudioPort(). err=0x%x \n", kTagSetSourcePorts, kLineSourceAudio,
                   static_cast<uint32_t>(eErr));
      return eErr;
    }
    stOpen.u32Flags |= MUX_OPEN_HAS_AUDIO;
  }
  if (u32VideoNum != 0) {
    const OMX_ERRORTYPE eErr = setSourcesForDomain(pstPrivate, pstState, u64Total, OMX_PortDomainVideo, u32VideoNum,
                                                   fillVideoEntry, &stOpen.pstVideo);
    // An audio array allocated above is not freed here; it stays in stOpen, where SF_CloseMux
    // finds it.
    if (eErr != OMX_ErrorNone) {
      mp4mux_print("[%s:%d] Failed to SF_MuxSetSourceForVideoPort(). err=0x%x \n", kTagSetSourcePorts, kLineSourceVideo,
                   static_cast<uint32_t>(eErr));
      return eErr;
    }
    stOpen.u32Flags |= MUX_OPEN_HAS_VIDEO;
  }
  return OMX_ErrorNone;
}

// Closes every stream whose ports have all ended, taking ports the stream does not use as ended.
// With no ports at all there is nothing to wait for, so each stream with a record is closed.
void SF_CheckAndCloseStream(MuxFwPrivate* pstPrivate) {
  if (pstPrivate == nullptr) {
    mp4mux_print("[%s:%d] Invalid parameters \n", kTagCheckAndClose, kLineCheckArgs);
    return;
  }
  const uint64_t u64Audio = pstPrivate->stAudioPorts.nPorts;
  const uint64_t u64Video = pstPrivate->stVideoPorts.nPorts;
  // Every port count the component accepts is closed here: the per-port
  // tables hold kMuxMaxPorts entries in all, whatever their kinds.
  if (u64Audio + u64Video > kMuxMaxPorts) {
    mp4mux_print("[%s:%d] Invalid parameters Audio Ports=%ld vs %d, Video Ports=%ld vs %d \n", kTagCheckAndClose,
                 kLineCheckPorts, static_cast<long>(u64Audio), static_cast<int>(kMuxMaxPorts),
                 static_cast<long>(u64Video), static_cast<int>(kMuxMaxPorts));
    return;
  }
  MuxComponentState* pstState = muxStateOf(pstPrivate);
  if (pstState == nullptr || pstState->hStreamList == nullptr) return;
  MuxFwList* pstList = pstState->hStreamList;
  const uint64_t u64Total = u64Audio + u64Video;
  for (MuxFwItem* pstItem = mux_fw_list_first(pstList); pstItem != nullptr;) {
    // Fetched in advance because SF_CloseStream removes pstItem from the list.
    MuxFwItem* pstNext = mux_fw_list_next(pstList, pstItem);
    auto* pstStream = static_cast<StreamRecord*>(mux_fw_list_data(pstList, pstItem));
    // An item without a record is left in the list.
    bool bAllDone = pstStream != nullptr;
    for (uint64_t p = 0; pstStream != nullptr && p < u64Total; ++p) {
      if (pstStream->abPortDone[p] != 0) continue;
      // A port this stream does not use has nothing to end.
      char aszKey[kMuxKeySize];
      muxNumberKey(p, aszKey);
      // The port index as text is the key under which the item lists its ports. The result is kept
      // in abPortDone, so an unused port is not looked up again.
      if (!mux_fw_list_has(pstList, pstItem, aszKey)) {
        pstStream->abPortDone[p] = 1;
      } else {
        // The loop goes on after an open port, so that later unused ports are still marked.
        bAllDone = false;
      }
    }
    if (bAllDone) SF_CloseStream(pstPrivate, pstState, pstItem);
    pstItem = pstNext;
  }
}

// Returns the planned duration if it agrees with the last timestamp, and 0 otherwise. With a plan
// from 1000 to 11000 the duration is 10000: a last timestamp of 9900 keeps it, while 9700 or 10300
// is 300 away and gives 0.
int64_t SF_StreamEndTime(const StreamRecord* pstStream) {
  const int64_t s64End = pstStream->s64PlanEnd - pstStream->s64PlanStart;
  if (s64End - pstStream->s64LastRelTs > kEndTimeTolerance) {
    mp4mux_print("[%s:%d] reset end timestamp : %ld ==> 0\n", kTagCloseStream, kLineEndTooLong,
                 static_cast<long>(s64End));
    return 0;
  }
  if (pstStream->s64LastRelTs - s64End > kEndTimeTolerance) {
    mp4mux_print("[%s:%d] reset end timestamp : %ld ==> 0\n", kTagCloseStream, kLineEndTooShort,
                 static_cast<long>(s64End));
    return 0;
  }
  return s64End;
}

namespace {

// The finish and destroy of SF_CloseMux; afterFinish sees the output with
// the muxer's write failure fetched, before it is released.
template <class AfterFinish>
OMX_ERRORTYPE closeMux(MuxFwPrivate* pstPrivate, MuxOutput* pstOutput, uint32_t u32EndTime, AfterFinish&& afterFinish) {
  // openOutput comes here with a null output when its allocation failed; there is nothing to
  // release then.
  if (pstPrivate == nullptr || pstOutput == nullptr) {
    mp4mux_print("[%s:%d] Invalid parameters \n", kTagCloseMux, kLineCloseMuxArgs);
    return OMX_ErrorNone;
  }
  if (muxStateOf(pstPrivate) == nullptr) {
    mp4mux_print("[%s:%d] Invalid parameters \n", kTagCloseMux, kLineCloseMuxState);
    return OMX_ErrorNone;
  }
  OMX_ERRORTYPE eResult = OMX_ErrorNone;
  // Without a handle, as after a failed create or a refused name, the muxer calls are skipped and
  // just the memory is released.
  if (pstOutput->hInst != nullptr) {
    pstOutput->stFinish = MuxFinishParam{};
    pstOutput->stFinish.u32EndTime = u32EndTime;
    int32_t s32Ret = pstOutput->pfnMux(MP4M_FINISH_SOURCE, pstOutput->hInst, &pstOutput->stFinish, nullptr);
    if (s32Ret < 0) {
      printLastError(pstOutput, kTagCloseMux, kLineCloseMuxFinish, s32Ret);
      eResult = OMX_ErrorHardware;
    }
    // Comes after the finish, which can itself fail to write, and before the destroy, after which
    // the instance can no longer be asked.
    SF_FetchWriteFailure(pstOutput);
    afterFinish(pstOutput);
    s32Ret = pstOutput->pfnMux(MP4MUXOP_DESTROY_INSTANCE, pstOutput->hInst, nullptr, nullptr);
    // A failed destroy is logged but does not change the result, which reports the finish alone.
    if (s32Ret < 0) printLastError(pstOutput, kTagCloseMux, kLineCloseMuxDestroy, s32Ret);
    pstOutput->hInst = nullptr;
  }
  // Released after the instance, which was opened with pointers to these arrays.
  freeSources(pstOutput);
  mux_fw_free(pstOutput);
  return eResult;
}

}  // namespace

void SF_CloseStream(MuxFwPrivate* pstPrivate, MuxComponentState* pstState, MuxFwItem* pstItem) {
  // Runs before the finish, because queued frames could not be added to the file afterwards.
  if (pstState->u32TimedFlush == 1) SF_WriteOutQueue(pstPrivate);
  MuxFwList* pstList = pstState->hStreamList;
  auto* pstStream = static_cast<StreamRecord*>(mux_fw_list_data(pstList, pstItem));
  // No file was opened for this stream, so it leaves the list without a close event.
  if (pstStream == nullptr || pstStream->pstOutput == nullptr) {
    mux_fw_list_remove(pstList, pstItem);
    return;
  }
  // After a write failure the placeholder is skipped, as the file is already known to be bad.
  if (pstStream->u64MetaCount == 0 && !SF_WriteFailed(pstStream->pstOutput)) {
    // The metadata box is declared at open; a file without any gets one
    // neutral record so that the box is not empty.
    uint8_t abyPlaceholder[4] = {};
    const WriteRecord stWrite{abyPlaceholder, sizeof(abyPlaceholder), kMuxNoPort, MUX_KIND_META, 0, 0, 0};
    if (SF_WriteMux(pstStream->pstOutput, &stWrite) != OMX_ErrorNone) {
      mp4mux_print("[%s:%d] Failed to SF_WriteMux()\n", kTagCloseStream, kLineClosePlaceholder);
    }
  }
  // Taken from the record before closing; the same value goes to the muxer and to the close
  // notification.
  const int64_t s64End = SF_StreamEndTime(pstStream);
  const OMX_ERRORTYPE eFinish =
      closeMux(pstPrivate, pstStream->pstOutput, static_cast<uint32_t>(s64End), [&](const MuxOutput* pstOutput) {
        // Runs inside closeMux, the last moment at which the output can still be read.
        if (SF_WriteFailed(pstOutput)) {
          SF_NoteWriteFailure(pstState, pstStream, pstStream->s64LastVideoTs, pstOutput);
        }
      });
  // closeMux has freed the output, so the record must not keep pointing at it.
  pstStream->pstOutput = nullptr;
  // The frames were accepted into the muxer's cache; a file that could not
  // take them at the end must not be announced as a plain close.
  if (eFinish != OMX_ErrorNone) SF_PostFrameError(pstPrivate, pstStream->s64LastVideoTs, eFinish);
  // Posted after any error event, so the application hears of the failure first. The item is
  // removed last because the notification still reads the stream record.
  SF_NotifyCloseFile(pstPrivate, pstStream, s64End);
  mux_fw_list_remove(pstList, pstItem);
}

// Closes an output that no stream record owns, as after a failed open, so there is no stream to
// note a write failure for.
OMX_ERRORTYPE SF_CloseMux(MuxFwPrivate* pstPrivate, MuxOutput* pstOutput, uint32_t u32EndTime) {
  return closeMux(pstPrivate, pstOutput, u32EndTime, [](const MuxOutput*) {});
}

void SF_NotifyCloseFile(MuxFwPrivate* pstPrivate, const StreamRecord* pstStream, int64_t s64EndTime) {
  if (pstPrivate == nullptr || pstStream == nullptr) return;
  auto* pstEvent = static_cast<RecordFileEvent*>(mux_fw_alloc(sizeof(RecordFileEvent)));
  if (pstEvent == nullptr) return;
  char aszPath[2 * kMuxTextSize];
  g_snprintf(aszPath, sizeof(aszPath), "%s%s", pstStream->szDir, pstStream->szFileName);
  mp4mux_print("Recording done : %s, frame:%lu, timestamp:%ld (%lu)\n", aszPath,
               static_cast<unsigned long>(pstStream->u64VideoFrames), static_cast<long>(pstStream->s64LastRelTs),
               static_cast<unsigned long>(s64EndTime));
  // The texts are copied because the stream record is about to be removed, while the event is
  // delivered later on another thread.
  copyText(pstEvent->szDir, pstStream->szDir);
  copyText(pstEvent->szFileName, pstStream->szFileName);
  // The close event carries the two close tags here, where the start event carries the planned
  // start and end.
  pstEvent->u64Value1 = pstStream->u64CloseTag1;
  pstEvent->u64Value2 = pstStream->u64CloseTag2;
  pstEvent->u64VideoFrames = pstStream->u64VideoFrames;
  pstEvent->s64FirstDelta = pstStream->s64FirstDelta;
  // SF_PostEvent has taken the payload even when it fails, so freeing it here would free it twice.
  if (SF_PostEvent(pstPrivate, OMX_EventMuxFileClosed, pstEvent) != OMX_ErrorNone) {
    mp4mux_print("[%s:%d] Failed to callback into user\n", kTagNotifyClose, kLineNotifyClose);
  }
}

// Affects instances created afterwards; an open output keeps the entry stored in its pfnMux. A
// null pointer brings back MP4MUX.
void setMuxEngineEntry(MuxEngineEntry pfnEntry) { g_pfnEngineEntry.store(pfnEntry, std::memory_order_relaxed); }

// A whole recording with one video and one audio track, decoded from the
// input (see engine_input.h), through files in memory. Whatever the input,
// the engine must not crash, leak or leave a file open or a spill file
// behind; when every step succeeds the finished file must be consistent.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/mp4mux.h"
#include "engine_input.h"
#include "fuzz_support.h"
#include "mp4_check.h"

namespace {

constexpr const char* kOutName = "out.mp4";
constexpr size_t kMaxItems = 4000;
constexpr uint32_t kVideoId = 1;
constexpr uint32_t kAudioId = 2;
// Matches neither of the two tracks opened below.
constexpr uint32_t kStrayId = 7;

// Input bytes pick from these tables modulo the table size, so reordering or resizing one changes
// what existing corpus inputs mean.
constexpr std::array<uint32_t, 4> kVideoFourcc = {MP4MUX_FOURCC('a', 'v', 'c', '1'), MP4MUX_FOURCC('h', 'v', 'c', '1'),
                                                  MP4MUX_FOURCC('m', 'p', '4', 'v'), MP4MUX_FOURCC('s', '2', '6', '3')};
constexpr std::array<uint32_t, 6> kAudioTag = {0xAAC0, 0x0001, 0x2000, 0x0057, 0xCC00, 0x0055};
constexpr std::array<uint32_t, 8> kCacheSize = {0, 16, 512, 4096, 16384, 65536, 262144, 1u << 20};

constexpr uint8_t kOptionMask = MUX_OPT_STCO32 | MUX_OPT_CTTS | MUX_OPT_CPRT | MUX_OPT_UDTA;
// This bit and the next are read by this target itself: one picks the argument of memCreateParam,
// the other adds a private box table to the open call.
constexpr uint8_t kOptNo64 = 1u << 5;
constexpr uint8_t kOptPrivate = 1u << 6;
constexpr uint32_t kMetaType = MP4MUX_FOURCC('m', 'e', 't', 'a');

// The instance owns the private box tables once it is open and frees them
// through its memory table.
PrivBoxTable* newMetaTable(MemCallbacks& mem, uint32_t u32CacheSize) {
  auto* pstTable = static_cast<PrivBoxTable*>(mem.pfnAlloc(sizeof(PrivBoxTable)));
  auto* pstEntry = static_cast<PrivBoxEntry*>(mem.pfnAlloc(sizeof(PrivBoxEntry)));
  pstEntry->u32BoxType = kMetaType;
  pstTable->u32Depth = 1;
  pstTable->pstEntries = pstEntry;
  pstTable->u32CacheSize = u32CacheSize;
  return pstTable;
}

// The entries go first, since the pointer to them is stored in the table.
void freeMetaTable(MemCallbacks& mem, PrivBoxTable* pstTable) {
  mem.pfnFree(pstTable->pstEntries);
  mem.pfnFree(pstTable);
}

// Records; true when every step succeeded.
bool record(const fuzz::Recording& rec) {
  MuxCreateParam stCreate = fuzz::memCreateParam((rec.u8Options & kOptNo64) == 0);
  MP4MUX_HANDLE hMux = nullptr;
  fuzz::require(MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &stCreate, &hMux) == 0 && hMux != nullptr, "create");

  MuxStreamInfo stVideo{};
  stVideo.u32TrackId = kVideoId;
  stVideo.u32Width = 320;
  stVideo.u32Height = 240;
  stVideo.u32Fourcc = kVideoFourcc[rec.u8VideoKind % kVideoFourcc.size()];
  // The parameter struct takes a plain pointer, hence the cast. The bytes stay owned by rec, which
  // outlives the instance.
  stVideo.pbyCodecPrivate = const_cast<uint8_t*>(rec.videoConfig.data());
  stVideo.u32CodecPrivateSize = static_cast<uint32_t>(rec.videoConfig.size());
  MuxStreamInfo stAudio{};
  stAudio.u32TrackId = kAudioId;
  // A stored 480 gives 48000. The largest value, 65535, gives 6553500, which still fits 32 bits.
  stAudio.u32SampleRate = uint32_t{rec.u16RateHundreds} * 100;
  stAudio.u32BitsPerSample = 16;
  stAudio.u32Channels = rec.u8Channels;
  stAudio.u32FormatTag = kAudioTag[rec.u8AudioKind % kAudioTag.size()];
  stAudio.pbyCodecPrivate = const_cast<uint8_t*>(rec.audioConfig.data());
  stAudio.u32CodecPrivateSize = static_cast<uint32_t>(rec.audioConfig.size());
  memcpy(stAudio.abyLanguage, "und", 3);

  MuxOpenParam stOpen{};
  stOpen.pszFileName = kOutName;
  stOpen.u32Flags = MUX_OPEN_HAS_VIDEO | MUX_OPEN_HAS_AUDIO;
  stOpen.u32VideoNum = 1;
  stOpen.pstVideo = &stVideo;
  stOpen.u32AudioNum = 1;
  stOpen.pstAudio = &stAudio;
  // One byte picks three cache sizes: bits 0 to 2 here, bits 3 to 5 for the next field, and bits 5
  // to 7 for the private table, so bit 5 counts in two of them. 0xB5 gives indexes 5, 6 and 5,
  // which are 65536, 262144 and 65536.
  stOpen.u32CacheSize = kCacheSize[rec.u8CacheCode % kCacheSize.size()];
  stOpen.u32Reserved0 = kCacheSize[(rec.u8CacheCode >> 3) % kCacheSize.size()];
  stOpen.u32Options = rec.u8Options & kOptionMask;
  const uint32_t au32Time[7] = {2024, 2, 14, 4, 10, 30, 5};
  memcpy(stOpen.au32Time, au32Time, sizeof(au32Time));
  PrivBoxTable* pstMeta = nullptr;
  if ((rec.u8Options & kOptPrivate) != 0) {
    pstMeta = newMetaTable(stCreate.stMemCb, kCacheSize[(rec.u8CacheCode >> 5) % kCacheSize.size()]);
    stOpen.u32PrivBoxTableNum = 1;
    stOpen.pstPrivBoxTable = pstMeta;
  }

  bool bOk = MP4MUX(MP4MUXOP_OPEN, hMux, &stOpen, nullptr) >= 0;
  // After a failed open the table may belong to either side. A null pointer in the instance means
  // it was not taken over and must be freed here; otherwise the instance frees it, and a second
  // free here would be a double free.
  if (!bOk && pstMeta != nullptr && static_cast<MuxInst*>(hMux)->pstPrivBoxTable == nullptr) {
    freeMetaTable(stCreate.stMemCb, pstMeta);  // not taken over
  }
  uint32_t u32Time = 0;
  // The first failing step ends the loop, and the remaining items are not sent.
  for (size_t i = 0; bOk && i < rec.items.size(); ++i) {
    const fuzz::Item& item = rec.items[i];
    // The copy lives for a single pass, so an engine that kept the pointer instead of the bytes
    // would later read freed memory.
    std::vector<uint8_t> data = item.data;  // exact size: reads past it are caught
    // Times are steps added up, and a private data item moves the clock as well. 4000 items of
    // 65535 ms reach 262140000, far from overflowing 32 bits.
    u32Time += item.u16Step;
    uint64_t u64Estimate = 0;
    if ((item.u8Kind & fuzz::kItemPrivate) != 0) {
      // Entry and table are on the stack, so unlike the table given at open they must be neither
      // kept nor freed by the engine.
      PrivBoxEntry stEntry{kMetaType, data.empty() ? nullptr : data.data(), static_cast<uint32_t>(data.size())};
      PrivBoxTable stReq{1, &stEntry, 0};
      // Sent whether or not a private table was given at open, so a request without a matching
      // table is tried too.
      bOk = MP4MUX(MP4M_PUT_PRIVATE_DATA, hMux, &stReq, &u64Estimate) >= 0;
      continue;
    }
    MuxFrame stFrame{};
    stFrame.pbyData = data.empty() ? nullptr : data.data();
    stFrame.u32Length = static_cast<uint32_t>(data.size());
    const bool bAudio = (item.u8Kind & fuzz::kItemAudio) != 0;
    stFrame.u32StreamType = bAudio ? MUX_STREAM_AUDIO : MUX_STREAM_VIDEO;
    // The stray bit wins over the track kind, while the stream type still follows the audio bit.
    stFrame.u32TrackId = (item.u8Kind & fuzz::kItemStrayId) != 0 ? kStrayId : (bAudio ? kAudioId : kVideoId);
    stFrame.u32Timestamp = u32Time;
    // The offset is unsigned, so the composition time never lies before the timestamp.
    stFrame.u32CompositionTime = u32Time + item.u16CtsOffset;
    stFrame.u32Flags = (item.u8Kind & fuzz::kItemSync) != 0 ? MUX_FRAME_SYNC : 0;
    bOk = MP4MUX(MP4M_PUT_ONE_FRAME, hMux, &stFrame, &u64Estimate) >= 0;
  }
  MuxFinishParam stFinish{};
  stFinish.u32EndTime = uint32_t{rec.u8EndTimeTens} * 10;
  // Skipped after a failure: the instance is then destroyed in the middle of a recording, and the
  // caller's checks for leaks and leftover files cover that path too.
  if (bOk) bOk = MP4MUX(MP4M_FINISH_SOURCE, hMux, &stFinish, nullptr) >= 0;
  MuxErrorInfo stErr{};
  // Must come before the destroy call, as it needs the live handle, and the text is read while the
  // instance still exists.
  fuzz::require(MP4MUX(MP4MUXOP_GET_LAST_ERROR, hMux, nullptr, &stErr) == 0, "last error");
  if (getenv("FUZZ_ENGINE_VERBOSE") != nullptr) {
    fprintf(stderr, "recording %s: %d %s\n", bOk ? "finished" : "failed", stErr.s32Code,
            stErr.pszText != nullptr ? stErr.pszText : "");
  }
  // A step that reports failure must also have left a negative code and a text.
  if (!bOk) fuzz::require(stErr.s32Code < 0 && stErr.pszText != nullptr, "failure without a recorded code");
  fuzz::require(MP4MUX(MP4MUXOP_DESTROY_INSTANCE, hMux, nullptr, nullptr) == 0, "destroy");
  return bOk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Recording rec;
  if (size > (1u << 20) || !fuzz::decodeRecording({data, size}, rec, kMaxItems)) return 0;
  // Starts from an empty state, so that files or blocks of an earlier input do not count in the
  // checks below.
  fuzz::memReset();
  const bool bOk = record(rec);
  // These checks hold for failed recordings as well, since record destroys the instance on both
  // paths.
  fuzz::require(fuzz::memOpenHandles() == 0, "a file left open");
  fuzz::require(fuzz::memLiveBlocks() == 0, "memory left allocated");
  for (const std::string& name : fuzz::memNames()) {
    // A failed recording may leave a partial out.mp4, but no file of another name.
    fuzz::require(name == kOutName, "file left behind", name);
  }
  // Done before the consistency check, so the output is passed on even when that check then fails.
  if (const fuzz::Bytes* pKept = fuzz::memFile(kOutName); pKept != nullptr) {
    fuzz::keepOutput("engine", {data, size}, *pKept);
  }
  if (bOk) {
    const fuzz::Bytes* pFile = fuzz::memFile(kOutName);
    fuzz::require(pFile != nullptr, "no output file after a successful recording");
    // An empty text means the file is consistent; otherwise it says what is wrong.
    const std::string err = fuzz::checkMp4(*pFile);
    if (!err.empty()) fuzz::fail("finished file", err);
  }
  fuzz::memReset();
  return 0;
}

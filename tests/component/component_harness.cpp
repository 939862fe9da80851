/*
 * Drives a mux component from tests the way an application would, then inspects the recorded files
 * with ffprobe and a decode. Sample streams are split into timed frames and cached, and an entry
 * point from the shared library or elsewhere builds the component. A test then normally sets up
 * ports, names and streams, starts the component, turns recording on and feeds frames. Events come
 * back through a static callback into a list guarded by a mutex, which waiting tests watch through
 * a condition variable. The probing helpers turn ffprobe text into single fields that can be
 * compared with the fixture counts.
 */
#include "component_harness.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/omx/omx_vendor.h"
#include "support/es_split.h"

namespace mux_app {

namespace {

constexpr uint32_t kVideoRate = 30;
// With 48000 Hz audio this makes one frame about 21.3 ms long, against 33.3 ms for a video frame,
// so the two ports interleave unevenly after merging.
constexpr uint32_t kAacFrameSamples = 1024;
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

// Joins the NAL units of one access unit into a single buffer, each behind a four-byte start code.
// A unit with NALs of 5 and 10 bytes becomes 23 bytes.
std::vector<uint8_t> annexb(const es::AccessUnit& unit) {
  std::vector<uint8_t> out;
  for (const es::NalUnit& nal : unit.nals) {
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), nal.data.begin(), nal.data.end());
  }
  return out;
}

Fixtures load(uint32_t u32Loops) {
  const std::string sData = MP4MUX_TEST_DATA;
  const es::VideoStream video = es::splitVideo(es::readFile(sData + "/h264_main.264"), es::VideoCodec::H264);
  const es::AudioStream audio = es::splitAdts(es::readFile(sData + "/aac_48k_stereo.aac"));
  Fixtures stFix;
  stFix.videoConfig = video.config;
  stFix.u32SampleRate = audio.u32SampleRate;
  stFix.u32Channels = audio.u32Channels;
  std::vector<Frame> vframes;
  std::vector<Frame> aframes;
  for (uint32_t l = 0; l < u32Loops; ++l) {
    for (const es::AccessUnit& unit : video.units) {
      // The index counts across loops, not within one pass, so timestamps keep rising and the
      // start flag is set once. If the file held 60 units, the second pass would begin at index
      // 60, two seconds in at 30 frames a second.
      const uint64_t n = vframes.size();
      uint32_t u32Flags = unit.bKey ? OMX_BUFFERFLAG_SYNCFRAME : 0;
      if (n == 0) u32Flags |= OMX_BUFFERFLAG_STARTTIME;
      vframes.push_back({kVideoPort, annexb(unit), es::frameTimeMs(n, 1, kVideoRate), u32Flags});
    }
    for (const std::vector<uint8_t>& frame : audio.frames) {
      const uint64_t n = aframes.size();
      aframes.push_back({kAudioPort, frame, es::frameTimeMs(n, kAacFrameSamples, audio.u32SampleRate),
                         n == 0 ? static_cast<uint32_t>(OMX_BUFFERFLAG_STARTTIME) : 0u});
    }
  }
  stFix.u32VideoFrames = static_cast<uint32_t>(vframes.size());
  stFix.u32AudioFrames = static_cast<uint32_t>(aframes.size());
  // Arrival order by time; video first at equal times, so the file is open
  // when the first audio frame comes.
  std::merge(vframes.begin(), vframes.end(), aframes.begin(), aframes.end(), std::back_inserter(stFix.frames),
             [](const Frame& a, const Frame& b) { return a.s64Timestamp < b.s64Timestamp; });
  return stFix;
}

template <size_t N>
void putText(char (&aszDst)[N], const std::string& sText) {
  // Text longer than N - 1 characters is cut, and the result is terminated either way. N is
  // deduced from the array, so a plain pointer will not compile here.
  std::snprintf(aszDst, N, "%s", sText.c_str());
}

}  // namespace

// Failure is reported through state, not an exception: entry() stays null and error() holds the
// dlerror text. RTLD_NOW makes an unresolved function symbol fail here instead of at its first
// call, and RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded
// later.
SharedLibrary::SharedLibrary() {
  const std::string sPath = std::string(MP4MUX_LIB_DIR) + "/libomx_mp4mux.so";
  m_pvHandle = dlopen(sPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_pvHandle == nullptr) {
    m_sError = dlerror();
    return;
  }
  m_pfnInit = reinterpret_cast<OMX_COMPONENTINITTYPE>(dlsym(m_pvHandle, "OMX_ComponentInit"));
  if (m_pfnInit == nullptr) m_sError = dlerror();
}

// Closing can unmap the code behind entry(), so a Component built from that entry must be
// destroyed before this object.
SharedLibrary::~SharedLibrary() {
  if (m_pvHandle != nullptr) dlclose(m_pvHandle);
}

// Parses the sample files once per loop count. The lock is held during loading, so a second caller
// waits instead of loading again. References stay valid as more counts are added, because std::map
// does not move its elements.
const Fixtures& fixtures(uint32_t u32Loops) {
  static std::map<uint32_t, Fixtures> cache;
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache.find(u32Loops);
  if (it == cache.end()) it = cache.emplace(u32Loops, load(u32Loops)).first;
  return it->second;
}

// Size and version are filled in before the entry is called. With a null entry, initResult() stays
// OMX_ErrorUndefined and no function pointer of the component is used. Callbacks receive this as
// their application data, so the object must keep its address.
Component::Component(OMX_COMPONENTINITTYPE pfnInit) {
  m_stComponent.nSize = sizeof(m_stComponent);
  m_stComponent.nVersion.s.nVersionMajor = OMX_VERSION_MAJOR;
  m_stComponent.nVersion.s.nVersionMinor = OMX_VERSION_MINOR;
  if (pfnInit == nullptr) return;
  m_eInit = pfnInit(&m_stComponent, const_cast<char*>("OMX.mux.mp4"));
  if (m_eInit != OMX_ErrorNone) return;
  m_stCallbacks.EventHandler = onEvent;
  m_stCallbacks.EmptyBufferDone = onEmptyDone;
  m_stComponent.SetCallbacks(&m_stComponent, &m_stCallbacks, this);
}

// Steps down through Idle to Loaded before releasing the component. The state is read again after
// the first command, so Loaded is requested only if Idle has been reached by then. A component
// that failed to initialise is left alone.
Component::~Component() {
  if (m_eInit != OMX_ErrorNone) return;
  OMX_STATETYPE eState = OMX_StateInvalid;
  m_stComponent.GetState(&m_stComponent, &eState);
  if (eState == OMX_StateExecuting || eState == OMX_StatePause) state(OMX_StateIdle);
  m_stComponent.GetState(&m_stComponent, &eState);
  if (eState == OMX_StateIdle) state(OMX_StateLoaded);
  m_stComponent.ComponentDeInit(&m_stComponent);
}

OMX_ERRORTYPE Component::state(OMX_STATETYPE eState) {
  return m_stComponent.SendCommand(&m_stComponent, OMX_CommandStateSet, eState, nullptr);
}

void Component::setupPorts(const Fixtures& stFix) {
  MuxPortCountsConfig stCounts{1, 1};
  set(OMX_IndexMuxAddPorts, &stCounts);
  for (uint64_t u64Port : {static_cast<uint64_t>(kVideoPort), static_cast<uint64_t>(kAudioPort)}) {
    OMX_PARAM_PORTDEFINITIONTYPE stDef{};
    stDef.nSize = sizeof(stDef);
    stDef.nPortIndex = u64Port;
    stDef.eDomain = u64Port == kVideoPort ? OMX_PortDomainVideo : OMX_PortDomainAudio;
    stDef.nBufferCountActual = 4;
    stDef.nBufferCountMin = 2;
    stDef.nBufferSize = 512 * 1024;
    set(OMX_IndexMuxEnablePort, &stDef);
  }
  MuxCodecConfig stVideoCodec{0, 0};
  set(OMX_IndexMuxVideoCodec, &stVideoCodec);
  // expectPlayable compares against the same 320 and 240, so a fixture of another size needs both
  // places changed.
  MuxVideoSizeConfig stSize{0, 320, 240};
  set(OMX_IndexMuxVideoSize, &stSize);
  MuxCodecConfig stAudioCodec{0, 0};
  set(OMX_IndexMuxAudioCodec, &stAudioCodec);
  MuxAudioFormatConfig stFormat{0, stFix.u32SampleRate, 16, stFix.u32Channels};
  set(OMX_IndexMuxAudioFormat, &stFormat);
  // The config structure takes a mutable pointer while the fixtures are const and shared between
  // tests, so it points at a local copy, which lives until this function returns.
  std::vector<uint8_t> config = stFix.videoConfig;
  MuxCodecDataConfig stData{kVideoPort, config.size(), config.data()};
  set(OMX_IndexMuxCodecConfigData, &stData);
  MuxSwitchConfig stAudioOn{1};
  set(OMX_IndexMuxAudioEnable, &stAudioOn);
  // Allocation is requested through GetConfig, once per domain. The returned structure is dropped,
  // since the harness addresses ports by the fixed indexes 0 and 1.
  for (uint32_t u32Domain : {MUX_DOMAIN_VIDEO, MUX_DOMAIN_AUDIO}) {
    MuxAllocatePortConfig stAlloc{u32Domain, 0};
    get(OMX_IndexMuxAllocatePort, &stAlloc);
  }
}

void Component::naming(const std::string& sDir, const std::string& sPrefix, const std::string& sSuffix) {
  MuxFileNamingConfig stNaming{};
  putText(stNaming.szDir, sDir);
  putText(stNaming.szPrefix, sPrefix);
  putText(stNaming.szSuffix, sSuffix);
  set(OMX_IndexMuxFileNaming, &stNaming);
}

void Component::nextName(const std::string& sName) {
  MuxFileNamingConfig stNaming{};
  stNaming.bExplicit = 1;
  putText(stNaming.szNextName, sName);
  set(OMX_IndexMuxFileNaming, &stNaming);
}

void Component::addStream(uint64_t u64StreamId, int64_t s64PlanStart, int64_t s64PlanEnd, uint64_t u64Tag1,
                          uint64_t u64Tag2) {
  // One stream id is registered on both ports with the same plan times and tags, so later buffers
  // for either port can carry that id.
  for (uint64_t u64Port : {static_cast<uint64_t>(kVideoPort), static_cast<uint64_t>(kAudioPort)}) {
    MuxAddStreamConfig stStream{u64StreamId, u64Port, s64PlanStart, s64PlanEnd, u64Tag1, u64Tag2};
    set(OMX_IndexMuxAddStream, &stStream);
  }
}

void Component::record(uint32_t u32Enable, uint32_t u32FlushOnStop) {
  MuxRecordControlConfig stControl{u32Enable, u32FlushOnStop};
  set(OMX_IndexMuxRecordControl, &stControl);
}

void Component::timedFlush(uint32_t u32Seconds) {
  MuxSwitchConfig stSwitch{u32Seconds};
  set(OMX_IndexMuxTimedFlush, &stSwitch);
}

void Component::start() {
  state(OMX_StateIdle);
  state(OMX_StateExecuting);
}

// Sends a private copy of the frame, so the component may write to the buffer without changing the
// cached fixtures. Header and copy are both local, so the component must be done with them when
// EmptyThisBuffer returns.
OMX_BUFFERHEADERTYPE Component::feed(uint64_t u64StreamId, const Frame& stFrame, int64_t s64CaptureTime,
                                     MuxBufferExtra* pstExtra) {
  std::vector<uint8_t> data = stFrame.data;
  OMX_BUFFERHEADERTYPE stHeader{};
  stHeader.nSize = sizeof(stHeader);
  stHeader.pBuffer = data.data();
  stHeader.nAllocLen = data.size();
  stHeader.nFilledLen = data.size();
  stHeader.nTimeStamp = stFrame.s64Timestamp;
  stHeader.nFlags = stFrame.u32Flags;
  stHeader.nInputPortIndex = stFrame.u64Port;
  stHeader.nStreamId = u64StreamId;
  stHeader.nCaptureTime = s64CaptureTime;
  stHeader.pExtraData = pstExtra;
  m_stComponent.EmptyThisBuffer(&m_stComponent, &stHeader);
  // The copied data is freed on return, so the pointer is cleared to keep the returned header from
  // dangling. The other fields stay as the component left them.
  stHeader.pBuffer = nullptr;
  return stHeader;
}

void Component::endOfStream(uint64_t u64StreamId, uint64_t u64Port) {
  // The end is marked by an empty buffer: filled length 0, timestamp 0 and only the EOS flag.
  feed(u64StreamId, Frame{u64Port, {}, 0, OMX_BUFFERFLAG_EOS}, 0);
}

void Component::feedAll(uint64_t u64StreamId, const std::vector<Frame>& frames, int64_t s64CaptureTime) {
  for (const Frame& stFrame : frames) feed(u64StreamId, stFrame, s64CaptureTime);
  endOfStream(u64StreamId, kVideoPort);
  endOfStream(u64StreamId, kAudioPort);
}

// Counts matching events since construction, not since this call, because the list is never
// cleared. To wait for a second event of a kind, pass count 2; with 1 the earlier event satisfies
// the wait at once. Returns false if the count is not reached in time.
bool Component::waitFor(OMX_EVENTTYPE eEvent, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cond.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(std::count_if(m_events.begin(), m_events.end(),
                                             [&](const Event& e) { return e.eEvent == eEvent; })) >= count;
  });
}

std::vector<Event> Component::events() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_events;
}

std::vector<Event> Component::vendorEvents() {
  std::vector<Event> out;
  for (const Event& e : events()) {
    // Vendor events are recognised by value: anything from OMX_EventVendorStartUnused upwards,
    // compared as unsigned, in arrival order.
    if (static_cast<uint32_t>(e.eEvent) >= static_cast<uint32_t>(OMX_EventVendorStartUnused)) out.push_back(e);
  }
  return out;
}

// Copies the payload into an Event that owns its strings, so tests can read it after the callback
// has returned. The event kind decides which structure the payload is cast to; for other kinds, or
// a null payload, those fields keep their defaults. A new event kind with a payload needs its own
// branch.
OMX_ERRORTYPE Component::onEvent(OMX_HANDLETYPE, OMX_PTR pAppData, OMX_EVENTTYPE eEvent, OMX_U32 nData1, OMX_U32 nData2,
                                 OMX_PTR pEventData) {
  auto* pstSelf = static_cast<Component*>(pAppData);
  Event stEvent;
  stEvent.eEvent = eEvent;
  stEvent.u64Data1 = nData1;
  stEvent.u64Data2 = nData2;
  stEvent.threadId = std::this_thread::get_id();
  if (pEventData != nullptr && (eEvent == OMX_EventMuxRecordStart || eEvent == OMX_EventMuxFileClosed)) {
    const auto* pstRecord = static_cast<const RecordFileEvent*>(pEventData);
    stEvent.sDir = pstRecord->szDir;
    stEvent.sFileName = pstRecord->szFileName;
    stEvent.u64Value1 = pstRecord->u64Value1;
    stEvent.u64Value2 = pstRecord->u64Value2;
    stEvent.u64VideoFrames = pstRecord->u64VideoFrames;
    stEvent.s64FirstDelta = pstRecord->s64FirstDelta;
  } else if (pEventData != nullptr && (eEvent == OMX_EventMuxFirstVideoFrame || eEvent == OMX_EventMuxWriteError ||
                                       eEvent == OMX_EventMuxHardwareError)) {
    const auto* pstFrame = static_cast<const FrameEvent*>(pEventData);
    stEvent.s64Timestamp = pstFrame->s64Timestamp;
    stEvent.s64Value = pstFrame->s64Value;
    stEvent.u32ErrorCode = FrameEventErrorCode(pstFrame);
  }
  {
    std::lock_guard<std::mutex> lock(pstSelf->m_mutex);
    pstSelf->m_events.push_back(stEvent);
  }
  // Notifying after the lock is released lets a woken waiter take the mutex straight away.
  pstSelf->m_cond.notify_all();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE Component::onEmptyDone(OMX_HANDLETYPE, OMX_PTR pAppData, OMX_BUFFERHEADERTYPE*) {
  ++static_cast<Component*>(pAppData)->m_u64BuffersDone;
  return OMX_ErrorNone;
}

std::string probeStreams(const std::string& sPath) {
  return mp4mux_test::probeStreamsText(
      sPath, "codec_type,codec_name,width,height,sample_rate,channels,nb_frames,nb_read_packets,duration",
      mp4mux_test::ProbeCount::Packets);
}

std::string probePackets(const std::string& sPath) {
  // Error output is merged into the result, so a failed probe leaves its message in the returned
  // text. The path is quoted because the command is passed as one shell string.
  return mp4mux_test::runCommand("ffprobe -v error -show_packets -of compact " + mp4mux_test::shellQuote(sPath) +
                                 " 2>&1")
      .sOutput;
}

// Looks only at the first stream of the given type. An empty result means either that no such
// stream exists or that it lacks the key.
std::string streamField(const std::string& sProbe, const std::string& sType, const std::string& sKey) {
  for (const mp4mux_test::StreamFields& stream : mp4mux_test::parseStreams(sProbe).streams) {
    if (const auto type = stream.find("codec_type"); type != stream.end() && type->second == sType) {
      const auto it = stream.find(sKey);
      return it != stream.end() ? it->second : "";
    }
  }
  return "";
}

// The frame count is checked twice for video: nb_frames is what the container declares,
// nb_read_packets is what ffprobe actually read. A missing file ends only this function, not the
// calling test.
void expectPlayable(const std::string& sPath, const Fixtures& stFix) {
  ASSERT_TRUE(std::filesystem::exists(sPath)) << sPath;
  const std::string sProbe = probeStreams(sPath);
  EXPECT_EQ(streamField(sProbe, "video", "codec_name"), "h264") << sProbe;
  EXPECT_EQ(streamField(sProbe, "video", "width"), "320");
  EXPECT_EQ(streamField(sProbe, "video", "height"), "240");
  EXPECT_EQ(streamField(sProbe, "video", "nb_frames"), std::to_string(stFix.u32VideoFrames));
  EXPECT_EQ(streamField(sProbe, "video", "nb_read_packets"), std::to_string(stFix.u32VideoFrames));
  EXPECT_EQ(streamField(sProbe, "audio", "codec_name"), "aac");
  EXPECT_EQ(streamField(sProbe, "audio", "sample_rate"), "48000");
  EXPECT_EQ(streamField(sProbe, "audio", "channels"), "2");
  EXPECT_EQ(streamField(sProbe, "audio", "nb_read_packets"), std::to_string(stFix.u32AudioFrames));
  // For 60 frames the expected duration is 2.0 seconds. The tolerance of 0.05 is one and a half
  // frames at 30 frames a second.
  EXPECT_NEAR(std::stod(streamField(sProbe, "video", "duration")), stFix.u32VideoFrames / 30.0, 0.05);
  const CommandResult stDecode = decodeErrors(sPath);
  EXPECT_EQ(stDecode.s32Status, 0);
  EXPECT_EQ(stDecode.sOutput, "");
}

// Milliseconds are dropped by the division, so 1000 and 1999 give the same text. With the time
// zone set to UTC, both give 19700101_000001.
std::string timeText(int64_t s64CaptureMs) {
  const time_t t = static_cast<time_t>(s64CaptureMs / 1000);
  struct tm stTm {};
  localtime_r(&t, &stTm);
  char aszText[32];
  strftime(aszText, sizeof(aszText), "%Y%m%d_%H%M%S", &stTm);
  return aszText;
}

}  // namespace mux_app

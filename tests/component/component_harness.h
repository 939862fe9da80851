// An application around the mux component: it builds a component through an
// entry (the shared library's, opened with dlopen, or the static one),
// configures it through SetConfig, feeds it the committed fixtures as buffers
// and collects the events it receives.
#ifndef MP4MUX_TESTS_COMPONENT_COMPONENT_HARNESS_H
#define MP4MUX_TESTS_COMPONENT_COMPONENT_HARNESS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/omx/OMX_Component.h"
#include "support/media_check.h"
#include "support/temp_dir.h"

namespace mux_app {

using TempDir = mp4mux_test::TempDir;

// The shared library opened with dlopen; its entry.
class SharedLibrary {
 public:
  SharedLibrary();
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  OMX_COMPONENTINITTYPE entry() const { return m_pfnInit; }
  std::string error() const { return m_sError; }

 private:
  void* m_pvHandle = nullptr;
  OMX_COMPONENTINITTYPE m_pfnInit = nullptr;
  std::string m_sError;
};

struct Event {
  OMX_EVENTTYPE eEvent = OMX_EventMax;
  uint64_t u64Data1 = 0;
  uint64_t u64Data2 = 0;
  std::thread::id threadId;
  // Copies of the payload, by event kind.
  std::string sDir;
  std::string sFileName;
  uint64_t u64Value1 = 0;
  uint64_t u64Value2 = 0;
  uint64_t u64VideoFrames = 0;
  int64_t s64FirstDelta = 0;
  int64_t s64Timestamp = 0;
  int64_t s64Value = 0;
  uint32_t u32ErrorCode = 0;
};

// One buffer to hand over: data and header fields.
struct Frame {
  uint64_t u64Port;
  std::vector<uint8_t> data;
  int64_t s64Timestamp;
  uint32_t u32Flags;
};

// The fixtures as buffers in arrival order: video on port 0, audio on port
// 1, timestamps in milliseconds, start flags on the first of each port.
struct Fixtures {
  std::vector<uint8_t> videoConfig;  // SPS and PPS with start codes
  uint32_t u32VideoFrames = 0;
  uint32_t u32AudioFrames = 0;
  uint32_t u32SampleRate = 0;
  uint32_t u32Channels = 0;
  std::vector<Frame> frames;  // both ports, merged by time, no end-of-stream
};

// Loads tests/data/h264_main.264 and aac_48k_stereo.aac, repeated u32Loops
// times one after the other.
const Fixtures& fixtures(uint32_t u32Loops = 1);

enum : uint64_t { kVideoPort = 0, kAudioPort = 1 };

class Component {
 public:
  explicit Component(OMX_COMPONENTINITTYPE pfnInit);
  ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  OMX_COMPONENTTYPE* handle() { return &m_stComponent; }
  OMX_ERRORTYPE initResult() const { return m_eInit; }
  OMX_ERRORTYPE set(OMX_INDEXTYPE eIndex, void* pConfig) {
    return m_stComponent.SetConfig(&m_stComponent, eIndex, pConfig);
  }
  OMX_ERRORTYPE get(OMX_INDEXTYPE eIndex, void* pConfig) {
    return m_stComponent.GetConfig(&m_stComponent, eIndex, pConfig);
  }
  OMX_ERRORTYPE state(OMX_STATETYPE eState);

  // One video port (index 0) and one audio port (index 1), with the
  // fixtures' source configuration, handed out for streams.
  void setupPorts(const Fixtures& stFix);
  // Naming texts (explicit 0) or the one-shot next name (explicit 1).
  void naming(const std::string& sDir, const std::string& sPrefix, const std::string& sSuffix = "");
  void nextName(const std::string& sName);
  void addStream(uint64_t u64StreamId, int64_t s64PlanStart, int64_t s64PlanEnd, uint64_t u64Tag1 = 0,
                 uint64_t u64Tag2 = 0);
  void record(uint32_t u32Enable, uint32_t u32FlushOnStop = 0);
  void timedFlush(uint32_t u32Seconds);
  // Loaded -> Idle -> Executing.
  void start();

  // Feeds one buffer; returns its header as the component left it.
  OMX_BUFFERHEADERTYPE feed(uint64_t u64StreamId, const Frame& stFrame, int64_t s64CaptureTime,
                            struct MuxBufferExtra* pstExtra = nullptr);
  // Feeds all frames, then end-of-stream on the video and the audio port.
  void feedAll(uint64_t u64StreamId, const std::vector<Frame>& frames, int64_t s64CaptureTime);
  void endOfStream(uint64_t u64StreamId, uint64_t u64Port);

  // Waits until an event of the kind has arrived (count times).
  bool waitFor(OMX_EVENTTYPE eEvent, size_t count = 1,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  std::vector<Event> events();
  std::vector<Event> vendorEvents();
  uint64_t buffersDone() const { return m_u64BuffersDone; }

 private:
  static OMX_ERRORTYPE onEvent(OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_EVENTTYPE eEvent, OMX_U32 nData1,
                               OMX_U32 nData2, OMX_PTR pEventData);
  static OMX_ERRORTYPE onEmptyDone(OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_BUFFERHEADERTYPE* pstBuffer);

  OMX_COMPONENTTYPE m_stComponent{};
  OMX_CALLBACKTYPE m_stCallbacks{};
  OMX_ERRORTYPE m_eInit = OMX_ErrorUndefined;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::vector<Event> m_events;
  uint64_t m_u64BuffersDone = 0;
};

// ffprobe's stream entries of a file, "key=value" lines.
std::string probeStreams(const std::string& sPath);
// ffprobe's packet list.
std::string probePackets(const std::string& sPath);
using mp4mux_test::CommandResult;
using mp4mux_test::decodeErrors;
// Value of "key=" in the section of the stream with codec_type=sType.
std::string streamField(const std::string& sProbe, const std::string& sType, const std::string& sKey);
// Checks a recording of the fixtures (loaded u32Loops times) with ffprobe and
// an ffmpeg decode.
void expectPlayable(const std::string& sPath, const Fixtures& stFix);

// The local-time text a capture time (ms since the epoch) names a file with.
std::string timeText(int64_t s64CaptureMs);

}  // namespace mux_app

#endif

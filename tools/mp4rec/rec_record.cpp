#include "mp4rec/rec_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "es/mapped_file.h"
#include "es/picture_order.h"
#include "mp4rec/key_file.h"
#include "mp4rec/meta_file.h"
#include "mp4rec/mp4_info.h"
#include "mp4rec/omx_link.h"
#include "mp4rec/rec_inputs.h"
#include "mp4rec/rec_lines.h"
#include "mp4rec/rec_plan.h"
#include "mp4rec/rec_signals.h"
#include "platform/omx/OMX_Component.h"
#include "platform/omx/omx_vendor.h"

namespace mp4rec {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kVideoPort = 0;
constexpr uint64_t kAudioPort = 1;
constexpr uint32_t kCodecAvc = 0;
constexpr uint32_t kCodecHevc = 1;
constexpr uint32_t kCodecAac = 0;
constexpr uint32_t kCodecPcm = 1;
constexpr uint64_t kMinBufferSize = 64 * 1024;
// Order count step between consecutive pictures: H.264 counts fields.
constexpr uint32_t kAvcPocStep = 2;
constexpr uint32_t kHevcPocStep = 1;
constexpr auto kCloseTimeout = std::chrono::seconds(60);
constexpr auto kQuietTime = std::chrono::milliseconds(500);
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// A paced feed looks for a stop request at least this often.
constexpr auto kPaceSlice = std::chrono::milliseconds(20);
// The component keeps a stream's file name in 256 bytes.
constexpr size_t kMaxFileName = MUX_NAME_TEXT_SIZE - 1;
constexpr const char* kComponentName = "OMX.mux.mp4";

void warn(const std::string& message) { std::fprintf(stderr, "mp4rec: warning: %s\n", message.c_str()); }
void error(const std::string& message) { std::fprintf(stderr, "mp4rec: %s\n", message.c_str()); }

template <size_t N>
void putText(char (&field)[N], const std::string& text) {
  std::snprintf(field, N, "%s", text.c_str());
}

bool endsWithMp4(const std::string& name) {
  return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".mp4") == 0;
}

std::string hexCode(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", code);
  return text;
}

std::string makeDir(const std::string& dir, const char* what) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return dir + ": cannot create the " + what + ": " + ec.message();
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    return dir + ": the " + what + " is not writable: " + std::strerror(errno);
  return {};
}

// What the event thread learns, shared with the feeding thread.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  size_t opened = 0;
  size_t closed = 0;
  size_t writeErrors = 0;
  size_t openErrors = 0;  // error events while no file was open: a file did not start
  uint64_t videoFrames = 0;
  uint64_t fileBytes = 0;
  size_t planned = 0;                // segments begun
  std::vector<int64_t> durationsMs;  // of the segments, in order
  bool quiet = false;
  bool progressShown = false;
  // Read by the feeding thread without the mutex: a write failed, stop.
  std::atomic<bool> writeFailed{false};
  std::string lastClosedAfterFailure;
};

// Called with shared.mutex held: the status line goes before anything
// else is printed.
void clearProgress(Shared& shared) {
  if (shared.progressShown) std::fputs("\r\033[K", stderr);
  shared.progressShown = false;
}

class Progress {
 public:
  Progress(Shared& shared, bool enabled) : shared_(shared), enabled_(enabled), start_(Clock::now()) {}

  void update(int64_t mediaMs, uint64_t frames, uint64_t bytes, bool force = false) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (!force && now - last_ < kProgressInterval) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::lock_guard<std::mutex> lock(shared_.mutex);
    std::fprintf(stderr, "\r\033[K%.2f s media, %llu frames, %.2f MB, %.1f MB/s", mediaMs / 1000.0,
                 static_cast<unsigned long long>(frames), bytes / 1e6, seconds > 0 ? bytes / 1e6 / seconds : 0.0);
    std::fflush(stderr);
    shared_.progressShown = true;
  }

  void finish() {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    clearProgress(shared_);
  }

  double elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  Shared& shared_;
  bool enabled_;
  Clock::time_point start_;
  Clock::time_point last_{};
};

struct FileFacts {
  uint64_t videoFrames = 0;
  int64_t ms = 0;
  bool plays = false;  // a movie box with its tracks
};

// What a finished file holds, read back from it.
FileFacts fileFacts(const std::string& path) {
  FileFacts facts;
  MappedFile file(path);
  if (!file.ok()) return facts;
  const Mp4Info info = parseMp4(file.data());
  facts.plays = !info.malformed && !info.tracks.empty();
  for (const TrackInfo& track : info.tracks) {
    if (track.handler != "vide" || track.timescale == 0) continue;
    facts.videoFrames = track.samples;
    facts.ms = static_cast<int64_t>(track.duration * 1000 / track.timescale);
  }
  return facts;
}

// Called with shared.mutex held.
void printLine(Shared& shared, const std::string& line) {
  clearProgress(shared);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

// The library's lines go to lines while the guard lives, and back to
// standard output after it.
class PrintHookGuard {
 public:
  PrintHookGuard(const RecordingLibrary& lib, LibraryLines& lines) : lib_(lib), lines_(lines) {
    lib_.setPrintHook(&LibraryLines::hook, &lines_);
  }
  ~PrintHookGuard() {
    lib_.setPrintHook(nullptr, nullptr);
    lines_.finish();
  }
  PrintHookGuard(const PrintHookGuard&) = delete;
  PrintHookGuard& operator=(const PrintHookGuard&) = delete;

 private:
  const RecordingLibrary& lib_;
  LibraryLines& lines_;
};

OMX_ERRORTYPE onEvent(OMX_HANDLETYPE, OMX_PTR appData, OMX_EVENTTYPE event, OMX_U32, OMX_U32, OMX_PTR eventData) {
  auto& shared = *static_cast<Shared*>(appData);
  std::lock_guard<std::mutex> lock(shared.mutex);
  if ((event == OMX_EventMuxRecordStart || event == OMX_EventMuxFileClosed) && eventData != nullptr) {
    const auto* record = static_cast<const RecordFileEvent*>(eventData);
    const std::string path = std::string(record->szDir) + record->szFileName;
    if (event == OMX_EventMuxRecordStart) {
      ++shared.opened;
      if (!shared.quiet) printLine(shared, "opened " + path);
    } else {
      struct stat st {};
      const uint64_t bytes = ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
      int64_t ms = shared.closed < shared.durationsMs.size() ? shared.durationsMs[shared.closed] : 0;
      uint64_t frames = record->u64VideoFrames;
      // After a failed write the file holds what reached the medium.
      if (shared.writeFailed) {
        const FileFacts facts = fileFacts(path);
        frames = facts.videoFrames;
        ms = facts.ms;
        shared.lastClosedAfterFailure = path;
      }
      ++shared.closed;
      shared.videoFrames += frames;
      shared.fileBytes += bytes;
      char line[64];
      std::snprintf(line, sizeof(line), ": %llu frames, %.3f s, %llu bytes", static_cast<unsigned long long>(frames),
                    ms / 1000.0, static_cast<unsigned long long>(bytes));
      if (!shared.quiet) printLine(shared, "closed " + path + line);
    }
  } else if ((event == OMX_EventMuxWriteError || event == OMX_EventMuxHardwareError) && eventData != nullptr) {
    // What happened is told once the file is closed (writeFailure).
    if (shared.opened == shared.closed) {
      ++shared.openErrors;
    } else {
      shared.writeFailed = true;
      ++shared.writeErrors;
    }
  }
  shared.changed.notify_all();
  return OMX_ErrorNone;
}

// Every event has been posted by the time the last end-of-stream buffer
// is back, but they arrive on the component's own thread. A file that
// never opened sends nothing, so once every opened file has closed and the
// events have gone quiet for a while, no more will come.
void waitForCloses(Shared& shared, size_t segments) {
  const auto deadline = Clock::now() + kCloseTimeout;
  std::unique_lock<std::mutex> lock(shared.mutex);
  while (shared.closed < segments && Clock::now() < deadline) {
    const size_t before = shared.opened + shared.closed + shared.writeErrors;
    const bool changed = shared.changed.wait_for(lock, kQuietTime, [&] {
      return shared.opened + shared.closed + shared.writeErrors != before || shared.closed >= segments;
    });
    if (!changed && shared.closed >= shared.opened) break;
  }
}

OMX_ERRORTYPE onEmptyDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }

// Everything one run needs: options, inputs, the plan so far.
struct Job {
  explicit Job(const RecordOptions& o) : options(o) {}
  const RecordOptions& options;
  VideoInput video;
  AudioInput audio;
  bool hasAudio = false;
  std::optional<MetaReader> metaReader;
  std::optional<MetaAttacher> meta;
  std::string name;  // explicit name without ".mp4", or empty for capture-time names
  std::string dir;   // with '/'
  std::string side;  // with '/', or empty
  KeyMaterial key;
  int inputStatus = kExitOk;
};

// The component with its handle; tears it down in order.
class Component {
 public:
  Component(const RecordingLibrary& lib, Shared& shared) {
    handle_.nSize = sizeof(handle_);
    handle_.nVersion.s.nVersionMajor = OMX_VERSION_MAJOR;
    handle_.nVersion.s.nVersionMinor = OMX_VERSION_MINOR;
    init_ = lib.componentInit(&handle_, const_cast<char*>(kComponentName));
    if (init_ != OMX_ErrorNone) return;
    callbacks_.EventHandler = onEvent;
    callbacks_.EmptyBufferDone = onEmptyDone;
    handle_.SetCallbacks(&handle_, &callbacks_, &shared);
  }
  ~Component() {
    if (init_ != OMX_ErrorNone) return;
    OMX_STATETYPE state = OMX_StateInvalid;
    handle_.GetState(&handle_, &state);
    if (state == OMX_StateExecuting || state == OMX_StatePause) command(OMX_StateIdle);
    handle_.GetState(&handle_, &state);
    if (state == OMX_StateIdle) command(OMX_StateLoaded);
    handle_.ComponentDeInit(&handle_);
  }
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  OMX_ERRORTYPE initResult() const { return init_; }
  OMX_ERRORTYPE set(OMX_INDEXTYPE index, void* payload) { return handle_.SetConfig(&handle_, index, payload); }
  OMX_ERRORTYPE get(OMX_INDEXTYPE index, void* payload) { return handle_.GetConfig(&handle_, index, payload); }
  OMX_ERRORTYPE command(OMX_STATETYPE state) {
    return handle_.SendCommand(&handle_, OMX_CommandStateSet, state, nullptr);
  }
  OMX_ERRORTYPE empty(OMX_BUFFERHEADERTYPE& header) { return handle_.EmptyThisBuffer(&handle_, &header); }

 private:
  OMX_COMPONENTTYPE handle_{};
  OMX_CALLBACKTYPE callbacks_{};
  OMX_ERRORTYPE init_ = OMX_ErrorUndefined;
};

// The name of a file of the recording: numbered when cut into segments, and
// from the second file on also when a change of the stream's format cut it.
std::string fileName(const Job& job, size_t segment) {
  return segmentFileName(job.name, segment, job.options.segmentSeconds > 0 || segment > 0);
}

std::string checkNameLength(const Job& job, size_t segment) {
  const std::string path = job.dir + fileName(job, segment);
  if (path.size() > kMaxFileName)
    return path + ": the path is longer than " + std::to_string(kMaxFileName) + " characters";
  return {};
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Names of the segment files of an explicit name in the output directory:
// NAME_ followed by digits and ".mp4".
std::vector<std::string> segmentFilesIn(const Job& job) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(job.dir, ec)) {
    const std::string file = entry.path().filename().string();
    const std::string head = job.name + "_";
    if (!file.starts_with(head) || !file.ends_with(".mp4") || file.size() <= head.size() + 4) continue;
    const std::string number = file.substr(head.size(), file.size() - head.size() - 4);
    if (std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) names.push_back(file);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The first output of an explicit name that exists already (a recording or
// its side file), or empty. Capture-time names are made unique by the
// component instead.
std::string existingOutput(const Job& job) {
  if (job.name.empty()) return {};
  std::vector<std::string> names = segmentFilesIn(job);
  if (job.options.segmentSeconds <= 0) names.insert(names.begin(), job.name + ".mp4");
  for (const std::string& name : names) {
    if (exists(job.dir + name)) return job.dir + name;
    if (!job.side.empty() && exists(job.side + name + ".has")) return job.side + name + ".has";
  }
  return {};
}

// The names of the files, checked before any input is read: a pipe read
// once is gone.
std::string nameOutputs(Job& job) {
  const RecordOptions& o = job.options;
  job.dir = dirPrefix(o.outDir);
  if (o.encrypt) {
    job.side = dirPrefix(o.sideDir);
    if (job.side.size() > kMaxFileName) return o.sideDir + ": the path is too long";
  }
  if (o.prefix.empty()) {
    job.name = o.name.empty() ? defaultName(o.video == "-" ? std::string() : o.video) : o.name;
    if (endsWithMp4(job.name)) job.name.resize(job.name.size() - 4);
    // Later segments are checked as they start: their count is not
    // known yet.
    if (std::string e = checkNameLength(job, 0); !e.empty()) return e;
  } else if (job.dir.size() + o.prefix.size() + o.suffix.size() + 22 > kMaxFileName) {
    return job.dir + o.prefix + ": the path is longer than " + std::to_string(kMaxFileName) + " characters";
  }
  if (!o.overwrite) {
    if (std::string taken = existingOutput(job); !taken.empty())
      return taken + " exists already; --overwrite (-y) replaces it";
  }
  return {};
}

// The telemetry lines, read as the pictures go.
std::string openMeta(Job& job) {
  const RecordOptions& o = job.options;
  // Metadata times are media times of the recording, whose first picture
  // is at time 0.
  const int64_t originMs = videoFrameMs(job.video.index, o.fps);
  if (o.meta.empty()) {
    job.meta.emplace([] { return std::optional<MetaLine>(); }, originMs);
    return {};
  }
  std::string openError;
  std::unique_ptr<ByteSource> source = openSource(o.meta, openError);
  if (!source) return o.meta + ": " + openError;
  job.metaReader.emplace(std::move(source));
  job.meta.emplace([&reader = *job.metaReader] { return reader.next(); }, originMs);
  // A file that is no telemetry at all is refused before anything is
  // recorded; a bad line later ends the metadata there.
  job.meta->peek();
  if (!job.metaReader->error().empty()) return o.meta + ": " + job.metaReader->error();
  return {};
}

std::string prepare(Job& job) {
  const RecordOptions& o = job.options;
  if (std::string e = nameOutputs(job); !e.empty()) return e;
  if (o.encrypt) {
    if (std::string e = loadKeyFile(o.key, job.key); !e.empty()) return e;
  }
  if (std::string e = openVideo(o.video, job.video); !e.empty()) return e;
  if (job.video.skipped != 0)
    warn(o.video + ": skipped " + std::to_string(job.video.skipped) + " pictures before the first sync picture");
  job.video.startAhead();
  if (!o.audio.empty()) {
    if (std::string e = openAudio(o.audio, job.audio); !e.empty()) return e;
    job.hasAudio = true;
    if (job.audio.warning) warn(describe(o.audio, *job.audio.warning));
  }
  return openMeta(job);
}

// Port, codec and naming set-up in the Loaded state.
// The reorder window the stream's SPS declares; 0 when it declares none or
// none is needed: such a stream is fed in decoding order as it comes.
uint32_t declaredReorderWindow(const Job& job) {
  const int32_t depth = job.video.unit ? job.video.unit->reorderDepth : kReorderUnknown;
  return depth > 0 ? static_cast<uint32_t>(depth) : 0;
}

std::string configure(Component& c, Job& job) {
  struct Step {
    const char* what;
    OMX_ERRORTYPE result;
  };
  std::vector<Step> steps;
  MuxPortCountsConfig counts{job.hasAudio ? 1u : 0u, 1};
  steps.push_back({"add ports", c.set(OMX_IndexMuxAddPorts, &counts)});
  const uint64_t bufferSize = std::max(kMinBufferSize, job.video.unit->size);
  for (uint64_t port : {kVideoPort, kAudioPort}) {
    if (port == kAudioPort && !job.hasAudio) continue;
    OMX_PARAM_PORTDEFINITIONTYPE def{};
    def.nSize = sizeof(def);
    def.nPortIndex = port;
    def.eDomain = port == kVideoPort ? OMX_PortDomainVideo : OMX_PortDomainAudio;
    def.nBufferCountActual = 4;
    def.nBufferCountMin = 1;
    def.nBufferSize = bufferSize;
    steps.push_back({"enable port", c.set(OMX_IndexMuxEnablePort, &def)});
  }
  MuxCodecConfig videoCodec{0, job.video.codec == VideoCodec::h264 ? kCodecAvc : kCodecHevc};
  steps.push_back({"video codec", c.set(OMX_IndexMuxVideoCodec, &videoCodec)});
  MuxVideoSizeConfig size{0, job.video.width, job.video.height};
  steps.push_back({"video size", c.set(OMX_IndexMuxVideoSize, &size)});
  MuxCodecDataConfig config{kVideoPort, job.video.config.size(), job.video.config.data()};
  steps.push_back({"parameter sets", c.set(OMX_IndexMuxCodecConfigData, &config)});
  if (const uint32_t window = declaredReorderWindow(job); window != 0) {
    MuxPresentationTimeConfig presentation{1, window};
    steps.push_back({"presentation times", c.set(OMX_IndexMuxPresentationTime, &presentation)});
  }
  if (job.hasAudio) {
    const bool aac = job.audio.kind == EsKind::aac;
    MuxCodecConfig audioCodec{0, aac ? kCodecAac : kCodecPcm};
    steps.push_back({"audio codec", c.set(OMX_IndexMuxAudioCodec, &audioCodec)});
    MuxAudioFormatConfig format{0, job.audio.sampleRate, job.audio.bitsPerSample, job.audio.channels};
    steps.push_back({"audio format", c.set(OMX_IndexMuxAudioFormat, &format)});
    if (aac) {
      MuxDecoderConfig dsi{0, 0, job.audio.decoderConfig.size(), job.audio.decoderConfig.data()};
      steps.push_back({"audio decoder config", c.set(OMX_IndexMuxAudioDecoderConfig, &dsi)});
    }
  }
  MuxSwitchConfig audioOn{job.hasAudio ? 1u : 0u};
  steps.push_back({"audio enable", c.set(OMX_IndexMuxAudioEnable, &audioOn)});
  for (uint32_t domain : {MUX_DOMAIN_VIDEO, MUX_DOMAIN_AUDIO}) {
    if (domain == MUX_DOMAIN_AUDIO && !job.hasAudio) continue;
    MuxAllocatePortConfig alloc{domain, 0};
    steps.push_back({"allocate port", c.get(OMX_IndexMuxAllocatePort, &alloc)});
  }
  if (!job.options.prefix.empty()) {
    MuxFileNamingConfig naming{};
    putText(naming.szDir, job.dir);
    putText(naming.szPrefix, job.options.prefix);
    putText(naming.szSuffix, job.options.suffix);
    putText(naming.szSidePath, job.side);
    steps.push_back({"file naming", c.set(OMX_IndexMuxFileNaming, &naming)});
  }
  if (!job.options.prefix.empty()) {
    MuxSwitchConfig unique{1};
    steps.push_back({"unique names", c.set(OMX_IndexMuxUniqueNames, &unique)});
  }
  MuxSwitchConfig encryption{job.options.encrypt ? 1u : 0u};
  steps.push_back({"encryption", c.set(OMX_IndexMuxEncryption, &encryption)});
  if (job.options.timedFlushSeconds != 0) {
    MuxSwitchConfig flush{job.options.timedFlushSeconds};
    steps.push_back({"timed flush", c.set(OMX_IndexMuxTimedFlush, &flush)});
  }
  MuxSwitchConfig checkpoint{job.options.checkpointSeconds};
  steps.push_back({"checkpoint", c.set(OMX_IndexMuxCheckpoint, &checkpoint)});
  MuxSwitchConfig writeThread{job.options.writeThread ? 1u : 0u};
  steps.push_back({"write thread", c.set(OMX_IndexMuxWriteThread, &writeThread)});
  for (const Step& step : steps) {
    if (step.result != OMX_ErrorNone)
      return std::string("the component refused the ") + step.what + " set-up (error " + hexCode(step.result) + ")";
  }
  return {};
}

// Feeds the inputs as they are read: video and audio interleaved by time
// (video first at equal times, since a file opens at its picture), one
// segment after the other.
class Feeder {
 public:
  Feeder(Component& c, Job& job, Shared& shared, Progress& progress)
      : c_(c), job_(job), shared_(shared), progress_(progress), fps_(job.options.fps) {
    // Pictures that come out of presentation order are stamped with
    // their presentation times, from their order counts.
    if (declaredReorderWindow(job) != 0)
      order_.emplace(job.video.codec == VideoCodec::h264 ? kAvcPocStep : kHevcPocStep);
    wallStartMs_ =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    originMs_ = videoFrameMs(job.video.index, fps_);
    paceStart_ = Clock::now();
    // Audio before the first picture has nothing to go with.
    while (job_.hasAudio && job_.audio.buffer && job_.audio.ms < originMs_) job_.audio.advance();
  }

  std::string run() {
    for (size_t index = 0; job_.video.unit && !stopRequested() && !stopped_; ++index) {
      // The close of the last file may have failed: a full card takes
      // no new file.
      if (index != 0 && writeFailedBelow()) {
        stopped_ = true;
        break;
      }
      if (std::string e = segment(index); !e.empty()) return e;
    }
    return {};
  }

  uint64_t frames() const { return frames_; }
  uint64_t audioBuffers() const { return audioBuffers_; }
  uint64_t bytes() const { return bytes_; }
  int64_t mediaMs() const { return mediaMs_; }
  int64_t totalMs() const { return totalMs_; }
  size_t refused() const { return refused_; }
  // Feeding ended before the input did (a stop signal or a failed write).
  bool stopped() const { return stopped_; }

  bool stopRequested() const { return StopSignals::received() != 0 || shared_.writeFailed.load(); }
  int64_t originMs() const { return originMs_; }

 private:
  // The pictures from video.index up to the next one that starts a
  // segment (seen as the splitter's next unit, so the input is read
  // once), with the audio that starts before that picture; the last
  // segment takes all the audio that is left. The segment's planned end,
  // which the component needs only when it finishes the file, is given
  // once it is known.
  std::string segment(size_t index) {
    VideoInput& video = job_.video;
    AudioInput& audio = job_.audio;
    const uint64_t streamId = index + 1;
    const int64_t startMs = videoFrameMs(video.index, fps_);
    const int64_t segmentMs = std::llround(job_.options.segmentSeconds * 1000);
    {
      std::lock_guard<std::mutex> lock(shared_.mutex);
      shared_.durationsMs.push_back(0);
      ++shared_.planned;
    }
    for (uint64_t port : {kVideoPort, kAudioPort}) {
      if (port == kAudioPort && !job_.hasAudio) continue;
      MuxAddStreamConfig stream{streamId, port, 0, 0, index, 0};
      if (OMX_ERRORTYPE r = c_.set(OMX_IndexMuxAddStream, &stream); r != OMX_ErrorNone)
        return "the component refused a new recording stream (error " + hexCode(r) + ")";
    }
    if (!job_.name.empty()) {
      if (std::string e = checkNameLength(job_, index); !e.empty()) return e;
      MuxFileNamingConfig naming{};
      naming.bExplicit = 1;
      putText(naming.szNextName, job_.dir + fileName(job_, index));
      putText(naming.szNextSidePath, job_.side);
      if (OMX_ERRORTYPE r = c_.set(OMX_IndexMuxFileNaming, &naming); r != OMX_ErrorNone)
        return "the component refused the file name (error " + hexCode(r) + ")";
    }
    if (std::string e = startFormat(*video.unit); !e.empty()) return e;
    if (leadingLost_) {
      leadingLost_ = false;
      if (!warnedLeading_) warnLeadingLost(index, video.unit->offset);
    }
    bool firstVideo = true;
    bool firstAudio = true;
    // Whether the unit at video.index starts the next file, decided once.
    std::optional<uint64_t> decidedFor;
    bool cutHere = false;
    bool formatCut = false;
    for (;;) {
      const int64_t videoMs = video.unit ? videoFrameMs(video.index, fps_) : 0;
      if (video.unit && !firstVideo && decidedFor != video.index) {
        decidedFor = video.index;
        // A new file starts at the first sync picture from a change
        // of the parameter sets' format on.
        formatCut = (formatFrom_ || video.unit->formatChange) && video.unit->sync;
        const CutChoice choice = startsSegment(*video.unit, video.following(), videoMs - startMs, segmentMs);
        cutHere = formatCut || choice.cut;
        leadingLost_ = cutHere && !formatCut && choice.leadingLost;
      }
      const bool haveVideo = video.unit && (firstVideo || !cutHere);
      // Audio up to the picture that starts the next segment, or all
      // that is left after the last picture.
      const bool haveAudio = job_.hasAudio && audio.buffer && (haveVideo || !video.unit || audio.ms < videoMs);
      if (!haveVideo && !haveAudio) break;
      const bool takeVideo = haveVideo && (!haveAudio || videoMs <= audio.ms);
      // The file of this segment is finished as at the end of input:
      // a segment whose picture never went in has nothing to finish.
      if (pace(takeVideo ? videoMs : audio.ms)) {
        stopped_ = true;
        if (firstVideo) {
          unplan();
          return {};
        }
        break;
      }
      if (takeVideo) {
        const AccessUnit& unit = *video.unit;
        uint32_t flags = unit.sync ? OMX_BUFFERFLAG_SYNCFRAME : 0;
        if (firstVideo) flags |= OMX_BUFFERFLAG_STARTTIME;
        firstVideo = false;
        noteFormat(unit);
        feed(streamId, kVideoPort, unit.data, presentationMs(unit, video.index, videoMs), flags,
             job_.meta->take(videoMs, startMs));
        ++frames_;
        mediaMs_ = videoMs - originMs_;
        video.advance();
      } else {
        feed(streamId, kAudioPort, *audio.buffer, audio.ms, firstAudio ? OMX_BUFFERFLAG_STARTTIME : 0, kNoMeta);
        firstAudio = false;
        ++audioBuffers_;
        audio.advance();
      }
      progress_.update(mediaMs_, frames_, bytes_);
    }
    // Up to the next picture, or one picture past the last.
    if (std::string e = settle(streamId, std::max<int64_t>(videoFrameMs(video.index, fps_) - startMs, 0)); !e.empty())
      return e;
    if (formatCut && video.unit && !stopped_) warnFormatChange(index + 1, *video.unit);
    feed(streamId, kVideoPort, {}, 0, OMX_BUFFERFLAG_EOS, kNoMeta);
    if (job_.hasAudio) feed(streamId, kAudioPort, {}, 0, OMX_BUFFERFLAG_EOS, kNoMeta);
    return {};
  }

  // Asks the component itself: its events may still be on their way.
  bool writeFailedBelow() {
    MuxWriteFailureConfig failure{};
    if (c_.get(OMX_IndexMuxWriteFailure, &failure) != OMX_ErrorNone || failure.s32MuxCode == 0) return false;
    shared_.writeFailed = true;
    return true;
  }

  // A segment that ends before its first picture opens no file.
  void unplan() {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    --shared_.planned;
    shared_.durationsMs.pop_back();
  }

  // The segment lasts durationMs: the component's planned end, and what
  // the file-closed line reports.
  std::string settle(uint64_t streamId, int64_t durationMs) {
    {
      std::lock_guard<std::mutex> lock(shared_.mutex);
      shared_.durationsMs.back() = durationMs;
    }
    totalMs_ += durationMs;
    MuxStreamPlanConfig plan{streamId, durationMs};
    if (OMX_ERRORTYPE r = c_.set(OMX_IndexMuxStreamPlanEnd, &plan); r != OMX_ErrorNone)
      return "the component refused the end of a recording stream (error " + hexCode(r) + ")";
    return {};
  }

  // With --realtime, waits until the buffer's media time has come on the
  // wall clock. True when feeding is to stop. Timed flush is paced as
  // well: the component writes its queue out by the wall clock, so a
  // faster feed would only make the queue grow.
  bool pace(int64_t ms) {
    if (job_.options.realtime || job_.options.timedFlushSeconds != 0) {
      const auto due = paceStart_ + std::chrono::milliseconds(ms - originMs_);
      while (!stopRequested() && Clock::now() < due)
        std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), kPaceSlice));
    }
    return stopRequested();
  }

  // A change of format seen on a picture that is no sync picture waits
  // for the next one; a sync picture starts a file with what is in force.
  void noteFormat(const AccessUnit& unit) {
    if (unit.sync)
      formatFrom_.reset();
    else if (unit.formatChange)
      formatFrom_ = unit;
  }

  // A file that starts where the format changed gets the parameter sets
  // and picture size in force from there on.
  std::string startFormat(const AccessUnit& unit) {
    const AccessUnit* change = unit.formatChange ? &unit : formatFrom_ ? &*formatFrom_ : nullptr;
    if (change == nullptr || !change->config) return {};
    MuxCodecDataConfig config{kVideoPort, change->config->size(), const_cast<uint8_t*>(change->config->data())};
    MuxVideoSizeConfig size{0, change->width, change->height};
    if (OMX_ERRORTYPE r = c_.set(OMX_IndexMuxCodecConfigData, &config); r != OMX_ErrorNone)
      return "the component refused the new parameter sets (error " + hexCode(r) + ")";
    if (OMX_ERRORTYPE r = c_.set(OMX_IndexMuxVideoSize, &size); r != OMX_ErrorNone)
      return "the component refused the new picture size (error " + hexCode(r) + ")";
    return {};
  }

  void warnLine(const std::string& message) {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    if (shared_.progressShown) std::fputs("\r\033[K", stderr);
    shared_.progressShown = false;
    warn(message);
  }

  std::string nextFileText(size_t index) const {
    return job_.name.empty() ? std::string("the next file") : job_.dir + fileName(job_, index);
  }

  void warnFormatChange(size_t next, const AccessUnit& unit) {
    const bool here = unit.formatChange || !formatFrom_;
    const AccessUnit& change = here ? unit : *formatFrom_;
    const std::string start =
        here ? std::string("this picture") : "the sync picture at byte " + std::to_string(unit.offset);
    warnLine(describe(job_.video.path,
                      EsError{change.offset, "the parameter sets change (picture size " + std::to_string(change.width) +
                                                 "x" + std::to_string(change.height) + " from here on); " +
                                                 nextFileText(next) + " starts at " + start}));
  }

  void warnLeadingLost(size_t index, uint64_t offset) {
    warnedLeading_ = true;
    warnLine(
        describe(job_.video.path, EsError{offset,
                                          "no IDR, BLA or CRA picture without leading pictures within twice the "
                                          "segment length; " +
                                              nextFileText(index) +
                                              " starts at this CRA picture, and the leading (RASL) pictures after it "
                                              "cannot be decoded in it"}));
  }

  // The time a picture is stamped with: its decoding-order time, or with
  // presentation times its place in presentation order.
  int64_t presentationMs(const AccessUnit& unit, uint64_t index, int64_t decodingMs) {
    if (!order_ || !unit.poc) return decodingMs;
    return videoFrameMs(order_->next(*unit.poc, unit.pocReset, index), fps_);
  }

  void feed(uint64_t streamId, uint64_t port, Bytes data, int64_t ms, uint32_t flags, const std::string& meta) {
    OMX_BUFFERHEADERTYPE header{};
    header.nSize = sizeof(header);
    // The component only reads the payload.
    header.pBuffer = const_cast<OMX_U8*>(data.data());
    header.nAllocLen = data.size();
    header.nFilledLen = data.size();
    header.nTimeStamp = ms;
    header.nFlags = flags;
    header.nInputPortIndex = port;
    header.nStreamId = streamId;
    header.nCaptureTime = wallStartMs_ + (ms - originMs_);
    if (!meta.empty()) {
      // The component may keep and release the record itself, so it
      // is allocated on its own; only pictures with metadata get one.
      auto* extra = static_cast<MuxBufferExtra*>(std::calloc(1, sizeof(MuxBufferExtra)));
      auto* bytes = static_cast<uint8_t*>(std::malloc(meta.size()));
      if (extra != nullptr && bytes != nullptr) {
        std::memcpy(bytes, meta.data(), meta.size());
        extra->u32Type = MUX_EXTRA_TYPE_METADATA;
        extra->u64Size = meta.size();
        extra->pbyData = bytes;
        header.pExtraData = extra;
      } else {
        std::free(extra);
        std::free(bytes);
      }
    }
    if (c_.empty(header) != OMX_ErrorNone) ++refused_;
    // A buffer comes back with its extra record unless the component
    // released it (and then cleared the pointer).
    if (header.pExtraData != nullptr) {
      std::free(header.pExtraData->pbyData);
      std::free(header.pExtraData);
    }
    bytes_ += data.size();
  }

  inline static const std::string kNoMeta;

  Component& c_;
  Job& job_;
  Shared& shared_;
  Progress& progress_;
  double fps_;
  int64_t wallStartMs_ = 0;
  int64_t originMs_ = 0;
  uint64_t frames_ = 0;
  uint64_t audioBuffers_ = 0;
  uint64_t bytes_ = 0;
  int64_t mediaMs_ = 0;
  int64_t totalMs_ = 0;
  size_t refused_ = 0;
  bool warnedLeading_ = false;
  bool leadingLost_ = false;              // the next file starts at a CRA picture that loses its RASL pictures
  std::optional<AccessUnit> formatFrom_;  // a format change waiting for a sync picture
  std::optional<PresentationIndex> order_;
  bool stopped_ = false;
  Clock::time_point paceStart_;
};

// The library's spill files go to a directory of this run's own (through
// TMPDIR), so that an exit that cannot wait for the library still leaves
// none behind.
class SpillDir {
 public:
  std::string make() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/mp4rec-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      return pattern + ": cannot create a directory for temporary files: " + std::strerror(errno);
    path_ = pattern;
    ::setenv("TMPDIR", path_.c_str(), 1);
    return {};
  }
  void removeAll() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ~SpillDir() { removeAll(); }

 private:
  std::string path_;
};

void reportStop(Shared& shared, int signal, int64_t mediaMs) {
  std::lock_guard<std::mutex> lock(shared.mutex);
  clearProgress(shared);
  if (shared.quiet) return;
  char line[128];
  std::snprintf(line, sizeof(line), "mp4rec: %s: stopped at media time %.3f s; finishing the recording\n",
                StopSignals::name(signal), mediaMs / 1000.0);
  std::fputs(line, stderr);
}

// Says what became of the file whose write failed: the system's reason,
// where, and what the file kept. A file that kept no frame goes.
void reportWriteFailure(const Job& job, Shared& shared, const MuxWriteFailureConfig& failure, int64_t originMs) {
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (shared.progressShown) std::fputs("\r\033[K", stderr);
  shared.progressShown = false;
  const std::string name = failure.szFileName;
  const std::string path = std::string(failure.szDir) + name;
  const std::string reason = failure.s32SysError != 0 ? std::strerror(failure.s32SysError)
                                                      : "write error " + std::to_string(failure.s32MuxCode);
  char where[64];
  std::snprintf(where, sizeof(where), " at media time %.3f s", (failure.s64Timestamp - originMs) / 1000.0);
  const FileFacts facts = fileFacts(path);
  if (failure.bFinished == 0 || !facts.plays) {
    error(path + ": " + reason + where + "; the file could not be finished");
    return;
  }
  if (facts.videoFrames == 0) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (!job.side.empty()) std::filesystem::remove(job.side + name + ".has", ec);
    error(path + ": " + reason + where + "; no frame reached the file, so it was removed");
    return;
  }
  char kept[96];
  std::snprintf(kept, sizeof(kept), "; kept %llu frames, %.1f s", static_cast<unsigned long long>(facts.videoFrames),
                facts.ms / 1000.0);
  error(path + ": " + reason + where + kept);
}

// A stream that broke off was recorded up to the break; say where it broke.
void reportInputErrors(Job& job, Shared& shared, uint64_t frames, uint64_t audioBuffers) {
  std::lock_guard<std::mutex> lock(shared.mutex);
  clearProgress(shared);
  if (job.video.error()) {
    warn(describe(job.video.path, *job.video.error()) + "; recording the " + std::to_string(frames) +
         " pictures before it");
    job.inputStatus = kExitBadInput;
  }
  if (job.hasAudio && job.audio.error()) {
    warn(describe(job.audio.path, *job.audio.error()) + "; recording the " + std::to_string(audioBuffers) +
         " buffers before it");
    job.inputStatus = kExitBadInput;
  }
  if (!job.metaReader) return;
  // A stream of live telemetry may never end: its lines are not counted.
  const size_t left = job.metaReader->sized() ? job.meta->remaining() : 0;
  if (!job.metaReader->error().empty()) {
    warn(job.options.meta + ": " + job.metaReader->error() + "; the lines from there on are not recorded");
    job.inputStatus = kExitBadInput;
  } else if (left != 0) {
    warn(job.options.meta + ": " + std::to_string(left) + " lines come after the last picture and are not recorded");
  }
}

int record(Job& job) {
  const RecordOptions& o = job.options;
  const std::string libDir = defaultLibDir();
  RecordingLibrary lib;
  if (std::string e = openRecordingLibrary(libDir, lib); !e.empty()) {
    error(e);
    return kExitWriteFailed;
  }
  if (std::string e = makeDir(o.outDir, "output directory"); !e.empty()) {
    error(e);
    return kExitBadInput;
  }
  if (o.encrypt) {
    if (std::string e = makeDir(o.sideDir, "side-file directory"); !e.empty()) {
      error(e);
      return kExitBadInput;
    }
  }
  ProtectedLayer layer;
  if (o.encrypt) {
    const std::string otp = o.otp.empty() ? o.key + ".otp" : o.otp;
    if (std::string e = layer.open(lib, libDir, job.key, otp); !e.empty()) {
      error(e);
      return kExitWriteFailed;
    }
  }

  SpillDir spill;
  if (std::string e = spill.make(); !e.empty()) {
    error(e);
    return kExitWriteFailed;
  }
  // Spill files are removed by the library as it finishes; an immediate
  // exit takes what is left with it.
  StopSignals signals([&spill] { spill.removeAll(); });

  Shared shared;
  shared.quiet = o.quiet();
  LibraryLines libraryLines(o.verbosity, [&shared](const std::string& text) {
    std::lock_guard<std::mutex> lock(shared.mutex);
    clearProgress(shared);
    std::fprintf(stderr, "%s\n", text.c_str());
  });
  PrintHookGuard hook(lib, libraryLines);
  const bool showProgress =
      o.progress == ProgressMode::on || (o.progress == ProgressMode::automatic && ::isatty(STDERR_FILENO));
  Progress progress(shared, showProgress);
  int status = kExitOk;
  uint64_t frames = 0, audioBuffers = 0, bytes = 0;
  int64_t totalMs = 0;
  {
    Component component(lib, shared);
    if (component.initResult() != OMX_ErrorNone) {
      error("cannot create the component (error " + hexCode(component.initResult()) + ")");
      return kExitWriteFailed;
    }
    if (std::string e = configure(component, job); !e.empty()) {
      error(e);
      return kExitWriteFailed;
    }
    for (OMX_STATETYPE state : {OMX_StateIdle, OMX_StateExecuting}) {
      if (OMX_ERRORTYPE r = component.command(state); r != OMX_ErrorNone) {
        error("the component did not change state (error " + hexCode(r) + ")");
        return kExitWriteFailed;
      }
    }
    MuxRecordControlConfig on{1, 0};
    component.set(OMX_IndexMuxRecordControl, &on);
    Feeder feeder(component, job, shared, progress);
    if (std::string e = feeder.run(); !e.empty()) {
      error(e);
      status = kExitWriteFailed;
    }
    progress.update(feeder.mediaMs(), feeder.frames(), feeder.bytes(), true);
    if (const int signal = StopSignals::received(); signal != 0 && feeder.stopped())
      reportStop(shared, signal, feeder.mediaMs());
    reportInputErrors(job, shared, feeder.frames(), feeder.audioBuffers());
    size_t planned = 0;
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      planned = shared.planned;
    }
    waitForCloses(shared, planned);
    MuxWriteFailureConfig failure{};
    if (component.get(OMX_IndexMuxWriteFailure, &failure) == OMX_ErrorNone && failure.s32MuxCode != 0)
      reportWriteFailure(job, shared, failure, feeder.originMs());
    MuxRecordControlConfig off{0, 0};
    component.set(OMX_IndexMuxRecordControl, &off);
    if (feeder.refused() != 0) {
      error(std::to_string(feeder.refused()) + " buffers were refused by the component");
      status = kExitWriteFailed;
    }
    frames = feeder.frames();
    totalMs = feeder.totalMs();
    audioBuffers = feeder.audioBuffers();
    bytes = feeder.bytes();
  }
  progress.finish();

  std::lock_guard<std::mutex> lock(shared.mutex);
  if (shared.opened < shared.planned) {
    // The protected layer says why a file it was to protect did not open.
    const char* why = o.encrypt && lib.kscOpenError != nullptr ? lib.kscOpenError() : "";
    if (why != nullptr && *why != '\0') error(why);
    error(std::to_string(shared.planned - shared.opened) + " of " + std::to_string(shared.planned) +
          " files could not be opened (see the component's messages above)");
    status = kExitWriteFailed;
  }
  if (shared.closed < shared.opened) {
    error(std::to_string(shared.opened - shared.closed) + " files were not closed");
    status = kExitWriteFailed;
  }
  if (shared.writeErrors != 0) status = kExitWriteFailed;
  if (shared.videoFrames != frames && status == kExitOk) {
    error("the files hold " + std::to_string(shared.videoFrames) + " video frames of the " + std::to_string(frames) +
          " fed");
    status = kExitWriteFailed;
  }
  if (!o.quiet()) {
    const double seconds = progress.elapsed();
    char line[256];
    std::snprintf(line, sizeof(line),
                  "recorded %zu files: %llu video frames, %llu audio buffers, %.3f s, %llu bytes in %.2f s "
                  "(%.1f MB/s)",
                  shared.closed, static_cast<unsigned long long>(shared.videoFrames),
                  static_cast<unsigned long long>(audioBuffers), totalMs / 1000.0,
                  static_cast<unsigned long long>(shared.fileBytes), seconds,
                  seconds > 0 ? bytes / 1e6 / seconds : 0.0);
    printLine(shared, line);
  }
  return status != kExitOk ? status : job.inputStatus;
}

}  // namespace

int runRecord(const RecordOptions& options) {
  Job job(options);
  if (std::string e = prepare(job); !e.empty()) {
    error(e);
    return kExitBadInput;
  }
  return record(job);
}

}  // namespace mp4rec

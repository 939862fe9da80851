// The component as an application sees it: the shared library opened with
// dlopen, configured through SetConfig only, fed the committed fixtures.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "component_harness.h"
#include "platform/omx/omx_vendor.h"
#include "support/es_split.h"
#include "support/mp4_parse.h"

namespace {

using mux_app::Component;
using mux_app::Event;
using mux_app::TempDir;

constexpr uint64_t kStream = 7;
constexpr int64_t kCapture = 1766415600000;  // ms since the epoch
constexpr int64_t kPlanEnd = 2000;           // the fixtures last 2 s

// Components are locals of the test bodies, so they are destroyed before the library handle and
// the temp directory that belong to the fixture.
class ComponentApp : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests use the
  // library entry and the directory without checking them again.
  void SetUp() override {
    ASSERT_NE(m_lib.entry(), nullptr) << m_lib.error();
    ASSERT_FALSE(m_dir.path().empty());
  }

  // A component set up for the fixtures, recording into the temp dir.
  std::unique_ptr<Component> make(const mux_app::Fixtures& stFix) {
    auto pComponent = std::make_unique<Component>(m_lib.entry());
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this
    // function has to return the component.
    EXPECT_EQ(pComponent->initResult(), OMX_ErrorNone);
    pComponent->setupPorts(stFix);
    // The directory includes its trailing slash, and the start event is expected to report it in
    // that same form.
    pComponent->naming(m_dir.path() + "/", "rec");
    return pComponent;
  }

  // The name depends on the capture time, so tests that record several files under the prefix in
  // one directory use times at least 1000 ms apart.
  std::string named(int64_t s64Capture) const { return "rec_" + mux_app::timeText(s64Capture) + ".mp4"; }

  // Returns the bytes between the end of the box header and the end of the box, so that tests
  // compare the metadata alone.
  std::vector<uint8_t> metaPayload(const std::string& sPath) {
    const std::vector<uint8_t> file = es::readFile(sPath);
    const std::vector<mp4::Box> boxes = mp4::parseFile(file);
    const mp4::Box& meta = mp4::get(boxes, "moov/meta");
    return mp4::bytes(file, meta.payload(), meta.end() - meta.payload());
  }

  mux_app::SharedLibrary m_lib;
  TempDir m_dir;
};

// Reduces the events to their types, so one comparison checks order and number together and a
// stray event shows up as an extra entry.
std::vector<OMX_EVENTTYPE> kinds(const std::vector<Event>& events) {
  std::vector<OMX_EVENTTYPE> out;
  for (const Event& e : events) out.push_back(e.eEvent);
  return out;
}

TEST_F(ComponentApp, RecordsTheFixturesAndReportsStartFirstFrameAndClose) {
  const mux_app::Fixtures& stFix = mux_app::fixtures();
  auto pComponent = make(stFix);
  // 11 and 22 are the test's own values, which the closed event has to hand back as its two
  // values.
  pComponent->addStream(kStream, 0, kPlanEnd, 11, 22);
  pComponent->record(1);
  pComponent->start();
  pComponent->feedAll(kStream, stFix.frames, kCapture);
  // Events arrive on another thread, so the list and the file may be examined only after the wait.
  // The closed event comes last for a file, so by then the earlier ones are in the list.
  ASSERT_TRUE(pComponent->waitFor(OMX_EventMuxFileClosed));

  const std::vector<Event> events = pComponent->vendorEvents();
  ASSERT_EQ(kinds(events),
            (std::vector<OMX_EVENTTYPE>{OMX_EventMuxRecordStart, OMX_EventMuxFirstVideoFrame, OMX_EventMuxFileClosed}));
  for (const Event& e : events) EXPECT_NE(e.threadId, std::this_thread::get_id()) << "delivered on the feeding thread";
  EXPECT_EQ(events[0].sDir, m_dir.path() + "/");
  EXPECT_EQ(events[0].sFileName, named(kCapture));
  EXPECT_EQ(events[0].u64Value1, 0u);
  EXPECT_EQ(events[0].u64Value2, static_cast<uint64_t>(kPlanEnd));
  // The first video frame counts here and has time 0, so both the timestamp and the value are 0.
  EXPECT_EQ(events[1].s64Timestamp, 0);
  EXPECT_EQ(events[1].s64Value, 0);
  EXPECT_EQ(events[2].sFileName, named(kCapture));
  EXPECT_EQ(events[2].u64Value1, 11u);
  EXPECT_EQ(events[2].u64Value2, 22u);
  EXPECT_EQ(events[2].u64VideoFrames, stFix.u32VideoFrames);
  // The 2 beyond the frames are the end-of-stream buffers, one for each port, which come back like
  // data buffers.
  EXPECT_EQ(pComponent->buffersDone(), stFix.frames.size() + 2);

  const std::string sPath = m_dir.path() + "/" + named(kCapture);
  mux_app::expectPlayable(sPath, stFix);
  // A file that got no metadata carries one neutral 4-byte record.
  EXPECT_EQ(metaPayload(sPath), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(ComponentApp, TimedFlushWritesTheSameSamplesAsDirectMode) {
  const mux_app::Fixtures& stFix = mux_app::fixtures();
  std::string asPath[2];
  for (int mode = 0; mode < 2; ++mode) {
    auto pComponent = make(stFix);
    // One second apart, so that the two recordings get different names in the same directory.
    const int64_t s64Capture = kCapture + mode * 1000;
    pComponent->addStream(kStream, 0, kPlanEnd);
    pComponent->record(1);
    // The pause of 1100 ms below is chosen to outlast this interval of 1.
    if (mode == 1) pComponent->timedFlush(1);
    pComponent->start();
    const size_t half = stFix.frames.size() / 2;
    // Fed one buffer at a time so that the pause can fall in the middle. The end of stream must
    // then be sent by hand on both ports.
    for (size_t i = 0; i < stFix.frames.size(); ++i) {
      // One interval passes halfway, so the queue is written out once
      // before the end as well as at the close.
      if (mode == 1 && i == half) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      pComponent->feed(kStream, stFix.frames[i], s64Capture);
    }
    pComponent->endOfStream(kStream, mux_app::kVideoPort);
    pComponent->endOfStream(kStream, mux_app::kAudioPort);
    ASSERT_TRUE(pComponent->waitFor(OMX_EventMuxFileClosed));
    // The flush in the middle of the recording must not show up as an event of its own.
    EXPECT_EQ(
        kinds(pComponent->vendorEvents()),
        (std::vector<OMX_EVENTTYPE>{OMX_EventMuxRecordStart, OMX_EventMuxFirstVideoFrame, OMX_EventMuxFileClosed}));
    asPath[mode] = m_dir.path() + "/" + named(s64Capture);
    mux_app::expectPlayable(asPath[mode], stFix);
  }
  const std::string sDirect = mux_app::probePackets(asPath[0]);
  // Two failed probes would both give an empty text and compare equal, so the first result is
  // checked for content.
  EXPECT_FALSE(sDirect.empty());
  EXPECT_EQ(mux_app::probePackets(asPath[1]), sDirect);
}

TEST_F(ComponentApp, RecordsTwoFilesInARowAndUsesTheNextNameOnce) {
  const mux_app::Fixtures& stFix = mux_app::fixtures();
  auto pComponent = make(stFix);
  const std::string sFirst = m_dir.path() + "/first.mp4";
  // Takes a whole path, unlike naming, which takes a directory and a prefix.
  pComponent->nextName(sFirst);
  pComponent->addStream(kStream, 0, kPlanEnd);
  pComponent->record(1);
  pComponent->start();
  pComponent->feedAll(kStream, stFix.frames, kCapture);
  ASSERT_TRUE(pComponent->waitFor(OMX_EventMuxFileClosed, 1));
  // The stream ended with its file; it is added again for the next one.
  const int64_t s64Second = kCapture + 5000;
  pComponent->addStream(kStream, 0, kPlanEnd);
  pComponent->feedAll(kStream, stFix.frames, s64Second);
  // The count covers the closed events since the component was made, not since the last wait, so
  // the second file is awaited with 2.
  ASSERT_TRUE(pComponent->waitFor(OMX_EventMuxFileClosed, 2));

  const std::vector<Event> events = pComponent->vendorEvents();
  ASSERT_EQ(kinds(events),
            (std::vector<OMX_EVENTTYPE>{OMX_EventMuxRecordStart, OMX_EventMuxFirstVideoFrame, OMX_EventMuxFileClosed,
                                        OMX_EventMuxRecordStart, OMX_EventMuxFirstVideoFrame, OMX_EventMuxFileClosed}));
  // A file named through nextName is reported with an empty directory and its whole path as the
  // name. The second file is back to directory and prefix, which shows that the given name served
  // for one file.
  EXPECT_EQ(events[0].sDir, "");
  EXPECT_EQ(events[0].sFileName, sFirst);
  EXPECT_EQ(events[2].u64VideoFrames, stFix.u32VideoFrames);
  EXPECT_EQ(events[3].sDir, m_dir.path() + "/");
  EXPECT_EQ(events[3].sFileName, named(s64Second));
  EXPECT_EQ(events[5].u64VideoFrames, stFix.u32VideoFrames);
  mux_app::expectPlayable(sFirst, stFix);
  mux_app::expectPlayable(m_dir.path() + "/" + named(s64Second), stFix);
}

// Presentation-time mode with a stream that does not reorder: decoding
// times equal the presentation times, no offsets, no edit list.
TEST_F(ComponentApp, PresentationTimesInDecodingOrderChangeNoPacket) {
  const mux_app::Fixtures& stFix = mux_app::fixtures();
  std::string asPath[2];
  // The loop variable is the value of the mode, the index of the path and the number of seconds
  // added to the capture time.
  for (uint32_t u32Mode = 0; u32Mode < 2; ++u32Mode) {
    auto pComponent = make(stFix);
    MuxPresentationTimeConfig stMode{u32Mode, 0};
    ASSERT_EQ(pComponent->set(OMX_IndexMuxPresentationTime, &stMode), OMX_ErrorNone);
    const int64_t s64Capture = kCapture + u32Mode * 1000;
    pComponent->addStream(kStream, 0, kPlanEnd);
    pComponent->record(1);
    pComponent->start();
    pComponent->feedAll(kStream, stFix.frames, s64Capture);
    ASSERT_TRUE(pComponent->waitFor(OMX_EventMuxFileClosed));
    asPath[u32Mode] = m_dir.path() + "/" + named(s64Capture);
    mux_app::expectPlayable(asPath[u32Mode], stFix);
  }
  // asPath[1] is the file recorded with the mode on; the boxes are looked up in that one, and its
  // packets are then compared with those of the other file.
  const std::vector<uint8_t> file = es::readFile(asPath[1]);
  const std::vector<mp4::Box> boxes = mp4::parseFile(file);
  EXPECT_EQ(mp4::find(boxes, "moov/trak[0]/edts"), nullptr);
  EXPECT_EQ(mp4::find(boxes, "moov/trak[0]/mdia/minf/stbl/ctts"), nullptr);
  const std::string sOff = mux_app::probePackets(asPath[0]);
  EXPECT_FALSE(sOff.empty());
  EXPECT_EQ(mux_app::probePackets(asPath[1]), sOff);
}

TEST_F(ComponentApp, FirstFrameEventWaitsForACountingFrame) {
  const mux_app::Fixtures& stFix = mux_app::fixtures();
  auto pComponent = make(stFix);
  pComponent->addStream(kStream, 0, kPlanEnd);
  pComponent->record(1);
  pComponent->start();
  std::vector<mux_app::Frame> frames = stFix.frames;
  // Changed in a copy, because the fixtures are handed out as const. The flag is added to those
  // already there, so the buffer still starts the recording.
  frames.front().u32Flags |= OMX_BUFFERFLAG_MUX_NOTFIRST;
  pComponent->feedAll(kStream, frames, kCapture);
  ASSERT_TRUE(pComponent->waitFor(OMX_EventMuxFileClosed));
  const std::vector<Event> events = pComponent->vendorEvents();
  ASSERT_EQ(kinds(events),
            (std::vector<OMX_EVENTTYPE>{OMX_EventMuxRecordStart, OMX_EventMuxFirstVideoFrame, OMX_EventMuxFileClosed}));
  // The second video frame is now the first that counts, so its time is expected in the
  // first-frame event and as the first delta of the closed event.
  const int64_t s64Second = es::frameTimeMs(1, 1, 30);
  EXPECT_EQ(events[1].s64Timestamp, s64Second);
  EXPECT_EQ(events[1].s64Value, s64Second);
  EXPECT_EQ(events[2].s64FirstDelta, s64Second);
  // The frame that was passed over for the event is still stored, so the total does not change.
  EXPECT_EQ(events[2].u64VideoFrames, stFix.u32VideoFrames);
}

TEST_F(ComponentApp, AttachedMetadataGoesIntoTheMetaBox) {
  const mux_app::Fixtures& stFix = mux_app::fixtures();
  auto pComponent = make(stFix);
  pComponent->addStream(kStream, 0, kPlanEnd);
  pComponent->record(1);
  pComponent->start();
  std::vector<uint8_t> expected;
  uint8_t u8Video = 0;
  for (const mux_app::Frame& stFrame : stFix.frames) {
    if (stFrame.u64Port != mux_app::kVideoPort) {
      pComponent->feed(kStream, stFrame, kCapture);
      continue;
    }
    // The payload carries the frame number and its complement, so a lost, repeated or swapped
    // record changes the result: frame 1 gives A5 01 FE.
    uint8_t abyMeta[3] = {0xA5, u8Video, static_cast<uint8_t>(~u8Video)};
    ++u8Video;
    // The record points at abyMeta, and both last for one pass of the loop. The feed call hands
    // back the finished header before they go out of scope.
    MuxBufferExtra stExtra{nullptr, MUX_EXTRA_TYPE_METADATA, sizeof(abyMeta), abyMeta};
    const OMX_BUFFERHEADERTYPE stDone = pComponent->feed(kStream, stFrame, kCapture, &stExtra);
    // A consumed buffer keeps its extra record: it stays the caller's.
    EXPECT_EQ(stDone.pExtraData, &stExtra);
    // The box is expected to hold the payloads back to back in feeding order, with nothing between
    // them.
    expected.insert(expected.end(), std::begin(abyMeta), std::end(abyMeta));
  }
  pComponent->endOfStream(kStream, mux_app::kVideoPort);
  pComponent->endOfStream(kStream, mux_app::kAudioPort);
  ASSERT_TRUE(pComponent->waitFor(OMX_EventMuxFileClosed));
  const std::string sPath = m_dir.path() + "/" + named(kCapture);
  mux_app::expectPlayable(sPath, stFix);
  EXPECT_EQ(metaPayload(sPath), expected);
}

TEST_F(ComponentApp, BuffersOfAnUnknownStreamAreDropped) {
  const mux_app::Fixtures& stFix = mux_app::fixtures();
  auto pComponent = make(stFix);
  pComponent->addStream(kStream, 0, kPlanEnd);
  pComponent->record(1);
  pComponent->start();
  const OMX_BUFFERHEADERTYPE stDone = pComponent->feed(kStream + 1, stFix.frames.front(), kCapture);
  // A filled length of 0 marks the buffer as used up, so a dropped buffer still goes back to the
  // application.
  EXPECT_EQ(stDone.nFilledLen, 0u);
  // The stream the buffer did not belong to is still waiting for its start.
  pComponent->feedAll(kStream, stFix.frames, kCapture);
  ASSERT_TRUE(pComponent->waitFor(OMX_EventMuxFileClosed));
  EXPECT_EQ(pComponent->vendorEvents().size(), 3u);
  // Exactly one directory entry, so the dropped buffer did not open a file of its own.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST_F(ComponentApp, AnOutputThatCannotBeCreatedIsReportedAsAnError) {
  const mux_app::Fixtures& stFix = mux_app::fixtures();
  auto pComponent = make(stFix);
  // The directory does not exist, so opening the output fails. The component must not create it
  // either, as the check after the feed shows.
  pComponent->naming(m_dir.path() + "/missing/", "rec");
  pComponent->addStream(kStream, 0, kPlanEnd);
  pComponent->record(1);
  pComponent->start();
  // Every start frame tries again and fails; the stream ends without a file.
  pComponent->feedAll(kStream, stFix.frames, kCapture);
  EXPECT_FALSE(std::filesystem::exists(m_dir.path() + "/missing"));
  // The stream was removed with its end: added again, it records.
  pComponent->naming(m_dir.path() + "/", "rec");
  pComponent->addStream(kStream, 0, kPlanEnd);
  // The same capture time can be used again because the first attempt left no file with that name.
  pComponent->feedAll(kStream, stFix.frames, kCapture);
  ASSERT_TRUE(pComponent->waitFor(OMX_EventMuxFileClosed));
  std::vector<OMX_EVENTTYPE> events = kinds(pComponent->vendorEvents());
  // Each failed open was one hardware error, and nothing else came of it.
  const auto firstStart = std::find(events.begin(), events.end(), OMX_EventMuxRecordStart);
  ASSERT_NE(firstStart, events.begin()) << "the failed open was not reported";
  // all_of is true for an empty range, so the check before this one is what proves that an error
  // was reported at all.
  EXPECT_TRUE(std::all_of(events.begin(), firstStart, [](OMX_EVENTTYPE e) { return e == OMX_EventMuxHardwareError; }));
  // What follows the errors must be one complete recording and nothing more.
  EXPECT_EQ(std::vector<OMX_EVENTTYPE>(firstStart, events.end()),
            (std::vector<OMX_EVENTTYPE>{OMX_EventMuxRecordStart, OMX_EventMuxFirstVideoFrame, OMX_EventMuxFileClosed}));
  mux_app::expectPlayable(m_dir.path() + "/" + named(kCapture), stFix);
}

// Names the muxer could not name its spill files after, or that do not fit
// the name field whole, are refused before any file exists; the longest
// name that fits records.
TEST_F(ComponentApp, NamesThatDoNotFitAreRefusedBeforeAnythingIsCreated) {
  const mux_app::Fixtures& stFix = mux_app::fixtures();
  // The file name is the prefix, "_", the 15-character time text and ".mp4".
  const size_t u64Fixed = 1 + mux_app::timeText(kCapture).size() + 4;
  // 241 and 242 stand on either side of the limit, and the larger lengths check that names well
  // past it are refused in the same way.
  const struct {
    size_t u64Leaf;
    bool bRecords;
  } cases[] = {{241, true}, {242, false}, {250, false}, {255, false}, {262, false}};
  for (const auto& c : cases) {
    // A directory for each case, so that the listing at the end shows what this case created. It
    // is declared before the component and so outlives it.
    mux_app::TempDir dir;
    auto pComponent = make(stFix);
    // The fixed part is 1 + 15 + 4 = 20 characters, so a name of 241 needs a prefix of 221.
    const std::string sPrefix(c.u64Leaf - u64Fixed, 'n');
    pComponent->naming(dir.path() + "/", sPrefix);
    pComponent->addStream(kStream, 0, kPlanEnd);
    pComponent->record(1);
    pComponent->start();
    pComponent->feedAll(kStream, stFix.frames, kCapture);
    const std::string sName = sPrefix + "_" + mux_app::timeText(kCapture) + ".mp4";
    if (c.bRecords) {
      ASSERT_TRUE(pComponent->waitFor(OMX_EventMuxFileClosed)) << c.u64Leaf;
      mux_app::expectPlayable(dir.path() + "/" + sName, stFix);
      continue;
    }
    ASSERT_TRUE(pComponent->waitFor(OMX_EventMuxHardwareError)) << c.u64Leaf;
    // A refused name must not lead to a start, first-frame or closed event, so hardware errors are
    // the one type accepted here.
    for (const mux_app::Event& e : pComponent->vendorEvents()) {
      EXPECT_EQ(e.eEvent, OMX_EventMuxHardwareError) << c.u64Leaf;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << c.u64Leaf << ": nothing is created";
  }
}

TEST_F(ComponentApp, ATornDownComponentLeavesAFinishedFile) {
  const mux_app::Fixtures& stFix = mux_app::fixtures();
  auto pComponent = make(stFix);
  pComponent->addStream(kStream, 0, kPlanEnd);
  pComponent->record(1);
  pComponent->start();
  uint32_t u32Video = 0;
  for (const mux_app::Frame& stFrame : stFix.frames) {
    // Tested before the next buffer is fed, so feeding stops with exactly half of the pictures
    // handed over and u32Video equal to the number the file must contain.
    if (u32Video == stFix.u32VideoFrames / 2) break;
    if (stFrame.u64Port == mux_app::kVideoPort) ++u32Video;
    pComponent->feed(kStream, stFrame, kCapture);
  }
  // Makes sure the file has been opened, so that the teardown meets a recording in progress.
  ASSERT_TRUE(pComponent->waitFor(OMX_EventMuxRecordStart));
  // No end of stream was sent, so destroying the component is what has to finish the file. Its
  // events go with it, and the result is therefore judged from the file alone.
  pComponent.reset();
  const std::string sPath = m_dir.path() + "/" + named(kCapture);
  const std::string sProbe = mux_app::probeStreams(sPath);
  EXPECT_EQ(mux_app::streamField(sProbe, "video", "nb_read_packets"), std::to_string(u32Video)) << sProbe;
  EXPECT_EQ(mux_app::streamField(sProbe, "audio", "codec_name"), "aac");
  // A file whose index did not match its data could still list its streams, so the samples are
  // decoded too, and there must be no message.
  const mux_app::CommandResult stDecode = mux_app::decodeErrors(sPath);
  EXPECT_EQ(stDecode.s32Status, 0);
  EXPECT_EQ(stDecode.sOutput, "");
}

// A filesystem that fills up mid-recording, or /dev/full where nothing can
// be mounted.
class SmallOutput {
 public:
  explicit SmallOutput(const std::string& sDir) : m_sMount(sDir + "/small") {
    std::filesystem::create_directory(m_sMount);
    // Mounting needs privileges that a test run may not have. A failure is remembered rather than
    // reported, and path() then falls back to /dev/full, where writes fail for lack of space.
    m_bMounted = ::mount("tmpfs", m_sMount.c_str(), "tmpfs", 0, "size=256k") == 0;
  }
  ~SmallOutput() {
    // Unmounted here because the temp directory cannot be removed while something is mounted
    // inside it.
    if (m_bMounted) ::umount(m_sMount.c_str());
  }
  std::string path() const { return m_bMounted ? m_sMount + "/full.mp4" : "/dev/full"; }
  bool mounted() const { return m_bMounted; }

 private:
  std::string m_sMount;
  bool m_bMounted = false;
};

TEST_F(ComponentApp, AFailingWriteIsReportedAndTheFileStillCloses) {
  // Enough data to pass the muxer's output cache and the filesystem's size.
  const mux_app::Fixtures& stFix = mux_app::fixtures(8);
  // Declared before the component so that it is destroyed after it: the output must be closed by
  // then, since a filesystem with an open file cannot be unmounted normally.
  SmallOutput stOut(m_dir.path());
  auto pComponent = make(stFix);
  pComponent->nextName(stOut.path());
  // The planned end grows with the longer fixtures: 8 * 2000 = 16000 ms.
  pComponent->addStream(kStream, 0, 8 * kPlanEnd);
  pComponent->record(1);
  pComponent->start();
  pComponent->feedAll(kStream, stFix.frames, kCapture);
  ASSERT_TRUE(pComponent->waitFor(OMX_EventMuxFileClosed));
  const std::vector<Event> events = pComponent->vendorEvents();
  // The three events of a recording plus at least one error. The number of errors is left open.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front().eEvent, OMX_EventMuxRecordStart);
  EXPECT_EQ(events.back().eEvent, OMX_EventMuxFileClosed);
  const auto itError =
      std::find_if(events.begin(), events.end(), [](const Event& e) { return e.eEvent == OMX_EventMuxHardwareError; });
  ASSERT_NE(itError, events.end());
  EXPECT_EQ(itError->u32ErrorCode, static_cast<uint32_t>(OMX_ErrorHardware));
  // The upper half must be clear: a negative code widened with its sign would fill it with ones.
  EXPECT_EQ(static_cast<uint64_t>(itError->s64Value) >> 32, 0u);
  // The failure has to arrive as a hardware error, and the separate write-error event must not
  // appear.
  EXPECT_EQ(
      std::count_if(events.begin(), events.end(), [](const Event& e) { return e.eEvent == OMX_EventMuxWriteError; }),
      0);
}

}  // namespace

namespace {

// The fixtures with the start flag taken off every buffer, or put on the
// first video picture that is no sync frame instead of the first one.
std::vector<mux_app::Frame> withoutStart(const std::vector<mux_app::Frame>& frames) {
  std::vector<mux_app::Frame> out = frames;
  for (mux_app::Frame& f : out) f.u32Flags &= ~static_cast<uint32_t>(OMX_BUFFERFLAG_STARTTIME);
  return out;
}

// Built on withoutStart, so that the flag set in the loop is the one start flag left; the break
// keeps it to a single picture.
std::vector<mux_app::Frame> startOnNonSync(const std::vector<mux_app::Frame>& frames) {
  std::vector<mux_app::Frame> out = withoutStart(frames);
  for (mux_app::Frame& f : out) {
    if (f.u64Port == mux_app::kVideoPort && (f.u32Flags & OMX_BUFFERFLAG_SYNCFRAME) == 0) {
      f.u32Flags |= OMX_BUFFERFLAG_STARTTIME;
      break;
    }
  }
  // Drops the sync picture at time 0, so that the flagged picture does not follow it. Later sync
  // pictures stay, but without a start flag.
  std::erase_if(out, [](const mux_app::Frame& f) {
    return f.u64Port == mux_app::kVideoPort && (f.u32Flags & OMX_BUFFERFLAG_SYNCFRAME) != 0 &&
           (f.u32Flags & OMX_BUFFERFLAG_STARTTIME) == 0 && f.s64Timestamp == 0;
  });
  return out;
}

// The two bool fields decide whether a set-up call is made at all, and pfnFrames alters the
// buffers. It is a plain function pointer, which the captureless asIs lambda converts to.
struct MissingStepCase {
  const char* pszName;
  uint32_t u32Step;  // MuxMissingStep reported, 0 for none
  bool bAddStream;
  bool bRecordOn;
  std::vector<mux_app::Frame> (*pfnFrames)(const std::vector<mux_app::Frame>&);
};

}  // namespace

// A step left out of the documented set-up shows as one OMX_EventError
// naming it, however many buffers are dropped for it; once the step is done
// the same component records. The complete set-up reports nothing.
TEST_F(ComponentApp, EachMissingStepIsReportedOnceAndRecordingWorksOnceItIsDone) {
  const mux_app::Fixtures& stFix = mux_app::fixtures();
  const auto asIs = [](const std::vector<mux_app::Frame>& frames) { return frames; };
  const MissingStepCase cases[] = {
      {"complete", 0, true, true, asIs},
      {"recording never switched on", MUX_STEP_RECORD_CONTROL, true, false, asIs},
      {"no stream added", MUX_STEP_ADD_STREAM, false, true, asIs},
      {"no start buffer", MUX_STEP_START_BUFFER, true, true, withoutStart},
      {"start buffer without sync frame", MUX_STEP_START_BUFFER, true, true, startOnNonSync},
  };
  for (const MissingStepCase& c : cases) {
    // Adds the case name to the failures in this pass, including those raised inside helpers.
    SCOPED_TRACE(c.pszName);
    auto pComponent = make(stFix);
    if (c.bAddStream) pComponent->addStream(kStream, 0, kPlanEnd);
    if (c.bRecordOn) pComponent->record(1);
    pComponent->start();
    // The first attempt, with the step missing. In the complete case it records a file of its own
    // under the usual prefix.
    pComponent->feedAll(kStream, c.pfnFrames(stFix.frames), kCapture);

    // Every step done, a recording of its own: its closed event comes after
    // every event the first attempt posted.
    const std::string sFile = m_dir.path() + "/" + c.pszName + ".mp4";
    // Both attempts use the same capture time and would otherwise get the same name in the
    // complete case.
    pComponent->nextName(sFile);
    // Needed in the other cases as well, because a stream that has reached its end is removed.
    pComponent->addStream(kStream, 0, kPlanEnd);
    pComponent->record(1);
    pComponent->feedAll(kStream, stFix.frames, kCapture);
    // The complete case closes two files, so its second recording is the second closed event. In
    // the other cases the first attempt produces no file, and the first closed event is the one
    // awaited.
    ASSERT_TRUE(pComponent->waitFor(OMX_EventMuxFileClosed, c.u32Step == 0 ? 2 : 1));

    std::vector<Event> errors;
    // OMX_EventError is a standard event rather than a vendor one, so the full event list is
    // searched.
    for (const Event& e : pComponent->events()) {
      if (e.eEvent == OMX_EventError) errors.push_back(e);
    }
    if (c.u32Step == 0) {
      // The message reads errors[0], which is fine because GoogleTest evaluates it only on
      // failure, when the list is not empty.
      EXPECT_TRUE(errors.empty()) << errors.size() << " error events, the first about " << errors[0].u64Data2;
    } else {
      // The first attempt had many buffers dropped for the same reason, yet one event is expected.
      // ASSERT stops here if the list is empty, before its first entry is read.
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].u64Data1, static_cast<uint64_t>(OMX_ErrorNotReady));
      EXPECT_EQ(errors[0].u64Data2, c.u32Step);
      EXPECT_NE(errors[0].threadId, std::this_thread::get_id()) << "delivered on the feeding thread";
    }
    mux_app::expectPlayable(sFile, stFix);
  }
}

// A whole recording of the committed streams through MP4MUX with the
// encrypted callback set: the MP4 must play, and its side file must be what
// the finished data file calls for, recomputed directly with EVP after the
// muxer's size patches rewrote earlier bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "component/mux_storage.h"
#include "engine/mp4mux.h"
#include "ksc_test_support.h"
#include "platform/hsm/hsm_soft.h"
#include "protect/hsm_device.h"
#include "protect/ksc_callbacks.h"
#include "protect/ksc_engine.h"
#include "support/es_split.h"
#include "support/media_check.h"
#include "support/mp4_parse.h"

namespace {

using namespace ksctest;

// Feeds both committed streams to one muxer instance in time order and checks the finished file
// from outside, with a decoder, ffprobe and a recomputed side file. record() does the muxing and
// hands back how many pictures and audio frames went in; the tests compare those counts with what
// ffprobe finds. The fixtures install the software HSM before the layer and take both down in
// reverse order, so the layer is up for the whole of record(). One suite runs per key source, the
// other per callback set with two recordings on two threads.
constexpr uint32_t kFps = 30;
// Passed to the finish call and expected back as the video duration: 2000 ms must read as 2.000 s.
constexpr uint32_t kEndTimeMs = 2000;
constexpr uint32_t kAacFrameSamples = 1024;
constexpr uint32_t kFormatAac = 0xAAC0;
constexpr uint32_t kCacheSize = 65536;  // what the component gives protected recordings
constexpr uint32_t kStco32 = 1;

std::string fixture(const char* name) { return std::string(MP4MUX_TEST_DATA) + "/" + name; }

using mp4mux_test::fieldNumber;

struct Recorded {
  size_t videoFrames = 0;
  size_t audioFrames = 0;
};

// Records H.264 and AAC interleaved by time into the output named by pszName,
// through the encrypted set or the plain one, with the given table memory
// (0: every table spills from its second byte on).
Recorded record(const char* pszName, bool bProtected = true, uint32_t u32CacheSize = kCacheSize) {
  Recorded rec;
  const es::VideoStream video = es::splitVideo(es::readFile(fixture("h264_main.264")), es::VideoCodec::H264);
  const es::AudioStream audio = es::splitAdts(es::readFile(fixture("aac_48k_stereo.aac")));
  // The counts are taken before the muxer is created, so the early return below still hands them
  // back.
  rec.videoFrames = video.units.size();
  rec.audioFrames = audio.frames.size();

  MuxStreamInfo videoInfo = h264Track(video);
  MuxStreamInfo audioInfo{};
  audioInfo.u32TrackId = 2;
  audioInfo.u32SampleRate = audio.u32SampleRate;
  audioInfo.u32BitsPerSample = 16;
  audioInfo.u32Channels = audio.u32Channels;
  audioInfo.u32FormatTag = kFormatAac;

  MuxOpenParam open{};
  open.pszFileName = pszName;
  open.u32Flags = MUX_OPEN_HAS_VIDEO | MUX_OPEN_HAS_AUDIO;
  open.u32VideoNum = 1;
  open.pstVideo = &videoInfo;
  open.u32AudioNum = 1;
  open.pstAudio = &audioInfo;
  open.u32CacheSize = u32CacheSize;
  open.u32Reserved0 = u32CacheSize;
  open.u32Options = kStco32;
  const uint32_t au32Time[7] = {2024, 2, 14, 4, 10, 30, 5};
  std::copy(std::begin(au32Time), std::end(au32Time), std::begin(open.au32Time));

  MuxCreateParam create{};
  // The file name has to suit the chosen set: callers add the "!" part with the side location for
  // the encrypted set and pass a bare path for the plain one.
  SetCallback(bProtected ? MUX_STORAGE_ENCRYPTED : 0, &create.stMemCb, &create.stFileCb);
  MP4MUX_HANDLE mux = nullptr;
  EXPECT_EQ(MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &create, &mux), 0);
  // The function returns a value, so it cannot use ASSERT; without a handle it leaves here by
  // hand.
  if (mux == nullptr) return rec;
  EXPECT_EQ(MP4MUX(MP4MUXOP_OPEN, mux, &open, nullptr), 0);

  struct Timed {
    uint32_t time;
    bool video;
    size_t index;
  };
  std::vector<Timed> order;
  // Both streams are put on one millisecond scale: picture 3 at 30 per second lies at 100 ms, AAC
  // frame 3 at 3 x 1024 / 48000 s = 64 ms.
  for (size_t i = 0; i < video.units.size(); ++i) order.push_back({es::frameTimeMs(i, 1, kFps), true, i});
  for (size_t i = 0; i < audio.frames.size(); ++i) {
    order.push_back({es::frameTimeMs(i, kAacFrameSamples, audio.u32SampleRate), false, i});
  }
  // The sort is stable and the pictures were pushed first, so at equal times, as at 0 ms, the
  // picture goes in ahead of the audio frame.
  std::stable_sort(order.begin(), order.end(), [](const Timed& a, const Timed& b) { return a.time < b.time; });
  for (const Timed& item : order) {
    MuxFrame frame{};
    // Declared outside the branches because the frame points into this buffer until the put call
    // returns.
    Bytes data;
    if (item.video) {
      const es::AccessUnit& unit = video.units[item.index];
      data = es::annexbSlices(unit, es::VideoCodec::H264);
      frame.u32StreamType = MUX_STREAM_VIDEO;
      frame.u32TrackId = 1;
      // The reorder delay keeps a picture's composition time from falling before its decoding
      // time. With a delay of 2, the picture at place 3 in the stream and place 1 on screen gets
      // (1 + 2) frames = 100 ms, equal to its timestamp.
      frame.u32CompositionTime = es::frameTimeMs(unit.u32DisplayIndex + video.u32ReorderDelay, 1, kFps);
      frame.u32Flags = unit.bKey ? MUX_FRAME_SYNC : 0;
    } else {
      data = audio.frames[item.index];
      frame.u32StreamType = MUX_STREAM_AUDIO;
      frame.u32TrackId = 2;
    }
    frame.u32Timestamp = item.time;
    frame.pbyData = data.data();
    frame.u32Length = static_cast<uint32_t>(data.size());
    uint64_t estimate = 0;
    EXPECT_EQ(MP4MUX(MP4M_PUT_ONE_FRAME, mux, &frame, &estimate), 0);
  }
  MuxFinishParam finish{};
  finish.u32EndTime = kEndTimeMs;
  EXPECT_EQ(MP4MUX(MP4M_FINISH_SOURCE, mux, &finish, nullptr), 0);
  EXPECT_EQ(MP4MUX(MP4MUXOP_DESTROY_INSTANCE, mux, nullptr, nullptr), 0);
  return rec;
}

// The parameter is the key source handed to the init: 0 takes the wrapped data key, 1 the key in
// OTP.
class ProtectedRecording : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    // The OTP contents live in a file of this test's own directory, so a key written for one
    // parameter does not reach the next test.
    ASSERT_EQ(hsm_soft_install(dir.file("otp.bin").c_str()), 0);
    if (GetParam() == KSC_KEY_SOURCE_OTP) {
      // The key has to be in OTP before the init that selects it as the source.
      ASSERT_EQ(ovu_ksc_5078_write_key_to_OTP(HSM_DEVICE_PATH, keys.otpKey.data(), 16), 0);
    }
    const KscInitParams params = {keys.wrapped.data(), 0, keys.wrapKey.data(), 16, keys.iv.data(), 16};
    ASSERT_EQ(ovu_ksc_5078_init(&params, GetParam(), 0, 4), 0);
  }
  void TearDown() override {
    EXPECT_EQ(ovu_ksc_5078_close(), 0);
    hsm_soft_uninstall();
  }

  TempDir dir;
  KeySet keys;
};

TEST_P(ProtectedRecording, PlaysAndItsSideFileMatchesEveryBlock) {
  ASSERT_EQ(::mkdir(dir.file("side").c_str(), 0755), 0);
  // The side location is a directory and a file-name prefix: the muxer names
  // its spill files after the text behind the last '/', which the prefix
  // keeps apart from any other recording running at the same time.
  const std::string prefix = dir.path().substr(dir.path().rfind('/') + 1) + "_";
  const std::string data = dir.file("rec.mp4");
  // The side file's name is the text behind the "!" plus the data file's leaf and ".has". For a
  // directory ending in "/t1" the prefix is "t1_", and the side file is "side/t1_rec.mp4.has"
  // below it.
  const std::string side = dir.file("side/" + prefix + "rec.mp4.has");
  const std::string name = data + "!" + dir.file("side/" + prefix);
  const Recorded rec = record(name.c_str());

  ASSERT_TRUE(fileExists(data));
  ASSERT_TRUE(fileExists(side));
  // With a side location in the name, nothing may appear in the default place beside the data
  // file.
  EXPECT_FALSE(fileExists(data + ".has"));
  EXPECT_EQ(mp4mux_test::decodeErrors(data).sOutput, "");
  const mp4mux_test::StreamProbe probe = mp4mux_test::probeStreams(data);
  EXPECT_EQ(probe.sOther, "") << "ffprobe";
  const std::vector<mp4mux_test::StreamFields>& streams = probe.streams;
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].at("codec_type"), "video");
  EXPECT_EQ(streams[0].at("codec_name"), "h264");
  EXPECT_EQ(streams[0].at("width"), "320");
  EXPECT_EQ(streams[0].at("height"), "240");
  // ffprobe takes nb_frames from the container's tables and gets nb_read_frames by reading the
  // frames, so the pair checks the sample tables and the media data separately.
  EXPECT_EQ(fieldNumber(streams[0], "nb_frames"), rec.videoFrames);
  EXPECT_EQ(fieldNumber(streams[0], "nb_read_frames"), rec.videoFrames);
  EXPECT_NEAR(fieldNumber(streams[0], "duration"), kEndTimeMs / 1000.0, 0.001);
  EXPECT_EQ(streams[1].at("codec_type"), "audio");
  EXPECT_EQ(streams[1].at("codec_name"), "aac");
  EXPECT_EQ(fieldNumber(streams[1], "sample_rate"), 48000);
  EXPECT_EQ(fieldNumber(streams[1], "channels"), 2);
  EXPECT_EQ(fieldNumber(streams[1], "nb_frames"), rec.audioFrames);

  const Bytes content = readFile(data);
  ASSERT_GT(content.size(), 65536u) << "the recording spans more than one block";
  // The mdat size was patched after its bytes were first written.
  const auto boxes = mp4::parseFile(content);
  const mp4::Box& mdat = mp4::get(boxes, "mdat");
  EXPECT_GT(mdat.u64Size, 65536u);
  // A box past 4 GiB would hold 1 in this field and its size in a 64-bit field behind the type, so
  // the comparison suits short recordings like this one.
  EXPECT_EQ(mp4::be32(content, mdat.u64Offset), mdat.u64Size);

  const Bytes expected = expectedSideFile(keys.side(GetParam() == KSC_KEY_SOURCE_OTP), content);
  const Bytes got = readFile(side);
  // The sizes must agree before the loop, which walks both buffers with the length of one.
  ASSERT_EQ(got.size(), expected.size());
  // These 16-byte pieces are not the entries, which start at offset 24: a difference at offset 32
  // may lie in the second half of entry 0 or the first half of entry 1. The total size is 8 more
  // than a multiple of 16, hence the shorter last piece.
  for (size_t i = 0; i < got.size(); i += 16) {
    EXPECT_TRUE(std::equal(got.begin() + i, got.begin() + std::min(i + 16, got.size()), expected.begin() + i))
        << "side file differs at offset " << i;
  }
}

void expectPlays(const std::string& path, const Recorded& rec) {
  EXPECT_EQ(mp4mux_test::decodeErrors(path).sOutput, "") << path;
  const mp4mux_test::StreamProbe probe = mp4mux_test::probeStreams(path);
  EXPECT_EQ(probe.sOther, "") << path;
  // Guards the two index accesses below. It leaves this function alone, so the caller still checks
  // its other recording.
  ASSERT_EQ(probe.streams.size(), 2u) << path;
  EXPECT_EQ(fieldNumber(probe.streams[0], "nb_read_frames"), rec.videoFrames) << path;
  EXPECT_EQ(fieldNumber(probe.streams[1], "nb_frames"), rec.audioFrames) << path;
}

// Spill files of both sets, with every table spilling: a link and a file
// planted where spill files used to go are left alone, and two recordings of
// one name in two directories, at the same time, keep their tables apart.
class RecordingSpillFiles : public ::testing::TestWithParam<bool> {
 protected:
  // The layer is brought up for the plain set as well; the parameter affects the callbacks and
  // file names, not this setup.
  void SetUp() override {
    ASSERT_EQ(hsm_soft_install(dir.file("otp.bin").c_str()), 0);
    const KscInitParams params = {keys.wrapped.data(), 0, keys.wrapKey.data(), 16, keys.iv.data(), 16};
    ASSERT_EQ(ovu_ksc_5078_init(&params, 0, 0, 4), 0);
  }
  void TearDown() override {
    EXPECT_EQ(ovu_ksc_5078_close(), 0);
    hsm_soft_uninstall();
  }

  TempDir dir;
  // Kept apart from dir so that the test can demand it be empty at the end.
  TempDir spillRoot;
  KeySet keys;
};

TEST_P(RecordingSpillFiles, PlantedFilesAreLeftAloneAndRecordingsOfOneNameDoNotMeet) {
  const bool bProtected = GetParam();
  const mp4mux_test::TmpdirGuard tmpdir(spillRoot.path());
  // A name of this test's own, so that the planted paths meet no other run.
  const std::string leaf = dir.name() + ".mp4";
  // Target of the planted links. A spill file opened through a link would replace its single byte.
  const std::string victim = dir.file("victim");
  writeFile(victim, Bytes{'v'});
  std::vector<std::string> planted;
  // Each root gets a link and then a file, so even positions in planted are links and odd ones are
  // files; the check at the end relies on this order.
  for (const std::string& root : {std::string("/tmp/"), spillRoot.path() + "/"}) {
    const std::string link = root + "v_stco_1_" + leaf + ".tmp";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0) << link;
    planted.push_back(link);
    const std::string file = root + "v_stsz_1_" + leaf + ".tmp";
    writeFile(file, Bytes{'p'});
    planted.push_back(file);
  }
  ASSERT_EQ(::mkdir(dir.file("one").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("two").c_str(), 0755), 0);
  const std::string paths[2] = {dir.file("one/" + leaf), dir.file("two/" + leaf)};
  auto name_of = [&](const std::string& path) {
    // The three characters behind the directory are "one" or "two". For "one/x.mp4" the protected
    // name ends in "!", the directory and "one_", which puts the side file at "one_x.mp4.has".
    return bProtected ? path + "!" + dir.path() + "/" + path.substr(dir.path().size() + 1, 3) + "_" : path;
  };
  Recorded recs[2];
  // The two threads write different elements of recs, which are read after both joins. The
  // temporary name lives until record() returns.
  std::thread first([&] { recs[0] = record(name_of(paths[0]).c_str(), bProtected, 0); });
  std::thread second([&] { recs[1] = record(name_of(paths[1]).c_str(), bProtected, 0); });
  first.join();
  second.join();

  for (int i = 0; i < 2; ++i) expectPlays(paths[i], recs[i]);
  if (bProtected) {
    for (int i = 0; i < 2; ++i) {
      const std::string side = dir.file(paths[i].substr(dir.path().size() + 1, 3) + "_" + leaf + ".has");
      EXPECT_EQ(readFile(side), expectedSideFile(keys.side(false), readFile(paths[i]))) << side;
    }
  }
  EXPECT_EQ(readFile(victim), Bytes{'v'});
  for (size_t i = 0; i < planted.size(); ++i) {
    if (i % 2 == 0) {
      EXPECT_TRUE(std::filesystem::is_symlink(planted[i])) << planted[i];
    } else {
      EXPECT_EQ(readFile(planted[i]), Bytes{'p'}) << planted[i];
    }
    ::unlink(planted[i].c_str());
  }
  // The planted entries were unlinked above, so whatever is left here would come from the
  // recordings.
  EXPECT_EQ(spillRoot.entries(), std::vector<std::string>{}) << "the spill directories are gone";
}

INSTANTIATE_TEST_SUITE_P(Sets, RecordingSpillFiles, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Protected") : std::string("Plain"); });

INSTANTIATE_TEST_SUITE_P(KeySources, ProtectedRecording, ::testing::Values(0u, 1u),
                         [](const auto& info) { return info.param ? std::string("OtpKey") : std::string("DataKey"); });

}  // namespace

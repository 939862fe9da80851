// Recording onto a full disk: a small tmpfs of the test's own where the
// machine lets it mount one, and a write callback that reports no space
// either way. The failure is reported, nothing hangs, memory and spill
// files are released, and the file is finished with the frames that reached
// the disk whole, cut back as far as moov needs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "hardening/fault_set.h"
#include "hardening/recording.h"
#include "support/mapped_file.h"
#include "support/media_check.h"
#include "support/mp4_parse.h"
#include "support/sample_check.h"
#include "support/small_disk.h"
#include "support/test_callbacks.h"

namespace hardening {
namespace {

namespace fs = std::filesystem;
using mp4mux_test::TempDir;

constexpr uint32_t kCache = 4096;  // the sample tables spill onto the same disk
// Room the finish may give back beyond twice moov: its margin and cut steps.
constexpr uint64_t kMoovMargin = 16384;

// Records into sDir/rec.mp4, the output file filling up at u64Limit bytes
// when one is given; with u32CheckpointMs, checkpoints go into mdat.
Outcome recordInto(const std::string& sDir, uint64_t u64Limit = UINT64_MAX, uint32_t u32CheckpointMs = 0) {
  mp4mux_test::resetCallbacks();
  mp4mux_test::setSpillDir(sDir);
  reset(mp4mux_test::createParam());
  if (u64Limit != UINT64_MAX) fillDiskAt("rec.mp4", u64Limit);
  const std::string path = sDir + "/rec.mp4";
  watch(path);
  return record(h264Aac(), faultParam(), path.c_str(), kCache, {}, u32CheckpointMs);
}

void expectFullDiskHandled(const std::string& sDir, const Outcome& out, const std::vector<uint8_t>& reference,
                           uint64_t u64Limit) {
  EXPECT_NE(out.eFailed, Step::None) << "a recording onto a full disk was reported as finished";
  EXPECT_EQ(out.s32Code, AV_ERR_FILE_WRITE);
  EXPECT_NE(out.sTrail.find('<'), std::string::npos) << out.sTrail;
  EXPECT_TRUE(fired()) << "the disk never filled";
  EXPECT_EQ(liveBlockCount(), 0u) << "memory not released";
  EXPECT_EQ(openFiles(), 0u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(sDir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"rec.mp4"}) << "spill files left behind";
  const std::string path = sDir + "/rec.mp4";
  EXPECT_EQ(out.stWrite.s32Code, AV_ERR_FILE_WRITE);
  EXPECT_EQ(out.stWrite.s32SysError, ENOSPC);
  ASSERT_EQ(out.stWrite.u32Finished, 1u) << "the file was not finished";
  EXPECT_LE(mp4mux_test::readFile(path).size(), u64Limit) << "more than the disk holds";
  std::vector<size_t> kept;
  EXPECT_EQ(finishedPrefixProblems(path, reference, &kept), "");
  // Every frame that ended well before the disk was full is still there:
  // only room for moov was given back.
  const std::vector<mp4::Box> boxes = mp4::parseFile(reference);
  const auto sizes = mp4::findAll(boxes, "stsz");
  const auto offsets = mp4::findAll(boxes, "stco");
  const uint64_t u64Moov = mp4::get(boxes, "moov").u64Size;
  ASSERT_EQ(kept.size(), sizes.size());
  for (size_t t = 0; t < sizes.size(); ++t) {
    const std::vector<uint64_t> size = mp4::entries(reference, *sizes[t]);
    const std::vector<uint64_t> offset = mp4::entries(reference, *offsets[t]);
    size_t safe = 0;
    while (safe < size.size() && offset[safe] + size[safe] + 2 * u64Moov + kMoovMargin <= u64Limit) ++safe;
    EXPECT_GE(kept[t], safe) << "track " << t << " lost frames that were written whole";
  }
}

// The output file fills up at a share of its full size: in the file start,
// in mdat, and while moov is written at the end; with checkpoint records in
// mdat (whose bytes no sample holds) or without.
struct Fill {
  double dShare;
  uint32_t u32CheckpointMs;
};

class DiskFull : public ::testing::TestWithParam<Fill> {};

TEST_P(DiskFull, EndsTheFileWithTheFramesWrittenWhole) {
  const Fill& fill = GetParam();
  std::vector<uint8_t> reference;
  {
    TempDir whole;
    ASSERT_EQ(recordInto(whole.path(), UINT64_MAX, fill.u32CheckpointMs).eFailed, Step::None);
    reference = mp4mux_test::readFile(whole.file("rec.mp4"));
  }
  TempDir dir;
  const auto u64Limit = static_cast<uint64_t>(fill.dShare * static_cast<double>(reference.size()));
  const Outcome out = recordInto(dir.path(), u64Limit, fill.u32CheckpointMs);
  expectFullDiskHandled(dir.path(), out, reference, u64Limit);
}

// Early in mdat, in its middle, and while moov is written at the end.
INSTANTIATE_TEST_SUITE_P(Limits, DiskFull,
                         ::testing::Values(Fill{0.1, 0}, Fill{0.5, 0}, Fill{0.95, 0}, Fill{0.999, 0}, Fill{0.1, 300},
                                           Fill{0.5, 300}, Fill{0.999, 300}),
                         [](const auto& info) {
                           return std::to_string(static_cast<int>(info.param.dShare * 1000)) +
                                  (info.param.u32CheckpointMs != 0 ? "_checkpoints" : "");
                         });

// A disk that cannot even take the file start and an empty moov: the
// failure is reported and the file is not taken for finished.
TEST(DiskFull, TooSmallForAnyFileIsReported) {
  TempDir dir;
  const Outcome out = recordInto(dir.path(), 100);
  EXPECT_EQ(out.s32Code, AV_ERR_FILE_WRITE);
  EXPECT_EQ(out.stWrite.s32Code, AV_ERR_FILE_WRITE);
  EXPECT_EQ(out.stWrite.u32Finished, 0u);
  EXPECT_EQ(liveBlockCount(), 0u);
  EXPECT_EQ(openFiles(), 0u);
}

// A real filesystem that runs full while the recording writes mdat.
TEST(DiskFullMount, SmallTmpfs) {
  TempDir dir;
  const mp4mux_test::SmallDisk disk(dir.path(), 96 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting is not allowed here; the short-write cases stand in";
  const Outcome out = recordInto(dir.path());
  EXPECT_EQ(out.s32Code, AV_ERR_FILE_WRITE);
  EXPECT_EQ(out.stWrite.s32SysError, ENOSPC);
  ASSERT_EQ(out.stWrite.u32Finished, 1u) << "the file was not finished";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"rec.mp4"}) << "spill files left behind";
  const mp4mux_test::StreamProbe probe = mp4mux_test::probeStreams(dir.file("rec.mp4"));
  EXPECT_EQ(probe.sOther, "");
  EXPECT_EQ(decodeErrorText(dir.file("rec.mp4")), "");
}

// Past 4 GiB with chunk offsets recorded in 32 bits: the card fills 64 MiB
// beyond 4 GiB, so that the last frames lie where the recorded offsets have
// wrapped. The file is ended with the frames before the cut, found at their
// real positions, and moov gets 64-bit offsets. The audio is silence (PCM
// zeros, 1 MiB a buffer) that the storage set below leaves as holes on the
// disk, so that the recording takes a few MiB of it; the pictures of the
// committed stream, over and over, are spread over the recording.
constexpr uint64_t kPast4GiB = (uint64_t{1} << 32) + (64u << 20);
constexpr uint32_t kSilence = 1u << 20;
constexpr size_t kLoops = 30;

FileCallbacks g_stSparseInner{};

bool allZero(const void* pv, size_t n) {
  const auto* p = static_cast<const uint8_t*>(pv);
  return n != 0 && p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0;
}

// Zeros written at the end of a file extend it by a hole instead.
size_t sparseWrite(const void* pv, size_t size, size_t count, void* pvFile) {
  auto* pstFile = static_cast<FILE*>(pvFile);
  struct stat st {};
  const size_t n = size * count;
  if (!allZero(pv, n) || std::fflush(pstFile) != 0 || ::fstat(::fileno(pstFile), &st) != 0) {
    return g_stSparseInner.pfnWrite(pv, size, count, pvFile);
  }
  const off_t pos = ::ftello(pstFile);
  if (pos < st.st_size) return g_stSparseInner.pfnWrite(pv, size, count, pvFile);
  const off_t end = pos + static_cast<off_t>(n);
  return ::ftruncate(::fileno(pstFile), end) == 0 && ::fseeko(pstFile, end, SEEK_SET) == 0 ? count : 0;
}

MuxCreateParam sparseParam() {
  MuxCreateParam stParam = mp4mux_test::createParam();
  g_stSparseInner = stParam.stFileCb;
  stParam.stFileCb.pfnWrite = sparseWrite;
  return stParam;
}

TEST(DiskFullPast4GiB, EndsWithTheWholeFramesWhereThe32BitOffsetsWrapped) {
  TempDir dir;
  mp4mux_test::resetCallbacks();
  mp4mux_test::setSpillDir(dir.path());
  reset(sparseParam());
  fillDiskAt("big.mp4", kPast4GiB);
  const std::string path = dir.file("big.mp4");
  Streams streams = h265Pcm();
  const size_t pictures = streams.videoFrames() * kLoops;
  // Buffers enough to run past the card; the pictures spread over them.
  const uint32_t u32Buffers = static_cast<uint32_t>((kPast4GiB + (256u << 20)) / kSilence);
  const uint32_t u32BufferMs = kSilence / 2 * 1000 / streams.audio.u32SampleRate;
  const uint32_t u32PictureMs = u32Buffers * u32BufferMs / static_cast<uint32_t>(pictures);
  const std::vector<uint8_t> silence(kSilence, 0);

  MuxCreateParam stCreate = faultParam();
  MP4MUX_HANDLE hMux = nullptr;
  ASSERT_EQ(MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &stCreate, &hMux), 0);
  OpenRecord stRecord;
  openRecord(streams, path.c_str(), 1u << 20, &stRecord);
  ASSERT_EQ(stRecord.stOpen.u32Options & MUX_OPT_STCO32, MUX_OPT_STCO32);
  ASSERT_EQ(MP4MUX(MP4MUXOP_OPEN, hMux, &stRecord.stOpen, nullptr), 0);
  int32_t s32Put = 0;
  size_t next = 0;  // the next picture
  for (uint32_t i = 0; i < u32Buffers && s32Put >= 0; ++i) {
    const uint32_t u32Time = i * u32BufferMs;
    for (; next < pictures && next * u32PictureMs <= u32Time && s32Put >= 0; ++next) {
      std::vector<uint8_t> data;
      const Timed item{static_cast<uint32_t>(next * u32PictureMs), true, next % streams.videoFrames()};
      MuxFrame stFrame = frameFor(streams, item, data);
      s32Put = MP4MUX(MP4M_PUT_ONE_FRAME, hMux, &stFrame, nullptr);
    }
    if (s32Put < 0) break;
    MuxFrame stAudio{};
    stAudio.pbyData = const_cast<uint8_t*>(silence.data());
    stAudio.u32Length = kSilence;
    stAudio.u32StreamType = MUX_STREAM_AUDIO;
    stAudio.u32TrackId = 2;
    stAudio.u32Timestamp = u32Time;
    s32Put = MP4MUX(MP4M_PUT_ONE_FRAME, hMux, &stAudio, nullptr);
  }
  EXPECT_EQ(s32Put, AV_ERR_FILE_WRITE) << "the card never filled";
  MuxFinishParam stFinish{};
  EXPECT_EQ(MP4MUX(MP4M_FINISH_SOURCE, hMux, &stFinish, nullptr), AV_ERR_FILE_WRITE);
  MuxWriteFailure stWrite{};
  MP4MUX(MP4MUXOP_GET_WRITE_FAILURE, hMux, nullptr, &stWrite);
  MP4MUX(MP4MUXOP_DESTROY_INSTANCE, hMux, nullptr, nullptr);
  EXPECT_EQ(stWrite.s32SysError, ENOSPC);
  ASSERT_EQ(stWrite.u32Finished, 1u) << "the file was not finished";
  EXPECT_EQ(openFiles(), 0u);

  const mp4mux_test::MappedFile file(path);
  ASSERT_GT(file.size(), uint64_t{1} << 32);
  EXPECT_LE(file.size(), kPast4GiB) << "more than the card holds";
  const std::vector<mp4::Box> boxes = mp4::parseFile(file.span());
  const mp4::Box& moov = mp4::get(boxes, "moov");
  EXPECT_EQ(moov.end(), file.size());
  EXPECT_TRUE(mp4::findAll(boxes, "stco").empty()) << "32-bit offsets in a file beyond 4 GiB";
  const std::vector<const mp4::Box*> tables = mp4::findAll(boxes, "stbl");
  ASSERT_EQ(tables.size(), 2u);
  const std::vector<mp4::Sample> video = mp4::samples(file.span(), *tables[0]);
  const std::vector<mp4::Sample> audio = mp4::samples(file.span(), *tables[1]);
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(audio.empty());
  EXPECT_GT(video.back().u64Offset, uint64_t{1} << 32) << "no picture kept beyond 4 GiB: the case does not bite";
  uint64_t u64End = 0;
  for (const std::vector<mp4::Sample>* track : {&video, &audio}) {
    for (size_t i = 0; i < track->size(); ++i) {
      const mp4::Sample& s = (*track)[i];
      EXPECT_LE(s.u64Offset + s.u32Size, moov.u64Offset) << "a sample beyond the media data";
      if (i != 0) {
        EXPECT_GT(s.u64Offset, (*track)[i - 1].u64Offset);
      }
      u64End = std::max(u64End, s.u64Offset + s.u32Size);
    }
  }
  for (const mp4::Sample& s : audio) EXPECT_EQ(s.u32Size, kSilence);
  // What was written whole is kept, short of the room moov takes and the
  // buffer the card cut short.
  EXPECT_GE(u64End + 2 * moov.u64Size + kMoovMargin + kSilence, kPast4GiB) << "frames written whole were lost";
  EXPECT_EQ(mp4::checkVideoSamples(file.span()), "");

  // Every kept picture decodes as the stream's own, in ffmpeg and GStreamer.
  const mp4mux_test::StreamProbe probe = mp4mux_test::probeStreams(path);
  EXPECT_EQ(probe.sOther, "");
  ASSERT_EQ(probe.streams.size(), 2u);
  EXPECT_EQ(mp4mux_test::fieldNumber(probe.streams[0], "nb_read_frames"), static_cast<double>(video.size()));
  EXPECT_EQ(decodeErrorText(path), "");
  const auto firstOfLoops = [&](std::vector<std::string> once) {
    std::vector<std::string> all;
    for (size_t i = 0; i < kLoops; ++i) all.insert(all.end(), once.begin(), once.end());
    all.resize(std::min(all.size(), video.size()));
    return all;
  };
  EXPECT_EQ(mp4mux_test::pictureMd5s(path), firstOfLoops(mp4mux_test::pictureMd5s(fixture("h265_main.265"))));
  using mp4mux_test::GstCodec;
  const mp4mux_test::GstPictures gst = mp4mux_test::gstPicturesOfMp4(path, GstCodec::H265);
  EXPECT_EQ(gst.checksums,
            firstOfLoops(mp4mux_test::gstPicturesOfStream(fixture("h265_main.265"), GstCodec::H265).checksums))
      << gst.sOther;
}

}  // namespace
}  // namespace hardening

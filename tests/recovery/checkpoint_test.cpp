// Recovery checkpoints as written: where they stand, what they list, that no
// sample covers them, that each is synced, and that the finished file plays
// as one without them does.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <span>

#include "engine/mux_checkpoint.h"
#include "recovery/recovery_support.h"
#include "support/media_check.h"
#include "support/mp4_parse.h"

namespace {

using recovery::Record;
using recovery::Sample;

struct Case {
  const char* pszName;
  hardening::Streams (*streams)();
  uint32_t u32Options;
  uint32_t u32IntervalMs;
};

const Case kCases[] = {
    {"h264_aac_stco32", hardening::h264Aac, MUX_OPT_STCO32 | MUX_OPT_CHECKPOINT, 200},
    {"h265_pcm_co64", hardening::h265Pcm, MUX_OPT_CHECKPOINT, 300},
    {"h264_aac_ctts", hardening::h264Aac, MUX_OPT_STCO32 | MUX_OPT_CTTS | MUX_OPT_CHECKPOINT, 500},
};

// Where the engine is to put records: before the first frame at or after
// each interval's end that follows some listed data. The result holds, for
// each record, the number of frames fed before it.
std::vector<size_t> expectedRecords(const std::vector<hardening::Timed>& order, uint32_t u32Interval) {
  std::vector<size_t> before;
  uint32_t u32Due = u32Interval;
  for (size_t i = 0; i < order.size(); ++i) {
    const uint32_t t = order[i].u32Time;
    if (i > 0 && t >= u32Due) {
      before.push_back(i);
      u32Due = t - t % u32Interval + u32Interval;
    }
  }
  return before;
}

struct Track {
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> sizes;
};

Track trackOf(std::span<const uint8_t> file, const std::vector<mp4::Box>& boxes, int n) {
  const std::string stbl = "moov/trak[" + std::to_string(n) + "]/mdia/minf/stbl/";
  const mp4::Box* co = mp4::find(boxes, stbl + "stco");
  if (co == nullptr) co = &mp4::get(boxes, stbl + "co64");
  return Track{mp4::entries(file, *co), mp4::entries(file, mp4::get(boxes, stbl + "stsz"))};
}

class CheckpointRecords : public ::testing::TestWithParam<Case> {
 protected:
  mp4mux_test::TempDir dir;
};

bool isHevc(const hardening::Streams& s) { return s.eCodec == es::VideoCodec::H265; }

mp4mux_test::GstCodec gstCodec(const hardening::Streams& s) {
  return isHevc(s) ? mp4mux_test::GstCodec::H265 : mp4mux_test::GstCodec::H264;
}

std::string esFixture(const hardening::Streams& s) {
  return hardening::fixture(isHevc(s) ? "h265_main.265" : "h264_main.264");
}

// The finished recording plays whole: every frame counted, a clean decode,
// and the pictures of the elementary stream in both decoders. With
// composition offsets and no edit list the last picture is presented past
// the track's end, and GStreamer leaves it out (bLastPresentedLate).
void expectPlays(const std::string& sPath, const hardening::Streams& s, size_t videoFrames, size_t audioFrames,
                 bool bLastPresentedLate = false) {
  const mp4mux_test::StreamProbe probe = mp4mux_test::probeStreams(sPath);
  ASSERT_EQ(probe.streams.size(), 2u) << probe.sOther;
  EXPECT_EQ(mp4mux_test::fieldNumber(probe.streams[0], "nb_read_frames"), static_cast<double>(videoFrames));
  EXPECT_EQ(mp4mux_test::fieldNumber(probe.streams[1], "nb_read_frames"), static_cast<double>(audioFrames));
  EXPECT_EQ(mp4mux_test::decodeErrors(sPath).sOutput, "");
  std::vector<std::string> gstEs = mp4mux_test::gstPicturesOfStream(esFixture(s), gstCodec(s)).checksums;
  std::vector<std::string> ffEs = mp4mux_test::pictureMd5s(esFixture(s));
  ASSERT_GE(gstEs.size(), videoFrames);
  ASSERT_GE(ffEs.size(), videoFrames);
  gstEs.resize(bLastPresentedLate ? videoFrames - 1 : videoFrames);
  ffEs.resize(videoFrames);
  EXPECT_EQ(mp4mux_test::gstPicturesOfMp4(sPath, gstCodec(s)).checksums, gstEs);
  EXPECT_EQ(mp4mux_test::pictureMd5s(sPath), ffEs);
}

TEST_P(CheckpointRecords, ListEverySampleBeforeThemAndAreSynced) {
  const Case& c = GetParam();
  const hardening::Streams streams = c.streams();
  const std::string sPath = dir.file("rec.mp4");
  recovery::Settings settings;
  settings.u32Options = c.u32Options;
  settings.u32IntervalMs = c.u32IntervalMs;
  const recovery::Recorded rec = recovery::record(streams, sPath, settings);
  const std::vector<uint8_t> file = mp4mux_test::readFile(sPath);
  const auto boxes = mp4::parseFile(file);
  const Track tracks[2] = {trackOf(file, boxes, 0), trackOf(file, boxes, 1)};
  const bool bCtts = (c.u32Options & MUX_OPT_CTTS) != 0;

  const std::vector<Record> records = recovery::findRecords(file);
  const std::vector<size_t> before = expectedRecords(rec.order, c.u32IntervalMs);
  ASSERT_EQ(records.size(), before.size());
  ASSERT_GE(records.size(), 3u);

  size_t fed = 0;
  size_t next[2] = {0, 0};  // first sample of each track not listed yet
  for (size_t k = 0; k < records.size(); ++k) {
    const Record& r = records[k];
    SCOPED_TRACE("record " + std::to_string(k));
    EXPECT_EQ(r.u32Sequence, k);
    EXPECT_EQ(r.u32Id, records[0].u32Id);
    EXPECT_EQ(r.u64Previous, k == 0 ? 0 : records[k - 1].u64Offset);
    EXPECT_EQ(r.bDescription, k == 0);  // the configuration came with the open
    size_t counts[2] = {0, 0};
    for (size_t i = fed; i < before[k]; ++i) ++counts[rec.order[i].bVideo ? 0 : 1];
    for (uint32_t slot = 0; slot < 2; ++slot) {
      const auto it = r.samples.find(slot);
      const size_t listed = it == r.samples.end() ? 0 : it->second.size();
      ASSERT_EQ(listed, counts[slot]) << "track slot " << slot;
      for (size_t i = 0; i < listed; ++i) {
        EXPECT_EQ(it->second[i].u64Offset, tracks[slot].offsets[next[slot] + i]);
        EXPECT_EQ(it->second[i].u32Size, tracks[slot].sizes[next[slot] + i]);
      }
    }
    size_t cursor[2] = {0, 0};
    for (size_t i = fed; i < before[k]; ++i) {
      const hardening::Timed& item = rec.order[i];
      const uint32_t slot = item.bVideo ? 0 : 1;
      const Sample& smp = r.samples.at(slot)[cursor[slot]++];
      std::vector<uint8_t> data;
      const MuxFrame f = hardening::frameFor(streams, item, data);
      EXPECT_EQ(smp.u32Time, f.u32Timestamp);
      EXPECT_EQ(smp.u32Flags, f.u32Flags & MUX_FRAME_SYNC);
      EXPECT_EQ(smp.s32CompositionOffset, bCtts ? static_cast<int32_t>(f.u32CompositionTime - f.u32Timestamp) : 0);
    }
    next[0] += counts[0];
    next[1] += counts[1];
    fed = before[k];
  }

  uint64_t u64Samples = 0;
  for (const Track& t : tracks) {
    for (size_t j = 0; j < t.offsets.size(); ++j) {
      u64Samples += t.sizes[j];
      for (const Record& r : records) {
        EXPECT_TRUE(t.offsets[j] + t.sizes[j] <= r.u64Offset || t.offsets[j] >= r.u64Offset + r.u64Size)
            << "a sample covers the record at " << r.u64Offset;
      }
    }
  }
  uint64_t u64Records = 0;
  for (const Record& r : records) u64Records += r.u64Size;
  const mp4::Box& mdat = mp4::get(boxes, "mdat");
  EXPECT_EQ(mdat.u64Size - mdat.u32Header, u64Samples + u64Records);
  EXPECT_EQ(mdat.end(), mp4::get(boxes, "moov").u64Offset);

  // One sync right behind each record, none elsewhere.
  std::vector<uint64_t> synced;
  for (size_t i = 0; i < rec.journal.size(); ++i) {
    if (!rec.journal[i].bSync) continue;
    ASSERT_GT(i, 0u);
    const mp4mux_test::JournalOp& w = rec.journal[i - 1];
    synced.push_back(w.u64Offset + w.bytes.size());
  }
  std::vector<uint64_t> ends;
  for (const Record& r : records) ends.push_back(r.u64Offset + r.u64Size);
  EXPECT_EQ(synced, ends);

  // The metadata put up to the frame that made the last record.
  std::string sListed;
  for (const Record& r : records) sListed += r.sPrivate;
  std::string sExpected;
  for (size_t i = 0; i <= before.back(); ++i) {
    if (rec.order[i].bVideo) sExpected += recovery::metaLine(rec.order[i].index);
  }
  EXPECT_EQ(sListed, sExpected);

  expectPlays(sPath, streams, streams.videoFrames(), streams.audioFrames(), bCtts);
}

TEST_P(CheckpointRecords, OffWritesNoRecordNorSyncAndTheSamplesStay) {
  const Case& c = GetParam();
  const hardening::Streams streams = c.streams();
  recovery::Settings settings;
  settings.u32Options = c.u32Options;
  settings.u32IntervalMs = c.u32IntervalMs;
  recovery::record(streams, dir.file("on.mp4"), settings);
  settings.u32Options &= ~MUX_OPT_CHECKPOINT;
  mp4mux_test::resetCallbacks();
  recovery::record(streams, dir.file("off.mp4"), settings);
  EXPECT_EQ(mp4mux_test::callCount(mp4mux_test::Call::Sync), 0u);
  const std::vector<uint8_t> on = mp4mux_test::readFile(dir.file("on.mp4"));
  const std::vector<uint8_t> off = mp4mux_test::readFile(dir.file("off.mp4"));
  EXPECT_TRUE(recovery::findRecords(off).empty());
  const auto onBoxes = mp4::parseFile(on);
  const auto offBoxes = mp4::parseFile(off);
  for (int n = 0; n < 2; ++n) EXPECT_EQ(trackOf(on, onBoxes, n).sizes, trackOf(off, offBoxes, n).sizes);
  // Without records mdat is only the samples: the stream's bytes from the
  // first sample on are those of the checkpoint file without its records.
  const uint64_t u64Start = mp4::get(offBoxes, "mdat").payload();
  std::vector<uint8_t> stripped(on.begin() + static_cast<std::ptrdiff_t>(u64Start),
                                on.begin() + static_cast<std::ptrdiff_t>(mp4::get(onBoxes, "moov").u64Offset));
  const std::vector<Record> records = recovery::findRecords(on);
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const auto at = stripped.begin() + static_cast<std::ptrdiff_t>(it->u64Offset - u64Start);
    stripped.erase(at, at + static_cast<std::ptrdiff_t>(it->u64Size));
  }
  EXPECT_TRUE(std::equal(stripped.begin(), stripped.end(), off.begin() + static_cast<std::ptrdiff_t>(u64Start)));
  EXPECT_EQ(stripped.size(), mp4::get(offBoxes, "moov").u64Offset - u64Start);
}

INSTANTIATE_TEST_SUITE_P(Recordings, CheckpointRecords, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.pszName); });

// When the records are flushed and synced, as the wall clock of the
// recorder goes: once half an interval of wall time has passed since the
// last sync (or the open). Between, records reach the file with the cache.
struct Pace {
  const char* pszName;
  recovery::WallClock wall;
  bool bEveryRecordSynced;
};

constexpr uint32_t kPaceIntervalMs = 200;
constexpr uint64_t kSyncGapUs = kPaceIntervalMs * 1000 / 2;
// Video and audio frames interleave by time: a frame after a record may
// start up to a frame earlier than the one that made it.
constexpr uint32_t kFrameSlackMs = 34;

// Up to 60 ms late: frames come in groups, each when the next 60 ms step
// of the clock is reached.
uint64_t jittered(size_t, uint32_t ms) { return uint64_t{(ms + 59) / 60 * 60} * 1000; }

const Pace kPaces[] = {
    {"live", recovery::livePace, true},
    {"live_jitter", jittered, true},
    {"four_times_real_time", [](size_t, uint32_t ms) { return uint64_t{ms} * 250; }, false},
    // Half a second of frames at a time, as a queue written out in batches.
    {"bursts", [](size_t n, uint32_t ms) { return uint64_t{ms / 500 + 1} * 500'000 + n; }, false},
};

class CheckpointSyncs : public ::testing::TestWithParam<Pace> {
 protected:
  mp4mux_test::TempDir dir;
};

TEST_P(CheckpointSyncs, FollowTheWallClockAndBoundWhatAPowerCutLoses) {
  const Pace& pace = GetParam();
  const hardening::Streams streams = hardening::h264Aac();
  recovery::Settings settings;
  settings.wall = pace.wall;
  settings.u32IntervalMs = kPaceIntervalMs;
  settings.u32CacheSize = 4096;
  const recovery::Recorded rec = recovery::record(streams, dir.file("rec.mp4"), settings);
  const std::vector<Record> records = recovery::findRecords(mp4mux_test::readFile(dir.file("rec.mp4")));
  const std::vector<size_t> before = expectedRecords(rec.order, kPaceIntervalMs);
  ASSERT_EQ(records.size(), before.size());
  auto wallOf = [&](size_t n) { return pace.wall(n, rec.order[n].u32Time); };

  std::vector<size_t> expected;  // records that are synced
  uint64_t u64LastSync = 0;
  for (size_t k = 0; k < before.size(); ++k) {
    if (wallOf(before[k]) - u64LastSync < kSyncGapUs) continue;
    expected.push_back(k);
    u64LastSync = wallOf(before[k]);
  }
  EXPECT_EQ(expected.size() == records.size(), pace.bEveryRecordSynced) << expected.size() << " synced";

  std::map<uint64_t, size_t> byEnd;  // record by its end
  for (size_t k = 0; k < records.size(); ++k) byEnd[records[k].u64Offset + records[k].u64Size] = k;
  std::vector<size_t> writeEnds;  // records a write ends at: flushed with them
  std::vector<size_t> synced;
  std::vector<int> syncedAt(rec.journal.size() + 1, -1);  // last record synced before each journal index
  for (size_t i = 0; i < rec.journal.size(); ++i) {
    syncedAt[i + 1] = syncedAt[i];
    const mp4mux_test::JournalOp& op = rec.journal[i];
    if (!op.bSync) {
      const auto it = byEnd.find(op.u64Offset + op.bytes.size());
      if (it != byEnd.end()) writeEnds.push_back(it->second);
      continue;
    }
    ASSERT_GT(i, 0u);
    const mp4mux_test::JournalOp& w = rec.journal[i - 1];
    const auto it = byEnd.find(w.u64Offset + w.bytes.size());
    ASSERT_NE(it, byEnd.end()) << "a sync that follows no record";
    synced.push_back(it->second);
    syncedAt[i + 1] = static_cast<int>(it->second);
  }
  EXPECT_EQ(synced, expected);
  EXPECT_EQ(writeEnds, expected);

  // A power cut before frame n keeps the frames of the last synced record.
  // Those it loses came within half an interval of wall time after that
  // sync, or within the last interval of media time before the cut; at
  // wall pace, within the last interval.
  for (size_t n = 1; n < rec.framesFed; ++n) {
    SCOPED_TRACE("cut before frame " + std::to_string(n));
    const int k = syncedAt[rec.journalAtFrame[n]];
    const size_t kept = k < 0 ? 0 : before[static_cast<size_t>(k)];
    const uint64_t u64Sync = k < 0 ? 0 : wallOf(kept);
    const uint32_t u32Cut = rec.order[n - 1].u32Time;
    for (size_t i = kept; i < n; ++i) {
      const bool bSoonAfterSync = wallOf(i) < u64Sync + kSyncGapUs;
      const bool bLastInterval = rec.order[i].u32Time + kPaceIntervalMs + kFrameSlackMs > u32Cut;
      EXPECT_TRUE(bLastInterval || (bSoonAfterSync && !pace.bEveryRecordSynced)) << "frame " << i << " lost";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paces, CheckpointSyncs, ::testing::ValuesIn(kPaces),
                         [](const ::testing::TestParamInfo<Pace>& info) { return std::string(info.param.pszName); });

TEST(Crc32, MatchesTheStandardCheckValueAndContinues) {
  const std::string sCheck = "123456789";
  EXPECT_EQ(muxCrc32(0, reinterpret_cast<const uint8_t*>(sCheck.data()), sCheck.size()), 0xCBF43926u);
  EXPECT_EQ(muxCrc32(0, nullptr, 0), 0u);
  std::mt19937 rng(19);
  std::vector<uint8_t> data(5000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  const uint32_t u32Whole = muxCrc32(0, data.data(), data.size());
  EXPECT_EQ(u32Whole, recovery::crc32Bitwise(data));
  EXPECT_EQ(muxCrc32(muxCrc32(0, data.data(), 1234), data.data() + 1234, data.size() - 1234), u32Whole);
}

struct CrcWay {
  const char* pszName;
  MuxCrcWay eWay;
};

const CrcWay kCrcWays[] = {{"tables", MUX_CRC_TABLES}, {"clmul", MUX_CRC_CLMUL}, {"armv8", MUX_CRC_ARMV8}};

void PrintTo(const CrcWay& w, std::ostream* os) { *os << w.pszName; }

class Crc32Ways : public ::testing::TestWithParam<CrcWay> {
 protected:
  void SetUp() override {
    if (muxCrc32Available(GetParam().eWay) == 0) GTEST_SKIP() << "this processor has no " << GetParam().pszName;
  }
  uint32_t crc(uint32_t u32Crc, std::span<const uint8_t> data) const {
    return muxCrc32Way(GetParam().eWay, u32Crc, data.data(), data.size());
  }
};

std::vector<uint8_t> randomBytes(size_t size, uint32_t u32Seed) {
  std::mt19937 rng(u32Seed);
  std::vector<uint8_t> data(size);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  return data;
}

// Every length across the short path, the single blocks and a few strides
// of folding, at every alignment of a vector load.
TEST_P(Crc32Ways, MatchesTheBitwiseCrcAtEveryShortLengthAndAlignment) {
  const std::vector<uint8_t> data = randomBytes(320, 7);
  for (size_t at = 0; at < 16; ++at) {
    for (size_t n = 0; at + n <= 300; ++n) {
      const auto piece = std::span(data).subspan(at, n);
      ASSERT_EQ(crc(0, piece), recovery::crc32Bitwise(piece)) << "length " << n << " at " << at;
    }
  }
}

// Large buffers, runs of equal bytes among them, whole and continued from a
// split anywhere, even into a way of its own.
TEST_P(Crc32Ways, MatchesTheBitwiseCrcOnLargeBuffersAndContinuesAcrossSplits) {
  std::vector<std::vector<uint8_t>> buffers = {randomBytes((1u << 20) + 13, 11), std::vector<uint8_t>(70000, 0),
                                               std::vector<uint8_t>(65536 + 7, 0xFF)};
  for (const std::vector<uint8_t>& data : buffers) {
    const uint32_t u32Whole = recovery::crc32Bitwise(data);
    EXPECT_EQ(crc(0, data), u32Whole) << data.size() << " bytes";
    for (size_t split : {size_t{1}, size_t{15}, size_t{63}, size_t{64}, size_t{65}, size_t{4097}, data.size() - 17}) {
      const auto head = std::span(data).first(split);
      const auto tail = std::span(data).subspan(split);
      EXPECT_EQ(crc(crc(0, head), tail), u32Whole) << data.size() << " bytes split at " << split;
      EXPECT_EQ(muxCrc32(crc(0, head), tail.data(), tail.size()), u32Whole) << "split at " << split;
      EXPECT_EQ(crc(muxCrc32Way(MUX_CRC_TABLES, 0, head.data(), head.size()), tail), u32Whole) << "split at " << split;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, Crc32Ways, ::testing::ValuesIn(kCrcWays),
                         [](const ::testing::TestParamInfo<CrcWay>& info) { return std::string(info.param.pszName); });

}  // namespace

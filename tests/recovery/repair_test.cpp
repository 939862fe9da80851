// Repair of recordings cut short: what it keeps, that the finished file is
// the one the finish would have written at that checkpoint, the power cuts
// that a journal of the output's writes and syncs allows, and the files it
// must refuse and leave as they are.
#include <gtest/gtest.h>

#include <random>

#include "recovery/recovery_support.h"
#include "support/media_check.h"
#include "support/mp4_parse.h"

namespace {

using recovery::Record;

bool isHevc(const hardening::Streams& s) { return s.eCodec == es::VideoCodec::H265; }

struct Repaired {
  int32_t s32Result = 0;
  MuxRepairInfo info{};
};

Repaired repair(const std::string& sPath, const char* pszOut = nullptr, uint32_t u32Flags = 0) {
  MuxCreateParam stCreate = mp4mux_test::createParam();
  Repaired r;
  r.s32Result = mp4mux_repair(sPath.c_str(), pszOut, &stCreate, u32Flags, &r.info);
  return r;
}

// Samples per track of a finished file, from its sample size tables.
std::vector<size_t> sampleCounts(std::span<const uint8_t> file) {
  const auto boxes = mp4::parseFile(file);
  std::vector<size_t> counts;
  for (const mp4::Box* trak : mp4::findAll(mp4::get(boxes, "moov").children, "trak")) {
    counts.push_back(mp4::entries(file, mp4::get(trak->children, "mdia/minf/stbl/stsz")).size());
  }
  return counts;
}

// Samples each track has in the records up to and with record k.
std::vector<size_t> listed(const std::vector<Record>& records, size_t k) {
  std::vector<size_t> counts(2, 0);
  for (size_t i = 0; i <= k; ++i) {
    for (const auto& [slot, samples] : records[i].samples) counts.at(slot) += samples.size();
  }
  return counts;
}

// Plays as the first frames of what was fed: counted frames, a clean
// decode, and the elementary stream's first pictures in both decoders.
void expectPlaysPrefix(const std::string& sPath, const hardening::Streams& s, const std::vector<size_t>& counts) {
  const mp4mux_test::StreamProbe probe = mp4mux_test::probeStreams(sPath);
  ASSERT_EQ(probe.streams.size(), 2u) << probe.sOther;
  EXPECT_EQ(mp4mux_test::fieldNumber(probe.streams[0], "nb_read_frames"), static_cast<double>(counts[0]));
  EXPECT_EQ(mp4mux_test::fieldNumber(probe.streams[1], "nb_read_frames"), static_cast<double>(counts[1]));
  EXPECT_EQ(mp4mux_test::decodeErrors(sPath).sOutput, "");
  const std::string sEs = hardening::fixture(isHevc(s) ? "h265_main.265" : "h264_main.264");
  const auto eCodec = isHevc(s) ? mp4mux_test::GstCodec::H265 : mp4mux_test::GstCodec::H264;
  std::vector<std::string> gstEs = mp4mux_test::gstPicturesOfStream(sEs, eCodec).checksums;
  std::vector<std::string> ffEs = mp4mux_test::pictureMd5s(sEs);
  ASSERT_GE(gstEs.size(), counts[0]);
  ASSERT_GE(ffEs.size(), counts[0]);
  gstEs.resize(counts[0]);
  ffEs.resize(counts[0]);
  EXPECT_EQ(mp4mux_test::gstPicturesOfMp4(sPath, eCodec).checksums, gstEs);
  EXPECT_EQ(mp4mux_test::pictureMd5s(sPath), ffEs);
}

struct Case {
  const char* pszName;
  hardening::Streams (*streams)();
  uint32_t u32Options;
};

const Case kCases[] = {
    {"h264_aac_stco32", hardening::h264Aac, MUX_OPT_STCO32 | MUX_OPT_CHECKPOINT},
    {"h265_pcm_co64", hardening::h265Pcm, MUX_OPT_CHECKPOINT | MUX_OPT_UDTA | MUX_OPT_CPRT},
};

class RepairAtCheckpoints : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    mp4mux_test::resetCallbacks();
    mp4mux_test::setSpillDir(dir.path());
  }
  mp4mux_test::TempDir dir;
};

// Killed anywhere between two checkpoints, the repaired file is the file the
// finish would have written after the frames the earlier checkpoint lists:
// the same moov (the metadata aside, see below), the same mdat but for the
// last record.
TEST_P(RepairAtCheckpoints, GiveWhatTheFinishWouldHaveWrittenThen) {
  const Case& c = GetParam();
  const hardening::Streams streams = c.streams();
  recovery::Settings settings;
  settings.u32Options = c.u32Options;
  const std::string sWhole = dir.file("whole.mp4");
  recovery::Settings stopped = settings;
  stopped.stopAfter = hardening::interleave(streams).size() - 1;
  const recovery::Recorded all = recovery::record(streams, sWhole, stopped);
  const std::vector<Record> records = recovery::findRecords(mp4mux_test::readFile(sWhole));
  ASSERT_GE(records.size(), 5u);
  size_t fedBefore = 0;  // frames fed before record k
  for (size_t k = 0; k < records.size(); ++k) {
    SCOPED_TRACE("checkpoint " + std::to_string(k));
    const std::vector<size_t> counts = listed(records, k);
    fedBefore = counts[0] + counts[1];
    // Killed right after the record and just before the next one.
    const size_t nextFed =
        k + 1 < records.size() ? listed(records, k + 1)[0] + listed(records, k + 1)[1] : all.framesFed;
    for (const size_t killAt : {fedBefore + 1, nextFed}) {
      const std::string sCut = dir.file("cut.mp4");
      recovery::Settings cut = settings;
      cut.stopAfter = killAt;
      recovery::record(streams, sCut, cut);
      const Repaired r = repair(sCut);
      ASSERT_EQ(r.s32Result, MUX_REPAIR_DONE) << r.info.szMessage;
      EXPECT_EQ(r.info.u32Checkpoints, k + 1);
      EXPECT_EQ(r.info.u32VideoSamples, counts[0]);
      EXPECT_EQ(r.info.u32AudioSamples, counts[1]);
      EXPECT_EQ(r.info.u64KeptBytes, records[k].u64Offset + records[k].u64Size);
      const std::vector<uint8_t> repaired = mp4mux_test::readFile(sCut);
      EXPECT_EQ(repaired.size(), r.info.u64FileSize);

      const std::string sRef = dir.file("ref.mp4");
      recovery::Settings ref = settings;
      ref.stopAfter = fedBefore;
      ref.bFinishEarly = true;
      const recovery::Recorded refRec = recovery::record(streams, sRef, ref);
      std::vector<uint8_t> expected = mp4mux_test::readFile(sRef);
      // Each recording has an id of its own in its records (and so a CRC of
      // its own); the rest of each record is the same.
      for (const Record& x : recovery::findRecords(expected)) {
        for (size_t b = 0; b < 4; ++b) {
          expected[x.u64Offset + 24 + b] = repaired[x.u64Offset + 24 + b];
          expected[x.u64Offset + x.u64Size - 4 + b] = repaired[x.u64Offset + x.u64Size - 4 + b];
        }
      }
      const auto rb = mp4::parseFile(repaired);
      const auto eb = mp4::parseFile(expected);
      // mdat: the same bytes with the last record in between.
      const mp4::Box& rm = mp4::get(rb, "mdat");
      const mp4::Box& em = mp4::get(eb, "mdat");
      std::vector<uint8_t> mdat(repaired.begin() + static_cast<std::ptrdiff_t>(rm.u64Offset + rm.u32Header),
                                repaired.begin() + static_cast<std::ptrdiff_t>(rm.end()));
      const size_t at = records[k].u64Offset - rm.u64Offset - rm.u32Header;
      mdat.erase(mdat.begin() + static_cast<std::ptrdiff_t>(at),
                 mdat.begin() + static_cast<std::ptrdiff_t>(at + records[k].u64Size));
      EXPECT_TRUE(std::equal(mdat.begin(), mdat.end(), expected.begin() + static_cast<std::ptrdiff_t>(em.payload()),
                             expected.begin() + static_cast<std::ptrdiff_t>(em.end())));
      EXPECT_EQ(mdat.size(), em.end() - em.payload());
      // moov box by box. The metadata of the frame that made the record was
      // put before that frame came: the record lists it, the finish after
      // the frames before it does not.
      const auto& rmoov = mp4::get(rb, "moov").children;
      const auto& emoov = mp4::get(eb, "moov").children;
      ASSERT_EQ(rmoov.size(), emoov.size());
      for (size_t i = 0; i < rmoov.size(); ++i) {
        ASSERT_EQ(rmoov[i].type, emoov[i].type);
        const auto rBytes = mp4::bytes(repaired, rmoov[i].u64Offset, rmoov[i].u64Size);
        const auto eBytes = mp4::bytes(expected, emoov[i].u64Offset, emoov[i].u64Size);
        if (rmoov[i].type != "meta") {
          EXPECT_EQ(rBytes, eBytes) << rmoov[i].type;
          continue;
        }
        std::string sMeta(rBytes.begin() + 8, rBytes.end());
        const hardening::Timed& trigger = all.order[fedBefore];
        const std::string sExtra = trigger.bVideo ? recovery::metaLine(trigger.index) : "";
        EXPECT_EQ(sMeta, refRec.sMeta + sExtra);
      }
      EXPECT_EQ(rm.end(), mp4::get(rb, "moov").u64Offset);
      EXPECT_EQ(mp4::get(rb, "moov").end(), repaired.size());
    }
    if (k == records.size() / 2) expectPlaysPrefix(dir.file("cut.mp4"), streams, counts);
  }
}

INSTANTIATE_TEST_SUITE_P(Recordings, RepairAtCheckpoints, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.pszName); });

// The newest record that the first `written` bytes of a cut file hold as
// the whole recording has it; -1 for none.
int lastWholeRecord(const std::vector<Record>& records, const std::vector<uint8_t>& whole,
                    const std::vector<uint8_t>& cut, size_t written) {
  int last = -1;
  for (size_t k = 0; k < records.size(); ++k) {
    const uint64_t end = records[k].u64Offset + records[k].u64Size;
    if (end <= written && std::equal(whole.begin() + static_cast<std::ptrdiff_t>(records[k].u64Offset),
                                     whole.begin() + static_cast<std::ptrdiff_t>(end),
                                     cut.begin() + static_cast<std::ptrdiff_t>(records[k].u64Offset))) {
      last = static_cast<int>(k);
    }
  }
  return last;
}

// Power cuts: the journal's writes up to any index (the last one torn in
// half, or whole), zeros or garbage behind them, as a file system may leave
// a file whose size went to the medium before its data. Each cut is
// repaired to exactly the samples of the last record that it left whole.
class PowerCut : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    mp4mux_test::resetCallbacks();
    mp4mux_test::setSpillDir(dir.path());
  }
  mp4mux_test::TempDir dir;
};

constexpr int kShards = 10;

TEST_P(PowerCut, LeavesTheFramesOfTheLastWholeCheckpoint) {
  const hardening::Streams streams = hardening::h264Aac();
  recovery::Settings settings;
  settings.stopAfter = hardening::interleave(streams).size() - 1;  // never finished
  settings.u32CacheSize = 4096;                                    // many writes between two checkpoints
  const recovery::Recorded rec = recovery::record(streams, dir.file("rec.mp4"), settings);
  const std::vector<uint8_t> whole = recovery::replay(rec.journal, rec.journal.size(), SIZE_MAX);
  const std::vector<Record> records = recovery::findRecords(whole);
  ASSERT_GE(records.size(), 5u);
  ASSERT_GE(rec.journal.size(), 40u);  // every shard has a few writes
  std::mt19937 rng(static_cast<uint32_t>(GetParam()));
  for (size_t i = static_cast<size_t>(GetParam()); i < rec.journal.size(); i += kShards) {
    if (rec.journal[i].bSync) continue;
    for (const bool bTorn : {false, true}) {
      for (const bool bGarbage : {false, true}) {
        SCOPED_TRACE("write " + std::to_string(i) + (bTorn ? " torn" : "") + (bGarbage ? " garbage" : " zeros"));
        std::vector<uint8_t> cut =
            recovery::replay(rec.journal, i + 1, bTorn ? rec.journal[i].bytes.size() / 2 : SIZE_MAX);
        const size_t written = cut.size();
        cut.resize(written + 4096 + rng() % 8192, 0);
        if (bGarbage) {
          for (size_t b = written; b < cut.size(); ++b) cut[b] = static_cast<uint8_t>(rng());
        }
        const int last = lastWholeRecord(records, whole, cut, written);
        const std::string sCut = dir.file("cut.mp4");
        recovery::writeFile(sCut, cut);
        const Repaired r = repair(sCut);
        const std::vector<uint8_t> after = mp4mux_test::readFile(sCut);
        if (last < 0) {
          EXPECT_TRUE(r.s32Result == MP4M_ERR_NO_CHECKPOINT || r.s32Result == MP4M_ERR_NOT_RECORDING) << r.s32Result;
          EXPECT_EQ(after, cut);
          continue;
        }
        ASSERT_EQ(r.s32Result, MUX_REPAIR_DONE) << r.info.szMessage;
        const std::vector<size_t> counts = listed(records, static_cast<size_t>(last));
        EXPECT_EQ(sampleCounts(after), counts);
        EXPECT_EQ(r.info.u64KeptBytes, records[last].u64Offset + records[last].u64Size);
        // Without a truncate slot the rest of the cut file becomes a free box.
        const auto boxes = mp4::parseFile(after);
        EXPECT_EQ(boxes.back().end(), after.size());
        // The players on every third cut: the tables above tell the rest.
        if (!bTorn && !bGarbage && (i / kShards) % 3 == 0) expectPlaysPrefix(sCut, streams, counts);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, PowerCut, ::testing::Range(0, kShards));

// Power lost while the finish was being written: before the mdat size, after
// it with the moov cut anywhere or torn, with zeros or garbage behind. The
// mdat size alone does not make the file finished: each cut is repaired to
// the frames of the last record it left whole; only the whole finish is
// left as it is.
TEST_F(PowerCut, DuringTheFinishLeavesTheLastWholeCheckpointOrTheFinishedFile) {
  const hardening::Streams streams = hardening::h264Aac();
  recovery::Settings settings;
  settings.u32CacheSize = 1024;  // the moov goes out in several writes, its sizes patched behind them
  settings.bMeta = false;
  const recovery::Recorded rec = recovery::record(streams, dir.file("rec.mp4"), settings);
  const std::vector<uint8_t> whole = recovery::replay(rec.journal, rec.journal.size(), SIZE_MAX);
  ASSERT_EQ(whole, mp4mux_test::readFile(dir.file("rec.mp4")));
  const std::vector<Record> records = recovery::findRecords(whole);
  ASSERT_GE(records.size(), 5u);
  const auto boxes = mp4::parseFile(whole);
  const mp4::Box& mdat = mp4::get(boxes, "mdat");
  const mp4::Box& moov = mp4::get(boxes, "moov");
  // The write that patches the mdat size, and those after it.
  size_t patch = rec.journal.size();
  for (size_t i = rec.journalAtFinish; i < rec.journal.size() && patch == rec.journal.size(); ++i) {
    const mp4mux_test::JournalOp& op = rec.journal[i];
    if (!op.bSync && op.u64Offset <= mdat.u64Offset && op.u64Offset + op.bytes.size() >= mdat.u64Offset + 4) patch = i;
  }
  ASSERT_LT(patch, rec.journal.size());
  // The moov's size is patched behind its body, the trak sizes behind that.
  size_t moovPatch = patch;
  for (size_t i = patch; i < rec.journal.size(); ++i) {
    if (rec.journal[i].u64Offset == moov.u64Offset && rec.journal[i].bytes.size() == 4) moovPatch = i;
  }
  ASSERT_GT(moovPatch, patch + 1);
  ASSERT_LT(moovPatch + 1, rec.journal.size());
  const size_t played[] = {patch, moovPatch - 1, moovPatch, rec.journal.size() - 2};
  const std::vector<size_t> all = listed(records, records.size() - 1);
  std::mt19937 rng(19);
  for (size_t i = rec.journalAtFinish; i < rec.journal.size(); ++i) {
    if (rec.journal[i].bSync) continue;
    for (const bool bTorn : {false, true}) {
      for (const int tail : {0, 1, 2}) {  // none, zeros, garbage
        const bool bWholeFinish = i + 1 == rec.journal.size() && !bTorn;
        if (bWholeFinish && tail != 0) continue;
        SCOPED_TRACE("write " + std::to_string(i) + (bTorn ? " torn" : "") + " tail " + std::to_string(tail));
        std::vector<uint8_t> cut =
            recovery::replay(rec.journal, i + 1, bTorn ? rec.journal[i].bytes.size() / 2 : SIZE_MAX);
        const size_t written = cut.size();
        if (tail != 0) cut.resize(written + 4096 + rng() % 8192, 0);
        if (tail == 2) {
          for (size_t b = written; b < cut.size(); ++b) cut[b] = static_cast<uint8_t>(rng());
        }
        const std::string sCut = dir.file("cut.mp4");
        recovery::writeFile(sCut, cut);
        const Repaired r = repair(sCut);
        const std::vector<uint8_t> after = mp4mux_test::readFile(sCut);
        if (bWholeFinish) {
          EXPECT_EQ(r.s32Result, MUX_REPAIR_ALREADY_FINISHED) << r.info.szMessage;
          EXPECT_EQ(after, whole);
          expectPlaysPrefix(sCut, streams, {streams.videoFrames(), streams.audioFrames()});
          continue;
        }
        const int last = lastWholeRecord(records, whole, cut, written);
        ASSERT_EQ(last, static_cast<int>(records.size()) - 1);  // the finish comes after every record
        ASSERT_EQ(r.s32Result, MUX_REPAIR_DONE) << r.info.szMessage;
        EXPECT_EQ(sampleCounts(after), all);
        EXPECT_EQ(r.info.u64KeptBytes, records.back().u64Offset + records.back().u64Size);
        EXPECT_EQ(mp4::parseFile(after).back().end(), after.size());
        if (!bTorn && tail == 0 && std::find(std::begin(played), std::end(played), i) != std::end(played)) {
          expectPlaysPrefix(sCut, streams, all);
        }
      }
    }
  }
}

class RepairRefuses : public ::testing::Test {
 protected:
  void SetUp() override {
    mp4mux_test::resetCallbacks();
    mp4mux_test::setSpillDir(dir.path());
  }
  // A recording of the h264/AAC fixture killed one frame before its end.
  std::vector<uint8_t> killed(uint32_t u32Options = MUX_OPT_STCO32 | MUX_OPT_CHECKPOINT) {
    const hardening::Streams streams = hardening::h264Aac();
    recovery::Settings settings;
    settings.u32Options = u32Options;
    settings.stopAfter = hardening::interleave(streams).size() - 1;
    recovery::record(streams, dir.file("k.mp4"), settings);
    return mp4mux_test::readFile(dir.file("k.mp4"));
  }
  // Repairs the bytes; the result, with the file checked to be unchanged
  // and no copy made when the repair refused it.
  int32_t refused(const std::vector<uint8_t>& data) {
    const std::string sPath = dir.file("r.mp4");
    recovery::writeFile(sPath, data);
    const int32_t s32In = repair(sPath).s32Result;
    EXPECT_EQ(mp4mux_test::readFile(sPath), data);
    const int32_t s32Copy = repair(sPath, dir.file("copy.mp4").c_str()).s32Result;
    EXPECT_EQ(s32Copy, s32In);
    EXPECT_FALSE(mp4mux_test::fileExists(dir.file("copy.mp4")));
    EXPECT_EQ(mp4mux_test::readFile(sPath), data);
    return s32In;
  }
  mp4mux_test::TempDir dir;
};

TEST_F(RepairRefuses, FilesThatAreNoRecordingOrHaveNoGoodCheckpoint) {
  std::mt19937 rng(7);
  std::vector<uint8_t> noise(4096);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  const std::vector<uint8_t> k = killed();
  const std::vector<Record> records = recovery::findRecords(k);
  ASSERT_FALSE(records.empty());
  std::vector<uint8_t> allBroken = k;
  for (const Record& r : records) allBroken[r.u64Offset + r.u64Size - 1] ^= 0x01;  // each CRC fails
  std::vector<uint8_t> firstBroken = k;
  firstBroken[records[0].u64Offset + 50] ^= 0x80;  // the chain loses its start
  std::vector<uint8_t> ftypOnly(k.begin(), k.begin() + 32);
  struct Case {
    const char* pszName;
    std::vector<uint8_t> data;
    int32_t s32Expected;
  };
  const Case cases[] = {
      {"empty", {}, MP4M_ERR_NOT_RECORDING},
      {"noise", noise, MP4M_ERR_NOT_RECORDING},
      {"ftyp only", ftypOnly, MP4M_ERR_NOT_RECORDING},
      {"killed without checkpoints", killed(MUX_OPT_STCO32), MP4M_ERR_NO_CHECKPOINT},
      {"every record broken", allBroken, MP4M_ERR_NO_CHECKPOINT},
      {"first record broken", firstBroken, MP4M_ERR_NO_CHECKPOINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    EXPECT_EQ(refused(c.data), c.s32Expected);
  }
}

TEST_F(RepairRefuses, AFinishedFileAndKeepsItAsItIs) {
  const hardening::Streams streams = hardening::h264Aac();
  recovery::record(streams, dir.file("f.mp4"), recovery::Settings{});
  EXPECT_EQ(refused(mp4mux_test::readFile(dir.file("f.mp4"))), MUX_REPAIR_ALREADY_FINISHED);
}

// A broken newest record, or a record of some other recording left in the
// blocks behind the end (as a file system may hand out old blocks), is
// passed over for the newest record whose chain holds.
TEST_F(RepairRefuses, RecordsThatDoNotHoldAndTakesTheOneBefore) {
  const std::vector<uint8_t> k = killed();
  const std::vector<Record> records = recovery::findRecords(k);
  ASSERT_GE(records.size(), 3u);
  const Record& last = records.back();
  std::vector<uint8_t> broken = k;
  broken[last.u64Offset + last.u64Size / 2] ^= 0x10;
  std::vector<uint8_t> stale = k;
  // Another recording's record: its own id, a chain that leads nowhere here.
  std::vector<uint8_t> foreign(k.begin() + static_cast<std::ptrdiff_t>(last.u64Offset),
                               k.begin() + static_cast<std::ptrdiff_t>(last.u64Offset + last.u64Size));
  foreign[24] ^= 0xFF;
  const uint32_t crc = recovery::crc32Bitwise(std::span(foreign).first(foreign.size() - 4));
  for (int i = 0; i < 4; ++i) foreign[foreign.size() - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  stale.insert(stale.end(), foreign.begin(), foreign.end());
  struct Case {
    const char* pszName;
    std::vector<uint8_t> data;
    size_t keptRecords;
  };
  const Case cases[] = {{"newest broken", broken, records.size() - 1}, {"stale record behind", stale, records.size()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    const std::string sPath = dir.file("p.mp4");
    recovery::writeFile(sPath, c.data);
    const Repaired examined = repair(sPath, nullptr, MUX_REPAIR_EXAMINE);
    ASSERT_EQ(examined.s32Result, MUX_REPAIR_DONE);
    EXPECT_EQ(mp4mux_test::readFile(sPath), c.data);  // examining changes nothing
    EXPECT_EQ(examined.info.u32Checkpoints, c.keptRecords);
    const Repaired r = repair(sPath, dir.file("out.mp4").c_str());
    ASSERT_EQ(r.s32Result, MUX_REPAIR_DONE) << r.info.szMessage;
    EXPECT_EQ(mp4mux_test::readFile(sPath), c.data);  // the copy leaves the original
    EXPECT_EQ(sampleCounts(mp4mux_test::readFile(dir.file("out.mp4"))), listed(records, c.keptRecords - 1));
    EXPECT_EQ(mp4mux_test::decodeErrors(dir.file("out.mp4")).sOutput, "");
  }
}

}  // namespace

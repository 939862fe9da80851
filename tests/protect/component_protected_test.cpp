// Protected recordings made the way an application makes them: the layer set
// up over the software security module, the component switched to
// encryption, the fixtures fed as buffers. Every MP4 must play, and its side
// file must hold what the finished data file calls for, recomputed here
// with EVP: the header's key value, one integrity value per block, the tail.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <thread>

#include "component/component_harness.h"
#include "component/mux_component.h"
#include "ksc_test_support.h"
#include "platform/hsm/hsm_soft.h"
#include "platform/omx/omx_vendor.h"
#include "protect/hsm_device.h"
#include "protect/ksc_engine.h"
#include "protect/ksc_stream.h"
#include "support/mp4_parse.h"

namespace {

using namespace ksctest;
using mux_app::Component;

constexpr uint64_t kStream = 3;
constexpr int64_t kCapture = 1766415600000;  // ms since the epoch
constexpr int64_t kPlanEnd = 2000;           // the fixtures last 2 s
constexpr uint32_t kFiles = 4;

uint32_t le32(const Bytes& data, size_t pos) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t{data.at(pos + i)} << (8 * i);
  return v;
}

Bytes slice(const Bytes& data, size_t pos, size_t len) {
  return Bytes(data.begin() + static_cast<ptrdiff_t>(pos), data.begin() + static_cast<ptrdiff_t>(pos + len));
}

class ProtectedComponent : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(dir.file("side").c_str(), 0755), 0);
    ASSERT_EQ(hsm_soft_install(dir.file("otp.bin").c_str()), 0);
    if (otp()) {
      ASSERT_EQ(ovu_ksc_5078_write_key_to_OTP(HSM_DEVICE_PATH, keys.otpKey.data(), 16), 0);
    }
    initLayer();
  }
  void TearDown() override {
    EXPECT_EQ(ovu_ksc_5078_close(), 0);
    hsm_soft_uninstall();
  }

  bool otp() const { return GetParam() == KSC_KEY_SOURCE_OTP; }
  void initLayer() {
    const KscInitParams params = {keys.wrapped.data(), 0, keys.wrapKey.data(), 16, keys.iv.data(), 16};
    ASSERT_EQ(ovu_ksc_5078_init(&params, GetParam(), 0, kFiles), 0);
  }

  // The prefix a recording really gets: its spill files go to /tmp itself
  // under names made from the file name, so the name carries the temp dir's
  // unique name and runs side by side never share a spill file.
  std::string uniquePrefix(const std::string& sPrefix) const { return sPrefix + "_" + dir.name(); }

  // A component for the fixtures with encryption on, recording into the
  // temp dir with the side files in its "side" dir.
  std::unique_ptr<Component> make(const std::string& sPrefix) {
    auto pComponent = std::make_unique<Component>(OMX_ComponentInit);
    EXPECT_EQ(pComponent->initResult(), OMX_ErrorNone);
    pComponent->setupPorts(mux_app::fixtures());
    MuxFileNamingConfig stNaming{};
    std::snprintf(stNaming.szDir, sizeof(stNaming.szDir), "%s/", dir.path().c_str());
    std::snprintf(stNaming.szPrefix, sizeof(stNaming.szPrefix), "%s", uniquePrefix(sPrefix).c_str());
    std::snprintf(stNaming.szSidePath, sizeof(stNaming.szSidePath), "%s/side/", dir.path().c_str());
    EXPECT_EQ(pComponent->set(OMX_IndexMuxFileNaming, &stNaming), OMX_ErrorNone);
    MuxSwitchConfig stOn{1};
    EXPECT_EQ(pComponent->set(OMX_IndexMuxEncryption, &stOn), OMX_ErrorNone);
    pComponent->addStream(kStream, 0, kPlanEnd);
    pComponent->record(1);
    return pComponent;
  }

  std::string fileName(const std::string& sPrefix) const {
    return uniquePrefix(sPrefix) + "_" + mux_app::timeText(kCapture) + ".mp4";
  }
  std::string dataPath(const std::string& sPrefix) const { return dir.file(fileName(sPrefix)); }
  std::string sidePath(const std::string& sPrefix) const { return dir.file("side/" + fileName(sPrefix) + ".has"); }

  // The side file against the data file as it ends up, size patches and all.
  void expectSideFileMatches(const std::string& sData, const std::string& sSide) {
    const Bytes content = readFile(sData);
    ASSERT_GT(content.size(), kBlock) << "the recording spans more than one block";
    const auto boxes = mp4::parseFile(content);
    const mp4::Box& mdat = mp4::get(boxes, "mdat");
    ASSERT_LT(mdat.u64Offset, kBlock) << "the mdat size patch rewrites the first block";
    EXPECT_EQ(mp4::be32(content, mdat.u64Offset), mdat.u64Size);

    const SideKeys side = keys.side(otp());
    const uint32_t u32Blocks = static_cast<uint32_t>((content.size() + kBlock - 1) / kBlock);
    const uint32_t u32Pad = u32Blocks * kBlock - static_cast<uint32_t>(content.size());
    const Bytes got = readFile(sSide);
    ASSERT_EQ(got.size(), 24u + 16u * u32Blocks + 16u);
    EXPECT_EQ(slice(got, 0, 8), Bytes({'I', 'V', 'D', ' ', 'D', 'A', 'T', 'A'}));
    EXPECT_EQ(slice(got, 8, 16), Bytes(side.keyValue.begin(), side.keyValue.end())) << "key value";
    for (uint32_t k = 0; k < u32Blocks; ++k) {
      Bytes block(kBlock, 0);
      const size_t n = std::min<size_t>(kBlock, content.size() - size_t{k} * kBlock);
      std::memcpy(block.data(), content.data() + size_t{k} * kBlock, n);
      const Key value = blockValue(side, block.data(), k);
      EXPECT_EQ(slice(got, 24 + 16 * k, 16), Bytes(value.begin(), value.end())) << "block " << k;
    }
    const size_t tail = 24 + 16 * size_t{u32Blocks};
    EXPECT_EQ(slice(got, tail, 8), Bytes({'I', 'V', 'D', ' ', 'T', 'A', 'I', 'L'}));
    EXPECT_EQ(le32(got, tail + 8), u32Blocks) << "block count";
    EXPECT_EQ(le32(got, tail + 12), u32Pad) << "pad count";
  }

  void expectProtectedRecording(const std::string& sPrefix, const mux_app::Fixtures& stFix = mux_app::fixtures()) {
    const std::string sData = dataPath(sPrefix);
    ASSERT_TRUE(fileExists(sData)) << sData;
    ASSERT_TRUE(fileExists(sidePath(sPrefix))) << sidePath(sPrefix);
    EXPECT_FALSE(fileExists(sData + ".has")) << "side file beside the data";
    mux_app::expectPlayable(sData, stFix);
    expectSideFileMatches(sData, sidePath(sPrefix));
    // The spill files went through the same set, unprotected, under /tmp,
    // and are gone once the file is closed.
    for (const char* pszTable : {"v_stco_1_", "v_stsz_1_", "v_stts_1_", "a_stsz_2_", "meta_"}) {
      EXPECT_FALSE(fileExists("/tmp/" + std::string(pszTable) + fileName(sPrefix) + ".tmp")) << pszTable;
    }
  }

  TempDir dir;
  KeySet keys;
};

TEST_P(ProtectedComponent, RecordingPlaysAndItsSideFileMatchesEveryBlock) {
  auto pComponent = make("rec");
  pComponent->start();
  pComponent->feedAll(kStream, mux_app::fixtures().frames, kCapture);
  ASSERT_TRUE(pComponent->waitFor(OMX_EventMuxFileClosed));
  for (const mux_app::Event& e : pComponent->vendorEvents()) {
    EXPECT_NE(e.eEvent, OMX_EventMuxWriteError);
  }
  expectProtectedRecording("rec");
  EXPECT_EQ(ovu_ksc_5078_get_index_by_fp(nullptr), -1);
  for (int32_t i = 0; i < static_cast<int32_t>(kFiles); ++i) {
    EXPECT_EQ(ovu_ksc_5078_get_ivd_data_buffer(i), nullptr) << "slot " << i << " released";
  }
}

// A recording whose side file cannot be made does not start: an error
// event, and neither a data file nor a side file.
TEST_P(ProtectedComponent, ARecordingThatCannotBeProtectedIsAnErrorAndLeavesNoFile) {
  ASSERT_EQ(::rmdir(dir.file("side").c_str()), 0);
  auto pComponent = make("unsafe");
  pComponent->start();
  pComponent->feedAll(kStream, mux_app::fixtures().frames, kCapture);
  ASSERT_TRUE(pComponent->waitFor(OMX_EventMuxHardwareError));
  for (const mux_app::Event& e : pComponent->vendorEvents()) {
    EXPECT_EQ(e.eEvent, OMX_EventMuxHardwareError);
    EXPECT_EQ(e.u32ErrorCode, static_cast<uint32_t>(OMX_ErrorHardware));
  }
  EXPECT_FALSE(fileExists(dataPath("unsafe")));
  EXPECT_FALSE(fileExists(sidePath("unsafe")));
  EXPECT_NE(std::string(ovu_ksc_5078_get_open_error()).find(sidePath("unsafe")), std::string::npos)
      << ovu_ksc_5078_get_open_error();
}

// The fixtures without their first audio frame: the same streams, laid out
// differently in the file.
mux_app::Fixtures withoutFirstAudioFrame() {
  mux_app::Fixtures stFix = mux_app::fixtures();
  auto first = std::find_if(stFix.frames.begin(), stFix.frames.end(),
                            [](const mux_app::Frame& f) { return f.u64Port == mux_app::kAudioPort; });
  auto next = std::find_if(std::next(first), stFix.frames.end(),
                           [](const mux_app::Frame& f) { return f.u64Port == mux_app::kAudioPort; });
  next->u32Flags |= first->u32Flags;
  stFix.frames.erase(first);
  --stFix.u32AudioFrames;
  return stFix;
}

// Two components record at once in timed-flush mode, where the tables have
// no memory of their own and go to their spill files from the first batch
// on: each recording needs spill files of its own, and both files must be
// whole and carry side files of their own.
TEST_P(ProtectedComponent, TwoRecordingsAtOnceBothComeOutRight) {
  const mux_app::Fixtures& stFirst = mux_app::fixtures();
  const mux_app::Fixtures stSecond = withoutFirstAudioFrame();
  auto pFirst = make("one");
  auto pSecond = make("two");
  for (Component* p : {pFirst.get(), pSecond.get()}) {
    p->timedFlush(1);
    p->start();
  }
  const size_t half = stSecond.frames.size() / 2;
  for (size_t i = 0; i < stFirst.frames.size(); ++i) {
    // One interval passes halfway: both write their first batch before
    // either of them finishes.
    if (i == half) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    pFirst->feed(kStream, stFirst.frames[i], kCapture);
    if (i < stSecond.frames.size()) pSecond->feed(kStream, stSecond.frames[i], kCapture);
  }
  for (uint64_t u64Port : {mux_app::kVideoPort, mux_app::kAudioPort}) {
    pFirst->endOfStream(kStream, u64Port);
    pSecond->endOfStream(kStream, u64Port);
  }
  ASSERT_TRUE(pFirst->waitFor(OMX_EventMuxFileClosed));
  ASSERT_TRUE(pSecond->waitFor(OMX_EventMuxFileClosed));
  expectProtectedRecording("one", stFirst);
  expectProtectedRecording("two", stSecond);
}

// The application tears the layer down while a file is still being
// recorded: the layer closes the data file, and the muxer's own writes and
// close that follow fail without touching what the layer released.
TEST_P(ProtectedComponent, TeardownDuringARecordingLeavesTheMuxerASafeClose) {
  auto pComponent = make("cut");
  pComponent->start();
  const std::vector<mux_app::Frame>& frames = mux_app::fixtures().frames;
  // Far enough for the muxer to have written its first full cache.
  const size_t part = frames.size() * 3 / 4;
  for (size_t i = 0; i < part; ++i) pComponent->feed(kStream, frames[i], kCapture);
  ASSERT_TRUE(pComponent->waitFor(OMX_EventMuxRecordStart));
  ASSERT_EQ(ovu_ksc_5078_close(), 0);
  // Set up again at once: the new slots must not adopt the muxer's handle.
  initLayer();

  // A stream opened in between must not be taken for the muxer's.
  FILE* pstOther = OVU_Ksc_5078_fopen(dir.file("other.bin").c_str(), "w+b");
  ASSERT_NE(pstOther, nullptr);
  for (size_t i = part; i < frames.size(); ++i) pComponent->feed(kStream, frames[i], kCapture);
  pComponent->endOfStream(kStream, mux_app::kVideoPort);
  pComponent->endOfStream(kStream, mux_app::kAudioPort);
  ASSERT_TRUE(pComponent->waitFor(OMX_EventMuxFileClosed));
  const Bytes other = pattern(1000, 5);
  EXPECT_EQ(OVU_Ksc_5078_fwrite(other.data(), 1, other.size(), pstOther), 1000);
  EXPECT_EQ(OVU_Ksc_5078_ffclose(pstOther), 0);
  EXPECT_EQ(readFile(dir.file("other.bin")), other);

  const Bytes content = readFile(dataPath("cut"));
  ASSERT_GE(content.size(), kBlock);
  EXPECT_EQ(slice(content, 4, 4), Bytes({'f', 't', 'y', 'p'})) << "what was written before the teardown stays";
  const Bytes side = readFile(sidePath("cut"));
  ASSERT_GE(side.size(), 24u);
  EXPECT_EQ(slice(side, 0, 8), Bytes({'I', 'V', 'D', ' ', 'D', 'A', 'T', 'A'}));
}

// The same at the stream level, with every operation that a muxer may
// still call on its handle.
TEST_P(ProtectedComponent, StreamClosedByTheTeardownRefusesEveryLaterCall) {
  const std::string sData = dir.file("early.mp4");
  ASSERT_EQ(OVU_ksc_5078_Set_IVD_path((sData + ".has").c_str(), sData.c_str()), 0);
  FILE* pstFile = OVU_Ksc_5078_fopen(sData.c_str(), "w+b");
  ASSERT_NE(pstFile, nullptr);
  ASSERT_GE(ovu_ksc_5078_get_index_by_fp(pstFile), 0);
  const Bytes data = pattern(70000, 9);
  ASSERT_EQ(OVU_Ksc_5078_fwrite(data.data(), 1, 65536, pstFile), 65536);
  ASSERT_EQ(OVU_Ksc_5078_fwrite(data.data() + 65536, 1, data.size() - 65536, pstFile), 70000 - 65536);
  ASSERT_EQ(ovu_ksc_5078_close(), 0);

  EXPECT_EQ(OVU_Ksc_5078_fwrite(data.data(), 1, 10, pstFile), -1);
  EXPECT_EQ(OVU_Ksc_5078_fseek(pstFile, 0, SEEK_SET), -1);
  EXPECT_EQ(OVU_Ksc_5078_ftell(pstFile), -1);
  EXPECT_EQ(OVU_Ksc_5078_fflush(pstFile), -1);
  EXPECT_EQ(OVU_Ksc_5078_ffclose(pstFile), -1);
  EXPECT_EQ(readFile(sData), data) << "the teardown flushed the data file";

  // Once released, the handle is an ordinary unknown stream again for a
  // later open that happens to get the same record.
  initLayer();
  FILE* pstNext = OVU_Ksc_5078_fopen(dir.file("next.bin").c_str(), "w+b");
  ASSERT_NE(pstNext, nullptr);
  EXPECT_EQ(OVU_Ksc_5078_fwrite(data.data(), 1, 100, pstNext), 100);
  EXPECT_EQ(OVU_Ksc_5078_ffclose(pstNext), 0);
  EXPECT_EQ(readFile(dir.file("next.bin")), slice(data, 0, 100));
}

INSTANTIATE_TEST_SUITE_P(KeySources, ProtectedComponent, ::testing::Values(0u, 1u),
                         [](const auto& info) { return info.param ? std::string("OtpKey") : std::string("DataKey"); });

}  // namespace

// One real protected recording of more than 4 GiB through MP4MUX with the
// encrypted set, recorded with 32-bit chunk offsets as the component asks:
// the file must finish with a 64-bit "mdat" and "co64", play, and its side
// file must hold the value of every block.
//
// Each picture of the committed stream is followed by a filler-data NAL unit
// of 40 MiB, which decoders skip, so that the file grows past 4 GiB with
// little to decode. The files go to /dev/shm when it has the room (the
// protected files are written synchronously, which costs minutes on a
// disk), else to the temporary directory; one such recording runs at a time
// on a machine, and none while the machine is busier than its processors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "component/mux_storage.h"
#include "engine/mp4mux.h"
#include "ksc_test_support.h"
#include "platform/hsm/hsm_soft.h"
#include "protect/ksc_engine.h"
#include "support/es_split.h"
#include "support/mapped_file.h"
#include "support/media_check.h"
#include "support/mp4_parse.h"

namespace {

using namespace ksctest;
namespace mp4test = mp4mux_test;

constexpr uint32_t kFps = 30;
constexpr uint32_t kFiller = 40u << 20;                           // bytes of filler data behind each picture
constexpr uint64_t kTarget = (uint64_t{1} << 32) + (100u << 20);  // a little over 4 GiB
constexpr uint64_t kSlack = 256u << 20;                           // room beyond the recording and its side file
constexpr const char* kLockPath = "/tmp/mp4mux-large-recording.lock";

uint64_t freeBytes(const std::string& dir) {
  struct statvfs st {};
  return ::statvfs(dir.c_str(), &st) == 0 ? uint64_t{st.f_bavail} * st.f_frsize : 0;
}

// MemAvailable of /proc/meminfo: a file in /dev/shm lives in memory.
uint64_t availableMemory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

// A directory of this run's own where the recording fits; empty when none.
std::string makeDir(std::string* pWhy) {
  const uint64_t need = kTarget + kSlack;
  for (const char* root : {"/dev/shm", "/tmp"}) {
    const bool memory = std::strcmp(root, "/dev/shm") == 0;
    if (freeBytes(root) < need || (memory && availableMemory() < need + (2ull << 30))) continue;
    std::string pattern = std::string(root) + "/mp4mux_large_XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) return pattern;
  }
  *pWhy = "no room for a recording of " + std::to_string(need >> 20) + " MiB in /dev/shm or /tmp";
  return {};
}

class LargeProtectedRecording : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a recording of over 4 GiB is far too slow under the sanitizers";
#endif
#if defined(MP4MUX_TESTS_EMULATED)
    GTEST_SKIP() << "a recording of over 4 GiB is far too slow under emulation";
#endif
    // On a machine busier than its processors the recording would take
    // many minutes and run into the test's time limit.
    double load = 0;
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (::getloadavg(&load, 1) == 1 && cpus > 0 && load > static_cast<double>(cpus)) {
      GTEST_SKIP() << "the machine is too busy for a recording of over 4 GiB (load " << load << " on " << cpus
                   << " processors)";
    }
    m_lock = ::open(kLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lock < 0 || ::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
      GTEST_SKIP() << "another recording of over 4 GiB is being made on this machine (" << kLockPath << ")";
    }
    // Holding the lock, any directory of an earlier run is a leftover of one
    // that was killed (a time limit): 4 GiB of memory in /dev/shm.
    for (const char* root : {"/dev/shm", "/tmp"}) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        if (entry.path().filename().string().rfind("mp4mux_large_", 0) == 0)
          std::filesystem::remove_all(entry.path(), ec);
      }
    }
    std::string why;
    m_dir = makeDir(&why);
    if (m_dir.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(hsm_soft_install((m_dir + "/otp.bin").c_str()), 0);
    const KscInitParams params = {keys.wrapped.data(), 0, keys.wrapKey.data(), 16, keys.iv.data(), 16};
    ASSERT_EQ(ovu_ksc_5078_init(&params, KSC_KEY_SOURCE_DATA_KEY, 0, 2), 0);
    m_bLayer = true;
  }
  void TearDown() override {
    if (m_bLayer) {
      EXPECT_EQ(ovu_ksc_5078_close(), 0);
      hsm_soft_uninstall();
    }
    if (!m_dir.empty()) {
      for (const char* name : {"/big.mp4", "/big.mp4.has", "/otp.bin"}) ::unlink((m_dir + name).c_str());
      ::rmdir(m_dir.c_str());
    }
    if (m_lock >= 0) ::close(m_lock);
  }

  std::string m_dir;
  int m_lock = -1;
  bool m_bLayer = false;
  KeySet keys;
};

TEST_F(LargeProtectedRecording, FinishesPast4GiBWith64BitBoxesAndVerifies) {
  const es::VideoStream video =
      es::splitVideo(es::readFile(std::string(MP4MUX_TEST_DATA) + "/h264_main.264"), es::VideoCodec::H264);
  ASSERT_FALSE(video.units.empty());
  MuxStreamInfo info = h264Track(video);
  const std::string path = m_dir + "/big.mp4";
  const std::string name = path + "!" + m_dir + "/";
  MuxOpenParam open{};
  open.pszFileName = name.c_str();
  open.u32Flags = MUX_OPEN_HAS_VIDEO;
  open.u32VideoNum = 1;
  open.pstVideo = &info;
  open.u32CacheSize = 65536;
  open.u32Reserved0 = 65536;
  open.u32Options = MUX_OPT_STCO32;
  MuxCreateParam create{};
  SetCallback(MUX_STORAGE_ENCRYPTED, &create.stMemCb, &create.stFileCb);
  MP4MUX_HANDLE mux = nullptr;
  ASSERT_EQ(MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &create, &mux), 0);
  ASSERT_EQ(MP4MUX(MP4MUXOP_OPEN, mux, &open, nullptr), 0);

  const uint8_t filler_head[] = {0, 0, 0, 1, 12};  // filler data NAL unit
  uint64_t written = 0;
  uint32_t frames = 0;
  std::vector<uint8_t> data;
  for (; written < kTarget; ++frames) {
    const es::AccessUnit& unit = video.units[frames % video.units.size()];
    // The buffer keeps its room from picture to picture.
    const std::vector<uint8_t> slices = es::annexbSlices(unit, es::VideoCodec::H264);
    data.assign(slices.begin(), slices.end());
    data.insert(data.end(), filler_head, filler_head + sizeof(filler_head));
    data.insert(data.end(), kFiller, 0xFF);
    data.push_back(0x80);  // rbsp trailing bits
    MuxFrame frame{};
    frame.pbyData = data.data();
    frame.u32Length = static_cast<uint32_t>(data.size());
    frame.u32StreamType = MUX_STREAM_VIDEO;
    frame.u32TrackId = 1;
    frame.u32Timestamp = es::frameTimeMs(frames, 1, kFps);
    frame.u32CompositionTime = frame.u32Timestamp;
    frame.u32Flags = unit.bKey ? MUX_FRAME_SYNC : 0;
    uint64_t estimate = 0;
    ASSERT_EQ(MP4MUX(MP4M_PUT_ONE_FRAME, mux, &frame, &estimate), 0) << "frame " << frames;
    written += data.size();
  }
  MuxFinishParam finish{};
  finish.u32EndTime = es::frameTimeMs(frames, 1, kFps);
  ASSERT_EQ(MP4MUX(MP4M_FINISH_SOURCE, mux, &finish, nullptr), 0);
  ASSERT_EQ(MP4MUX(MP4MUXOP_DESTROY_INSTANCE, mux, nullptr, nullptr), 0);

  const mp4mux_test::MappedFile file(path);
  ASSERT_GT(file.size(), uint64_t{1} << 32);
  const std::vector<mp4::Box> boxes = mp4::parseFile(file.span());
  const mp4::Box& mdat = mp4::get(boxes, "mdat");
  EXPECT_EQ(mdat.u32Header, 16u) << "a 64-bit mdat size";
  EXPECT_GT(mdat.u64Size, uint64_t{1} << 32);
  EXPECT_EQ(boxes.back().type, "moov");
  const mp4::Box* co64 = mp4::find(boxes, "moov/trak/mdia/minf/stbl/co64");
  ASSERT_NE(co64, nullptr) << "64-bit chunk offsets";
  const std::vector<uint64_t> offsets = mp4::entries(file.span(), *co64);
  ASSERT_EQ(offsets.size(), frames);
  EXPECT_GT(offsets.back(), uint64_t{1} << 32);

  // The last sample past 4 GiB starts where its chunk offset says: with the
  // length of its slice NAL unit, then the slice's header.
  const uint8_t nalType = file.span()[offsets.back() + 4] & 0x1f;
  EXPECT_TRUE(nalType == 1 || nalType == 5) << "NAL type " << int{nalType} << " at " << offsets.back();

  const mp4test::StreamProbe probe =
      mp4test::probeStreams(path, "codec_type,codec_name,width,height,nb_read_packets", mp4test::ProbeCount::Packets);
  EXPECT_EQ(probe.sOther, "") << "ffprobe";
  ASSERT_EQ(probe.streams.size(), 1u);
  EXPECT_EQ(probe.streams[0].at("codec_name"), "h264");
  EXPECT_EQ(mp4test::fieldNumber(probe.streams[0], "nb_read_packets"), frames);
  EXPECT_EQ(mp4test::decodeErrors(path).sOutput, "");

  // Every block's value, computed here, against the side file.
  const Bytes side = readFile(path + ".has");
  const uint64_t blocks = (file.size() + kBlock - 1) / kBlock;
  ASSERT_EQ(side.size(), 24 + 16 * blocks + 16);
  const SideKeys sideKeys = keys.side(false);
  Bytes block(kBlock, 0);
  uint64_t mismatches = 0;
  for (uint64_t k = 0; k < blocks; ++k) {
    const uint64_t start = k * kBlock;
    const uint64_t n = std::min<uint64_t>(kBlock, file.size() - start);
    std::memcpy(block.data(), file.span().data() + start, n);
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(n), block.end(), 0);
    const Key value = blockValue(sideKeys, block.data(), static_cast<uint32_t>(k));
    if (!std::equal(value.begin(), value.end(), side.begin() + static_cast<std::ptrdiff_t>(24 + 16 * k))) {
      if (mismatches++ == 0) ADD_FAILURE() << "block " << k << " (bytes " << start << " on) does not match";
    }
  }
  EXPECT_EQ(mismatches, 0u);
  uint32_t count = 0;
  std::memcpy(&count, side.data() + 24 + 16 * blocks + 8, 4);
  EXPECT_EQ(count, blocks);
}

}  // namespace

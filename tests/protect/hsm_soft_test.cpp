// The software security module answering real device requests, checked
// against AES computed directly with EVP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "ksc_test_support.h"
#include "platform/hsm/hsm_soft.h"
#include "protect/hsm_device.h"
#include "protect/ovu_cipher.h"

namespace {

using namespace ksctest;

// Sends requests to the software security module through the device functions and compares the
// output with AES-128-CBC worked out by the test helpers. The fixture installs the module over a
// key store file in a temporary directory and then opens the device path; tear-down closes the
// descriptor before it uninstalls the module. The request records carry raw addresses of the
// tests' buffers, so a buffer must outlive each call that uses its record. A request that succeeds
// gives 0 and one that fails gives 1, while a refused install or open gives -1.
class HsmSoftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    otpPath = dir.file("otp.bin");
    ASSERT_EQ(hsm_soft_install(otpPath.c_str()), 0);
    // This has to follow the install, because the device path leads to the module only while it is
    // installed.
    fd = ovu_cipher_open(HSM_DEVICE_PATH);
    ASSERT_GT(fd, 0);
  }
  void TearDown() override {
    ovu_cipher_close(fd);
    hsm_soft_uninstall();
  }

  // The destination length is an argument of its own, not out.size(), so that a test can pass 0.
  // The module accepts 0 and still writes the whole output, as the first encryption below shows.
  HsmAesRecord keyed(uint32_t opWord, const Key& key, const Key& iv, const Bytes& in, Bytes& out, uint32_t dstLength) {
    HsmAesRecord r = {};
    r.u32OpWord = opWord;
    std::memcpy(r.abyKey, key.data(), 16);
    r.u32KeyLength = 16;
    std::memcpy(r.abyIv, iv.data(), 16);
    r.u32IvLength = 16;
    r.u64SrcPtr = reinterpret_cast<uintptr_t>(in.data());
    r.u32SrcLength = static_cast<uint32_t>(in.size());
    r.u64DstPtr = reinterpret_cast<uintptr_t>(out.data());
    r.u32DstLength = dstLength;
    return r;
  }

  // The record carries no key. The run uses the key last loaded from the store, so its result
  // depends on earlier calls.
  HsmAesKtRecord byTable(const Key& iv, const Bytes& in, Bytes& out) {
    HsmAesKtRecord r = {};
    r.u32OpWord = HSM_OP_WORD_ENCRYPT;
    std::memcpy(r.abyIv, iv.data(), 16);
    r.u32IvLength = 16;
    r.u64SrcPtr = reinterpret_cast<uintptr_t>(in.data());
    r.u32SrcLength = static_cast<uint32_t>(in.size());
    r.u64DstPtr = reinterpret_cast<uintptr_t>(out.data());
    r.u32DstLength = static_cast<uint32_t>(out.size());
    return r;
  }

  TempDir dir;
  std::string otpPath;
  int32_t fd = -1;
  KeySet keys;
};

TEST_F(HsmSoftTest, KeyedRunsAreAes128CbcInBothDirections) {
  const Bytes plain = pattern(4096, 1);
  Bytes cipher(plain.size());
  HsmAesRecord enc = keyed(HSM_OP_WORD_ENCRYPT, keys.dataKey, keys.iv, plain, cipher, 0);
  ASSERT_EQ(hsm_run_aes(fd, HSM_REQ_RUN_AES, &enc), 0);
  EXPECT_EQ(cipher, aesCbc(keys.dataKey.data(), keys.iv.data(), plain, true));

  Bytes back(plain.size());
  // Here the destination length is the real size, the other accepted form of that field.
  HsmAesRecord dec =
      keyed(HSM_OP_WORD_DECRYPT, keys.dataKey, keys.iv, cipher, back, static_cast<uint32_t>(back.size()));
  ASSERT_EQ(hsm_run_aes(fd, HSM_REQ_RUN_AES, &dec), 0);
  EXPECT_EQ(back, plain);
}

TEST_F(HsmSoftTest, MalformedRunsFail) {
  const Bytes plain = pattern(64, 2);
  // The fill value makes a stray write visible, which a zero-filled buffer could hide if zeros
  // were written.
  Bytes out(plain.size(), 0xAB);
  struct Case {
    const char* what;
    void (*spoil)(HsmAesRecord&);
  };
  // Each case spoils one field of a record that is otherwise good. A length of 48 is a multiple of
  // 16 but less than the 64-byte source, so it fails where the 0 set by keyed() would pass.
  const Case cases[] = {
      {"source not a multiple of 16", [](HsmAesRecord& r) { r.u32SrcLength = 60; }},
      {"empty source", [](HsmAesRecord& r) { r.u32SrcLength = 0; }},
      {"short key", [](HsmAesRecord& r) { r.u32KeyLength = 15; }},
      {"long vector", [](HsmAesRecord& r) { r.u32IvLength = 32; }},
      {"unknown operation", [](HsmAesRecord& r) { r.u32OpWord = 0x00100109; }},
      {"destination too short", [](HsmAesRecord& r) { r.u32DstLength = 48; }},
      {"no destination", [](HsmAesRecord& r) { r.u64DstPtr = 0; }},
  };
  for (const Case& c : cases) {
    HsmAesRecord r = keyed(HSM_OP_WORD_ENCRYPT, keys.dataKey, keys.iv, plain, out, 0);
    c.spoil(r);
    EXPECT_EQ(hsm_run_aes(fd, HSM_REQ_RUN_AES, &r), 1) << c.what;
  }
  EXPECT_EQ(out, Bytes(plain.size(), 0xAB)) << "failed runs write nothing";
}

TEST_F(HsmSoftTest, OtpKeysAreStoredAtTheirAddressesAndUsedByKeyTableRuns) {
  const Bytes plain = pattern(256, 3);
  Bytes out(plain.size());
  HsmAesKtRecord before = byTable(keys.iv, plain, out);
  EXPECT_EQ(hsm_run_aes_by_kt(fd, HSM_REQ_RUN_AES_BY_KT, &before), 1) << "no key loaded yet";
  EXPECT_EQ(ovu_cipher_set_key_from_otp(fd, 16), 1) << "nothing written to the store yet";

  ASSERT_EQ(ovu_cipher_write_key_to_otp(fd, keys.otpKey.data(), 16), 0);
  const Key second = keys.dataKey;
  ASSERT_EQ(hsm_write_otp(fd, HSM_KEY_TYPE_2, HSM_REQ_WRITE_OTP, second.data(), 16), 0);
  const Bytes store = readFile(otpPath);
  // The second key starts at 0x130 and takes 16 bytes, so the store must reach 0x140 before the
  // comparisons may read it.
  ASSERT_GE(store.size(), 0x140u);
  EXPECT_TRUE(std::equal(keys.otpKey.begin(), keys.otpKey.end(), store.begin() + 0x100));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), store.begin() + 0x130));

  ASSERT_EQ(ovu_cipher_set_key_from_otp(fd, 16), 0);
  HsmAesKtRecord r = byTable(keys.iv, plain, out);
  ASSERT_EQ(hsm_run_aes_by_kt(fd, HSM_REQ_RUN_AES_BY_KT, &r), 0);
  EXPECT_EQ(out, aesCbc(keys.otpKey.data(), keys.iv.data(), plain, true));

  ASSERT_EQ(hsm_set_key_from_otp(fd, HSM_KEY_TYPE_2, HSM_REQ_LOAD_KEY_FROM_OTP, 16), 0);
  // The record is the same as in the run before. Only the loaded key has changed, so a different
  // output must come from the load.
  ASSERT_EQ(hsm_run_aes_by_kt(fd, HSM_REQ_RUN_AES_BY_KT, &r), 0);
  EXPECT_EQ(out, aesCbc(second.data(), keys.iv.data(), plain, true)) << "the key last loaded is used";
}

TEST_F(HsmSoftTest, OtpRequestsOutsideTheStoreFail) {
  const uint8_t data[32] = {};
  // The start lies inside the store, but the last 8 of the 16 bytes would fall past its end. The
  // check has to cover start plus length.
  EXPECT_EQ(hsm_write(fd, HSM_REQ_WRITE_OTP, HSM_SOFT_OTP_SIZE - 8, data, 16), 1);
  EXPECT_EQ(hsm_write(fd, HSM_REQ_WRITE_OTP, 0x100, nullptr, 16), 1);
  EXPECT_EQ(hsm_set_key(fd, HSM_REQ_LOAD_KEY_FROM_OTP, 0, 0x100, 33), 1);
}

TEST_F(HsmSoftTest, VersionIsOneZeroZero) {
  // 9 is not expected in any of the three parts, so each must be written by the call.
  uint32_t a = 9, b = 9, c = 9;
  ASSERT_EQ(ovu_cipher_get_hsmversion(fd, &a, &b, &c), 0);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(c, 0u);
}

TEST_F(HsmSoftTest, OtherPathsAndDescriptorsGoToTheSystem) {
  const std::string plain = dir.file("plain.bin");
  writeFile(plain, pattern(100, 4));
  const int32_t other = hsm_device_open(plain.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  int pending = -1;
  // For a regular file the system answers FIONREAD with the bytes between the current offset and
  // the end. Nothing has been read yet, so that is all 100.
  EXPECT_EQ(hsm_get_device_port().pfnIoctl(other, FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 100);
  uint32_t a, b, c;
  EXPECT_EQ(hsm_get_version(other, HSM_REQ_GET_VERSION, &a, &b, &c), 1) << "a plain file is no device";
  EXPECT_EQ(hsm_device_close(other), 0);
}

TEST(HsmSoftInstall, UninstallGivesTheDeviceBackToTheSystem) {
  TempDir dir;
  EXPECT_EQ(hsm_soft_install(nullptr), -1);
  EXPECT_EQ(hsm_soft_install(""), -1);
  // This also shows that the two refused installs do not block a good one.
  ASSERT_EQ(hsm_soft_install(dir.file("otp").c_str()), 0);
  const int32_t fd = ovu_cipher_open(HSM_DEVICE_PATH);
  EXPECT_GT(fd, 0);
  ovu_cipher_close(fd);
  hsm_soft_uninstall();
  // The path now goes to the system, so this result relies on the test machine having no such
  // device.
  EXPECT_EQ(ovu_cipher_open(HSM_DEVICE_PATH), -1);
}

}  // namespace

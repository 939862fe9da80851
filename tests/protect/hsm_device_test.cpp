// The cipher layer and the device request layer, seen from the device side:
// a recording port stands in for the driver and keeps every request record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protect/hsm_device.h"
#include "protect/ovu_cipher.h"

namespace {

// One device request as the port received it. The bytes are copied during the call, so a test can
// inspect them after the sender's own record is gone.
struct Request {
  int32_t fd;
  uint64_t number;
  std::vector<uint8_t> record;
};

struct Recorder {
  std::vector<std::string> opened;
  std::vector<int32_t> closed;
  std::vector<Request> requests;
  int32_t ioctlResult = 0;
  int32_t openResult = 7;
  HsmVersionRecord version = {{4, 5, 6}};
};

// The port consists of plain functions with no context argument, so they reach the current test's
// recorder through this pointer. It is set only between SetUp and TearDown.
Recorder* g_rec = nullptr;

// The request argument arrives as a bare pointer, so its length has to come from the request
// number. An unknown number gives 0 and thus an empty record, which the size check in as()
// reports.
size_t recordSize(uint64_t number) {
  switch (number) {
    case HSM_REQ_LOAD_KEY_FROM_OTP: return sizeof(HsmOtpKeyRecord);
    case HSM_REQ_RUN_AES: return sizeof(HsmAesRecord);
    case HSM_REQ_RUN_AES_BY_KT: return sizeof(HsmAesKtRecord);
    case HSM_REQ_WRITE_OTP: return sizeof(HsmOtpWriteRecord);
    case HSM_REQ_GET_VERSION: return sizeof(HsmVersionRecord);
    default: return 0;
  }
}

int32_t recOpen(const char* path, int32_t) {
  g_rec->opened.emplace_back(path);
  return g_rec->openResult;
}

int32_t recIoctl(int32_t fd, uint64_t number, void* arg) {
  const auto* p = static_cast<const uint8_t*>(arg);
  // The record is saved before the version is written into the same memory. This lets a test see
  // what the caller sent rather than the answer. When ioctlResult signals a failure, the memory is
  // left as it was.
  g_rec->requests.push_back({fd, number, std::vector<uint8_t>(p, p + recordSize(number))});
  if (number == HSM_REQ_GET_VERSION && g_rec->ioctlResult == 0)
    std::memcpy(arg, &g_rec->version, sizeof(g_rec->version));
  return g_rec->ioctlResult;
}

int32_t recClose(int32_t fd) {
  g_rec->closed.push_back(fd);
  return 0;
}

// Rebuilds a typed record from the saved bytes, after checking that the request carried exactly
// that type's size. Copying avoids reading the byte buffer through a pointer of another type.
template <typename T>
T as(const Request& r) {
  T t;
  EXPECT_EQ(r.record.size(), sizeof(T));
  std::memcpy(&t, r.record.data(), sizeof(T));
  return t;
}

bool allZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Puts the recording port in place of the system's for each test. Each test gets a new recorder,
// but the port setting itself is global and has to be undone.
class HsmDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rec = &rec;
    const HsmDevicePort port = {recOpen, recIoctl, recClose};
    hsm_set_device_port(&port);
  }
  void TearDown() override {
    // The port goes back first, so no device call can reach the recorder functions once g_rec is
    // null.
    hsm_set_device_port(nullptr);
    g_rec = nullptr;
  }

  // One keyed run of a 32-byte source, returning its record.
  HsmAesRecord keyedRun(uint32_t operation, uint32_t mode, uint32_t dstLength = 32) {
    // Earlier requests are dropped so that the record at index 0 belongs to this run, even when a
    // test calls this helper several times.
    rec.requests.clear();
    const OvuCipherBuffers buffers = {reinterpret_cast<uintptr_t>(src), 32, reinterpret_cast<uintptr_t>(dst),
                                      dstLength};
    // The last argument, 0, selects the request that carries the key in its record; 1 would select
    // the key table request.
    EXPECT_EQ(ovu_cipher_excute(kFd, &buffers, operation, mode, 0), 0);
    EXPECT_EQ(rec.requests.size(), 1u);
    EXPECT_EQ(rec.requests.at(0).number, HSM_REQ_RUN_AES);
    return as<HsmAesRecord>(rec.requests.at(0));
  }

  static constexpr int32_t kFd = 7;
  Recorder rec;
  uint8_t src[32] = {};
  uint8_t dst[32] = {};
};

TEST_F(HsmDeviceTest, OpenAcceptsOnlyTheExactDevicePath) {
  // Some of these spellings would lead a file system to the same device, such as the doubled
  // slash. They are refused all the same, so the path is matched as text and not resolved.
  for (const char* path : {"/dev//ovu_hsm", "/dev/../dev/ovu_hsm", "dev/ovu_hsm", "/dev/ovu_hsm ", "/dev/ovu_hs", ""}) {
    EXPECT_EQ(ovu_cipher_open(path), -1) << path;
  }
  EXPECT_EQ(ovu_cipher_open(nullptr), -1);
  EXPECT_TRUE(rec.opened.empty()) << "refused paths must not reach the device";

  EXPECT_EQ(ovu_cipher_open("/dev/ovu_hsm"), kFd);
  ASSERT_EQ(rec.opened.size(), 1u);
  EXPECT_EQ(rec.opened[0], "/dev/ovu_hsm");

  // Any failure value from the port is meant to come out as -1, not as the port's own number.
  rec.openResult = -5;
  EXPECT_EQ(ovu_cipher_open("/dev/ovu_hsm"), -1);
}

TEST_F(HsmDeviceTest, CloseRefusesNegativeDescriptors) {
  EXPECT_EQ(ovu_cipher_close(-1), -1);
  EXPECT_EQ(ovu_cipher_close(-9), -1);
  EXPECT_TRUE(rec.closed.empty());
  EXPECT_EQ(ovu_cipher_close(kFd), 0);
  EXPECT_EQ(rec.closed, std::vector<int32_t>{kFd});
}

TEST_F(HsmDeviceTest, SetAlgorithmAcceptsOnlyItsOneCombination) {
  struct Case {
    int32_t fd, a, b, c, result;
  };
  // The three values must be 0, 1, 0; each case in the middle changes one of the inputs.
  // Descriptor 0 is accepted here, unlike in hsm_write, which refuses it.
  for (const Case& c : {Case{kFd, 0, 1, 0, 0}, Case{-1, 0, 1, 0, -1}, Case{kFd, 1, 1, 0, -1}, Case{kFd, 0, 0, 0, -1},
                        Case{kFd, 0, 1, 1, -1}, Case{0, 0, 1, 0, 0}}) {
    EXPECT_EQ(ovu_cipher_set_algorithm(c.fd, c.a, c.b, c.c), c.result) << c.fd << " " << c.a << c.b << c.c;
  }
}

TEST_F(HsmDeviceTest, KeyAndVectorLengthsOutsideTheFieldAreRefusedAndKeepTheContext) {
  // Both arrays are longer than the 32-byte fields, so a length of 33 is refused for being too
  // long for the field while the source still has that many bytes.
  const uint8_t key[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t other[40] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                             0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                             0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_EQ(ovu_cipher_set_key(kFd, key, 16), 0);
  ASSERT_EQ(ovu_cipher_set_vector(kFd, key, 12), 0);
  // Each refused call offers bytes of 0xEE. Had one of them stored anything before failing, the
  // next run's record would show those bytes or another length.
  EXPECT_EQ(ovu_cipher_set_key(kFd, other, 33), -1);
  EXPECT_EQ(ovu_cipher_set_key(kFd, other, 0), -1);
  EXPECT_EQ(ovu_cipher_set_key(kFd, nullptr, 16), -1);
  EXPECT_EQ(ovu_cipher_set_key(-1, other, 16), -1);
  EXPECT_EQ(ovu_cipher_set_vector(kFd, other, 33), -1);
  EXPECT_EQ(ovu_cipher_set_vector(-1, other, 16), -1);

  const HsmAesRecord r = keyedRun(HSM_OPERATION_ENCRYPT, 0);
  EXPECT_EQ(r.u32KeyLength, 16u);
  EXPECT_EQ(std::memcmp(r.abyKey, key, 16), 0);
  EXPECT_TRUE(allZero(r.abyKey + 16, 16)) << "key bytes beyond the length are zero";
  // The vector came from the same bytes as the key but with length 12, so a mix-up of the two
  // lengths would show. The remaining 32 - 12 = 20 bytes must be zero.
  EXPECT_EQ(r.u32IvLength, 12u);
  EXPECT_EQ(std::memcmp(r.abyIv, key, 12), 0);
  EXPECT_TRUE(allZero(r.abyIv + 12, 20));

  // A shorter key after a longer one leaves no bytes of the old one behind.
  ASSERT_EQ(ovu_cipher_set_key(kFd, other, 32), 0);
  ASSERT_EQ(ovu_cipher_set_key(kFd, key, 4), 0);
  const HsmAesRecord shorter = keyedRun(HSM_OPERATION_ENCRYPT, 0);
  EXPECT_EQ(shorter.u32KeyLength, 4u);
  EXPECT_TRUE(allZero(shorter.abyKey + 4, 28));
}

TEST_F(HsmDeviceTest, KeyedRunRecordCarriesOperationBuffersAndFlag) {
  const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  ASSERT_EQ(ovu_cipher_set_key(kFd, key, 16), 0);
  ASSERT_EQ(ovu_cipher_set_vector(kFd, key, 16), 0);
  struct Case {
    uint32_t operation, mode, opWord, flag;
  };
  // The last two cases use values outside the usual pairs. Mode 2 gives flag 0, so the flag is not
  // simply the mode's truth value, and operation 7 is sent as an encryption instead of being
  // refused.
  for (const Case& c :
       {Case{HSM_OPERATION_ENCRYPT, 0, HSM_OP_WORD_ENCRYPT, 0}, Case{HSM_OPERATION_DECRYPT, 1, HSM_OP_WORD_DECRYPT, 1},
        Case{HSM_OPERATION_ENCRYPT, 2, HSM_OP_WORD_ENCRYPT, 0}, Case{7, 1, HSM_OP_WORD_ENCRYPT, 1}}) {
    const HsmAesRecord r = keyedRun(c.operation, c.mode);
    EXPECT_EQ(r.u32OpWord, c.opWord) << c.operation;
    EXPECT_EQ(r.u32Flag, c.flag) << c.mode;
    EXPECT_EQ(r.u64SrcPtr, reinterpret_cast<uintptr_t>(src));
    EXPECT_EQ(r.u32SrcLength, 32u);
    EXPECT_EQ(r.u64DstPtr, reinterpret_cast<uintptr_t>(dst));
    EXPECT_EQ(r.u32DstLength, 32u);
    EXPECT_EQ(r.u32Zero, 0u);
    EXPECT_TRUE(allZero(r.abyZero, sizeof(r.abyZero)));
    EXPECT_EQ(rec.requests[0].fd, kFd);
  }
  EXPECT_EQ(keyedRun(HSM_OPERATION_ENCRYPT, 0, 0).u32DstLength, 0u) << "no destination length is sent as 0";
}

TEST_F(HsmDeviceTest, KeyTableRunSendsTheVectorButNoKey) {
  const uint8_t iv[16] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                          0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0};
  ASSERT_EQ(ovu_cipher_set_vector(kFd, iv, 16), 0);
  const OvuCipherBuffers buffers = {reinterpret_cast<uintptr_t>(src), 32, reinterpret_cast<uintptr_t>(dst), 0};
  // The final 1 selects the key table request. Its record names entry 0 in place of key bytes, and
  // no key is set beforehand in this test.
  ASSERT_EQ(ovu_cipher_excute(kFd, &buffers, HSM_OPERATION_DECRYPT, 1, 1), 0);
  ASSERT_EQ(rec.requests.size(), 1u);
  EXPECT_EQ(rec.requests[0].number, HSM_REQ_RUN_AES_BY_KT);
  const auto r = as<HsmAesKtRecord>(rec.requests[0]);
  EXPECT_EQ(r.u32OpWord, HSM_OP_WORD_DECRYPT);
  EXPECT_EQ(r.u32KeyTableEntry, 0u);
  EXPECT_EQ(std::memcmp(r.abyIv, iv, 16), 0);
  EXPECT_EQ(r.u32IvLength, 16u);
  EXPECT_EQ(r.u64SrcPtr, reinterpret_cast<uintptr_t>(src));
  EXPECT_EQ(r.u32SrcLength, 32u);
  EXPECT_EQ(r.u64DstPtr, reinterpret_cast<uintptr_t>(dst));
  EXPECT_EQ(r.u32DstLength, 0u);
  EXPECT_EQ(r.u32Flag, 1u);
}

TEST_F(HsmDeviceTest, RunWithoutSourceIsRefusedBeforeTheDevice) {
  // The source pointer is valid and only its length is 0, so the length alone is enough for a
  // refusal.
  const OvuCipherBuffers empty = {reinterpret_cast<uintptr_t>(src), 0, reinterpret_cast<uintptr_t>(dst), 16};
  EXPECT_EQ(ovu_cipher_excute(kFd, &empty, HSM_OPERATION_ENCRYPT, 0, 0), -1);
  EXPECT_EQ(ovu_cipher_excute(kFd, nullptr, HSM_OPERATION_ENCRYPT, 0, 0), -1);
  EXPECT_TRUE(rec.requests.empty());
}

TEST_F(HsmDeviceTest, DeviceFailureSurfacesAsOne) {
  // A request the device fails returns 1, while arguments refused before the device return -1.
  // Callers can tell the two apart by these values.
  rec.ioctlResult = -1;
  const OvuCipherBuffers buffers = {reinterpret_cast<uintptr_t>(src), 32, reinterpret_cast<uintptr_t>(dst), 32};
  EXPECT_EQ(ovu_cipher_excute(kFd, &buffers, HSM_OPERATION_ENCRYPT, 0, 0), 1);
  EXPECT_EQ(ovu_cipher_excute(kFd, &buffers, HSM_OPERATION_ENCRYPT, 0, 1), 1);
  EXPECT_EQ(ovu_cipher_set_key_from_otp(kFd, 16), 1);
  // The starting values add up to 11 + 12 + 13 = 36, so one comparison afterwards covers all three
  // outputs.
  uint32_t a = 11, b = 12, c = 13;
  EXPECT_EQ(ovu_cipher_get_hsmversion(kFd, &a, &b, &c), 1);
  EXPECT_EQ(a + b + c, 36u) << "a failed query leaves the outputs alone";
}

TEST_F(HsmDeviceTest, OtpKeyRecordsFollowTheKeyType) {
  struct Case {
    uint32_t type, address, typeField;
  };
  // The type picks the address, and the type field is not a plain copy of it: type 1 is sent as 0,
  // type 2 as 2.
  for (const Case& c : {Case{1, 0x100, 0}, Case{2, 0x130, 2}}) {
    rec.requests.clear();
    EXPECT_EQ(hsm_set_key_from_otp(kFd, c.type, HSM_REQ_LOAD_KEY_FROM_OTP, 16), 0);
    ASSERT_EQ(rec.requests.size(), 1u);
    EXPECT_EQ(rec.requests[0].number, HSM_REQ_LOAD_KEY_FROM_OTP);
    const auto r = as<HsmOtpKeyRecord>(rec.requests[0]);
    EXPECT_EQ(r.u32Address, c.address);
    EXPECT_EQ(r.u32KeyLength, 16u);
    EXPECT_EQ(r.u32TypeField, c.typeField);
  }
  rec.requests.clear();
  // Unknown types on either side of the valid pair return 1, the same value as a device failure,
  // but no request is sent.
  EXPECT_EQ(hsm_set_key_from_otp(kFd, 3, HSM_REQ_LOAD_KEY_FROM_OTP, 16), 1);
  EXPECT_EQ(hsm_set_key_from_otp(kFd, 0, HSM_REQ_LOAD_KEY_FROM_OTP, 16), 1);
  EXPECT_TRUE(rec.requests.empty());

  // The cipher layer always loads key type 1.
  EXPECT_EQ(ovu_cipher_set_key_from_otp(kFd, 16), 0);
  ASSERT_EQ(rec.requests.size(), 1u);
  EXPECT_EQ(as<HsmOtpKeyRecord>(rec.requests[0]).u32Address, 0x100u);
}

TEST_F(HsmDeviceTest, OtpWriteRecordsAndTheirDescriptorRule) {
  const uint8_t data[16] = {1};
  struct Case {
    uint32_t type, address;
  };
  for (const Case& c : {Case{1, 0x100}, Case{2, 0x130}}) {
    rec.requests.clear();
    EXPECT_EQ(hsm_write_otp(kFd, c.type, HSM_REQ_WRITE_OTP, data, 16), 0);
    ASSERT_EQ(rec.requests.size(), 1u);
    EXPECT_EQ(rec.requests[0].number, HSM_REQ_WRITE_OTP);
    const auto r = as<HsmOtpWriteRecord>(rec.requests[0]);
    EXPECT_EQ(r.u32Address, c.address);
    // The record holds the address of the caller's data and not a copy, so that memory has to stay
    // valid until the request returns.
    EXPECT_EQ(r.u64DataPtr, reinterpret_cast<uintptr_t>(data));
    EXPECT_EQ(r.u32DataLength, 16u);
    EXPECT_EQ(r.u32Zero0 + r.u32Zero1, 0u);
  }
  rec.requests.clear();
  EXPECT_EQ(hsm_write_otp(kFd, 5, HSM_REQ_WRITE_OTP, data, 16), 1);
  // Here descriptor 0 counts as invalid along with the negative ones.
  EXPECT_EQ(hsm_write(0, HSM_REQ_WRITE_OTP, 0x100, data, 16), 1);
  EXPECT_EQ(hsm_write(-1, HSM_REQ_WRITE_OTP, 0x100, data, 16), 1);
  EXPECT_TRUE(rec.requests.empty()) << "descriptor 0 or below issues nothing";

  EXPECT_EQ(ovu_cipher_write_key_to_otp(kFd, data, 16), 0);
  ASSERT_EQ(rec.requests.size(), 1u);
  // The cipher layer takes no key type for writing either; the address shows that it uses type 1.
  EXPECT_EQ(as<HsmOtpWriteRecord>(rec.requests[0]).u32Address, 0x100u);
}

TEST_F(HsmDeviceTest, VersionIsCopiedOut) {
  uint32_t a = 0, b = 0, c = 0;
  EXPECT_EQ(ovu_cipher_get_hsmversion(kFd, &a, &b, &c), 0);
  EXPECT_EQ(a, 4u);
  EXPECT_EQ(b, 5u);
  EXPECT_EQ(c, 6u);
  ASSERT_EQ(rec.requests.size(), 1u);
  EXPECT_EQ(rec.requests[0].number, HSM_REQ_GET_VERSION);
  // These 12 bytes are the three version words as they were before the recorder filled them in.
  EXPECT_TRUE(allZero(rec.requests[0].record.data(), 12)) << "the record is zero before the request";
}

// A plain test without the fixture, so g_rec is null here and the recorder's functions may be
// compared but not called.
TEST(HsmDevicePort, DefaultPortIsTheSystemsAndIncompletePortsFallBackToIt) {
  // No such device on a build host: the system's open fails.
  hsm_set_device_port(nullptr);
  EXPECT_EQ(ovu_cipher_open("/dev/ovu_hsm"), -1);
  const HsmDevicePort partial = {recOpen, nullptr, recClose};
  hsm_set_device_port(&partial);
  // One missing function discards the whole port: even the open function that was supplied is not
  // used, so calls never mix two ports.
  EXPECT_NE(hsm_get_device_port().pfnOpen, &recOpen);
  // The port is global, so it is reset for the tests that run after this one.
  hsm_set_device_port(nullptr);
}

}  // namespace

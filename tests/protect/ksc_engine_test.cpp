// Set-up and tear-down of the protected layer, its key handling and the
// block engine, with the software module as the device and every expected
// value computed directly with EVP.
#include <gtest/gtest.h>

#include <cstring>

#include "ksc_test_support.h"
#include "platform/hsm/hsm_soft.h"
#include "protect/hsm_device.h"
#include "protect/ksc_engine.h"

namespace {

using namespace ksctest;

// Follows the block engine from key set-up to the closing record of a file and reads the results
// straight from its state and slots. Init prepares the keys and the slots. Appended bytes collect
// in a slot until 65536 are there, each full block adds a 16-byte value to the slot's buffer, and
// the close run pads what is left and adds a 16-byte tail. The layer has one shared state, so a
// second init needs a close first, and tear-down closes the layer before the module goes away.
class KscEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    otpPath = dir.file("otp.bin");
    ASSERT_EQ(hsm_soft_install(otpPath.c_str()), 0);
    params = {keys.wrapped.data(), 0, keys.wrapKey.data(), 16, keys.iv.data(), 16};
  }
  void TearDown() override {
    // The result is ignored because a test may have closed the layer already, which gives -1 here.
    ovu_ksc_5078_close();
    hsm_soft_uninstall();
  }
  // This has to run before an init with key source 1, which otherwise ends in a device failure. A
  // failed ASSERT leaves only this helper, and the calling test goes on.
  void writeOtpKey() { ASSERT_EQ(ovu_ksc_5078_write_key_to_OTP(HSM_DEVICE_PATH, keys.otpKey.data(), 16), 0); }
  // Entries lie 16 bytes apart, so index 2 starts at byte 32. Neither the slot nor the index is
  // checked, so callers may ask only for entries that have been written.
  Key ivdEntry(int32_t slot, uint32_t index) {
    Key k{};
    std::memcpy(k.data(), ovu_ksc_5078_get_slot(slot)->pbyIvd + 16 * index, 16);
    return k;
  }

  TempDir dir;
  std::string otpPath;
  KeySet keys;
  KscInitParams params{};
};

TEST_F(KscEngineTest, InitRefusesBadParameters) {
  struct Case {
    const char* what;
    void (*spoil)(KscInitParams&, uint32_t& count);
  };
  // Each case spoils one argument of a good call. The count is handed over separately because init
  // takes it outside the parameter struct.
  const Case cases[] = {
      {"file count 0", [](KscInitParams&, uint32_t& n) { n = 0; }},
      {"negative reserved word", [](KscInitParams& p, uint32_t&) { p.s32Reserved = -1; }},
      {"vector of 15 bytes", [](KscInitParams& p, uint32_t&) { p.s32IvLength = 15; }},
      {"no vector", [](KscInitParams& p, uint32_t&) { p.pbyIv = nullptr; }},
      {"no wrapped key", [](KscInitParams& p, uint32_t&) { p.pbyWrappedKey = nullptr; }},
      {"no key-wrapping key", [](KscInitParams& p, uint32_t&) { p.pbyWrapKey = nullptr; }},
      {"nothing to encrypt for the header", [](KscInitParams& p, uint32_t&) { p.u32WrapKeyLength = 0; }},
  };
  for (const Case& c : cases) {
    KscInitParams p = params;
    uint32_t count = 4;
    c.spoil(p, count);
    EXPECT_EQ(ovu_ksc_5078_init(&p, 0, 0, count), -1) << c.what;
    EXPECT_EQ(ovu_ksc_5078_get_state(), nullptr) << c.what << " leaves no state";
  }
  EXPECT_EQ(ovu_ksc_5078_init(nullptr, 0, 0, 4), -1);
  EXPECT_EQ(ovu_ksc_5078_init(&params, 2, 0, 4), -1) << "unknown key source";
  EXPECT_EQ(ovu_ksc_5078_init(&params, 0, 0, 4), 0) << "a failed init leaves the way open";
}

TEST_F(KscEngineTest, InitAndCloseResults) {
  EXPECT_EQ(ovu_ksc_5078_close(), -1) << "nothing to close";
  ASSERT_EQ(ovu_ksc_5078_init(&params, 0, 0, 3), 0);
  EXPECT_EQ(ovu_ksc_5078_get_state()->bReady, 1);
  // An init on top of a live state gives -2, distinct from the -1 for bad parameters. The first
  // state stays, so the close that follows still succeeds once.
  EXPECT_EQ(ovu_ksc_5078_init(&params, 0, 0, 3), -2);
  EXPECT_EQ(ovu_ksc_5078_close(), 0);
  EXPECT_EQ(ovu_ksc_5078_close(), -1);
  EXPECT_EQ(ovu_ksc_5078_get_state(), nullptr);
}

TEST_F(KscEngineTest, SlotCountIsClampedToForty) {
  // The counts lie on both sides of the limit of 40 and of the one-byte range. If the count were
  // cut to 8 bits before the clamp, 256 would become 0.
  for (const auto& [count, slots] :
       {std::pair{1u, 1u}, std::pair{40u, 40u}, std::pair{41u, 40u}, std::pair{255u, 40u}, std::pair{256u, 40u}}) {
    ASSERT_EQ(ovu_ksc_5078_init(&params, 0, 0, count), 0) << count;
    EXPECT_EQ(ovu_ksc_5078_get_slot_count(), slots) << count;
    // Slots are numbered from 0, so with 40 of them 39 is the last and 40 gives null.
    EXPECT_NE(ovu_ksc_5078_get_slot(static_cast<int32_t>(slots) - 1), nullptr);
    EXPECT_EQ(ovu_ksc_5078_get_slot(static_cast<int32_t>(slots)), nullptr);
    ovu_ksc_5078_close();
  }
}

TEST_F(KscEngineTest, InitWithoutDeviceFails) {
  hsm_soft_uninstall();
  // A device that cannot be opened gives -1 and no state, unlike the missing key in the next test,
  // where the device opens but the key load fails.
  EXPECT_EQ(ovu_ksc_5078_init(&params, 0, 0, 2), -1);
  EXPECT_EQ(ovu_ksc_5078_get_state(), nullptr);
}

TEST_F(KscEngineTest, MissingOtpKeyIsADeviceFailureThatKeepsTheState) {
  EXPECT_EQ(ovu_ksc_5078_init(&params, 1, 0, 2), 1);
  ASSERT_NE(ovu_ksc_5078_get_state(), nullptr);
  EXPECT_EQ(ovu_ksc_5078_get_state()->bReady, 0);
  // The state that is not ready still counts as set up. It blocks another init until it is closed.
  EXPECT_EQ(ovu_ksc_5078_init(&params, 1, 0, 2), -2);
  EXPECT_EQ(ovu_ksc_5078_close(), 0);
}

TEST_F(KscEngineTest, KeySourceZeroUnwrapsTheDataKeyAndEncryptsTheHeaderKey) {
  ASSERT_EQ(ovu_ksc_5078_init(&params, 0, 0, 1), 0);
  const KscState* s = ovu_ksc_5078_get_state();
  EXPECT_EQ(std::memcmp(s->abyDataKey, keys.dataKey.data(), 16), 0);
  EXPECT_EQ(std::memcmp(s->abyIv, keys.iv.data(), 16), 0);
  // In the state, pbyWrappedKey holds the value expected in the side file's header, which init
  // computes. It is not a plain copy of the field of the same name in the parameters.
  EXPECT_EQ(std::memcmp(s->pbyWrappedKey, keys.side(false).keyValue.data(), 16), 0);
}

TEST_F(KscEngineTest, KeySourceOneUsesTheOtpKeyForHeaderAndEveryBlock) {
  writeOtpKey();
  ASSERT_EQ(ovu_ksc_5078_init(&params, 1, 0, 1), 0);
  const SideKeys side = keys.side(true);
  EXPECT_EQ(std::memcmp(ovu_ksc_5078_get_state()->pbyWrappedKey, side.keyValue.data(), 16), 0);

  // Two equal blocks go in together. With key source 0 the counter enters each value and would set
  // the two apart, so equal entries show that it is left out here.
  const Bytes block(kBlock, 0x5A);
  Bytes twice = block;
  twice.insert(twice.end(), block.begin(), block.end());
  ASSERT_EQ(ovu_ksc_5078_encryption_process(twice.data(), static_cast<uint32_t>(twice.size()), 0), 2 * 65536);
  EXPECT_EQ(ivdEntry(0, 0), blockValue(side, block.data(), 0));
  EXPECT_EQ(ivdEntry(0, 1), ivdEntry(0, 0)) << "the counter plays no part with the OTP key";
}

TEST_F(KscEngineTest, AppendRunsABlockOnlyWhenItIsComplete) {
  ASSERT_EQ(ovu_ksc_5078_init(&params, 0, 0, 1), 0);
  const Bytes data = pattern(kBlock, 5);
  KscFileSlot* slot = ovu_ksc_5078_get_slot(0);
  // The result counts bytes run through the device, not bytes accepted. 65535 bytes complete no
  // block and give 0, and the single byte that follows gives 65536.
  EXPECT_EQ(ovu_ksc_5078_encryption_process(data.data(), 65535, 0), 0);
  EXPECT_EQ(slot->u32IvdSize, 0u);
  EXPECT_EQ(slot->u32RemainSize, 65535u);
  EXPECT_EQ(slot->u64RemainEnd, 65535u);
  EXPECT_EQ(ovu_ksc_5078_encryption_process(data.data() + 65535, 1, 0), 65536);
  EXPECT_EQ(slot->u32IvdSize, 16u);
  EXPECT_EQ(slot->u32BlockIndex, 1u);
  EXPECT_EQ(slot->u64RemainStart, 65536u);
  EXPECT_EQ(slot->u32RemainSize, 0u);
  EXPECT_EQ(ivdEntry(0, 0), blockValue(keys.side(false), data.data(), 0));
  // A bad slot gives the same 0 as an append that completed no block, so callers cannot tell the
  // two apart by the result.
  EXPECT_EQ(ovu_ksc_5078_encryption_process(data.data(), 10, -1), 0) << "negative slot";
  EXPECT_EQ(ovu_ksc_5078_encryption_process(data.data(), 10, 1), 0) << "slot beyond the count";
}

TEST_F(KscEngineTest, EveryBlockOfOneCallGetsItsOwnValue) {
  ASSERT_EQ(ovu_ksc_5078_init(&params, 0, 0, 1), 0);
  const Bytes data = pattern(3 * kBlock + 100, 6);
  // Ten bytes wait in the slot before the large call, so its first block ends 65526 bytes into the
  // new data. The engine has to join the two parts, and of the total of 3 x 65536 + 100 bytes the
  // last 100 remain.
  ASSERT_EQ(ovu_ksc_5078_encryption_process(data.data(), 10, 0), 0);
  ASSERT_EQ(ovu_ksc_5078_encryption_process(data.data() + 10, static_cast<uint32_t>(data.size() - 10), 0), 3 * 65536);
  for (uint32_t k = 0; k < 3; ++k)
    EXPECT_EQ(ivdEntry(0, k), blockValue(keys.side(false), data.data() + k * kBlock, k)) << k;
  EXPECT_EQ(ovu_ksc_5078_get_slot(0)->u32RemainSize, 100u);
}

TEST_F(KscEngineTest, UpdateRunsWholeBlocksFromTheGivenCounter) {
  ASSERT_EQ(ovu_ksc_5078_init(&params, 0, 0, 1), 0);
  const Bytes data = pattern(2 * kBlock, 7);
  EXPECT_EQ(ovu_ksc_5078_encryption_update_process(data.data(), 1000, 0, 3), 0) << "not whole blocks";
  ASSERT_EQ(ovu_ksc_5078_encryption_update_process(data.data(), 2 * kBlock, 0, 3), 2 * 65536);
  // The counter enters the calculation but does not choose the place: counters 3 and 4 fill
  // entries 0 and 1 of the empty slot.
  EXPECT_EQ(ivdEntry(0, 0), blockValue(keys.side(false), data.data(), 3));
  EXPECT_EQ(ivdEntry(0, 1), blockValue(keys.side(false), data.data() + kBlock, 4));
  const KscFileSlot* slot = ovu_ksc_5078_get_slot(0);
  EXPECT_EQ(slot->u32BlockIndex, 0u) << "the append bookkeeping stays";
  EXPECT_EQ(slot->u64RemainStart, 0u);
}

TEST_F(KscEngineTest, CloseRunPadsTheLastBlockAndAppendsTheTail) {
  struct Case {
    uint32_t length, blocks, pad, processed;
  };
  // Padding fills the last block: 1 + 65535 is one block and 100000 + 31072 is two. A length of 0
  // or an exact multiple needs none, and then the close run processes nothing. Whole blocks were
  // already run by the append, so at most one is left for closing.
  for (const Case& c :
       {Case{1, 1, 65535, 65536}, Case{65536, 1, 0, 0}, Case{0, 0, 0, 0}, Case{100000, 2, 31072, 65536}}) {
    ASSERT_EQ(ovu_ksc_5078_init(&params, 0, 0, 1), 0);
    const Bytes data = pattern(c.length, c.length);
    ovu_ksc_5078_encryption_process(data.data(), c.length, 0);
    KscFileSlot* slot = ovu_ksc_5078_get_slot(0);
    const uint32_t before = slot->u32IvdSize;
    EXPECT_EQ(ovu_ksc_5078_encryption_close_process(0), static_cast<int32_t>(c.processed)) << c.length;
    Bytes expectedTail = expectedSideFile(keys.side(false), data);
    // Only the end of the expected side file is kept: the 16-byte tail, and 16 bytes more when a
    // padded block was run. That leaves 32 bytes for a length of 100000 and 16 for 65536.
    expectedTail.erase(expectedTail.begin(), expectedTail.end() - 16 - (c.processed ? 16 : 0));
    const Bytes got(slot->pbyIvd + before, slot->pbyIvd + slot->u32IvdSize);
    EXPECT_EQ(got, expectedTail) << c.length;
    uint32_t n, pad;
    // The tail ends in two 32-bit words, the block count and then the padding, read here in the
    // machine's byte order.
    std::memcpy(&n, slot->pbyIvd + slot->u32IvdSize - 8, 4);
    std::memcpy(&pad, slot->pbyIvd + slot->u32IvdSize - 4, 4);
    EXPECT_EQ(n, c.blocks) << c.length;
    EXPECT_EQ(pad, c.pad) << c.length;
    ovu_ksc_5078_close();
  }
}

TEST_F(KscEngineTest, CounterMixXorsEveryWordWithCounterAndTag) {
  const uint8_t key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  uint8_t out[16];
  EXPECT_EQ(ovu_ksc_5078_vb_counter_mix(key, out, 0x12345), 0);
  for (int i = 0; i < 16; i += 4) {
    uint32_t in, mixed;
    std::memcpy(&in, key + i, 4);
    std::memcpy(&mixed, out + i, 4);
    // Bit 16 of the counter does not show in the result. A plain XOR of 0x4B530000 with 0x12345
    // would give 0x4B522345, but the upper half stays 0x4B53.
    EXPECT_EQ(mixed, in ^ 0x4B532345u) << i;
  }
  EXPECT_EQ(ovu_ksc_5078_vb_counter_mix(key, out, 0), 0);
  uint32_t w0;
  std::memcpy(&w0, out, 4);
  // With counter 0 the tag alone is left once the key word is taken out. The bytes 0, 1, 2, 3 read
  // as 0x03020100 on a little-endian machine, which this check relies on.
  EXPECT_EQ(w0 ^ 0x03020100u, 0x4B530000u);
  EXPECT_EQ(ovu_ksc_5078_vb_counter_mix(nullptr, out, 1), -1);
  EXPECT_EQ(ovu_ksc_5078_vb_counter_mix(key, nullptr, 1), -1);
}

TEST_F(KscEngineTest, FailedBlockRunsLeaveZeroValuesButKeepCounting) {
  ASSERT_EQ(ovu_ksc_5078_init(&params, 0, 0, 1), 0);
  hsm_soft_uninstall();  // the descriptor now leads to a plain file: every run fails
  const Bytes data = pattern(kBlock, 8);
  // The result is the same as for a good run, so it does not report the device failure. The zero
  // entry takes the block's place, which keeps later values at the position of their block.
  EXPECT_EQ(ovu_ksc_5078_encryption_process(data.data(), kBlock, 0), 65536);
  EXPECT_EQ(ovu_ksc_5078_get_slot(0)->u32BlockIndex, 1u);
  EXPECT_EQ(ivdEntry(0, 0), Key{});
}

TEST_F(KscEngineTest, RequestsNeedTheEnableWord) {
  ASSERT_EQ(ovu_ksc_5078_init(&params, 0, 0, 1), 0);
  // The request is all zeros, so its enable word is not set. The layer itself is ready, which
  // leaves the request as the reason for the refusal.
  KscCipherRequest request = {};
  EXPECT_EQ(ovu_ksc_5078_vb_en_process(&request), -1);
  EXPECT_EQ(ovu_ksc_5078_vb_en_process(nullptr), -1);
  EXPECT_EQ(ovu_ksc_5078_vb_en_key_gen(&request), -1);
  EXPECT_EQ(ovu_ksc_5078_vb_de_key_gen(nullptr), -1);
}

TEST_F(KscEngineTest, VectorAndKeyChecks) {
  ASSERT_EQ(ovu_ksc_5078_init(&params, 0, 0, 1), 0);
  EXPECT_EQ(ovu_ksc_5078_vb_set_vector(keys.iv.data(), 15), -1);
  EXPECT_EQ(ovu_ksc_5078_vb_set_vector(nullptr, 16), -1);
  EXPECT_EQ(ovu_ksc_5078_vb_set_key(keys.dataKey.data(), 16), 0);
  EXPECT_EQ(ovu_ksc_5078_vb_set_key(keys.dataKey.data(), 17), -1);
  EXPECT_EQ(ovu_ksc_5078_vb_set_key(nullptr, 16), -1);
  EXPECT_EQ(ovu_ksc_5078_set_AES_KEY(nullptr, keys.wrapKey.data(), 0, 0), -1);
  // Init had put the real data key here, so zeros must come from the failed call: the former key
  // is not kept. The first and the last byte stand for the whole key.
  EXPECT_EQ(ovu_ksc_5078_get_state()->abyDataKey[0] | ovu_ksc_5078_get_state()->abyDataKey[15], 0)
      << "a missing key zeroes the data key";
}

TEST_F(KscEngineTest, OtpKeyWriteNeedsTheDevicePath) {
  EXPECT_EQ(ovu_ksc_5078_write_key_to_OTP("/dev/ovu_hsm0", keys.otpKey.data(), 16), -1);
  writeOtpKey();
  const Bytes store = readFile(otpPath);
  // The key starts at 0x100 and is 16 bytes long, so a store shorter than 0x110 would be read past
  // its end.
  ASSERT_GE(store.size(), 0x110u);
  EXPECT_TRUE(std::equal(keys.otpKey.begin(), keys.otpKey.end(), store.begin() + 0x100));
}

}  // namespace

/*
 * Reduces the data of open protected files to 16-byte integrity values by running 64 KiB blocks
 * through the security module's cipher and keeping only the end of the output. One heap state
 * holds the module descriptor, keys, file slots and side-path registry; init builds it, close
 * frees it, and the key and block runs fail or return 0 without it. New data enters through
 * encryption_process, rewritten blocks through encryption_update_process, and
 * encryption_close_process pads the last block and adds the tail. Values gather in the slot's
 * pbyIvd. Key setup borrows slot 0's work buffer for its output.
 */
#include "protect/ksc_engine.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "protect/hsm_device.h"
#include "protect/ksc_lock.h"
#include "protect/ksc_stream.h"
#include "protect/ksc_wrapper.h"
#include "protect/ovu_cipher.h"

namespace {

// Null is what marks the layer as not set up. Pointers from get_state and get_slot point into this
// block and become invalid when close frees it.
KscState* g_pstState = nullptr;

// Static initialisation keeps the locks valid outside the init-close window
// too, so a stray call before init or after close never meets a destroyed
// mutex.
pthread_mutex_t g_encryptionMutex = PTHREAD_MUTEX_INITIALIZER;
// Taken inside g_encryptionMutex by the block runs, so code holding this one must not go for the
// other. It is separate because ovu_ksc_5078_vb_en_process can also be called directly, without
// the encryption mutex.
pthread_mutex_t g_deviceMutex = PTHREAD_MUTEX_INITIALIZER;

// The file I/O mutex, for the teardown: no open, write, seek or close of a
// protected file runs while the slots go away under it.
class FileIoLock {
 public:
  FileIoLock() { fileIO_Mutex_lock(); }
  ~FileIoLock() { fileIO_Mutex_unlock(); }
  FileIoLock(const FileIoLock&) = delete;
  FileIoLock& operator=(const FileIoLock&) = delete;
};

constexpr uint32_t kU32Max = 0xffffffffu;

// Leaves the value as it was when the sum would not fit: 0xffffffff plus 1 stays 0xffffffff
// instead of restarting at 0.
uint32_t addNoWrap(uint32_t u32Value, uint32_t u32Add) {
  return u32Value <= kU32Max - u32Add ? u32Value + u32Add : u32Value;
}

// Lowest byte first whatever the host's byte order: 0x00000102 is stored as 02 01 00 00.
void putLe32(uint8_t* pbyDst, uint32_t u32Value) {
  for (int i = 0; i < 4; ++i) pbyDst[i] = static_cast<uint8_t>(u32Value >> (8 * i));
}

// Fresh pages come zeroed from the system and calloc leaves them untouched:
// the slots' buffers, 25 MiB for 40 slots, cost nothing until used.
void* allocZeroed(size_t size) { return OVU_ksc_5078_wrapper_calloc(1, size); }

void release(uint8_t** ppby) {
  OVU_ksc_5078_wrapper_free(*ppby);
  *ppby = nullptr;
}

bool allocSlotBuffers(KscFileSlot* pstSlot) {
  pstSlot->pbyWork = static_cast<uint8_t*>(allocZeroed(KSC_WORK_SIZE));
  // An alias, not a second buffer: only pbyWork is freed, and close just clears this pointer.
  pstSlot->pbyWorkIvd = pstSlot->pbyWork;
  pstSlot->pbyRemain = static_cast<uint8_t*>(allocZeroed(KSC_BLOCK_SIZE));
  pstSlot->pbyIvd = static_cast<uint8_t*>(allocZeroed(KSC_IVD_BUFFER_SIZE));
  pstSlot->s32PathEntry = -1;
  // A partial failure frees nothing here; init answers it with close, which releases the slot
  // buffers.
  return pstSlot->pbyWork && pstSlot->pbyRemain && pstSlot->pbyIvd;
}

// Slot 0's work buffer is where the key runs put their output.
uint8_t* keyRunArea() {
  if (g_pstState == nullptr || g_pstState->u8SlotCount == 0) return nullptr;
  // The next key run, or a block run in slot 0, overwrites this area, so callers copy their 16
  // bytes out at once.
  return g_pstState->astFiles[0].pbyWork;
}

int32_t keyRun(const uint8_t* pbySrc, uint32_t u32Length, const uint8_t* pbyKey, uint32_t u32KeySource,
               uint32_t u32Mode, bool bEncrypt) {
  uint8_t* pbyArea = keyRunArea();
  // The upper limit is the size of the output area, since the output is as long as the input.
  if (pbyArea == nullptr || pbySrc == nullptr || u32Length == 0 || u32Length > KSC_WORK_SIZE) return KSC_FAIL;
  KscCipherRequest stRequest = {};
  stRequest.u32Enable = 1;
  stRequest.u32KeySource = u32KeySource;
  stRequest.u32Mode = u32Mode;
  stRequest.s32Fd = g_pstState->s32HsmFd;
  stRequest.pbySrc = pbySrc;
  stRequest.pbyDst = pbyArea;
  stRequest.pbyIvdSrc = pbyArea;
  stRequest.pbyKey = pbyKey;
  stRequest.u32Length = u32Length;
  return bEncrypt ? ovu_ksc_5078_vb_en_key_gen(&stRequest) : ovu_ksc_5078_vb_de_key_gen(&stRequest);
}

// Loads algorithm, vector and key, then executes. The first step that fails ends the sequence, and
// its status is returned as it came.
int32_t keyGen(const KscCipherRequest* pstRequest, uint32_t u32Operation) {
  if (pstRequest == nullptr || pstRequest->u32Enable != 1 || g_pstState == nullptr) return KSC_FAIL;
  const int32_t s32Fd = pstRequest->s32Fd;
  int32_t s32Res = ovu_cipher_set_algorithm(s32Fd, 0, 1, 0);
  if (s32Res == 0) s32Res = ovu_cipher_set_vector(s32Fd, g_pstState->abyIv, KSC_IV_SIZE);
  if (s32Res == 0) {
    // With the OTP source the module supplies the key itself and pbyKey is not read.
    s32Res = pstRequest->u32KeySource == KSC_KEY_SOURCE_OTP
                 ? ovu_cipher_set_key_from_otp(s32Fd, KSC_KEY_SIZE)
                 : ovu_cipher_set_key(s32Fd, pstRequest->pbyKey, KSC_KEY_SIZE);
  }
  if (s32Res != 0) return s32Res;
  const OvuCipherBuffers stBuffers = {reinterpret_cast<uintptr_t>(pstRequest->pbySrc), pstRequest->u32Length,
                                      reinterpret_cast<uintptr_t>(pstRequest->pbyDst), pstRequest->u32Length};
  return ovu_cipher_excute(s32Fd, &stBuffers, u32Operation, pstRequest->u32Mode, pstRequest->u32KeySource);
}

// Runs one 64 KiB block of a slot; the block's output goes to the work
// buffer at u32WorkOffset and its last 16 bytes to the slot's next
// integrity entry.
void runBlock(KscFileSlot* pstSlot, const uint8_t* pbyBlock, uint32_t u32WorkOffset, uint32_t u32Counter) {
  // The buffer takes 65536 / 16 = 4096 entries. When fewer than 16 bytes are free, the destination
  // stays null and u32IvdSize does not move, so nothing is written past the end.
  const bool bIvdRoom = pstSlot->u32IvdSize + KSC_ENTRY_SIZE <= KSC_IVD_BUFFER_SIZE;
  KscCipherRequest stRequest = {};
  stRequest.u32Enable = 1;
  stRequest.u32KeySource = g_pstState->u32KeySource;
  stRequest.u32Mode = g_pstState->u32Mode;
  stRequest.s32Fd = g_pstState->s32HsmFd;
  stRequest.pbySrc = pbyBlock;
  stRequest.pbyDst = pstSlot->pbyWork + u32WorkOffset;
  // The integrity value is the end of this block's own output, wherever in
  // the work buffer it was placed.
  stRequest.pbyIvdSrc = pstSlot->pbyWorkIvd + u32WorkOffset;
  stRequest.pbyIvdDst = bIvdRoom ? pstSlot->pbyIvd + pstSlot->u32IvdSize : nullptr;
  stRequest.pbyKey = g_pstState->abyDataKey;
  stRequest.u32Length = KSC_BLOCK_SIZE;
  stRequest.u32Counter = u32Counter;
  ovu_ksc_5078_vb_en_process(&stRequest);
  if (bIvdRoom) pstSlot->u32IvdSize += KSC_ENTRY_SIZE;
}

// The work buffer holds 8 block outputs; only their last 16 bytes are
// kept, so longer runs reuse it from the start instead of running past it.
uint32_t workOffset(uint32_t u32Processed) { return u32Processed % KSC_WORK_SIZE; }

// Serves a block filled up in pbyRemain as well as one read directly from the caller's data.
// Either way the held bytes are used up, so the remainder is emptied and its start moves on by one
// block; new leftovers may be copied in only afterwards.
void appendBlock(KscFileSlot* pstSlot, const uint8_t* pbyBlock) {
  runBlock(pstSlot, pbyBlock, workOffset(pstSlot->u32Processed), pstSlot->u32BlockIndex);
  pstSlot->u32BlockIndex = addNoWrap(pstSlot->u32BlockIndex, 1);
  pstSlot->u32Processed = addNoWrap(pstSlot->u32Processed, KSC_BLOCK_SIZE);
  pstSlot->u32RemainSize = 0;
  pstSlot->u64RemainStart += KSC_BLOCK_SIZE;
}

// The count returns as a signed number, and a value too large for that is reported as 0 rather
// than turning negative.
int32_t asResult(uint32_t u32Processed) { return u32Processed >= 0x7fffffffu ? 0 : static_cast<int32_t>(u32Processed); }

bool slotReady(const KscFileSlot* pstSlot) {
  return pstSlot && pstSlot->pbyWork && pstSlot->pbyRemain && pstSlot->pbyIvd;
}

}  // namespace

extern "C" {

KscState* ovu_ksc_5078_get_state(void) { return g_pstState; }

uint32_t ovu_ksc_5078_get_slot_count(void) { return g_pstState ? g_pstState->u8SlotCount : 0; }

KscFileSlot* ovu_ksc_5078_get_slot(int32_t s32Index) {
  // Checks the range only; a slot that no file uses is returned too, so callers look at u32InUse
  // themselves.
  if (g_pstState == nullptr || s32Index < 0 || s32Index >= g_pstState->u8SlotCount) return nullptr;
  return &g_pstState->astFiles[s32Index];
}

// The order matters: slot buffers must exist before a key run, because slot 0 receives its output,
// and the vector must be stored before one, because keyGen loads it from the state. The data key
// must in turn be ready before the header's key value is computed.
int32_t ovu_ksc_5078_init(const KscInitParams* pstParams, uint32_t u32KeySource, uint32_t u32Mode,
                          uint32_t u32FileCount) {
  if (g_pstState != nullptr) return KSC_ALREADY_INIT;
  if (pstParams == nullptr || pstParams->s32Reserved < 0 || u32FileCount == 0) return KSC_FAIL;
  if (u32KeySource != KSC_KEY_SOURCE_DATA_KEY && u32KeySource != KSC_KEY_SOURCE_OTP) return KSC_FAIL;

  g_pstState = static_cast<KscState*>(allocZeroed(sizeof(KscState)));
  if (g_pstState == nullptr) return KSC_FAIL;
  // Limits the count before narrowing it: 300 becomes 40, whereas a plain cast to 8 bits would
  // give 44.
  g_pstState->u8SlotCount = static_cast<uint8_t>(std::min<uint32_t>(u32FileCount, KSC_MAX_FILES));
  g_pstState->u32KeySource = u32KeySource;
  g_pstState->u32Mode = u32Mode;
  g_pstState->s32HsmFd = ovu_ksc_5078_vb_init();
  if (g_pstState->s32HsmFd < 0) {
    g_pstState->u8SlotCount = 0;
    g_pstState->s32HsmFd = -1;
    ovu_ksc_5078_close();
    return KSC_FAIL;
  }
  uint32_t au32Version[3] = {};
  ovu_ksc_5078_vb_get_hsmversion(g_pstState->s32HsmFd, &au32Version[0], &au32Version[1], &au32Version[2]);

  bool bAllocated = (g_pstState->pbyWrappedKey = static_cast<uint8_t*>(allocZeroed(KSC_KEY_SIZE))) != nullptr;
  for (uint32_t i = 0; i < g_pstState->u8SlotCount && bAllocated; ++i)
    bAllocated = allocSlotBuffers(&g_pstState->astFiles[i]);

  int32_t s32Res = bAllocated ? 0 : KSC_FAIL;
  // A negative length turns into a huge unsigned one here and fails the test for 16.
  if (s32Res == 0) s32Res = ovu_ksc_5078_vb_set_vector(pstParams->pbyIv, static_cast<uint32_t>(pstParams->s32IvLength));
  if (s32Res == 0 && u32KeySource == KSC_KEY_SOURCE_DATA_KEY) {
    // Only the data-key source unwraps a key. With OTP, abyDataKey stays zeroed and keyGen does
    // not read it.
    s32Res = ovu_ksc_5078_set_AES_KEY(pstParams->pbyWrappedKey, pstParams->pbyWrapKey, u32KeySource, u32Mode);
    if (s32Res == 0) s32Res = ovu_ksc_5078_vb_set_key(g_pstState->abyDataKey, KSC_KEY_SIZE);
  }
  if (s32Res == 0) {
    // Encrypts the wrapping key under the data key. The state's pbyWrappedKey thus holds this
    // result for side-file headers, not a copy of the caller's wrapped key. A length of 0 makes
    // keyRun fail, and init with it.
    s32Res = ovu_ksc_5078_key_encryption(pstParams->pbyWrapKey, pstParams->u32WrapKeyLength, g_pstState->abyDataKey,
                                         u32KeySource, u32Mode);
    if (s32Res == 0) std::memcpy(g_pstState->pbyWrappedKey, keyRunArea(), KSC_KEY_SIZE);
  }
  // KSC_FAIL undoes the whole setup. Any other status leaves the state in place with bReady at 0,
  // and a further init then returns KSC_ALREADY_INIT until close is called.
  if (s32Res == KSC_FAIL) {
    ovu_ksc_5078_close();
    return KSC_FAIL;
  }
  if (s32Res != 0) return s32Res;
  g_pstState->bReady = 1;
  return KSC_OK;
}

int32_t ovu_ksc_5078_close(void) {
  // Taken before the state is examined, so that the test and the teardown form one step for file
  // operations holding the same mutex.
  FileIoLock lock;
  if (g_pstState == nullptr) return KSC_FAIL;
  // Goes through all 40 slots, not just those counted, because init may have set the count to 0 or
  // stopped allocating partway. Slots it never reached are still zeroed.
  for (KscFileSlot& stSlot : g_pstState->astFiles) {
    release(&stSlot.pbyWork);
    stSlot.pbyWorkIvd = nullptr;
  }
  if (g_pstState->s32HsmFd != 0) {
    ovu_ksc_5078_vb_deinit(g_pstState->s32HsmFd);
    g_pstState->s32HsmFd = 0;
  }
  release(&g_pstState->pbyWrappedKey);
  for (KscFileSlot& stSlot : g_pstState->astFiles) {
    // The muxer that owns the data stream closes it later on its own.
    if (stSlot.pstData != nullptr) ovu_ksc_5078_retire_stream(stSlot.pstData);
    // Nobody but the layer knows the side stream; leaving it open would leak it.
    if (stSlot.pstSide != nullptr) ovu_ksc_5078_file_ops()->pfnFclose(stSlot.pstSide);
    stSlot.pstData = nullptr;
    stSlot.pstSide = nullptr;
    release(&stSlot.pbyRemain);
    release(&stSlot.pbyIvd);
  }
  g_pstState->bReady = 0;
  OVU_ksc_5078_wrapper_free(g_pstState);
  g_pstState = nullptr;
  return KSC_OK;
}

int32_t ovu_ksc_5078_key_decryption(const uint8_t* pbyWrapped, const uint8_t* pbyKey, uint32_t u32KeySource,
                                    uint32_t u32Mode) {
  return keyRun(pbyWrapped, KSC_KEY_SIZE, pbyKey, u32KeySource, u32Mode, false);
}

int32_t ovu_ksc_5078_key_encryption(const uint8_t* pbyData, uint32_t u32Length, const uint8_t* pbyKey,
                                    uint32_t u32KeySource, uint32_t u32Mode) {
  return keyRun(pbyData, u32Length, pbyKey, u32KeySource, u32Mode, true);
}

int32_t ovu_ksc_5078_set_AES_KEY(const uint8_t* pbyWrapped, const uint8_t* pbyKey, uint32_t u32KeySource,
                                 uint32_t u32Mode) {
  if (g_pstState == nullptr) return KSC_FAIL;
  if (pbyWrapped == nullptr || pbyKey == nullptr) {
    std::memset(g_pstState->abyDataKey, 0, KSC_KEY_SIZE);
    return KSC_FAIL;
  }
  const int32_t s32Res = ovu_ksc_5078_key_decryption(pbyWrapped, pbyKey, u32KeySource, u32Mode);
  // The key run leaves its result in the shared area, so it is saved here before the next run
  // replaces it.
  if (s32Res == 0) std::memcpy(g_pstState->abyDataKey, keyRunArea(), KSC_KEY_SIZE);
  if (s32Res == KSC_FAIL) std::memset(g_pstState->abyDataKey, 0, KSC_KEY_SIZE);
  return s32Res;
}

// Completes a held partial block first, then runs whole blocks, then keeps the rest. With 60000
// bytes held, 10000 new ones give 5536 to finish the block and 4464 to hold, and the call returns
// 65536.
int32_t ovu_ksc_5078_encryption_process(const uint8_t* pbyData, uint32_t u32Length, int32_t s32Slot) {
  MutexLock lock(&g_encryptionMutex);
  KscFileSlot* pstSlot = ovu_ksc_5078_get_slot(s32Slot);
  if (!slotReady(pstSlot) || (pbyData == nullptr && u32Length != 0)) return 0;
  pstSlot->u32Processed = 0;
  // Counts all new bytes up front; appendBlock moves the start. The distance between the two
  // positions is again u32RemainSize when the call ends.
  pstSlot->u64RemainEnd += u32Length;
  if (pstSlot->u32RemainSize > 0) {
    const uint32_t u32Room = KSC_BLOCK_SIZE - pstSlot->u32RemainSize;
    // Strictly less: data that exactly fills the block goes on and runs it now.
    if (u32Length < u32Room) {
      std::memcpy(pstSlot->pbyRemain + pstSlot->u32RemainSize, pbyData, u32Length);
      pstSlot->u32RemainSize += u32Length;
      return 0;
    }
    std::memcpy(pstSlot->pbyRemain + pstSlot->u32RemainSize, pbyData, u32Room);
    appendBlock(pstSlot, pstSlot->pbyRemain);
    pbyData += u32Room;
    u32Length -= u32Room;
  }
  // Whole blocks are read in place from the caller's buffer, without passing through pbyRemain.
  for (; u32Length >= KSC_BLOCK_SIZE; pbyData += KSC_BLOCK_SIZE, u32Length -= KSC_BLOCK_SIZE)
    appendBlock(pstSlot, pbyData);
  if (u32Length > 0) {
    std::memcpy(pstSlot->pbyRemain, pbyData, u32Length);
    pstSlot->u32RemainSize = u32Length;
  }
  return asResult(pstSlot->u32Processed);
}

// Leaves the slot's block index, held bytes and file positions alone, so appending can resume
// afterwards. Block numbers come from u32FirstBlock, as a value matches only when the block is run
// under its own number. The new values are added at the end of pbyIvd, in block order.
int32_t ovu_ksc_5078_encryption_update_process(const uint8_t* pbyData, uint32_t u32Length, int32_t s32Slot,
                                               uint32_t u32FirstBlock) {
  MutexLock lock(&g_encryptionMutex);
  KscFileSlot* pstSlot = ovu_ksc_5078_get_slot(s32Slot);
  if (!slotReady(pstSlot)) return 0;
  pstSlot->u32Processed = 0;
  std::memset(pstSlot->pbyWork, 0, KSC_WORK_SIZE);
  // Longer runs are refused rather than wrapped, because here the outputs lie side by side in the
  // work buffer, at most eight of them.
  if (pbyData == nullptr || u32Length % KSC_BLOCK_SIZE != 0 || u32Length > KSC_WORK_SIZE) return 0;
  for (uint32_t k = 0; k < u32Length / KSC_BLOCK_SIZE; ++k) {
    runBlock(pstSlot, pbyData + k * KSC_BLOCK_SIZE, k * KSC_BLOCK_SIZE, u32FirstBlock + k);
    pstSlot->u32Processed += KSC_BLOCK_SIZE;
  }
  return asResult(pstSlot->u32Processed);
}

int32_t ovu_ksc_5078_encryption_close_process(int32_t s32Slot) {
  MutexLock lock(&g_encryptionMutex);
  KscFileSlot* pstSlot = ovu_ksc_5078_get_slot(s32Slot);
  if (!slotReady(pstSlot)) return 0;
  pstSlot->u32Processed = 0;
  uint32_t u32Pad = 0;
  const uint32_t u32Held = pstSlot->u32RemainSize;
  // Data ending on a block boundary holds nothing here, so no extra block is run and the pad count
  // stays 0.
  if (u32Held >= 1 && u32Held <= KSC_BLOCK_SIZE) {
    u32Pad = KSC_BLOCK_SIZE - u32Held;
    std::memset(pstSlot->pbyRemain + u32Held, 0, u32Pad);
    appendBlock(pstSlot, pstSlot->pbyRemain);
  }
  // The tail follows the last integrity value, so it must come after the padded block has run.
  if (pstSlot->u32IvdSize + KSC_TAIL_SIZE <= KSC_IVD_BUFFER_SIZE) {
    uint8_t* pbyTail = pstSlot->pbyIvd + pstSlot->u32IvdSize;
    std::memcpy(pbyTail, KSC_TAIL_MAGIC, KSC_MAGIC_SIZE);
    // The index has already counted the padded block. A 70000-byte recording numbered from 0
    // stores 2 blocks and 61072 pad bytes, and 2 * 65536 - 61072 gives the length back.
    putLe32(pbyTail + KSC_MAGIC_SIZE, pstSlot->u32BlockIndex);
    putLe32(pbyTail + KSC_MAGIC_SIZE + 4, u32Pad);
    pstSlot->u32IvdSize += KSC_TAIL_SIZE;
  }
  return asResult(pstSlot->u32Processed);
}

// Opens a descriptor of its own, so the layer need not be set up. The descriptor is closed whether
// or not the write succeeds, and the write's status is the one returned. A one-time-programmable
// store cannot be written back to its former content.
int32_t ovu_ksc_5078_write_key_to_OTP(const char* pszDevicePath, const uint8_t* pbyData, uint32_t u32Length) {
  const int32_t s32Fd = ovu_cipher_open(pszDevicePath);
  if (s32Fd < 0) return KSC_FAIL;
  const int32_t s32Res = ovu_cipher_write_key_to_otp(s32Fd, pbyData, u32Length);
  ovu_cipher_close(s32Fd);
  return s32Res;
}

int32_t ovu_ksc_5078_vb_init(void) { return ovu_cipher_open(HSM_DEVICE_PATH); }

int32_t ovu_ksc_5078_vb_deinit(int32_t s32Fd) { return ovu_cipher_close(s32Fd); }

int32_t ovu_ksc_5078_vb_set_vector(const uint8_t* pbyIv, uint32_t u32Length) {
  if (g_pstState == nullptr || pbyIv == nullptr || u32Length != KSC_IV_SIZE) return KSC_FAIL;
  std::memcpy(g_pstState->abyIv, pbyIv, KSC_IV_SIZE);
  return KSC_OK;
}

int32_t ovu_ksc_5078_vb_set_key(const uint8_t* pbyKey, uint32_t u32Length) {
  // Stores nothing: the key travels with each request and is loaded into the module just before
  // the run.
  return pbyKey != nullptr && u32Length == KSC_KEY_SIZE ? KSC_OK : KSC_FAIL;
}

int32_t ovu_ksc_5078_vb_en_key_gen(const KscCipherRequest* pstRequest) {
  return keyGen(pstRequest, HSM_OPERATION_ENCRYPT);
}

int32_t ovu_ksc_5078_vb_de_key_gen(const KscCipherRequest* pstRequest) {
  return keyGen(pstRequest, HSM_OPERATION_DECRYPT);
}

int32_t ovu_ksc_5078_vb_counter_mix(const uint8_t* pbyKey, uint8_t* pbyOut, uint32_t u32Counter) {
  if (pbyKey == nullptr || pbyOut == nullptr) return KSC_FAIL;
  std::memcpy(pbyOut, pbyKey, KSC_KEY_SIZE);
  // Block 5 gives 0x4B530005, which is XORed into each of the four key words. The caller's key is
  // left unchanged as long as pbyOut is a different buffer.
  const uint32_t u32Mix = u32Counter | KSC_COUNTER_TAG;
  for (uint32_t i = 0; i < KSC_KEY_SIZE; i += 4) {
    uint32_t u32Word;
    std::memcpy(&u32Word, pbyOut + i, 4);
    u32Word ^= u32Mix;
    std::memcpy(pbyOut + i, &u32Word, 4);
  }
  return KSC_OK;
}

int32_t ovu_ksc_5078_vb_en_process(const KscCipherRequest* pstRequest) {
  if (pstRequest == nullptr || pstRequest->u32Enable != 1 || g_pstState == nullptr) return KSC_FAIL;
  // Vector, key and execution are separate requests on one descriptor. Holding the mutex across
  // them keeps another block's key from slipping in between.
  MutexLock lock(&g_deviceMutex);
  const int32_t s32Fd = pstRequest->s32Fd;
  int32_t s32Res = ovu_cipher_set_algorithm(s32Fd, 0, 1, 0);
  if (s32Res == 0) s32Res = ovu_cipher_set_vector(s32Fd, g_pstState->abyIv, KSC_IV_SIZE);
  if (s32Res == 0) {
    // With the OTP source neither pbyKey nor u32Counter is used.
    if (pstRequest->u32KeySource == KSC_KEY_SOURCE_OTP) {
      s32Res = ovu_cipher_set_key_from_otp(s32Fd, KSC_KEY_SIZE);
    } else {
      uint8_t abyMixed[KSC_KEY_SIZE];
      s32Res = ovu_ksc_5078_vb_counter_mix(pstRequest->pbyKey, abyMixed, pstRequest->u32Counter);
      if (s32Res == 0) s32Res = ovu_cipher_set_key(s32Fd, abyMixed, KSC_KEY_SIZE);
    }
  }
  if (s32Res != 0) return s32Res;
  const OvuCipherBuffers stBuffers = {reinterpret_cast<uintptr_t>(pstRequest->pbySrc), pstRequest->u32Length,
                                      reinterpret_cast<uintptr_t>(pstRequest->pbyDst), pstRequest->u32Length};
  s32Res = ovu_cipher_excute(s32Fd, &stBuffers, HSM_OPERATION_ENCRYPT, pstRequest->u32Mode, pstRequest->u32KeySource);
  // Takes the 16 bytes from offset 65520 of the output. After a failure or a run of another
  // length, pbyIvdDst keeps what it held before.
  if (s32Res == 0 && pstRequest->u32Length == KSC_BLOCK_SIZE && pstRequest->pbyIvdDst && pstRequest->pbyIvdSrc) {
    std::memcpy(pstRequest->pbyIvdDst, pstRequest->pbyIvdSrc + KSC_BLOCK_SIZE - KSC_ENTRY_SIZE, KSC_ENTRY_SIZE);
  }
  return s32Res;
}

int32_t ovu_ksc_5078_vb_get_hsmversion(int32_t s32Fd, uint32_t* pu32Out1, uint32_t* pu32Out2, uint32_t* pu32Out3) {
  return ovu_cipher_get_hsmversion(s32Fd, pu32Out1, pu32Out2, pu32Out3);
}

}  // extern "C"

/*
 * Collects key, vector and operation in one process-wide context and builds from it the AES
 * records handed to the device. The key and vector setters only fill the context;
 * ovu_cipher_excute then sets the operation word and flag and picks the record with or without key
 * bytes. The context is not tied to a descriptor and survives a run and a close, so key and vector
 * serve later runs until they are replaced. OTP and version requests bypass it.
 */
#include "protect/ovu_cipher.h"

#include <fcntl.h>

#include <cstring>

#include "protect/hsm_device.h"

namespace {

// A length of 0 marks a key or vector as not set; a set one has a length from 1 to HSM_FIELD_SIZE.
struct CipherContext {
  uint32_t u32OpWord;
  uint8_t abyKey[HSM_FIELD_SIZE];
  uint32_t u32KeyLength;
  uint8_t abyIv[HSM_FIELD_SIZE];
  uint32_t u32IvLength;
  uint32_t u32Flag;
};

// One context for the whole process: callers hold their device lock around
// each key, vector and run sequence.
CipherContext g_stContext = {};

constexpr int32_t kInvalidFd = -1;

// The upper bound keeps the copy in storeField inside the field, and refusing 0 keeps that value
// free as the mark for "not set".
bool fieldLengthOk(uint32_t u32Length) { return u32Length >= 1 && u32Length <= HSM_FIELD_SIZE; }

void storeField(uint8_t* pbyField, uint32_t* pu32FieldLength, const uint8_t* pbySrc, uint32_t u32Length) {
  // Records take the whole field, so without this clearing a short value stored over a longer one
  // would carry the old tail to the device.
  std::memset(pbyField, 0, HSM_FIELD_SIZE);
  std::memcpy(pbyField, pbySrc, u32Length);
  *pu32FieldLength = u32Length;
}

void copyVector(uint8_t* pbyField, uint32_t* pu32Length) {
  // With no vector set, the record keeps the zero field and zero length of its initialisation.
  if (g_stContext.u32IvLength == 0) return;
  std::memcpy(pbyField, g_stContext.abyIv, HSM_FIELD_SIZE);
  *pu32Length = g_stContext.u32IvLength;
}

// Sends no key bytes: a key stored by ovu_cipher_set_key has no effect on this path.
int32_t runByKeyTable(int32_t s32Fd, const OvuCipherBuffers& stBuffers) {
  HsmAesKtRecord stRecord = {};
  stRecord.u32OpWord = g_stContext.u32OpWord;
  copyVector(stRecord.abyIv, &stRecord.u32IvLength);
  stRecord.u64SrcPtr = stBuffers.u64SrcPtr;
  stRecord.u32SrcLength = stBuffers.u32SrcLength;
  stRecord.u64DstPtr = stBuffers.u64DstPtr;
  stRecord.u32DstLength = stBuffers.u32DstLength;
  stRecord.u32Flag = g_stContext.u32Flag;
  return hsm_run_aes_by_kt(s32Fd, HSM_REQ_RUN_AES_BY_KT, &stRecord);
}

int32_t runWithKey(int32_t s32Fd, const OvuCipherBuffers& stBuffers) {
  HsmAesRecord stRecord = {};
  stRecord.u32OpWord = g_stContext.u32OpWord;
  if (g_stContext.u32KeyLength != 0) {
    std::memcpy(stRecord.abyKey, g_stContext.abyKey, HSM_FIELD_SIZE);
    stRecord.u32KeyLength = g_stContext.u32KeyLength;
  }
  copyVector(stRecord.abyIv, &stRecord.u32IvLength);
  stRecord.u64SrcPtr = stBuffers.u64SrcPtr;
  stRecord.u32SrcLength = stBuffers.u32SrcLength;
  stRecord.u64DstPtr = stBuffers.u64DstPtr;
  stRecord.u32DstLength = stBuffers.u32DstLength;
  stRecord.u32Flag = g_stContext.u32Flag;
  return hsm_run_aes(s32Fd, HSM_REQ_RUN_AES, &stRecord);
}

}  // namespace

extern "C" {

int32_t ovu_cipher_open(const char* pszPath) {
  // Only the exact device path is accepted. A refused path and a failed open both come back as -1,
  // so the caller cannot tell them apart.
  if (pszPath == nullptr || std::strcmp(pszPath, HSM_DEVICE_PATH) != 0) return OVU_CIPHER_BAD_ARG;
  const int32_t s32Fd = hsm_device_open(pszPath, O_RDWR);
  return s32Fd < 0 ? kInvalidFd : s32Fd;
}

int32_t ovu_cipher_close(int32_t s32Fd) {
  if (s32Fd < 0) return OVU_CIPHER_BAD_ARG;
  hsm_device_close(s32Fd);
  return OVU_CIPHER_OK;
}

int32_t ovu_cipher_set_algorithm(int32_t s32Fd, int32_t s32A, int32_t s32B, int32_t s32C) {
  // The three values are checked, not stored; 0, 1, 0 is the one combination accepted. The
  // operation word set here is overwritten by the next ovu_cipher_excute.
  if (s32Fd == kInvalidFd || s32A != 0 || s32B != 1 || s32C != 0) return OVU_CIPHER_BAD_ARG;
  g_stContext.u32OpWord = HSM_OP_WORD_ENCRYPT;
  return OVU_CIPHER_OK;
}

int32_t ovu_cipher_set_vector(int32_t s32Fd, const uint8_t* pbyIv, uint32_t u32Length) {
  // kInvalidFd and OVU_CIPHER_BAD_ARG are both -1, so returning the descriptor reports a bad
  // argument.
  if (s32Fd == kInvalidFd) return s32Fd;
  if (pbyIv == nullptr || !fieldLengthOk(u32Length)) return OVU_CIPHER_BAD_ARG;
  storeField(g_stContext.abyIv, &g_stContext.u32IvLength, pbyIv, u32Length);
  return OVU_CIPHER_OK;
}

int32_t ovu_cipher_set_key(int32_t s32Fd, const uint8_t* pbyKey, uint32_t u32Length) {
  if (s32Fd == kInvalidFd) return s32Fd;
  if (pbyKey == nullptr || !fieldLengthOk(u32Length)) return OVU_CIPHER_BAD_ARG;
  storeField(g_stContext.abyKey, &g_stContext.u32KeyLength, pbyKey, u32Length);
  return OVU_CIPHER_OK;
}

int32_t ovu_cipher_set_key_from_otp(int32_t s32Fd, uint32_t u32Length) {
  // Leaves the context's own key and key length as they are.
  return hsm_set_key_from_otp(s32Fd, HSM_KEY_TYPE_1, HSM_REQ_LOAD_KEY_FROM_OTP, u32Length);
}

int32_t ovu_cipher_write_key_to_otp(int32_t s32Fd, const uint8_t* pbyData, uint32_t u32Length) {
  return hsm_write_otp(s32Fd, HSM_KEY_TYPE_1, HSM_REQ_WRITE_OTP, pbyData, u32Length);
}

int32_t ovu_cipher_get_hsmversion(int32_t s32Fd, uint32_t* pu32Out1, uint32_t* pu32Out2, uint32_t* pu32Out3) {
  return hsm_get_version(s32Fd, HSM_REQ_GET_VERSION, pu32Out1, pu32Out2, pu32Out3);
}

int32_t ovu_cipher_excute(int32_t s32Fd, const OvuCipherBuffers* pstBuffers, uint32_t u32Operation, uint32_t u32Mode,
                          uint32_t u32UseKeyTable) {
  // Refused before the context is touched, so the previous operation word and flag stay.
  if (pstBuffers == nullptr || pstBuffers->u32SrcLength == 0) return OVU_CIPHER_BAD_ARG;
  // Any operation other than HSM_OPERATION_DECRYPT encrypts, and likewise any mode other than 1
  // gives flag 0.
  g_stContext.u32OpWord = u32Operation == HSM_OPERATION_DECRYPT ? HSM_OP_WORD_DECRYPT : HSM_OP_WORD_ENCRYPT;
  g_stContext.u32Flag = u32Mode == 1 ? 1 : 0;
  return u32UseKeyTable != 0 ? runByKeyTable(s32Fd, *pstBuffers) : runWithKey(s32Fd, *pstBuffers);
}

}  // extern "C"

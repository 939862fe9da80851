/* The cipher layer over the security-module device: one process-wide cipher
 * context collecting key, vector and operation, and the AES, OTP and version
 * requests built from it. Callers serialise every key-vector-run sequence. */
#ifndef MP4MUX_PROTECT_OVU_CIPHER_H
#define MP4MUX_PROTECT_OVU_CIPHER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Cipher layer results: 0 success, -1 bad argument, any other value a
 * device failure. */
enum { OVU_CIPHER_OK = 0, OVU_CIPHER_BAD_ARG = -1 };

typedef struct OvuCipherBuffers {
  uint64_t u64SrcPtr;
  uint32_t u32SrcLength;
  uint64_t u64DstPtr;
  uint32_t u32DstLength; /* 0 when the caller gives none */
} OvuCipherBuffers;

int32_t ovu_cipher_open(const char* pszPath);
int32_t ovu_cipher_close(int32_t s32Fd);
int32_t ovu_cipher_set_algorithm(int32_t s32Fd, int32_t s32A, int32_t s32B, int32_t s32C);
int32_t ovu_cipher_set_vector(int32_t s32Fd, const uint8_t* pbyIv, uint32_t u32Length);
int32_t ovu_cipher_set_key(int32_t s32Fd, const uint8_t* pbyKey, uint32_t u32Length);
int32_t ovu_cipher_set_key_from_otp(int32_t s32Fd, uint32_t u32Length);
int32_t ovu_cipher_write_key_to_otp(int32_t s32Fd, const uint8_t* pbyData, uint32_t u32Length);
int32_t ovu_cipher_get_hsmversion(int32_t s32Fd, uint32_t* pu32Out1, uint32_t* pu32Out2, uint32_t* pu32Out3);
int32_t ovu_cipher_excute(int32_t s32Fd, const OvuCipherBuffers* pstBuffers, uint32_t u32Operation, uint32_t u32Mode,
                          uint32_t u32UseKeyTable);

#ifdef __cplusplus
}
#endif

#endif

/* The security-module device: its request numbers, the records each request
 * carries, the device port through which requests leave the process, and the
 * thin request layer over it. The record layouts are the interface with the
 * driver behind "/dev/ovu_hsm" and are fixed byte for byte. */
#ifndef MP4MUX_PROTECT_HSM_DEVICE_H
#define MP4MUX_PROTECT_HSM_DEVICE_H

#include <stddef.h>
#include <stdint.h>

#include "protect/hsm_port.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Read-write requests of type 'H' with a size field of 4. */
enum {
  HSM_REQ_LOAD_KEY_FROM_OTP = 0xc0044800u,
  HSM_REQ_RUN_AES = 0xc0044802u,
  HSM_REQ_RUN_AES_BY_KT = 0xc0044803u,
  HSM_REQ_WRITE_OTP = 0xc0044817u,
  HSM_REQ_GET_VERSION = 0xc0044819u
};

enum { HSM_KEY_TYPE_1 = 1, HSM_KEY_TYPE_2 = 2 };

enum {
  HSM_OTP_ADDR_KEY_TYPE_1 = 0x100,
  HSM_OTP_ADDR_KEY_TYPE_2 = 0x130,
  HSM_OTP_TYPE_FIELD_KEY_TYPE_1 = 0,
  HSM_OTP_TYPE_FIELD_KEY_TYPE_2 = 2
};

enum {
  HSM_OP_WORD_ENCRYPT = 0x00100108u,
  HSM_OP_WORD_DECRYPT = 0x01100108u,
  HSM_OPERATION_ENCRYPT = 259,
  HSM_OPERATION_DECRYPT = 260
};

#define HSM_FIELD_SIZE 32
#define HSM_RECORD_ZERO_SIZE 76

/* Device layer results. */
enum { HSM_OK = 0, HSM_FAIL = 1 };

typedef struct HsmOtpKeyRecord {
  uint32_t u32Address;
  uint32_t u32KeyLength;
  uint32_t u32TypeField;
} HsmOtpKeyRecord;

typedef struct HsmOtpWriteRecord {
  uint32_t u32Address;
  uint32_t u32Zero0;
  uint64_t u64DataPtr;
  uint32_t u32DataLength;
  uint32_t u32Zero1;
} HsmOtpWriteRecord;

typedef struct HsmVersionRecord {
  uint32_t au32Version[3];
} HsmVersionRecord;

typedef struct HsmAesRecord {
  uint32_t u32OpWord;
  uint8_t abyKey[HSM_FIELD_SIZE];
  uint32_t u32KeyLength;
  uint8_t abyIv[HSM_FIELD_SIZE];
  uint32_t u32IvLength;
  uint8_t abyZero[HSM_RECORD_ZERO_SIZE];
  uint64_t u64SrcPtr;
  uint32_t u32SrcLength;
  uint32_t u32Zero;
  uint64_t u64DstPtr;
  uint32_t u32DstLength;
  uint32_t u32Flag;
} HsmAesRecord;

typedef struct HsmAesKtRecord {
  uint32_t u32OpWord;
  uint32_t u32KeyTableEntry;
  uint8_t abyIv[HSM_FIELD_SIZE];
  uint32_t u32IvLength;
  uint8_t abyZero[HSM_RECORD_ZERO_SIZE];
  uint64_t u64SrcPtr;
  uint32_t u32SrcLength;
  uint32_t u32Zero;
  uint64_t u64DstPtr;
  uint32_t u32DstLength;
  uint32_t u32Flag;
} HsmAesKtRecord;

int32_t hsm_device_open(const char* pszPath, int32_t s32Flags);
int32_t hsm_device_close(int32_t s32Fd);

int32_t hsm_set_key(int32_t s32Fd, uint32_t u32Request, uint32_t u32TypeField, uint32_t u32Address, uint32_t u32Length);
int32_t hsm_set_key_from_otp(int32_t s32Fd, uint32_t u32KeyType, uint32_t u32Request, uint32_t u32Length);
int32_t hsm_run_aes(int32_t s32Fd, uint32_t u32Request, HsmAesRecord* pstRecord);
int32_t hsm_run_aes_by_kt(int32_t s32Fd, uint32_t u32Request, HsmAesKtRecord* pstRecord);
int32_t hsm_write(int32_t s32Fd, uint32_t u32Request, uint32_t u32Address, const uint8_t* pbyData, uint32_t u32Length);
int32_t hsm_write_otp(int32_t s32Fd, uint32_t u32KeyType, uint32_t u32Request, const uint8_t* pbyData,
                      uint32_t u32Length);
int32_t hsm_get_version(int32_t s32Fd, uint32_t u32Request, uint32_t* pu32Out1, uint32_t* pu32Out2, uint32_t* pu32Out3);

#ifdef __cplusplus
}

static_assert(sizeof(HsmOtpKeyRecord) == 12);
static_assert(sizeof(HsmOtpWriteRecord) == 24 && offsetof(HsmOtpWriteRecord, u64DataPtr) == 8 &&
              offsetof(HsmOtpWriteRecord, u32DataLength) == 16);
static_assert(sizeof(HsmVersionRecord) == 12);
static_assert(sizeof(HsmAesRecord) == 184 && offsetof(HsmAesRecord, abyKey) == 0x04 &&
              offsetof(HsmAesRecord, u32KeyLength) == 0x24 && offsetof(HsmAesRecord, abyIv) == 0x28 &&
              offsetof(HsmAesRecord, u32IvLength) == 0x48 && offsetof(HsmAesRecord, abyZero) == 0x4C &&
              offsetof(HsmAesRecord, u64SrcPtr) == 0x98 && offsetof(HsmAesRecord, u32SrcLength) == 0xA0 &&
              offsetof(HsmAesRecord, u64DstPtr) == 0xA8 && offsetof(HsmAesRecord, u32DstLength) == 0xB0 &&
              offsetof(HsmAesRecord, u32Flag) == 0xB4);
static_assert(sizeof(HsmAesKtRecord) == 152 && offsetof(HsmAesKtRecord, u32KeyTableEntry) == 0x04 &&
              offsetof(HsmAesKtRecord, abyIv) == 0x08 && offsetof(HsmAesKtRecord, u32IvLength) == 0x28 &&
              offsetof(HsmAesKtRecord, abyZero) == 0x2C && offsetof(HsmAesKtRecord, u64SrcPtr) == 0x78 &&
              offsetof(HsmAesKtRecord, u32SrcLength) == 0x80 && offsetof(HsmAesKtRecord, u64DstPtr) == 0x88 &&
              offsetof(HsmAesKtRecord, u32DstLength) == 0x90 && offsetof(HsmAesKtRecord, u32Flag) == 0x94);
#endif

#endif

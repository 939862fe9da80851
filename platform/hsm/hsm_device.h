/** @file platform/hsm/hsm_device.h
 * @brief The security-module device as its driver defines it: the device
 * path, the request numbers and the record each request carries.
 *
 * @code
 * #include "platform/hsm/hsm_device.h"   // also included by protect/hsm_port.h
 * @endcode
 *
 * The records are passed to ioctl(2) on the open device and are fixed byte
 * for byte; whatever stands in for the device (platform/hsm/hsm_soft.h)
 * answers the same requests with the same records. */
#ifndef MP4MUX_PLATFORM_HSM_DEVICE_H
#define MP4MUX_PLATFORM_HSM_DEVICE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Path of the security-module device. */
#define HSM_DEVICE_PATH "/dev/ovu_hsm"

/** Request numbers: read-write requests of type 'H' with a size field of 4. */
enum {
  HSM_REQ_LOAD_KEY_FROM_OTP = 0xc0044800u, /**< loads a key from the OTP store (#HsmOtpKeyRecord) */
  HSM_REQ_RUN_AES = 0xc0044802u,           /**< one AES run with the record's key (#HsmAesRecord) */
  HSM_REQ_RUN_AES_BY_KT = 0xc0044803u,     /**< one AES run with the loaded key (#HsmAesKtRecord) */
  HSM_REQ_WRITE_OTP = 0xc0044817u,         /**< writes the OTP store (#HsmOtpWriteRecord) */
  HSM_REQ_GET_VERSION = 0xc0044819u        /**< reads the device version (#HsmVersionRecord) */
};

/** Key types of the OTP store. */
enum {
  HSM_KEY_TYPE_1 = 1, /**< key at #HSM_OTP_ADDR_KEY_TYPE_1 */
  HSM_KEY_TYPE_2 = 2  /**< key at #HSM_OTP_ADDR_KEY_TYPE_2 */
};

/** Where each key type lies in the OTP store, and its type field. */
enum {
  HSM_OTP_ADDR_KEY_TYPE_1 = 0x100,   /**< address of key type 1 */
  HSM_OTP_ADDR_KEY_TYPE_2 = 0x130,   /**< address of key type 2 */
  HSM_OTP_TYPE_FIELD_KEY_TYPE_1 = 0, /**< type field of key type 1 */
  HSM_OTP_TYPE_FIELD_KEY_TYPE_2 = 2  /**< type field of key type 2 */
};

/** Operation words of an AES run, and the operation codes they stand for. */
enum {
  HSM_OP_WORD_ENCRYPT = 0x00100108u, /**< operation word: encrypt */
  HSM_OP_WORD_DECRYPT = 0x01100108u, /**< operation word: decrypt */
  HSM_OPERATION_ENCRYPT = 259,       /**< operation code of encryption */
  HSM_OPERATION_DECRYPT = 260        /**< operation code of decryption */
};

/** Bytes of the key and vector fields of the run records. */
#define HSM_FIELD_SIZE 32
/** Bytes of the zero block in the run records. */
#define HSM_RECORD_ZERO_SIZE 76

/** Record of #HSM_REQ_LOAD_KEY_FROM_OTP (12 bytes). */
typedef struct HsmOtpKeyRecord {
  uint32_t u32Address;   /**< OTP address of the key */
  uint32_t u32KeyLength; /**< key length in bytes */
  uint32_t u32TypeField; /**< type field of the key type */
} HsmOtpKeyRecord;

/** Record of #HSM_REQ_WRITE_OTP (24 bytes). */
typedef struct HsmOtpWriteRecord {
  uint32_t u32Address;    /**< OTP address written */
  uint32_t u32Zero0;      /**< zero */
  uint64_t u64DataPtr;    /**< address of the data */
  uint32_t u32DataLength; /**< bytes of data */
  uint32_t u32Zero1;      /**< zero */
} HsmOtpWriteRecord;

/** Record of #HSM_REQ_GET_VERSION (12 bytes), filled by the device. */
typedef struct HsmVersionRecord {
  uint32_t au32Version[3]; /**< the three version numbers; zero before the request */
} HsmVersionRecord;

/** Record of #HSM_REQ_RUN_AES (184 bytes): one run with the record's key.
 * Bytes of the key and vector fields beyond their lengths are zero. */
typedef struct HsmAesRecord {
  uint32_t u32OpWord;                    /**< #HSM_OP_WORD_ENCRYPT or #HSM_OP_WORD_DECRYPT */
  uint8_t abyKey[HSM_FIELD_SIZE];        /**< key */
  uint32_t u32KeyLength;                 /**< key bytes used */
  uint8_t abyIv[HSM_FIELD_SIZE];         /**< vector */
  uint32_t u32IvLength;                  /**< vector bytes used */
  uint8_t abyZero[HSM_RECORD_ZERO_SIZE]; /**< zero */
  uint64_t u64SrcPtr;                    /**< address of the source */
  uint32_t u32SrcLength;                 /**< bytes of source */
  uint32_t u32Zero;                      /**< zero */
  uint64_t u64DstPtr;                    /**< address of the destination */
  uint32_t u32DstLength;                 /**< bytes of destination (0 when the caller gives none) */
  uint32_t u32Flag;                      /**< flag of the run */
} HsmAesRecord;

/** Record of #HSM_REQ_RUN_AES_BY_KT (152 bytes): one run with the key last
 * loaded from the OTP store. */
typedef struct HsmAesKtRecord {
  uint32_t u32OpWord;                    /**< #HSM_OP_WORD_ENCRYPT or #HSM_OP_WORD_DECRYPT */
  uint32_t u32KeyTableEntry;             /**< key table entry (zero) */
  uint8_t abyIv[HSM_FIELD_SIZE];         /**< vector */
  uint32_t u32IvLength;                  /**< vector bytes used */
  uint8_t abyZero[HSM_RECORD_ZERO_SIZE]; /**< zero */
  uint64_t u64SrcPtr;                    /**< address of the source */
  uint32_t u32SrcLength;                 /**< bytes of source */
  uint32_t u32Zero;                      /**< zero */
  uint64_t u64DstPtr;                    /**< address of the destination */
  uint32_t u32DstLength;                 /**< bytes of destination */
  uint32_t u32Flag;                      /**< flag of the run */
} HsmAesKtRecord;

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

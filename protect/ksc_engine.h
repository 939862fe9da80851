/* The protected-recording layer's process state, its key handling and the
 * block engine that turns every 64 KiB block of a file into a 16-byte
 * integrity value through the security module. */
#ifndef MP4MUX_PROTECT_KSC_ENGINE_H
#define MP4MUX_PROTECT_KSC_ENGINE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KSC_BLOCK_SIZE = 65536,
  KSC_WORK_SIZE = 524288,
  KSC_IVD_BUFFER_SIZE = 65536,
  KSC_KEY_SIZE = 16,
  KSC_IV_SIZE = 16,
  KSC_MAX_FILES = 40,
  KSC_PATH_SIZE = 1024,
  KSC_MAGIC_SIZE = 8,
  KSC_HEADER_SIZE = 24, /* magic and key value */
  KSC_ENTRY_SIZE = 16,  /* one integrity value */
  KSC_TAIL_SIZE = 16    /* magic, block count, pad count */
};

/* Mixed into every 32-bit word of the data key together with the block
 * number; side files written by one build are read by every other, so the
 * value never changes. */
#define KSC_COUNTER_TAG 0x4B530000u

#define KSC_HEADER_MAGIC "IVD DATA"
#define KSC_TAIL_MAGIC "IVD TAIL"

/* Layer results. */
enum { KSC_OK = 0, KSC_FAIL = -1, KSC_ALREADY_INIT = -2 };

enum { KSC_KEY_SOURCE_DATA_KEY = 0, KSC_KEY_SOURCE_OTP = 1 };

typedef struct KscInitParams {
  const uint8_t* pbyWrappedKey;  /* 16 bytes: the data key wrapped with the key-wrapping key */
  int32_t s32Reserved;           /* must not be negative */
  const uint8_t* pbyWrapKey;     /* 16 bytes: the key-wrapping key */
  uint32_t u32WrapKeyLength;     /* bytes at pbyWrapKey encrypted into the side-file key value */
  const uint8_t* pbyIv;
  int32_t s32IvLength;           /* must be 16 */
} KscInitParams;

typedef struct KscFileSlot {
  uint32_t u32InUse;
  uint8_t* pbyRemain;
  uint32_t u32RemainSize;
  uint8_t* pbyWork;
  uint8_t* pbyWorkIvd;
  uint32_t u32Processed;
  uint8_t* pbyIvd;
  uint32_t u32IvdSize;
  uint32_t u32BlockIndex;
  FILE* pstData;
  FILE* pstSide;
  uint32_t u32RemainStart;
  uint32_t u32RemainEnd;
  int32_t s32PathEntry; /* registry entry this file was opened with, -1 when none */
} KscFileSlot;

typedef struct KscPathEntry {
  char szSidePath[KSC_PATH_SIZE];
  char szDataPath[KSC_PATH_SIZE];
  uint8_t bUsed;
} KscPathEntry;

typedef struct KscState {
  uint8_t bReady;
  int32_t s32HsmFd;
  uint8_t* pbyWrappedKey;
  uint32_t u32KeySource;
  uint32_t u32Mode;
  KscFileSlot astFiles[KSC_MAX_FILES];
  uint8_t u8SlotCount;
  uint8_t abyDataKey[KSC_KEY_SIZE];
  uint8_t abyIv[KSC_IV_SIZE];
  KscPathEntry astPaths[KSC_MAX_FILES];
} KscState;

typedef struct KscCipherRequest {
  uint32_t u32Enable;
  uint32_t u32KeySource;
  uint32_t u32Mode;
  int32_t s32Fd;
  const uint8_t* pbySrc;
  uint8_t* pbyDst;
  const uint8_t* pbyIvdSrc;
  uint8_t* pbyIvdDst;
  const uint8_t* pbyKey;
  uint32_t u32Length;
  uint32_t u32Counter;
} KscCipherRequest;

int32_t ovu_ksc_5078_init(const KscInitParams* pstParams, uint32_t u32KeySource, uint32_t u32Mode,
                          uint32_t u32FileCount);
int32_t ovu_ksc_5078_close(void);

/* The state while it exists, else NULL; a slot below the slot count, else NULL. */
KscState* ovu_ksc_5078_get_state(void);
KscFileSlot* ovu_ksc_5078_get_slot(int32_t s32Index);
uint32_t ovu_ksc_5078_get_slot_count(void);

int32_t ovu_ksc_5078_key_decryption(const uint8_t* pbyWrapped, const uint8_t* pbyKey, uint32_t u32KeySource,
                                    uint32_t u32Mode);
int32_t ovu_ksc_5078_key_encryption(const uint8_t* pbyData, uint32_t u32Length, const uint8_t* pbyKey,
                                    uint32_t u32KeySource, uint32_t u32Mode);
int32_t ovu_ksc_5078_set_AES_KEY(const uint8_t* pbyWrapped, const uint8_t* pbyKey, uint32_t u32KeySource,
                                 uint32_t u32Mode);

int32_t ovu_ksc_5078_encryption_process(const uint8_t* pbyData, uint32_t u32Length, int32_t s32Slot);
int32_t ovu_ksc_5078_encryption_update_process(const uint8_t* pbyData, uint32_t u32Length, int32_t s32Slot,
                                               uint32_t u32FirstBlock);
int32_t ovu_ksc_5078_encryption_close_process(int32_t s32Slot);

int32_t ovu_ksc_5078_write_key_to_OTP(const char* pszDevicePath, const uint8_t* pbyData, uint32_t u32Length);

int32_t ovu_ksc_5078_vb_init(void);
int32_t ovu_ksc_5078_vb_deinit(int32_t s32Fd);
int32_t ovu_ksc_5078_vb_set_vector(const uint8_t* pbyIv, uint32_t u32Length);
int32_t ovu_ksc_5078_vb_set_key(const uint8_t* pbyKey, uint32_t u32Length);
int32_t ovu_ksc_5078_vb_en_key_gen(const KscCipherRequest* pstRequest);
int32_t ovu_ksc_5078_vb_de_key_gen(const KscCipherRequest* pstRequest);
int32_t ovu_ksc_5078_vb_counter_mix(const uint8_t* pbyKey, uint8_t* pbyOut, uint32_t u32Counter);
int32_t ovu_ksc_5078_vb_en_process(const KscCipherRequest* pstRequest);
int32_t ovu_ksc_5078_vb_get_hsmversion(int32_t s32Fd, uint32_t* pu32Out1, uint32_t* pu32Out2, uint32_t* pu32Out3);

#ifdef __cplusplus
}
#endif

#endif

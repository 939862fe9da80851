/** @file protect/ksc_engine.h
 * @brief The protected-recording layer: its process state, key handling and
 * the block engine that turns every 64 KiB block of a recording into a
 * 16-byte integrity value through the security module.
 *
 * @code
 * #include "protect/ksc_engine.h"
 * @endcode
 *
 * An application that records with encryption on (OMX_IndexMuxEncryption)
 * calls ovu_ksc_5078_init() once before the first protected file opens and
 * ovu_ksc_5078_close() after the last one is closed. Without a
 * "/dev/ovu_hsm" device, install the software module first
 * (platform/hsm/hsm_soft.h). Results are #KSC_OK (0) or negative unless a
 * function says otherwise. The layer is process-wide and locks itself. */
#ifndef MP4MUX_PROTECT_KSC_ENGINE_H
#define MP4MUX_PROTECT_KSC_ENGINE_H

#include <stdint.h>
#include <stdio.h>

#include "common/mp4mux_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Sizes and limits of the layer. */
enum {
  KSC_BLOCK_SIZE = 65536,      /**< bytes of data per integrity value */
  KSC_WORK_SIZE = 524288,      /**< largest run of blocks one call recomputes */
  KSC_IVD_BUFFER_SIZE = 65536, /**< side-file bytes a file slot buffers */
  KSC_KEY_SIZE = 16,           /**< bytes of a key */
  KSC_IV_SIZE = 16,            /**< bytes of the initialisation vector */
  KSC_MAX_FILES = 40,          /**< file slots at most */
  KSC_PATH_SIZE = 1024,        /**< bytes of a path in the side-path registry */
  KSC_MAGIC_SIZE = 8,          /**< bytes of a side-file magic */
  KSC_HEADER_SIZE = 24,        /**< side-file header: magic and key value */
  KSC_ENTRY_SIZE = 16,         /**< one integrity value */
  KSC_TAIL_SIZE = 16           /**< side-file tail: magic, block count, pad count */
};

/** Mixed into every 32-bit word of the data key together with the block
 * number; side files written by one build are read by every other, so the
 * value never changes. */
#define KSC_COUNTER_TAG 0x4B530000u

/** First bytes of a side file (".has"). */
#define KSC_HEADER_MAGIC "IVD DATA"
/** First bytes of a side file's tail. */
#define KSC_TAIL_MAGIC "IVD TAIL"

/** Layer results. */
enum {
  KSC_OK = 0,           /**< success */
  KSC_FAIL = -1,        /**< failure */
  KSC_ALREADY_INIT = -2 /**< ovu_ksc_5078_init() while the layer is set up */
};

/** Where the data key comes from. */
enum {
  KSC_KEY_SOURCE_DATA_KEY = 0, /**< unwrapped from KscInitParams with the wrapping key */
  KSC_KEY_SOURCE_OTP = 1       /**< the key held in the module's one-time-programmable store */
};

/** Key material for ovu_ksc_5078_init(); read during the call only. */
typedef struct KscInitParams {
  const uint8_t* pbyWrappedKey; /**< 16 bytes: the data key wrapped with the key-wrapping key */
  int32_t s32Reserved;          /**< must not be negative */
  const uint8_t* pbyWrapKey;    /**< 16 bytes: the key-wrapping key */
  uint32_t u32WrapKeyLength;    /**< bytes at pbyWrapKey encrypted into the side-file key value */
  const uint8_t* pbyIv;         /**< 16 bytes: initialisation vector */
  int32_t s32IvLength;          /**< must be 16 */
} KscInitParams;

/** The layer's record of one open protected file. Read-only for applications. */
typedef struct KscFileSlot {
  uint32_t u32InUse;       /**< 1 while a file uses the slot */
  uint8_t* pbyRemain;      /**< bytes of the block being filled */
  uint32_t u32RemainSize;  /**< bytes held at pbyRemain */
  uint8_t* pbyWork;        /**< cipher work area */
  uint8_t* pbyWorkIvd;     /**< integrity values of the work area */
  uint32_t u32Processed;   /**< bytes run by the last call */
  uint8_t* pbyIvd;         /**< side-file bytes not yet written */
  uint32_t u32IvdSize;     /**< bytes at pbyIvd */
  uint32_t u32BlockIndex;  /**< number of the next block */
  FILE* pstData;           /**< the recording's stream */
  FILE* pstSide;           /**< the side file's stream */
  uint64_t u64RemainStart; /**< file position where pbyRemain starts */
  uint64_t u64RemainEnd;   /**< file position where pbyRemain ends */
  int32_t s32PathEntry;    /**< registry entry this file was opened with, -1 when none */
} KscFileSlot;

/** A side path registered for a recording. */
typedef struct KscPathEntry {
  char szSidePath[KSC_PATH_SIZE]; /**< side file */
  char szDataPath[KSC_PATH_SIZE]; /**< recording */
  uint8_t bUsed;                  /**< 1 while registered */
} KscPathEntry;

/** The layer's process state (ovu_ksc_5078_get_state()). Read-only for applications. */
typedef struct KscState {
  uint8_t bReady;                       /**< 1 once set up */
  int32_t s32HsmFd;                     /**< descriptor of the security module */
  uint8_t* pbyWrappedKey;               /**< the key value written into side-file headers */
  uint32_t u32KeySource;                /**< KSC_KEY_SOURCE_* */
  uint32_t u32Mode;                     /**< mode given to init */
  KscFileSlot astFiles[KSC_MAX_FILES];  /**< file slots */
  uint8_t u8SlotCount;                  /**< slots in use, at most #KSC_MAX_FILES */
  uint8_t abyDataKey[KSC_KEY_SIZE];     /**< the data key */
  uint8_t abyIv[KSC_IV_SIZE];           /**< the initialisation vector */
  KscPathEntry astPaths[KSC_MAX_FILES]; /**< side-path registry */
} KscState;

/** One request to the security module's AES engine. */
typedef struct KscCipherRequest {
  uint32_t u32Enable;       /**< must be 1 */
  uint32_t u32KeySource;    /**< KSC_KEY_SOURCE_* */
  uint32_t u32Mode;         /**< mode word of the module */
  int32_t s32Fd;            /**< module descriptor (KscState::s32HsmFd) */
  const uint8_t* pbySrc;    /**< input bytes */
  uint8_t* pbyDst;          /**< output, u32Length bytes */
  const uint8_t* pbyIvdSrc; /**< where the integrity value is taken from (normally pbyDst) */
  uint8_t* pbyIvdDst;       /**< receives the last 16 bytes of a 64 KiB run, or NULL */
  const uint8_t* pbyKey;    /**< 16-byte key (data key) */
  uint32_t u32Length;       /**< bytes to run */
  uint32_t u32Counter;      /**< block number mixed into the key */
} KscCipherRequest;

/** Sets up the process-wide layer: opens the security module, unwraps the
 * data key (or uses the OTP key) and prepares u32FileCount file slots (at
 * most #KSC_MAX_FILES; 0 fails).
 * @return #KSC_OK; #KSC_ALREADY_INIT when already set up; #KSC_FAIL for bad
 *         parameters or when the module cannot be opened (nothing stays set
 *         up); a positive module status when the module failed during the
 *         key setup, in which case the state stays and must be closed with
 *         ovu_ksc_5078_close(). */
MP4MUX_API int32_t ovu_ksc_5078_init(const KscInitParams* pstParams, uint32_t u32KeySource, uint32_t u32Mode,
                                     uint32_t u32FileCount);
/** Tears the layer down: closes the module, side files still open and frees
 * the state. Call after the last protected file is closed.
 * @return #KSC_OK, or #KSC_FAIL when the layer was not set up. */
MP4MUX_API int32_t ovu_ksc_5078_close(void);

/** Why the last open of a file to be protected failed, in words naming the
 * file ("cannot create the side file rec/a.mp4.has: No such file or
 * directory"); "" before any such failure. A recording that cannot be
 * protected does not open at all. */
MP4MUX_API const char* ovu_ksc_5078_get_open_error(void);

/** The state while the layer is set up, else NULL. */
MP4MUX_API KscState* ovu_ksc_5078_get_state(void);
/** The slot s32Index when below the slot count, else NULL. */
MP4MUX_API KscFileSlot* ovu_ksc_5078_get_slot(int32_t s32Index);
/** Slots of the set-up layer, or 0. */
MP4MUX_API uint32_t ovu_ksc_5078_get_slot_count(void);

/** Decrypts the 16-byte pbyWrapped with pbyKey in the module into the
 * layer's key area. #KSC_OK, #KSC_FAIL, or the module's status. */
MP4MUX_API int32_t ovu_ksc_5078_key_decryption(const uint8_t* pbyWrapped, const uint8_t* pbyKey, uint32_t u32KeySource,
                                               uint32_t u32Mode);
/** Encrypts u32Length bytes (at most #KSC_WORK_SIZE) with pbyKey into the
 * layer's key area. #KSC_OK, #KSC_FAIL, or the module's status. */
MP4MUX_API int32_t ovu_ksc_5078_key_encryption(const uint8_t* pbyData, uint32_t u32Length, const uint8_t* pbyKey,
                                               uint32_t u32KeySource, uint32_t u32Mode);
/** Unwraps pbyWrapped with pbyKey into the state's data key (zeroed on
 * failure). #KSC_OK, #KSC_FAIL, or the module's status. */
MP4MUX_API int32_t ovu_ksc_5078_set_AES_KEY(const uint8_t* pbyWrapped, const uint8_t* pbyKey, uint32_t u32KeySource,
                                            uint32_t u32Mode);

/** Feeds u32Length new bytes of the file in slot s32Slot: every completed
 * 64 KiB block yields its integrity value.
 * @return bytes run through the module (0 when none completed or the slot
 *         is not ready), or negative on a module failure. */
MP4MUX_API int32_t ovu_ksc_5078_encryption_process(const uint8_t* pbyData, uint32_t u32Length, int32_t s32Slot);
/** Recomputes whole blocks (u32Length a multiple of #KSC_BLOCK_SIZE, at most
 * #KSC_WORK_SIZE) starting at block number u32FirstBlock, after a rewrite.
 * @return bytes run, 0 for unusable arguments, negative on a failure. */
MP4MUX_API int32_t ovu_ksc_5078_encryption_update_process(const uint8_t* pbyData, uint32_t u32Length, int32_t s32Slot,
                                                          uint32_t u32FirstBlock);
/** Pads and runs the last partial block of slot s32Slot and appends the
 * side-file tail. @return bytes run, or negative on a failure. */
MP4MUX_API int32_t ovu_ksc_5078_encryption_close_process(int32_t s32Slot);

/** Writes u32Length key bytes into the one-time-programmable store of the
 * module at pszDevicePath. #KSC_OK or #KSC_FAIL. */
MP4MUX_API int32_t ovu_ksc_5078_write_key_to_OTP(const char* pszDevicePath, const uint8_t* pbyData, uint32_t u32Length);

/** Opens the module ("/dev/ovu_hsm"): a descriptor, or negative. */
MP4MUX_API int32_t ovu_ksc_5078_vb_init(void);
/** Closes a module descriptor: 0 or the module's failure status. */
MP4MUX_API int32_t ovu_ksc_5078_vb_deinit(int32_t s32Fd);
/** Sets the state's initialisation vector (u32Length must be 16). #KSC_OK or #KSC_FAIL. */
MP4MUX_API int32_t ovu_ksc_5078_vb_set_vector(const uint8_t* pbyIv, uint32_t u32Length);
/** Checks a key (non-NULL, u32Length 16). #KSC_OK or #KSC_FAIL. */
MP4MUX_API int32_t ovu_ksc_5078_vb_set_key(const uint8_t* pbyKey, uint32_t u32Length);
/** Runs an encryption of the request's key material in the module. #KSC_OK, #KSC_FAIL or the module's status. */
MP4MUX_API int32_t ovu_ksc_5078_vb_en_key_gen(const KscCipherRequest* pstRequest);
/** Runs a decryption of the request's key material in the module. #KSC_OK, #KSC_FAIL or the module's status. */
MP4MUX_API int32_t ovu_ksc_5078_vb_de_key_gen(const KscCipherRequest* pstRequest);
/** The per-block key: pbyKey with every 32-bit word XORed with
 * (u32Counter OR #KSC_COUNTER_TAG), into pbyOut (16 bytes). #KSC_OK or #KSC_FAIL. */
MP4MUX_API int32_t ovu_ksc_5078_vb_counter_mix(const uint8_t* pbyKey, uint8_t* pbyOut, uint32_t u32Counter);
/** Runs one block request with its per-block key; for a 64 KiB run the last
 * 16 bytes of the result go to pbyIvdDst. This is how a side file is
 * verified. #KSC_OK, #KSC_FAIL or the module's status. */
MP4MUX_API int32_t ovu_ksc_5078_vb_en_process(const KscCipherRequest* pstRequest);
/** The module's three version words. 0 or the module's failure status. */
MP4MUX_API int32_t ovu_ksc_5078_vb_get_hsmversion(int32_t s32Fd, uint32_t* pu32Out1, uint32_t* pu32Out2,
                                                  uint32_t* pu32Out3);

#ifdef __cplusplus
}
#endif

#endif

/** @file bitstream/bs_types.h
 * @brief The buffered stream record and the block of callback tables it
 * works through.
 *
 * @code
 * #include "bitstream/bs_types.h"   // also included by engine/mp4mux.h
 * @endcode
 *
 * The tables themselves, #MemCallbacks and #FileCallbacks, are declared in
 * common/mp4mux_callbacks.h, which this header includes. */
#ifndef MP4MUX_BITSTREAM_BS_TYPES_H
#define MP4MUX_BITSTREAM_BS_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "common/mp4mux_callbacks.h"
#include "common/mp4mux_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The block a stream works through: the memory table with its reserved
 * slots directly followed by the file table. An instance begins with it. */
typedef struct BsCallbacks {
  MemCallbacks stMem;   /**< memory functions */
  FileCallbacks stFile; /**< file functions */
} BsCallbacks;

/** Bitstream::u32Flags. */
enum {
  BS_FLAG_EXACT_READ = 1,  /**< refills read only what the current request needs */
  BS_FLAG_CALLER_CACHE = 2 /**< the cache belongs to the caller: not freed on close */
};

/** The engine's buffered stream over one file or memory block. Internal to
 * the engine; declared here because instances embed it. Applications never
 * touch its fields. */
typedef struct Bitstream {
  uint8_t* pbyBuf;           /**< bit reader: current byte */
  uint8_t* pbyEnd;           /**< bit reader: end of the bytes */
  uint32_t u32BitPos;        /**< bit reader: bits used of the current byte */
  uint32_t u32BufLen;        /**< bytes held in the cache */
  uint32_t u32BufPos;        /**< position in the cache */
  void* pvFile;              /**< file handle of pfnOpen, or NULL */
  uint8_t* pbyCache;         /**< cache */
  uint32_t u32CacheSize;     /**< bytes of the cache */
  int64_t s64BufFilePos;     /**< file position of the cache's first byte */
  const char* pszFileName;   /**< name the file was opened with */
  BsCallbacks* pstCallbacks; /**< the functions it works through */
  LastError* pstLastError;   /**< where failures are recorded */
  uint32_t u32Flags;         /**< BS_FLAG_* */
} Bitstream;

#ifdef __cplusplus
}
#endif

#endif

/** @file common/mp4mux_callbacks.h
 * @brief The callback tables through which the engine does every memory and
 * file operation.
 *
 * @code
 * #include "common/mp4mux_callbacks.h"   // also included by bitstream/bs_types.h and engine/mp4mux.h
 * @endcode
 *
 * An application fills #MemCallbacks and #FileCallbacks in a
 * #MuxCreateParam; the engine calls them from the thread that drives the
 * instance. Plain C library functions do (see examples/). */
#ifndef MP4MUX_COMMON_CALLBACKS_H
#define MP4MUX_COMMON_CALLBACKS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Allocates size bytes, zero-filled (calloc-like); NULL on failure. */
typedef void* (*MemAllocFn)(size_t size);
/** Frees a block of the allocate function; NULL is allowed. */
typedef void (*MemFreeFn)(void* pvBlock);
/** Compares n bytes as memcmp does. */
typedef int (*MemCompareFn)(const void* pvA, const void* pvB, size_t n);
/** Copies n bytes of non-overlapping memory as memcpy does; returns pvDst. */
typedef void* (*MemCopyFn)(void* pvDst, const void* pvSrc, size_t n);
/** Copies n bytes of possibly overlapping memory as memmove does; returns pvDst. */
typedef void* (*MemMoveFn)(void* pvDst, const void* pvSrc, size_t n);
/** Fills n bytes with s32Byte as memset does; returns pvDst. */
typedef void* (*MemFillFn)(void* pvDst, int s32Byte, size_t n);
/** Resizes a block as realloc does; NULL on failure (the block stays). */
typedef void* (*MemReallocFn)(void* pvBlock, size_t size);

/** Reserved slots after the memory functions. */
#define MEM_CALLBACKS_RESERVED 5

/** Memory functions of an instance. pfnAlloc, pfnFree, pfnCopy, pfnFill
 * and pfnRealloc are required (#MP4MUXOP_CREATE_INSTANCE fails without
 * them); pfnCompare and pfnMove should be given too. */
typedef struct MemCallbacks {
  MemAllocFn pfnAlloc;                       /**< zero-filled allocation */
  MemFreeFn pfnFree;                         /**< release */
  MemCompareFn pfnCompare;                   /**< memcmp */
  MemCopyFn pfnCopy;                         /**< memcpy */
  MemMoveFn pfnMove;                         /**< memmove */
  MemFillFn pfnFill;                         /**< memset */
  MemReallocFn pfnRealloc;                   /**< realloc */
  void* apvReserved[MEM_CALLBACKS_RESERVED]; /**< not read; leave NULL */
} MemCallbacks;

/** Opens pszPath with an fopen mode (always "wb+": the output and the
 * spill files, which are read back through the same handle); the handle is
 * opaque to the engine. u32CacheSize is the output cache size of the open record, which
 * the function may ignore. NULL on failure. */
typedef void* (*FileOpenFn)(const char* pszPath, const char* pszMode, uint32_t u32CacheSize);
/** Reads as fread does; returns the number of items read. */
typedef size_t (*FileReadFn)(void* pvBuf, size_t size, size_t count, void* pvFile);
/** Seeks with a 32-bit offset (origin 0: from the start); 0 or negative.
 * Used only when pfnSeek64 is NULL. */
typedef int32_t (*FileSeekFn)(void* pvFile, int32_t s32Offset, int32_t s32Origin);
/** Current position, 32-bit; negative on failure. Used only when pfnTell64 is NULL. */
typedef int32_t (*FileTellFn)(void* pvFile);
/** Closes the handle; 0 or negative. */
typedef int32_t (*FileCloseFn)(void* pvFile);
/** Non-zero at end of file, as feof. */
typedef int32_t (*FileEofFn)(void* pvFile);
/** Hands buffered bytes to the system, as fflush; 0 or negative. */
typedef int32_t (*FileFlushFn)(void* pvFile);
/** Writes as fwrite does; returns the number of items written (fewer is a failure). */
typedef size_t (*FileWriteFn)(const void* pvBuf, size_t size, size_t count, void* pvFile);
/** Removes a file by the name it was opened with; 0 or negative. */
typedef int32_t (*FileRemoveFn)(const char* pszPath);
/** Seeks with a 64-bit offset (origin 0: from the start); 0 or negative. */
typedef int32_t (*FileSeek64Fn)(void* pvFile, int64_t s64Offset, int32_t s32Origin);
/** Current position, 64-bit; negative on failure. */
typedef int64_t (*FileTell64Fn)(void* pvFile);
/** Makes everything written so far durable on the medium: 0 or negative. */
typedef int32_t (*FileSyncFn)(void* pvFile);
/** Cuts the file to s64Size bytes, never making it longer; bytes the handle
 * holds but could not write are dropped, and the position is left at the
 * new end: 0 or negative. */
typedef int32_t (*FileTruncateFn)(void* pvFile, int64_t s64Size);

/** File functions of an instance. They serve the output file and the
 * temporary spill files of the sample tables, whose names end in ".tmp"
 * and start with "/" (e.g. "/v_stts_1_NAME.mp4.tmp"): pfnOpen and pfnRemove
 * decide where such names are placed (a temporary directory). Give the
 * 64-bit pair for files above 2 GiB. */
typedef struct FileCallbacks {
  FileOpenFn pfnOpen;         /**< required */
  FileReadFn pfnRead;         /**< required (spill files are read back when the file is finished) */
  FileSeekFn pfnSeek;         /**< required unless pfnSeek64 is given */
  FileTellFn pfnTell;         /**< required unless pfnTell64 is given */
  FileCloseFn pfnClose;       /**< required */
  FileEofFn pfnEof;           /**< may be NULL */
  FileFlushFn pfnFlush;       /**< may be NULL */
  FileWriteFn pfnWrite;       /**< required */
  FileRemoveFn pfnRemove;     /**< required (spill files are removed on destroy) */
  FileSeek64Fn pfnSeek64;     /**< may be NULL; preferred over pfnSeek */
  FileTell64Fn pfnTell64;     /**< may be NULL; preferred over pfnTell */
  FileSyncFn pfnSync;         /**< may be NULL */
  FileTruncateFn pfnTruncate; /**< may be NULL */
} FileCallbacks;

#ifdef __cplusplus
}
#endif

#endif

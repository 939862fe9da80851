/* The callback tables through which every memory and file operation of the
 * engine passes, and the buffered stream record. */
#ifndef MP4MUX_BITSTREAM_BS_TYPES_H
#define MP4MUX_BITSTREAM_BS_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "common/mp4mux_error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* (*MemAllocFn)(size_t size);              /* zero-filled block, or NULL */
typedef void (*MemFreeFn)(void* pvBlock);
typedef int (*MemCompareFn)(const void* pvA, const void* pvB, size_t n);
typedef void* (*MemCopyFn)(void* pvDst, const void* pvSrc, size_t n);
typedef void* (*MemMoveFn)(void* pvDst, const void* pvSrc, size_t n);
typedef void* (*MemFillFn)(void* pvDst, int s32Byte, size_t n);
typedef void* (*MemReallocFn)(void* pvBlock, size_t size);

#define MEM_CALLBACKS_RESERVED 5

typedef struct MemCallbacks {
  MemAllocFn pfnAlloc;
  MemFreeFn pfnFree;
  MemCompareFn pfnCompare;
  MemCopyFn pfnCopy;
  MemMoveFn pfnMove;
  MemFillFn pfnFill;
  MemReallocFn pfnRealloc;
  void* apvReserved[MEM_CALLBACKS_RESERVED];
} MemCallbacks;

/* The open slot receives the output cache size as a third argument, which it
 * may ignore. */
typedef void* (*FileOpenFn)(const char* pszPath, const char* pszMode, uint32_t u32CacheSize);
typedef size_t (*FileReadFn)(void* pvBuf, size_t size, size_t count, void* pvFile);
typedef int32_t (*FileSeekFn)(void* pvFile, int32_t s32Offset, int32_t s32Origin);
typedef int32_t (*FileTellFn)(void* pvFile);
typedef int32_t (*FileCloseFn)(void* pvFile);
typedef int32_t (*FileEofFn)(void* pvFile);
typedef int32_t (*FileFlushFn)(void* pvFile);
typedef size_t (*FileWriteFn)(const void* pvBuf, size_t size, size_t count, void* pvFile);
typedef int32_t (*FileRemoveFn)(const char* pszPath);
typedef int32_t (*FileSeek64Fn)(void* pvFile, int64_t s64Offset, int32_t s32Origin);
typedef int64_t (*FileTell64Fn)(void* pvFile);
/* Makes everything written so far durable on the medium: 0 or negative. */
typedef int32_t (*FileSyncFn)(void* pvFile);
/* Cuts the file to s64Size bytes: 0 or negative. */
typedef int32_t (*FileTruncateFn)(void* pvFile, int64_t s64Size);

typedef struct FileCallbacks {
  FileOpenFn pfnOpen;
  FileReadFn pfnRead;
  FileSeekFn pfnSeek;
  FileTellFn pfnTell;
  FileCloseFn pfnClose;
  FileEofFn pfnEof;
  FileFlushFn pfnFlush;
  FileWriteFn pfnWrite;
  FileRemoveFn pfnRemove;
  FileSeek64Fn pfnSeek64; /* may be NULL */
  FileTell64Fn pfnTell64; /* may be NULL */
  FileSyncFn pfnSync;         /* may be NULL */
  FileTruncateFn pfnTruncate; /* may be NULL */
} FileCallbacks;

/* The block a stream works through: the memory table with its reserved
 * slots directly followed by the file table. A MuxInst begins with it. */
typedef struct BsCallbacks {
  MemCallbacks stMem;
  FileCallbacks stFile;
} BsCallbacks;

enum {
  BS_FLAG_EXACT_READ = 1,  /* refills read only what the current request needs */
  BS_FLAG_CALLER_CACHE = 2 /* the cache belongs to the caller: not freed on close */
};

typedef struct Bitstream {
  uint8_t* pbyBuf;
  uint8_t* pbyEnd;
  uint32_t u32BitPos;
  uint32_t u32BufLen;
  uint32_t u32BufPos;
  void* pvFile;
  uint8_t* pbyCache;
  uint32_t u32CacheSize;
  int64_t s64BufFilePos;
  const char* pszFileName;
  BsCallbacks* pstCallbacks;
  LastError* pstLastError;
  uint32_t u32Flags;
} Bitstream;

#ifdef __cplusplus
}
#endif

#endif

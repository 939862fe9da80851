/*
 * Collects written bytes in a cache window and passes them to a file when the window is full,
 * flushed or left by a seek. u32BufPos is the write position, u32BufLen remembers how far data
 * reached before a seek back, and s64BufFilePos is the file position of the window's first byte. A
 * stream with a name but no file creates the file on its first overflow, so short output stays in
 * memory. One of the open functions must come first, and a flush must precede closing if the last
 * bytes matter, because closing does not write the window.
 */
#include "bitstream/bs_write.h"

#include <glib/gprintf.h>

#include <algorithm>
#include <cerrno>

#include "bitstream/bs_io.h"
#include "bitstream/bs_spill.h"

namespace {

/* The texts one caller of the window write-out reports with. */
struct WriteTexts {
  // Prefix of the open failure; the file name is appended to it. The flush set has none, as a
  // flush does not create files.
  const char* pszOpen;
  const char* pszWrite;
  const char* pszNoCache;
};

constexpr WriteTexts kTexts1Byte = {"can't open file(bs_write_1byte)", "can't write file(bs_write_1byte)",
                                    "invalid data: cache is NULL(bs_write_1byte)"};
constexpr WriteTexts kTextsBytes = {"can't open file(bs_write_bytes)", "can't write file(bs_write_bytes)",
                                    "invalid data: cache is NULL(bs_write_bytes)"};
constexpr WriteTexts kTextsFlush = {nullptr, "can't write file(bs_write_flush)",
                                    "invalid data: cache is NULL(bs_write_flush)"};

// Opens for reading as well as writing, so the spilled bytes can be read back through the same
// handle.
constexpr const char* kSpillMode = "wb+";
constexpr const char* kTextNoParameter = "There must be at least one of these parameters";
constexpr const char* kTextCacheSize = "invalid cache size";
constexpr const char* kTextNoMemory = "Insufficient memory to allocate(open_bitstream)";
constexpr const char* kTextNullPointer = "Invalid Pointer";
constexpr const char* kTextClose = "can't close a file in fclose";
constexpr const char* kTextSeek = "can't seek to position mp4 wants in fseek64(bs_fseek)";

/* Bytes of the window that hold accepted data: up to the current position,
 * or further when an in-window seek moved back over written bytes. */
uint32_t writtenLen(const Bitstream* pstBs) {
  // After 40 bytes and a seek back to 10, u32BufPos is 10 and u32BufLen 40, so 40 bytes count as
  // written. The outer minimum makes the result 0 when there is no window.
  return std::min(std::max(pstBs->u32BufPos, pstBs->u32BufLen), bsWindowLen(pstBs));
}

int32_t createFile(Bitstream* pstBs, const char* pszOpenText) {
  const FileCallbacks* pstFile = bsFile(pstBs);
  // Cleared first so that an older errno is not taken for this failure; a callback that sets none
  // is reported as EIO.
  errno = 0;
  if (pstBs->pszFileName != nullptr && pstFile != nullptr && pstFile->pfnOpen != nullptr) {
    // The spill file belongs to the recording whose callback block this is.
    SpillOwnerScope owner(pstBs->pstCallbacks);
    pstBs->pvFile = pstFile->pfnOpen(pstBs->pszFileName, kSpillMode, pstBs->u32CacheSize);
  }
  if (pstBs->pvFile != nullptr) {
    return 0;
  }
  bsNoteWriteErrno(errno != 0 ? errno : EIO);
  /* One byte more than the record holds, so that an overlong name marks the
   * record full. */
  char szText[LAST_ERROR_TEXT_SIZE + 1];
  g_snprintf(szText, sizeof(szText), "%s%s", pszOpenText, pstBs->pszFileName != nullptr ? pstBs->pszFileName : "");
  return bsFail(pstBs, AV_ERR_FILE_OPEN, szText);
}

/* Writes the accepted bytes of the window to the open file. A short count
 * means lost bytes, so it fails like a write of nothing. */
int32_t writeWindow(Bitstream* pstBs, uint32_t u32Len, const char* pszWriteText) {
  const FileCallbacks* pstFile = bsFile(pstBs);
  size_t written = 0;
  errno = 0;
  if (pstFile != nullptr && pstFile->pfnWrite != nullptr && pstBs->pbyCache != nullptr) {
    // The window starts at the beginning of the cache, so the write does too. Nothing in the
    // window is changed here; the caller decides whether to drop or restart it.
    written = pstFile->pfnWrite(pstBs->pbyCache, 1, u32Len, pstBs->pvFile);
  }
  if (written != u32Len) {
    bsNoteWriteErrno(errno != 0 ? errno : EIO);
    return bsFail(pstBs, AV_ERR_FILE_WRITE, pszWriteText);
  }
  return static_cast<int32_t>(u32Len);
}

/* The window starts where the file now stands; when the position cannot be
 * read, it follows from what was just written. */
void followFilePos(Bitstream* pstBs, int64_t s64Expected) {
  int64_t s64Pos = bsIoTell(pstBs);
  pstBs->s64BufFilePos = s64Pos >= 0 ? s64Pos : s64Expected;
}

// For writing, the window spans the whole cache, all of it free room. The cache is checked here
// because opening on external memory accepts a null or zero-sized one.
int32_t freshWindow(Bitstream* pstBs, const char* pszNoCacheText) {
  if (pstBs->pbyCache == nullptr || pstBs->u32CacheSize == 0) {
    return bsFail(pstBs, AV_ERR_INVALID_PARAMETER, pszNoCacheText);
  }
  bsSetWindow(pstBs, pstBs->u32CacheSize);
  return 0;
}

/* Called when the window is full or not set up yet: writes it out (creating
 * a named file on its first overflow) and starts the next one. */
int32_t nextWindow(Bitstream* pstBs, const WriteTexts& stTexts) {
  // The length is 0 on the first write after opening or after a seek dropped the window; then
  // nothing goes to the file and a window is simply set up.
  uint32_t u32Len = writtenLen(pstBs);
  if (u32Len != 0) {
    if (pstBs->pvFile == nullptr) {
      // A full memory stream without a name fails here with the file-open error, since it has
      // nowhere to spill.
      int32_t s32Ret = createFile(pstBs, stTexts.pszOpen);
      if (s32Ret < 0) return s32Ret;
    }
    int32_t s32Ret = writeWindow(pstBs, u32Len, stTexts.pszWrite);
    if (s32Ret < 0) return s32Ret;
  }
  if (pstBs->pvFile != nullptr) {
    // The expected position must be computed before freshWindow restarts the window. A full
    // 4096-byte window at 8192 puts the next one at 12288.
    followFilePos(pstBs, pstBs->s64BufFilePos + u32Len);
  }
  return freshWindow(pstBs, stTexts.pszNoCache);
}

// A full window is written out when the next byte arrives, not when it fills up.
int32_t writeByte(Bitstream* pstBs, uint8_t u8Byte) {
  if (!bsWindowHasRoom(pstBs)) {
    int32_t s32Ret = nextWindow(pstBs, kTexts1Byte);
    if (s32Ret < 0) return s32Ret;
  }
  pstBs->pbyBuf[pstBs->u32BufPos++] = u8Byte;
  return 0;
}

/* Room in the window for a whole field of u32Bytes at the current position. */
bool windowFits(const Bitstream* pstBs, uint32_t u32Bytes) {
  const uint32_t u32Len = bsWindowLen(pstBs);
  // The position is compared first so that the unsigned subtraction cannot wrap. At position 4094
  // of 4096 a 2-byte field fits and a 4-byte field does not.
  return pstBs->u32BufPos <= u32Len && u32Len - pstBs->u32BufPos >= u32Bytes;
}

/* The field writers' common case: the window has room for the whole field,
 * so it goes in without a room check per byte. Byte by byte otherwise, so
 * that a window written out in the middle of a field behaves as before. */
inline int32_t writeBigEndian(Bitstream* pstBs, uint64_t u64Value, int s32Bytes) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  if (windowFits(pstBs, static_cast<uint32_t>(s32Bytes))) {
    uint8_t* pbyOut = pstBs->pbyBuf + pstBs->u32BufPos;
    // The most significant byte goes first: 0x010203 in 3 bytes uses shifts 16, 8 and 0 and stores
    // 01 02 03. Bits above the field's width are dropped.
    for (int i = 0; i < s32Bytes; ++i) pbyOut[i] = static_cast<uint8_t>(u64Value >> (8 * (s32Bytes - 1 - i)));
    pstBs->u32BufPos += static_cast<uint32_t>(s32Bytes);
    return 0;
  }
  // A 4-byte field at position 4094 of 4096 puts two bytes in this window and two in the next. If
  // writing the window out fails, the bytes already placed remain in it.
  for (int i = s32Bytes - 1; i >= 0; --i) {
    int32_t s32Ret = writeByte(pstBs, static_cast<uint8_t>(u64Value >> (8 * i)));
    if (s32Ret < 0) return s32Ret;
  }
  return 0;
}

inline int32_t writeLittleEndian(Bitstream* pstBs, uint32_t u32Value, int s32Bytes) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  if (windowFits(pstBs, static_cast<uint32_t>(s32Bytes))) {
    uint8_t* pbyOut = pstBs->pbyBuf + pstBs->u32BufPos;
    // The least significant byte goes first: 0x0102 in 2 bytes stores 02 01.
    for (int i = 0; i < s32Bytes; ++i) pbyOut[i] = static_cast<uint8_t>(u32Value >> (8 * i));
    pstBs->u32BufPos += static_cast<uint32_t>(s32Bytes);
    return 0;
  }
  for (int i = 0; i < s32Bytes; ++i) {
    int32_t s32Ret = writeByte(pstBs, static_cast<uint8_t>(u32Value >> (8 * i)));
    if (s32Ret < 0) return s32Ret;
  }
  return 0;
}

/* Writes out the window before the stream leaves it; the file must be open. */
int32_t writeOutBeforeMove(Bitstream* pstBs) {
  uint32_t u32Len = writtenLen(pstBs);
  if (u32Len == 0) return 0;
  int32_t s32Ret = writeWindow(pstBs, u32Len, kTextsFlush.pszWrite);
  return s32Ret < 0 ? s32Ret : 0;
}

}  // namespace

extern "C" {

// Needs a file handle, a file name or both. pbyCache must already be either null, which makes the
// function allocate a cache, or the block to use. The name is kept as a pointer, so the string
// must outlive the stream.
int32_t mp4mux_open_bitstream_set(Bitstream* pstBs, uint32_t u32CacheSize, void* pvFile, const char* pszFileName,
                                  BsCallbacks* pstCallbacks, LastError* pstLastError, uint32_t u32Flags) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  if (pvFile == nullptr && pszFileName == nullptr) {
    // Reports through the parameter directly, because the stream does not hold pstLastError yet.
    return mp4mux_set_last_error(AV_ERR_INVALID_PARAMETER, 0, kTextNoParameter, pstLastError);
  }
  bsClearWindow(pstBs);
  pstBs->u32CacheSize = u32CacheSize;
  pstBs->s64BufFilePos = 0;
  // The callbacks and the error record are stored before the checks below, which allocate and
  // report through them.
  pstBs->pstCallbacks = pstCallbacks;
  pstBs->pstLastError = pstLastError;
  pstBs->u32Flags = u32Flags;
  // A supplied cache must state its size. With no cache given, size 0 is allowed and becomes 1
  // below.
  if (u32CacheSize >= BS_MAX_WINDOW || (pstBs->pbyCache != nullptr && u32CacheSize == 0)) {
    return bsFail(pstBs, AV_ERR_INVALID_PARAMETER, kTextCacheSize);
  }
  if (pstBs->pbyCache == nullptr) {
    pstBs->u32CacheSize = std::max(u32CacheSize, 1u);
    const MemCallbacks* pstMem = bsMem(pstBs);
    if (pstMem != nullptr && pstMem->pfnAlloc != nullptr) {
      pstBs->pbyCache = static_cast<uint8_t*>(pstMem->pfnAlloc(pstBs->u32CacheSize));
    }
    if (pstBs->pbyCache == nullptr) {
      return bsFail(pstBs, AV_ERR_INSUFFICIENT_MEMORY, kTextNoMemory);
    }
  }
  // Stored last, so a failed open does not attach the file or the name to the stream.
  pstBs->pvFile = pvFile;
  pstBs->pszFileName = pszFileName;
  return 0;
}

// Does not set the callbacks, error record, file name or flags, so these must be in place before
// the call. The cache and file fields change after the allocation has succeeded.
int32_t mp4mux_open_bitstream(Bitstream* pstBs, int32_t s32CacheSize, void* pvFile) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  bsClearWindow(pstBs);
  pstBs->s64BufFilePos = 0;
  if (s32CacheSize < 0 || static_cast<uint32_t>(s32CacheSize) >= BS_MAX_WINDOW) {
    return bsFail(pstBs, AV_ERR_INVALID_PARAMETER, kTextCacheSize);
  }
  uint32_t u32Size = std::max(static_cast<uint32_t>(s32CacheSize), 1u);
  const MemCallbacks* pstMem = bsMem(pstBs);
  uint8_t* pbyCache = nullptr;
  if (pstMem != nullptr && pstMem->pfnAlloc != nullptr) {
    pbyCache = static_cast<uint8_t*>(pstMem->pfnAlloc(u32Size));
  }
  if (pbyCache == nullptr) {
    return bsFail(pstBs, AV_ERR_INSUFFICIENT_MEMORY, kTextNoMemory);
  }
  pstBs->pbyCache = pbyCache;
  pstBs->u32CacheSize = u32Size;
  pstBs->pvFile = pvFile;
  return 0;
}

// Allocates nothing: the stream works directly in the caller's block. Its counterpart closes the
// file without freeing that block.
int32_t mp4mux_open_bitstream_from_external_memory(Bitstream* pstBs, uint8_t* pbyCache, uint32_t u32CacheSize,
                                                   void* pvFile) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  bsClearWindow(pstBs);
  pstBs->s64BufFilePos = 0;
  if (u32CacheSize >= BS_MAX_WINDOW) {
    return bsFail(pstBs, AV_ERR_INVALID_PARAMETER, kTextCacheSize);
  }
  pstBs->pbyCache = pbyCache;
  pstBs->u32CacheSize = u32CacheSize;
  pstBs->pvFile = pvFile;
  return 0;
}

// Ends a stream and its temporary storage: bytes still in the window are not written, and a file
// opened by name is deleted after it is closed.
void mp4mux_close_bitstream(Bitstream* pstBs) {
  if (pstBs == nullptr) return;
  const MemCallbacks* pstMem = bsMem(pstBs);
  // A cache marked BS_FLAG_CALLER_CACHE is left to its owner.
  if ((pstBs->u32Flags & BS_FLAG_CALLER_CACHE) == 0 && pstBs->pbyCache != nullptr && pstMem != nullptr &&
      pstMem->pfnFree != nullptr) {
    pstMem->pfnFree(pstBs->pbyCache);
    pstBs->pbyCache = nullptr;
    /* The window pointed into the freed cache. */
    bsClearWindow(pstBs);
  }
  if (pstBs->pvFile != nullptr) {
    const FileCallbacks* pstFile = bsFile(pstBs);
    if (pstFile != nullptr && pstFile->pfnClose != nullptr) {
      (void)pstFile->pfnClose(pstBs->pvFile);
    }
    pstBs->pvFile = nullptr;
    // Reached when a file was open, so a name whose file was never created is not removed.
    if (pstFile != nullptr && pstFile->pfnRemove != nullptr && pstBs->pszFileName != nullptr) {
      // Names the same owner as createFile did; under another one the spill table would not find
      // the file.
      SpillOwnerScope owner(pstBs->pstCallbacks);
      (void)pstFile->pfnRemove(pstBs->pszFileName);
    }
  }
}

int32_t mp4mux_close_bitstream_from_external_memory(Bitstream* pstBs) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  if (pstBs->pvFile == nullptr) return 0;
  const FileCallbacks* pstFile = bsFile(pstBs);
  // pvFile is cleared after a successful close and keeps its value when closing fails. Unlike
  // mp4mux_close_bitstream, this neither removes the file nor touches the cache.
  if (pstFile == nullptr || pstFile->pfnClose == nullptr || pstFile->pfnClose(pstBs->pvFile) != 0) {
    return bsFail(pstBs, AV_ERR_FILE_CLOSE, kTextClose);
  }
  pstBs->pvFile = nullptr;
  return 0;
}

int32_t mp4mux_bs_write_1byte(Bitstream* pstBs, const uint8_t* pbyByte) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  if (pbyByte == nullptr) return bsFail(pstBs, AV_ERR_NULL_POINTER, kTextNullPointer);
  return writeByte(pstBs, *pbyByte);
}

// Returns s32Length when all bytes are accepted, or an error code if a window cannot be written
// out; chunks accepted earlier are not taken back. A length of 0 or less returns 0, but the
// pointers are checked first.
int32_t mp4mux_bs_write_bytes(Bitstream* pstBs, const uint8_t* pbyData, int32_t s32Length) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  const MemCallbacks* pstMem = bsMem(pstBs);
  if (pbyData == nullptr || pstMem == nullptr || pstMem->pfnCopy == nullptr) {
    return bsFail(pstBs, AV_ERR_NULL_POINTER, kTextNullPointer);
  }
  int32_t s32Total = 0;
  while (s32Total < s32Length) {
    if (!bsWindowHasRoom(pstBs)) {
      int32_t s32Ret = nextWindow(pstBs, kTextsBytes);
      if (s32Ret < 0) return s32Ret;
    }
    uint32_t u32Room = bsWindowLen(pstBs) - pstBs->u32BufPos;
    // With an 8-byte cache, position 6 and 10 bytes to write, the chunks are 2 and then 8. The
    // second fills the window exactly, and it stays in the cache until the next write or flush.
    uint32_t u32Chunk = std::min(u32Room, static_cast<uint32_t>(s32Length - s32Total));
    pstMem->pfnCopy(pstBs->pbyBuf + pstBs->u32BufPos, pbyData + s32Total, u32Chunk);
    pstBs->u32BufPos += u32Chunk;
    s32Total += static_cast<int32_t>(u32Chunk);
  }
  return s32Total;
}

// Keeps the low 8 bits of u32Value.
int32_t mp4mux_bs_write_be8(Bitstream* pstBs, uint32_t u32Value) { return writeBigEndian(pstBs, u32Value, 1); }

int32_t mp4mux_bs_write_be16(Bitstream* pstBs, uint32_t u32Value) { return writeBigEndian(pstBs, u32Value, 2); }

int32_t mp4mux_bs_write_le16(Bitstream* pstBs, uint32_t u32Value) { return writeLittleEndian(pstBs, u32Value, 2); }

int32_t mp4mux_bs_write_be24(Bitstream* pstBs, uint32_t u32Value) { return writeBigEndian(pstBs, u32Value, 3); }

int32_t mp4mux_bs_write_le24(Bitstream* pstBs, uint32_t u32Value) { return writeLittleEndian(pstBs, u32Value, 3); }

int32_t mp4mux_bs_write_be32(Bitstream* pstBs, uint32_t u32Value) { return writeBigEndian(pstBs, u32Value, 4); }

int32_t mp4mux_bs_write_le32(Bitstream* pstBs, uint32_t u32Value) { return writeLittleEndian(pstBs, u32Value, 4); }

int32_t mp4mux_bs_write_be64(Bitstream* pstBs, uint64_t u64Value) { return writeBigEndian(pstBs, u64Value, 8); }

// Returns the number of bytes written to the file. Without a file, or with nothing accepted, it
// returns 0 and leaves the window untouched.
int32_t mp4mux_bs_write_flush(Bitstream* pstBs) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  uint32_t u32Len = writtenLen(pstBs);
  if (pstBs->pvFile == nullptr || u32Len == 0) return 0;
  int32_t s32Written = writeWindow(pstBs, u32Len, kTextsFlush.pszWrite);
  if (s32Written < 0) return s32Written;
  // Taken before the window restarts. With 100 bytes written at 1000 and the position moved back
  // to 30, the file ends up at 1100 and must return to 1030.
  int64_t s64Next = pstBs->s64BufFilePos + pstBs->u32BufPos;
  /* Bytes past the current position were written too; the stream goes on
   * from where its caller left it. */
  if (pstBs->u32BufPos < u32Len) {
    if (const int32_t s32Seek = bsIoSeek(pstBs, s64Next); s32Seek != 0) {
      return bsSeekFail(pstBs, s32Seek, kTextSeek, s64Next);
    }
  }
  followFilePos(pstBs, s64Next);
  // Starting a new window keeps the flushed bytes from being written a second time.
  int32_t s32Ret = freshWindow(pstBs, kTextsFlush.pszNoCache);
  return s32Ret < 0 ? s32Ret : s32Written;
}

// Moves within the accepted bytes without touching the file; any other target makes the stream
// write its window out and seek.
int32_t mp4mux_bs_write_fseek(Bitstream* pstBs, int64_t s64SeekPos) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  if (pstBs->pbyBuf != nullptr) {
    int64_t s64Offset = s64SeekPos - pstBs->s64BufFilePos;
    uint32_t u32Limit = std::max(pstBs->u32BufLen, pstBs->u32BufPos);
    // The end is included, unlike in mp4mux_bs_fseek, because it is where appending continues.
    // Free room beyond it is not a valid target, as those bytes were never written.
    if (s64Offset >= 0 && s64Offset <= u32Limit) {
      // Raised before the position moves back, so that the bytes beyond the new position still
      // count as written.
      pstBs->u32BufLen = u32Limit;
      pstBs->u32BufPos = static_cast<uint32_t>(s64Offset);
      return 0;
    }
  }
  if (pstBs->pvFile == nullptr) {
    /* Without a file the window is all the stream has: leaving it would
     * drop the bytes written into it. */
    if (writtenLen(pstBs) != 0) {
      return bsFail(pstBs, AV_ERR_FILE_SEEK, kTextSeek, s64SeekPos);
    }
    // Nothing was written yet, so the stream can take the new position as its base without losing
    // data.
    bsClearWindow(pstBs);
    pstBs->s64BufFilePos = s64SeekPos;
    return 0;
  }
  // The order matters: the bytes must reach the file at its present position before the window is
  // cleared and the file moves. If the write fails, the window is kept.
  int32_t s32Ret = writeOutBeforeMove(pstBs);
  if (s32Ret < 0) return s32Ret;
  bsClearWindow(pstBs);
  pstBs->s64BufFilePos = s64SeekPos;
  return bsIoSeek(pstBs, s64SeekPos);
}

// With a file, writes out and seeks even if the target lies inside the window. Without one, goes
// back to the start and ignores s64SeekPos.
int32_t mp4mux_bs_write_fseek_reset(Bitstream* pstBs, int64_t s64SeekPos) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  if (pstBs->pvFile == nullptr) {
    pstBs->u32BitPos = 0;
    pstBs->u32BufPos = 0;
    return 0;
  }
  int32_t s32Ret = writeOutBeforeMove(pstBs);
  if (s32Ret < 0) return s32Ret;
  bsClearWindow(pstBs);
  pstBs->s64BufFilePos = s64SeekPos;
  return bsIoSeekLogged(pstBs, s64SeekPos);
}

// The position of the next byte: a window at 1000 with u32BufPos 30 gives 1030.
int64_t mp4mux_bs_file_pos(Bitstream* pstBs) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  return pstBs->s64BufFilePos + pstBs->u32BufPos;
}

// The end of the accepted bytes, which lies past mp4mux_bs_file_pos after a seek back: a window at
// 1000 holding 100 bytes gives 1100 even with the position at 30.
int64_t mp4mux_bs_write_end(Bitstream* pstBs) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  return pstBs->s64BufFilePos + writtenLen(pstBs);
}

// Drops the window's bytes without writing them, in contrast to the seeks, and continues at
// s64Pos. Bytes already in the file are not cut off.
int32_t mp4mux_bs_write_discard(Bitstream* pstBs, int64_t s64Pos) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  bsClearWindow(pstBs);
  pstBs->s64BufFilePos = s64Pos;
  return pstBs->pvFile != nullptr ? bsIoSeek(pstBs, s64Pos) : 0;
}

int32_t mp4mux_bs_take_write_errno(void) { return bsTakeWriteErrno(); }

}  // extern "C"

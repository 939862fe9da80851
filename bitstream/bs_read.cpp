/*
 * Serves integers, byte runs and position changes from a cached window of a file or memory block.
 * The readers take bytes at u32BufPos and call refill when the window is used up; refill loads the
 * next stretch of the file into pbyCache and records where it began in s64BufFilePos. A seek to a
 * place inside the window moves the position alone; other seeks drop the window and move the file,
 * so the next read refills. Errors travel up as negative codes in the return value.
 */
#include "bitstream/bs_read.h"

#include <glib/gprintf.h>

#include <algorithm>

#include "bitstream/bs_io.h"
#include "common/mp4mux_log.h"

namespace {

/* The texts one reader reports a failed refill with. */
struct ReadTexts {
  // Used when there is no cache to read into or the wanted length is 0.
  const char* pszNoCache;
  // Used when the file yields nothing, and also when the stream has no file to refill from.
  const char* pszEnd;
};

constexpr ReadTexts kTexts1Byte = {"invalid data: cache is NULL(bs_read_1byte)", "the end of the file(bs_read_1byte)"};
constexpr ReadTexts kTextsBytes = {"invalid pbyData: cache is NULL(bs_read_bytes)",
                                   "the end of the file(bs_read_bytes)"};
constexpr ReadTexts kTextsReady = {"invalid data: cache is NULL(bs_ready_cache)",
                                   "the end of the file(bs_ready_cache)"};

constexpr const char* kTextNoRealloc = "Insufficient memory to re-allocate of bitstream";
constexpr const char* kTextTotal =
    "invalid data: (s32_total_read_bytes + s32_cache_size > s32DataLength) (bs_read_bytes)";
constexpr const char* kTextWindow =
    "invalid data: (pstBs->pbyBuf + pstBs->u32BufPos + s32_cache_size > pstBs->pbyEnd) (bs_read_bytes)";
constexpr const char* kTextNullPointer = "Invalid Pointer";
constexpr const char* kTextSeek = "can't seek to position mp4 wants in fseek64(bs_fseek)";

/* Grows the cache for an exact read that needs more than it holds. */
int32_t growCache(Bitstream* pstBs, uint32_t u32Size) {
  const MemCallbacks* pstMem = bsMem(pstBs);
  void* pvCache = nullptr;
  if (pstMem != nullptr && pstMem->pfnRealloc != nullptr) {
    pvCache = pstMem->pfnRealloc(pstBs->pbyCache, u32Size);
  }
  if (pvCache == nullptr) {
    return bsFail(pstBs, AV_ERR_INSUFFICIENT_MEMORY, kTextNoRealloc);
  }
  /* The old window pointed into the block that was just moved. */
  bsClearWindow(pstBs);
  pstBs->pbyCache = static_cast<uint8_t*>(pvCache);
  pstBs->u32CacheSize = u32Size;
  return 0;
}

/* Reads the next window from the file. u32Exact is what an exact read
 * needs; ordinary refills fill the whole cache. Returns the window length.
 * A stream without a file has nothing beyond its window. */
int32_t refill(Bitstream* pstBs, uint32_t u32Exact, const ReadTexts& stTexts) {
  if (pstBs->pvFile == nullptr) {
    return bsFail(pstBs, AV_ERR_END_OF_FILE, stTexts.pszEnd);
  }
  // The new window starts where the file stands now. If the position cannot be read, it is taken
  // to follow the old window: a window of 512 bytes at 1024 gives 1536.
  int64_t s64Pos = bsIoTell(pstBs);
  if (s64Pos < 0) {
    s64Pos = pstBs->s64BufFilePos + bsWindowLen(pstBs);
  }
  uint32_t u32Want = pstBs->u32CacheSize;
  if ((pstBs->u32Flags & BS_FLAG_EXACT_READ) != 0) {
    // The cap keeps the cache below BS_MAX_WINDOW, the limit the open functions enforce too. A
    // longer request is served by several refills. With a 4-byte cache and u32Exact 10, the cache
    // grows to 10 and one read fetches all 10.
    u32Want = std::min(u32Exact, BS_MAX_WINDOW - 1);
    if (pstBs->u32CacheSize < u32Want) {
      int32_t s32Ret = growCache(pstBs, u32Want);
      if (s32Ret < 0) return s32Ret;
    }
  }
  if (pstBs->pbyCache == nullptr || u32Want == 0) {
    return bsFail(pstBs, AV_ERR_INVALID_PARAMETER, stTexts.pszNoCache);
  }
  const FileCallbacks* pstFile = bsFile(pstBs);
  size_t count = 0;
  if (pstFile != nullptr && pstFile->pfnRead != nullptr) {
    // The count is clipped to u32Want so that a callback reporting more than was asked cannot
    // stretch the window past the cache.
    count = std::min<size_t>(pstFile->pfnRead(pstBs->pbyCache, 1, u32Want, pstBs->pvFile), u32Want);
  }
  // Set before the end-of-file test, so the stream's base matches the file position even when
  // nothing was read.
  pstBs->s64BufFilePos = s64Pos;
  if (count == 0) {
    bsClearWindow(pstBs);
    return bsFail(pstBs, AV_ERR_END_OF_FILE, stTexts.pszEnd);
  }
  uint32_t u32Len = static_cast<uint32_t>(count);
  bsSetWindow(pstBs, u32Len);
  // A short read is not an error: the window is simply as long as the bytes that arrived.
  pstBs->u32BufLen = u32Len;
  return static_cast<int32_t>(u32Len);
}

// Yields 0 to 255, so any negative result is an error code from refill.
int32_t readByte(Bitstream* pstBs) {
  if (!bsWindowHasRoom(pstBs)) {
    int32_t s32Ret = refill(pstBs, 1, kTexts1Byte);
    if (s32Ret < 0) return s32Ret;
  }
  return pstBs->pbyBuf[pstBs->u32BufPos++];
}

/* Assembles s32Bytes bytes, the first one most significant when bBigEndian.
 * A failing byte's code is returned at once in the value. */
int32_t readUnsigned(Bitstream* pstBs, int s32Bytes, bool bBigEndian, uint32_t* pu32Value) {
  // Bytes 12 34 give 0x1234 in big-endian order, where each step shifts the earlier bytes up, and
  // 0x3412 in little-endian order, where byte i lands at bit 8 * i. Bytes taken before a failure
  // stay consumed, and *pu32Value is then left unset.
  uint32_t u32Value = 0;
  for (int i = 0; i < s32Bytes; ++i) {
    int32_t s32Byte = readByte(pstBs);
    if (s32Byte < 0) return s32Byte;
    u32Value = bBigEndian ? (u32Value << 8) | static_cast<uint32_t>(s32Byte)
                          : u32Value | (static_cast<uint32_t>(s32Byte) << (8 * i));
  }
  *pu32Value = u32Value;
  return 0;
}

int32_t readField(Bitstream* pstBs, int s32Bytes, bool bBigEndian) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  uint32_t u32Value = 0;
  int32_t s32Ret = readUnsigned(pstBs, s32Bytes, bBigEndian, &u32Value);
  return s32Ret < 0 ? s32Ret : static_cast<int32_t>(u32Value);
}

/* Both halves must stay below 2^31: a half with its top bit set comes back
 * sign-extended, as an error would. */
int64_t read64(Bitstream* pstBs, bool bBigEndian) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  int32_t s32First = readField(pstBs, 4, bBigEndian);
  if (s32First < 0) return s32First;
  int32_t s32Second = readField(pstBs, 4, bBigEndian);
  if (s32Second < 0) return s32Second;
  // The casts through uint32_t keep the halves unsigned before they are widened. In little-endian
  // order the first four bytes are the low half, hence the swap. Big-endian bytes 00 00 00 01 00
  // 00 00 02 give 0x100000002.
  uint64_t u64High = static_cast<uint32_t>(bBigEndian ? s32First : s32Second);
  uint64_t u64Low = static_cast<uint32_t>(bBigEndian ? s32Second : s32First);
  return static_cast<int64_t>((u64High << 32) | u64Low);
}

void copyChunk(const MemCallbacks* pstMem, uint8_t* pbyDst, const uint8_t* pbySrc, uint32_t u32Len) {
  /* Callers may hand in the stream's own cache as the destination. */
  if (pbyDst == pbySrc) return;
  // Two ranges of equal length overlap when each starts before the other ends. With the
  // destination at 100, the source at 104 and 8 bytes, 100 < 112 and 104 < 108, so the move
  // function is chosen.
  bool bOverlap = pbyDst < pbySrc + u32Len && pbySrc < pbyDst + u32Len;
  if (bOverlap && pstMem->pfnMove != nullptr) {
    pstMem->pfnMove(pbyDst, pbySrc, u32Len);
  } else {
    pstMem->pfnCopy(pbyDst, pbySrc, u32Len);
  }
}

/* Drops the window and moves the file to s64Target; any non-zero seek
 * result is a failure. */
int32_t leaveWindow(Bitstream* pstBs, int64_t s64Target) {
  bsClearWindow(pstBs);
  pstBs->s64BufFilePos = s64Target;
  if (pstBs->pvFile == nullptr) return 0;
  if (const int32_t s32Seek = bsIoSeek(pstBs, s64Target); s32Seek != 0) {
    return bsSeekFail(pstBs, s32Seek, kTextSeek, s64Target);
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t mp4mux_bs_read_1byte(Bitstream* pstBs) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  return readByte(pstBs);
}

int32_t mp4mux_bs_read_be16(Bitstream* pstBs) { return readField(pstBs, 2, true); }

int32_t mp4mux_bs_read_le16(Bitstream* pstBs) { return readField(pstBs, 2, false); }

int32_t mp4mux_bs_read_be32(Bitstream* pstBs) { return readField(pstBs, 4, true); }

int32_t mp4mux_bs_read_le32(Bitstream* pstBs) { return readField(pstBs, 4, false); }

int64_t mp4mux_bs_read_be64(Bitstream* pstBs) { return read64(pstBs, true); }

int64_t mp4mux_bs_read_le64(Bitstream* pstBs) { return read64(pstBs, false); }

// Returns s32DataLength once everything is copied. If a refill fails midway the error code is
// returned instead of a partial count, though the chunks copied so far remain in pbyData and stay
// consumed.
int32_t mp4mux_bs_read_bytes(Bitstream* pstBs, uint8_t* pbyData, int32_t s32DataLength) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  // Tested before the pointers, so an empty request succeeds even with a null pbyData.
  if (s32DataLength <= 0) return 0;
  const MemCallbacks* pstMem = bsMem(pstBs);
  if (pbyData == nullptr || pstMem == nullptr || pstMem->pfnCopy == nullptr) {
    return bsFail(pstBs, AV_ERR_NULL_POINTER, kTextNullPointer);
  }
  int32_t s32Total = 0;
  while (s32Total < s32DataLength) {
    uint32_t u32Available = 0;
    if (bsWindowHasRoom(pstBs)) {
      u32Available = bsWindowLen(pstBs) - pstBs->u32BufPos;
    } else {
      int32_t s32Read = refill(pstBs, static_cast<uint32_t>(s32DataLength), kTextsBytes);
      if (s32Read < 0) return s32Read;
      u32Available = static_cast<uint32_t>(s32Read);
    }
    // Takes what the window offers or what is still missing, whichever is less. With 3 bytes left
    // in the window, an 8-byte cache and 10 requested, the chunks are 3 and then 7, leaving 1 byte
    // for the next reader.
    uint32_t u32Chunk = std::min(u32Available, static_cast<uint32_t>(s32DataLength - s32Total));
    // Both sums are formed in 64 bits so that they cannot wrap before the comparison.
    if (static_cast<int64_t>(s32Total) + u32Chunk > s32DataLength) {
      return bsFail(pstBs, AV_ERR_INVALID_PARAMETER, kTextTotal);
    }
    if (static_cast<uint64_t>(pstBs->u32BufPos) + u32Chunk > bsWindowLen(pstBs)) {
      return bsFail(pstBs, AV_ERR_INVALID_PARAMETER, kTextWindow);
    }
    copyChunk(pstMem, pbyData + s32Total, pstBs->pbyBuf + pstBs->u32BufPos, u32Chunk);
    pstBs->u32BufPos += u32Chunk;
    s32Total += static_cast<int32_t>(u32Chunk);
  }
  return s32Total;
}

// s32Count may be negative. With a window of 50 bytes at file position 100 and u32BufPos 40, +10
// stays in the window, +20 moves the file to 160 and -45 moves it to 95.
int32_t mp4mux_bs_skip_bytes(Bitstream* pstBs, int32_t s32Count) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  int64_t s64Pos = pstBs->u32BufPos;
  int64_t s64NewPos = s64Pos + s32Count;
  // Landing exactly on the window's end is accepted, since the next read refills from there. The
  // maximum with s64Pos also lets a zero skip succeed without a seek when there is no window.
  if (s64NewPos >= 0 && s64NewPos <= std::max<int64_t>(bsWindowLen(pstBs), s64Pos)) {
    pstBs->u32BufPos = static_cast<uint32_t>(s64NewPos);
    return 0;
  }
  return leaveWindow(pstBs, pstBs->s64BufFilePos + s64NewPos);
}

int32_t mp4mux_bs_fseek(Bitstream* pstBs, int64_t s64SeekPos) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  if (pstBs->pbyBuf != nullptr) {
    int64_t s64Offset = s64SeekPos - pstBs->s64BufFilePos;
    // The end is excluded here, unlike in the skip. For a window of 200 bytes at 1000, a seek to
    // 1150 sets u32BufPos to 150, while 1200 goes through leaveWindow.
    if (s64Offset >= 0 && s64Offset < bsWindowLen(pstBs)) {
      pstBs->u32BufPos = static_cast<uint32_t>(s64Offset);
      return 0;
    }
  }
  return leaveWindow(pstBs, s64SeekPos);
}

// With a file the window is dropped even when it holds the target, which forces the next read to
// fetch the bytes again.
int32_t mp4mux_bs_fseek_reset(Bitstream* pstBs, int64_t s64SeekPos) {
  if (pstBs == nullptr) {
    if (bBsErrorLog) {
      dprint_log(DPRINT_LEVEL_ERROR, BS_LOG_TAG, BS_LOG_LINE_NULL_STREAM, "AV_ERR_NULL_POINTER, s64SeekPos:%lld",
                 static_cast<long long>(s64SeekPos));
      mp4mux_print("\n");
    }
    return AV_ERR_NULL_POINTER;
  }
  // A memory stream is rewound to its start whatever s64SeekPos says; its window must survive, as
  // it cannot be reloaded.
  if (pstBs->pvFile == nullptr) {
    pstBs->u32BitPos = 0;
    pstBs->u32BufPos = 0;
    return 0;
  }
  bsClearWindow(pstBs);
  pstBs->s64BufFilePos = s64SeekPos;
  return bsIoSeekLogged(pstBs, s64SeekPos);
}

// Reads nothing ahead: with a file it seeks and leaves the loading to the first read. Without one
// it rewinds and succeeds if the window holds any bytes.
int32_t mp4mux_bs_ready_cache(Bitstream* pstBs, int64_t s64SeekPos) {
  if (pstBs == nullptr) return AV_ERR_NULL_POINTER;
  if (pstBs->pvFile != nullptr) {
    bsClearWindow(pstBs);
    pstBs->s64BufFilePos = s64SeekPos;
    return bsIoSeek(pstBs, s64SeekPos);
  }
  pstBs->u32BitPos = 0;
  pstBs->u32BufPos = 0;
  if (bsWindowLen(pstBs) > 0) return 0;
  // The two failures are told apart: no cache at all is a parameter error, an empty window is the
  // end of the data.
  if (pstBs->pbyCache == nullptr) {
    return bsFail(pstBs, AV_ERR_INVALID_PARAMETER, kTextsReady.pszNoCache);
  }
  return bsFail(pstBs, AV_ERR_END_OF_FILE, kTextsReady.pszEnd);
}

}  // extern "C"

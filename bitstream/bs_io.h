/* Window bookkeeping and callback dispatch shared by the write and read
 * sides of the buffered stream. Internal to the stream. */
#ifndef MP4MUX_BITSTREAM_BS_IO_H
#define MP4MUX_BITSTREAM_BS_IO_H

#include "bitstream/bs_types.h"

/* Windows and transfers stay below 512 MiB so that window lengths and
 * positions fit the 32-bit fields with room to spare. */
constexpr uint32_t BS_MAX_WINDOW = 1u << 29;

/* Source line numbers given to the seek diagnostics. */
constexpr int32_t BS_LOG_LINE_NULL_STREAM = 945;
constexpr int32_t BS_LOG_LINE_SEEK64 = 964;
constexpr int32_t BS_LOG_LINE_SEEK32 = 972;

inline constexpr const char* BS_LOG_TAG = "AV_BS";

void bsClearWindow(Bitstream* pstBs);
void bsSetWindow(Bitstream* pstBs, uint32_t u32Len);
/* Inline: every field write asks them. */
inline uint32_t bsWindowLen(const Bitstream* pstBs) {
  if (pstBs->pbyBuf == nullptr || pstBs->pbyEnd <= pstBs->pbyBuf) {
    return 0;
  }
  return static_cast<uint32_t>(pstBs->pbyEnd - pstBs->pbyBuf);
}

inline bool bsWindowHasRoom(const Bitstream* pstBs) { return pstBs->u32BufPos < bsWindowLen(pstBs); }

const MemCallbacks* bsMem(const Bitstream* pstBs);
const FileCallbacks* bsFile(const Bitstream* pstBs);

/* Absolute seek through the 64-bit slot when present, else the 32-bit one.
 * Returns the callback's result; AV_ERR_NULL_POINTER without a usable slot.
 * A seek writes out first what the handle still buffers: when that write is
 * what failed (a full or failing medium), the bytes are lost as with any
 * failed write, and the result is AV_ERR_FILE_WRITE, recorded so. */
int32_t bsIoSeek(Bitstream* pstBs, int64_t s64Pos);
/* Same, printing the failure line while bBsErrorLog is set. */
int32_t bsIoSeekLogged(Bitstream* pstBs, int64_t s64Pos);
/* Current file position, negative when it cannot be read. */
int64_t bsIoTell(Bitstream* pstBs);

int32_t bsFail(Bitstream* pstBs, int32_t s32Code, const char* pszText, int64_t s64Info = 0);
/* A seek to s64Pos whose result s32Seek is not 0: the write failure it
 * recorded, else a seek failure recorded with pszText. */
int32_t bsSeekFail(Bitstream* pstBs, int32_t s32Seek, const char* pszText, int64_t s64Pos);

/* The system's error of the last write of this thread's streams that came
 * out short, for mp4mux_bs_take_write_errno. */
void bsNoteWriteErrno(int32_t s32Errno);
int32_t bsTakeWriteErrno();

#endif

/*
 * Manages a stream's buffer window and sends its seeks and position queries through the caller's
 * callbacks, preferring the 64-bit slots. A seek captures errno right after the callback, logs if
 * asked, and then separates failed writes of buffered bytes from ordinary seek errors. Write
 * failures are recorded in the stream's last error and their errno is kept per thread until
 * bsTakeWriteErrno collects it.
 */
#include "bitstream/bs_io.h"

#include <glib/gprintf.h>

#include <cerrno>

#include "common/mp4mux_log.h"

// Leaves pbyCache alone, so bsSetWindow can open a window on it again; until then bsWindowHasRoom
// is false.
void bsClearWindow(Bitstream* pstBs) {
  pstBs->pbyBuf = nullptr;
  pstBs->pbyEnd = nullptr;
  pstBs->u32BitPos = 0;
  pstBs->u32BufLen = 0;
  pstBs->u32BufPos = 0;
}

// The cache must hold at least u32Len bytes, since pbyEnd becomes the limit that bsWindowLen
// measures.
void bsSetWindow(Bitstream* pstBs, uint32_t u32Len) {
  pstBs->pbyBuf = pstBs->pbyCache;
  pstBs->pbyEnd = pstBs->pbyCache + u32Len;
  pstBs->u32BitPos = 0;
  pstBs->u32BufLen = 0;
  pstBs->u32BufPos = 0;
}

// A non-null result covers the whole table only; single slots in it may still be null.
const MemCallbacks* bsMem(const Bitstream* pstBs) {
  return pstBs->pstCallbacks != nullptr ? &pstBs->pstCallbacks->stMem : nullptr;
}

const FileCallbacks* bsFile(const Bitstream* pstBs) {
  return pstBs->pstCallbacks != nullptr ? &pstBs->pstCallbacks->stFile : nullptr;
}

namespace {

constexpr const char* kTextSeekWrite = "can't write file(bs_fseek)";

thread_local int32_t t_s32WriteErrno = 0;

bool writeOutFailed(int32_t s32Errno) {
  return s32Errno == ENOSPC || s32Errno == EDQUOT || s32Errno == EFBIG || s32Errno == EIO;
}

void logSeekFailure(int32_t s32Line, const char* pszSlot, int32_t s32Result, int64_t s64Pos) {
  if (bBsErrorLog) {
    dprint_log(DPRINT_LEVEL_ERROR, BS_LOG_TAG, s32Line, "Err(%d) in %s, s64SeekPos:%lld", s32Result, pszSlot,
               static_cast<long long>(s64Pos));
    mp4mux_print("\n");
  }
}

// s32Errno is the seek's own errno, taken before the failure is logged:
// printing may change errno.
int32_t seekResult(Bitstream* pstBs, int32_t s32Result, int32_t s32Errno) {
  // A result of -1 with ENOSPC becomes a write failure, while -1 with EINVAL goes back to the
  // caller unchanged and unrecorded.
  if (s32Result >= 0 || !writeOutFailed(s32Errno)) return s32Result;
  bsNoteWriteErrno(s32Errno);
  return bsFail(pstBs, AV_ERR_FILE_WRITE, kTextSeekWrite);
}

int32_t seek(Bitstream* pstBs, int64_t s64Pos, bool bLog) {
  const FileCallbacks* pstFile = bsFile(pstBs);
  // Cleared first so that a callback failing without setting errno isn't blamed on a stale ENOSPC
  // from an earlier call.
  errno = 0;
  if (pstFile != nullptr && pstFile->pfnSeek64 != nullptr) {
    const int32_t s32Result = pstFile->pfnSeek64(pstBs->pvFile, s64Pos, 0);
    const int32_t s32Errno = errno;
    if (bLog && s32Result < 0) logSeekFailure(BS_LOG_LINE_SEEK64, "io_fseek64", s32Result, s64Pos);
    return seekResult(pstBs, s32Result, s32Errno);
  }
  if (pstFile != nullptr && pstFile->pfnSeek != nullptr) {
    const int32_t s32Result = pstFile->pfnSeek(pstBs->pvFile, static_cast<int32_t>(s64Pos), 0);
    const int32_t s32Errno = errno;
    if (bLog && s32Result < 0) logSeekFailure(BS_LOG_LINE_SEEK32, "io_fseek", s32Result, s64Pos);
    return seekResult(pstBs, s32Result, s32Errno);
  }
  return AV_ERR_NULL_POINTER;
}

}  // namespace

int32_t bsIoSeek(Bitstream* pstBs, int64_t s64Pos) { return seek(pstBs, s64Pos, false); }

int32_t bsIoSeekLogged(Bitstream* pstBs, int64_t s64Pos) { return seek(pstBs, s64Pos, true); }

int64_t bsIoTell(Bitstream* pstBs) {
  const FileCallbacks* pstFile = bsFile(pstBs);
  if (pstFile != nullptr && pstFile->pfnTell64 != nullptr) {
    return pstFile->pfnTell64(pstBs->pvFile);
  }
  if (pstFile != nullptr && pstFile->pfnTell != nullptr) {
    return pstFile->pfnTell(pstBs->pvFile);
  }
  return -1;
}

int32_t bsFail(Bitstream* pstBs, int32_t s32Code, const char* pszText, int64_t s64Info) {
  return mp4mux_set_last_error(s32Code, static_cast<uint64_t>(s64Info), pszText, pstBs->pstLastError);
}

int32_t bsSeekFail(Bitstream* pstBs, int32_t s32Seek, const char* pszText, int64_t s64Pos) {
  // seekResult has already recorded a write failure, so it passes through without being recorded
  // again as a seek error.
  return s32Seek == AV_ERR_FILE_WRITE ? s32Seek : bsFail(pstBs, AV_ERR_FILE_SEEK, pszText, s64Pos);
}

void bsNoteWriteErrno(int32_t s32Errno) { t_s32WriteErrno = s32Errno; }

int32_t bsTakeWriteErrno() {
  const int32_t s32Errno = t_s32WriteErrno;
  // Taking the value resets it, so a second call returns 0 unless another failure was noted in
  // between.
  t_s32WriteErrno = 0;
  return s32Errno;
}

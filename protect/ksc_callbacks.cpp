/*
 * Connects the muxer's file and memory tables to the protected file stream; the void* handle
 * passed between the slots is a FILE*. An open copies its name, splits off a side directory, then
 * takes the spill route, or registers a side path for mp4 names before the protected open. Writes,
 * seeks, tells, flushes and closes go on to the stream functions, while reads and end-of-file
 * tests go straight to stdio. No state is kept here; a failed registration leaves its text in the
 * layer's open error.
 */
#include "protect/ksc_callbacks.h"

#include <glib.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bitstream/bs_spill.h"
#include "protect/ksc_engine.h"
#include "protect/ksc_stream.h"

namespace {

constexpr size_t kPathSize = KSC_PATH_SIZE;
constexpr uint64_t kPiece = KSC_BLOCK_SIZE;
constexpr char kSideMark = '!';

FILE* asFile(void* pvFile) { return static_cast<FILE*>(pvFile); }

// Formats into a path buffer; false when the text would not fit whole.
template <typename... Args>
bool compose(char (&aszOut)[kPathSize], const char* pszFormat, Args... args) {
  // g_snprintf returns the length the whole text needs, so 1023 characters fit with their
  // terminator and 1024 count as cut.
  const int s32Len = g_snprintf(aszOut, kPathSize, pszFormat, args...);
  return s32Len >= 0 && static_cast<size_t>(s32Len) < kPathSize;
}

bool endsWithNocase(const char* pszName, const char* pszSuffix) {
  const size_t len = std::strlen(pszName);
  // The length test keeps the suffix pointer inside the name. No dot is required: "clipmp4"
  // matches "mp4", but the bare name "mp4" is too short.
  return len >= 4 && strcasecmp(pszName + len - std::strlen(pszSuffix), pszSuffix) == 0;
}

const char* lastComponent(const char* pszPath) {
  const char* pszSlash = std::strrchr(pszPath, '/');
  return pszSlash ? pszSlash + 1 : pszPath;
}

// Splits "name!side-dir" in place and composes the side path; false when it
// does not fit.
bool sidePath(char* pszName, char (&aszSide)[kPathSize]) {
  // The first '!' splits, even one inside a directory name. "rec/a.mp4" without a mark gives
  // "rec/a.mp4.has" next to the recording.
  char* pszMark = std::strchr(pszName, kSideMark);
  if (pszMark == nullptr) return compose(aszSide, "%s.has", pszName);
  *pszMark = '\0';
  // No slash is inserted, so the side directory must end in its own: "rec/a.mp4!side/" gives
  // "side/a.mp4.has" and leaves "rec/a.mp4" in pszName.
  return compose(aszSide, "%s%s.has", pszMark + 1, lastComponent(pszName));
}

// Why the layer refused to register a side file.
const char* registrationFailure() {
  const KscState* pstState = ovu_ksc_5078_get_state();
  // The null test must come first. A state that exists without bReady is what init leaves behind
  // after a positive module status.
  if (pstState == nullptr) return "the protected layer is not set up";
  if (!pstState->bReady) return "the security module reported a failure";
  return "no free side-file entry in the protected layer";
}

// Needs a writable name, since sidePath cuts it at the mark. The length limits and the checks that
// follow therefore see the recording's path alone.
FILE* openCopies(char* pszName, const char* pszMode) {
  char aszSide[kPathSize];
  // A path cut short would open or register some other file: refuse it.
  if (!sidePath(pszName, aszSide) || std::strlen(pszName) < 4 || std::strlen(pszName) >= kPathSize) return nullptr;
  if (mp4mux_spill_is_name(pszName)) return ovu_ksc_5078_fopen_spill(pszName, pszMode);
  // A recording that cannot be protected is not recorded at all.
  if (endsWithNocase(pszName, "mp4") && OVU_ksc_5078_Set_IVD_path(aszSide, pszName) != KSC_OK) {
    // The fixed words and the longest reason take 78 characters, so 128 extra bytes hold them
    // beside a full path.
    char aszText[kPathSize + 128];
    g_snprintf(aszText, sizeof(aszText), "cannot register the side file %s: %s", aszSide, registrationFailure());
    ovu_ksc_5078_set_open_error(aszText);
    return nullptr;
  }
  return OVU_Ksc_5078_fopen(pszName, pszMode);
}

}  // namespace

extern "C" {

// Works on copies because the split writes into the name and the caller's string is const.
void* ovu_ksc_5078_cb_open(const char* pszName, const char* pszMode, uint32_t /*u32CacheSize*/) {
  if (pszName == nullptr || pszMode == nullptr) return nullptr;
  char* pszNameCopy = g_strdup(pszName);
  char* pszModeCopy = g_strdup(pszMode);
  FILE* pstFile = pszNameCopy && pszModeCopy ? openCopies(pszNameCopy, pszModeCopy) : nullptr;
  g_free(pszNameCopy);
  g_free(pszModeCopy);
  return pstFile;
}

size_t ovu_ksc_5078_cb_read(void* pvBuf, size_t size, size_t count, void* pvFile) {
  return std::fread(pvBuf, size, count, asFile(pvFile));
}

int32_t ovu_ksc_5078_cb_seek(void* pvFile, int32_t s32Offset, int32_t s32Origin) {
  return OVU_Ksc_5078_fseek(asFile(pvFile), s32Offset, s32Origin);
}

int32_t ovu_ksc_5078_cb_tell(void* pvFile) { return OVU_Ksc_5078_ftell(asFile(pvFile)); }

int32_t ovu_ksc_5078_cb_seek64(void* pvFile, int64_t s64Offset, int32_t s32Origin) {
  return OVU_Ksc_5078_fseek64(asFile(pvFile), s64Offset, s32Origin);
}

int64_t ovu_ksc_5078_cb_tell64(void* pvFile) { return OVU_Ksc_5078_ftell64(asFile(pvFile)); }

int32_t ovu_ksc_5078_cb_close(void* pvFile) {
  OVU_Ksc_5078_fflush(asFile(pvFile));
  return OVU_Ksc_5078_ffclose(asFile(pvFile));
}

int32_t ovu_ksc_5078_cb_eof(void* pvFile) { return std::feof(asFile(pvFile)); }

int32_t ovu_ksc_5078_cb_flush(void* pvFile) { return OVU_Ksc_5078_fflush(asFile(pvFile)); }

// The flush writes the waiting integrity values too; both files are opened
// for synchronous writes, so the sync of the data file completes the step.
int32_t ovu_ksc_5078_cb_sync(void* pvFile) {
  if (OVU_Ksc_5078_fflush(asFile(pvFile)) != 0) return -1;
  return ::fdatasync(::fileno(asFile(pvFile))) == 0 ? 0 : -1;
}

size_t ovu_ksc_5078_cb_write(const void* pvBuf, size_t size, size_t count, void* pvFile) {
  // Refuses a product that would overflow. A size of 0 passes and ends in the single-call branch
  // below, so the final division never meets it.
  if (size != 0 && count > SIZE_MAX / size) return static_cast<size_t>(-1);
  const uint64_t u64Total = static_cast<uint64_t>(size) * count;
  if (u64Total <= kPiece) {
    // Widening through int64_t keeps a negative result's sign, so -1 reaches the caller as the
    // same all-ones value as above.
    return static_cast<size_t>(static_cast<int64_t>(OVU_Ksc_5078_fwrite(pvBuf, size, count, asFile(pvFile))));
  }
  const uint8_t* pbyData = static_cast<const uint8_t*>(pvBuf);
  uint64_t u64Remaining = u64Total;
  uint64_t u64Written = 0;
  // Hands on at most one block at a time: 150000 bytes go as 65536, 65536 and 18928. A short piece
  // continues from where it stopped.
  while (u64Remaining > 0) {
    const uint32_t u32Piece = static_cast<uint32_t>(std::min(u64Remaining, kPiece));
    const int32_t s32Got = OVU_Ksc_5078_fwrite(pbyData + u64Written, 1, u32Piece, asFile(pvFile));
    // A count above the piece would make u64Remaining wrap. Bytes from earlier pieces still count
    // in the result.
    if (s32Got <= 0 || static_cast<uint32_t>(s32Got) > u32Piece) break;
    u64Written += static_cast<uint32_t>(s32Got);
    u64Remaining -= static_cast<uint32_t>(s32Got);
  }
  // The slot counts elements like fwrite; every caller writes bytes, where
  // the two are the same.
  return static_cast<size_t>(static_cast<int32_t>(u64Written / size));
}

int32_t ovu_ksc_5078_cb_truncate(void* pvFile, int64_t s64Size) {
  return OVU_Ksc_5078_ftruncate(asFile(pvFile), s64Size);
}

int32_t ovu_ksc_5078_cb_remove(const char* pszName) { return mp4mux_storage_remove(pszName); }

void ovu_ksc_5078_fill_callbacks(MemCallbacks* pstMem, FileCallbacks* pstFile) {
  if (pstMem != nullptr) {
    // g_malloc0 clears what it returns, but g_realloc does not clear the bytes it adds. Either
    // table may be null and is then skipped.
    pstMem->pfnAlloc = g_malloc0;
    pstMem->pfnFree = g_free;
    pstMem->pfnCompare = std::memcmp;
    pstMem->pfnCopy = std::memcpy;
    pstMem->pfnMove = std::memmove;
    pstMem->pfnFill = std::memset;
    pstMem->pfnRealloc = g_realloc;
  }
  if (pstFile != nullptr) {
    pstFile->pfnOpen = ovu_ksc_5078_cb_open;
    pstFile->pfnRead = ovu_ksc_5078_cb_read;
    pstFile->pfnSeek = ovu_ksc_5078_cb_seek;
    pstFile->pfnTell = ovu_ksc_5078_cb_tell;
    pstFile->pfnClose = ovu_ksc_5078_cb_close;
    pstFile->pfnEof = ovu_ksc_5078_cb_eof;
    pstFile->pfnFlush = ovu_ksc_5078_cb_flush;
    pstFile->pfnWrite = ovu_ksc_5078_cb_write;
    pstFile->pfnRemove = ovu_ksc_5078_cb_remove;
    // Protected recordings go past 2 GiB like any other.
    pstFile->pfnSeek64 = ovu_ksc_5078_cb_seek64;
    pstFile->pfnTell64 = ovu_ksc_5078_cb_tell64;
    pstFile->pfnSync = ovu_ksc_5078_cb_sync;
    pstFile->pfnTruncate = ovu_ksc_5078_cb_truncate;
  }
}

}  // extern "C"

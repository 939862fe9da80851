#include "protect/ksc_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "bitstream/bs_spill.h"
#include "protect/ksc_engine.h"
#include "protect/ksc_lock.h"
#include "protect/ksc_wrapper.h"

namespace {

pthread_mutex_t g_fileIoMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_pathMutex = PTHREAD_MUTEX_INITIALIZER;

// Every file operation on data and side files goes through the layer's set.
const KscFileOps& ops() { return *ovu_ksc_5078_file_ops(); }

// A scratch block from the layer's allocator, released on every way out.
class Scratch {
 public:
  explicit Scratch(size_t size) : m_pby(static_cast<uint8_t*>(OVU_ksc_5078_wrapper_malloc(size))) {
    if (m_pby != nullptr) std::memset(m_pby, 0, size);
  }
  ~Scratch() { OVU_ksc_5078_wrapper_free(m_pby); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  uint8_t* get() const { return m_pby; }

 private:
  uint8_t* m_pby;
};

// Data streams closed by the layer's teardown and not yet closed by their
// owners. Written under the file I/O mutex; read without it by tell and
// flush, which take no lock.
std::array<std::atomic<FILE*>, KSC_MAX_FILES> g_apstRetired{};

bool isRetired(const FILE* pstFile) {
  return std::any_of(g_apstRetired.begin(), g_apstRetired.end(),
                     [pstFile](const std::atomic<FILE*>& entry) { return entry.load() == pstFile; });
}

// The owner's close of a retired stream: the record is released, nothing is
// written. False when the stream is not retired.
bool releaseRetired(FILE* pstFile) {
  for (std::atomic<FILE*>& entry : g_apstRetired) {
    if (entry.load() != pstFile) continue;
    entry.store(nullptr);
    ops().pfnFclose(pstFile);
    return true;
  }
  return false;
}

// The stdio buffers of the streams this layer opened, a block each: stdio's
// own (4 KiB) splits every 64 KiB block into two writes of the synchronous
// file, and makes two of each 8 KiB spill write. A buffer lives until its
// stream is closed, also when the teardown retired the stream first. Under
// the file I/O mutex.
struct StreamBuffer {
  FILE* pstFile;
  uint8_t* pbyBuffer;
};
std::array<StreamBuffer, 2 * KSC_MAX_FILES> g_astBuffers{};

void freeBuffer(StreamBuffer* pstEntry) {
  OVU_ksc_5078_wrapper_free(pstEntry->pbyBuffer);
  *pstEntry = StreamBuffer{};
}

// Before any I/O on the stream, as setvbuf requires; with no room in the
// table or no memory the stream keeps stdio's buffer.
void attachBuffer(FILE* pstFile) {
  StreamBuffer* pstFree = nullptr;
  for (StreamBuffer& stEntry : g_astBuffers) {
    // An entry under this address was left by a stream closed some other way.
    if (stEntry.pstFile == pstFile) freeBuffer(&stEntry);
    if (stEntry.pstFile == nullptr && pstFree == nullptr) pstFree = &stEntry;
  }
  if (pstFree == nullptr) return;
  uint8_t* pbyBuffer = static_cast<uint8_t*>(OVU_ksc_5078_wrapper_malloc(KSC_BLOCK_SIZE));
  if (pbyBuffer == nullptr) return;
  if (::setvbuf(pstFile, reinterpret_cast<char*>(pbyBuffer), _IOFBF, KSC_BLOCK_SIZE) != 0) {
    OVU_ksc_5078_wrapper_free(pbyBuffer);
    return;
  }
  *pstFree = StreamBuffer{pstFile, pbyBuffer};
}

// After the stream's close.
void releaseBuffer(const FILE* pstFile) {
  for (StreamBuffer& stEntry : g_astBuffers) {
    if (stEntry.pstFile == pstFile) freeBuffer(&stEntry);
  }
}

// Why the last open of a protected file failed, for the application to tell
// its user. Under the path registry mutex.
char g_szOpenError[KSC_PATH_SIZE + 128] = "";

void setOpenError(const char* pszFormat, const char* pszPath, const char* pszReason) {
  MutexLock lock(&g_pathMutex);
  std::snprintf(g_szOpenError, sizeof(g_szOpenError), pszFormat, pszPath, pszReason);
}

constexpr uint64_t kBlock = KSC_BLOCK_SIZE;
// One call takes at most this many bytes: its count is a signed 32-bit result.
constexpr int64_t kMaxWrite = 0x7fffffff;
constexpr int32_t kOpenFlags = O_RDWR | O_CREAT | O_TRUNC | O_SYNC;
// Every side-file write is a synchronous one and costs about as much as the
// 64 KiB data write of a block, so the values of appended blocks wait in
// pbyIvd until this many bytes of them are there (16 blocks, 1 MiB of
// data), or until a flush, a rewrite or the close needs the side file
// complete.
constexpr uint32_t kIvdBatch = 16 * KSC_ENTRY_SIZE;

KscFileSlot* usedSlot(int32_t s32Index) {
  KscFileSlot* pstSlot = ovu_ksc_5078_get_slot(s32Index);
  return pstSlot != nullptr && pstSlot->u32InUse ? pstSlot : nullptr;
}

KscFileSlot* dataSlot(int32_t s32Index) {
  KscFileSlot* pstSlot = ovu_ksc_5078_get_slot(s32Index);
  return pstSlot != nullptr && pstSlot->pstData != nullptr ? pstSlot : nullptr;
}

FILE* openStream(const char* pszPath, const char* pszMode) {
  const int32_t s32Fd = ops().pfnOpen(pszPath, kOpenFlags);
  if (s32Fd < 0) return nullptr;
  FILE* pstFile = ops().pfnFdopen(s32Fd, pszMode);
  if (pstFile == nullptr) ops().pfnClose(s32Fd);
  return pstFile;
}

bool entryBound(const KscState* pstState, int32_t s32Entry) {
  for (uint32_t i = 0; i < pstState->u8SlotCount; ++i) {
    const KscFileSlot& stSlot = pstState->astFiles[i];
    if (stSlot.u32InUse && stSlot.s32PathEntry == s32Entry) return true;
  }
  return false;
}

// The registration waiting for this path: one that no open file holds yet.
int32_t findWaitingEntry(const char* pszDataPath) {
  const KscState* pstState = ovu_ksc_5078_get_state();
  if (pstState == nullptr) return -1;
  for (int32_t i = 0; i < pstState->u8SlotCount; ++i) {
    const KscPathEntry& stEntry = pstState->astPaths[i];
    if (stEntry.bUsed && std::strncmp(stEntry.szDataPath, pszDataPath, KSC_PATH_SIZE) == 0 &&
        !entryBound(pstState, i)) {
      return i;
    }
  }
  return -1;
}

void releaseEntry(int32_t s32Entry) {
  KscState* pstState = ovu_ksc_5078_get_state();
  if (pstState == nullptr || s32Entry < 0 || s32Entry >= pstState->u8SlotCount) return;
  MutexLock lock(&g_pathMutex);
  std::memset(&pstState->astPaths[s32Entry], 0, sizeof(KscPathEntry));
}

void clearIvd(KscFileSlot* pstSlot) {
  std::memset(pstSlot->pbyIvd, 0, pstSlot->u32IvdSize);
  pstSlot->u32IvdSize = 0;
}

// Integrity data goes to the entry of the first block it covers, so a run of
// rewrites lands on the right entries whatever the side stream's position;
// it leaves the stdio buffer at once, in one write. False when the side
// file did not take it all.
bool writeIvd(KscFileSlot* pstSlot, uint32_t u32FirstEntry) {
  if (pstSlot->u32IvdSize == 0 || pstSlot->pstSide == nullptr) return true;
  const int64_t s64Pos = KSC_HEADER_SIZE + static_cast<int64_t>(u32FirstEntry) * KSC_ENTRY_SIZE;
  return ops().pfnFseek(pstSlot->pstSide, s64Pos, SEEK_SET) == 0 &&
         ops().pfnFwrite(pstSlot->pbyIvd, 1, pstSlot->u32IvdSize, pstSlot->pstSide) == pstSlot->u32IvdSize &&
         ops().pfnFflush(pstSlot->pstSide) == 0;
}

// Writes and drops the values; false as writeIvd: the file's values are
// then incomplete, which the caller reports.
bool flushIvd(KscFileSlot* pstSlot, uint32_t u32FirstEntry) {
  const bool bOk = writeIvd(pstSlot, u32FirstEntry);
  clearIvd(pstSlot);
  return bOk;
}

// Between calls pbyIvd holds only values of appended blocks, the last of
// them the block before u32BlockIndex; rewrites and the close write theirs
// at once.
uint32_t firstWaitingEntry(const KscFileSlot* pstSlot) {
  return pstSlot->u32BlockIndex - pstSlot->u32IvdSize / KSC_ENTRY_SIZE;
}

// Values that could not be written (a full card) stay waiting, and the
// failure is reported: once the recording is cut back to make room, the
// next flush, truncate or close writes them.
bool writeWaiting(KscFileSlot* pstSlot) {
  if (!writeIvd(pstSlot, firstWaitingEntry(pstSlot))) return false;
  clearIvd(pstSlot);
  return true;
}

// Reads file bytes [u64Start, u64Start + u32Length) past the stream's buffer;
// bytes beyond the end of the file read as zero.
bool readBlocks(FILE* pstFile, uint64_t u64Start, uint32_t u32Length, uint8_t* pbyOut) {
  if (ops().pfnFflush(pstFile) != 0) return false;
  uint32_t u32Done = 0;
  while (u32Done < u32Length) {
    const int64_t got =
        ops().pfnPread(pstFile, pbyOut + u32Done, u32Length - u32Done, static_cast<int64_t>(u64Start + u32Done));
    if (got < 0) return false;
    if (got == 0) break;
    u32Done += static_cast<uint32_t>(got);
  }
  std::memset(pbyOut + u32Done, 0, u32Length - u32Done);
  return true;
}

// Recomputes the finished blocks from p's block up to u64End with the new
// bytes laid over them. False when their values could not be brought up to
// date in the side file.
bool updateFinished(int32_t s32Slot, KscFileSlot* pstSlot, FILE* pstFile, uint64_t u64Pos, const uint8_t* pbyData,
                    uint32_t u32Total, uint64_t u64End) {
  // The recomputed values follow whatever waits in pbyIvd; the waiting
  // ones go out first (or are dropped, and reported) so that both land on
  // their own entries.
  const bool bWaitingOk = flushIvd(pstSlot, firstWaitingEntry(pstSlot));
  const uint64_t u64Start = u64Pos / kBlock * kBlock;
  const uint32_t u32Length = static_cast<uint32_t>(u64End - u64Start);
  Scratch blocks(u32Length);
  if (blocks.get() == nullptr || !readBlocks(pstFile, u64Start, u32Length, blocks.get())) return false;
  const uint64_t u64Overlay = std::min<uint64_t>(u64End - u64Pos, u32Total);
  std::memcpy(blocks.get() + (u64Pos - u64Start), pbyData, u64Overlay);
  const uint32_t u32First = static_cast<uint32_t>(u64Pos / kBlock);
  if (ovu_ksc_5078_encryption_update_process(blocks.get(), u32Length, s32Slot, u32First) > 0)
    return flushIvd(pstSlot, u32First) && bWaitingOk;
  return bWaitingOk;
}

bool append(int32_t s32Slot, KscFileSlot* pstSlot, const uint8_t* pbyData, uint32_t u32Length) {
  if (ovu_ksc_5078_encryption_process(pbyData, u32Length, s32Slot) > 0 && pstSlot->u32IvdSize >= kIvdBatch) {
    return writeWaiting(pstSlot);
  }
  return true;
}

void restartRemain(KscFileSlot* pstSlot) {
  pstSlot->u32RemainSize = 0;
  pstSlot->u64RemainEnd = pstSlot->u64RemainStart;
}

// Keeps the integrity data in step with a write of u32Total bytes at u64Pos;
// false when the side file could not be kept in step.
bool updateIntegrity(int32_t s32Slot, FILE* pstFile, uint64_t u64Pos, const uint8_t* pbyData, uint32_t u32Total) {
  KscFileSlot* pstSlot = usedSlot(s32Slot);
  if (pstSlot == nullptr) return true;
  const uint64_t u64Start = pstSlot->u64RemainStart;
  const uint64_t u64End = pstSlot->u64RemainEnd;
  const uint64_t u64Last = u64Pos + u32Total - 1;

  if (u64Pos == u64End) return append(s32Slot, pstSlot, pbyData, u32Total);
  if (u64Pos < u64Start && u64Last < u64Start) {
    const uint64_t u64BlocksEnd = (u64Last / kBlock + 1) * kBlock;
    return updateFinished(s32Slot, pstSlot, pstFile, u64Pos, pbyData, u32Total, u64BlocksEnd);
  }
  if (u64Pos < u64Start && u64Last < u64End) {
    const bool bOk = updateFinished(s32Slot, pstSlot, pstFile, u64Pos, pbyData, u32Total, u64Start);
    const uint64_t u64Before = u64Start - u64Pos;
    std::memcpy(pstSlot->pbyRemain, pbyData + u64Before, u32Total - u64Before);
    return bOk;
  }
  if (u64Pos < u64Start) {
    // Block 0 is recomputed like any other: the side file must match the
    // data file whatever the start of the write.
    const bool bOk = updateFinished(s32Slot, pstSlot, pstFile, u64Pos, pbyData, u32Total, u64Start);
    const uint64_t u64Before = u64Start - u64Pos;
    restartRemain(pstSlot);
    return append(s32Slot, pstSlot, pbyData + u64Before, static_cast<uint32_t>(u32Total - u64Before)) && bOk;
  }
  if (u64Pos < u64End) {
    const uint32_t u32Offset = static_cast<uint32_t>(u64Pos - u64Start);
    if (u64Last < u64End) {
      std::memcpy(pstSlot->pbyRemain + u32Offset, pbyData, u32Total);
      return true;
    }
    const uint32_t u32Length = u32Offset + u32Total;
    Scratch joined(u32Length);
    if (joined.get() == nullptr) return false;
    std::memcpy(joined.get(), pstSlot->pbyRemain, u32Offset);
    std::memcpy(joined.get() + u32Offset, pbyData, u32Total);
    restartRemain(pstSlot);
    return append(s32Slot, pstSlot, joined.get(), u32Length);
  }
  return true;
}

// One write of at most one block's worth of bytes; the bytes written, or -1.
// The bytes go to the data file even when the side file failed to keep up,
// and the write then reports the failure: a protected file whose values are
// incomplete must not pass for a whole one.
int64_t writePiece(FILE* pstFile, int32_t s32Slot, const uint8_t* pbyData, uint32_t u32Total) {
  bool bSideOk = true;
  if (s32Slot >= 0) {
    const int64_t s64Pos = ops().pfnFtell(pstFile);
    bSideOk = s64Pos >= 0 && updateIntegrity(s32Slot, pstFile, static_cast<uint64_t>(s64Pos), pbyData, u32Total);
  }
  const size_t written = ops().pfnFwrite(pbyData, 1, u32Total, pstFile);
  return written == u32Total && bSideOk ? static_cast<int64_t>(written) : -1;
}

bool seekAllowed(int64_t s64Current, int64_t s64End, int64_t s64Offset, int32_t s32Whence) {
  switch (s32Whence) {
    case SEEK_SET: return s64Offset <= s64End;
    case SEEK_CUR: {
      const int64_t s64Target = s64Current + s64Offset;
      return s64Target >= 0 && s64Target <= s64End;
    }
    case SEEK_END: return s64Offset <= 0;
    default: return true;  // left to the system to refuse
  }
}

}  // namespace

extern "C" {

void fileIO_Mutex_lock(void) { pthread_mutex_lock(&g_fileIoMutex); }

void fileIO_Mutex_unlock(void) { pthread_mutex_unlock(&g_fileIoMutex); }

int32_t ovu_ksc_5078_retire_stream(FILE* pstData) {
  if (pstData == nullptr) return KSC_FAIL;
  KscFileSlot* pstSlot = usedSlot(ovu_ksc_5078_get_index_by_fp(pstData));
  if (pstSlot != nullptr) (void)writeWaiting(pstSlot);
  ops().pfnFflush(pstData);
  auto free_entry = std::find_if(g_apstRetired.begin(), g_apstRetired.end(),
                                 [](const std::atomic<FILE*>& entry) { return entry.load() == nullptr; });
  const int32_t s32Null = free_entry != g_apstRetired.end() ? ops().pfnOpen("/dev/null", O_RDWR) : -1;
  // dup2 closes the data file's descriptor and puts /dev/null in its place.
  const bool bRetired = s32Null >= 0 && ::dup2(s32Null, ::fileno(pstData)) >= 0;
  if (s32Null >= 0) ops().pfnClose(s32Null);
  if (!bRetired) {
    ops().pfnFclose(pstData);
    return KSC_FAIL;
  }
  free_entry->store(pstData);
  return KSC_OK;
}

int32_t OVU_ksc_5078_Set_IVD_path(const char* pszSidePath, const char* pszDataPath) {
  if (pszSidePath == nullptr || pszDataPath == nullptr) return KSC_FAIL;
  // A path cut to fit its field would name some other file.
  if (std::strlen(pszSidePath) >= KSC_PATH_SIZE || std::strlen(pszDataPath) >= KSC_PATH_SIZE) return KSC_FAIL;
  MutexLock lock(&g_pathMutex);
  KscState* pstState = ovu_ksc_5078_get_state();
  if (pstState == nullptr || !pstState->bReady) return KSC_FAIL;
  for (uint32_t i = 0; i < pstState->u8SlotCount; ++i) {
    KscPathEntry& stEntry = pstState->astPaths[i];
    if (stEntry.bUsed) continue;
    std::memset(&stEntry, 0, sizeof(stEntry));
    std::strcpy(stEntry.szSidePath, pszSidePath);
    std::strcpy(stEntry.szDataPath, pszDataPath);
    stEntry.bUsed = 1;
    return KSC_OK;
  }
  return KSC_FAIL;
}

const char* OVU_ksc_5078_Get_IVD_path(const char* pszDataPath) {
  const KscState* pstState = ovu_ksc_5078_get_state();
  if (pstState == nullptr || pszDataPath == nullptr) return nullptr;
  for (uint32_t i = 0; i < pstState->u8SlotCount; ++i) {
    const KscPathEntry& stEntry = pstState->astPaths[i];
    if (stEntry.bUsed && std::strncmp(stEntry.szDataPath, pszDataPath, KSC_PATH_SIZE) == 0) return stEntry.szSidePath;
  }
  return nullptr;
}

int32_t ovu_ksc_5078_set_fp(FILE* pstData, FILE* pstSide) {
  KscState* pstState = ovu_ksc_5078_get_state();
  if (pstState == nullptr || pstState->pbyWrappedKey == nullptr) return KSC_FAIL;
  for (int32_t i = 0; i < pstState->u8SlotCount; ++i) {
    KscFileSlot& stSlot = pstState->astFiles[i];
    if (stSlot.u32InUse || stSlot.pbyIvd == nullptr) continue;
    stSlot.u32InUse = 1;
    stSlot.u32RemainSize = 0;
    stSlot.u32Processed = 0;
    stSlot.u32BlockIndex = 0;
    stSlot.u64RemainStart = 0;
    stSlot.u64RemainEnd = 0;
    stSlot.pstData = pstData;
    stSlot.pstSide = pstSide;
    stSlot.s32PathEntry = -1;
    std::memcpy(stSlot.pbyIvd, KSC_HEADER_MAGIC, KSC_MAGIC_SIZE);
    std::memcpy(stSlot.pbyIvd + KSC_MAGIC_SIZE, pstState->pbyWrappedKey, KSC_KEY_SIZE);
    stSlot.u32IvdSize = KSC_HEADER_SIZE;
    return i;
  }
  return KSC_FAIL;
}

int32_t ovu_ksc_5078_get_index_by_fp(FILE* pstData) {
  if (pstData == nullptr) return -1;
  for (int32_t i = 0; i < static_cast<int32_t>(ovu_ksc_5078_get_slot_count()); ++i) {
    const KscFileSlot* pstSlot = usedSlot(i);
    if (pstSlot != nullptr && pstSlot->pstData == pstData) return i;
  }
  return -1;
}

FILE* ovu_ksc_5078_get_has_fd(int32_t s32Index) {
  const KscFileSlot* pstSlot = ovu_ksc_5078_get_slot(s32Index);
  return pstSlot ? pstSlot->pstSide : nullptr;
}

uint64_t ovu_ksc_5078_GetRemainStartfp(int32_t s32Index) {
  const KscFileSlot* pstSlot = ovu_ksc_5078_get_slot(s32Index);
  return pstSlot ? pstSlot->u64RemainStart : 0;
}

uint64_t ovu_ksc_5078_GetRemainEndfp(int32_t s32Index) {
  const KscFileSlot* pstSlot = ovu_ksc_5078_get_slot(s32Index);
  return pstSlot ? pstSlot->u64RemainEnd : 0;
}

uint8_t* ovu_ksc_5078_GetRemainBuffer(int32_t s32Index) {
  const KscFileSlot* pstSlot = ovu_ksc_5078_get_slot(s32Index);
  return pstSlot ? pstSlot->pbyRemain : nullptr;
}

uint32_t ovu_ksc_5078_GetRemainBufferSize(int32_t s32Index) {
  const KscFileSlot* pstSlot = ovu_ksc_5078_get_slot(s32Index);
  return pstSlot ? pstSlot->u32RemainSize : 0;
}

int32_t ovu_ksc_5078_SetRemainBufferSize(int32_t s32Index, uint32_t u32Size) {
  KscFileSlot* pstSlot = ovu_ksc_5078_get_slot(s32Index);
  // The size indexes the 64 KiB remain buffer: a larger one would run past it.
  if (pstSlot == nullptr || u32Size > KSC_BLOCK_SIZE) return KSC_FAIL;
  pstSlot->u32RemainSize = u32Size;
  return KSC_OK;
}

int32_t ovu_ksc_5078_SetRemainBufferStartFp(int32_t s32Index, uint64_t u64Pos) {
  KscFileSlot* pstSlot = ovu_ksc_5078_get_slot(s32Index);
  if (pstSlot == nullptr) return KSC_FAIL;
  pstSlot->u64RemainStart = u64Pos;
  return KSC_OK;
}

int32_t ovu_ksc_5078_SetRemainBufferEndFp(int32_t s32Index, uint64_t u64Pos) {
  KscFileSlot* pstSlot = ovu_ksc_5078_get_slot(s32Index);
  if (pstSlot == nullptr) return KSC_FAIL;
  pstSlot->u64RemainEnd = u64Pos;
  return KSC_OK;
}

uint8_t* ovu_ksc_5078_get_ivd_data_buffer(int32_t s32Index) {
  const KscFileSlot* pstSlot = dataSlot(s32Index);
  return pstSlot ? pstSlot->pbyIvd : nullptr;
}

uint32_t ovu_ksc_5078_get_ivd_data_size(int32_t s32Index) {
  const KscFileSlot* pstSlot = dataSlot(s32Index);
  return pstSlot ? pstSlot->u32IvdSize : 0;
}

int32_t ovu_ksc_5078_get_ivd_size_clear(int32_t s32Index) {
  KscFileSlot* pstSlot = dataSlot(s32Index);
  if (pstSlot == nullptr || pstSlot->pbyIvd == nullptr) return KSC_FAIL;
  clearIvd(pstSlot);
  return KSC_OK;
}

int32_t ovu_ksc_5078_clear_fp(int32_t s32Index) {
  KscFileSlot* pstSlot = ovu_ksc_5078_get_slot(s32Index);
  if (pstSlot == nullptr) return KSC_FAIL;
  pstSlot->u32InUse = 0;
  pstSlot->u32RemainSize = 0;
  pstSlot->u32Processed = 0;
  pstSlot->u32BlockIndex = 0;
  pstSlot->pstData = nullptr;
  pstSlot->pstSide = nullptr;
  pstSlot->u64RemainStart = 0;
  pstSlot->u64RemainEnd = 0;
  // The entry this file was opened with, not whichever entry shares the
  // slot's index.
  releaseEntry(pstSlot->s32PathEntry);
  pstSlot->s32PathEntry = -1;
  return KSC_OK;
}

FILE* OVU_Ksc_5078_fopen(const char* pszPath, const char* pszMode) {
  if (pszPath == nullptr || pszMode == nullptr) return nullptr;
  MutexLock lock(&g_fileIoMutex);
  const int32_t s32Entry = findWaitingEntry(pszPath);
  if (s32Entry < 0) {
    FILE* pstData = openStream(pszPath, pszMode);
    if (pstData != nullptr) attachBuffer(pstData);
    return pstData;
  }
  // A file registered for protection is protected or not written at all:
  // the side file comes first, so that a failure leaves the data file as it
  // was, and every way out that does not hand the registration to a slot
  // withdraws it.
  const char* pszSide = ovu_ksc_5078_get_state()->astPaths[s32Entry].szSidePath;
  FILE* pstSide = openStream(pszSide, pszMode);
  if (pstSide == nullptr) {
    setOpenError("cannot create the side file %s: %s", pszSide, std::strerror(errno));
    releaseEntry(s32Entry);
    return nullptr;
  }
  FILE* pstData = openStream(pszPath, pszMode);
  const int32_t s32Slot = pstData != nullptr ? ovu_ksc_5078_set_fp(pstData, pstSide) : KSC_FAIL;
  KscFileSlot* pstSlot = usedSlot(s32Slot);
  // The header goes out at once, so that a side file that takes no bytes
  // stops the recording before it starts.
  const bool bHeader = pstSlot != nullptr &&
                       ops().pfnFwrite(pstSlot->pbyIvd, 1, pstSlot->u32IvdSize, pstSide) == pstSlot->u32IvdSize &&
                       ops().pfnFflush(pstSide) == 0;
  if (!bHeader) {
    if (pstData == nullptr) {
      setOpenError("cannot create %s: %s", pszPath, std::strerror(errno));
    } else if (pstSlot == nullptr) {
      setOpenError("cannot protect %s: %s", pszPath, "no free file slot in the protected layer");
    } else {
      setOpenError("cannot write the side file %s: %s", pszSide, std::strerror(errno));
      clearIvd(pstSlot);
      ovu_ksc_5078_clear_fp(s32Slot);
    }
    if (pstData != nullptr) {
      ops().pfnFclose(pstData);
      ::unlink(pszPath);
    }
    ops().pfnFclose(pstSide);
    ::unlink(pszSide);
    releaseEntry(s32Entry);
    return nullptr;
  }
  attachBuffer(pstData);
  pstSlot->s32PathEntry = s32Entry;
  clearIvd(pstSlot);
  return pstData;
}

FILE* ovu_ksc_5078_fopen_spill(const char* pszName, const char* pszMode) {
  if (pszName == nullptr || pszMode == nullptr) return nullptr;
  MutexLock lock(&g_fileIoMutex);
  const int s32Fd = mp4mux_spill_create(pszName, O_SYNC);
  if (s32Fd < 0) return nullptr;
  FILE* pstFile = OVU_ksc_5078_wrapper_fdopen(s32Fd, pszMode);
  if (pstFile == nullptr) {
    OVU_ksc_5078_wrapper_close(s32Fd);
    mp4mux_spill_remove(pszName);
    return nullptr;
  }
  attachBuffer(pstFile);
  return pstFile;
}

const char* ovu_ksc_5078_get_open_error(void) { return g_szOpenError; }

void ovu_ksc_5078_set_open_error(const char* pszText) { setOpenError("%s%s", pszText, ""); }

int32_t OVU_Ksc_5078_fwrite(const void* pvBuf, size_t size, size_t count, FILE* pstFile) {
  if (size != 0 && count > SIZE_MAX / size) return -1;
  const uint64_t u64Total = static_cast<uint64_t>(size) * count;
  if (u64Total == 0) return 0;
  if (pvBuf == nullptr || pstFile == nullptr || u64Total > static_cast<uint64_t>(kMaxWrite)) return -1;
  MutexLock lock(&g_fileIoMutex);
  if (isRetired(pstFile)) return -1;
  const int32_t s32Slot = ovu_ksc_5078_get_index_by_fp(pstFile);
  const uint8_t* pbyData = static_cast<const uint8_t*>(pvBuf);
  // The block engine takes at most one block's worth of new bytes per step;
  // longer writes go through in such pieces.
  for (uint64_t u64Done = 0; u64Done < u64Total;) {
    const uint32_t u32Piece = static_cast<uint32_t>(std::min<uint64_t>(u64Total - u64Done, kBlock));
    if (writePiece(pstFile, s32Slot, pbyData + u64Done, u32Piece) < 0) return -1;
    u64Done += u32Piece;
  }
  return static_cast<int32_t>(count);
}

int32_t OVU_Ksc_5078_fseek(FILE* pstFile, int32_t s32Offset, int32_t s32Whence) {
  return OVU_Ksc_5078_fseek64(pstFile, s32Offset, s32Whence);
}

int32_t OVU_Ksc_5078_fseek64(FILE* pstFile, int64_t s64Offset, int32_t s32Whence) {
  if (pstFile == nullptr) return -1;
  MutexLock lock(&g_fileIoMutex);
  if (isRetired(pstFile)) return -1;
  const KscFileOps& f = ops();
  const int64_t current = f.pfnFtell(pstFile);
  if (current < 0 || f.pfnFseek(pstFile, 0, SEEK_END) != 0) return -1;
  const int64_t end = f.pfnFtell(pstFile);
  if (f.pfnFseek(pstFile, current, SEEK_SET) != 0 || end < 0) return -1;
  if (!seekAllowed(current, end, s64Offset, s32Whence)) return -1;
  if (f.pfnFseek(pstFile, s64Offset, s32Whence) != 0) return -1;
  const KscFileSlot* pstSlot = usedSlot(ovu_ksc_5078_get_index_by_fp(pstFile));
  if (pstSlot != nullptr && pstSlot->pstSide != nullptr) {
    // Only a courtesy: every write of values positions the side file itself,
    // so a failure here loses nothing.
    const int64_t pos = f.pfnFtell(pstFile);
    if (pos >= 0)
      (void)f.pfnFseek(pstSlot->pstSide, KSC_HEADER_SIZE + pos / static_cast<int64_t>(kBlock) * KSC_ENTRY_SIZE,
                       SEEK_SET);
  }
  return 0;
}

int64_t OVU_Ksc_5078_ftell64(FILE* pstFile) { return pstFile && !isRetired(pstFile) ? ops().pfnFtell(pstFile) : -1; }

int32_t OVU_Ksc_5078_ftell(FILE* pstFile) {
  if (pstFile == nullptr || isRetired(pstFile)) return -1;
  const int64_t s64Pos = ops().pfnFtell(pstFile);
  return s64Pos < 0 || s64Pos >= 0x7fffffff ? -1 : static_cast<int32_t>(s64Pos);
}

// Takes the file I/O mutex, unlike tell: the integrity values still waiting
// for their batch go to the side file too, so that after a flush both files
// hold everything written so far.
int32_t OVU_Ksc_5078_fflush(FILE* pstFile) {
  if (pstFile == nullptr) return -1;
  MutexLock lock(&g_fileIoMutex);
  if (isRetired(pstFile)) return -1;
  KscFileSlot* pstSlot = usedSlot(ovu_ksc_5078_get_index_by_fp(pstFile));
  const bool bSideOk = pstSlot == nullptr || writeWaiting(pstSlot);
  return ops().pfnFflush(pstFile) == 0 && bSideOk ? 0 : -1;
}

int32_t OVU_Ksc_5078_ftruncate(FILE* pstFile, int64_t s64Size) {
  if (pstFile == nullptr || s64Size < 0) return -1;
  MutexLock lock(&g_fileIoMutex);
  if (isRetired(pstFile)) return -1;
  const KscFileOps& f = ops();
  // Bytes the stream holds but could not write are dropped, not retried.
  (void)f.pfnFflush(pstFile);
  ::__fpurge(pstFile);
  ::clearerr(pstFile);
  const int32_t s32Fd = ::fileno(pstFile);
  struct stat stInfo {};
  if (::fstat(s32Fd, &stInfo) != 0) return -1;
  const int64_t s64New = std::min<int64_t>(s64Size, stInfo.st_size);
  if (s64New < stInfo.st_size && f.pfnTruncate(pstFile, s64New) != 0) return -1;
  if (f.pfnFseek(pstFile, s64New, SEEK_SET) != 0) return -1;
  KscFileSlot* pstSlot = usedSlot(ovu_ksc_5078_get_index_by_fp(pstFile));
  if (pstSlot == nullptr) return 0;
  // The values of the blocks before the cut stay; the block it falls in is
  // open again with the bytes the file keeps of it, and the side file loses
  // the entries after them.
  const bool bWaitingOk = writeWaiting(pstSlot);
  const auto u32Block = static_cast<uint32_t>(s64New / static_cast<int64_t>(kBlock));
  const uint64_t u64Start = static_cast<uint64_t>(u32Block) * kBlock;
  const auto u32Held = static_cast<uint32_t>(static_cast<uint64_t>(s64New) - u64Start);
  if (!readBlocks(pstFile, u64Start, u32Held, pstSlot->pbyRemain)) return -1;
  if (f.pfnFseek(pstFile, s64New, SEEK_SET) != 0) return -1;
  if (u32Block < pstSlot->u32BlockIndex) pstSlot->u32BlockIndex = u32Block;
  pstSlot->u64RemainStart = u64Start;
  pstSlot->u32RemainSize = u32Held;
  pstSlot->u64RemainEnd = static_cast<uint64_t>(s64New);
  if (pstSlot->pstSide != nullptr) {
    const int64_t side = KSC_HEADER_SIZE + static_cast<int64_t>(pstSlot->u32BlockIndex) * KSC_ENTRY_SIZE;
    (void)f.pfnFflush(pstSlot->pstSide);
    if (f.pfnTruncate(pstSlot->pstSide, side) != 0 || f.pfnFseek(pstSlot->pstSide, side, SEEK_SET) != 0) {
      return -1;
    }
  }
  return bWaitingOk ? 0 : -1;
}

int32_t OVU_Ksc_5078_ffclose(FILE* pstFile) {
  if (pstFile == nullptr) return -1;
  MutexLock lock(&g_fileIoMutex);
  // The teardown closed this file already; what it wrote stays as it was.
  if (releaseRetired(pstFile)) {
    releaseBuffer(pstFile);
    return -1;
  }
  const int32_t s32Slot = ovu_ksc_5078_get_index_by_fp(pstFile);
  KscFileSlot* pstSlot = usedSlot(s32Slot);
  bool bSideOk = true;
  if (pstSlot != nullptr) {
    // The last block and the tail follow the values still waiting.
    const uint32_t u32Entry = firstWaitingEntry(pstSlot);
    ovu_ksc_5078_encryption_close_process(s32Slot);
    if (pstSlot->pstSide != nullptr) {
      bSideOk = flushIvd(pstSlot, u32Entry);
      bSideOk = ops().pfnFclose(pstSlot->pstSide) == 0 && bSideOk;
    }
    clearIvd(pstSlot);
  }
  ops().pfnFflush(pstFile);
  const int32_t s32Res = ops().pfnFclose(pstFile) == 0 && bSideOk ? 0 : -1;
  releaseBuffer(pstFile);
  if (pstSlot != nullptr) ovu_ksc_5078_clear_fp(s32Slot);
  return s32Res;
}

}  // extern "C"

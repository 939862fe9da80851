/*
 * Supplies the memory and file callback tables for the stream tests, either over an in-memory
 * store or over the C library. The fake file slots keep each file as a byte vector keyed by path,
 * and a handle adds only a position. Slots that receive a handle reach the store through it; open,
 * remove and the counting memory slots go through g_fakeFs, which FakeIo sets on construction and
 * clears on destruction. The fake table therefore works only while its FakeIo lives, with one
 * instance at a time.
 */
#include "bs_test_io.h"

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace bstest {

FakeFs* g_fakeFs = nullptr;

namespace {

FakeHandle* asHandle(void* pvFile) { return static_cast<FakeHandle*>(pvFile); }

// Failed requests are counted too, so allocs equals the blocks handed out only while failAlloc is
// off.
void* fakeAlloc(size_t size) {
  ++g_fakeFs->allocs;
  return g_fakeFs->failAlloc ? nullptr : calloc(1, size);
}

void fakeFree(void* pvBlock) {
  ++g_fakeFs->frees;
  free(pvBlock);
}

// Not counted, because a resized block still has one allocation and one free. A refused call
// leaves the old block valid, as realloc does.
void* fakeRealloc(void* pvBlock, size_t size) { return g_fakeFs->failRealloc ? nullptr : realloc(pvBlock, size); }

int fakeCompare(const void* a, const void* b, size_t n) { return memcmp(a, b, n); }

void* fakeCopy(void* d, const void* s, size_t n) { return memcpy(d, s, n); }

void* fakeMove(void* d, const void* s, size_t n) { return memmove(d, s, n); }

void* fakeFill(void* d, int c, size_t n) { return memset(d, c, n); }

void* fakeOpen(const char* pszPath, const char* pszMode, uint32_t) {
  FakeFs* fs = g_fakeFs;
  ++fs->calls.open;
  // Recorded before the failure check, so a refused open still shows up in opens.
  fs->opens.push_back({pszPath, pszMode});
  if (fs->failOpen) return nullptr;
  // Empties the file whatever the mode says.
  fs->files[pszPath].clear();
  fs->handles.push_back(new FakeHandle{fs, pszPath, 0});
  return fs->handles.back();
}

size_t fakeRead(void* pvBuf, size_t size, size_t count, void* pvFile) {
  FakeHandle* h = asHandle(pvFile);
  ++h->fs->calls.read;
  const std::vector<uint8_t>& data = h->fs->files[h->path];
  size_t want = size * count;
  // A position past the end yields 0 instead of wrapping the unsigned subtraction. With 10 bytes,
  // position 8 and 4 wanted, 2 are read; the next call returns 0.
  size_t have = h->pos < static_cast<int64_t>(data.size()) ? data.size() - static_cast<size_t>(h->pos) : 0;
  size_t n = std::min(want, have);
  if (n != 0) memcpy(pvBuf, data.data() + h->pos, n);
  h->pos += static_cast<int64_t>(n);
  return n;
}

int32_t fakeSeek64(void* pvFile, int64_t s64Offset, int32_t s32Origin) {
  FakeHandle* h = asHandle(pvFile);
  ++h->fs->calls.seek;
  // A forced result leaves the position untouched and sets errno, so callers can test how they
  // report it.
  if (h->fs->seekResult != 0) {
    errno = h->fs->seekErrno;
    return h->fs->seekResult;
  }
  if (s32Origin != SEEK_SET || s64Offset < 0) return -1;
  h->pos = s64Offset;
  return 0;
}

int32_t fakeSeek32(void* pvFile, int32_t s32Offset, int32_t s32Origin) {
  return fakeSeek64(pvFile, s32Offset, s32Origin);
}

int64_t fakeTell64(void* pvFile) {
  FakeHandle* h = asHandle(pvFile);
  ++h->fs->calls.tell;
  return h->fs->failTell ? -1 : h->pos;
}

int32_t fakeTell32(void* pvFile) { return static_cast<int32_t>(fakeTell64(pvFile)); }

int32_t fakeClose(void* pvFile) {
  FakeHandle* h = asHandle(pvFile);
  ++h->fs->calls.close;
  // The handle itself is released by FakeIo, so a failed close can be retried.
  return h->fs->failClose ? -1 : 0;
}

int32_t fakeEof(void*) { return 0; }

int32_t fakeFlush(void*) { return 0; }

size_t fakeWrite(const void* pvBuf, size_t size, size_t count, void* pvFile) {
  FakeHandle* h = asHandle(pvFile);
  FakeFs* fs = h->fs;
  ++fs->calls.write;
  size_t n = size * count;
  if (fs->writeFault != WriteFault::None) {
    // The budget is spent only while a fault is set. With Short and goodWrites 2, two writes pass
    // whole and a third of 8 bytes stores and returns 7; a single byte still passes whole.
    if (fs->goodWrites > 0) {
      --fs->goodWrites;
    } else if (fs->writeFault == WriteFault::Zero) {
      return 0;
    } else {
      n = n > 1 ? n - 1 : n;
    }
  }
  // Holds the size asked for, not the size stored; a Zero fault returns earlier and adds no entry.
  fs->writeSizes.push_back(size * count);
  std::vector<uint8_t>& data = fs->files[h->path];
  // Only grows the file, filling gaps with zeros: 4 bytes, position 6 and a 2-byte write give 8
  // bytes, with bytes 4 and 5 zero.
  if (data.size() < static_cast<size_t>(h->pos) + n) data.resize(static_cast<size_t>(h->pos) + n);
  memcpy(data.data() + h->pos, pvBuf, n);
  h->pos += static_cast<int64_t>(n);
  return n;
}

int32_t fakeRemove(const char* pszPath) {
  ++g_fakeFs->calls.remove;
  g_fakeFs->removed.push_back(pszPath);
  return g_fakeFs->files.erase(pszPath) == 1 ? 0 : -1;
}

// stdio slots.
void* stdioOpen(const char* pszPath, const char* pszMode, uint32_t) { return fopen64(pszPath, pszMode); }
size_t stdioRead(void* b, size_t s, size_t c, void* f) { return fread(b, s, c, static_cast<FILE*>(f)); }
int32_t stdioSeek(void* f, int32_t o, int32_t w) { return fseek(static_cast<FILE*>(f), o, w); }
int32_t stdioTell(void* f) { return static_cast<int32_t>(ftell(static_cast<FILE*>(f))); }
int32_t stdioClose(void* f) { return fclose(static_cast<FILE*>(f)); }
int32_t stdioEof(void* f) { return feof(static_cast<FILE*>(f)); }
int32_t stdioFlush(void* f) { return fflush(static_cast<FILE*>(f)); }
size_t stdioWrite(const void* b, size_t s, size_t c, void* f) { return fwrite(b, s, c, static_cast<FILE*>(f)); }
int32_t stdioRemove(const char* p) { return remove(p); }
int32_t stdioSeek64(void* f, int64_t o, int32_t w) { return fseeko64(static_cast<FILE*>(f), o, w); }
int64_t stdioTell64(void* f) { return ftello64(static_cast<FILE*>(f)); }

}  // namespace

FakeIo::FakeIo() {
  g_fakeFs = &fs;
  // Both tables are filled by position, so the order must follow the fields of the callback
  // structs.
  callbacks.stMem = {fakeAlloc, fakeFree, fakeCompare, fakeCopy, fakeMove, fakeFill, fakeRealloc, {}};
  callbacks.stFile = {fakeOpen,  fakeRead,   fakeSeek32, fakeTell32, fakeClose, fakeEof, fakeFlush,
                      fakeWrite, fakeRemove, fakeSeek64, fakeTell64, nullptr,   nullptr};
}

FakeIo::~FakeIo() {
  // fakeClose frees nothing, so handles stay valid until here, closed or not.
  for (FakeHandle* h : fs.handles) delete h;
  g_fakeFs = nullptr;
}

void FakeIo::use32BitSlots() {
  callbacks.stFile.pfnSeek64 = nullptr;
  callbacks.stFile.pfnTell64 = nullptr;
}

FakeHandle* FakeIo::openHandle(const std::string& path, int64_t pos) {
  fs.handles.push_back(new FakeHandle{&fs, path, pos});
  // Creates an empty file if the path is new but keeps existing contents, unlike fakeOpen.
  fs.files[path];
  return fs.handles.back();
}

MemCallbacks heapMemCallbacks() {
  // The borrowed fake slots touch no shared state, so this table needs no live FakeIo.
  return {[](size_t n) { return calloc(1, n); }, free, fakeCompare, fakeCopy, fakeMove, fakeFill, realloc, {}};
}

FileCallbacks stdioFileCallbacks() {
  return {stdioOpen,  stdioRead,   stdioSeek,   stdioTell,   stdioClose, stdioEof, stdioFlush,
          stdioWrite, stdioRemove, stdioSeek64, stdioTell64, nullptr,    nullptr};
}

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> data(n);
  // The i / 251 term stops the bytes repeating every 256: index 0 gives 0, index 256 gives 1793 &
  // 0xff = 1.
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xff);
  return data;
}

std::string errorText(const LastError& err) {
  // The recorded length is capped to what the buffer can hold before its terminator.
  return std::string(err.szText, static_cast<size_t>(std::min(err.s32TextLen, LAST_ERROR_TEXT_SIZE - 1)));
}

}  // namespace bstest

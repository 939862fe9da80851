/*
 * Routes memory and file calls through a single shared State, so a test can count them, make
 * chosen ones fail and see their effects. The slot functions report to enter(), which counts the
 * call and consults the failure plan for that kind; the slots able to fail then return their error
 * value or go on to the C library. Memory slots also keep the live and peak figures, while file
 * slots use the handle-to-name map to match plans and the journal by file name. The State is a
 * plain static without locking, so calls have to come from one thread at a time. Tests set plans,
 * the spill directory and the journal filter first, then hand out the tables.
 */
#include "support/test_callbacks.h"

#include "component/mux_storage.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace mp4mux_test {
namespace {

constexpr size_t kCallKinds = static_cast<size_t>(Call::Count);

// One plan exists per call kind, so planning a second failure of the same kind replaces the first.
// u64Seen advances only for calls that match sPathPart, and only while a plan is set.
struct FailPlan {
  uint64_t u64Nth = 0; /* 0: none */
  bool bSticky = false;
  std::string sPathPart;
  uint64_t u64Seen = 0;
};

struct State {
  std::array<uint64_t, kCallKinds> au64Calls{};
  std::array<FailPlan, kCallKinds> astPlans{};
  // Maps each open FILE* to the name the caller passed, not to the host path, so path parts in
  // plans and in the journal match the caller's view.
  std::map<void*, std::string> handles;
  std::vector<std::string> opened;
  std::string sSpillDir;
  std::string sJournalPart;
  std::vector<JournalOp> journal;
  size_t liveBlocks = 0;
  size_t liveBytes = 0;
  size_t peakBytes = 0;
};

State& state() {
  static State s;
  return s;
}

// Counts the call and tells whether it is to fail. sName is the file the
// call concerns (empty when none).
bool enter(Call eCall, const std::string& sName = {}) {
  State& s = state();
  const auto i = static_cast<size_t>(eCall);
  ++s.au64Calls[i];
  FailPlan& plan = s.astPlans[i];
  if (plan.u64Nth == 0) return false;
  // Calls on other files return before u64Seen moves, so the n-th call means the n-th matching
  // one. A call without a name never matches a non-empty part.
  if (!plan.sPathPart.empty() && sName.find(plan.sPathPart) == std::string::npos) return false;
  ++plan.u64Seen;
  // With u64Nth 3, a one-off plan fails the third matching call and lets the fourth through; a
  // sticky plan fails the third, the fourth and those after.
  return plan.bSticky ? plan.u64Seen >= plan.u64Nth : plan.u64Seen == plan.u64Nth;
}

// An unknown or already closed handle gives an empty name, which matches no non-empty path part.
std::string nameOf(void* pvFile) {
  auto it = state().handles.find(pvFile);
  return it == state().handles.end() ? std::string() : it->second;
}

bool isSpillName(const char* pszName) {
  const size_t n = strlen(pszName);
  // The length test comes first, since a shorter name would make the pointer start before the
  // string.
  return n >= 4 && strcmp(pszName + n - 4, ".tmp") == 0;
}

// Each block carries its size in front of it.
constexpr size_t kHeader = 16;

// Returns zeroed memory kHeader bytes into the allocation, so the pointer must go back through
// tFree() or tRealloc(), never plain free(). A size of 0 still yields a non-null block that counts
// as live.
void* newBlock(size_t size) {
  auto* p = static_cast<uint8_t*>(calloc(1, size + kHeader));
  if (p == nullptr) return nullptr;
  memcpy(p, &size, sizeof(size));
  State& s = state();
  ++s.liveBlocks;
  s.liveBytes += size;
  s.peakBytes = std::max(s.peakBytes, s.liveBytes);
  return p + kHeader;
}

void* tAlloc(size_t size) {
  if (enter(Call::Alloc)) return nullptr;
  return newBlock(size);
}

void tFree(void* pv) {
  // Null frees are counted too, but leave the live figures alone.
  enter(Call::Free);
  if (pv == nullptr) return;
  auto* p = static_cast<uint8_t*>(pv) - kHeader;
  size_t size = 0;
  memcpy(&size, p, sizeof(size));
  State& s = state();
  --s.liveBlocks;
  s.liveBytes -= size;
  free(p);
}

int tCompare(const void* a, const void* b, size_t n) {
  enter(Call::Compare);
  return memcmp(a, b, n);
}
void* tCopy(void* d, const void* s, size_t n) {
  enter(Call::Copy);
  return memcpy(d, s, n);
}
void* tMove(void* d, const void* s, size_t n) {
  enter(Call::Move);
  return memmove(d, s, n);
}
void* tFill(void* d, int b, size_t n) {
  enter(Call::Fill);
  return memset(d, b, n);
}

void* tRealloc(void* pv, size_t size) {
  // A planned failure leaves the old block valid and still counted, as a failed realloc() does.
  if (enter(Call::Realloc)) return nullptr;
  if (pv == nullptr) return newBlock(size);
  auto* pOld = static_cast<uint8_t*>(pv) - kHeader;
  size_t oldSize = 0;
  // The old size is read before realloc(), which may move or release the old header.
  memcpy(&oldSize, pOld, sizeof(oldSize));
  auto* p = static_cast<uint8_t*>(realloc(pOld, size + kHeader));
  if (p == nullptr) return nullptr;
  memcpy(p, &size, sizeof(size));
  State& s = state();
  // The block count stays as it is and only bytes change: with 300 live bytes, growing a block
  // from 100 to 250 gives 450. Bytes gained by growing are not zeroed, unlike those from
  // newBlock().
  s.liveBytes = s.liveBytes - oldSize + size;
  s.peakBytes = std::max(s.peakBytes, s.liveBytes);
  return p + kHeader;
}

void* tOpen(const char* pszName, const char* pszMode, uint32_t) {
  const std::string sName = pszName != nullptr ? pszName : "";
  // Recorded before the outcome is known, so openedNames() also lists attempts that fail; a null
  // name appears as an empty string.
  state().opened.push_back(sName);
  if (enter(Call::Open, sName) || pszName == nullptr) return nullptr;
  FILE* f = fopen(hostPath(pszName).c_str(), pszMode);
  if (f != nullptr) state().handles[f] = sName;
  return f;
}

size_t tRead(void* buf, size_t size, size_t count, void* f) {
  if (enter(Call::Read, nameOf(f))) return 0;
  return fread(buf, size, count, static_cast<FILE*>(f));
}

int32_t tSeek(void* f, int32_t off, int32_t origin) {
  if (enter(Call::Seek, nameOf(f))) return -1;
  return fseeko(static_cast<FILE*>(f), off, origin);
}

int32_t tTell(void* f) {
  if (enter(Call::Tell, nameOf(f))) return -1;
  return static_cast<int32_t>(ftello(static_cast<FILE*>(f)));
}

int32_t tClose(void* f) {
  // The name is looked up before the handle is erased, or a plan limited to a path would not
  // match.
  const bool bFail = enter(Call::Close, nameOf(f));
  state().handles.erase(f);
  // The stream is closed even when failure is planned; just the result changes. The map entry must
  // go, because a later fopen() may return the same address.
  const int32_t r = fclose(static_cast<FILE*>(f));
  return bFail ? -1 : r;
}

int32_t tEof(void* f) {
  enter(Call::Eof, nameOf(f));
  return feof(static_cast<FILE*>(f));
}

int32_t tFlush(void* f) {
  if (enter(Call::Flush, nameOf(f))) return -1;
  return fflush(static_cast<FILE*>(f));
}

bool journaled(void* f) {
  const std::string& sPart = state().sJournalPart;
  // The empty check is needed because find() of an empty string succeeds on every name.
  return !sPart.empty() && nameOf(f).find(sPart) != std::string::npos;
}

size_t tWrite(const void* buf, size_t size, size_t count, void* f) {
  if (enter(Call::Write, nameOf(f))) return 0;
  // Taken before fwrite(), which moves the position past the data.
  const off_t pos = ftello(static_cast<FILE*>(f));
  const size_t written = fwrite(buf, size, count, static_cast<FILE*>(f));
  if (journaled(f) && pos >= 0) {
    const auto* p = static_cast<const uint8_t*>(buf);
    // After a short write only the accepted items are journaled: 7 of 10 items of 4 bytes give 28
    // bytes.
    state().journal.push_back(
        JournalOp{false, static_cast<uint64_t>(pos), std::vector<uint8_t>(p, p + written * size)});
  }
  return written;
}

int32_t tSync(void* f) {
  if (enter(Call::Sync, nameOf(f))) return -1;
  // Pushes stdio's buffer to the system without forcing it to disk. The sync mark is journaled
  // only if this succeeds.
  if (fflush(static_cast<FILE*>(f)) != 0) return -1;
  if (journaled(f)) state().journal.push_back(JournalOp{true, 0, {}});
  return 0;
}

int32_t tRemove(const char* pszName) {
  if (enter(Call::Remove, pszName != nullptr ? pszName : "") || pszName == nullptr) return -1;
  return unlink(hostPath(pszName).c_str());
}

int32_t tSeek64(void* f, int64_t off, int32_t origin) {
  if (enter(Call::Seek64, nameOf(f))) return -1;
  return fseeko(static_cast<FILE*>(f), off, origin);
}

int64_t tTell64(void* f) {
  if (enter(Call::Tell64, nameOf(f))) return -1;
  return ftello(static_cast<FILE*>(f));
}

int32_t tTruncate(void* f, int64_t s64Size) {
  if (enter(Call::Truncate, nameOf(f))) return -1;
  return muxPlainTruncate(f, s64Size);
}

}  // namespace

// Open handles and the journal with its filter survive a reset, so files opened earlier still
// resolve to their names.
void resetCallbacks() {
  State& s = state();
  s.au64Calls.fill(0);
  clearFailures();
  s.opened.clear();
  s.sSpillDir.clear();
  // Blocks still live remain counted, so the peak restarts from them and not from 0.
  s.peakBytes = s.liveBytes;
}

uint64_t callCount(Call eCall) { return state().au64Calls[static_cast<size_t>(eCall)]; }

void failCall(Call eCall, uint64_t u64Nth, bool bSticky) { failCallOn(eCall, std::string(), u64Nth, bSticky); }

void failCallOn(Call eCall, const std::string& sPathPart, uint64_t u64Nth, bool bSticky) {
  FailPlan& plan = state().astPlans[static_cast<size_t>(eCall)];
  plan = FailPlan{u64Nth, bSticky, sPathPart, 0};
}

void clearFailures() { state().astPlans.fill(FailPlan{}); }

size_t liveBlocks() { return state().liveBlocks; }
size_t liveBytes() { return state().liveBytes; }
size_t peakBytes() { return state().peakBytes; }
void resetPeak() { state().peakBytes = state().liveBytes; }

void setSpillDir(const std::string& sDir) { state().sSpillDir = sDir; }

// With spill directory "/s", "/a/b.tmp" becomes "/s/a/b.tmp": the leading slash is dropped but
// inner directories are kept and must already exist. pszName must not be null.
std::string hostPath(const char* pszName) {
  if (isSpillName(pszName) && !state().sSpillDir.empty()) {
    return state().sSpillDir + "/" + (pszName[0] == '/' ? pszName + 1 : pszName);
  }
  return pszName;
}

const std::vector<std::string>& openedNames() { return state().opened; }

void journalFiles(const std::string& sPathPart) {
  state().sJournalPart = sPathPart;
  state().journal.clear();
}

const std::vector<JournalOp>& journal() { return state().journal; }

MemCallbacks memCallbacks() {
  MemCallbacks m{};
  m.pfnAlloc = tAlloc;
  m.pfnFree = tFree;
  m.pfnCompare = tCompare;
  m.pfnCopy = tCopy;
  m.pfnMove = tMove;
  m.pfnFill = tFill;
  m.pfnRealloc = tRealloc;
  return m;
}

FileCallbacks fileCallbacks(bool bWith64) {
  FileCallbacks f{};
  f.pfnOpen = tOpen;
  f.pfnRead = tRead;
  f.pfnSeek = tSeek;
  f.pfnTell = tTell;
  f.pfnClose = tClose;
  f.pfnEof = tEof;
  f.pfnFlush = tFlush;
  f.pfnWrite = tWrite;
  f.pfnRemove = tRemove;
  f.pfnSeek64 = bWith64 ? tSeek64 : nullptr;
  f.pfnTell64 = bWith64 ? tTell64 : nullptr;
  f.pfnSync = tSync;
  f.pfnTruncate = tTruncate;
  return f;
}

BsCallbacks bsCallbacks(bool bWith64) { return BsCallbacks{memCallbacks(), fileCallbacks(bWith64)}; }

MuxCreateParam createParam(bool bWith64) { return MuxCreateParam{memCallbacks(), fileCallbacks(bWith64)}; }

// A file that cannot be opened gives the same empty vector as an empty file; fileExists() tells
// the two apart.
std::vector<uint8_t> readFile(const std::string& sPath) {
  std::vector<uint8_t> data;
  FILE* f = fopen(sPath.c_str(), "rb");
  if (f == nullptr) return data;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(f);
  return data;
}

bool fileExists(const std::string& sPath) {
  struct stat st {};
  return stat(sPath.c_str(), &st) == 0;
}

}  // namespace mp4mux_test

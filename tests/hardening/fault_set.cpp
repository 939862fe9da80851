/*
 * Lays forwarding wrappers over an inner set of memory and file callbacks, all working on one
 * process-wide state. reset() comes first in a run: it stores the inner set that faultParam() and
 * the wrappers read, and wipes earlier plans, so failNth(), fillDiskAt() and watch() follow it.
 * During the recording each wrapper of a counted kind asks failHere() whether to fail, then passes
 * the call on. What they gathered is read afterwards through the counters and shadowChanges().
 * Nothing here locks.
 */
#include "hardening/fault_set.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/hsm/hsm_soft.h"
#include "protect/ksc_engine.h"
#include "support/test_callbacks.h"

namespace hardening {
namespace {

constexpr size_t kKinds = static_cast<size_t>(Kind::Count);

struct State {
  MuxCreateParam stInner{};
  uint64_t au64Calls[kKinds] = {};
  // Count matches no real call, so nothing fails until failNth() picks a kind.
  Kind eFailKind = Kind::Count;
  uint64_t u64FailNth = 0;
  bool bFired = false;
  // While this is empty the disk limit is off, whatever u64DiskLimit holds.
  std::string sDiskPart;
  uint64_t u64DiskLimit = UINT64_MAX;
  // Open handles with the name each was opened under; the map's size is the open file count.
  std::map<void*, std::string> files;
  size_t liveBlocks = 0;
  std::string sWatch;
  std::vector<uint8_t> shadow;
  // Grows in step with shadow; positions no write covered stay false and are not compared.
  std::vector<bool> mask;
};

State& st() {
  static State s;
  return s;
}

// Counts the call; true when it is the one to fail.
bool failHere(Kind eKind) {
  State& s = st();
  // Counts even when no failure is planned. The test is for equality, so with n = 3 calls 1 and 2
  // pass, the third fails and the fourth passes again.
  const uint64_t n = ++s.au64Calls[static_cast<size_t>(eKind)];
  if (s.eFailKind != eKind || n != s.u64FailNth) return false;
  s.bFired = true;
  return true;
}

// Asks the inner set directly: going through wTell would count a call the engine never made, and
// might fail it.
int64_t innerTell(void* f) {
  const FileCallbacks& in = st().stInner.stFileCb;
  return in.pfnTell64 != nullptr ? in.pfnTell64(f) : in.pfnTell(f);
}

void keepShadow(void* f, int64_t s64Pos, const void* pv, size_t n) {
  State& s = st();
  // Once a failure has fired the shadow is frozen, so it holds only what was written before.
  if (s.bFired || s64Pos < 0 || n == 0 || s.sWatch.empty()) return;
  auto it = s.files.find(f);
  if (it == s.files.end() || it->second != s.sWatch) return;
  const size_t end = static_cast<size_t>(s64Pos) + n;
  // Eight bytes at 100 on a 40-byte shadow grow it to 108 and leave 40 to 99 unmasked.
  if (s.shadow.size() < end) {
    s.shadow.resize(end);
    s.mask.resize(end);
  }
  memcpy(s.shadow.data() + s64Pos, pv, n);
  for (size_t i = static_cast<size_t>(s64Pos); i < end; ++i) s.mask[i] = true;
}

void* wAlloc(size_t size) {
  if (failHere(Kind::Alloc)) return nullptr;
  void* p = st().stInner.stMemCb.pfnAlloc(size);
  if (p != nullptr) ++st().liveBlocks;
  return p;
}

void wFree(void* p) {
  // Freeing null releases no block, and counting it could wrap the unsigned counter.
  if (p != nullptr) --st().liveBlocks;
  st().stInner.stMemCb.pfnFree(p);
}

int wCompare(const void* a, const void* b, size_t n) { return st().stInner.stMemCb.pfnCompare(a, b, n); }
void* wCopy(void* d, const void* s, size_t n) { return st().stInner.stMemCb.pfnCopy(d, s, n); }
void* wMove(void* d, const void* s, size_t n) { return st().stInner.stMemCb.pfnMove(d, s, n); }
void* wFill(void* d, int b, size_t n) { return st().stInner.stMemCb.pfnFill(d, b, n); }

void* wRealloc(void* p, size_t size) {
  if (failHere(Kind::Realloc)) return nullptr;
  void* q = st().stInner.stMemCb.pfnRealloc(p, size);
  // Only a call with a null pointer adds a block; resizing keeps the count, and so does a failure,
  // which leaves the old block alive.
  if (p == nullptr && q != nullptr) ++st().liveBlocks;
  return q;
}

void* wOpen(const char* pszName, const char* pszMode, uint32_t u32Cache) {
  if (failHere(Kind::Open)) return nullptr;
  void* f = st().stInner.stFileCb.pfnOpen(pszName, pszMode, u32Cache);
  if (f != nullptr) st().files[f] = pszName != nullptr ? pszName : "";
  return f;
}

size_t wRead(void* buf, size_t size, size_t count, void* f) {
  return st().stInner.stFileCb.pfnRead(buf, size, count, f);
}

int32_t wSeek(void* f, int32_t off, int32_t origin) {
  if (failHere(Kind::Seek)) return -1;
  return st().stInner.stFileCb.pfnSeek(f, off, origin);
}

int32_t wSeek64(void* f, int64_t off, int32_t origin) {
  if (failHere(Kind::Seek)) return -1;
  return st().stInner.stFileCb.pfnSeek64(f, off, origin);
}

int32_t wTell(void* f) {
  if (failHere(Kind::Tell)) return -1;
  return st().stInner.stFileCb.pfnTell(f);
}

int64_t wTell64(void* f) {
  if (failHere(Kind::Tell)) return -1;
  return st().stInner.stFileCb.pfnTell64(f);
}

int32_t wClose(void* f) {
  const bool bFail = failHere(Kind::Close);
  st().files.erase(f);
  const int32_t r = st().stInner.stFileCb.pfnClose(f);
  return bFail ? -1 : r;
}

int32_t wEof(void* f) { return st().stInner.stFileCb.pfnEof(f); }
int32_t wFlush(void* f) { return st().stInner.stFileCb.pfnFlush(f); }

size_t wWrite(const void* buf, size_t size, size_t count, void* f) {
  if (failHere(Kind::Write)) return 0;
  State& s = st();
  // Taken before the write moves the position: both the limit and the shadow need where it starts.
  const int64_t s64Pos = innerTell(f);
  size_t allowed = count;
  auto it = s.files.find(f);
  if (!s.sDiskPart.empty() && it != s.files.end() && it->second.find(s.sDiskPart) != std::string::npos && size != 0) {
    // Whole elements only: with limit 100, position 90, size 4 and count 5 the room is 10, so 2
    // elements go through. A failed tell or a position past the limit leaves no room.
    const uint64_t room = s64Pos >= 0 && static_cast<uint64_t>(s64Pos) < s.u64DiskLimit ? s.u64DiskLimit - s64Pos : 0;
    allowed = std::min<uint64_t>(count, room / size);
  }
  size_t written = allowed != 0 ? s.stInner.stFileCb.pfnWrite(buf, size, allowed, f) : 0;
  // The protected stream reports a failed write as all ones.
  if (written > allowed) written = 0;
  // Must precede setting bFired below, or the part of a short write that did fit would be missing
  // from the shadow.
  keepShadow(f, s64Pos, buf, written * size);
  if (written < count) {
    s.bFired = true;
    errno = ENOSPC;
  }
  return written;
}

int32_t wRemove(const char* pszName) { return st().stInner.stFileCb.pfnRemove(pszName); }

int32_t wTruncate(void* f, int64_t s64Size) { return st().stInner.stFileCb.pfnTruncate(f, s64Size); }

}  // namespace

const char* kindName(Kind eKind) {
  static const char* const names[] = {"allocate", "reallocate", "open", "write", "seek", "tell", "close"};
  return names[static_cast<size_t>(eKind)];
}

void reset(const MuxCreateParam& stInner) {
  State& s = st();
  // Carried over the wipe so that blocks still held stay counted and their later release does not
  // wrap the counter.
  const size_t live = s.liveBlocks;
  s = State{};
  s.stInner = stInner;
  s.liveBlocks = live;
}

MuxCreateParam faultParam() {
  MuxCreateParam p{};
  p.stMemCb = {wAlloc, wFree, wCompare, wCopy, wMove, wFill, wRealloc, {}};
  // Optional entries stay null where the inner set has none, since their wrappers would call
  // through that null pointer.
  const FileCallbacks& in = st().stInner.stFileCb;
  p.stFileCb = {wOpen,
                wRead,
                wSeek,
                wTell,
                wClose,
                wEof,
                wFlush,
                wWrite,
                wRemove,
                in.pfnSeek64 != nullptr ? wSeek64 : nullptr,
                in.pfnTell64 != nullptr ? wTell64 : nullptr,
                nullptr,
                in.pfnTruncate != nullptr ? wTruncate : nullptr};
  return p;
}

// The count runs from the last reset(), not from here, so the plan is set before the calls begin;
// 0 never fires.
void failNth(Kind eKind, uint64_t u64Nth) {
  st().eFailKind = eKind;
  st().u64FailNth = u64Nth;
}

// The limit applies to positions, so patching a header near the start still works once the disk is
// full.
void fillDiskAt(const std::string& sPathPart, uint64_t u64Limit) {
  st().sDiskPart = sPathPart;
  st().u64DiskLimit = u64Limit;
}

uint64_t calls(Kind eKind) { return st().au64Calls[static_cast<size_t>(eKind)]; }
bool fired() { return st().bFired; }
size_t liveBlockCount() { return st().liveBlocks; }
size_t openFiles() { return st().files.size(); }
void watch(const std::string& sName) { st().sWatch = sName; }
const std::vector<uint8_t>& shadow() { return st().shadow; }
const std::vector<bool>& shadowMask() { return st().mask; }

std::string shadowChanges(const std::string& sPath) {
  const std::vector<uint8_t>& want = shadow();
  const std::vector<bool>& mask = shadowMask();
  // With nothing recorded the file is not even read, so it need not exist.
  if (want.empty()) return {};
  const std::vector<uint8_t> disk = mp4mux_test::readFile(sPath);
  if (disk.size() < want.size()) return "the file lost bytes it had";
  constexpr uint8_t kMdat[] = {'m', 'd', 'a', 't'};
  const auto itMdat = std::search(disk.begin(), disk.end(), std::begin(kMdat), std::end(kMdat));
  const auto mdatType = static_cast<size_t>(itMdat - disk.begin());
  // Covers the four size bytes before the type, the type, and the eight bytes after it: a type at
  // 40 exempts 36 to 51. Adding 4 to i avoids an unsigned underflow when the type lies near the
  // start.
  const auto isMdatSize = [&](size_t i) { return i + 4 >= mdatType && i < mdatType + 12; };
  for (size_t i = 0; i < want.size(); ++i) {
    if (mask[i] && disk[i] != want[i] && !isMdatSize(i))
      return "byte " + std::to_string(i) + " changed after the failure";
  }
  return {};
}

bool startProtectedLayer(const std::string& sOtpPath) {
  static const std::array<uint8_t, 16> kKey{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8};
  static const std::array<uint8_t, 16> kWrap{0xA5, 0x5A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 9, 8, 7, 6, 5, 4, 3, 2};
  static const std::array<uint8_t, 16> kIv{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  if (hsm_soft_install(sOtpPath.c_str()) != 0) return false;
  const KscInitParams params = {kKey.data(), 0, kWrap.data(), 16, kIv.data(), 16};
  return ovu_ksc_5078_init(&params, KSC_KEY_SOURCE_DATA_KEY, 0, 4) == 0;
}

bool stopProtectedLayer() {
  // The layer closes while the module is still installed; the module is then removed even if
  // closing failed.
  const bool bClosed = ovu_ksc_5078_close() == 0;
  hsm_soft_uninstall();
  return bClosed;
}

}  // namespace hardening

// A callback set laid over another one (the plain test set or the
// encrypted set) that fails the n-th call of one kind, or every write of a
// file once it would reach past a given size (a full disk). It counts
// calls, live memory blocks and open files, and keeps a shadow of the bytes
// that reached one watched file before the first failure.
#ifndef MP4MUX_TESTS_HARDENING_FAULT_SET_H
#define MP4MUX_TESTS_HARDENING_FAULT_SET_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/mp4mux.h"

namespace hardening {

enum class Kind { Alloc, Realloc, Open, Write, Seek, Tell, Close, Count };
const char* kindName(Kind eKind);
constexpr Kind kAllKinds[] = {Kind::Alloc, Kind::Realloc, Kind::Open, Kind::Write, Kind::Seek, Kind::Tell, Kind::Close};

// Forgets every plan, counter and the shadow; inner is the set the calls go to.
void reset(const MuxCreateParam& stInner);
MuxCreateParam faultParam();

// The n-th call (1-based) of the kind from now on fails as the C library
// would fail it (NULL, 0, -1) without doing anything; a failing close still
// closes, so that nothing is left open.
void failNth(Kind eKind, uint64_t u64Nth);
// Writes to a file whose name contains sPathPart that would end past
// u64Limit bytes write only up to it and report the shortfall (ENOSPC).
void fillDiskAt(const std::string& sPathPart, uint64_t u64Limit);

uint64_t calls(Kind eKind);
bool fired();  // the planned failure took place

size_t liveBlockCount();
size_t openFiles();

// Bytes the watched file received before the first failure, with a mask of
// the positions they cover.
void watch(const std::string& sName);
const std::vector<uint8_t>& shadow();
const std::vector<bool>& shadowMask();
// What became of those bytes in the file at sPath, or empty when every one
// is still there. The finish that follows a failure patches the size of
// mdat (its 64-bit form too) in the header written first: those bytes may
// differ.
std::string shadowChanges(const std::string& sPath);

// The protected layer over the software security module (its key store in
// sOtpPath) with the fixed key, vector and wrapped value of these tests;
// false when either would not start.
bool startProtectedLayer(const std::string& sOtpPath);
// False when the layer did not close cleanly.
bool stopProtectedLayer();

}  // namespace hardening

#endif

// A callback set for tests: plain stdio files, a counting allocator, call
// counters per slot and planned failures of the n-th call of a kind.
//
// Names ending in ".tmp" (the sample tables' spill files) are placed in the
// directory given to setSpillDir(); every other name is used as given.
#ifndef MP4MUX_TESTS_SUPPORT_TEST_CALLBACKS_H
#define MP4MUX_TESTS_SUPPORT_TEST_CALLBACKS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bitstream/bs_types.h"
#include "engine/mp4mux.h"
#include "support/temp_dir.h"

namespace mp4mux_test {

enum class Call {
  Alloc,
  Free,
  Compare,
  Copy,
  Move,
  Fill,
  Realloc,
  Open,
  Read,
  Seek,
  Tell,
  Close,
  Eof,
  Flush,
  Write,
  Remove,
  Seek64,
  Tell64,
  Sync,
  Truncate,
  Count
};

// Zeroes the counters, drops every failure plan and the spill directory.
// Live-allocation figures are kept: blocks allocated before still count.
void resetCallbacks();

uint64_t callCount(Call eCall);

// The n-th call of the kind from now on (1-based) fails; with bSticky that
// call and every later one fails. A failed call returns what the C library
// returns on failure (NULL, 0 or -1) and has no effect. Compare, copy, move,
// fill and free are counted only and never fail.
void failCall(Call eCall, uint64_t u64Nth, bool bSticky = false);
// Same, but only calls on files whose name contains sPathPart count (open,
// remove, and every call taking a handle opened under such a name).
void failCallOn(Call eCall, const std::string& sPathPart, uint64_t u64Nth, bool bSticky = false);
void clearFailures();

// Blocks and bytes currently allocated through the memory table, and the
// highest byte count seen since the last resetPeak().
size_t liveBlocks();
size_t liveBytes();
size_t peakBytes();
void resetPeak();

void setSpillDir(const std::string& sDir);
// Where the open and remove slots place a name.
std::string hostPath(const char* pszName);
// Names given to the open slot since the last reset, in call order.
const std::vector<std::string>& openedNames();

MemCallbacks memCallbacks();
// bWith64: fill the optional 64-bit seek and tell slots.
FileCallbacks fileCallbacks(bool bWith64 = true);
BsCallbacks bsCallbacks(bool bWith64 = true);
MuxCreateParam createParam(bool bWith64 = true);

// What the write and sync slots did to the files whose name contains the
// part given to journalFiles() (none: no journal), in call order: a write
// with its file offset and bytes, or a sync. Kept until the next call of
// journalFiles().
struct JournalOp {
  bool bSync = false;
  uint64_t u64Offset = 0;
  std::vector<uint8_t> bytes;
};
void journalFiles(const std::string& sPathPart);
const std::vector<JournalOp>& journal();

std::vector<uint8_t> readFile(const std::string& sPath);
bool fileExists(const std::string& sPath);

}  // namespace mp4mux_test

#endif

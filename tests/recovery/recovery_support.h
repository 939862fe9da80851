// Recordings with recovery checkpoints through the test callback set, the
// output's write journal, and a reader of checkpoint records of its own
// (its own CRC too), so that the tests do not check the engine against
// itself.
#ifndef MP4MUX_TESTS_RECOVERY_RECOVERY_SUPPORT_H
#define MP4MUX_TESTS_RECOVERY_RECOVERY_SUPPORT_H

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "hardening/recording.h"
#include "support/test_callbacks.h"

namespace recovery {

// The wall clock, in microseconds, at which frame n (of decoding time ms)
// is handed over; the open is at 0.
using WallClock = std::function<uint64_t(size_t n, uint32_t ms)>;
// A live recorder: frames come at the pace of their media time.
inline uint64_t livePace(size_t, uint32_t ms) { return uint64_t{ms} * 1000; }

struct Settings {
  WallClock wall = livePace;
  uint32_t u32Options = MUX_OPT_STCO32 | MUX_OPT_CHECKPOINT;
  uint32_t u32IntervalMs = 200;
  uint32_t u32CacheSize = 16384;
  bool bMeta = true;                                      // a "meta" line per video frame
  size_t stopAfter = std::numeric_limits<size_t>::max();  // frames; fewer than all: no finish
  bool bFinishEarly = false;                              // finish after stopAfter frames all the same
};

struct Recorded {
  size_t framesFed = 0;
  std::vector<size_t> journalAtFrame;           // journal length before each frame fed
  size_t journalAtFinish = 0;                   // and before the finish, when there was one
  std::vector<hardening::Timed> order;          // what was fed, in order
  std::vector<mp4mux_test::JournalOp> journal;  // the output's writes and syncs up to the stop
  std::string sMeta;                            // every metadata byte fed
};

// Records the streams into sPath. A recording stopped early is not finished
// (unless bFinishEarly): the file is what the journal's writes left, as a
// kill leaves it.
Recorded record(const hardening::Streams& streams, const std::string& sPath, const Settings& settings);
std::string metaLine(size_t videoIndex);

// The file the journal's first u64Ops operations leave, the last of them
// cut to u64LastBytes bytes.
std::vector<uint8_t> replay(const std::vector<mp4mux_test::JournalOp>& journal, size_t ops, size_t lastBytes);
void writeFile(const std::string& sPath, const std::vector<uint8_t>& data);

struct Sample {
  uint64_t u64Offset;
  uint32_t u32Size;
  uint32_t u32Time;
  int32_t s32CompositionOffset;
  uint32_t u32Flags;
};

struct Record {
  uint64_t u64Offset = 0;
  uint64_t u64Size = 0;
  uint32_t u32Id = 0;
  uint32_t u32Sequence = 0;
  uint64_t u64Previous = 0;
  bool bDescription = false;
  std::map<uint32_t, std::vector<Sample>> samples;  // by track slot
  std::string sPrivate;                             // private bytes, in order
};

uint32_t crc32Bitwise(std::span<const uint8_t> data);
// Every record with a good CRC, in file order.
std::vector<Record> findRecords(std::span<const uint8_t> file);

}  // namespace recovery

#endif

// Runs an Annex B splitter in a thread of its own, a few hundred KiB ahead
// of the reader: finding the start codes of a large stream costs about as
// much as recording it, and so it overlaps the recording instead of
// preceding each picture.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "es/annexb_splitter.h"

namespace mp4rec {

class SplitAhead {
 public:
  // A batch is handed over once it holds this many bytes or units.
  static constexpr uint64_t kBatchBytes = 256 * 1024;
  static constexpr size_t kBatchUnits = 256;
  // Batches split and not yet taken; the reader holds one more.
  static constexpr size_t kBatchesAhead = 2;

  // Starts splitting; the splitter must outlive this object and is not
  // to be touched until stop() (or the end of the units) has been seen.
  // Where no thread can be started, next() splits in the calling thread.
  explicit SplitAhead(AnnexBSplitter& splitter);
  ~SplitAhead();
  SplitAhead(const SplitAhead&) = delete;
  SplitAhead& operator=(const SplitAhead&) = delete;

  // The next access unit, as splitter.next() would return it; nothing at
  // the end of the stream or at the splitter's first problem.
  std::optional<AccessUnit> next();
  // Ends the splitting thread; afterwards the splitter may be read (its
  // error(), for one) and next() returns nothing more.
  void stop();

 private:
  // Each unit keeps the buffer its bytes lie in alive.
  using Batch = std::vector<AccessUnit>;

  void run();
  void fill(Batch& batch, bool& end);

  AnnexBSplitter& splitter_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> ready_;   // split, in order
  std::vector<Batch> spare_;  // emptied, kept for their capacity
  bool finished_ = false;     // the splitter returned nothing
  bool stopping_ = false;
  std::thread thread_;
  bool threaded_ = false;
  // The reader's side: the batch being handed out.
  Batch current_;
  size_t position_ = 0;
  bool stopped_ = false;
};

}  // namespace mp4rec

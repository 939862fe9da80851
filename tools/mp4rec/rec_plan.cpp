/*
 * Works out times, file names and metadata records for a recording, and leaves the cut decision
 * itself to cutAt. Times are computed from a running index, not summed, so rounding errors do not
 * build up. MetaAttacher holds one line read ahead, which peek fills and take or remaining
 * consumes.
 */
#include "mp4rec/rec_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mp4rec {

int64_t videoFrameMs(uint64_t n, double fps) {
  return static_cast<int64_t>(std::llround(static_cast<double>(n) * 1000.0 / fps));
}

int64_t sampleMs(uint64_t n, uint32_t rate) {
  // The 128-bit product keeps a large n from overflowing.
  if (rate == 0) return 0;
  // Rounded, so that 1024-sample AAC frames at 48 kHz alternate 21 and
  // 22 ms instead of drifting.
  return static_cast<int64_t>((static_cast<unsigned __int128>(n) * 1000 + rate / 2) / rate);
}

CutChoice startsSegment(const AccessUnit& next, const AccessUnit* after, int64_t sinceStartMs, int64_t segmentMs) {
  const std::optional<PictureKind> following = after != nullptr ? std::optional(after->kind) : std::nullopt;
  return cutAt(next.kind, following, sinceStartMs, segmentMs);
}

bool MetaAttacher::peek() {
  // Once the source has returned nothing, it is not asked again.
  if (!ahead_ && !ended_) {
    ahead_ = next_();
    ended_ = !ahead_;
  }
  return ahead_.has_value();
}

const std::string& MetaAttacher::take(int64_t pictureMs, int64_t fileStartMs) {
  record_.clear();
  // Stops at the first line still to come, so an earlier-timed line behind it waits too.
  while (peek() && ahead_->ms + originMs_ <= pictureMs) {
    // A line at 990 ms carried by a file's first picture at 1000 ms gets 0, not -10.
    record_ += std::to_string(std::max<int64_t>(ahead_->ms + originMs_ - fileStartMs, 0));
    record_ += '\t';
    record_ += ahead_->text;
    record_ += '\n';
    ahead_.reset();
  }
  return record_;
}

size_t MetaAttacher::remaining() {
  size_t count = 0;
  while (peek()) {
    ahead_.reset();
    ++count;
  }
  return count;
}

std::string segmentFileName(const std::string& name, size_t index, bool segmented) {
  if (!segmented) return name + ".mp4";
  char number[24];
  // Index 0 gives "_001"; index 999 widens to "_1000".
  std::snprintf(number, sizeof(number), "_%03zu", index + 1);
  return name + number + ".mp4";
}

std::string defaultName(const std::string& videoPath) {
  std::string base = videoPath.substr(videoPath.find_last_of('/') + 1);
  const size_t dot = base.find_last_of('.');
  // A leading dot is no extension: ".h264" stays whole.
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  // Leave nothing that would read as the side-location separator.
  std::replace(base.begin(), base.end(), '!', '_');
  return base.empty() ? std::string("recording") : base;
}

std::string dirPrefix(const std::string& dir) {
  if (dir.empty()) return "./";
  return dir.back() == '/' ? dir : dir + "/";
}

}  // namespace mp4rec

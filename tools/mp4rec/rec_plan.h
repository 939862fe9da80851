// What a recording feeds the component, decided as it goes: media times,
// the cut into segments, where metadata lines attach, and the names of the
// files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "es/annexb_splitter.h"
#include "mp4rec/meta_file.h"
#include "mp4rec/rec_cut.h"

namespace mp4rec {

// Time of picture n of a stream at fps frames a second, in milliseconds.
int64_t videoFrameMs(uint64_t n, double fps);
// Time of sample index n at rate samples a second, in milliseconds.
int64_t sampleMs(uint64_t n, uint32_t rate);

// Whether next, a picture sinceStartMs after the first picture of the
// current segment, starts a new one (see cutAt); after is the unit that
// follows it, nullptr at the end of the stream.
CutChoice startsSegment(const AccessUnit& next, const AccessUnit* after, int64_t sinceStartMs, int64_t segmentMs);

// The metadata record each picture carries: the lines whose time falls at
// or before it and after the previous picture, each as
// "MILLISECONDS<TAB>TEXT\n" with the time counted from the first picture of
// the picture's file, so that every file places its lines on its own video.
// Lines are read as the pictures go, one ahead; a line whose time has
// passed goes with the next picture.
class MetaAttacher {
 public:
  // The next line, nothing after the last.
  using NextLine = std::function<std::optional<MetaLine>()>;

  // Line times count from the first picture, which lies at originMs.
  MetaAttacher(NextLine next, int64_t originMs) : next_(std::move(next)), originMs_(originMs) {}

  // Valid until the next call.
  const std::string& take(int64_t pictureMs, int64_t fileStartMs);
  // Lines left after the last picture; reads them to the end.
  size_t remaining();
  // Reads the next line, if not read yet: whether there is one.
  bool peek();

 private:
  NextLine next_;
  int64_t originMs_;
  std::optional<MetaLine> ahead_;
  bool ended_ = false;
  std::string record_;
};

// File name of segment index (0-based) for an explicit name: NAME.mp4, or
// NAME_001.mp4 and on when the recording is segmented.
std::string segmentFileName(const std::string& name, size_t index, bool segmented);

// The default explicit name: the video file's name without its directory
// and extension.
std::string defaultName(const std::string& videoPath);

// dir as the component's directory prefix: with a trailing '/'.
std::string dirPrefix(const std::string& dir);

}  // namespace mp4rec

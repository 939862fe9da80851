// Where a new file may start when a recording is cut into segments. Made
// for one pass over the stream: it looks at one picture and, through the
// next one, at what follows it (a CRA picture's leading pictures come
// right after it in decoding order).
#pragma once

#include <cstdint>
#include <optional>

#include "es/es_types.h"

namespace mp4rec {

struct CutChoice {
  bool cut = false;
  // The new file starts at a CRA picture whose RASL pictures refer to the
  // file before: they cannot be decoded in the new file.
  bool leadingLost = false;
};

// elapsedMs: from the start of the current file to this picture; next:
// the picture after it, nothing at the end of the stream. Once segmentMs
// has elapsed the file is cut at the first picture that decodes with all
// after it on its own: IDR, BLA, or CRA without RASL pictures after it.
// When twice segmentMs has elapsed with none, it is cut at the next CRA.
CutChoice cutAt(PictureKind current, std::optional<PictureKind> next, int64_t elapsedMs, int64_t segmentMs);

}  // namespace mp4rec

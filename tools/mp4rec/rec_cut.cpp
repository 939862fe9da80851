/*
 * Decides from one picture, its successor and the elapsed time whether to cut: with segmentMs
 * 60000, a CRA followed by RASL waits until 120000.
 */
#include "mp4rec/rec_cut.h"

namespace mp4rec {

CutChoice cutAt(PictureKind current, std::optional<PictureKind> next, int64_t elapsedMs, int64_t segmentMs) {
  if (segmentMs <= 0 || elapsedMs < segmentMs) return {};
  if (current == PictureKind::idr || current == PictureKind::bla) return {true, false};
  if (current != PictureKind::cra) return {};
  const bool leading = next == PictureKind::rasl;
  if (!leading) return {true, false};
  if (elapsedMs >= 2 * segmentMs) return {true, true};
  return {};
}

}  // namespace mp4rec

// Types shared by the elementary-stream readers of the recorder tool.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mp4rec {

using Bytes = std::span<const uint8_t>;

// What the first slice of a picture tells about decoding from it: IDR and
// BLA pictures (and a CRA picture without RASL pictures after it) start a
// file that decodes whole; RASL pictures refer to pictures before the CRA
// picture they lead; every other picture is "other" (RADL pictures among
// them: they decode from their IRAP picture).
enum class PictureKind { other, idr, bla, cra, rasl };

// Where and why parsing of an input stopped (or, as a warning, what was
// tolerated). Offsets are absolute byte positions in the input.
struct EsError {
  uint64_t offset = 0;
  std::string message;
};

}  // namespace mp4rec

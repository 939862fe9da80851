// Types shared by the elementary-stream readers of the recorder tool.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mp4rec {

using Bytes = std::span<const uint8_t>;

// Where and why parsing of an input stopped (or, as a warning, what was
// tolerated). Offsets are absolute byte positions in the input.
struct EsError {
    uint64_t offset = 0;
    std::string message;
};

}  // namespace mp4rec

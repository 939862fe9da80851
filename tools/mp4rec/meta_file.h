// Timed metadata for a recording: text lines "MILLISECONDS<TAB>TEXT".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mp4rec {

struct MetaLine {
    int64_t ms = 0;
    std::string text;
};

// Lines come out ordered by time (stable for equal times). Empty lines are
// skipped. Empty on success, else what is wrong and on which line.
std::string parseMetaFile(std::string_view text, std::vector<MetaLine>& lines);

}  // namespace mp4rec

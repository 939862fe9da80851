#include "mp4rec/meta_file.h"

#include <algorithm>
#include <charconv>

namespace mp4rec {

namespace {

// Far beyond any recording, and small enough that media-time sums stay exact.
constexpr int64_t kMaxMetaMs = int64_t{1} << 40;

}  // namespace

std::string parseMetaFile(std::string_view text, std::vector<MetaLine>& lines)
{
    lines.clear();
    size_t lineNo = 0;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        const size_t tab = line.find('\t');
        const std::string where = "line " + std::to_string(lineNo) + ": ";
        if (tab == std::string_view::npos)
            return where + "expected MILLISECONDS<TAB>TEXT";
        const std::string_view number = line.substr(0, tab);
        MetaLine entry;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), entry.ms);
        if (number.empty() || ec != std::errc() || end != number.data() + number.size() || entry.ms < 0 ||
            entry.ms > kMaxMetaMs)
            return where + "the time must be a whole number of milliseconds, not \"" + std::string(number) + "\"";
        entry.text = line.substr(tab + 1);
        lines.push_back(std::move(entry));
    }
    std::stable_sort(lines.begin(), lines.end(), [](const MetaLine& a, const MetaLine& b) { return a.ms < b.ms; });
    return {};
}

}  // namespace mp4rec

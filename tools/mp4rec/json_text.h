// Pieces of JSON text for the reports of the recorder tool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mp4rec {

// text as a JSON string, quotes included: the quote, the backslash and
// every control character escaped, bytes from 0x7f on as \u00XX (the
// reports hold ASCII only; anything else is a byte of a damaged file).
std::string jsonString(std::string_view text);

// value with at most places decimals, trailing zeros dropped ("29.97", "30").
std::string decimalText(double value, int places);

// A JSON number with up to six decimals and no trailing zeros; null for a
// value that is not finite.
std::string jsonNumber(double value);
inline std::string jsonNumber(uint64_t value) { return std::to_string(value); }

}  // namespace mp4rec

/*
 * Builds the string and number tokens the JSON reports are made of; jsonNumber is decimalText at
 * six places, with null for what JSON cannot write.
 */
#include "mp4rec/json_text.h"

#include <cmath>
#include <cstdio>

namespace mp4rec {

namespace {

constexpr int kJsonPlaces = 6;

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
          out += escaped;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string decimalText(double value, int places) {
  // Nothing that rounds to zero keeps a minus sign.
  if (std::fabs(value) < 0.5 * std::pow(10.0, -places)) value = 0;
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", places, value);
  std::string out = text;
  // With places 0 there is no point, and the zeros of 100 must stay.
  if (out.find('.') == std::string::npos) return out;
  while (out.back() == '0') out.pop_back();
  // 30.000000 has lost its zeros here and still ends in the point.
  if (out.back() == '.') out.pop_back();
  return out;
}

std::string jsonNumber(double value) { return std::isfinite(value) ? decimalText(value, kJsonPlaces) : "null"; }

}  // namespace mp4rec

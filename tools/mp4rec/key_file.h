// The key file of protected recordings: three lines "wrapped=", "kwk=" and
// "iv=", each with 32 hex digits (16 bytes).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace mp4rec {

using Key128 = std::array<uint8_t, 16>;

struct KeyMaterial {
  Key128 wrapped{};  // the data key wrapped with the key-wrapping key
  Key128 kwk{};      // the key-wrapping key
  Key128 iv{};
};

// Empty on success, else what is wrong and on which line.
std::string parseKeyFile(std::string_view text, KeyMaterial& key);
std::string formatKeyFile(const KeyMaterial& key);

// Reads and parses path; the message names the file.
std::string loadKeyFile(const std::string& path, KeyMaterial& key);

// Fills key with fresh random bytes and writes it to path, which must not
// exist yet, with permission bits 0600.
std::string writeNewKeyFile(const std::string& path);

}  // namespace mp4rec

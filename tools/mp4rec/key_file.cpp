/*
 * Reads, writes and creates the text form of three 16-byte keys. kFields ties the name on a line
 * to its member of KeyMaterial; parser and formatter both run over that table, so a new field
 * needs one entry there. The parsing, loading and creating functions report through the returned
 * string, where empty means success. Creation draws all random bytes before it makes the file, so
 * a failure there leaves nothing on disk.
 */
#include "mp4rec/key_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace mp4rec {

namespace {

constexpr size_t kMaxKeyFileSize = 4096;

struct Field {
  std::string_view name;
  Key128 KeyMaterial::*member;
};

constexpr Field kFields[] = {
    {"wrapped", &KeyMaterial::wrapped},
    {"kwk", &KeyMaterial::kwk},
    {"iv", &KeyMaterial::iv},
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The carriage return is taken off the back only, which lets files with CRLF line ends parse.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// On false, out may already hold the bytes before the bad digit.
bool parseHex(std::string_view hex, Key128& out) {
  if (hex.size() != out.size() * 2) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = hexDigit(hex[2 * i]);
    const int lo = hexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

std::string hex(const Key128& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

// Fields are stored as their lines are read, so after an error key can be partly filled and must
// not be used.
std::string parseKeyFile(std::string_view text, KeyMaterial& key) {
  bool seen[std::size(kFields)] = {};
  size_t lineNo = 0;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    // Without a newline eol is npos and substr takes the rest, so the last line needs no end.
    const std::string_view line = trim(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    ++lineNo;
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    const std::string_view name = trim(line.substr(0, eq));
    bool known = false;
    // A line without '=' skips this loop, stays unknown and is refused below.
    for (size_t f = 0; f < std::size(kFields) && eq != std::string_view::npos; ++f) {
      if (kFields[f].name != name) continue;
      known = true;
      if (seen[f]) return "line " + std::to_string(lineNo) + ": " + std::string(name) + "= given twice";
      if (!parseHex(trim(line.substr(eq + 1)), key.*kFields[f].member))
        return "line " + std::to_string(lineNo) + ": " + std::string(name) + "= wants 32 hex digits";
      seen[f] = true;
    }
    if (!known) return "line " + std::to_string(lineNo) + ": expected wrapped=, kwk= or iv=";
  }
  for (size_t f = 0; f < std::size(kFields); ++f) {
    if (!seen[f]) return std::string(kFields[f].name) + "= is missing";
  }
  return {};
}

std::string formatKeyFile(const KeyMaterial& key) {
  std::string out;
  for (const Field& f : kFields) out += std::string(f.name) + "=" + hex(key.*f.member) + "\n";
  return out;
}

std::string loadKeyFile(const std::string& path, KeyMaterial& key) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return path + ": cannot open the key file: " + std::strerror(errno);
  // One byte more than allowed, so that a file of exactly 4096 bytes can be told from a longer
  // one.
  std::string text(kMaxKeyFileSize + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxKeyFileSize) return path + ": not a key file (too long)";
  if (std::string error = parseKeyFile(text, key); !error.empty()) return path + ": " + error;
  return {};
}

std::string writeNewKeyFile(const std::string& path) {
  KeyMaterial key;
  for (Key128* part : {&key.wrapped, &key.kwk, &key.iv}) {
    if (getrandom(part->data(), part->size(), 0) != static_cast<ssize_t>(part->size()))
      return std::string("cannot get random bytes: ") + std::strerror(errno);
  }
  // O_EXCL makes the open fail when the path exists, which is what keeps an old key from being
  // overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return path + ": cannot create the key file: " + std::strerror(errno) +
           (errno == EEXIST ? " (a key is never overwritten)" : "");
  // The umask may have taken bits away, never added any; make it exact.
  ::fchmod(fd, 0600);
  const std::string text = formatKeyFile(key);
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close may change errno, so the value after the write is kept for the message.
  const int err = errno;
  // A failed write or close takes the file away again; left behind, it would make the next attempt
  // fail on O_EXCL.
  if (::close(fd) != 0 || !ok) {
    ::unlink(path.c_str());
    return path + ": cannot write the key file: " + std::strerror(ok ? errno : err);
  }
  return {};
}

}  // namespace mp4rec

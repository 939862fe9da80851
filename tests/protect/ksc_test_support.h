// Shared pieces of the protected-layer tests: a private temp dir, file
// helpers, AES computed directly with libcrypto's EVP interface, and the side
// file that a data file must have, computed from scratch.
#ifndef MP4MUX_TESTS_PROTECT_KSC_TEST_SUPPORT_H
#define MP4MUX_TESTS_PROTECT_KSC_TEST_SUPPORT_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/mp4mux.h"
#include "support/es_split.h"
#include "support/temp_dir.h"

namespace ksctest {

using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 16>;

constexpr uint32_t kBlock = 65536;
constexpr uint32_t kTag = 0x4B530000u;

using TempDir = mp4mux_test::TempDir;

// Works from another directory until it goes out of scope.
class CwdGuard {
 public:
  explicit CwdGuard(const std::string& dir);
  ~CwdGuard();
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  std::string m_previous;
};

bool fileExists(const std::string& path);
Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& data);
Bytes pattern(size_t size, uint32_t seed);

Bytes aesCbc(const uint8_t* key, const uint8_t* iv, const Bytes& data, bool encrypt);
Key keyOf(const Bytes& bytes);  // first 16 bytes
Key mixCounter(const Key& key, uint32_t counter);

// What a protected recording's side file must hold for the given data file.
struct SideKeys {
  Key keyValue;  // the header's key value
  bool otp;      // every block under otpKey instead of the mixed data key
  Key dataKey;
  Key otpKey;
  Key iv;
};
Key blockValue(const SideKeys& keys, const uint8_t* block, uint32_t counter);
Bytes expectedSideFile(const SideKeys& keys, const Bytes& data);

// The layer's key material as a test sets it up: the wrapped data key is
// made here with EVP so that unwrapping gives dataKey.
struct KeySet {
  Key dataKey;
  Key wrapKey;
  Key iv;
  Key otpKey;
  Key wrapped;  // dataKey encrypted under wrapKey
  KeySet();
  SideKeys side(bool otp) const;
};

// Track 1 for the committed 320x240 H.264 stream; points into video's
// configuration, which must outlive it.
MuxStreamInfo h264Track(const es::VideoStream& video);

}  // namespace ksctest

#endif

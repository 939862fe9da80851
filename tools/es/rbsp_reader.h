// Bit reader over the head of a NAL unit with emulation-prevention bytes
// removed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "es/es_types.h"

namespace mp4rec {

class RbspReader {
 public:
  // Enough for every field read from parameter sets and slice headers:
  // the longest run is an H.264 SPS with all scaling lists and a full
  // picture-order-count cycle before the cropping fields.
  static constexpr size_t kCapacity = 8192;

  // Unescapes at most limit (capped at kCapacity) bytes of payload,
  // starting skip bytes in (after the NAL unit header).
  RbspReader(Bytes payload, size_t skip, size_t limit = kCapacity);

  uint32_t u(unsigned bits);
  bool flag() { return u(1) != 0; }
  // The names the codec layer's shared syntax readers use.
  uint32_t read(unsigned bits) { return u(bits); }
  uint32_t read1() { return u(1); }
  uint32_t ue();
  int32_t se();
  void skip(uint64_t bits);

  // False once a read ran past the available bytes or met a code longer
  // than 32 bits; every read after that yields 0.
  bool ok() const { return ok_; }

 private:
  std::array<uint8_t, kCapacity> buf_;  // only the first bits_/8 bytes are set
  uint64_t bits_ = 0;
  uint64_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace mp4rec

/*
 * Unescapes the head of a NAL unit into buf_ once, then reads bits from that copy, highest bit of
 * each byte first. A read that would pass bits_ clears ok_ for good, so a caller can read a run of
 * fields and test ok() once at the end.
 */
#include "es/rbsp_reader.h"

namespace mp4rec {

RbspReader::RbspReader(Bytes payload, size_t skip, size_t limit) {
  if (limit > kCapacity) limit = kCapacity;
  size_t out = 0;
  unsigned zeros = 0;
  for (size_t i = skip; i < payload.size() && out < limit; ++i) {
    const uint8_t b = payload[i];
    // Bytes 00 00 03 01 become 00 00 01; the zero count restarts after the dropped byte.
    if (zeros >= 2 && b == 0x03) {
      zeros = 0;
      continue;
    }
    zeros = (b == 0) ? zeros + 1 : 0;
    buf_[out++] = b;
  }
  bits_ = static_cast<uint64_t>(out) * 8;
}

uint32_t RbspReader::u(unsigned bits) {
  if (!ok_ || bits > 32 || pos_ + bits > bits_) {
    ok_ = false;
    return 0;
  }
  uint64_t v = 0;
  for (unsigned i = 0; i < bits; ++i, ++pos_) v = (v << 1) | ((buf_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
  return static_cast<uint32_t>(v);
}

uint32_t RbspReader::ue() {
  unsigned zeros = 0;
  while (ok_ && u(1) == 0) {
    if (++zeros > 31) {
      ok_ = false;
      return 0;
    }
  }
  if (!ok_) return 0;
  // At most 31 leading zeros keeps the value below 2^32 - 1.
  const uint64_t v = (uint64_t{1} << zeros) - 1 + u(zeros);
  return ok_ ? static_cast<uint32_t>(v) : 0;
}

int32_t RbspReader::se() {
  const uint32_t k = ue();
  // Odd codes are positive, even ones negative: 3 gives 2, 4 gives -2.
  const int64_t mag = (static_cast<int64_t>(k) + 1) / 2;
  return static_cast<int32_t>((k & 1u) ? mag : -mag);
}

void RbspReader::skip(uint64_t bits) {
  if (!ok_ || pos_ + bits > bits_) {
    ok_ = false;
    return;
  }
  pos_ += bits;
}

}  // namespace mp4rec

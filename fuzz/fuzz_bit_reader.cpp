// The bit reader's fixed-width and Exp-Golomb reads at arbitrary positions
// of arbitrary data: nothing is read outside the buffer (bits past its end
// count as zero) and every value and position matches a plain bit-by-bit
// decoder.
#include <cstring>
#include <string>

#include "bitstream/bit_reader.h"
#include "fuzz_support.h"

namespace {

constexpr uint32_t kUeMaxZeros = 30;

class RefReader {
 public:
  RefReader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
  uint32_t bit(uint64_t pos) const { return pos / 8 < m_n ? (m_p[pos / 8] >> (7 - pos % 8)) & 1 : 0; }
  uint32_t bits(uint64_t pos, uint32_t n) const {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = (v << 1) | bit(pos + i);
    return v;
  }
  // Value and length of the code at pos; a code with more than 30 leading
  // zeros is taken as cut off after 31 of them, with 30 value bits.
  std::pair<uint32_t, uint32_t> ue(uint64_t pos) const {
    uint32_t zeros = 0;
    while (zeros <= kUeMaxZeros && bit(pos + zeros) == 0) ++zeros;
    if (zeros > kUeMaxZeros) {
      return {(1u << kUeMaxZeros) - 1 + bits(pos + zeros, kUeMaxZeros), zeros + kUeMaxZeros};
    }
    return {(1u << zeros) - 1 + bits(pos + zeros + 1, zeros), 2 * zeros + 1};
  }

 private:
  const uint8_t* m_p;
  size_t m_n;
};

void expect(bool bOk, const char* pszOp, uint32_t u32Pos) {
  if (!bOk) fuzz::fail(pszOp, "at bit " + std::to_string(u32Pos));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 8192) return 0;
  const size_t ops = std::min<size_t>(data[0], size - 1);
  const uint8_t* op = data + 1;
  // The buffer is an exact heap copy so that ASan sees any read past it.
  fuzz::Bytes buf(data + 1 + ops, data + size);
  const uint32_t u32Trim = buf.empty() ? 0 : data[0] % 8;
  const uint32_t u32SizeBits = static_cast<uint32_t>(buf.size() * 8) - (buf.empty() ? 0 : u32Trim);
  Bitstream stBs{};
  mp4mux_bs_init(&stBs, buf.empty() ? nullptr : buf.data(), u32SizeBits);
  if (buf.empty()) {
    expect(mp4mux_bs_read_ue(&stBs) == 0 && stBs.u32BitPos == 0, "ue without a buffer", 0);
    return 0;
  }
  const RefReader ref(buf.data(), buf.size());
  for (size_t i = 0; i < ops; ++i) {
    const uint32_t pos = stBs.u32BitPos;
    const uint32_t u32Arg = op[i] >> 3;
    switch (op[i] & 7) {
      case 0: {
        const uint32_t n = u32Arg + 1;  // 1..32
        const uint32_t shown = mp4mux_bs_show(&stBs, n);
        const uint32_t v = mp4mux_bs_read(&stBs, n);
        expect(v == shown && v == ref.bits(pos, n) && stBs.u32BitPos == pos + n, "read", pos);
        break;
      }
      case 1: {
        const auto [v, len] = ref.ue(pos);
        expect(mp4mux_bs_read_ue(&stBs) == v && stBs.u32BitPos == pos + len, "read_ue", pos);
        break;
      }
      case 2: {
        const auto [code, len] = ref.ue(pos);
        const int64_t want = code % 2 == 1 ? (int64_t{code} + 1) / 2 : -(int64_t{code} / 2);
        expect(mp4mux_bs_read_se(&stBs) == want && stBs.u32BitPos == pos + len, "read_se", pos);
        break;
      }
      case 3: {
        const int32_t range = static_cast<int32_t>(u32Arg % 4) - 1;  // -1..2
        const uint32_t v = mp4mux_bs_read_te(&stBs, range);
        if (range == 1) {
          expect(v == 1 - ref.bit(pos) && stBs.u32BitPos == pos + 1, "read_te range 1", pos);
        } else if (range <= 0) {
          expect(v == 0 && stBs.u32BitPos == pos, "read_te empty range", pos);
        } else {
          const auto [code, len] = ref.ue(pos);
          expect(v == code && stBs.u32BitPos == pos + len, "read_te", pos);
        }
        break;
      }
      case 4:
        expect(mp4mux_bs_show1(&stBs) == ref.bit(pos) && mp4mux_bs_read1(&stBs) == ref.bit(pos) &&
                   stBs.u32BitPos == pos + 1,
               "read1", pos);
        break;
      case 5:
        mp4mux_bs_skip(&stBs, u32Arg * 8);
        expect(stBs.u32BitPos == pos + u32Arg * 8, "skip", pos);
        break;
      case 6:
        mp4mux_bs_skip1(&stBs);
        expect(stBs.u32BitPos == pos + 1, "skip1", pos);
        break;
      default: mp4mux_bs_skip(&stBs, u32Arg); break;
    }
  }
  return 0;
}

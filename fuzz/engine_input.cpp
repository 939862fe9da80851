/*
 * Turns input bytes into a Recording and back. decodeRecording takes the fields through one Reader
 * that only moves forward, in the same order in which encodeRecording writes them, so a change to
 * one side needs the same change to the other. Once the header is there, short input is no error:
 * missing numbers read as zero and byte runs are cut at the end of the input.
 */
#include "engine_input.h"

#include <algorithm>

namespace fuzz {
namespace {

constexpr size_t kHeaderSize = 8;

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : m_in(in) {}
  bool done() const { return m_pos >= m_in.size(); }
  // Past the end this gives 0 and leaves m_pos alone, so m_pos never exceeds the input size.
  uint8_t u8() { return m_pos < m_in.size() ? m_in[m_pos++] : 0; }
  uint16_t u16() {
    // The high byte needs its own statement, as the operands of | have no fixed order of
    // evaluation. Bytes 0x01 0x2C give 300.
    const uint16_t hi = u8();
    return static_cast<uint16_t>(hi << 8 | u8());
  }
  std::vector<uint8_t> bytes(size_t n) {
    // Cut to what is left: with 10 bytes of input, m_pos at 8 and n = 5, two bytes come back.
    n = std::min(n, m_in.size() - std::min(m_pos, m_in.size()));
    std::vector<uint8_t> out(m_in.begin() + m_pos, m_in.begin() + m_pos + n);
    m_pos += n;
    return out;
  }

 private:
  std::span<const uint8_t> m_in;
  size_t m_pos = 0;
};

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void putBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& data) {
  // The length field has 16 bits, so longer data is cut to 65535 bytes and the length still
  // matches what follows it.
  const size_t n = std::min<size_t>(data.size(), UINT16_MAX);
  put16(out, static_cast<uint16_t>(n));
  out.insert(out.end(), data.begin(), data.begin() + n);
}

}  // namespace

bool decodeRecording(std::span<const uint8_t> in, Recording& rec, size_t maxItems) {
  if (in.size() < kHeaderSize) return false;
  Reader r(in);
  rec.u8VideoKind = r.u8();
  rec.u8AudioKind = r.u8();
  rec.u8Options = r.u8();
  rec.u8CacheCode = r.u8();
  rec.u16RateHundreds = r.u16();
  rec.u8Channels = r.u8();
  rec.u8EndTimeTens = r.u8();
  rec.videoConfig = r.bytes(r.u16());
  rec.audioConfig = r.bytes(r.u16());
  // A pass uses up at least the kind byte, so the loop ends. A single leftover byte becomes an
  // item with zero times and no data. Items already in rec count towards maxItems.
  while (!r.done() && rec.items.size() < maxItems) {
    Item item;
    item.u8Kind = r.u8();
    item.u16Step = r.u16();
    item.u16CtsOffset = r.u16();
    item.data = r.bytes(r.u16());
    rec.items.push_back(std::move(item));
  }
  return true;
}

std::vector<uint8_t> encodeRecording(const Recording& rec) {
  std::vector<uint8_t> out = {rec.u8VideoKind, rec.u8AudioKind, rec.u8Options, rec.u8CacheCode};
  put16(out, rec.u16RateHundreds);
  out.push_back(rec.u8Channels);
  out.push_back(rec.u8EndTimeTens);
  putBytes(out, rec.videoConfig);
  putBytes(out, rec.audioConfig);
  for (const Item& item : rec.items) {
    out.push_back(item.u8Kind);
    put16(out, item.u16Step);
    put16(out, item.u16CtsOffset);
    putBytes(out, item.data);
  }
  return out;
}

}  // namespace fuzz

/* Bit reads over an unescaped parameter-set payload, shared by the record
 * writers' parses. */
#ifndef MP4MUX_CODEC_RBSP_READER_H
#define MP4MUX_CODEC_RBSP_READER_H

#ifdef __cplusplus

#include <stdint.h>

#include "bitstream/bit_reader.h"

// Bit reads over a padded payload. Once the position has passed the payload
// the reads stop and return 0, and ok() fails the parse at its end. The
// payload must be followed by 16 bytes of zero padding: a read that starts
// inside it consumes at most 61 bits (an escape-length Exp-Golomb code) and
// fetches four bytes from its last byte.
class RbspReader {
 public:
  RbspReader(uint8_t* pbyPayload, uint32_t u32Length) : u32SizeBits_(u32Length * 8) {
    mp4mux_bs_init(&stBs_, pbyPayload, u32SizeBits_);
  }

  bool ok() const { return !bOverrun_ && stBs_.u32BitPos <= u32SizeBits_; }
  uint32_t read(uint32_t u32Bits) { return inside() ? mp4mux_bs_read(&stBs_, u32Bits) : 0; }
  uint32_t read1() { return inside() ? mp4mux_bs_read1(&stBs_) : 0; }
  uint32_t read32() { return (read(16) << 16) | read(16); }
  uint32_t ue() { return inside() ? mp4mux_bs_read_ue(&stBs_) : 0; }
  int32_t se() { return inside() ? mp4mux_bs_read_se(&stBs_) : 0; }
  void skip(uint32_t u32Bits) {
    if (inside()) {
      mp4mux_bs_skip(&stBs_, u32Bits);
    }
  }

 private:
  bool inside() {
    if (stBs_.u32BitPos > u32SizeBits_) {
      bOverrun_ = true;
    }
    return !bOverrun_;
  }

  Bitstream stBs_{};
  uint32_t u32SizeBits_;
  bool bOverrun_ = false;
};

#endif

#endif

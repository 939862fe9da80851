// The AC-3 sample description with arbitrary codec private data (the sync
// frame it is taken from): the bit reader stays inside the data, and the
// dac3 box carries the fields of the frame's bsi.
#include <cstring>

#include "engine/sample_desc.h"
#include "fuzz_support.h"

namespace {

constexpr uint32_t kFormatAc3 = 0x2000;
constexpr uint32_t kHandlerSound = 2;
// The field checks below read up to input[6], so they need seven bytes.
constexpr size_t kAc3MinPrivate = 7;
// Box size, box type, version with flags, and entry count, four bytes each.
constexpr size_t kStsdHeader = 16;
constexpr size_t kAudioEntry = 36;  // size, type and the audio sample entry fields

// Big-endian, with no bounds check: pos + 4 must not exceed b.size().
uint32_t be32(const fuzz::Bytes& b, size_t pos) {
  return (uint32_t{b[pos]} << 24) | (uint32_t{b[pos + 1]} << 16) | (uint32_t{b[pos + 2]} << 8) | b[pos + 3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  fuzz::Bytes input(data, data + size);
  {
    fuzz::WriterInst inst;
    MuxTrack stTrack{};
    stTrack.u32TrackId = 1;
    stTrack.u32StreamType = MUX_STREAM_AUDIO;
    stTrack.u32HandlerKind = kHandlerSound;
    stTrack.u32FormatTag = kFormatAc3;
    stTrack.u32Fourcc = MP4MUX_FOURCC('a', 'c', '-', '3');
    stTrack.u32SampleRate = 48000;
    stTrack.u32TimeScale = 48000;
    stTrack.u32Channels = 2;
    stTrack.u32BitsPerSample = 16;
    stTrack.pbyCodecPrivate = size != 0 ? input.data() : nullptr;
    stTrack.u32CodecPrivateSize = static_cast<uint32_t>(size);
    const int32_t s32Ret = write_stsd_box(inst.get(), &stTrack);
    const fuzz::Bytes out = inst.written();
    fuzz::keepWriterOutput("dac3", input, s32Ret, inst.get(), out);
    fuzz::require(s32Ret >= 0, "stsd of an AC-3 track failed");
    // The length is tested first, so be32 is not evaluated on output that is too short for it.
    fuzz::require(out.size() >= kStsdHeader + kAudioEntry && be32(out, 0) == out.size(), "stsd size");
    fuzz::require(be32(out, kStsdHeader) == out.size() - kStsdHeader, "ac-3 entry size");
    // With shorter private data the description must still be written, but just the outer box
    // sizes are checked.
    if (size >= kAc3MinPrivate) {
      const size_t at = kStsdHeader + kAudioEntry;
      // 8 bytes of box header and 3 of fields make 11, and nothing may follow the dac3 box.
      fuzz::require(out.size() == at + 11 && be32(out, at) == 11 && memcmp(&out[at + 4], "dac3", 4) == 0,
                    "dac3 box missing or of the wrong size");
      // The 24 bits from the top: fscod 2, bsid 5, bsmod 3, acmod 3, lfeon 1, bit_rate_code 5,
      // reserved 5. Bit 10, lfeon, is not compared, because its place in the frame shifts with
      // acmod.
      const uint32_t bits = (uint32_t{out[at + 8]} << 16) | (uint32_t{out[at + 9]} << 8) | out[at + 10];
      fuzz::require((bits >> 22) == (input[4] >> 6), "dac3 fscod");
      fuzz::require(((bits >> 17) & 0x1F) == (input[5] >> 3), "dac3 bsid");
      fuzz::require(((bits >> 14) & 0x07) == (input[5] & 0x07), "dac3 bsmod");
      fuzz::require(((bits >> 11) & 0x07) == (input[6] >> 5), "dac3 acmod");
      // The low six bits of byte 4 are the frame size code, which has two values per bit rate, so
      // its lowest bit is dropped. 0x1E gives code 30 and bit_rate_code 15.
      fuzz::require(((bits >> 5) & 0x1F) == ((input[4] & 0x3F) >> 1), "dac3 bit_rate_code");
      fuzz::require((bits & 0x1F) == 0, "dac3 reserved bits");
    }
  }
  // Counted after the inner scope, when inst has been destroyed.
  fuzz::require(fuzz::memLiveBlocks() == 0, "sample description leaked a block");
  return 0;
}

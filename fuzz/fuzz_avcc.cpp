// WriteBoxAvcc on arbitrary bytes: never reads or writes outside its
// buffers, and a record it builds is well formed.
#include <cstring>

#include "codec/nal_scan.h"
#include "engine/config_record.h"
#include "fuzz_support.h"

namespace {

// configurationVersion, profile, compatibility, level, lengthSizeMinusOne,
// then the counted SPS and PPS arrays and nothing after them.
void checkRecord(const fuzz::Bytes& rec) {
  fuzz::require(rec.size() >= 7, "avcC shorter than its fixed part");
  fuzz::require(rec[0] == 1, "avcC configurationVersion");
  fuzz::require((rec[4] & 0x03) == 3, "avcC lengthSizeMinusOne");
  size_t pos = 5;
  uint32_t numSps = rec[pos++] & 0x1F;
  fuzz::require(numSps >= 1, "avcC without SPS");
  for (int array = 0; array < 2; ++array) {
    const uint32_t count = array == 0 ? numSps : rec.at(pos++);
    for (uint32_t i = 0; i < count; ++i) {
      fuzz::require(pos + 2 <= rec.size(), "avcC unit length past the end");
      const size_t len = (size_t{rec[pos]} << 8) | rec[pos + 1];
      pos += 2;
      fuzz::require(len > 0 && pos + len <= rec.size(), "avcC unit past the end");
      pos += len;
    }
    if (array == 0) fuzz::require(pos < rec.size(), "avcC without PPS count");
  }
  // High profiles may carry the chroma and bit-depth extension.
  fuzz::require(pos == rec.size() || pos + 4 == rec.size(), "avcC trailing bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // An exact copy: a read past the input hits the heap redzone.
  fuzz::Bytes input(data, data + size);
  {
    fuzz::WriterInst inst(size % 3 == 0 ? 1 : 4096);
    const int32_t s32Ret = WriteBoxAvcc(inst.get(), input.data(), static_cast<uint32_t>(input.size()));
    const fuzz::Bytes out = inst.written();
    fuzz::keepWriterOutput("avcc", input, s32Ret, inst.get(), out);
    if (s32Ret == 0 && !out.empty()) {
      if (nalIsAnnexb(input.data(), static_cast<uint32_t>(input.size()))) {
        checkRecord(out);
      } else {
        fuzz::require(out == input, "finished avcC record not copied unchanged");
      }
    }
  }
  fuzz::require(fuzz::memLiveBlocks() == 0, "avcC writer leaked a block");
  return 0;
}

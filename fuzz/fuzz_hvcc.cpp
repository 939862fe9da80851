// WriteBoxHvcc on arbitrary bytes: never reads or writes outside its
// buffers, releases what it allocates, and a record it builds is well formed.
#include "codec/nal_scan.h"
#include "engine/config_record.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kFixedPart = 23;  // up to and including numOfArrays

void checkRecord(const fuzz::Bytes& rec) {
  fuzz::require(rec.size() >= kFixedPart, "hvcC shorter than its fixed part");
  fuzz::require(rec[0] == 1, "hvcC configurationVersion");
  // Byte 22 holds numOfArrays; once it is read, pos is 23, the start of the first array.
  size_t pos = kFixedPart - 1;
  const uint32_t arrays = rec[pos++];
  for (uint32_t a = 0; a < arrays; ++a) {
    // One byte with the unit type, then a 2-byte count of units.
    fuzz::require(pos + 3 <= rec.size(), "hvcC array header past the end");
    const uint32_t count = (uint32_t{rec[pos + 1]} << 8) | rec[pos + 2];
    pos += 3;
    for (uint32_t i = 0; i < count; ++i) {
      fuzz::require(pos + 2 <= rec.size(), "hvcC unit length past the end");
      const size_t len = (size_t{rec[pos]} << 8) | rec[pos + 1];
      pos += 2;
      // Tested before pos moves on, so the next read starts inside the record or exactly at its
      // end.
      fuzz::require(pos + len <= rec.size(), "hvcC unit past the end");
      pos += len;
    }
  }
  // The arrays must fill the record exactly: one array with one 24-byte unit makes 23 + 3 + 2 + 24
  // = 52 bytes.
  fuzz::require(pos == rec.size(), "hvcC trailing bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  fuzz::Bytes input(data, data + size);
  {
    fuzz::WriterInst inst(size % 3 == 0 ? 1 : 4096);
    const int32_t s32Ret = WriteBoxHvcc(inst.get(), input.data(), static_cast<uint32_t>(input.size()));
    const fuzz::Bytes out = inst.written();
    fuzz::keepWriterOutput("hvcc", input, s32Ret, inst.get(), out);
    // A result of 0 with nothing written is accepted without further checks.
    if (s32Ret == 0 && !out.empty()) {
      // Annex B input is turned into a new record, whose structure is checked. Other input counts
      // as a finished record and must come out byte for byte.
      if (nalIsAnnexb(input.data(), static_cast<uint32_t>(input.size()))) {
        checkRecord(out);
      } else {
        fuzz::require(out == input, "finished hvcC record not copied unchanged");
      }
    }
  }
  // Counted once inst has gone out of scope, so what remains was left behind.
  fuzz::require(fuzz::memLiveBlocks() == 0, "hvcC writer leaked a block");
  return 0;
}

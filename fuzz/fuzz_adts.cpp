// The recorder's ADTS reader on arbitrary streams: frames lie inside the
// input right behind their headers, all with the first frame's parameters.
#include <string>

#include "es/adts_reader.h"
#include "es_streamed.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  fuzz::Bytes input(data, data + size);
  const mp4rec::Bytes bytes(input.data(), input.size());
  mp4rec::AdtsReader reader(bytes);
  const mp4rec::MemorySource source(bytes, false);
  // The second reader gets the same bytes through a source not used in place. A middle byte of 10
  // gives a read size of 1 + 70 = 71.
  mp4rec::AdtsReader streamed(source, fuzz::streamedReadSize(bytes));
  uint64_t u64End = 0;
  while (auto frame = reader.next()) {
    // One streamed step per frame from memory keeps the two readers on the same frame.
    const auto other = streamed.next();
    fuzz::require(other.has_value() && other->headerOffset == frame->headerOffset, "streamed frame differs",
                  std::to_string(frame->headerOffset));
    fuzz::requireSameBytes(other->data, frame->data, "streamed frame bytes differ", frame->offset);
    // u64End is where the previous frame ended. A gap before the next header is allowed, an
    // overlap is not.
    fuzz::require(frame->headerOffset >= u64End, "frames overlap", std::to_string(frame->headerOffset));
    mp4rec::AdtsHeader header;
    // A null result means the header parsed; it is parsed again here to check the frame against
    // the raw bytes.
    fuzz::require(mp4rec::parseAdtsHeader(bytes.subspan(frame->headerOffset), header) == nullptr,
                  "frame behind a header that does not parse");
    fuzz::require(frame->offset == frame->headerOffset + header.headerSize, "frame not behind its header");
    // frameLength counts the header too: 100 with a 7-byte header leaves 93 bytes of data.
    fuzz::require(frame->data.size() + header.headerSize == header.frameLength, "frame length");
    fuzz::require(frame->offset + frame->data.size() <= input.size(), "frame past the end");
    // The reader over memory must hand out a view into the input, not a copy.
    fuzz::require(frame->data.data() == input.data() + frame->offset, "frame data not at its offset");
    const mp4rec::AdtsHeader& first = reader.config();
    fuzz::require(header.sampleRate == first.sampleRate && header.channels == first.channels, "parameters changed");
    u64End = frame->offset + frame->data.size();
  }
  // Asking once more after the end must give nothing again. The same question to the streamed
  // reader also catches frames that it alone would find.
  fuzz::require(!reader.next().has_value(), "a frame after the end");
  fuzz::require(!streamed.next().has_value(), "streamed read goes on");
  fuzz::requireSameError(streamed.error(), reader.error());
  return 0;
}

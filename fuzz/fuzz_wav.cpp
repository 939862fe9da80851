// The recorder's WAV reader on arbitrary files: buffers lie inside the data
// chunk, hold whole sample frames and keep exact time.
#include <string>

#include "es/wav_reader.h"
#include "es_streamed.h"
#include "fuzz_support.h"

// Runs two readers in step over the same bytes, one on the whole buffer and one through a source
// read in pieces, and requires equal buffers, errors and warnings from both. Inputs over 1 MiB are
// skipped to keep runs short.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  fuzz::Bytes input(data, data + size);
  const mp4rec::Bytes bytes(input.data(), input.size());
  mp4rec::WavReader reader(bytes);
  const mp4rec::MemorySource source(bytes, false);
  mp4rec::WavReader streamed(source, fuzz::streamedReadSize(bytes));
  const mp4rec::PcmFormat& fmt = reader.format();
  uint64_t u64NextSample = 0;
  uint64_t u64Index = 0;
  while (auto buf = reader.next()) {
    const auto other = streamed.next();
    fuzz::require(other.has_value() && other->offset == buf->offset && other->firstSample == buf->firstSample,
                  "streamed buffer differs", std::to_string(buf->offset));
    fuzz::requireSameBytes(other->data, buf->data, "streamed buffer bytes differ", buf->offset);
    fuzz::require(!reader.error().has_value(), "buffer despite an error");
    fuzz::require(fmt.blockAlign != 0 && fmt.sampleRate != 0, "buffer without a format");
    fuzz::require(buf->firstSample == u64NextSample, "buffers not contiguous", std::to_string(u64Index));
    // Computed from the index rather than by adding up lengths, so rounding does not build up. At
    // 11025 Hz and 50 buffers a second the starts are 0, 220 and 441: lengths alternate between
    // 220 and 221 samples.
    fuzz::require(buf->firstSample == u64Index * fmt.sampleRate / mp4rec::WavReader::kBuffersPerSecond,
                  "buffer start off its 20 ms grid");
    fuzz::require(buf->samples != 0 && buf->data.size() == uint64_t{buf->samples} * fmt.blockAlign,
                  "buffer not whole sample frames");
    fuzz::require(buf->offset >= reader.dataOffset() && buf->offset + buf->data.size() <= input.size(),
                  "buffer outside the data chunk");
    // The reader on the whole buffer must hand out views into the input itself, not copies.
    fuzz::require(buf->data.data() == input.data() + buf->offset, "buffer data not at its offset");
    u64NextSample += buf->samples;
    ++u64Index;
  }
  // The loop ends with the first reader, so the second must be asked once more to show that it
  // ends at the same place.
  fuzz::require(!streamed.next().has_value(), "streamed read goes on");
  fuzz::requireSameError(streamed.error(), reader.error());
  fuzz::requireSameError(streamed.warning(), reader.warning());
  // A file with an error must not have produced a single buffer.
  fuzz::require(u64NextSample == (reader.error().has_value() ? 0 : reader.totalSamples()),
                "buffers do not add up to the stream's samples");
  return 0;
}

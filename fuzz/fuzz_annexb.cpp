// The recorder's Annex B access-unit splitter on arbitrary streams: every
// unit lies inside the input, units follow each other, and it stops.
#include <string>

#include "es/annexb_splitter.h"
#include "es_streamed.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  // The lowest bit of the first byte picks the codec and the stream starts behind it, so unit
  // offsets count from data + 1.
  const auto codec = (data[0] & 1) != 0 ? mp4rec::VideoCodec::h265 : mp4rec::VideoCodec::h264;
  fuzz::Bytes input(data + 1, data + size);
  const mp4rec::Bytes bytes(input.data(), input.size());
  mp4rec::AnnexBSplitter splitter(codec, bytes);
  const mp4rec::MemorySource source(bytes, false);
  mp4rec::AnnexBSplitter streamed(codec, source, fuzz::streamedReadSize(bytes));
  uint64_t u64End = 0;
  size_t units = 0;
  while (auto unit = splitter.next()) {
    const auto other = streamed.next();
    fuzz::require(other.has_value(), "streamed read ends early", std::to_string(unit->offset));
    // Besides the position, the sync and B-frame flags must agree, since they too must not depend
    // on where the read window happens to end.
    fuzz::require(other->offset == unit->offset && other->sync == unit->sync && other->bFrame == unit->bFrame,
                  "streamed unit differs", std::to_string(unit->offset));
    fuzz::requireSameBytes(other->data, unit->data, "streamed unit bytes differ", unit->offset);
    // Units are not empty and do not overlap, so there can be no more of them than input bytes.
    // This bound also ends the run if the splitter keeps returning units without moving on.
    fuzz::require(++units <= input.size(), "more units than input bytes");
    fuzz::require(unit->size != 0 && unit->size == unit->data.size(), "unit size");
    // u64End is the end of the previous unit; bytes between two units may be skipped.
    fuzz::require(unit->offset >= u64End, "units overlap", std::to_string(unit->offset));
    fuzz::require(unit->offset + unit->size <= input.size(), "unit past the end of the input");
    fuzz::require(unit->data.data() == input.data() + unit->offset, "unit data not at its offset");
    u64End = unit->offset + unit->size;
  }
  fuzz::require(!splitter.next().has_value(), "a unit after the end");
  fuzz::require(!streamed.next().has_value(), "streamed read goes on");
  // Compared after both splitters have run to their end, so an error that stops one must stop the
  // other at the same offset with the same message.
  fuzz::requireSameError(streamed.error(), splitter.error());
  if (splitter.error().has_value()) {
    // An offset equal to the input size is accepted, for an error found at the very end.
    fuzz::require(splitter.error()->offset <= input.size(), "error offset past the end");
  }
  const mp4rec::ParameterSets& sets = splitter.parameterSets();
  // The sets are looked at once the whole stream has been split, so the limit applies to what the
  // splitter holds at the end.
  for (const auto* set : {&sets.vps, &sets.sps, &sets.pps}) {
    fuzz::require(set->size() <= mp4rec::AnnexBSplitter::kMaxParameterSetSize + 4, "parameter set too large");
  }
  return 0;
}

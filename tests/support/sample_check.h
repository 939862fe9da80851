// Checks of the video samples of a finished recording as ISO/IEC 14496-15
// lays them out: every sample a chain of NAL units, each behind a 4-byte
// length, with no start code left inside, and every sync sample holding an
// IDR (H.264) or IRAP (H.265) picture.
#ifndef MP4MUX_TESTS_SUPPORT_SAMPLE_CHECK_H
#define MP4MUX_TESTS_SUPPORT_SAMPLE_CHECK_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/mp4_parse.h"

namespace mp4 {

struct Sample {
  uint64_t u64Offset = 0;
  uint32_t u32Size = 0;
  bool bSync = false;
};

// The samples of one stbl in order, from its chunk offsets, sample-to-chunk
// runs, sizes and sync table (every sample is a sync sample without one).
std::vector<Sample> samples(std::span<const uint8_t> file, const Box& stbl);

// The NAL unit types of one sample, or the first problem found: a length
// that leaves the sample, an empty unit, a start code (00 00 01, or 00 00
// 00 that would hide one) inside a unit.
struct SampleUnits {
  std::vector<uint32_t> types;
  std::string sProblem;
};
SampleUnits sampleUnits(std::span<const uint8_t> file, const Sample& sample, bool bHevc);

// Every problem of every video track of the file ("avc1", "avc3", "hvc1",
// "hev1" sample entries), one line each with the sample number; empty when
// the file is clean. Also a problem: a file without such a track.
std::string checkVideoSamples(std::span<const uint8_t> file);

// A recording ended after a failed write must be a finished file that
// plays, holding a leading part of each track of the complete reference
// recording of the same inputs (same places, same bytes). What is wrong
// with it, or empty; *pKept receives the sample count of each track.
// bWithTools: also ffprobe it and decode it with ffmpeg.
std::string finishedPrefixProblems(const std::string& sPath, std::span<const uint8_t> reference,
                                   std::vector<size_t>* pKept = nullptr, bool bWithTools = true);

}  // namespace mp4

#endif

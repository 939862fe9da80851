// The finished file's own consistency: box sizes add up; per track the
// sample counts of stsz, stsc with stco/co64, stts and ctts agree; every
// chunk lies inside mdat.
#ifndef MP4MUX_FUZZ_MP4_CHECK_H
#define MP4MUX_FUZZ_MP4_CHECK_H

#include <cstdint>
#include <span>
#include <string>

namespace fuzz {

// Empty when the file is consistent, else what is wrong.
std::string checkMp4(std::span<const uint8_t> file);

}  // namespace fuzz

#endif

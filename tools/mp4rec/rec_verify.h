// The verify command and the layout of the side file it checks against.
#pragma once

#include <cstdint>
#include <string>

#include "es/es_types.h"
#include "mp4rec/key_file.h"
#include "mp4rec/omx_link.h"
#include "mp4rec/rec_options.h"

namespace mp4rec {

constexpr uint64_t kSideBlockSize = 65536;

struct SideFile {
  Key128 keyValue{};
  Bytes entries;  // 16 bytes per block
  uint32_t blocks = 0;
  uint32_t pad = 0;
};

// Checks the header, the tail and that the entries between them number as
// many as the tail says. Empty on success, else the offset and the fault.
std::string parseSideFile(Bytes data, SideFile& side);

// Blocks a recording of size bytes has, and the zero bytes that complete
// the last one.
uint32_t blocksFor(uint64_t size);
uint32_t padFor(uint64_t size);
// Bytes of recording the side file's blocks and padding stand for.
uint64_t sideFileCovers(const SideFile& side);

// The integrity value of block index (kSideBlockSize bytes, zero-padded)
// through the security module; work is kSideBlockSize bytes of scratch.
bool blockValue(const RecordingLibrary& lib, const KscState& state, const uint8_t* block, uint8_t* work, uint32_t index,
                uint8_t value[16]);

// The warning for --otp FILE (empty: none given, or nothing to say): the
// file is not there, or a device makes it unused.
std::string otpWarning(const std::string& otp, bool devicePresent);

int runVerify(const VerifyOptions& options);

}  // namespace mp4rec

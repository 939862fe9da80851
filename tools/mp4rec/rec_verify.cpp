/*
 * Checks a protected recording against its side file, and holds the block arithmetic and value
 * computation that the repair command uses too. runVerify parses the side file, opens the security
 * layer with the key, and compares key value and size before it computes a value for each block.
 * It stops at the first difference. Only when the blocks match does it ask whether the recording
 * is complete, so a passing result covers both contents and structure.
 */
#include "mp4rec/rec_verify.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "es/mapped_file.h"
#include "mp4rec/mp4_info.h"
#include "mp4rec/omx_link.h"
#include "mp4rec/rec_record.h"

namespace mp4rec {

namespace {

constexpr char kHeaderMagic[] = "IVD DATA";
constexpr char kTailMagic[] = "IVD TAIL";
constexpr uint64_t kMagicSize = 8;
constexpr uint64_t kHeaderSize = kMagicSize + 16;
constexpr uint64_t kEntrySize = 16;
constexpr uint64_t kTailSize = kMagicSize + 8;

// The caller makes sure that pos + 3 is inside d. Each byte is widened to unsigned before the
// shift, as a byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t le32(Bytes d, uint64_t pos) {
  return static_cast<uint32_t>(d[pos]) | static_cast<uint32_t>(d[pos + 1]) << 8 |
         static_cast<uint32_t>(d[pos + 2]) << 16 | static_cast<uint32_t>(d[pos + 3]) << 24;
}

void fail(const std::string& message) { std::fprintf(stderr, "mp4rec: %s\n", message.c_str()); }

const char* originText(SideOrigin origin) {
  switch (origin) {
    case SideOrigin::option: return "given with --side";
    case SideOrigin::directory: return "in --side-dir";
    case SideOrigin::beside: break;
  }
  return "beside the recording";
}

}  // namespace

// Returns an empty string when there is nothing to warn about. A present device is tested first,
// since the file is then unused whether it exists or not.
std::string otpWarning(const std::string& otp, bool devicePresent) {
  if (otp.empty()) return {};
  // mp4rec keys every recording with the key file's data key: the module
  // reads its key store only for a key held in OTP, so the file cannot
  // change what verifies. A name that does not exist is still most likely
  // a mistake the user wants to hear about.
  if (devicePresent)
    return "--otp " + otp + " is not used: the security module device " + securityDevicePath() + " is present";
  if (::access(otp.c_str(), F_OK) == 0) return {};
  return "--otp " + otp +
         ": no such file; it is not needed, since the recording is keyed by the key file and the software "
         "security module reads its key store only for keys held in OTP";
}

// One request does both steps: the cipher writes its output to work, and the value is computed
// from work into value. block and work must each hold kSideBlockSize bytes, so a short last block
// has to be padded by the caller. The index goes in as the counter, so a block must be checked
// under the same number it was recorded with.
bool blockValue(const RecordingLibrary& lib, const KscState& state, const uint8_t* block, uint8_t* work, uint32_t index,
                uint8_t value[16]) {
  KscCipherRequest request{};
  request.u32Enable = 1;
  request.u32KeySource = state.u32KeySource;
  request.u32Mode = state.u32Mode;
  request.s32Fd = state.s32HsmFd;
  request.pbySrc = block;
  request.pbyDst = work;
  request.pbyIvdSrc = work;
  request.pbyIvdDst = value;
  request.pbyKey = state.abyDataKey;
  request.u32Length = static_cast<uint32_t>(kSideBlockSize);
  request.u32Counter = index;
  return lib.kscRunBlock(&request) == 0;
}

// Rounds up: 0 bytes need 0 blocks, 1 byte needs 1, and exactly kSideBlockSize bytes still need 1.
uint32_t blocksFor(uint64_t size) { return static_cast<uint32_t>((size + kSideBlockSize - 1) / kSideBlockSize); }

// The reverse of blocksFor and padFor: 3 blocks with a padding of kSideBlockSize - 100 cover two
// blocks and 100 bytes. A padding larger than the blocks gives 0, where the unsigned subtraction
// would wrap to a huge size.
uint64_t sideFileCovers(const SideFile& side) {
  const uint64_t whole = static_cast<uint64_t>(side.blocks) * kSideBlockSize;
  return side.pad <= whole ? whole - side.pad : 0;
}

// The zero bytes needed to fill the last block; 0 when size is a multiple of kSideBlockSize.
uint32_t padFor(uint64_t size) {
  return static_cast<uint32_t>(static_cast<uint64_t>(blocksFor(size)) * kSideBlockSize - size);
}

// Returns an empty string on success, otherwise a message with the byte offset of the problem.
// side may be partly filled after an error, so it should be used only on success.
std::string parseSideFile(Bytes data, SideFile& side) {
  // At least 24 + 16 = 40 bytes, which also keeps the tail offset below from wrapping.
  if (data.size() < kHeaderSize + kTailSize)
    return "byte 0: too short for a side file (" + std::to_string(data.size()) + " bytes)";
  if (std::memcmp(data.data(), kHeaderMagic, kMagicSize) != 0) return "byte 0: no \"IVD DATA\" header";
  std::copy_n(data.data() + kMagicSize, side.keyValue.size(), side.keyValue.begin());
  const uint64_t tail = data.size() - kTailSize;
  if (std::memcmp(data.data() + tail, kTailMagic, kMagicSize) != 0)
    return "byte " + std::to_string(tail) + ": no \"IVD TAIL\" at the end";
  // A file of 72 bytes has its tail at 56, which leaves 32 bytes or two entries after the header.
  if ((tail - kHeaderSize) % kEntrySize != 0)
    return "byte " + std::to_string(kHeaderSize) + ": the entries are not whole 16-byte values";
  side.blocks = le32(data, tail + kMagicSize);
  side.pad = le32(data, tail + kMagicSize + 4);
  const uint64_t entries = (tail - kHeaderSize) / kEntrySize;
  // With the two counts equal, a caller can index entries with any block number below side.blocks.
  if (entries != side.blocks)
    return "byte " + std::to_string(tail + kMagicSize) + ": the tail counts " + std::to_string(side.blocks) +
           " blocks, the file holds " + std::to_string(entries);
  // A view into data, not a copy, so the mapped side file has to outlive side.
  side.entries = data.subspan(kHeaderSize, tail - kHeaderSize);
  return {};
}

int runVerify(const VerifyOptions& o) {
  MappedFile recording(o.file);
  if (!recording.ok()) {
    fail(o.file + ": " + recording.error());
    return kExitBadInput;
  }
  MappedFile sideFile(o.side);
  if (!sideFile.ok()) {
    // The hint about the options is added only when the default place was tried, since otherwise
    // the user named the place already.
    fail(o.side + " (" + originText(o.sideOrigin) + "): " + sideFile.error() +
         (o.sideOrigin == SideOrigin::beside ? "; give the --side-dir of the recording, or --side" : ""));
    return kExitBadInput;
  }
  std::printf("%s: side file %s (%s)\n", o.file.c_str(), o.side.c_str(), originText(o.sideOrigin));
  // Only a warning: the verification goes on with the key file.
  if (std::string w = otpWarning(o.otp, securityDevicePresent()); !w.empty())
    std::fprintf(stderr, "mp4rec: warning: %s\n", w.c_str());
  KeyMaterial key;
  if (std::string e = loadKeyFile(o.key, key); !e.empty()) {
    fail(e);
    return kExitBadInput;
  }
  SideFile side;
  if (std::string e = parseSideFile(sideFile.data(), side); !e.empty()) {
    fail(o.side + ": " + e);
    return kExitBadInput;
  }

  const std::string libDir = defaultLibDir();
  RecordingLibrary lib;
  if (std::string e = openRecordingLibrary(libDir, lib); !e.empty()) {
    fail(e);
    return kExitWriteFailed;
  }
  ProtectedLayer layer;
  if (std::string e = layer.open(lib, libDir, key, o.otp.empty() ? o.key + ".otp" : o.otp); !e.empty()) {
    fail(e);
    return kExitWriteFailed;
  }
  KscState* state = layer.state();
  // A wrong key would make the block values differ as well, so it is ruled out first and reported
  // by its own message.
  if (state == nullptr || state->pbyWrappedKey == nullptr ||
      !std::equal(side.keyValue.begin(), side.keyValue.end(), state->pbyWrappedKey)) {
    fail(o.side + ": the key value in the side file is not the one of " + o.key + "; wrong key");
    return kExitWriteFailed;
  }

  const Bytes data = recording.data();
  // The side file covers the bytes it was written for: a recording cut
  // short, or grown, no longer is what it recorded.
  if (const uint64_t recorded = sideFileCovers(side);
      recorded != data.size() || side.blocks != blocksFor(data.size())) {
    // The block count is compared besides the size because 4 blocks with a whole block of padding
    // cover as many bytes as 3 blocks with none.
    const bool shorter = data.size() < recorded;
    std::printf("%s: the file is %llu bytes %s than the side file records (%llu bytes in %u blocks)\n", o.file.c_str(),
                static_cast<unsigned long long>(shorter ? recorded - data.size() : data.size() - recorded),
                shorter ? "shorter" : "longer", static_cast<unsigned long long>(recorded), side.blocks);
    return kExitWriteFailed;
  }
  const uint32_t blocks = blocksFor(data.size());
  std::vector<uint8_t> block(kSideBlockSize);
  std::vector<uint8_t> work(kSideBlockSize);
  uint8_t value[16];
  // Both counts are equal after the check above, so the loop reaches the whole file and stays
  // inside side.entries.
  const uint32_t common = std::min(blocks, side.blocks);
  for (uint32_t k = 0; k < common; ++k) {
    const uint64_t start = static_cast<uint64_t>(k) * kSideBlockSize;
    const uint64_t length = std::min<uint64_t>(kSideBlockSize, data.size() - start);
    std::copy_n(data.data() + start, length, block.begin());
    // Overwrites what the previous block left behind the end of a short last block. The value was
    // made over zero padding, as in rewriteSide, so leftover bytes would cause a false mismatch.
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(length), block.end(), 0);
    // A failure of the module says nothing about the recording, so it goes to stderr as an error,
    // while a mismatch is a result and goes to stdout.
    if (!blockValue(lib, *state, block.data(), work.data(), k, value)) {
      fail("the security module failed on block " + std::to_string(k));
      return kExitWriteFailed;
    }
    recording.releaseBefore(start);
    if (!std::equal(value, value + sizeof(value), side.entries.data() + k * kEntrySize)) {
      std::printf("%s: block %u (bytes %llu to %llu) does not match its integrity value\n", o.file.c_str(), k,
                  static_cast<unsigned long long>(start), static_cast<unsigned long long>(start + length - 1));
      return kExitWriteFailed;
    }
  }
  // Every block is what was recorded; what was recorded must also be a
  // whole recording (a side file can be cut to match a cut recording).
  if (std::string e = unfinishedReason(data, parseMp4(data)); !e.empty()) {
    std::printf("%s: %s\n", o.file.c_str(), e.c_str());
    return kExitWriteFailed;
  }
  std::printf("%s: %u blocks verified\n", o.file.c_str(), blocks);
  return kExitOk;
}

}  // namespace mp4rec

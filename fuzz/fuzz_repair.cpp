// Repair of any bytes as a recording cut short, in place or into a copy,
// through files in memory. Whatever the input, repair must not crash, loop,
// leak or leave a file open or a spill file behind; a file it refuses or
// finds finished stays as it was, and a file it repairs is consistent.
#include <cstring>
#include <string>

#include "engine/mp4mux.h"
#include "fuzz_support.h"
#include "mp4_check.h"

namespace {

constexpr const char* kInName = "cut.mp4";
constexpr const char* kOutName = "repaired.mp4";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::memReset();
  const fuzz::Bytes input(data, data + size);
  fuzz::memPut(kInName, input);
  // The last byte picks in place or a copy, so that a seed keeps its shape.
  const bool bCopy = size != 0 && (data[size - 1] & 1) != 0;
  MuxCreateParam stCreate = fuzz::memCreateParam();
  MuxRepairInfo stInfo{};
  const int32_t s32Ret = mp4mux_repair(kInName, bCopy ? kOutName : nullptr, &stCreate, 0, &stInfo);
  fuzz::require(fuzz::memOpenHandles() == 0, "a file was left open");
  fuzz::require(fuzz::memLiveBlocks() == 0, "memory was left allocated");
  fuzz::require(std::memchr(stInfo.szMessage, 0, sizeof(stInfo.szMessage)) != nullptr, "message not terminated");
  for (const std::string& sName : fuzz::memNames()) {
    fuzz::require(sName == kInName || sName == kOutName, "a file was left behind:", sName);
  }
  const fuzz::Bytes* pIn = fuzz::memFile(kInName);
  fuzz::require(pIn != nullptr, "the input is gone");
  if (const fuzz::Bytes* pKept = fuzz::memFile(bCopy ? kOutName : kInName); pKept != nullptr) {
    fuzz::Bytes kept(stInfo.szMessage, stInfo.szMessage + strlen(stInfo.szMessage));
    kept.push_back('\n');
    kept.insert(kept.end(), pKept->begin(), pKept->end());
    fuzz::keepOutput("repair", input, kept);
  }
  if (s32Ret != MUX_REPAIR_DONE) {
    if (s32Ret == MUX_REPAIR_ALREADY_FINISHED || s32Ret == MP4M_ERR_NOT_RECORDING || s32Ret == MP4M_ERR_NO_CHECKPOINT) {
      fuzz::require(*pIn == input, "a refused file was changed");
      fuzz::require(fuzz::memFile(kOutName) == nullptr, "a refused file was copied");
    }
    return 0;
  }
  if (bCopy) fuzz::require(*pIn == input, "the original of a copy was changed");
  const fuzz::Bytes* pOut = fuzz::memFile(bCopy ? kOutName : kInName);
  fuzz::require(pOut != nullptr, "no repaired file");
  fuzz::require(pOut->size() == stInfo.u64FileSize, "the reported size is not the file's");
  const std::string sProblem = fuzz::checkMp4(*pOut);
  fuzz::require(sProblem.empty(), "repaired file inconsistent:", sProblem);
  return 0;
}

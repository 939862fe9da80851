#include "engine/priv_box.h"

#include <algorithm>
#include <array>
#include <functional>
#include <span>

#include "bitstream/bs_write.h"
#include "engine/box_write.h"
#include "engine/isom_field.h"
#include "engine/sample_table.h"
#include "engine/stbl_write.h"

namespace {

constexpr uint32_t kGroupDepth = 1;
constexpr uint32_t kLevelDepth = 2;
constexpr uint32_t kTracedLevels = 2;

// The characters of a box type up to its first zero byte.
std::array<char, 5> boxTypeText(uint32_t u32BoxType) {
  std::array<char, 5> szType{};
  for (uint32_t i = 0; i < 4; ++i) {
    const char c = static_cast<char>((u32BoxType >> (8 * i)) & 0xFF);
    if (c == '\0') break;
    szType[i] = c;
  }
  return szType;
}

SampleTable* tableStream(const MuxInst* pstMuxInst, uint32_t u32Table) {
  return pstMuxInst->ppstPrivBoxTableList != nullptr ? pstMuxInst->ppstPrivBoxTableList[u32Table] : nullptr;
}

bool hasEntries(const PrivBoxTable& stTable) { return stTable.pstEntries != nullptr; }

void writeEntryData(IsomBox& f, const PrivBoxEntry& stEntry) {
  if (stEntry.pbyData != nullptr && stEntry.u32Size != 0) f.bytes(stEntry.pbyData, stEntry.u32Size);  // payload
}

void writeStreamData(IsomBox& f, SampleTable* pstStream) {
  if (f.ok() && pstStream->u32DataSize != 0) {
    f.check(write_table_data(f.pstMuxInst, pstStream, pstStream->u32DataSize));
  }
}

// Each code once, in the slot of its last table, then the largest first.
void collectCodes(const MuxInst* pstMuxInst, std::span<uint32_t> au32Codes) {
  uint32_t k = 0;
  for (uint32_t i = 0; i < pstMuxInst->u32PrivBoxTableNum; ++i) {
    const PrivBoxTable& stTable = pstMuxInst->pstPrivBoxTable[i];
    if (!hasEntries(stTable)) continue;
    const uint32_t u32Code = stTable.pstEntries[0].u32BoxType;
    for (uint32_t j = 0; j < au32Codes.size(); ++j) {
      if (j != k && au32Codes[j] == u32Code) au32Codes[j] = 0;
    }
    au32Codes[k++] = u32Code;
  }
  std::sort(au32Codes.begin(), au32Codes.end(), std::greater<uint32_t>());
}

// One group box with the content of every table of the code, in table order.
int32_t writeGroupBox(MuxInst* pstMuxInst, uint32_t u32Code) {
  // A start that cannot be read leaves no mark of the group.
  const int64_t s64Start = isomBoxStart(pstMuxInst);
  if (s64Start < 0) return static_cast<int32_t>(s64Start);
  IsomBox f{pstMuxInst, "<write_priv_boxes", boxTypeText(u32Code).data(), kGroupDepth};
  for (uint32_t i = 0; i < pstMuxInst->u32PrivBoxTableNum && f.ok(); ++i) {
    const PrivBoxTable& stTable = pstMuxInst->pstPrivBoxTable[i];
    if (!hasEntries(stTable) || stTable.pstEntries[0].u32BoxType != u32Code) continue;
    if (stTable.u32Depth == 1 && f.ok() && write_priv_box_depth1_only(pstMuxInst, i) < 0) {
      isomErrorLine(__LINE__, "error in write_priv_box_depth1_only");
      return AV_ERR_FAIL;
    }
    for (uint32_t d = 1; d < stTable.u32Depth && f.ok(); ++d) {
      if (write_priv_box_curr_depth(pstMuxInst, i, d) < 0) {
        isomErrorLine(__LINE__, "error in write_priv_box_curr_depth");
        return AV_ERR_FAIL;
      }
    }
  }
  return f.close();
}

}  // namespace

extern "C" {

int32_t write_priv_box_depth1_only(MuxInst* pstMuxInst, uint32_t u32Table) {
  if (isomBoxStart(pstMuxInst) < 0)
    return mp4mux_add_err_string("<write_priv_box_depth1_only", &pstMuxInst->stLastError);
  const PrivBoxTable& stTable = pstMuxInst->pstPrivBoxTable[u32Table];
  SampleTable* pstStream = tableStream(pstMuxInst, u32Table);
  IsomBox f{pstMuxInst, "<write_priv_box_depth1_only"};
  if (pstStream == nullptr) {
    writeEntryData(f, stTable.pstEntries[0]);
  } else {
    writeStreamData(f, pstStream);
  }
  return f.code();
}

int32_t write_priv_box_curr_depth(MuxInst* pstMuxInst, uint32_t u32Table, uint32_t u32Level) {
  const PrivBoxTable& stTable = pstMuxInst->pstPrivBoxTable[u32Table];
  if (u32Level >= stTable.u32Depth) return 0;
  const PrivBoxEntry& stEntry = stTable.pstEntries[u32Level];
  SampleTable* pstStream = tableStream(pstMuxInst, u32Table);
  const uint32_t u32Trace = stTable.u32Depth == kTracedLevels ? kLevelDepth : IsomBox::kNoTrace;
  IsomBox f{pstMuxInst, "<write_priv_box_curr_depth", boxTypeText(stEntry.u32BoxType).data(), u32Trace};
  if (u32Level == stTable.u32Depth - 1 && pstStream != nullptr) {
    writeStreamData(f, pstStream);
  } else {
    writeEntryData(f, stEntry);
  }
  return f.close();
}

int32_t write_priv_boxes(MuxInst* pstMuxInst) {
  if (pstMuxInst == nullptr) return AV_ERR_NULL_POINTER;
  const uint32_t u32Num = pstMuxInst->u32PrivBoxTableNum;
  if (u32Num == 0 || pstMuxInst->pstPrivBoxTable == nullptr) return 0;
  auto* pu32Codes = static_cast<uint32_t*>(pstMuxInst->stMemCb.pfnAlloc(u32Num * sizeof(uint32_t)));
  if (pu32Codes == nullptr) return AV_ERR_INSUFFICIENT_MEMORY;
  pstMuxInst->stMemCb.pfnFill(pu32Codes, 0, u32Num * sizeof(uint32_t));
  const std::span<uint32_t> au32Codes(pu32Codes, u32Num);
  collectCodes(pstMuxInst, au32Codes);
  int32_t s32Ret = 0;
  for (uint32_t u32Code : au32Codes) {
    if (u32Code == 0) break;
    // A group box that failed without a recorded code wrote nothing: the
    // finish goes on without the rest. A recorded failure may have left
    // part of the box in moov, so the finish must fail rather than close a
    // file that no longer parses.
    if (writeGroupBox(pstMuxInst, u32Code) < 0) {
      s32Ret = pstMuxInst->stLastError.s32Code < 0 ? pstMuxInst->stLastError.s32Code : 0;
      break;
    }
  }
  pstMuxInst->stMemCb.pfnFree(pu32Codes);
  return s32Ret;
}

}  // extern "C"

/*
 * Forwards configuration data to the codec record writers after checking only the instance
 * pointer; the HEVC path also hands over the instance's memory callbacks, the AVC path does not.
 */
#include "engine/config_record.h"

#include "codec/avcc.h"
#include "codec/hvcc.h"

extern "C" {

int32_t WriteBoxAvcc(MuxInst* pstMuxInst, const uint8_t* pbyData, uint32_t u32Length) {
  if (pstMuxInst == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  return codecWriteAvcc(pstMuxInst->pstBs, pbyData, u32Length);
}

int32_t WriteBoxHvcc(MuxInst* pstMuxInst, const uint8_t* pbyData, uint32_t u32Length) {
  if (pstMuxInst == nullptr) {
    return AV_ERR_NULL_POINTER;
  }
  return codecWriteHvcc(pstMuxInst->pstBs, &pstMuxInst->stMemCb, pbyData, u32Length);
}

}  // extern "C"

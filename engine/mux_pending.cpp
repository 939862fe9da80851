// Instance operations whose engine work is not yet connected: they refuse
// with a recorded error so that a caller never mistakes them for success.
#include "engine/mux_ops.h"

namespace {

int32_t notConnected(MuxInst* pstMuxInst) {
  return mp4mux_set_last_error(AV_ERR_INVALID_PARAMETER, 0, "invalid operation code", &pstMuxInst->stLastError);
}

}  // namespace

extern "C" {

int32_t mux_open(MuxInst* pstMuxInst, MuxOpenParam*) { return notConnected(pstMuxInst); }
int32_t MuxPutOneFrame(MuxInst* pstMuxInst, MuxFrame*) { return notConnected(pstMuxInst); }
int32_t put_private_data(MuxInst* pstMuxInst, PrivBoxTable*) { return notConnected(pstMuxInst); }
int32_t MuxFinishSource(MuxInst* pstMuxInst) { return notConnected(pstMuxInst); }

int32_t MuxDestroyInstance(MuxInst* pstMuxInst) {
  pstMuxInst->stMemCb.pfnFree(pstMuxInst);
  return 0;
}

}  // extern "C"

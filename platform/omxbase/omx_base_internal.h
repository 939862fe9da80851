/* Framework-internal part of the private record (pInternal), shared by the
 * base mux class and the standard component operations. */
#ifndef PLATFORM_OMXBASE_OMX_BASE_INTERNAL_H
#define PLATFORM_OMXBASE_OMX_BASE_INTERNAL_H

#include <deque>
#include <mutex>

#include "platform/omxbase/omx_base_mux.h"

struct omx_base_Internal {
  // Serialises state commands, buffer processing and the held buffers;
  // recursive because a state command may run held buffers through hooks
  // that call back into the framework.
  std::recursive_mutex mutex;
  std::deque<OMX_BUFFERHEADERTYPE*> held;  // buffers received in Pause
};

inline omx_base_Internal* omx_base_InternalOf(omx_base_mux_PrivateType* pstPrivate) {
  return pstPrivate ? static_cast<omx_base_Internal*>(pstPrivate->pInternal) : nullptr;
}

#endif

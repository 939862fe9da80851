/* Parameter and config indexes. Only the standard indexes the framework
 * answers are listed, with their standard values; the mux component's vendor
 * indexes come from omx_vendor.h. */
#ifndef PLATFORM_OMX_INDEX_H
#define PLATFORM_OMX_INDEX_H

#include "omx_vendor.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum OMX_INDEXTYPE {
  OMX_IndexComponentStartUnused = 0x01000000,
  OMX_IndexParamPriorityMgmt = 0x01000001,
  OMX_IndexParamAudioInit = 0x01000002,
  OMX_IndexParamImageInit = 0x01000003,
  OMX_IndexParamVideoInit = 0x01000004,
  OMX_IndexParamOtherInit = 0x01000005,
  OMX_IndexPortStartUnused = 0x02000000,
  OMX_IndexParamPortDefinition = 0x02000001,
  OMX_IndexParamCompBufferSupplier = 0x02000002,
  OMX_IndexKhronosExtensions = 0x6F000000,
  OMX_IndexVendorStartUnused = 0x7F000000,
  OMX_MUX_VENDOR_INDEXES
  OMX_IndexMax = 0x7FFFFFFF
} OMX_INDEXTYPE;

#ifdef __cplusplus
}
#endif

#endif

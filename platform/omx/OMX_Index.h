/** @file platform/omx/OMX_Index.h
 * @brief Parameter and config indexes.
 *
 * @code
 * #include <OMX_Index.h>   // included by OMX_Core.h
 * @endcode
 *
 * Only the standard indexes the framework answers are listed, with their
 * standard values; the mux component's vendor indexes come from
 * omx_vendor.h (#OMX_MUX_VENDOR_INDEXES). */
#ifndef PLATFORM_OMX_INDEX_H
#define PLATFORM_OMX_INDEX_H

#include "omx_vendor.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Indexes of GetParameter/SetParameter and GetConfig/SetConfig. */
typedef enum OMX_INDEXTYPE {
  OMX_IndexComponentStartUnused = 0x01000000,      /**< start of the component range */
  OMX_IndexParamPriorityMgmt = 0x01000001,         /**< priority management */
  OMX_IndexParamAudioInit = 0x01000002,            /**< audio ports: OMX_PORT_PARAM_TYPE */
  OMX_IndexParamImageInit = 0x01000003,            /**< image ports: OMX_PORT_PARAM_TYPE */
  OMX_IndexParamVideoInit = 0x01000004,            /**< video ports: OMX_PORT_PARAM_TYPE */
  OMX_IndexParamOtherInit = 0x01000005,            /**< other ports: OMX_PORT_PARAM_TYPE */
  OMX_IndexPortStartUnused = 0x02000000,           /**< start of the port range */
  OMX_IndexParamPortDefinition = 0x02000001,       /**< OMX_PARAM_PORTDEFINITIONTYPE */
  OMX_IndexParamCompBufferSupplier = 0x02000002,   /**< buffer supplier */
  OMX_IndexKhronosExtensions = 0x6F000000,         /**< start of the Khronos extension range */
  OMX_IndexVendorStartUnused = 0x7F000000,         /**< start of the vendor range */
  OMX_MUX_VENDOR_INDEXES OMX_IndexMax = 0x7FFFFFFF /**< keeps the type 32-bit */
} OMX_INDEXTYPE;

#ifdef __cplusplus
}
#endif

#endif

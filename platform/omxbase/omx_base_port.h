/* Port objects of the base framework. A port object holds its port
 * definition and a destructor operation that releases the object. */
#ifndef PLATFORM_OMXBASE_OMX_BASE_PORT_H
#define PLATFORM_OMXBASE_OMX_BASE_PORT_H

#include "platform/omx/OMX_Component.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Defaults of a fresh port. */
#define OMX_BASE_PORT_BUFFER_COUNT_ACTUAL 4
#define OMX_BASE_PORT_BUFFER_COUNT_MIN 2
#define OMX_BASE_AUDIO_PORT_BUFFER_SIZE (64 * 1024)
#define OMX_BASE_VIDEO_PORT_BUFFER_SIZE (1024 * 1024)

typedef struct omx_base_PortType omx_base_PortType;
struct omx_base_PortType {
  /* nPortIndex, eDir, eDomain (0 audio, 1 video), buffer counts and size,
   * bEnabled, bPopulated. Callers may change counts and size directly. */
  OMX_PARAM_PORTDEFINITIONTYPE stPortDef;
  OMX_COMPONENTTYPE* pstComponent; /* owning component */
  /* Releases the port object (and forgets its buffers' bookkeeping; buffer
   * headers themselves stay with whoever holds them). */
  OMX_ERRORTYPE (*pfnDestructor)(omx_base_PortType* pstPort);
  OMX_U32 nBuffersInUse; /* headers made by UseBuffer/AllocateBuffer, not yet freed */
};

/* Creates a port object with default definition for port nPortIndex and
 * stores it in *ppstPort (an existing object there is NOT released: destroy
 * it first). bIsInput selects eDir. Results: OMX_ErrorNone,
 * OMX_ErrorBadParameter (NULL component or slot),
 * OMX_ErrorInsufficientResources. */
OMX_ERRORTYPE base_audio_port_Constructor(OMX_COMPONENTTYPE* pstComponent, omx_base_PortType** ppstPort,
                                          OMX_U32 nPortIndex, OMX_BOOL bIsInput);
OMX_ERRORTYPE base_video_port_Constructor(OMX_COMPONENTTYPE* pstComponent, omx_base_PortType** ppstPort,
                                          OMX_U32 nPortIndex, OMX_BOOL bIsInput);

/* The destructor operation installed in every port object (also callable
 * directly). NULL gives OMX_ErrorBadParameter. */
OMX_ERRORTYPE base_port_Destructor(omx_base_PortType* pstPort);

#ifdef __cplusplus
}
#endif

#endif

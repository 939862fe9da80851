/*
 * Creates and releases the port objects that a component keeps in its ports array. The audio and
 * video constructors share one routine for the common definition and differ in domain, buffer size
 * and the format field they set afterwards. Each new object carries its own destructor pointer,
 * through which the mux destructor releases it.
 */
#include "platform/omxbase/omx_base_port.h"

#include "platform/omxbase/omx_tools.h"

namespace {

void SetVersion(OMX_VERSIONTYPE* pstVersion) {
  pstVersion->nVersion = 0;
  pstVersion->s.nVersionMajor = OMX_VERSION_MAJOR;
  pstVersion->s.nVersionMinor = OMX_VERSION_MINOR;
  pstVersion->s.nRevision = OMX_VERSION_REVISION;
  pstVersion->s.nStep = OMX_VERSION_STEP;
}

// Writes the slot only as its last step, so on any error *ppstPort keeps its earlier value. The
// caller owns the new object until its pfnDestructor is called.
OMX_ERRORTYPE ConstructPort(OMX_COMPONENTTYPE* pstComponent, omx_base_PortType** ppstPort, OMX_U32 nPortIndex,
                            OMX_BOOL bIsInput, OMX_PORTDOMAINTYPE eDomain, OMX_U32 nBufferSize) {
  if (!pstComponent || !ppstPort) return OMX_ErrorBadParameter;
  // The block is zero-filled, so definition fields not assigned below, such as the rest of the
  // format data, start at zero.
  omx_base_PortType* pstPort = static_cast<omx_base_PortType*>(OmxTools_malloc_v(sizeof(omx_base_PortType)));
  if (!pstPort) return OMX_ErrorInsufficientResources;
  OMX_PARAM_PORTDEFINITIONTYPE* pstDef = &pstPort->stPortDef;
  pstDef->nSize = sizeof(OMX_PARAM_PORTDEFINITIONTYPE);
  SetVersion(&pstDef->nVersion);
  pstDef->nPortIndex = nPortIndex;
  pstDef->eDir = bIsInput ? OMX_DirInput : OMX_DirOutput;
  pstDef->nBufferCountActual = OMX_BASE_PORT_BUFFER_COUNT_ACTUAL;
  pstDef->nBufferCountMin = OMX_BASE_PORT_BUFFER_COUNT_MIN;
  pstDef->nBufferSize = nBufferSize;
  pstDef->bEnabled = OMX_TRUE;
  pstDef->bPopulated = OMX_FALSE;
  pstDef->eDomain = eDomain;
  pstDef->bBuffersContiguous = OMX_FALSE;
  pstDef->nBufferAlignment = 0;
  pstPort->pstComponent = pstComponent;
  pstPort->pfnDestructor = base_port_Destructor;
  pstPort->nBuffersInUse = 0;
  *ppstPort = pstPort;
  return OMX_ErrorNone;
}

}  // namespace

extern "C" OMX_ERRORTYPE base_audio_port_Constructor(OMX_COMPONENTTYPE* pstComponent, omx_base_PortType** ppstPort,
                                                     OMX_U32 nPortIndex, OMX_BOOL bIsInput) {
  OMX_ERRORTYPE r =
      ConstructPort(pstComponent, ppstPort, nPortIndex, bIsInput, OMX_PortDomainAudio, OMX_BASE_AUDIO_PORT_BUFFER_SIZE);
  // The slot may be null or still hold an older object after a failure, so the format is set only
  // when construction succeeded.
  if (r == OMX_ErrorNone) (*ppstPort)->stPortDef.format.audio.eEncoding = OMX_AUDIO_CodingUnused;
  return r;
}

extern "C" OMX_ERRORTYPE base_video_port_Constructor(OMX_COMPONENTTYPE* pstComponent, omx_base_PortType** ppstPort,
                                                     OMX_U32 nPortIndex, OMX_BOOL bIsInput) {
  OMX_ERRORTYPE r =
      ConstructPort(pstComponent, ppstPort, nPortIndex, bIsInput, OMX_PortDomainVideo, OMX_BASE_VIDEO_PORT_BUFFER_SIZE);
  if (r == OMX_ErrorNone) (*ppstPort)->stPortDef.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
  return r;
}

// Frees the object but cannot clear the slot that pointed to it; the caller does that, as the mux
// destructor does for its array.
extern "C" OMX_ERRORTYPE base_port_Destructor(omx_base_PortType* pstPort) {
  if (!pstPort) return OMX_ErrorBadParameter;
  OmxTools_free_v(pstPort);
  return OMX_ErrorNone;
}

/* The mux component: its entry, construction on the base mux class, the
 * state-change override, the buffer-release hook and the destructor. */
#ifndef MP4MUX_COMPONENT_MUX_COMPONENT_H
#define MP4MUX_COMPONENT_MUX_COMPONENT_H

#include "component/mux_state.h"
#include "component/omx_mp4mux_component.h"

OMX_ERRORTYPE omx_mux_component_Constructor(OMX_COMPONENTTYPE* pstComponent, OMX_STRING pszName);
OMX_ERRORTYPE omx_mux_component_DoStateSet(OMX_COMPONENTTYPE* pstComponent, OMX_STATETYPE eNewState);
OMX_ERRORTYPE omx_mux_component_BufferRelease(MuxFwPrivate* pstPrivate, OMX_BUFFERHEADERTYPE* pstBuffer);
OMX_ERRORTYPE omx_mux_component_Destructor(OMX_COMPONENTTYPE* pstComponent);

#endif

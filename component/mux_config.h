/* Configuration interface: the vendor config indexes through which the
 * application sets up ports, sources, naming and recording. */
#ifndef MP4MUX_COMPONENT_MUX_CONFIG_H
#define MP4MUX_COMPONENT_MUX_CONFIG_H

#include "component/mux_state.h"

OMX_ERRORTYPE omx_mux_component_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE eIndex, OMX_PTR pConfig);
OMX_ERRORTYPE omx_mux_component_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE eIndex, OMX_PTR pConfig);

#endif

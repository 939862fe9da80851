/* Standard component operations of the base framework. The constructor of
 * omx_base_mux.h installs them on the handle; a component may call them from
 * its own overrides. */
#ifndef PLATFORM_OMXBASE_OMX_BASE_COMPONENT_H
#define PLATFORM_OMXBASE_OMX_BASE_COMPONENT_H

#include "platform/omx/OMX_Component.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The standard transition from the current state to eNewState:
 * Loaded<->Idle, Loaded<->WaitForResources, WaitForResources->Idle,
 * Idle<->Executing, Idle<->Pause, Executing<->Pause, any -> Invalid.
 * Same state: OMX_ErrorSameState; from Invalid: OMX_ErrorInvalidState;
 * otherwise OMX_ErrorIncorrectStateTransition. Entering Executing runs the
 * buffers held in Pause; entering Idle hands them back unprocessed. No
 * events are sent here (SendCommand sends them). */
OMX_ERRORTYPE omx_base_component_DoStateSet(OMX_COMPONENTTYPE* pstComponent, OMX_STATETYPE eNewState);

/* Default config handling: NULL handle or payload gives
 * OMX_ErrorBadParameter. SetConfig accepts every vendor-range index
 * (0x7F000000 and above) with OMX_ErrorNone, so a component may pass on the
 * vendor settings it has handled; GetConfig knows no index. Every other
 * index gives OMX_ErrorUnsupportedIndex. */
OMX_ERRORTYPE omx_base_component_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig);
OMX_ERRORTYPE omx_base_component_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig);

/* Parameters: OMX_IndexParamPortDefinition (by nPortIndex; set copies
 * nBufferCountActual when not below nBufferCountMin, and nBufferSize; only
 * in Loaded or on a disabled port), OMX_IndexParamAudioInit and
 * OMX_IndexParamVideoInit (get only: nPorts, nStartPortNumber). */
OMX_ERRORTYPE omx_base_component_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pParam);
OMX_ERRORTYPE omx_base_component_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pParam);

/* Commands, run before returning: StateSet (through pfnDoStateSet), Flush
 * (hands back held buffers of the port, or of all ports with OMX_ALL),
 * PortDisable/PortEnable (bEnabled of the port or all ports). Each sends
 * OMX_EventCmdComplete (nData1 command, nData2 state or port) or
 * OMX_EventError to the application. MarkBuffer: OMX_ErrorNotImplemented. */
OMX_ERRORTYPE omx_base_component_SendCommand(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE eCmd, OMX_U32 nParam,
                                             OMX_PTR pCmdData);

OMX_ERRORTYPE omx_base_component_GetState(OMX_HANDLETYPE hComponent, OMX_STATETYPE* peState);

/* Buffers: see omx_base_mux.h for how EmptyThisBuffer reaches the hooks.
 * EmptyThisBuffer needs an existing, enabled port at nInputPortIndex
 * (else OMX_ErrorBadPortIndex) and state Executing or Pause (else
 * OMX_ErrorIncorrectStateOperation). UseBuffer/AllocateBuffer make a header
 * (nSize, nVersion, pBuffer, nAllocLen, nInputPortIndex, pAppPrivate,
 * pInputPortPrivate = port object) in any state; FreeBuffer releases it
 * (and the data when AllocateBuffer made it). Buffer population is counted
 * in bPopulated but not required for state changes. */
OMX_ERRORTYPE omx_base_component_EmptyThisBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pstBuffer);
OMX_ERRORTYPE omx_base_component_UseBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppstBuffer,
                                           OMX_U32 nPortIndex, OMX_PTR pAppPrivate, OMX_U32 nSizeBytes,
                                           OMX_U8* pBuffer);
OMX_ERRORTYPE omx_base_component_AllocateBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppstBuffer,
                                                OMX_U32 nPortIndex, OMX_PTR pAppPrivate, OMX_U32 nSizeBytes);
OMX_ERRORTYPE omx_base_component_FreeBuffer(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex,
                                            OMX_BUFFERHEADERTYPE* pstBuffer);

/* Copies the table (the framework keeps its own copy); only in Loaded. */
OMX_ERRORTYPE omx_base_component_SetCallbacks(OMX_HANDLETYPE hComponent, OMX_CALLBACKTYPE* pstCallbacks,
                                              OMX_PTR pAppData);

/* Calls pfnDestructor. */
OMX_ERRORTYPE omx_base_component_ComponentDeInit(OMX_HANDLETYPE hComponent);

/* Sends an event to the application's EventHandler, if one is set.
 * Returns the handler's result, OMX_ErrorNone without handler. */
OMX_ERRORTYPE omx_base_component_SendEvent(OMX_COMPONENTTYPE* pstComponent, OMX_EVENTTYPE eEvent, OMX_U32 nData1,
                                           OMX_U32 nData2, OMX_PTR pEventData);

#ifdef __cplusplus
}
#endif

#endif

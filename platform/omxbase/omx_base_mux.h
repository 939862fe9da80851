/* Base mux class: the framework private record of a mux (sink) component
 * and its constructor and destructor.
 *
 * Use:
 *   1. The component allocates the record with
 *      OmxTools_malloc_v(sizeof(omx_base_mux_PrivateType)) (or a larger
 *      record that begins with it) and stores it in pComponentPrivate.
 *   2. omx_base_mux_Constructor fills it and installs the framework's
 *      operations on the handle (SendCommand, GetConfig, SetConfig,
 *      EmptyThisBuffer, ComponentDeInit, ...) and default hooks.
 *   3. The component then overwrites what it implements itself: GetConfig
 *      and SetConfig on the handle, the four hook slots below, and
 *      pMuxState.
 *
 * The framework calls the hooks so:
 *   SendCommand(OMX_CommandStateSet, s) -> pfnDoStateSet(component, s); the
 *     override normally calls omx_base_component_DoStateSet. On success the
 *     application gets EventHandler(OMX_EventCmdComplete,
 *     OMX_CommandStateSet, s), on failure EventHandler(OMX_EventError, err).
 *     The command runs before SendCommand returns, whose result is the
 *     hook's result.
 *   EmptyThisBuffer(buffer) in OMX_StateExecuting -> pfnBufferProcess(
 *     component, buffer), then pfnBufferRelease(private record, buffer),
 *     then the application's EmptyBufferDone, all before EmptyThisBuffer
 *     returns. In OMX_StatePause buffers are held and run the same way when
 *     Executing is entered again, or are handed back unprocessed (release
 *     hook, EmptyBufferDone) when Idle is entered or the port is flushed.
 *     Processing, held-buffer handling and state commands are serialised by
 *     a framework mutex; GetConfig/SetConfig do not take it. EmptyBufferDone
 *     is called with that mutex held, so a state command issued while a
 *     buffer is in progress completes only after the buffer's
 *     EmptyBufferDone has returned (process, release, done, then the state
 *     change), and after SendCommand(Idle) returns every buffer is back with
 *     the application. The mutex is recursive: the callback may call
 *     EmptyThisBuffer or SendCommand on its own thread, but must not wait
 *     for another thread that calls into the component.
 *   ComponentDeInit -> pfnDestructor(component); the component's
 *     destructor ends with omx_base_mux_Destructor.
 */
#ifndef PLATFORM_OMXBASE_OMX_BASE_MUX_H
#define PLATFORM_OMXBASE_OMX_BASE_MUX_H

#include "platform/omx/OMX_Component.h"
#include "platform/omxbase/omx_base_port.h"

#ifdef __cplusplus
extern "C" {
#endif

/* nStartPortNumber of a domain whose first port is not yet known. */
#define OMX_BASE_PORT_NUMBER_UNSET ((OMX_U32) ~(OMX_U32)0)

typedef struct omx_base_mux_PrivateType omx_base_mux_PrivateType;

typedef OMX_ERRORTYPE (*omx_base_DoStateSetHook)(OMX_COMPONENTTYPE* pstComponent, OMX_STATETYPE eNewState);
typedef OMX_ERRORTYPE (*omx_base_BufferReleaseHook)(omx_base_mux_PrivateType* pstPrivate,
                                                    OMX_BUFFERHEADERTYPE* pstBuffer);
typedef OMX_ERRORTYPE (*omx_base_DestructorHook)(OMX_COMPONENTTYPE* pstComponent);
typedef void (*omx_base_BufferProcessHook)(OMX_COMPONENTTYPE* pstComponent, OMX_BUFFERHEADERTYPE* pstBuffer);

struct omx_base_mux_PrivateType {
  OMX_COMPONENTTYPE* pstComponent; /* the handle this record belongs to */
  OMX_STRING pszName;              /* framework's copy of the component name */
  OMX_STATETYPE eState;            /* current state */
  /* Application callbacks (points at stCallbacks once SetCallbacks was
   * called, else NULL) and the application data given with them. */
  OMX_CALLBACKTYPE* pstCallbacks;
  OMX_PTR pCallbackData;
  /* One port object pointer per port index, audio.nPorts + video.nPorts
   * entries, or NULL. The array is the component's to (re)allocate with
   * OmxTools_malloc_v; the destructor frees what is left. */
  omx_base_PortType** ppstPorts;
  OMX_PORT_PARAM_TYPE stAudioPorts; /* nPorts, nStartPortNumber (all ones: unset) */
  OMX_PORT_PARAM_TYPE stVideoPorts;
  /* Hook slots, in this order. */
  omx_base_DoStateSetHook pfnDoStateSet;
  omx_base_BufferReleaseHook pfnBufferRelease;
  omx_base_DestructorHook pfnDestructor;
  omx_base_BufferProcessHook pfnBufferProcess;
  OMX_PTR pMuxState; /* the component's own state; the framework never reads it */
  OMX_CALLBACKTYPE stCallbacks;
  OMX_PTR pInternal; /* framework-internal (mutex, held buffers) */
};

/* Fills the record hung in pComponentPrivate (state Loaded, no ports, both
 * start numbers unset, default hooks) and installs the handle's operations.
 * Results: OMX_ErrorNone; OMX_ErrorBadParameter (no handle or no record);
 * OMX_ErrorInsufficientResources. */
OMX_ERRORTYPE omx_base_mux_Constructor(OMX_COMPONENTTYPE* pstComponent, OMX_STRING pszName);

/* Destroys port objects still in the ports array, frees the array, the
 * framework internals and the private record itself, and clears
 * pComponentPrivate. OMX_ErrorBadParameter without handle or record. */
OMX_ERRORTYPE omx_base_mux_Destructor(OMX_COMPONENTTYPE* pstComponent);

/* The framework from a handle: pComponentPrivate, or NULL. */
omx_base_mux_PrivateType* omx_base_mux_GetPrivate(OMX_HANDLETYPE hComponent);

#ifdef __cplusplus
}
#endif

#endif

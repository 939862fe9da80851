/** @file component/omx_mp4mux_component.h
 * @brief Entry of the OpenMAX mux component in libomx_mp4mux.so.
 *
 * @code
 * #include "component/omx_mp4mux_component.h"   // includes platform/omx/OMX_Component.h
 * @endcode
 *
 * The component is a sink with audio and video input ports. A recorder
 * application (or a component loader) uses it so:
 *  -# allocate a zero-filled OMX_COMPONENTTYPE, set nSize and nVersion, call
 *     OMX_ComponentInit(), then SetCallbacks (in OMX_StateLoaded);
 *  -# in OMX_StateLoaded, through SetConfig/GetConfig: OMX_IndexMuxAddPorts,
 *     OMX_IndexMuxEnablePort per port, the source settings (codec, size or
 *     format, codec data), OMX_IndexMuxAudioEnable, OMX_IndexMuxFileNaming,
 *     then OMX_IndexMuxAllocatePort once per port a stream is to use;
 *  -# SendCommand(OMX_CommandStateSet) to OMX_StateIdle, then
 *     OMX_StateExecuting (each completes before the call returns, with
 *     OMX_EventCmdComplete);
 *  -# OMX_IndexMuxAddStream once per port of the stream, and
 *     OMX_IndexMuxRecordControl {1, 0} to switch recording on;
 *  -# EmptyThisBuffer for every access unit and audio frame, with
 *     nStreamId, nInputPortIndex, nTimeStamp (ms) and nFlags: the first
 *     video buffer of a file carries OMX_BUFFERFLAG_STARTTIME and
 *     OMX_BUFFERFLAG_SYNCFRAME, the first audio buffer
 *     OMX_BUFFERFLAG_STARTTIME; OMX_EventMuxRecordStart reports the file;
 *  -# one OMX_BUFFERFLAG_EOS buffer per port ends the file:
 *     OMX_EventMuxFileClosed reports it finished;
 *  -# back to OMX_StateIdle and OMX_StateLoaded, then ComponentDeInit.
 *
 * See omx_vendor.h for the indexes, events and payloads, and
 * examples/record_component.c for a complete program. */
#ifndef MP4MUX_COMPONENT_OMX_MP4MUX_COMPONENT_H
#define MP4MUX_COMPONENT_OMX_MP4MUX_COMPONENT_H

#include "common/mp4mux_export.h"
#include "platform/omx/OMX_Component.h"

#ifdef __cplusplus
extern "C" {
#endif

/** A name for the component; any name is accepted and kept (127
 * characters at most), and GetComponentVersion returns it. */
#define OMX_MP4MUX_COMPONENT_NAME "OMX.mux.mp4"

/** Builds the mux component into hComponent (an application-allocated
 * OMX_COMPONENTTYPE): installs its operations, starts its event thread and
 * leaves it in OMX_StateLoaded with no ports.
 * @param hComponent the handle to fill
 * @param pszName the component's name, e.g. #OMX_MP4MUX_COMPONENT_NAME
 * @return OMX_ErrorNone; OMX_ErrorBadParameter for a NULL handle;
 *         OMX_ErrorInsufficientResources (nothing stays allocated). */
MP4MUX_API OMX_ERRORTYPE OMX_ComponentInit(OMX_HANDLETYPE hComponent, OMX_STRING pszName);

#ifdef __cplusplus
}
#endif

#endif

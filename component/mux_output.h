/* Output files of the recording streams: opening one on a start-flagged
 * video sync frame (naming it and describing its sources to the muxer), and
 * finishing and closing it once every port of its stream has ended. */
#ifndef MP4MUX_COMPONENT_MUX_OUTPUT_H
#define MP4MUX_COMPONENT_MUX_OUTPUT_H

#include <stdint.h>

#include "component/mux_state.h"

/* Opens the stream's file for a start-flagged buffer when it is a video sync
 * frame and the stream has none yet; always records the buffer's timestamp
 * as its port's base time. */
void SF_OpenMux(MuxFwPrivate* pstPrivate, MuxComponentState* pstState, StreamRecord* pstStream,
                OMX_BUFFERHEADERTYPE* pstBuffer, const FrameRecord* pstFrame);

/* Names the stream's next file from the one-shot name or from the naming
 * texts and the capture time (milliseconds since the Unix epoch). */
/* false when the name did not fit its field whole (the stream then holds it
 * cut, and must not open a file under it). */
bool SF_NameStream(MuxComponentState* pstState, StreamRecord* pstStream, int64_t s64CaptureTime);
/* The path handed to the muxer, with the side-file part when encrypting. */
void SF_ComposeOutPath(const MuxComponentState* pstState, const StreamRecord* pstStream, char (&aszPath)[kMuxPathSize]);

/* Fills the sources of the output's open record from the ports and the
 * per-source configuration. OMX_ErrorNone, OMX_ErrorBadParameter (too many
 * ports) or OMX_ErrorInsufficientResources. */
OMX_ERRORTYPE SF_MuxSetSourcePorts(MuxFwPrivate* pstPrivate, MuxComponentState* pstState, MuxOutput* pstOutput);

/* Closes every stream whose ports have all ended. */
void SF_CheckAndCloseStream(MuxFwPrivate* pstPrivate);
/* Finishes and closes one stream's file, reports it and removes the stream. */
void SF_CloseStream(MuxFwPrivate* pstPrivate, MuxComponentState* pstState, MuxFwItem* pstItem);
/* End time handed to the finish step: the planned length, or 0 when the
 * recording came out more than 200 ms longer or shorter. */
int64_t SF_StreamEndTime(const StreamRecord* pstStream);
/* Finishes and destroys the muxer instance and frees the output.
 * OMX_ErrorHardware when the finish step failed: what the muxer still held
 * (its cache, the sample tables) may not have reached the file. */
OMX_ERRORTYPE SF_CloseMux(MuxFwPrivate* pstPrivate, MuxOutput* pstOutput, uint32_t u32EndTime);
/* Posts the file-closed event of the stream's current file. */
void SF_NotifyCloseFile(MuxFwPrivate* pstPrivate, const StreamRecord* pstStream, int64_t s64EndTime);

/* The muxer entry that output files opened from now on are driven through:
 * MP4MUX, unless a test installed another one here (null puts MP4MUX back).
 * A test seam, so that fault tests can lay their callback set under the
 * instance the component creates and watch each operation's result; it is
 * not exported, and nothing in the library calls it. */
typedef int32_t (*MuxEngineEntry)(uint32_t u32Op, MP4MUX_HANDLE hMux, void* pParam1, void* pParam2);
void setMuxEngineEntry(MuxEngineEntry pfnEntry);

#endif

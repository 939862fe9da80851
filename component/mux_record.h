/* Recording control: input buffers become muxer writes, directly or through
 * the timed-flush frame queue. */
#ifndef MP4MUX_COMPONENT_MUX_RECORD_H
#define MP4MUX_COMPONENT_MUX_RECORD_H

#include "component/mux_state.h"

/* The framework's buffer-processing hook. */
void omx_mux_component_BufferProcess(OMX_COMPONENTTYPE* pstComponent, OMX_BUFFERHEADERTYPE* pstBuffer);

/* Writes one frame (and its metadata) of a stream with an open output. */
OMX_ERRORTYPE SF_MuxStream(MuxFwPrivate* pstPrivate, const FrameRecord* pstFrame);
/* One muxer write; OMX_ErrorHardware when the muxer fails. */
OMX_ERRORTYPE SF_WriteMux(MuxOutput* pstOutput, const WriteRecord* pstWrite);
/* Writes out (or, while recording is off, discards) the queued frames. The
 * caller holds the component lock. */
void SF_WriteOutQueue(MuxFwPrivate* pstPrivate);
/* Posts a failed frame write as a write-error or hardware-error event. */
void SF_PostFrameError(MuxFwPrivate* pstPrivate, int64_t s64Timestamp, OMX_ERRORTYPE eError);
/* The muxer's write failure of the output into its record, and whether
 * there is one (the file then takes no more frames). */
void SF_FetchWriteFailure(MuxOutput* pstOutput);
bool SF_WriteFailed(const MuxOutput* pstOutput);
/* Keeps the failure of the stream's file for OMX_IndexMuxWriteFailure; the
 * time is that of its first failure. */
void SF_NoteWriteFailure(MuxComponentState* pstState, const StreamRecord* pstStream, int64_t s64Timestamp,
                         const MuxOutput* pstOutput);

#endif

/* Core OpenMAX IL definitions: error codes, states, commands, events,
 * buffer flags, the buffer header and the application callback table, with
 * the standard's numeric values, in the 64-bit OMX_U32 build. */
#ifndef PLATFORM_OMX_CORE_H
#define PLATFORM_OMX_CORE_H

#include "OMX_Index.h"
#include "OMX_Types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The error codes are positive 32-bit values (the enumeration's underlying
 * type is unsigned int), so they widen to OMX_U32 without sign extension. */
typedef enum OMX_ERRORTYPE {
  OMX_ErrorNone = 0,
  OMX_ErrorInsufficientResources = 0x80001000,
  OMX_ErrorUndefined = 0x80001001,
  OMX_ErrorInvalidComponentName = 0x80001002,
  OMX_ErrorComponentNotFound = 0x80001003,
  OMX_ErrorInvalidComponent = 0x80001004,
  OMX_ErrorBadParameter = 0x80001005,
  OMX_ErrorNotImplemented = 0x80001006,
  OMX_ErrorUnderflow = 0x80001007,
  OMX_ErrorOverflow = 0x80001008,
  OMX_ErrorHardware = 0x80001009,
  OMX_ErrorInvalidState = 0x8000100A,
  OMX_ErrorStreamCorrupt = 0x8000100B,
  OMX_ErrorPortsNotCompatible = 0x8000100C,
  OMX_ErrorResourcesLost = 0x8000100D,
  OMX_ErrorNoMore = 0x8000100E,
  OMX_ErrorVersionMismatch = 0x8000100F,
  OMX_ErrorNotReady = 0x80001010,
  OMX_ErrorTimeout = 0x80001011,
  OMX_ErrorSameState = 0x80001012,
  OMX_ErrorResourcesPreempted = 0x80001013,
  OMX_ErrorPortUnresponsiveDuringAllocation = 0x80001014,
  OMX_ErrorPortUnresponsiveDuringDeallocation = 0x80001015,
  OMX_ErrorPortUnresponsiveDuringStop = 0x80001016,
  OMX_ErrorIncorrectStateTransition = 0x80001017,
  OMX_ErrorIncorrectStateOperation = 0x80001018,
  OMX_ErrorUnsupportedSetting = 0x80001019,
  OMX_ErrorUnsupportedIndex = 0x8000101A,
  OMX_ErrorBadPortIndex = 0x8000101B,
  OMX_ErrorPortUnpopulated = 0x8000101C,
  OMX_ErrorComponentSuspended = 0x8000101D,
  OMX_ErrorDynamicResourcesUnavailable = 0x8000101E,
  OMX_ErrorMbErrorsInFrame = 0x8000101F,
  OMX_ErrorFormatNotDetected = 0x80001020,
  OMX_ErrorContentPipeOpenFailed = 0x80001021,
  OMX_ErrorContentPipeCreationFailed = 0x80001022,
  OMX_ErrorSeperateTablesUsed = 0x80001023,
  OMX_ErrorTunnelingUnsupported = 0x80001024,
  OMX_ErrorKhronosExtensions = 0x8F000000,
  OMX_ErrorVendorStartUnused = 0x90000000,
  OMX_ErrorMax = 0x7FFFFFFF
} OMX_ERRORTYPE;

typedef enum OMX_STATETYPE {
  OMX_StateInvalid = 0,
  OMX_StateLoaded = 1,
  OMX_StateIdle = 2,
  OMX_StateExecuting = 3,
  OMX_StatePause = 4,
  OMX_StateWaitForResources = 5,
  OMX_StateKhronosExtensions = 0x6F000000,
  OMX_StateVendorStartUnused = 0x7F000000,
  OMX_StateMax = 0x7FFFFFFF
} OMX_STATETYPE;

typedef enum OMX_COMMANDTYPE {
  OMX_CommandStateSet = 0,
  OMX_CommandFlush = 1,
  OMX_CommandPortDisable = 2,
  OMX_CommandPortEnable = 3,
  OMX_CommandMarkBuffer = 4,
  OMX_CommandKhronosExtensions = 0x6F000000,
  OMX_CommandVendorStartUnused = 0x7F000000,
  OMX_CommandMax = 0x7FFFFFFF
} OMX_COMMANDTYPE;

typedef enum OMX_EVENTTYPE {
  OMX_EventCmdComplete = 0,
  OMX_EventError = 1,
  OMX_EventMark = 2,
  OMX_EventPortSettingsChanged = 3,
  OMX_EventBufferFlag = 4,
  OMX_EventResourcesAcquired = 5,
  OMX_EventComponentResumed = 6,
  OMX_EventDynamicResourcesAvailable = 7,
  OMX_EventPortFormatDetected = 8,
  OMX_EventKhronosExtensions = 0x6F000000,
  OMX_EventVendorStartUnused = 0x7F000000,
  OMX_MUX_VENDOR_EVENTS
  OMX_EventMax = 0x7FFFFFFF
} OMX_EVENTTYPE;

#define OMX_BUFFERFLAG_EOS 0x00000001
#define OMX_BUFFERFLAG_STARTTIME 0x00000002
#define OMX_BUFFERFLAG_DECODEONLY 0x00000004
#define OMX_BUFFERFLAG_DATACORRUPT 0x00000008
#define OMX_BUFFERFLAG_ENDOFFRAME 0x00000010
#define OMX_BUFFERFLAG_SYNCFRAME 0x00000020
#define OMX_BUFFERFLAG_EXTRADATA 0x00000040
#define OMX_BUFFERFLAG_CODECCONFIG 0x00000080

/* The standard header, then three fields of this build's own. */
typedef struct OMX_BUFFERHEADERTYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U8* pBuffer;
  OMX_U32 nAllocLen;
  OMX_U32 nFilledLen;
  OMX_U32 nOffset;
  OMX_PTR pAppPrivate;
  OMX_PTR pPlatformPrivate;
  OMX_PTR pInputPortPrivate;
  OMX_PTR pOutputPortPrivate;
  OMX_HANDLETYPE hMarkTargetComponent;
  OMX_PTR pMarkData;
  OMX_U32 nTickCount;
  OMX_TICKS nTimeStamp;
  OMX_U32 nFlags;
  OMX_U32 nOutputPortIndex;
  OMX_U32 nInputPortIndex;
  OMX_U64 nStreamId;              /* recording stream the buffer belongs to */
  OMX_S64 nCaptureTime;           /* capture time, milliseconds since the Unix epoch */
  MuxBufferExtra* pExtraData;     /* extra record (metadata), or NULL */
} OMX_BUFFERHEADERTYPE;

/* nPorts and nStartPortNumber of one port domain. */
typedef struct OMX_PORT_PARAM_TYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPorts;
  OMX_U32 nStartPortNumber;
} OMX_PORT_PARAM_TYPE;

typedef struct OMX_CALLBACKTYPE {
  OMX_ERRORTYPE (*EventHandler)(OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_EVENTTYPE eEvent,
                                OMX_U32 nData1, OMX_U32 nData2, OMX_PTR pEventData);
  OMX_ERRORTYPE (*EmptyBufferDone)(OMX_HANDLETYPE hComponent, OMX_PTR pAppData,
                                   OMX_BUFFERHEADERTYPE* pBuffer);
  OMX_ERRORTYPE (*FillBufferDone)(OMX_HANDLETYPE hComponent, OMX_PTR pAppData,
                                  OMX_BUFFERHEADERTYPE* pBuffer);
} OMX_CALLBACKTYPE;

/* Entry of a component library (OMX_ComponentInit). */
typedef OMX_ERRORTYPE (*OMX_COMPONENTINITTYPE)(OMX_HANDLETYPE hComponent, OMX_STRING pszName);

/* Calls through the component handle. */
#define OMX_SendCommand(h, cmd, param, data) \
  ((OMX_COMPONENTTYPE*)(h))->SendCommand((h), (cmd), (param), (data))
#define OMX_GetParameter(h, idx, p) ((OMX_COMPONENTTYPE*)(h))->GetParameter((h), (idx), (p))
#define OMX_SetParameter(h, idx, p) ((OMX_COMPONENTTYPE*)(h))->SetParameter((h), (idx), (p))
#define OMX_GetConfig(h, idx, p) ((OMX_COMPONENTTYPE*)(h))->GetConfig((h), (idx), (p))
#define OMX_SetConfig(h, idx, p) ((OMX_COMPONENTTYPE*)(h))->SetConfig((h), (idx), (p))
#define OMX_GetState(h, ps) ((OMX_COMPONENTTYPE*)(h))->GetState((h), (ps))
#define OMX_UseBuffer(h, pph, port, app, size, buf) \
  ((OMX_COMPONENTTYPE*)(h))->UseBuffer((h), (pph), (port), (app), (size), (buf))
#define OMX_AllocateBuffer(h, pph, port, app, size) \
  ((OMX_COMPONENTTYPE*)(h))->AllocateBuffer((h), (pph), (port), (app), (size))
#define OMX_FreeBuffer(h, port, ph) ((OMX_COMPONENTTYPE*)(h))->FreeBuffer((h), (port), (ph))
#define OMX_EmptyThisBuffer(h, ph) ((OMX_COMPONENTTYPE*)(h))->EmptyThisBuffer((h), (ph))
#define OMX_FillThisBuffer(h, ph) ((OMX_COMPONENTTYPE*)(h))->FillThisBuffer((h), (ph))

#ifdef __cplusplus
}
#endif

#endif

/** @file platform/omx/OMX_Core.h
 * @brief Core OpenMAX IL definitions: error codes, states, commands, events,
 * buffer flags, the buffer header and the application callback table, with
 * the standard's numeric values, in the 64-bit OMX_U32 build.
 *
 * @code
 * #include <OMX_Core.h>   // included by OMX_Component.h
 * @endcode */
#ifndef PLATFORM_OMX_CORE_H
#define PLATFORM_OMX_CORE_H

#include "OMX_Index.h"
#include "OMX_Types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Results of every OpenMAX call. The error codes are positive 32-bit values (the enumeration's underlying
 * type is unsigned int), so they widen to OMX_U32 without sign extension. */
typedef enum OMX_ERRORTYPE {
  OMX_ErrorNone = 0,                                        /**< success */
  OMX_ErrorInsufficientResources = 0x80001000,              /**< an allocation failed */
  OMX_ErrorUndefined = 0x80001001,                          /**< unspecified failure */
  OMX_ErrorInvalidComponentName = 0x80001002,               /**< no component of that name */
  OMX_ErrorComponentNotFound = 0x80001003,                  /**< component not found */
  OMX_ErrorInvalidComponent = 0x80001004,                   /**< the handle is not a usable component */
  OMX_ErrorBadParameter = 0x80001005,                       /**< a missing or unusable parameter */
  OMX_ErrorNotImplemented = 0x80001006,                     /**< the operation is not implemented */
  OMX_ErrorUnderflow = 0x80001007,                          /**< buffer underflow */
  OMX_ErrorOverflow = 0x80001008,                           /**< buffer overflow */
  OMX_ErrorHardware = 0x80001009,                           /**< the muxer (or the device) failed */
  OMX_ErrorInvalidState = 0x8000100A,                       /**< not allowed in the current state */
  OMX_ErrorStreamCorrupt = 0x8000100B,                      /**< corrupt stream data */
  OMX_ErrorPortsNotCompatible = 0x8000100C,                 /**< ports not compatible */
  OMX_ErrorResourcesLost = 0x8000100D,                      /**< resources lost */
  OMX_ErrorNoMore = 0x8000100E,                             /**< no more items */
  OMX_ErrorVersionMismatch = 0x8000100F,                    /**< version mismatch */
  OMX_ErrorNotReady = 0x80001010,                           /**< a required earlier step is missing */
  OMX_ErrorTimeout = 0x80001011,                            /**< timed out */
  OMX_ErrorSameState = 0x80001012,                          /**< already in that state */
  OMX_ErrorResourcesPreempted = 0x80001013,                 /**< resources preempted */
  OMX_ErrorPortUnresponsiveDuringAllocation = 0x80001014,   /**< port unresponsive during allocation */
  OMX_ErrorPortUnresponsiveDuringDeallocation = 0x80001015, /**< port unresponsive during deallocation */
  OMX_ErrorPortUnresponsiveDuringStop = 0x80001016,         /**< port unresponsive during stop */
  OMX_ErrorIncorrectStateTransition = 0x80001017, /**< no transition from the current state to the one asked for */
  OMX_ErrorIncorrectStateOperation =
      0x80001018, /**< the operation is not allowed in the current state (or on a disabled port) */
  OMX_ErrorUnsupportedSetting = 0x80001019,          /**< unsupported setting */
  OMX_ErrorUnsupportedIndex = 0x8000101A,            /**< the index is not known */
  OMX_ErrorBadPortIndex = 0x8000101B,                /**< no port with that index */
  OMX_ErrorPortUnpopulated = 0x8000101C,             /**< port unpopulated */
  OMX_ErrorComponentSuspended = 0x8000101D,          /**< component suspended */
  OMX_ErrorDynamicResourcesUnavailable = 0x8000101E, /**< dynamic resources unavailable */
  OMX_ErrorMbErrorsInFrame = 0x8000101F,             /**< macroblock errors in a frame */
  OMX_ErrorFormatNotDetected = 0x80001020,           /**< format not detected */
  OMX_ErrorContentPipeOpenFailed = 0x80001021,       /**< content pipe open failed */
  OMX_ErrorContentPipeCreationFailed = 0x80001022,   /**< content pipe creation failed */
  OMX_ErrorSeperateTablesUsed = 0x80001023,          /**< separate tables used */
  OMX_ErrorTunnelingUnsupported = 0x80001024,        /**< tunnelling not supported */
  OMX_ErrorKhronosExtensions = 0x8F000000,           /**< start of the Khronos extension range */
  OMX_ErrorVendorStartUnused = 0x90000000,           /**< start of the vendor range */
  OMX_ErrorMax = 0x7FFFFFFF                          /**< keeps the type 32-bit */
} OMX_ERRORTYPE;

/** Component states; SendCommand(OMX_CommandStateSet) moves between them. */
typedef enum OMX_STATETYPE {
  OMX_StateInvalid = 0,                    /**< unusable */
  OMX_StateLoaded = 1,                     /**< created; ports are set up here */
  OMX_StateIdle = 2,                       /**< ready; buffers are not processed */
  OMX_StateExecuting = 3,                  /**< buffers are processed (recorded) */
  OMX_StatePause = 4,                      /**< buffers are held until Executing */
  OMX_StateWaitForResources = 5,           /**< waiting for resources */
  OMX_StateKhronosExtensions = 0x6F000000, /**< start of the Khronos extension range */
  OMX_StateVendorStartUnused = 0x7F000000, /**< start of the vendor range */
  OMX_StateMax = 0x7FFFFFFF                /**< keeps the type 32-bit */
} OMX_STATETYPE;

/** Commands of SendCommand. */
typedef enum OMX_COMMANDTYPE {
  OMX_CommandStateSet = 0,    /**< change state; nParam1 the new OMX_STATETYPE (completes before SendCommand returns) */
  OMX_CommandFlush = 1,       /**< hand back held buffers of a port (OMX_ALL: every port) */
  OMX_CommandPortDisable = 2, /**< disable a port */
  OMX_CommandPortEnable = 3,  /**< enable a port */
  OMX_CommandMarkBuffer = 4,  /**< mark a buffer (not implemented) */
  OMX_CommandKhronosExtensions = 0x6F000000, /**< start of the Khronos extension range */
  OMX_CommandVendorStartUnused = 0x7F000000, /**< start of the vendor range */
  OMX_CommandMax = 0x7FFFFFFF                /**< keeps the type 32-bit */
} OMX_COMMANDTYPE;

/** Events delivered to OMX_CALLBACKTYPE::EventHandler. */
typedef enum OMX_EVENTTYPE {
  OMX_EventCmdComplete = 0,                       /**< a command completed: nData1 the command, nData2 its parameter */
  OMX_EventError = 1,                             /**< a failure: nData1 the OMX_ERRORTYPE */
  OMX_EventMark = 2,                              /**< a marked buffer arrived */
  OMX_EventPortSettingsChanged = 3,               /**< port settings changed */
  OMX_EventBufferFlag = 4,                        /**< a buffer flag was seen */
  OMX_EventResourcesAcquired = 5,                 /**< resources acquired */
  OMX_EventComponentResumed = 6,                  /**< component resumed */
  OMX_EventDynamicResourcesAvailable = 7,         /**< dynamic resources available */
  OMX_EventPortFormatDetected = 8,                /**< port format detected */
  OMX_EventKhronosExtensions = 0x6F000000,        /**< start of the Khronos extension range */
  OMX_EventVendorStartUnused = 0x7F000000,        /**< start of the vendor range */
  OMX_MUX_VENDOR_EVENTS OMX_EventMax = 0x7FFFFFFF /**< keeps the type 32-bit */
} OMX_EVENTTYPE;

/** Buffer flag: end of stream of this port; the buffer carries no data. The stream's file closes once all its ports
 * ended. */
#define OMX_BUFFERFLAG_EOS 0x00000001
/** Buffer flag: the port's first buffer of a file; on a video sync frame it opens the stream's file, and its nTimeStamp
 * is the port's time 0. */
#define OMX_BUFFERFLAG_STARTTIME 0x00000002
/** Buffer flag: decode only (not used by the mux component). */
#define OMX_BUFFERFLAG_DECODEONLY 0x00000004
/** Buffer flag: corrupt data (not used by the mux component). */
#define OMX_BUFFERFLAG_DATACORRUPT 0x00000008
/** Buffer flag: end of a frame (not used by the mux component: every buffer is one frame). */
#define OMX_BUFFERFLAG_ENDOFFRAME 0x00000010
/** Buffer flag: a video sync frame (IDR/IRAP picture). */
#define OMX_BUFFERFLAG_SYNCFRAME 0x00000020
/** Buffer flag: extra data (not used by the mux component; see pExtraData). */
#define OMX_BUFFERFLAG_EXTRADATA 0x00000040
/** Buffer flag: codec configuration only (not used by the mux component). */
#define OMX_BUFFERFLAG_CODECCONFIG 0x00000080

/** A buffer header: the standard fields, then three fields of this build's own.
 * For the mux component the application fills one per access unit or audio
 * frame and hands it over with OMX_EmptyThisBuffer(); the buffer is back
 * with the application (EmptyBufferDone) before that call returns. */
typedef struct OMX_BUFFERHEADERTYPE {
  OMX_U32 nSize;              /**< sizeof the header */
  OMX_VERSIONTYPE nVersion;   /**< IL version */
  OMX_U8* pBuffer;            /**< the frame: one access unit (Annex B) or one raw audio frame; read during the call */
  OMX_U32 nAllocLen;          /**< bytes at pBuffer */
  OMX_U32 nFilledLen;         /**< bytes of data; the component sets it to 0 when it has taken the frame */
  OMX_U32 nOffset;            /**< not used (data starts at pBuffer) */
  OMX_PTR pAppPrivate;        /**< the application's own */
  OMX_PTR pPlatformPrivate;   /**< the platform's own */
  OMX_PTR pInputPortPrivate;  /**< the input port's own */
  OMX_PTR pOutputPortPrivate; /**< the output port's own */
  OMX_HANDLETYPE hMarkTargetComponent; /**< not used */
  OMX_PTR pMarkData;                   /**< not used */
  OMX_U32 nTickCount;                  /**< not used */
  OMX_TICKS nTimeStamp;                /**< milliseconds; a port's times count from its start buffer */
  OMX_U32 nFlags;                      /**< OMX_BUFFERFLAG_* bits */
  OMX_U32 nOutputPortIndex;            /**< not used */
  OMX_U32 nInputPortIndex;             /**< the component port the buffer is for */
  OMX_U64 nStreamId;                   /**< recording stream the buffer belongs to (OMX_IndexMuxAddStream) */
  OMX_S64 nCaptureTime;                /**< capture time, milliseconds since the Unix epoch; names time-named files */
  MuxBufferExtra* pExtraData;          /**< extra record (metadata), or NULL */
} OMX_BUFFERHEADERTYPE;

/** nPorts and nStartPortNumber of one port domain. */
typedef struct OMX_PORT_PARAM_TYPE {
  OMX_U32 nSize;            /**< sizeof the record */
  OMX_VERSIONTYPE nVersion; /**< IL version */
  OMX_U32 nPorts;           /**< ports of the domain */
  OMX_U32 nStartPortNumber; /**< first port index of the domain */
} OMX_PORT_PARAM_TYPE;

/** The application's callbacks, given with SetCallbacks. */
/* The formatter breaks function-pointer members apart. */
// clang-format off
typedef struct OMX_CALLBACKTYPE {
  /** Events: command completions, errors and the mux component's vendor events (OMX_MUX_VENDOR_EVENTS, delivered on its event thread). */
  OMX_ERRORTYPE (*EventHandler)(OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_EVENTTYPE eEvent,
                                OMX_U32 nData1, OMX_U32 nData2, OMX_PTR pEventData);
  /** A buffer is back with the application (called before OMX_EmptyThisBuffer() returns). */
  OMX_ERRORTYPE (*EmptyBufferDone)(OMX_HANDLETYPE hComponent, OMX_PTR pAppData,
                                   OMX_BUFFERHEADERTYPE* pBuffer);
  /** An output buffer is back (the mux component has no output ports). */
  OMX_ERRORTYPE (*FillBufferDone)(OMX_HANDLETYPE hComponent, OMX_PTR pAppData,
                                  OMX_BUFFERHEADERTYPE* pBuffer);
} OMX_CALLBACKTYPE;
// clang-format on

/** Type of a component library's entry (OMX_ComponentInit). */
typedef OMX_ERRORTYPE (*OMX_COMPONENTINITTYPE)(OMX_HANDLETYPE hComponent, OMX_STRING pszName);

/** Calls SendCommand through the component handle. */
#define OMX_SendCommand(h, cmd, param, data) ((OMX_COMPONENTTYPE*)(h))->SendCommand((h), (cmd), (param), (data))
/** Calls GetParameter through the component handle. */
#define OMX_GetParameter(h, idx, p) ((OMX_COMPONENTTYPE*)(h))->GetParameter((h), (idx), (p))
/** Calls SetParameter through the component handle. */
#define OMX_SetParameter(h, idx, p) ((OMX_COMPONENTTYPE*)(h))->SetParameter((h), (idx), (p))
/** Calls GetConfig through the component handle. */
#define OMX_GetConfig(h, idx, p) ((OMX_COMPONENTTYPE*)(h))->GetConfig((h), (idx), (p))
/** Calls SetConfig through the component handle. */
#define OMX_SetConfig(h, idx, p) ((OMX_COMPONENTTYPE*)(h))->SetConfig((h), (idx), (p))
/** Calls GetState through the component handle. */
#define OMX_GetState(h, ps) ((OMX_COMPONENTTYPE*)(h))->GetState((h), (ps))
/** Calls UseBuffer through the component handle. */
#define OMX_UseBuffer(h, pph, port, app, size, buf) \
  ((OMX_COMPONENTTYPE*)(h))->UseBuffer((h), (pph), (port), (app), (size), (buf))
/** Calls AllocateBuffer through the component handle. */
#define OMX_AllocateBuffer(h, pph, port, app, size) \
  ((OMX_COMPONENTTYPE*)(h))->AllocateBuffer((h), (pph), (port), (app), (size))
/** Calls FreeBuffer through the component handle. */
#define OMX_FreeBuffer(h, port, ph) ((OMX_COMPONENTTYPE*)(h))->FreeBuffer((h), (port), (ph))
/** Calls EmptyThisBuffer through the component handle. */
#define OMX_EmptyThisBuffer(h, ph) ((OMX_COMPONENTTYPE*)(h))->EmptyThisBuffer((h), (ph))
/** Calls FillThisBuffer through the component handle. */
#define OMX_FillThisBuffer(h, ph) ((OMX_COMPONENTTYPE*)(h))->FillThisBuffer((h), (ph))

#ifdef __cplusplus
}
#endif

#endif

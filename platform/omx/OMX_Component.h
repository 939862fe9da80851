/** @file platform/omx/OMX_Component.h
 * @brief The component handle and the port definition record (64-bit
 * OMX_U32 build), with the audio, video, image and other port formats.
 *
 * @code
 * #include <OMX_Component.h>   // cflags: pkg-config --cflags omx_mp4mux
 * @endcode
 *
 * Only the coding values used here are listed, with their standard numbers.
 * The mux component's entry is declared in component/omx_mp4mux_component.h. */
#ifndef PLATFORM_OMX_COMPONENT_H
#define PLATFORM_OMX_COMPONENT_H

#include "OMX_Core.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Kind of a port. */
typedef enum OMX_PORTDOMAINTYPE {
  OMX_PortDomainAudio = 0,                      /**< audio port */
  OMX_PortDomainVideo = 1,                      /**< video port */
  OMX_PortDomainImage = 2,                      /**< image port */
  OMX_PortDomainOther = 3,                      /**< other port */
  OMX_PortDomainKhronosExtensions = 0x6F000000, /**< start of the Khronos extension range */
  OMX_PortDomainVendorStartUnused = 0x7F000000, /**< start of the vendor range */
  OMX_PortDomainMax = 0x7FFFFFFF                /**< keeps the type 32-bit */
} OMX_PORTDOMAINTYPE;

/** Audio codings (the mux component takes its codec from OMX_IndexMuxAudioCodec). */
typedef enum OMX_AUDIO_CODINGTYPE {
  OMX_AUDIO_CodingUnused = 0,                     /**< not set */
  OMX_AUDIO_CodingAutoDetect = 1,                 /**< detected from the data */
  OMX_AUDIO_CodingPCM = 2,                        /**< PCM */
  OMX_AUDIO_CodingAMR = 4,                        /**< AMR */
  OMX_AUDIO_CodingQCELP13 = 14,                   /**< QCELP13 */
  OMX_AUDIO_CodingEVRC = 15,                      /**< EVRC */
  OMX_AUDIO_CodingAAC = 21,                       /**< AAC */
  OMX_AUDIO_CodingMP3 = 22,                       /**< MP3 */
  OMX_AUDIO_CodingVendorStartUnused = 0x7F000000, /**< start of the vendor range */
  OMX_AUDIO_CodingMax = 0x7FFFFFFF                /**< keeps the type 32-bit */
} OMX_AUDIO_CODINGTYPE;

/** Video codings (the mux component takes its codec from OMX_IndexMuxVideoCodec). */
typedef enum OMX_VIDEO_CODINGTYPE {
  OMX_VIDEO_CodingUnused = 0,                     /**< not set */
  OMX_VIDEO_CodingAutoDetect = 1,                 /**< detected from the data */
  OMX_VIDEO_CodingMPEG2 = 2,                      /**< MPEG2 */
  OMX_VIDEO_CodingH263 = 3,                       /**< H263 */
  OMX_VIDEO_CodingMPEG4 = 4,                      /**< MPEG4 */
  OMX_VIDEO_CodingAVC = 7,                        /**< AVC */
  OMX_VIDEO_CodingVendorStartUnused = 0x7F000000, /**< start of the vendor range */
  OMX_VIDEO_CodingMax = 0x7FFFFFFF                /**< keeps the type 32-bit */
} OMX_VIDEO_CODINGTYPE;

/** Image codings. */
typedef enum OMX_IMAGE_CODINGTYPE {
  OMX_IMAGE_CodingUnused = 0,      /**< not set */
  OMX_IMAGE_CodingMax = 0x7FFFFFFF /**< keeps the type 32-bit */
} OMX_IMAGE_CODINGTYPE;

/** Colour formats. */
typedef enum OMX_COLOR_FORMATTYPE {
  OMX_COLOR_FormatUnused = 0,      /**< Unused */
  OMX_COLOR_FormatMax = 0x7FFFFFFF /**< keeps the type 32-bit */
} OMX_COLOR_FORMATTYPE;

/** Formats of "other" ports. */
typedef enum OMX_OTHER_FORMATTYPE {
  OMX_OTHER_FormatTime = 0,        /**< Time */
  OMX_OTHER_FormatPower = 1,       /**< Power */
  OMX_OTHER_FormatStats = 2,       /**< Stats */
  OMX_OTHER_FormatBinary = 3,      /**< Binary */
  OMX_OTHER_FormatMax = 0x7FFFFFFF /**< keeps the type 32-bit */
} OMX_OTHER_FORMATTYPE;

/** Audio part of a port definition. */
typedef struct OMX_AUDIO_PORTDEFINITIONTYPE {
  OMX_STRING cMIMEType;                /**< MIME type, or NULL */
  OMX_NATIVE_DEVICETYPE pNativeRender; /**< native renderer, unused */
  OMX_BOOL bFlagErrorConcealment;      /**< error concealment */
  OMX_AUDIO_CODINGTYPE eEncoding;      /**< audio coding */
} OMX_AUDIO_PORTDEFINITIONTYPE;

/** Video part of a port definition. */
typedef struct OMX_VIDEO_PORTDEFINITIONTYPE {
  OMX_STRING cMIMEType;                    /**< MIME type, or NULL */
  OMX_NATIVE_DEVICETYPE pNativeRender;     /**< native renderer, unused */
  OMX_U32 nFrameWidth;                     /**< width in pixels */
  OMX_U32 nFrameHeight;                    /**< height in pixels */
  OMX_S32 nStride;                         /**< bytes per row */
  OMX_U32 nSliceHeight;                    /**< rows per slice */
  OMX_U32 nBitrate;                        /**< bits per second */
  OMX_U32 xFramerate;                      /**< frames per second, Q16 */
  OMX_BOOL bFlagErrorConcealment;          /**< error concealment */
  OMX_VIDEO_CODINGTYPE eCompressionFormat; /**< coding */
  OMX_COLOR_FORMATTYPE eColorFormat;       /**< colour format */
  OMX_NATIVE_WINDOWTYPE pNativeWindow;     /**< native window, unused */
} OMX_VIDEO_PORTDEFINITIONTYPE;

/** Image part of a port definition. */
typedef struct OMX_IMAGE_PORTDEFINITIONTYPE {
  OMX_STRING cMIMEType;                    /**< MIME type, or NULL */
  OMX_NATIVE_DEVICETYPE pNativeRender;     /**< native renderer, unused */
  OMX_U32 nFrameWidth;                     /**< width in pixels */
  OMX_U32 nFrameHeight;                    /**< height in pixels */
  OMX_S32 nStride;                         /**< bytes per row */
  OMX_U32 nSliceHeight;                    /**< rows per slice */
  OMX_BOOL bFlagErrorConcealment;          /**< error concealment */
  OMX_IMAGE_CODINGTYPE eCompressionFormat; /**< coding */
  OMX_COLOR_FORMATTYPE eColorFormat;       /**< colour format */
  OMX_NATIVE_WINDOWTYPE pNativeWindow;     /**< native window, unused */
} OMX_IMAGE_PORTDEFINITIONTYPE;

/** "Other" part of a port definition. */
typedef struct OMX_OTHER_PORTDEFINITIONTYPE {
  OMX_OTHER_FORMATTYPE eFormat; /**< format */
} OMX_OTHER_PORTDEFINITIONTYPE;

/** A port definition; the mux component reads nPortIndex, eDomain,
 * nBufferCountActual, nBufferCountMin and nBufferSize of it in
 * OMX_IndexMuxEnablePort and OMX_IndexMuxDisablePort. */
typedef struct OMX_PARAM_PORTDEFINITIONTYPE {
  OMX_U32 nSize;              /**< sizeof the record */
  OMX_VERSIONTYPE nVersion;   /**< IL version */
  OMX_U32 nPortIndex;         /**< port index */
  OMX_DIRTYPE eDir;           /**< direction (input) */
  OMX_U32 nBufferCountActual; /**< buffers in use */
  OMX_U32 nBufferCountMin;    /**< buffers at least */
  OMX_U32 nBufferSize;        /**< bytes per buffer */
  OMX_BOOL bEnabled;          /**< port enabled */
  OMX_BOOL bPopulated;        /**< port populated */
  OMX_PORTDOMAINTYPE eDomain; /**< OMX_PortDomainAudio or OMX_PortDomainVideo */
  union {
    OMX_AUDIO_PORTDEFINITIONTYPE audio; /**< audio port */
    OMX_VIDEO_PORTDEFINITIONTYPE video; /**< video port */
    OMX_IMAGE_PORTDEFINITIONTYPE image; /**< image port */
    OMX_OTHER_PORTDEFINITIONTYPE other; /**< other port */
  } format;                             /**< the domain's part */
  OMX_BOOL bBuffersContiguous;          /**< buffers contiguous */
  OMX_U32 nBufferAlignment;             /**< buffer alignment */
} OMX_PARAM_PORTDEFINITIONTYPE;

/** Tunnel set-up (tunnels are not supported). */
typedef struct OMX_TUNNELSETUPTYPE {
  OMX_U32 nTunnelFlags; /**< tunnel flags */
  OMX_U32 eSupplier;    /**< buffer supplier */
} OMX_TUNNELSETUPTYPE;

/** The component handle. The application allocates it (zero-filled, nSize
 * and nVersion set), hands it to OMX_ComponentInit(), which fills the
 * operations, and calls them through it (the OMX_* macros of OMX_Core.h). */
/* The formatter breaks function-pointer members apart. */
// clang-format off
typedef struct OMX_COMPONENTTYPE {
  OMX_U32 nSize; /**< sizeof the record */
  OMX_VERSIONTYPE nVersion; /**< IL version */
  OMX_PTR pComponentPrivate; /**< the component's own */
  OMX_PTR pApplicationPrivate; /**< the application's own */
  /** name and versions of the component */
  OMX_ERRORTYPE (*GetComponentVersion)(OMX_HANDLETYPE hComponent, OMX_STRING pComponentName,
                                       OMX_VERSIONTYPE* pComponentVersion,
                                       OMX_VERSIONTYPE* pSpecVersion, OMX_UUIDTYPE* pComponentUUID);
  /** a command (OMX_COMMANDTYPE); state changes complete before it returns */
  OMX_ERRORTYPE (*SendCommand)(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam1,
                               OMX_PTR pCmdData);
  /** reads a parameter */
  OMX_ERRORTYPE (*GetParameter)(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex,
                                OMX_PTR pComponentParameterStructure);
  /** sets a parameter */
  OMX_ERRORTYPE (*SetParameter)(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex,
                                OMX_PTR pComponentParameterStructure);
  /** reads a config (mux: OMX_StateLoaded only) */
  OMX_ERRORTYPE (*GetConfig)(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex,
                             OMX_PTR pComponentConfigStructure);
  /** sets a config (the mux component's vendor indexes) */
  OMX_ERRORTYPE (*SetConfig)(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex,
                             OMX_PTR pComponentConfigStructure);
  /** index of a named extension */
  OMX_ERRORTYPE (*GetExtensionIndex)(OMX_HANDLETYPE hComponent, OMX_STRING cParameterName,
                                     OMX_INDEXTYPE* pIndexType);
  /** the current OMX_STATETYPE */
  OMX_ERRORTYPE (*GetState)(OMX_HANDLETYPE hComponent, OMX_STATETYPE* pState);
  /** tunnel set-up (not supported) */
  OMX_ERRORTYPE (*ComponentTunnelRequest)(OMX_HANDLETYPE hComp, OMX_U32 nPort,
                                          OMX_HANDLETYPE hTunneledComp, OMX_U32 nTunneledPort,
                                          OMX_TUNNELSETUPTYPE* pTunnelSetup);
  /** a buffer header around the application's memory */
  OMX_ERRORTYPE (*UseBuffer)(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBufferHdr,
                             OMX_U32 nPortIndex, OMX_PTR pAppPrivate, OMX_U32 nSizeBytes,
                             OMX_U8* pBuffer);
  /** a buffer header with memory of the component */
  OMX_ERRORTYPE (*AllocateBuffer)(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBuffer,
                                  OMX_U32 nPortIndex, OMX_PTR pAppPrivate, OMX_U32 nSizeBytes);
  /** frees a buffer header */
  OMX_ERRORTYPE (*FreeBuffer)(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex,
                              OMX_BUFFERHEADERTYPE* pBuffer);
  /** hands an input buffer over; it is processed and back before the call returns */
  OMX_ERRORTYPE (*EmptyThisBuffer)(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pBuffer);
  /** hands an output buffer over (no output ports) */
  OMX_ERRORTYPE (*FillThisBuffer)(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pBuffer);
  /** sets the application's callbacks and their data */
  OMX_ERRORTYPE (*SetCallbacks)(OMX_HANDLETYPE hComponent, OMX_CALLBACKTYPE* pCallbacks,
                                OMX_PTR pAppData);
  /** destroys the component (after OMX_StateLoaded) */
  OMX_ERRORTYPE (*ComponentDeInit)(OMX_HANDLETYPE hComponent);
  /** not supported */
  OMX_ERRORTYPE (*UseEGLImage)(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBufferHdr,
                               OMX_U32 nPortIndex, OMX_PTR pAppPrivate, void* eglImage);
  /** roles of the component */
  OMX_ERRORTYPE (*ComponentRoleEnum)(OMX_HANDLETYPE hComponent, OMX_U8* cRole, OMX_U32 nIndex);
} OMX_COMPONENTTYPE;
// clang-format on

#ifdef __cplusplus
}
#endif

#endif

/*
 * Sets up and tears down the private record that a mux component hangs on its handle. The
 * constructor fills a record the component has already allocated, puts default hooks in its slots
 * and installs the handle's operations, so a component writes its own overrides only after that
 * call. Version, role and unsupported requests are answered here, while state, parameter and
 * buffer calls go to the omx_base_component functions, which share the record and its internal
 * mutex. The destructor releases ports, internals, name and record, after which the handle has no
 * private data.
 */
#include "platform/omxbase/omx_base_mux.h"

#include <string.h>

#include <new>

#include "platform/omxbase/omx_base_component.h"
#include "platform/omxbase/omx_base_internal.h"
#include "platform/omxbase/omx_tools.h"

namespace {

// The default hook has nothing to release, so it only checks its arguments. A component that
// attaches resources to a buffer while processing replaces it.
OMX_ERRORTYPE DefaultBufferRelease(omx_base_mux_PrivateType* pstPrivate, OMX_BUFFERHEADERTYPE* pstBuffer) {
  return (pstPrivate && pstBuffer) ? OMX_ErrorNone : OMX_ErrorBadParameter;
}

// A sink without processing consumes every buffer.
void DefaultBufferProcess(OMX_COMPONENTTYPE* pstComponent, OMX_BUFFERHEADERTYPE* pstBuffer) {
  if (pstComponent && pstBuffer) pstBuffer->nFilledLen = 0;
}

// Cuts the name so that it fits OMX_MAX_STRINGNAME_SIZE with its terminator. The block comes
// zero-filled, so copying only the characters is enough: a 5-character name gets 6 bytes, the last
// already zero. A null name becomes an empty string, so a null result means only that the
// allocation failed.
char* CopyName(const char* pszName) {
  if (!pszName) pszName = "";
  size_t len = strnlen(pszName, OMX_MAX_STRINGNAME_SIZE - 1);
  char* pszCopy = static_cast<char*>(OmxTools_malloc_v(len + 1));
  if (pszCopy) memcpy(pszCopy, pszName, len);
  return pszCopy;
}

OMX_ERRORTYPE GetComponentVersion(OMX_HANDLETYPE hComponent, OMX_STRING pComponentName,
                                  OMX_VERSIONTYPE* pComponentVersion, OMX_VERSIONTYPE* pSpecVersion,
                                  OMX_UUIDTYPE* pComponentUUID) {
  omx_base_mux_PrivateType* pstPrivate = omx_base_mux_GetPrivate(hComponent);
  if (!pstPrivate || !pComponentName || !pComponentVersion || !pSpecVersion) return OMX_ErrorBadParameter;
  // strncpy fills the rest of the range with zeros, so the caller's buffer must hold the full
  // OMX_MAX_STRINGNAME_SIZE bytes even for a short name.
  strncpy(pComponentName, pstPrivate->pszName ? pstPrivate->pszName : "", OMX_MAX_STRINGNAME_SIZE - 1);
  pComponentName[OMX_MAX_STRINGNAME_SIZE - 1] = '\0';
  for (OMX_VERSIONTYPE* pstVersion : {pComponentVersion, pSpecVersion}) {
    // nVersion overlays the four byte fields in a union, so it has to be cleared before they are
    // set; clearing it afterwards would wipe them.
    pstVersion->nVersion = 0;
    pstVersion->s.nVersionMajor = OMX_VERSION_MAJOR;
    pstVersion->s.nVersionMinor = OMX_VERSION_MINOR;
    pstVersion->s.nRevision = OMX_VERSION_REVISION;
    pstVersion->s.nStep = OMX_VERSION_STEP;
  }
  if (pComponentUUID) {
    memset(*pComponentUUID, 0, sizeof(OMX_UUIDTYPE));
    // The identifier is the handle's own pointer value followed by zeros. It tells live components
    // of one process apart but means nothing in another process or a later run.
    memcpy(*pComponentUUID, &hComponent, sizeof(hComponent));
  }
  return OMX_ErrorNone;
}

OMX_ERRORTYPE GetExtensionIndex(OMX_HANDLETYPE, OMX_STRING, OMX_INDEXTYPE*) { return OMX_ErrorUnsupportedIndex; }

OMX_ERRORTYPE ComponentTunnelRequest(OMX_HANDLETYPE, OMX_U32, OMX_HANDLETYPE, OMX_U32, OMX_TUNNELSETUPTYPE*) {
  return OMX_ErrorTunnelingUnsupported;
}

// The mux ports are all inputs.
OMX_ERRORTYPE FillThisBuffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNotImplemented; }

OMX_ERRORTYPE UseEGLImage(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE**, OMX_U32, OMX_PTR, void*) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE ComponentRoleEnum(OMX_HANDLETYPE hComponent, OMX_U8* cRole, OMX_U32 nIndex) {
  if (!omx_base_mux_GetPrivate(hComponent) || !cRole) return OMX_ErrorBadParameter;
  // There is a single role, at index 0; index 1 already ends the caller's enumeration with
  // OMX_ErrorNoMore.
  if (nIndex != 0) return OMX_ErrorNoMore;
  strncpy(reinterpret_cast<char*>(cRole), "container_muxer", OMX_MAX_STRINGNAME_SIZE);
  return OMX_ErrorNone;
}

// Overwrites these slots whatever they held before, so an override placed on the handle before
// construction is lost.
void InstallOperations(OMX_COMPONENTTYPE* pstComponent) {
  pstComponent->GetComponentVersion = GetComponentVersion;
  pstComponent->SendCommand = omx_base_component_SendCommand;
  pstComponent->GetParameter = omx_base_component_GetParameter;
  pstComponent->SetParameter = omx_base_component_SetParameter;
  pstComponent->GetConfig = omx_base_component_GetConfig;
  pstComponent->SetConfig = omx_base_component_SetConfig;
  pstComponent->GetExtensionIndex = GetExtensionIndex;
  pstComponent->GetState = omx_base_component_GetState;
  pstComponent->ComponentTunnelRequest = ComponentTunnelRequest;
  pstComponent->UseBuffer = omx_base_component_UseBuffer;
  pstComponent->AllocateBuffer = omx_base_component_AllocateBuffer;
  pstComponent->FreeBuffer = omx_base_component_FreeBuffer;
  pstComponent->EmptyThisBuffer = omx_base_component_EmptyThisBuffer;
  pstComponent->FillThisBuffer = FillThisBuffer;
  pstComponent->SetCallbacks = omx_base_component_SetCallbacks;
  pstComponent->ComponentDeInit = omx_base_component_ComponentDeInit;
  pstComponent->UseEGLImage = UseEGLImage;
  pstComponent->ComponentRoleEnum = ComponentRoleEnum;
}

void InitPortParam(OMX_PORT_PARAM_TYPE* pstParam) {
  pstParam->nSize = sizeof(OMX_PORT_PARAM_TYPE);
  pstParam->nVersion.nVersion = 0;
  pstParam->nVersion.s.nVersionMajor = OMX_VERSION_MAJOR;
  pstParam->nVersion.s.nVersionMinor = OMX_VERSION_MINOR;
  pstParam->nVersion.s.nRevision = OMX_VERSION_REVISION;
  pstParam->nVersion.s.nStep = OMX_VERSION_STEP;
  pstParam->nPorts = 0;
  // Zero is a valid port number, so a domain without ports needs a value that no real first port
  // uses.
  pstParam->nStartPortNumber = OMX_BASE_PORT_NUMBER_UNSET;
}

}  // namespace

// The cast is unchecked: pComponentPrivate must point at an omx_base_mux_PrivateType or at a
// larger record that begins with one. A null result covers both a null handle and a handle without
// a record.
extern "C" omx_base_mux_PrivateType* omx_base_mux_GetPrivate(OMX_HANDLETYPE hComponent) {
  OMX_COMPONENTTYPE* pstComponent = static_cast<OMX_COMPONENTTYPE*>(hComponent);
  return pstComponent ? static_cast<omx_base_mux_PrivateType*>(pstComponent->pComponentPrivate) : nullptr;
}

// Both allocations are made before the record is touched, so a failure leaves it unchanged and
// still the caller's to free. pMuxState is not set here. Run it once per record, because pszName
// and pInternal are overwritten without releasing earlier values.
extern "C" OMX_ERRORTYPE omx_base_mux_Constructor(OMX_COMPONENTTYPE* pstComponent, OMX_STRING pszName) {
  omx_base_mux_PrivateType* pstPrivate = omx_base_mux_GetPrivate(pstComponent);
  if (!pstPrivate) return OMX_ErrorBadParameter;
  char* pszCopy = CopyName(pszName);
  omx_base_Internal* pstInternal = new (std::nothrow) omx_base_Internal;
  if (!pszCopy || !pstInternal) {
    // Either allocation may have succeeded alone; both release calls accept null, so one path
    // serves both cases.
    OmxTools_free_v(pszCopy);
    delete pstInternal;
    return OMX_ErrorInsufficientResources;
  }
  pstPrivate->pstComponent = pstComponent;
  pstPrivate->pszName = pszCopy;
  pstPrivate->eState = OMX_StateLoaded;
  pstPrivate->pstCallbacks = nullptr;
  pstPrivate->pCallbackData = nullptr;
  pstPrivate->ppstPorts = nullptr;
  InitPortParam(&pstPrivate->stAudioPorts);
  InitPortParam(&pstPrivate->stVideoPorts);
  pstPrivate->pfnDoStateSet = omx_base_component_DoStateSet;
  pstPrivate->pfnBufferRelease = DefaultBufferRelease;
  pstPrivate->pfnDestructor = omx_base_mux_Destructor;
  pstPrivate->pfnBufferProcess = DefaultBufferProcess;
  memset(&pstPrivate->stCallbacks, 0, sizeof(pstPrivate->stCallbacks));
  pstPrivate->pInternal = pstInternal;
  InstallOperations(pstComponent);
  return OMX_ErrorNone;
}

// Deletes the mutex along with the internals, so no other thread may still be inside a command or
// buffer call. pMuxState is not released, so a component frees its own state before calling this.
// A second call finds no record and returns OMX_ErrorBadParameter.
extern "C" OMX_ERRORTYPE omx_base_mux_Destructor(OMX_COMPONENTTYPE* pstComponent) {
  omx_base_mux_PrivateType* pstPrivate = omx_base_mux_GetPrivate(pstComponent);
  if (!pstPrivate) return OMX_ErrorBadParameter;
  if (pstPrivate->ppstPorts) {
    // The port counts are the only record of the array's length, so they must match it whenever it
    // is reallocated. With 1 audio and 1 video port, entries 0 and 1 are visited; empty entries
    // are skipped.
    OMX_U32 nTotal = pstPrivate->stAudioPorts.nPorts + pstPrivate->stVideoPorts.nPorts;
    for (OMX_U32 i = 0; i < nTotal; i++) {
      omx_base_PortType* pstPort = pstPrivate->ppstPorts[i];
      if (pstPort && pstPort->pfnDestructor) pstPort->pfnDestructor(pstPort);
      pstPrivate->ppstPorts[i] = nullptr;
    }
    OmxTools_free_v(pstPrivate->ppstPorts);
    pstPrivate->ppstPorts = nullptr;
  }
  // Buffers still held in Pause stay the application's; the framework only
  // forgets them.
  delete omx_base_InternalOf(pstPrivate);
  OmxTools_free_v(pstPrivate->pszName);
  OmxTools_free_v(pstPrivate);
  // The record is already gone, so the pointer is cleared through the handle passed in; later
  // lookups then return null instead of freed memory.
  pstComponent->pComponentPrivate = nullptr;
  return OMX_ErrorNone;
}

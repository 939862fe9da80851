/*
 * Dispatches every call on a muxer instance through one entry point, MP4MUX, which picks a handler
 * by operation code and passes it two untyped parameters, whose types depend on the code. Create
 * hands out the instance that the other calls take as their handle; version, debug log and finish
 * also accept a null one. The handlers share the instance's last-error record: open, frame,
 * private data, finish and destroy start from a cleared one, while the queries leave it standing
 * so that it can still be read.
 */
#include <glib.h>
#include <glib/gprintf.h>

#include <cstddef>
#include <cstring>

#include "common/mp4mux_common.h"
#include "common/mp4mux_log.h"
#include "engine/mux_inst.h"
#include "engine/mux_ops.h"
#include "engine/mux_salvage.h"

namespace {

constexpr size_t kVersionBufSize = 64;
// The returned version strings point into these process-wide buffers, so the caller must not free
// them. Text beyond 63 characters is cut, as g_strlcpy keeps room for the terminator.
char g_szVersion[kVersionBufSize];
char g_szBuildDate[kVersionBufSize];

constexpr const char* kMuxerModule = "MP4_MUXER";
// Fixed numbers rather than __LINE__, so moving code in this file leaves the log output unchanged.
constexpr int32_t kLineFinishBegin = 2203;
constexpr int32_t kLineFinishError = 2221;
constexpr int32_t kLineFinishEnd = 2226;
constexpr int32_t kLineDebugLog = 2592;

int32_t opGetVersion(void* pParam1, void* pParam2) {
  if (pParam1 == nullptr || pParam2 == nullptr) {
    return AV_ERR_INVALID_HANDLE;
  }
  g_strlcpy(g_szVersion, MP4MUX_VERSION_TEXT, sizeof(g_szVersion));
  g_strlcpy(g_szBuildDate, MP4MUX_BUILD_DATE_TEXT, sizeof(g_szBuildDate));
  *static_cast<const char**>(pParam1) = g_szVersion;
  *static_cast<const char**>(pParam2) = g_szBuildDate;
  return 0;
}

// The instance lives in memory from the caller's own allocator. On failure the handle behind
// pParam2 is not written.
int32_t opCreateInstance(void* pParam1, void* pParam2) {
  if (pParam1 == nullptr || pParam2 == nullptr) {
    return AV_ERR_FAIL;
  }
  auto* pstCreate = static_cast<MuxCreateParam*>(pParam1);
  const MemCallbacks& mem = pstCreate->stMemCb;
  if (mem.pfnAlloc == nullptr || mem.pfnFree == nullptr || mem.pfnCopy == nullptr || mem.pfnFill == nullptr ||
      mem.pfnRealloc == nullptr) {
    return AV_ERR_FAIL;
  }
  auto* pstMuxInst = static_cast<MuxInst*>(mem.pfnAlloc(sizeof(MuxInst)));
  if (pstMuxInst == nullptr) {
    return AV_ERR_FAIL;
  }
  // Must come before the callbacks are stored, or it would wipe them. The zeroed error record also
  // counts as clear for lastErrorIsClear.
  mem.pfnFill(pstMuxInst, 0, sizeof(MuxInst));
  pstMuxInst->stMemCb.pfnAlloc = mem.pfnAlloc;
  pstMuxInst->stMemCb.pfnFree = mem.pfnFree;
  pstMuxInst->stMemCb.pfnCompare = mem.pfnCompare;
  pstMuxInst->stMemCb.pfnCopy = mem.pfnCopy;
  pstMuxInst->stMemCb.pfnMove = mem.pfnMove;
  pstMuxInst->stMemCb.pfnFill = mem.pfnFill;
  pstMuxInst->stMemCb.pfnRealloc = mem.pfnRealloc;
  pstMuxInst->stFileCb = pstCreate->stFileCb;
  *static_cast<MP4MUX_HANDLE*>(pParam2) = pstMuxInst;
  return 0;
}

int32_t opOpen(MuxInst* pstMuxInst, void* pParam1) {
  mp4mux_clear_last_error(&pstMuxInst->stLastError);
  if (pParam1 == nullptr) {
    return mp4mux_set_last_error(AV_ERR_NULL_POINTER, 0, "Invalid Pointer", &pstMuxInst->stLastError);
  }
  // The open marks its own failures: all but a record without streams.
  return mux_open(pstMuxInst, static_cast<MuxOpenParam*>(pParam1));
}

// A record that holds no code, no info and an empty text is what a clear
// leaves; wiping its kilobyte of text again on every frame costs more than
// the rest of the frame's bookkeeping.
bool lastErrorIsClear(const LastError& stErr) {
  // The first character stands for the whole text; bytes behind a leading terminator are not
  // looked at.
  return stErr.s32Code == 0 && stErr.s32TextLen == 0 && stErr.s64Info == 0 && stErr.szText[0] == '\0';
}

int32_t opPutOneFrame(MuxInst* pstMuxInst, void* pParam1, void* pParam2) {
  if (pParam1 == nullptr) {
    return mp4mux_set_last_error(AV_ERR_INVALID_PARAMETER, 0, "pParam1 is NULL", &pstMuxInst->stLastError);
  }
  if (!lastErrorIsClear(pstMuxInst->stLastError)) {
    mp4mux_clear_last_error(&pstMuxInst->stLastError);
  }
  int32_t s32Ret = MuxPutOneFrame(pstMuxInst, static_cast<MuxFrame*>(pParam1));
  if (s32Ret < 0) {
    return s32Ret;
  }
  // A frame can also fail by leaving a negative code in the record while the return value is not
  // negative: a return of 0 with a recorded -5 gives -5, and the size is not written. This works
  // only because the record was cleared above; an old code would fail a good frame.
  if (pstMuxInst->stLastError.s32Code < 0) {
    return pstMuxInst->stLastError.s32Code;
  }
  if (pParam2 != nullptr) {
    *static_cast<uint64_t*>(pParam2) = pstMuxInst->u64EstimatedFileSize;
  }
  return s32Ret;
}

int32_t opPutPrivateData(MuxInst* pstMuxInst, void* pParam1, void* pParam2) {
  mp4mux_clear_last_error(&pstMuxInst->stLastError);
  if (pParam1 == nullptr) {
    return mp4mux_set_last_error(AV_ERR_NULL_POINTER, 0, "Invalid Pointer", &pstMuxInst->stLastError);
  }
  // Tested before any data is handed on, so nothing is appended to an output whose writing has
  // already failed.
  if (muxWriteFailed(pstMuxInst)) return muxRefuseAfterFailure(pstMuxInst);
  int32_t s32Ret = put_private_data(pstMuxInst, static_cast<PrivBoxTable*>(pParam1));
  if (s32Ret < 0) {
    // The caller gets the code these two calls pass on, not s32Ret itself.
    return muxNoteWriteFailure(pstMuxInst, mp4mux_add_err_string("<put_private_data", &pstMuxInst->stLastError));
  }
  if (pParam2 != nullptr) {
    *static_cast<uint64_t*>(pParam2) = pstMuxInst->u64EstimatedFileSize;
  }
  return 0;
}

// Takes a null instance itself, so that the begin and end traces are paired on that path too.
int32_t opFinishSource(MuxInst* pstMuxInst, void* pParam1) {
  static constexpr const char* kOpName = "MP4M_FINISH_SOURCE";
  if (bMuxerTraceLog) {
    dprint_log(DPRINT_LEVEL_TRACE, kMuxerModule, kLineFinishBegin, "Begin(%s)\n", kOpName);
  }
  if (pstMuxInst == nullptr) {
    if (bMuxerTraceLog) {
      dprint_log(DPRINT_LEVEL_TRACE, kMuxerModule, kLineFinishEnd, "End(%s)\n", kOpName);
    }
    return AV_ERR_INVALID_HANDLE;
  }
  mp4mux_clear_last_error(&pstMuxInst->stLastError);
  int32_t s32Ret;
  if (pParam1 == nullptr) {
    // Without a finish record there is no end time to take; nothing is finished.
    s32Ret = mp4mux_set_last_error(AV_ERR_NULL_POINTER, 0, "Invalid Pointer", &pstMuxInst->stLastError);
  } else {
    // MuxFinishSource receives only the instance, so the end time has to be stored there first.
    pstMuxInst->u32EndTime = static_cast<MuxFinishParam*>(pParam1)->u32EndTime;
    s32Ret = MuxFinishSource(pstMuxInst);
  }
  if (s32Ret < 0 && bMuxerErrorLog) {
    dprint_log(DPRINT_LEVEL_ERROR, kMuxerModule, kLineFinishError, "err:%d", s32Ret);
    mp4mux_print("\n");
  }
  if (bMuxerTraceLog) {
    dprint_log(DPRINT_LEVEL_TRACE, kMuxerModule, kLineFinishEnd, "End(%s)\n", kOpName);
  }
  return s32Ret;
}

// Does not clear the record first, since that would erase the answer. The text is not copied:
// pszText points into the instance, so it changes with the record and must not be used after a
// destroy. A null pParam2 replaces the recorded error with its own.
int32_t opGetLastError(MuxInst* pstMuxInst, void* pParam2) {
  if (pParam2 == nullptr) {
    return mp4mux_set_last_error(AV_ERR_INVALID_PARAMETER, 0, "pParam2 is NULL", &pstMuxInst->stLastError);
  }
  auto* pstInfo = static_cast<MuxErrorInfo*>(pParam2);
  pstInfo->s32Code = pstMuxInst->stLastError.s32Code;
  pstInfo->pszText = pstMuxInst->stLastError.szText;
  pstInfo->s64Info = pstMuxInst->stLastError.s64Info;
  return 0;
}

int32_t opSetDebugLog(void* pParam1, void* pParam2, MuxInst* pstMuxInst) {
  if (pParam1 == nullptr || pParam2 == nullptr) {
    // Without an instance there is no record to write to, so the code is only returned.
    if (pstMuxInst != nullptr) {
      return mp4mux_set_last_error(AV_ERR_NULL_POINTER, 0, "Invalid Pointer", &pstMuxInst->stLastError);
    }
    return AV_ERR_NULL_POINTER;
  }
  const uint32_t u32Mask = *static_cast<uint32_t*>(pParam1);
  const uint32_t u32Level = *static_cast<uint32_t*>(pParam2);
  SetPrintLogsByMask(u32Mask, u32Level);
  // Logged after the change, so the new mask and level already apply to this message.
  dprint_log(DPRINT_LEVEL_ERROR, kMuxerModule, kLineDebugLog, "PRINT HIDDEN DEBUG LOG %u %u\n", u32Mask, u32Level);
  return 0;
}

}  // namespace

extern "C" {

int32_t MP4MUX(uint32_t u32Op, MP4MUX_HANDLE hMux, void* pParam1, void* pParam2) {
  auto* pstMuxInst = static_cast<MuxInst*>(hMux);
  // These operations work without an instance or check for it themselves, so they come before the
  // common null test. Any other code with a null handle gives AV_ERR_INVALID_HANDLE, even an
  // unknown one.
  switch (u32Op) {
    case MP4MUXOP_GET_VERSION: return opGetVersion(pParam1, pParam2);
    case MP4MUXOP_CREATE_INSTANCE: return opCreateInstance(pParam1, pParam2);
    case MP4MUXOP_SET_DEBUG_LOG: return opSetDebugLog(pParam1, pParam2, pstMuxInst);
    case MP4M_FINISH_SOURCE: return opFinishSource(pstMuxInst, pParam1);
    default: break;
  }
  if (pstMuxInst == nullptr) {
    return AV_ERR_INVALID_HANDLE;
  }
  switch (u32Op) {
    case MP4MUXOP_OPEN: return opOpen(pstMuxInst, pParam1);
    case MP4M_PUT_ONE_FRAME: return opPutOneFrame(pstMuxInst, pParam1, pParam2);
    case MP4M_PUT_PRIVATE_DATA: return opPutPrivateData(pstMuxInst, pParam1, pParam2);
    case MP4MUXOP_DESTROY_INSTANCE:
      // The record is part of the instance, so it is cleared before the destroy; nothing here
      // touches the instance afterwards.
      mp4mux_clear_last_error(&pstMuxInst->stLastError);
      MuxDestroyInstance(pstMuxInst);
      return 0;
    case MP4MUXOP_GET_LAST_ERROR: return opGetLastError(pstMuxInst, pParam2);
    case MP4MUXOP_GET_WRITE_FAILURE:
      if (pParam2 == nullptr) {
        return mp4mux_set_last_error(AV_ERR_INVALID_PARAMETER, 0, "pParam2 is NULL", &pstMuxInst->stLastError);
      }
      muxGetWriteFailure(pstMuxInst, static_cast<MuxWriteFailure*>(pParam2));
      return 0;
    // Hands out the instance's own pointer, not a copy of the table.
    case MP4MUXOP_GET_PRIV_BOX_TABLE:
      if (pParam2 == nullptr) {
        return mp4mux_set_last_error(AV_ERR_INVALID_PARAMETER, 0, "pParam2 is NULL", &pstMuxInst->stLastError);
      }
      *static_cast<PrivBoxTable**>(pParam2) = pstMuxInst->pstPrivBoxTable;
      return 0;
    default:
      return mp4mux_set_last_error(AV_ERR_INVALID_PARAMETER, 0, "invalid operation code", &pstMuxInst->stLastError);
  }
}

// Sets the log mask without an instance or a confirming message; other codes are ignored.
void MP4MUX_EXT(int32_t s32Op, uint32_t u32Mask, uint32_t u32Level) {
  if (s32Op == MP4MUX_EXT_SET_LOG) {
    SetPrintLogsByMask(u32Mask, u32Level);
  }
}

const char* mp4m_getlastcomponent(const char* pszPath) {
  if (pszPath == nullptr) {
    return nullptr;
  }
  // The result keeps its slash and points into pszPath: "/a/b.mp4" gives "/b.mp4", while "b.mp4"
  // gives null.
  return strrchr(pszPath, '/');
}

}  // extern "C"

// Offsets count from the start of the instance, so a field added ahead of stFileCb stops the build
// here.
static_assert(offsetof(MuxInst, stFileCb) == offsetof(BsCallbacks, stFile),
              "the instance's callback tables must form a BsCallbacks block");

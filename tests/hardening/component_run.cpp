#include "hardening/component_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "component/mux_component.h"
#include "component/mux_output.h"
#include "component/mux_storage.h"
#include "hardening/fault_set.h"
#include "platform/omx/omx_vendor.h"

namespace hardening {
namespace {

constexpr uint64_t kStream = 5;
constexpr int64_t kCapture = 1766415600000;
constexpr int64_t kPlanLengthMs = 2000;
// Long enough that no batch is written before the stream ends, so that
// every run makes the same calls.
constexpr uint32_t kFlushSeconds = 3600;
constexpr auto kCloseTimeout = std::chrono::seconds(20);

// Set only while recordThroughComponent runs; the muxer is then called
// from the test's own thread (buffer processing is synchronous).
bool g_bArmed = false;
MuxReport g_report;

const char* opName(uint32_t u32Op) {
  switch (u32Op) {
    case MP4MUXOP_CREATE_INSTANCE: return "create";
    case MP4MUXOP_OPEN: return "open";
    case MP4M_PUT_ONE_FRAME: return "put";
    case MP4M_PUT_PRIVATE_DATA: return "private data";
    case MP4M_FINISH_SOURCE: return "finish";
    default: return "other";
  }
}

void noteFailure(uint32_t u32Op, MP4MUX_HANDLE hMux) {
  MuxErrorInfo stErr{};
  std::string sText;
  if (hMux != nullptr && MP4MUX(MP4MUXOP_GET_LAST_ERROR, hMux, nullptr, &stErr) == 0 && stErr.pszText != nullptr) {
    sText = stErr.pszText;
  }
  g_report.trails.push_back(std::string(opName(u32Op)) + ": " + sText);
}

// The component's muxer entry while a recording runs: the fault set in
// place of the component's tables at create, and every result noted.
int32_t watchedMux(uint32_t u32Op, MP4MUX_HANDLE hMux, void* pParam1, void* pParam2) {
  if (!g_bArmed) return MP4MUX(u32Op, hMux, pParam1, pParam2);
  if (u32Op == MP4MUXOP_CREATE_INSTANCE && pParam1 != nullptr) {
    // The component's own tables stay the inner set; the fault set takes
    // their place, also for the blocks the component allocates with them.
    *static_cast<MuxCreateParam*>(pParam1) = faultParam();
  }
  if (u32Op == MP4MUXOP_DESTROY_INSTANCE) {
    for (Kind k : kAllKinds) g_report.beforeDestroy[static_cast<size_t>(k)] = calls(k);
  }
  const int32_t s32Ret = MP4MUX(u32Op, hMux, pParam1, pParam2);
  const bool bFailed = s32Ret < 0;
  switch (u32Op) {
    case MP4MUXOP_CREATE_INSTANCE:
      g_report.bCreated = !bFailed && pParam2 != nullptr && *static_cast<MP4MUX_HANDLE*>(pParam2) != nullptr;
      if (!g_report.bCreated) noteFailure(u32Op, nullptr);
      return s32Ret;
    case MP4MUXOP_OPEN: g_report.bOpened = !bFailed; break;
    case MP4M_PUT_ONE_FRAME: g_report.putFailures += bFailed ? 1 : 0; break;
    case MP4M_PUT_PRIVATE_DATA: g_report.privateFailures += bFailed ? 1 : 0; break;
    case MP4M_FINISH_SOURCE: g_report.bFinishFailed = bFailed; break;
    default: return s32Ret;
  }
  if (bFailed) noteFailure(u32Op, hMux);
  return s32Ret;
}

template <size_t N>
void putText(char (&aszDst)[N], const std::string& sText) {
  std::snprintf(aszDst, N, "%s", sText.c_str());
}

}  // namespace

MuxCreateParam componentSet(bool bProtected) {
  MuxCreateParam stParam{};
  SetCallback(bProtected ? MUX_STORAGE_ENCRYPTED : 0, &stParam.stMemCb, &stParam.stFileCb);
  return stParam;
}

size_t countEvents(const std::vector<mux_app::Event>& events, OMX_EVENTTYPE eEvent) {
  return static_cast<size_t>(
      std::count_if(events.begin(), events.end(), [&](const mux_app::Event& e) { return e.eEvent == eEvent; }));
}

ComponentOutcome recordThroughComponent(const ComponentSetup& stSetup) {
  const mux_app::Fixtures& stFix = mux_app::fixtures(stSetup.u32Loops);
  ComponentOutcome out;
  g_report = MuxReport{};
  g_bArmed = true;
  setMuxEngineEntry(watchedMux);
  {
    mux_app::Component component(OMX_ComponentInit);
    if (component.initResult() != OMX_ErrorNone) {
      g_bArmed = false;
      setMuxEngineEntry(nullptr);
      return out;
    }
    component.setupPorts(stFix);
    if (!stSetup.sSidePath.empty()) {
      MuxSwitchConfig stOn{1};
      component.set(OMX_IndexMuxEncryption, &stOn);
    }
    if (stSetup.bTimedFlush) component.timedFlush(kFlushSeconds);
    MuxFileNamingConfig stNaming{};
    stNaming.bExplicit = 1;
    putText(stNaming.szNextName, stSetup.sOutPath);
    putText(stNaming.szNextSidePath, stSetup.sSidePath);
    component.set(OMX_IndexMuxFileNaming, &stNaming);
    component.addStream(kStream, 0, kPlanLengthMs * stSetup.u32Loops);
    component.record(1);
    component.start();
    component.feedAll(kStream, stFix.frames, kCapture);
    if (g_report.bOpened) {
      out.bClosedInTime = component.waitFor(OMX_EventMuxFileClosed, 1, kCloseTimeout);
    } else {
      // A file that did not open is reported as an error.
      (void)component.waitFor(OMX_EventMuxHardwareError, 1, kCloseTimeout);
    }
    out.events = component.vendorEvents();
  }
  g_bArmed = false;
  setMuxEngineEntry(nullptr);
  out.mux = g_report;
  return out;
}

}  // namespace hardening

// One recording of the committed fixtures through the mux component (its
// static entry), with the fault set of fault_set.h laid under the muxer
// instance the component creates.
//
// The component fills its callback tables itself and hands them straight to
// MP4MUXOP_CREATE_INSTANCE, so the recording installs its own muxer entry
// through the component's test seam (setMuxEngineEntry): it swaps the
// tables of the create record for the fault set (whose inner set is the one
// the component chose) and watches the result of every muxer operation.
#ifndef MP4MUX_TESTS_HARDENING_COMPONENT_RUN_H
#define MP4MUX_TESTS_HARDENING_COMPONENT_RUN_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "component/component_harness.h"
#include "engine/mp4mux.h"

namespace hardening {

struct ComponentSetup {
  std::string sOutPath;   // the output file
  std::string sSidePath;  // side-file location with its '/' for a protected recording, else empty
  bool bTimedFlush = false;
  uint32_t u32Loops = 1;  // fixture repetitions
};

// What the muxer reported to the component during one recording.
struct MuxReport {
  bool bCreated = false;
  bool bOpened = false;
  size_t putFailures = 0;      // MP4M_PUT_ONE_FRAME
  size_t privateFailures = 0;  // MP4M_PUT_PRIVATE_DATA
  bool bFinishFailed = false;
  std::vector<std::string> trails;          // "operation: LastError text" of each failure
  std::array<uint64_t, 7> beforeDestroy{};  // calls of each kind before the instance was destroyed
};

struct ComponentOutcome {
  MuxReport mux;
  // The file-closed event came (waited for only when the file opened; a
  // timed-flush recording whose file did not open waits for the first
  // write-error event instead).
  bool bClosedInTime = false;
  std::vector<mux_app::Event> events;  // vendor events, in arrival order
};

// The callback set the component picks for the mode (the fault set's inner set).
MuxCreateParam componentSet(bool bProtected);

// Records through a component built, run and torn down within the call; the
// fault set must have been reset (and planned) before.
ComponentOutcome recordThroughComponent(const ComponentSetup& stSetup);

size_t countEvents(const std::vector<mux_app::Event>& events, OMX_EVENTTYPE eEvent);

}  // namespace hardening

#endif

/*
 * Drives the base mux component the way an application would, through its handle, and checks
 * states, ports, buffers and callbacks. The fixture constructs the component, replaces its hooks
 * with recording ones and registers callbacks. A command or buffer then passes through the
 * framework into a hook, and on to a callback, each leaving a text entry or an event in the shared
 * Harness. Most checks compare that trail with an exact list, so the order of calls matters as
 * much as their results. Buffers are accepted only after ports exist and the state has gone from
 * Loaded through Idle to Executing.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/omx/OMX_Component.h"
#include "platform/omxbase/omx_base_component.h"
#include "platform/omxbase/omx_base_mux.h"
#include "platform/omxbase/omx_base_port.h"
#include "platform/omxbase/omx_tools.h"

namespace {

// A minimal component on the base mux class: its hooks and the application
// callbacks append to one trail, so the order of calls can be checked.
struct Harness {
  OMX_COMPONENTTYPE stComponent{};
  std::mutex mutex;
  std::vector<std::string> trail;
  std::vector<OMX_EVENTTYPE> events;
  std::vector<OMX_U32> eventData1, eventData2;
  // Number of ProcessHook calls now running. It is atomic because a test thread polls it while a
  // feeder thread changes it.
  std::atomic<int> processing{0};
  // Raised by StateSetHook if it ever runs while a buffer is in process. Once set it stays set, so
  // a check at the end catches an overlap at any moment.
  std::atomic<bool> sawProcessingDuringStateSet{false};
  useconds_t processDelayUs = 0;
  bool bOverrideStateSet = true;
  std::function<void(OMX_BUFFERHEADERTYPE*)> onDone;  // the application's reaction to EmptyBufferDone

  // Locks because hooks may run on a feeder thread while the test thread sends a command.
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    trail.push_back(what);
  }
  omx_base_mux_PrivateType* Private() { return static_cast<omx_base_mux_PrivateType*>(stComponent.pComponentPrivate); }
};

// Hooks receive only the component handle, so the way back to the harness is pMuxState in the
// private record. It must be set before a hook can run, and it is lost once the record is freed.
Harness* HarnessOf(OMX_COMPONENTTYPE* pstComponent) {
  return static_cast<Harness*>(omx_base_mux_GetPrivate(pstComponent)->pMuxState);
}

// Notes the request before the default code judges it, so refused transitions leave an entry too.
// The number is the enum value: 2 is Idle, 3 Executing, 4 Pause.
OMX_ERRORTYPE StateSetHook(OMX_COMPONENTTYPE* pstComponent, OMX_STATETYPE eState) {
  Harness* h = HarnessOf(pstComponent);
  if (h->processing.load()) h->sawProcessingDuringStateSet = true;
  h->Note("state " + std::to_string(eState));
  return omx_base_component_DoStateSet(pstComponent, eState);
}

// Clearing nFilledLen marks the buffer as consumed. Tests use this to tell a processed buffer (0)
// from one handed back untouched (100).
void ProcessHook(OMX_COMPONENTTYPE* pstComponent, OMX_BUFFERHEADERTYPE* pstBuffer) {
  Harness* h = HarnessOf(pstComponent);
  // Raised before the delay, so a thread polling the counter sees the call while it is still in
  // progress.
  h->processing++;
  if (h->processDelayUs) usleep(h->processDelayUs);
  h->Note("process " + std::to_string(pstBuffer->nTickCount));
  pstBuffer->nFilledLen = 0;
  h->processing--;
}

OMX_ERRORTYPE ReleaseHook(omx_base_mux_PrivateType* pstPrivate, OMX_BUFFERHEADERTYPE* pstBuffer) {
  static_cast<Harness*>(pstPrivate->pMuxState)->Note("release " + std::to_string(pstBuffer->nTickCount));
  return OMX_ErrorNone;
}

// The note has to come first: the base destructor releases the private record, and HarnessOf needs
// that record to find the harness.
OMX_ERRORTYPE DestructorHook(OMX_COMPONENTTYPE* pstComponent) {
  HarnessOf(pstComponent)->Note("destructor");
  return omx_base_mux_Destructor(pstComponent);
}

OMX_ERRORTYPE EventHandler(OMX_HANDLETYPE, OMX_PTR pAppData, OMX_EVENTTYPE eEvent, OMX_U32 nData1, OMX_U32 nData2,
                           OMX_PTR) {
  Harness* h = static_cast<Harness*>(pAppData);
  std::lock_guard<std::mutex> lock(h->mutex);
  h->events.push_back(eEvent);
  h->eventData1.push_back(nData1);
  h->eventData2.push_back(nData2);
  return OMX_ErrorNone;
}

// Note() has released the harness mutex by the time onDone runs. That is needed because onDone may
// submit a buffer or change the state, which leads back into Note() and EventHandler on this same
// thread, and std::mutex cannot be locked twice by one thread.
OMX_ERRORTYPE EmptyBufferDone(OMX_HANDLETYPE, OMX_PTR pAppData, OMX_BUFFERHEADERTYPE* pstBuffer) {
  Harness* h = static_cast<Harness*>(pAppData);
  h->Note("done " + std::to_string(pstBuffer->nTickCount));
  if (h->onDone) h->onDone(pstBuffer);
  return OMX_ErrorNone;
}

class BaseMuxTest : public ::testing::Test {
 protected:
  // The order matters. The private record must exist before the constructor runs, the constructor
  // installs default hooks that are overridden afterwards, and callbacks can be set only while the
  // state is still Loaded.
  void SetUp() override {
    h.stComponent.nSize = sizeof(OMX_COMPONENTTYPE);
    // The component takes over this record: deinitialisation releases it and clears the pointer,
    // so the fixture never frees it itself.
    h.stComponent.pComponentPrivate = OmxTools_malloc_v(sizeof(omx_base_mux_PrivateType));
    ASSERT_NE(h.stComponent.pComponentPrivate, nullptr);
    ASSERT_EQ(omx_base_mux_Constructor(&h.stComponent, const_cast<char*>("OMX.test.mux")), OMX_ErrorNone);
    priv = h.Private();
    priv->pMuxState = &h;
    priv->pfnDoStateSet = StateSetHook;
    priv->pfnBufferRelease = ReleaseHook;
    priv->pfnDestructor = DestructorHook;
    priv->pfnBufferProcess = ProcessHook;
    OMX_CALLBACKTYPE cb{EventHandler, EmptyBufferDone, nullptr};
    ASSERT_EQ(h.stComponent.SetCallbacks(&h.stComponent, &cb, &h), OMX_ErrorNone);
  }
  void TearDown() override {
    // A test may have deinitialised the component already. A second ComponentDeInit would return
    // OMX_ErrorBadParameter, so it is skipped.
    if (h.stComponent.pComponentPrivate) {
      EXPECT_EQ(h.stComponent.ComponentDeInit(&h.stComponent), OMX_ErrorNone);
    }
    EXPECT_EQ(h.stComponent.pComponentPrivate, nullptr);
  }

  // One audio port (index 0) and one video port (index 1), as a component
  // sets them up.
  void AddPorts() {
    // The two counts together give the valid port indexes, here 1 + 1 = 2, and the array below
    // needs one slot for each.
    priv->stAudioPorts.nPorts = 1;
    priv->stVideoPorts.nPorts = 1;
    priv->ppstPorts = static_cast<omx_base_PortType**>(OmxTools_malloc_v(2 * sizeof(omx_base_PortType*)));
    ASSERT_NE(priv->ppstPorts, nullptr);
    ASSERT_EQ(base_audio_port_Constructor(&h.stComponent, &priv->ppstPorts[0], 0, OMX_TRUE), OMX_ErrorNone);
    ASSERT_EQ(base_video_port_Constructor(&h.stComponent, &priv->ppstPorts[1], 1, OMX_TRUE), OMX_ErrorNone);
  }

  OMX_ERRORTYPE SetState(OMX_STATETYPE eState) {
    return h.stComponent.SendCommand(&h.stComponent, OMX_CommandStateSet, eState, nullptr);
  }

  // Idle cannot be left out, since Loaded to Executing is refused. Clearing the trail drops "state
  // 2" and "state 3", so a test's expected list starts with its own actions.
  void GoExecuting() {
    ASSERT_EQ(SetState(OMX_StateIdle), OMX_ErrorNone);
    ASSERT_EQ(SetState(OMX_StateExecuting), OMX_ErrorNone);
    h.trail.clear();
  }

  // The caller must keep the returned header in a variable that outlives its use, because a paused
  // component holds on to its address. The filled length of 100 is nonzero so that consumption
  // shows.
  OMX_BUFFERHEADERTYPE Buffer(OMX_U32 nPort, OMX_U32 nTag) {
    OMX_BUFFERHEADERTYPE b{};
    b.nSize = sizeof(b);
    b.nInputPortIndex = nPort;
    b.nTickCount = nTag;  // identifies the buffer in the trail
    b.nFilledLen = 100;
    return b;
  }

  OMX_ERRORTYPE Empty(OMX_BUFFERHEADERTYPE* b) { return h.stComponent.EmptyThisBuffer(&h.stComponent, b); }

  Harness h;
  // Shortcut to the record inside h.stComponent, not a separate owner. It dangles after
  // ComponentDeInit.
  omx_base_mux_PrivateType* priv = nullptr;
};

TEST_F(BaseMuxTest, ConstructorFillsThePrivateRecordAndHandle) {
  EXPECT_EQ(priv->pstComponent, &h.stComponent);
  EXPECT_STREQ(priv->pszName, "OMX.test.mux");
  EXPECT_EQ(priv->eState, OMX_StateLoaded);
  EXPECT_EQ(priv->stAudioPorts.nPorts, 0u);
  EXPECT_EQ(priv->stVideoPorts.nPorts, 0u);
  EXPECT_EQ(priv->stAudioPorts.nStartPortNumber, OMX_BASE_PORT_NUMBER_UNSET);
  // The unset marker is all one bits. It cannot be 0, which is a valid first port number.
  EXPECT_EQ(priv->stVideoPorts.nStartPortNumber, ~static_cast<OMX_U32>(0));
  EXPECT_EQ(priv->ppstPorts, nullptr);
  EXPECT_EQ(priv->pstCallbacks->EventHandler, EventHandler);
  EXPECT_EQ(priv->pCallbackData, &h);
  EXPECT_EQ(h.stComponent.GetConfig, omx_base_component_GetConfig);
  EXPECT_EQ(h.stComponent.SetConfig, omx_base_component_SetConfig);
  EXPECT_NE(h.stComponent.EmptyThisBuffer, nullptr);
  // Starts from a different value so that the check below passes only if GetState really writes
  // the result.
  OMX_STATETYPE eState = OMX_StateInvalid;
  EXPECT_EQ(h.stComponent.GetState(&h.stComponent, &eState), OMX_ErrorNone);
  EXPECT_EQ(eState, OMX_StateLoaded);
}

TEST(BaseMuxConstruction, NeedsHandleAndPrivateRecordAndHasDefaultHooks) {
  EXPECT_EQ(omx_base_mux_Constructor(nullptr, nullptr), OMX_ErrorBadParameter);
  OMX_COMPONENTTYPE comp{};
  // The constructor does not allocate the private record. A handle without one is refused, as is a
  // null handle.
  EXPECT_EQ(omx_base_mux_Constructor(&comp, nullptr), OMX_ErrorBadParameter);
  EXPECT_EQ(omx_base_mux_Destructor(&comp), OMX_ErrorBadParameter);
  EXPECT_EQ(omx_base_mux_Destructor(nullptr), OMX_ErrorBadParameter);

  // Without overrides a sink consumes buffers and deinit frees everything.
  comp.pComponentPrivate = OmxTools_malloc_v(sizeof(omx_base_mux_PrivateType));
  ASSERT_EQ(omx_base_mux_Constructor(&comp, nullptr), OMX_ErrorNone);
  auto* p = static_cast<omx_base_mux_PrivateType*>(comp.pComponentPrivate);
  p->stVideoPorts.nPorts = 1;
  p->ppstPorts = static_cast<omx_base_PortType**>(OmxTools_malloc_v(sizeof(omx_base_PortType*)));
  ASSERT_EQ(base_video_port_Constructor(&comp, &p->ppstPorts[0], 0, OMX_TRUE), OMX_ErrorNone);
  // No callbacks were registered on this component, so the state commands and the buffer return
  // below must work without an application to notify.
  ASSERT_EQ(comp.SendCommand(&comp, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
  ASSERT_EQ(comp.SendCommand(&comp, OMX_CommandStateSet, OMX_StateExecuting, nullptr), OMX_ErrorNone);
  // Zero initialisation leaves nInputPortIndex at 0, which selects the only port.
  OMX_BUFFERHEADERTYPE b{};
  b.nFilledLen = 5;
  EXPECT_EQ(comp.EmptyThisBuffer(&comp, &b), OMX_ErrorNone);
  EXPECT_EQ(b.nFilledLen, 0u);
  EXPECT_EQ(comp.ComponentDeInit(&comp), OMX_ErrorNone);
  EXPECT_EQ(comp.pComponentPrivate, nullptr);
}

TEST_F(BaseMuxTest, StateTransitions) {
  struct Step {
    OMX_STATETYPE eTo;
    OMX_ERRORTYPE eResult;
  };
  // The rows form one path: each starts in the state left by the last accepted row, so their order
  // cannot be changed freely. The first three run in Loaded, and the fourth moves on to
  // WaitForResources. Invalid is final, which is why the last row gets OMX_ErrorInvalidState and
  // not the error for a wrong transition.
  const Step steps[] = {
      {OMX_StateExecuting, OMX_ErrorIncorrectStateTransition},
      {OMX_StatePause, OMX_ErrorIncorrectStateTransition},
      {OMX_StateLoaded, OMX_ErrorSameState},
      {OMX_StateWaitForResources, OMX_ErrorNone},
      {OMX_StateIdle, OMX_ErrorNone},
      {OMX_StateWaitForResources, OMX_ErrorIncorrectStateTransition},
      {OMX_StateExecuting, OMX_ErrorNone},
      {OMX_StateLoaded, OMX_ErrorIncorrectStateTransition},
      {OMX_StatePause, OMX_ErrorNone},
      {OMX_StateExecuting, OMX_ErrorNone},
      {OMX_StateIdle, OMX_ErrorNone},
      {OMX_StatePause, OMX_ErrorNone},
      {OMX_StateIdle, OMX_ErrorNone},
      {OMX_StateLoaded, OMX_ErrorNone},
      {OMX_StateInvalid, OMX_ErrorNone},
      {OMX_StateLoaded, OMX_ErrorInvalidState},
  };
  OMX_STATETYPE eExpected = OMX_StateLoaded;
  for (const Step& s : steps) {
    size_t nEvents = h.events.size();
    EXPECT_EQ(SetState(s.eTo), s.eResult) << "to " << s.eTo << " from " << eExpected;
    if (s.eResult == OMX_ErrorNone) eExpected = s.eTo;
    EXPECT_EQ(priv->eState, eExpected);
    // Each command ends in exactly one event: completion or error.
    ASSERT_EQ(h.events.size(), nEvents + 1);
    if (s.eResult == OMX_ErrorNone) {
      EXPECT_EQ(h.events.back(), OMX_EventCmdComplete);
      EXPECT_EQ(h.eventData1.back(), static_cast<OMX_U32>(OMX_CommandStateSet));
      EXPECT_EQ(h.eventData2.back(), static_cast<OMX_U32>(s.eTo));
    } else {
      EXPECT_EQ(h.events.back(), OMX_EventError);
      // Casting to uint32_t first keeps the error code to its 32 bit pattern, so no sign extension
      // gets in where OMX_U32 is wider.
      EXPECT_EQ(h.eventData1.back(), static_cast<OMX_U32>(static_cast<uint32_t>(s.eResult)));
    }
  }
  // Every command went through the component's own state hook.
  EXPECT_EQ(h.trail.size(), std::size(steps));
}

TEST_F(BaseMuxTest, EmptyThisBufferRunsProcessingThenReleaseThenDone) {
  AddPorts();
  GoExecuting();
  OMX_BUFFERHEADERTYPE a = Buffer(0, 1), v = Buffer(1, 2);
  EXPECT_EQ(Empty(&a), OMX_ErrorNone);
  EXPECT_EQ(Empty(&v), OMX_ErrorNone);
  // No waiting is needed before this check: in Executing, EmptyThisBuffer returns only after the
  // done callback, so the first buffer finishes all three steps before the second is submitted.
  EXPECT_EQ(h.trail,
            (std::vector<std::string>{"process 1", "release 1", "done 1", "process 2", "release 2", "done 2"}));
  EXPECT_EQ(a.nFilledLen, 0u);
}

TEST_F(BaseMuxTest, EmptyThisBufferRefusals) {
  AddPorts();
  OMX_BUFFERHEADERTYPE b = Buffer(0, 1);
  EXPECT_EQ(Empty(&b), OMX_ErrorIncorrectStateOperation);  // Loaded
  ASSERT_EQ(SetState(OMX_StateIdle), OMX_ErrorNone);
  EXPECT_EQ(Empty(&b), OMX_ErrorIncorrectStateOperation);  // Idle
  ASSERT_EQ(SetState(OMX_StateExecuting), OMX_ErrorNone);
  h.trail.clear();
  // With two ports the valid indexes are 0 and 1, so 2 is the first one out of range.
  OMX_BUFFERHEADERTYPE bad = Buffer(2, 2);
  EXPECT_EQ(Empty(&bad), OMX_ErrorBadPortIndex);
  EXPECT_EQ(Empty(nullptr), OMX_ErrorBadParameter);
  // A slot without a port object.
  priv->ppstPorts[0]->pfnDestructor(priv->ppstPorts[0]);
  // Clearing the slot keeps teardown from destroying the port again. The port count is unchanged,
  // so index 0 is still in range but has no object, and the result is the same as for an index out
  // of range.
  priv->ppstPorts[0] = nullptr;
  EXPECT_EQ(Empty(&b), OMX_ErrorBadPortIndex);
  // A disabled port.
  ASSERT_EQ(h.stComponent.SendCommand(&h.stComponent, OMX_CommandPortDisable, 1, nullptr), OMX_ErrorNone);
  OMX_BUFFERHEADERTYPE v = Buffer(1, 3);
  // The port still exists, so the refusal is reported as a matter of state and not as a bad index.
  EXPECT_EQ(Empty(&v), OMX_ErrorIncorrectStateOperation);
  // None of the refusals reached a hook or the done callback. The return code is the caller's only
  // sign that the buffer was not taken.
  EXPECT_TRUE(h.trail.empty());
  ASSERT_EQ(h.stComponent.SendCommand(&h.stComponent, OMX_CommandPortEnable, 1, nullptr), OMX_ErrorNone);
  EXPECT_EQ(Empty(&v), OMX_ErrorNone);
  // The same header is accepted once the port is enabled, giving one process, one release and one
  // done entry.
  EXPECT_EQ(h.trail.size(), 3u);
  EXPECT_EQ(h.stComponent.SendCommand(&h.stComponent, OMX_CommandPortDisable, 7, nullptr), OMX_ErrorBadPortIndex);
}

TEST_F(BaseMuxTest, PauseHoldsBuffersUntilExecutingOrHandsThemBackOnIdle) {
  AddPorts();
  GoExecuting();
  ASSERT_EQ(SetState(OMX_StatePause), OMX_ErrorNone);
  OMX_BUFFERHEADERTYPE b1 = Buffer(0, 1), b2 = Buffer(1, 2), b3 = Buffer(0, 3);
  EXPECT_EQ(Empty(&b1), OMX_ErrorNone);
  EXPECT_EQ(Empty(&b2), OMX_ErrorNone);
  // Both buffers were accepted, but only the state change shows: nothing is processed or returned
  // during Pause.
  EXPECT_EQ(h.trail, (std::vector<std::string>{"state 4"}));
  ASSERT_EQ(SetState(OMX_StateExecuting), OMX_ErrorNone);
  // Held buffers run after the state hook, in the order they arrived, even though they belong to
  // different ports.
  EXPECT_EQ(h.trail, (std::vector<std::string>{"state 4", "state 3", "process 1", "release 1", "done 1", "process 2",
                                               "release 2", "done 2"}));
  h.trail.clear();
  ASSERT_EQ(SetState(OMX_StatePause), OMX_ErrorNone);
  EXPECT_EQ(Empty(&b3), OMX_ErrorNone);
  ASSERT_EQ(SetState(OMX_StateIdle), OMX_ErrorNone);
  // Handed back without processing; the release hook still frees what it holds.
  EXPECT_EQ(h.trail, (std::vector<std::string>{"state 4", "state 2", "release 3", "done 3"}));
  // ProcessHook would have set this to 0, so 100 confirms that the data was left unprocessed.
  EXPECT_EQ(b3.nFilledLen, 100u);
}

TEST_F(BaseMuxTest, FlushHandsBackHeldBuffersOfOnePort) {
  AddPorts();
  GoExecuting();
  ASSERT_EQ(SetState(OMX_StatePause), OMX_ErrorNone);
  OMX_BUFFERHEADERTYPE b1 = Buffer(0, 1), b2 = Buffer(1, 2);
  Empty(&b1);
  Empty(&b2);
  h.trail.clear();
  // Only port 1 is flushed. Buffer 1 waits on port 0 and must survive until Executing, while
  // buffer 2 must not appear a second time.
  ASSERT_EQ(h.stComponent.SendCommand(&h.stComponent, OMX_CommandFlush, 1, nullptr), OMX_ErrorNone);
  EXPECT_EQ(h.trail, (std::vector<std::string>{"release 2", "done 2"}));
  ASSERT_EQ(SetState(OMX_StateExecuting), OMX_ErrorNone);
  EXPECT_EQ(h.trail, (std::vector<std::string>{"release 2", "done 2", "state 3", "process 1", "release 1", "done 1"}));
}

TEST_F(BaseMuxTest, StateChangeWaitsForBufferProcessingInProgress) {
  AddPorts();
  GoExecuting();
  // The 100 ms delay keeps the feeder inside ProcessHook long enough for the state command to
  // arrive meanwhile. The polling loop below makes sure that processing has begun before the
  // command is sent.
  h.processDelayUs = 100000;
  OMX_BUFFERHEADERTYPE b = Buffer(1, 1);
  std::thread feeder([&] { Empty(&b); });
  while (h.processing.load() == 0) usleep(1000);
  EXPECT_EQ(SetState(OMX_StateIdle), OMX_ErrorNone);
  feeder.join();
  EXPECT_FALSE(h.sawProcessingDuringStateSet.load());
  // EmptyBufferDone runs under the framework mutex, so the buffer is back with
  // the application before the state change can start, however the threads
  // are scheduled.
  EXPECT_EQ(h.trail, (std::vector<std::string>{"process 1", "release 1", "done 1", "state 2"}));
}

TEST_F(BaseMuxTest, EmptyBufferDoneMayHandBackABufferAndChangeTheState) {
  AddPorts();
  GoExecuting();
  OMX_BUFFERHEADERTYPE b1 = Buffer(1, 1), b2 = Buffer(0, 2);
  // Both start with an error value, so the checks fail if a reaction never runs.
  OMX_ERRORTYPE eAgain = OMX_ErrorUndefined, eIdle = OMX_ErrorUndefined;
  // Everything here nests on one thread: the done callback of b1 submits b2, whose done callback
  // requests Idle, all before the first Empty() returns. As callbacks run under the framework
  // mutex, that mutex must let its owning thread enter again.
  h.onDone = [&](OMX_BUFFERHEADERTYPE* pstBuffer) {
    if (pstBuffer == &b1) eAgain = Empty(&b2);
    if (pstBuffer == &b2) eIdle = SetState(OMX_StateIdle);
  };
  EXPECT_EQ(Empty(&b1), OMX_ErrorNone);
  EXPECT_EQ(eAgain, OMX_ErrorNone);
  EXPECT_EQ(eIdle, OMX_ErrorNone);
  EXPECT_EQ(h.trail, (std::vector<std::string>{"process 1", "release 1", "done 1", "process 2", "release 2", "done 2",
                                               "state 2"}));
  OMX_STATETYPE eState = OMX_StateInvalid;
  EXPECT_EQ(h.stComponent.GetState(&h.stComponent, &eState), OMX_ErrorNone);
  EXPECT_EQ(eState, OMX_StateIdle);
}

TEST_F(BaseMuxTest, DefaultConfigHandling) {
  uint32_t payload = 1;
  struct Case {
    OMX_INDEXTYPE nIndex;
    OMX_ERRORTYPE eSet;
  };
  // Setting succeeds for the mux indexes and also for a number with no name here, while the two
  // parameter indexes are refused. Reading is unsupported for every row.
  const Case cases[] = {
      {OMX_IndexMuxName, OMX_ErrorNone},
      {OMX_IndexMuxAudioEnable, OMX_ErrorNone},
      {static_cast<OMX_INDEXTYPE>(0x7f0000ff), OMX_ErrorNone},
      {OMX_IndexParamPortDefinition, OMX_ErrorUnsupportedIndex},
      {OMX_IndexParamAudioInit, OMX_ErrorUnsupportedIndex},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(omx_base_component_SetConfig(&h.stComponent, c.nIndex, &payload), c.eSet) << std::hex << c.nIndex;
    // A null payload gives OMX_ErrorBadParameter even for unsupported indexes, so the pointer is
    // checked before the index.
    EXPECT_EQ(omx_base_component_SetConfig(&h.stComponent, c.nIndex, nullptr), OMX_ErrorBadParameter);
    EXPECT_EQ(omx_base_component_GetConfig(&h.stComponent, c.nIndex, &payload), OMX_ErrorUnsupportedIndex);
    EXPECT_EQ(omx_base_component_GetConfig(&h.stComponent, c.nIndex, nullptr), OMX_ErrorBadParameter);
  }
  EXPECT_EQ(omx_base_component_SetConfig(nullptr, OMX_IndexMuxName, &payload), OMX_ErrorBadParameter);
}

TEST_F(BaseMuxTest, PortObjectsAndPortParameters) {
  AddPorts();
  // The constructor leaves the start numbers unset and AddPorts does not fill them, so they are
  // assigned here. The OMX_IndexParamVideoInit query further down has to return this 1.
  priv->stAudioPorts.nStartPortNumber = 0;
  priv->stVideoPorts.nStartPortNumber = 1;
  const omx_base_PortType* a = priv->ppstPorts[0];
  const omx_base_PortType* v = priv->ppstPorts[1];
  EXPECT_EQ(a->stPortDef.eDomain, OMX_PortDomainAudio);
  EXPECT_EQ(v->stPortDef.eDomain, OMX_PortDomainVideo);
  EXPECT_EQ(v->stPortDef.nPortIndex, 1u);
  EXPECT_EQ(v->stPortDef.eDir, OMX_DirInput);
  EXPECT_EQ(v->stPortDef.bEnabled, OMX_TRUE);
  EXPECT_GE(v->stPortDef.nBufferCountActual, v->stPortDef.nBufferCountMin);
  EXPECT_EQ(v->pstComponent, &h.stComponent);

  OMX_PARAM_PORTDEFINITIONTYPE def{};
  // The index is an input even for GetParameter, as it selects the port whose definition is copied
  // out.
  def.nPortIndex = 1;
  ASSERT_EQ(h.stComponent.GetParameter(&h.stComponent, OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
  EXPECT_EQ(def.eDomain, OMX_PortDomainVideo);
  def.nBufferCountActual = 9;
  def.nBufferSize = 123456789012ULL;  // needs the wide word
  ASSERT_EQ(h.stComponent.SetParameter(&h.stComponent, OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
  // Read from the port object itself, which shows that SetParameter stored the values there. A 32
  // bit field would have cut the size, since it ends at 4294967295.
  EXPECT_EQ(v->stPortDef.nBufferSize, 123456789012ULL);
  EXPECT_EQ(v->stPortDef.nBufferCountActual, 9u);
  // The state is still Loaded and the index still valid, so it is the count of zero that is
  // refused.
  def.nBufferCountActual = 0;
  EXPECT_EQ(h.stComponent.SetParameter(&h.stComponent, OMX_IndexParamPortDefinition, &def), OMX_ErrorBadParameter);
  def.nPortIndex = 2;
  EXPECT_EQ(h.stComponent.GetParameter(&h.stComponent, OMX_IndexParamPortDefinition, &def), OMX_ErrorBadPortIndex);

  OMX_PORT_PARAM_TYPE ports{};
  ASSERT_EQ(h.stComponent.GetParameter(&h.stComponent, OMX_IndexParamVideoInit, &ports), OMX_ErrorNone);
  EXPECT_EQ(ports.nPorts, 1u);
  EXPECT_EQ(ports.nStartPortNumber, 1u);

  // Port definitions can be changed only in Loaded. The same call on the same port succeeded above
  // and now fails because of the state.
  ASSERT_EQ(SetState(OMX_StateIdle), OMX_ErrorNone);
  def.nPortIndex = 1;
  def.nBufferCountActual = 4;
  EXPECT_EQ(h.stComponent.SetParameter(&h.stComponent, OMX_IndexParamPortDefinition, &def),
            OMX_ErrorIncorrectStateOperation);
  EXPECT_EQ(base_audio_port_Constructor(nullptr, &priv->ppstPorts[0], 0, OMX_TRUE), OMX_ErrorBadParameter);
  EXPECT_EQ(base_video_port_Constructor(&h.stComponent, nullptr, 0, OMX_TRUE), OMX_ErrorBadParameter);
}

TEST_F(BaseMuxTest, BufferHeadersFromUseAndAllocate) {
  AddPorts();
  // With a count of two, the port becomes populated at the second buffer: bPopulated is false
  // after UseBuffer and true after AllocateBuffer.
  priv->ppstPorts[1]->stPortDef.nBufferCountActual = 2;
  OMX_U8 data[64];
  OMX_BUFFERHEADERTYPE* used = nullptr;
  OMX_BUFFERHEADERTYPE* made = nullptr;
  ASSERT_EQ(OMX_UseBuffer(&h.stComponent, &used, 1, &h, sizeof(data), data), OMX_ErrorNone);
  EXPECT_EQ(used->pBuffer, data);
  EXPECT_EQ(used->nAllocLen, sizeof(data));
  EXPECT_EQ(used->nInputPortIndex, 1u);
  EXPECT_EQ(used->pAppPrivate, &h);
  EXPECT_EQ(used->nSize, sizeof(OMX_BUFFERHEADERTYPE));
  EXPECT_EQ(priv->ppstPorts[1]->stPortDef.bPopulated, OMX_FALSE);
  ASSERT_EQ(OMX_AllocateBuffer(&h.stComponent, &made, 1, nullptr, 4096), OMX_ErrorNone);
  ASSERT_NE(made->pBuffer, nullptr);
  // Writing the last of the 4096 bytes checks that the whole requested size is usable.
  made->pBuffer[4095] = 1;
  EXPECT_EQ(priv->ppstPorts[1]->stPortDef.bPopulated, OMX_TRUE);
  // A failed call must leave the output pointer alone, because the header in it is still freed
  // below.
  EXPECT_EQ(OMX_UseBuffer(&h.stComponent, &used, 5, nullptr, 1, data), OMX_ErrorBadPortIndex);
  // A header can be freed only through its own port. The refusal leaves it in use, so the next
  // call can still free it.
  EXPECT_EQ(OMX_FreeBuffer(&h.stComponent, 0, made), OMX_ErrorBadParameter);  // wrong port
  EXPECT_EQ(OMX_FreeBuffer(&h.stComponent, 1, made), OMX_ErrorNone);
  EXPECT_EQ(OMX_FreeBuffer(&h.stComponent, 1, used), OMX_ErrorNone);
  EXPECT_EQ(priv->ppstPorts[1]->nBuffersInUse, 0u);
  EXPECT_EQ(priv->ppstPorts[1]->stPortDef.bPopulated, OMX_FALSE);
}

TEST_F(BaseMuxTest, DeInitRunsTheDestructorHookWhichFreesPortsAndRecord) {
  AddPorts();
  ASSERT_EQ(h.stComponent.ComponentDeInit(&h.stComponent), OMX_ErrorNone);
  EXPECT_EQ(h.trail, (std::vector<std::string>{"destructor"}));
  EXPECT_EQ(h.stComponent.pComponentPrivate, nullptr);
  // The record pointer is already null, so a second deinitialisation is refused without running
  // the destructor hook again.
  EXPECT_EQ(h.stComponent.ComponentDeInit(&h.stComponent), OMX_ErrorBadParameter);
}

TEST_F(BaseMuxTest, CallbacksAreCopiedAndOnlySetInLoaded) {
  OMX_CALLBACKTYPE cb{EventHandler, EmptyBufferDone, nullptr};
  ASSERT_EQ(h.stComponent.SetCallbacks(&h.stComponent, &cb, &h), OMX_ErrorNone);
  cb.EventHandler = nullptr;  // the framework kept its own copy
  ASSERT_EQ(SetState(OMX_StateIdle), OMX_ErrorNone);
  // The completion event still arrives although the handler in the local struct is now null.
  EXPECT_EQ(h.events.size(), 1u);
  EXPECT_EQ(h.stComponent.SetCallbacks(&h.stComponent, &cb, &h), OMX_ErrorIncorrectStateOperation);
  // The state is Idle here as well, yet the null pointer decides the result, so the argument is
  // checked before the state.
  EXPECT_EQ(h.stComponent.SetCallbacks(&h.stComponent, nullptr, &h), OMX_ErrorBadParameter);
  EXPECT_EQ(omx_base_component_SendEvent(&h.stComponent, OMX_EventMuxFileClosed, 1, 2, nullptr), OMX_ErrorNone);
  EXPECT_EQ(h.events.back(), OMX_EventMuxFileClosed);
}

TEST_F(BaseMuxTest, ComponentVersionAndName) {
  // The caller supplies the storage for the name, and it must have room for the longest component
  // name.
  char name[OMX_MAX_STRINGNAME_SIZE];
  OMX_VERSIONTYPE comp{}, spec{};
  OMX_UUIDTYPE uuid;
  ASSERT_EQ(h.stComponent.GetComponentVersion(&h.stComponent, name, &comp, &spec, &uuid), OMX_ErrorNone);
  EXPECT_STREQ(name, "OMX.test.mux");
  EXPECT_EQ(spec.s.nVersionMajor, 1);
  EXPECT_EQ(spec.s.nVersionMinor, 1);
}

}  // namespace

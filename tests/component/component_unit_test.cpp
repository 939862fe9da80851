// The component's parts through the static library: configuration bounds and
// effects, lifecycle hooks, the source description, naming and events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "component/mux_component.h"
#include "component/mux_event.h"
#include "component/mux_output.h"
#include "component/mux_record.h"
#include "component_harness.h"

namespace {

using mux_app::Component;

// Drives a component built by OMX_ComponentInit through its set, get and state calls, then checks
// the returned codes and the internal state behind the handle. Every fixture test gets a fresh
// component. The usual order is to add ports, enable them, allocate them, add streams and end
// ports, each step relying on the one before. ComponentSources extends the fixture to check the
// source description, while the plain tests call single SF_ functions for naming, end times and
// event codes without a component.
class ComponentUnit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(m_component.initResult(), OMX_ErrorNone); }

  MuxFwPrivate* priv() { return mux_fw_private(m_component.handle()); }
  MuxComponentState* st() { return muxStateOf(priv()); }

  // The counts add to the ports that are already there rather than replacing them, and the audio
  // count comes first.
  OMX_ERRORTYPE addPorts(uint64_t u64Audio, uint64_t u64Video) {
    MuxPortCountsConfig stCounts{u64Audio, u64Video};
    return m_component.set(OMX_IndexMuxAddPorts, &stCounts);
  }

  // The domain is cast without a check, so a test can pass a value such as 2 and see the component
  // refuse it. The buffer count of 3 and the size of 4096 are read back from the port later.
  OMX_ERRORTYPE enable(uint64_t u64Port, uint32_t u32Domain) {
    OMX_PARAM_PORTDEFINITIONTYPE stDef{};
    stDef.nPortIndex = u64Port;
    stDef.eDomain = static_cast<OMX_PORTDOMAINTYPE>(u32Domain);
    stDef.nBufferCountActual = 3;
    stDef.nBufferCountMin = 1;
    stDef.nBufferSize = 4096;
    return m_component.set(OMX_IndexMuxEnablePort, &stDef);
  }

  // The answer comes back in the struct handed to get. It starts as 0, which is a valid port, so a
  // kMuxNoPort result was written by the component, even when the call failed. Running out of
  // ports is not an error: the call then succeeds with kMuxNoPort.
  uint64_t allocate(uint32_t u32Domain, OMX_ERRORTYPE eExpected = OMX_ErrorNone) {
    MuxAllocatePortConfig stAlloc{u32Domain, 0};
    EXPECT_EQ(m_component.get(OMX_IndexMuxAllocatePort, &stAlloc), eExpected) << "domain " << u32Domain;
    return stAlloc.u64PortIndex;
  }

  // The 1000 becomes the planned end of the stream, which a test reads back as s64PlanEnd. Calling
  // this again with the same stream number attaches a further port to the existing record.
  OMX_ERRORTYPE addStream(uint64_t u64Stream, uint64_t u64Port) {
    MuxAddStreamConfig stStream{u64Stream, u64Port, 0, 1000, 0, 0};
    return m_component.set(OMX_IndexMuxAddStream, &stStream);
  }

  // Returns null when the list has no such stream. The record belongs to the list and goes away
  // once the stream is closed, so tests look it up again after a port ends instead of keeping the
  // pointer.
  StreamRecord* stream(uint64_t u64Stream) {
    char aszKey[kMuxKeySize];
    muxNumberKey(u64Stream, aszKey);
    MuxFwItem* pstItem = mux_fw_list_find(st()->hStreamList, aszKey);
    return pstItem ? static_cast<StreamRecord*>(mux_fw_list_data(st()->hStreamList, pstItem)) : nullptr;
  }

  // Attached ports hang below the stream's list item, keyed by port number in the same text form
  // as the streams. A missing stream and a port that is not attached both give false.
  bool attached(uint64_t u64Stream, uint64_t u64Port) {
    char aszKey[kMuxKeySize];
    char aszPort[kMuxKeySize];
    muxNumberKey(u64Stream, aszKey);
    muxNumberKey(u64Port, aszPort);
    MuxFwItem* pstItem = mux_fw_list_find(st()->hStreamList, aszKey);
    return pstItem != nullptr && mux_fw_list_has(st()->hStreamList, pstItem, aszPort);
  }

  Component m_component{OMX_ComponentInit};
};

// Each case needs a different config struct, so the set function builds its own and hands back the
// result code for comparison.
struct BoundCase {
  const char* pszName;
  std::function<OMX_ERRORTYPE(Component&)> set;
  OMX_ERRORTYPE eExpected;
};

// Source tables take indexes 0 to 7 and port tables 0 to 15, so the cases pair the first refused
// index with the last accepted one where both matter. All cases run on one component, and the
// checks at the end rely on what the accepted ones stored.
TEST_F(ComponentUnit, RefusesSourcesAndPortsBeyondTheTables) {
  // Static storage lets the lambdas use the array without capturing it.
  static uint8_t abyData[4] = {1, 2, 3, 4};
  const BoundCase cases[] = {
      {"video codec k=8",
       [](Component& c) {
         MuxCodecConfig s{8, 1};
         return c.set(OMX_IndexMuxVideoCodec, &s);
       },
       OMX_ErrorBadParameter},
      {"video codec k=7",
       [](Component& c) {
         MuxCodecConfig s{7, 1};
         return c.set(OMX_IndexMuxVideoCodec, &s);
       },
       OMX_ErrorNone},
      {"audio codec k=8",
       [](Component& c) {
         MuxCodecConfig s{8, 1};
         return c.set(OMX_IndexMuxAudioCodec, &s);
       },
       OMX_ErrorBadParameter},
      {"video size k=8",
       [](Component& c) {
         MuxVideoSizeConfig s{8, 1, 1};
         return c.set(OMX_IndexMuxVideoSize, &s);
       },
       OMX_ErrorBadParameter},
      {"video extra k=8",
       [](Component& c) {
         MuxVideoExtraConfig s{8, 1};
         return c.set(OMX_IndexMuxVideoExtra, &s);
       },
       OMX_ErrorBadParameter},
      {"audio format k=8",
       [](Component& c) {
         MuxAudioFormatConfig s{8, 1, 1, 1};
         return c.set(OMX_IndexMuxAudioFormat, &s);
       },
       OMX_ErrorBadParameter},
      {"audio format k=7",
       [](Component& c) {
         MuxAudioFormatConfig s{7, 1, 1, 1};
         return c.set(OMX_IndexMuxAudioFormat, &s);
       },
       OMX_ErrorNone},
      {"decoder config k=8",
       [](Component& c) {
         MuxDecoderConfig s{8, 0, 4, abyData};
         return c.set(OMX_IndexMuxAudioDecoderConfig, &s);
       },
       OMX_ErrorBadParameter},
      {"codec data port 16",
       [](Component& c) {
         MuxCodecDataConfig s{16, 4, abyData};
         return c.set(OMX_IndexMuxCodecConfigData, &s);
       },
       OMX_ErrorBadPortIndex},
      {"codec data port 15",
       [](Component& c) {
         MuxCodecDataConfig s{15, 4, abyData};
         return c.set(OMX_IndexMuxCodecConfigData, &s);
       },
       OMX_ErrorNone},
      {"add stream port 16",
       [](Component& c) {
         MuxAddStreamConfig s{1, 16, 0, 0, 0, 0};
         return c.set(OMX_IndexMuxAddStream, &s);
       },
       OMX_ErrorBadPortIndex},
      {"end port 16",
       [](Component& c) {
         MuxPortIndexConfig s{16};
         return c.set(OMX_IndexMuxEndPort, &s);
       },
       OMX_ErrorBadPortIndex},
  };
  for (const BoundCase& stCase : cases) {
    EXPECT_EQ(stCase.set(m_component), stCase.eExpected) << stCase.pszName;
  }
  // Nothing landed behind the tables.
  EXPECT_EQ(st()->astAudioCfg[0].u32Codec, 0u);
  EXPECT_EQ(st()->astAudioCfg[0].u32SampleRate, 0u);
  // The refused indexes must not have spilled into neighbouring state such as this switch either.
  EXPECT_EQ(st()->u32TimedFlush, 0u);
  // The last valid entries did take their values, so the limits do not refuse one index too many.
  EXPECT_EQ(st()->astVideoCfg[7].u32Codec, 1u);
  EXPECT_EQ(st()->astCodecData[15].u64Size, 4u);
  // The refused stream on port 16 must not leave a record without a port behind.
  EXPECT_EQ(mux_fw_list_count(st()->hStreamList), 0u);
}

// The limit of 16 applies to both kinds together. 17 audio ports fail at once, while 8 and 8 fill
// the component so that a single further port is refused.
TEST_F(ComponentUnit, PortAdditionsStopAtSixteenPorts) {
  EXPECT_EQ(addPorts(0, 0), OMX_ErrorBadParameter);
  EXPECT_EQ(addPorts(17, 0), OMX_ErrorBadParameter);
  EXPECT_EQ(addPorts(8, 8), OMX_ErrorNone);
  EXPECT_EQ(addPorts(0, 1), OMX_ErrorBadParameter);
  MuxPortCountsConfig stCounts{};
  ASSERT_EQ(m_component.get(OMX_IndexMuxPortCounts, &stCounts), OMX_ErrorNone);
  // The refused additions before and after left the counts at 8 and 8.
  EXPECT_EQ(stCounts.u64AudioPorts, 8u);
  EXPECT_EQ(stCounts.u64VideoPorts, 8u);
  EXPECT_EQ(st()->astSlots[MUX_SLOTS_AUDIO].u64Count, 8u);
  EXPECT_EQ(enable(15, MUX_DOMAIN_VIDEO), OMX_ErrorNone);
  EXPECT_EQ(enable(16, MUX_DOMAIN_VIDEO), OMX_ErrorBadPortIndex);
  // Port 3 is within range, so this refusal comes from the domain, which is neither audio nor
  // video.
  EXPECT_EQ(enable(3, 2), OMX_ErrorBadParameter);
  // Enabling video port 15 made it the start port, and the refused attempt on port 16 did not
  // change that.
  EXPECT_EQ(priv()->stVideoPorts.nStartPortNumber, 15u);
  EXPECT_EQ(priv()->ppstPorts[15]->stPortDef.nBufferCountActual, 3u);
  EXPECT_EQ(priv()->ppstPorts[15]->stPortDef.nBufferSize, 4096u);
}

// Adding ports makes room for more entries but must carry the existing port pointers over, or
// settings already made on port 0 would be lost.
TEST_F(ComponentUnit, AddedPortsKeepTheExistingPortObjects) {
  ASSERT_EQ(addPorts(1, 0), OMX_ErrorNone);
  ASSERT_EQ(enable(0, MUX_DOMAIN_AUDIO), OMX_ErrorNone);
  MuxFwPort* pstPort = priv()->ppstPorts[0];
  ASSERT_EQ(addPorts(0, 1), OMX_ErrorNone);
  EXPECT_EQ(priv()->ppstPorts[0], pstPort);
  // A new place holds no port object until it is enabled, which is also why it is the free index
  // reported next.
  EXPECT_EQ(priv()->ppstPorts[1], nullptr);
  MuxPortIndexConfig stFree{};
  ASSERT_EQ(m_component.get(OMX_IndexMuxFreePortIndex, &stFree), OMX_ErrorNone);
  EXPECT_EQ(stFree.u64PortIndex, 1u);
  ASSERT_EQ(enable(1, MUX_DOMAIN_VIDEO), OMX_ErrorNone);
  ASSERT_EQ(m_component.get(OMX_IndexMuxFreePortIndex, &stFree), OMX_ErrorNone);
  // With both places filled there is no free index, and the query still succeeds.
  EXPECT_EQ(stFree.u64PortIndex, kMuxNoPort);
  // Removing all ports needs no data; the byte is there just to give the call a pointer that is
  // not null.
  uint8_t abyIgnored = 0;
  EXPECT_EQ(m_component.set(OMX_IndexMuxRemoveAllPorts, &abyIgnored), OMX_ErrorNone);
  EXPECT_EQ(priv()->ppstPorts, nullptr);
  // Without a ports array no port can be created in place.
  EXPECT_EQ(enable(0, MUX_DOMAIN_AUDIO), OMX_ErrorBadPortIndex);
}

TEST_F(ComponentUnit, GetConfigAnswersOnlyInLoaded) {
  MuxPortCountsConfig stCounts{};
  EXPECT_EQ(m_component.get(OMX_IndexMuxPortCounts, &stCounts), OMX_ErrorNone);
  OMX_PARAM_PORTDEFINITIONTYPE stDef{};
  // An index without a getter is unsupported while Loaded. The same call in Idle below fails with
  // the state error instead, so the state is checked before the index.
  EXPECT_EQ(m_component.get(OMX_IndexParamPortDefinition, &stDef), OMX_ErrorUnsupportedIndex);
  EXPECT_EQ(m_component.get(OMX_IndexMuxPortCounts, nullptr), OMX_ErrorBadParameter);
  ASSERT_EQ(m_component.state(OMX_StateIdle), OMX_ErrorNone);
  EXPECT_EQ(m_component.get(OMX_IndexMuxPortCounts, &stCounts), OMX_ErrorInvalidState);
  EXPECT_EQ(m_component.get(OMX_IndexParamPortDefinition, &stDef), OMX_ErrorInvalidState);
}

// Ports are handed out in the order they were enabled, not by index: port 1 was enabled first and
// comes first.
TEST_F(ComponentUnit, AllocatePortHandsOutEnabledSlotsInOrder) {
  ASSERT_EQ(addPorts(2, 0), OMX_ErrorNone);
  ASSERT_EQ(enable(1, MUX_DOMAIN_AUDIO), OMX_ErrorNone);
  ASSERT_EQ(enable(0, MUX_DOMAIN_AUDIO), OMX_ErrorNone);
  EXPECT_EQ(allocate(MUX_DOMAIN_AUDIO), 1u);
  EXPECT_EQ(allocate(MUX_DOMAIN_AUDIO), 0u);
  // Both enabled ports are taken by now, which is reported through the index and not through the
  // result code.
  EXPECT_EQ(allocate(MUX_DOMAIN_AUDIO), kMuxNoPort);
  // No video port was ever enabled: a step is missing, not a port used up.
  EXPECT_EQ(allocate(MUX_DOMAIN_VIDEO, OMX_ErrorNotReady), kMuxNoPort);
  EXPECT_EQ(allocate(5, OMX_ErrorBadParameter), kMuxNoPort);
  OMX_PARAM_PORTDEFINITIONTYPE stDef{};
  stDef.nPortIndex = 1;
  stDef.eDomain = OMX_PortDomainAudio;
  // Disabling drops the port object together with its slot, so port 1 can be handed out once more
  // after it is enabled again.
  EXPECT_EQ(m_component.set(OMX_IndexMuxDisablePort, &stDef), OMX_ErrorNone);
  EXPECT_EQ(priv()->ppstPorts[1], nullptr);
  ASSERT_EQ(enable(1, MUX_DOMAIN_AUDIO), OMX_ErrorNone);
  EXPECT_EQ(allocate(MUX_DOMAIN_AUDIO), 1u);
}

// Port 2 is enabled but not allocated when stream 5 is added. Nothing will end that port for the
// stream, so it must count as done from the start or the stream could not close.
TEST_F(ComponentUnit, AddStreamAttachesPortsAndMarksPortsNotHandedOut) {
  ASSERT_EQ(addPorts(2, 1), OMX_ErrorNone);
  ASSERT_EQ(enable(0, MUX_DOMAIN_VIDEO), OMX_ErrorNone);
  ASSERT_EQ(enable(1, MUX_DOMAIN_AUDIO), OMX_ErrorNone);
  ASSERT_EQ(enable(2, MUX_DOMAIN_AUDIO), OMX_ErrorNone);
  ASSERT_EQ(allocate(MUX_DOMAIN_VIDEO), 0u);
  ASSERT_EQ(allocate(MUX_DOMAIN_AUDIO), 1u);
  ASSERT_EQ(addStream(5, 0), OMX_ErrorNone);
  // The second call finds stream 5 and adds port 1 to it, so the list still holds one record.
  ASSERT_EQ(addStream(5, 1), OMX_ErrorNone);
  EXPECT_EQ(mux_fw_list_count(st()->hStreamList), 1u);
  EXPECT_TRUE(attached(5, 0));
  EXPECT_TRUE(attached(5, 1));
  EXPECT_FALSE(attached(5, 2));
  StreamRecord* pstStream = stream(5);
  ASSERT_NE(pstStream, nullptr);
  // 0 marks a port the stream still waits for, 1 a port that no longer holds it open.
  EXPECT_EQ(pstStream->abPortDone[0], 0);
  EXPECT_EQ(pstStream->abPortDone[1], 0);
  EXPECT_EQ(pstStream->abPortDone[2], 1);  // enabled, not handed out
  EXPECT_EQ(pstStream->s64PlanEnd, 1000);
  // A later allocation does not change a stream already added.
  EXPECT_EQ(allocate(MUX_DOMAIN_AUDIO), 2u);
  // The flag was settled when the stream was added, and handing out port 2 afterwards does not
  // reopen it.
  EXPECT_EQ(stream(5)->abPortDone[2], 1);
}

// Two audio slots exist but just one is filled. An empty slot names no port, and taking it for
// port 0 would mark the video port as done before it had ended.
TEST_F(ComponentUnit, SlotsWithoutAPortDoNotEndPortZero) {
  ASSERT_EQ(addPorts(2, 1), OMX_ErrorNone);
  ASSERT_EQ(enable(0, MUX_DOMAIN_VIDEO), OMX_ErrorNone);
  ASSERT_EQ(enable(1, MUX_DOMAIN_AUDIO), OMX_ErrorNone);  // the second audio slot stays empty
  ASSERT_EQ(allocate(MUX_DOMAIN_VIDEO), 0u);
  ASSERT_EQ(allocate(MUX_DOMAIN_AUDIO), 1u);
  ASSERT_EQ(addStream(5, 0), OMX_ErrorNone);
  EXPECT_EQ(stream(5)->abPortDone[0], 0);
}

// Stream 5 waits for ports 0 and 1, stream 6 for port 0 alone. Ending port 0 therefore closes 6 at
// once, and 5 stays until port 1 ends too.
TEST_F(ComponentUnit, EndPortClosesAStreamOnceAllItsPortsEnded) {
  ASSERT_EQ(addPorts(1, 1), OMX_ErrorNone);
  ASSERT_EQ(enable(0, MUX_DOMAIN_VIDEO), OMX_ErrorNone);
  ASSERT_EQ(enable(1, MUX_DOMAIN_AUDIO), OMX_ErrorNone);
  ASSERT_EQ(allocate(MUX_DOMAIN_VIDEO), 0u);
  ASSERT_EQ(allocate(MUX_DOMAIN_AUDIO), 1u);
  ASSERT_EQ(addStream(5, 0), OMX_ErrorNone);
  ASSERT_EQ(addStream(5, 1), OMX_ErrorNone);
  ASSERT_EQ(addStream(6, 0), OMX_ErrorNone);  // port 1 is not attached to it
  MuxPortIndexConfig stPort{0};
  ASSERT_EQ(m_component.set(OMX_IndexMuxEndPort, &stPort), OMX_ErrorNone);
  EXPECT_NE(stream(5), nullptr);
  EXPECT_EQ(stream(6), nullptr);
  stPort.u64PortIndex = 1;
  ASSERT_EQ(m_component.set(OMX_IndexMuxEndPort, &stPort), OMX_ErrorNone);
  EXPECT_EQ(mux_fw_list_count(st()->hStreamList), 0u);
}

// Any port count the component accepts, of either kind, can be closed.
TEST_F(ComponentUnit, EndPortClosesStreamsOfEveryAcceptedPortCount) {
  // Some cases put more than 8 ports into one kind, 9 and 16, while the totals stay within 16.
  const struct {
    uint64_t u64Audio;
    uint64_t u64Video;
  } cases[] = {{1, 1}, {9, 1}, {1, 9}, {8, 8}, {0, 16}};
  for (const auto& c : cases) {
    // Port counts add up over the life of a component, so each case needs its own to start from
    // zero.
    Component component(OMX_ComponentInit);
    MuxPortCountsConfig stCounts{c.u64Audio, c.u64Video};
    ASSERT_EQ(component.set(OMX_IndexMuxAddPorts, &stCounts), OMX_ErrorNone);
    const uint64_t u64Total = c.u64Audio + c.u64Video;
    for (uint64_t p = 0; p < u64Total; ++p) {
      OMX_PARAM_PORTDEFINITIONTYPE stDef{};
      stDef.nPortIndex = p;
      // Video takes the low indexes here. With 9 audio and 1 video, port 0 is video and ports 1 to
      // 9 are audio.
      stDef.eDomain = p < c.u64Video ? OMX_PortDomainVideo : OMX_PortDomainAudio;
      ASSERT_EQ(component.set(OMX_IndexMuxEnablePort, &stDef), OMX_ErrorNone);
      // Each port is allocated right after it is enabled, so it is the one port of its kind not
      // yet handed out.
      MuxAllocatePortConfig stAlloc{static_cast<uint32_t>(stDef.eDomain), 0};
      ASSERT_EQ(component.get(OMX_IndexMuxAllocatePort, &stAlloc), OMX_ErrorNone);
      MuxAddStreamConfig stStream{5, stAlloc.u64PortIndex, 0, 1000, 0, 0};
      ASSERT_EQ(component.set(OMX_IndexMuxAddStream, &stStream), OMX_ErrorNone);
    }
    MuxComponentState* pstState = muxStateOf(mux_fw_private(component.handle()));
    for (uint64_t p = 0; p < u64Total; ++p) {
      // Checked before each port ends: the stream has to survive until the very last one.
      EXPECT_EQ(mux_fw_list_count(pstState->hStreamList), 1u) << c.u64Audio << "+" << c.u64Video << " port " << p;
      MuxPortIndexConfig stPort{p};
      ASSERT_EQ(component.set(OMX_IndexMuxEndPort, &stPort), OMX_ErrorNone);
    }
    EXPECT_EQ(mux_fw_list_count(pstState->hStreamList), 0u) << c.u64Audio << "+" << c.u64Video << " ports";
  }
}

// Removing all ports must also forget which ones were enabled. Otherwise the slots filled before
// would hand out indexes whose port objects no longer exist.
TEST_F(ComponentUnit, RemovedPortsAreNotHandedOutAgain) {
  ASSERT_EQ(addPorts(1, 1), OMX_ErrorNone);
  ASSERT_EQ(enable(0, MUX_DOMAIN_VIDEO), OMX_ErrorNone);
  ASSERT_EQ(enable(1, MUX_DOMAIN_AUDIO), OMX_ErrorNone);
  uint8_t abyIgnored = 0;
  ASSERT_EQ(m_component.set(OMX_IndexMuxRemoveAllPorts, &abyIgnored), OMX_ErrorNone);
  ASSERT_EQ(addPorts(1, 1), OMX_ErrorNone);
  for (uint32_t u32Domain : {MUX_DOMAIN_AUDIO, MUX_DOMAIN_VIDEO}) {
    // New places alone are not enough. As long as no port of the kind is enabled, the answer is
    // that a step is missing, not that the ports are used up.
    EXPECT_EQ(allocate(u32Domain, OMX_ErrorNotReady), kMuxNoPort) << "the port object is gone";
  }
  ASSERT_EQ(enable(1, MUX_DOMAIN_AUDIO), OMX_ErrorNone);
  EXPECT_EQ(allocate(MUX_DOMAIN_AUDIO), 1u);
  // The index handed out now has a real port object behind it.
  EXPECT_NE(priv()->ppstPorts[1], nullptr);
}

// The set functions ignore the result code; a case is judged by the state that check sees
// afterwards.
struct SwitchCase {
  const char* pszName;
  std::function<void(Component&)> set;
  std::function<bool(const MuxComponentState&)> check;
};

// The cases share one component and run in table order. Some undo what the case before them set,
// so each "off" case starts from a switch that is on.
TEST_F(ComponentUnit, SwitchesSetTheirModes) {
  const SwitchCase cases[] = {
      {"timed flush 2 s",
       [](Component& c) {
         // The interval is given in seconds and kept in microseconds, so 2 becomes 2000000.
         MuxSwitchConfig s{2};
         c.set(OMX_IndexMuxTimedFlush, &s);
       },
       [](const MuxComponentState& s) { return s.u32TimedFlush == 1 && s.u64FlushInterval == 2000000; }},
      {"timed flush off",
       [](Component& c) {
         MuxSwitchConfig s{0};
         c.set(OMX_IndexMuxTimedFlush, &s);
       },
       [](const MuxComponentState& s) { return s.u32TimedFlush == 0; }},
      {"record {1,1}",
       [](Component& c) {
         // Starting leaves u32FlushOnStop at 0 although the second value is 1. The next case shows
         // that the same value counts when recording is switched off.
         MuxRecordControlConfig s{1, 1};
         c.set(OMX_IndexMuxRecordControl, &s);
       },
       [](const MuxComponentState& s) { return s.u32RecordEnable == 1 && s.u32FlushOnStop == 0; }},
      {"record {0,1}",
       [](Component& c) {
         MuxRecordControlConfig s{0, 1};
         c.set(OMX_IndexMuxRecordControl, &s);
       },
       [](const MuxComponentState& s) { return s.u32RecordEnable == 0 && s.u32FlushOnStop == 1; }},
      {"encryption 1",
       [](Component& c) {
         MuxSwitchConfig s{1};
         c.set(OMX_IndexMuxEncryption, &s);
       },
       [](const MuxComponentState& s) { return s.bEncrypt == 1 && s.u32EncryptMode == 1; }},
      {"encryption 2",
       [](Component& c) {
         // A value of 2 does not count as on: it clears both fields the case before had set.
         MuxSwitchConfig s{2};
         c.set(OMX_IndexMuxEncryption, &s);
       },
       [](const MuxComponentState& s) { return s.bEncrypt == 0 && s.u32EncryptMode == 0; }},
      {"audio on",
       [](Component& c) {
         MuxSwitchConfig s{1};
         c.set(OMX_IndexMuxAudioEnable, &s);
       },
       [](const MuxComponentState& s) { return s.u32AudioEnable == 1; }},
      {"name", [](Component& c) { c.set(OMX_IndexMuxName, const_cast<char*>("front camera")); },
       [](const MuxComponentState& s) { return s.pszName != nullptr && std::strcmp(s.pszName, "front camera") == 0; }},
  };
  for (const SwitchCase& stCase : cases) {
    stCase.set(m_component);
    EXPECT_TRUE(stCase.check(*st())) << stCase.pszName;
  }
}

// Texts are cut to the field size and terminated by the component, so a caller's field without a
// terminator is not read past its end.
TEST_F(ComponentUnit, FileNamingTakesBoundedTexts) {
  MuxFileNamingConfig stNaming{};
  std::memset(stNaming.szDir, 'd', sizeof(stNaming.szDir));  // no terminator in the field
  std::snprintf(stNaming.szPrefix, sizeof(stNaming.szPrefix), "rec");
  // bExplicit is 0 in this request, so the next name must be left out even though the field is
  // filled.
  std::snprintf(stNaming.szNextName, sizeof(stNaming.szNextName), "ignored.mp4");
  ASSERT_EQ(m_component.set(OMX_IndexMuxFileNaming, &stNaming), OMX_ErrorNone);
  // The last place goes to the terminator, which leaves kMuxTextSize - 1 characters of the
  // directory.
  EXPECT_EQ(std::string(st()->szDir), std::string(kMuxTextSize - 1, 'd'));
  EXPECT_STREQ(st()->szPrefix, "rec");
  EXPECT_STREQ(st()->szNextName, "");
  // An explicit request stores the next name and leaves the other texts alone: its prefix is
  // empty, yet "rec" has to stay.
  MuxFileNamingConfig stNext{};
  stNext.bExplicit = 1;
  std::snprintf(stNext.szNextName, sizeof(stNext.szNextName), "/data/next.mp4");
  ASSERT_EQ(m_component.set(OMX_IndexMuxFileNaming, &stNext), OMX_ErrorNone);
  EXPECT_STREQ(st()->szNextName, "/data/next.mp4");
  EXPECT_STREQ(st()->szPrefix, "rec");
}

// The component keeps its own copies of the configuration bytes, and only the step from Executing
// to Idle gives them up here. The test walks through the other transitions first to show that they
// keep the copies.
TEST_F(ComponentUnit, LeavingExecutingDropsTheConfigurationCopies) {
  ASSERT_EQ(addPorts(1, 1), OMX_ErrorNone);
  uint8_t abyConfig[] = {0x11, 0x90};
  uint8_t abySps[] = {0, 0, 0, 1, 0x67, 0x4d};
  MuxDecoderConfig stDecoder{0, 9, sizeof(abyConfig), abyConfig};
  ASSERT_EQ(m_component.set(OMX_IndexMuxAudioDecoderConfig, &stDecoder), OMX_ErrorNone);
  // Codec data is filed under the port number, here 1, whereas the decoder configuration above
  // goes by source number, here 0.
  MuxCodecDataConfig stData{1, sizeof(abySps), abySps};
  ASSERT_EQ(m_component.set(OMX_IndexMuxCodecConfigData, &stData), OMX_ErrorNone);
  // A different address with the same bytes shows that the data was copied, so the caller may
  // reuse its buffer.
  ASSERT_NE(st()->astAudioCfg[0].pbyConfig, abyConfig);
  EXPECT_EQ(std::memcmp(st()->astAudioCfg[0].pbyConfig, abyConfig, sizeof(abyConfig)), 0);
  EXPECT_EQ(st()->astAudioCfg[0].u32Reserved, 9u);

  ASSERT_EQ(m_component.state(OMX_StateIdle), OMX_ErrorNone);
  ASSERT_EQ(m_component.state(OMX_StateLoaded), OMX_ErrorNone);
  EXPECT_NE(st()->astCodecData[1].pbyData, nullptr) << "Idle to Loaded keeps them";
  ASSERT_EQ(m_component.state(OMX_StateIdle), OMX_ErrorNone);
  // Asking for the state the component is already in fails and must have no side effects on the
  // copies.
  EXPECT_EQ(m_component.state(OMX_StateIdle), OMX_ErrorSameState);
  EXPECT_NE(st()->astAudioCfg[0].pbyConfig, nullptr) << "a failed transition keeps them";
  ASSERT_EQ(m_component.state(OMX_StateExecuting), OMX_ErrorNone);
  ASSERT_EQ(m_component.state(OMX_StateIdle), OMX_ErrorNone);
  EXPECT_EQ(st()->astCodecData[1].pbyData, nullptr);
  // The size has to go to 0 together with the pointer, or later code would take the entry for
  // filled.
  EXPECT_EQ(st()->astCodecData[1].u64Size, 0u);
  EXPECT_EQ(st()->astAudioCfg[0].pbyConfig, nullptr);
  EXPECT_EQ(st()->astAudioCfg[0].u64ConfigSize, 0u);
}

TEST_F(ComponentUnit, StateChangeBeforeConstructionCompletedIsRefused) {
  // Clears the flag by hand to stand in for a component whose construction has not finished.
  st()->bInitialised = 0;
  EXPECT_EQ(m_component.state(OMX_StateIdle), OMX_ErrorBadParameter);
  EXPECT_EQ(priv()->eState, OMX_StateLoaded);
  // With the flag back, the same request goes through, so the refusal left nothing behind that
  // blocks it.
  st()->bInitialised = 1;
  EXPECT_EQ(m_component.state(OMX_StateIdle), OMX_ErrorNone);
}

// The release callback is a plain function pointer and cannot carry a captured counter, so the
// count lives outside the test.
int g_s32Released = 0;
// A release callback takes over the record itself, so it has to free it; the component does not do
// so after calling it.
void countRelease(MuxBufferExtra* pstExtra) {
  ++g_s32Released;
  std::free(pstExtra);
}

// An empty buffer counts as consumed and its extra record belongs to someone else by then. A
// buffer that still holds data was not consumed, so its extra has to be released here.
TEST_F(ComponentUnit, BufferReleaseFreesExtrasOnlyOfUnconsumedBuffers) {
  MuxFwPrivate* pstPrivate = priv();
  uint8_t abyData[8] = {};
  OMX_BUFFERHEADERTYPE stBuffer{};
  // This record lies on the stack, so freeing it would be an error as well as a wrong result.
  MuxBufferExtra stKept{nullptr, MUX_EXTRA_TYPE_METADATA, 1, abyData};
  stBuffer.pExtraData = &stKept;
  stBuffer.nFilledLen = 0;
  EXPECT_EQ(pstPrivate->pfnBufferRelease(pstPrivate, &stBuffer), OMX_ErrorNone);
  EXPECT_EQ(stBuffer.pExtraData, &stKept);

  stBuffer.nFilledLen = 8;
  stBuffer.pBuffer = abyData;
  // The flag makes the release clear the data pointer too, which is checked below.
  stBuffer.nFlags = OMX_BUFFERFLAG_MUX_CLEARDATA;
  auto* pstOwn = static_cast<MuxBufferExtra*>(std::calloc(1, sizeof(MuxBufferExtra)));
  pstOwn->pfnRelease = countRelease;
  stBuffer.pExtraData = pstOwn;
  g_s32Released = 0;
  EXPECT_EQ(pstPrivate->pfnBufferRelease(pstPrivate, &stBuffer), OMX_ErrorNone);
  EXPECT_EQ(g_s32Released, 1);
  EXPECT_EQ(stBuffer.pBuffer, nullptr);
  EXPECT_EQ(stBuffer.pExtraData, nullptr);

  // Without its own release the record and its data are freed (seen by
  // the leak checkers of a sanitizer build).
  auto* pstPlain = static_cast<MuxBufferExtra*>(std::calloc(1, sizeof(MuxBufferExtra)));
  // No pfnRelease is set on this record, so both it and these 16 bytes come from the heap for the
  // component to free.
  pstPlain->pbyData = static_cast<uint8_t*>(std::malloc(16));
  stBuffer.pExtraData = pstPlain;
  EXPECT_EQ(pstPrivate->pfnBufferRelease(pstPrivate, &stBuffer), OMX_ErrorNone);
  EXPECT_EQ(stBuffer.pExtraData, nullptr);
  EXPECT_EQ(pstPrivate->pfnBufferRelease(nullptr, &stBuffer), OMX_ErrorBadParameter);
}

// s64PlanEnd is a length here, which the test adds to the planned start. An expected 0 means the
// planned length is not used.
struct EndCase {
  int64_t s64PlanEnd;
  int64_t s64LastRel;
  int64_t s64Expected;
};

// The limit of 200 is included on both sides. For a length of 10000, last times of 9800 and 10200
// give 10000, while 9799 and 10201 are 201 away and give 0.
TEST(ComponentOutput, EndTimeIsThePlannedLengthWithin200Ms) {
  const EndCase cases[] = {
      {10000, 9800, 10000}, {10000, 9799, 0}, {10000, 10200, 10000}, {10000, 10201, 0}, {0, 0, 0},
  };
  for (const EndCase& stCase : cases) {
    StreamRecord stStream{};
    // A start other than 0 shows that the length is end minus start: 10500 - 500 = 10000.
    stStream.s64PlanStart = 500;
    stStream.s64PlanEnd = 500 + stCase.s64PlanEnd;
    stStream.s64LastRelTs = stCase.s64LastRel;
    EXPECT_EQ(SF_StreamEndTime(&stStream), stCase.s64Expected) << stCase.s64LastRel;
  }
}

// A next name is used up by the first stream it names, so a following stream cannot overwrite the
// same file. After that, names are built from prefix, time and suffix.
TEST(ComponentOutput, NamesComeFromTheNextNameOnceThenFromTheTexts) {
  MuxComponentState stState{};
  std::snprintf(stState.szDir, sizeof(stState.szDir), "/rec/");
  std::snprintf(stState.szPrefix, sizeof(stState.szPrefix), "cam");
  std::snprintf(stState.szNextName, sizeof(stState.szNextName), "/data/one.mp4");
  std::snprintf(stState.szNextSidePath, sizeof(stState.szNextSidePath), "/side/");
  StreamRecord stStream{};
  const int64_t s64Capture = 1766415600000;
  SF_NameStream(&stState, &stStream, s64Capture);
  EXPECT_STREQ(stStream.szFileName, "/data/one.mp4");
  EXPECT_STREQ(stStream.szSidePath, "/side/");
  // The next name already holds its full path, so the stream's directory stays empty and nothing
  // is put in front of it.
  EXPECT_STREQ(stStream.szDir, "");
  EXPECT_STREQ(stState.szNextName, "");
  EXPECT_STREQ(stState.szNextSidePath, "");

  SF_NameStream(&stState, &stStream, s64Capture);
  const std::string sTime = mux_app::timeText(s64Capture);
  // Without a suffix there is no second underscore; with "front" set below, it goes between the
  // time and the extension.
  EXPECT_EQ(std::string(stStream.szFileName), "cam_" + sTime + ".mp4");
  EXPECT_STREQ(stStream.szDir, "/rec/");
  std::snprintf(stState.szSuffix, sizeof(stState.szSuffix), "front");
  SF_NameStream(&stState, &stStream, s64Capture);
  EXPECT_EQ(std::string(stStream.szFileName), "cam_" + sTime + "_front.mp4");
  // A capture time beyond what the time text takes changes nothing.
  SF_NameStream(&stState, &stStream, INT64_MAX);
  EXPECT_EQ(std::string(stStream.szFileName), "cam_" + sTime + "_front.mp4");

  char aszPath[kMuxPathSize];
  // The directory already ends in a slash, and joining it with the name must not add another.
  SF_ComposeOutPath(&stState, &stStream, aszPath);
  EXPECT_EQ(std::string(aszPath), "/rec/cam_" + sTime + "_front.mp4");
  stState.bEncrypt = 1;
  SF_ComposeOutPath(&stState, &stStream, aszPath);
  // With encryption the side path follows the file path after a "!". The stream still has "/side/"
  // from its first naming, although the state's own copy has been cleared.
  EXPECT_EQ(std::string(aszPath), "/rec/cam_" + sTime + "_front.mp4!/side/");
  stStream.szSidePath[0] = '\0';
  SF_ComposeOutPath(&stState, &stStream, aszPath);
  // The "!" stays even when there is no side path behind it.
  EXPECT_EQ(std::string(aszPath), "/rec/cam_" + sTime + "_front.mp4!");
}

// Leaves the ports enabled but not allocated, which is enough for describing the sources. Audio
// ports take the low indexes here, unlike in most stream tests above.
class ComponentSources : public ComponentUnit {
 protected:
  // Audio ports 0..u32Audio-1, then video ports.
  void makePorts(uint32_t u32Audio, uint32_t u32Video) {
    ASSERT_EQ(addPorts(u32Audio, u32Video), OMX_ErrorNone);
    for (uint32_t p = 0; p < u32Audio + u32Video; ++p) {
      ASSERT_EQ(enable(p, p < u32Audio ? MUX_DOMAIN_AUDIO : MUX_DOMAIN_VIDEO), OMX_ErrorNone);
    }
  }
  // The source arrays are allocated for the caller, so the fixture frees them. m_stOutput starts
  // zeroed, which leaves null pointers where a test got no array.
  void TearDown() override {
    mux_fw_free(m_stOutput.stOpen.pstAudio);
    mux_fw_free(m_stOutput.stOpen.pstVideo);
  }
  MuxOutput m_stOutput{};
};

// Eight sources fill the audio table completely. Just sources 0, 1 and 7 get settings of their
// own, so the rest show the defaults.
TEST_F(ComponentSources, EightAudioSourcesAreDescribed) {
  makePorts(8, 1);
  MuxSwitchConfig stOn{1};
  m_component.set(OMX_IndexMuxAudioEnable, &stOn);
  MuxAudioFormatConfig stFast{0, 48000, 16, 2};
  MuxAudioFormatConfig stSlow{1, 16000, 16, 1};
  m_component.set(OMX_IndexMuxAudioFormat, &stFast);
  m_component.set(OMX_IndexMuxAudioFormat, &stSlow);
  MuxCodecConfig stPcm{7, MUX_AUDIO_PCM};
  m_component.set(OMX_IndexMuxAudioCodec, &stPcm);
  ASSERT_EQ(SF_MuxSetSourcePorts(priv(), st(), &m_stOutput), OMX_ErrorNone);
  const MuxOpenParam& stOpen = m_stOutput.stOpen;
  ASSERT_EQ(stOpen.u32AudioNum, 8u);
  ASSERT_EQ(stOpen.u32VideoNum, 1u);
  EXPECT_EQ(stOpen.u32Flags, static_cast<uint32_t>(MUX_OPEN_HAS_AUDIO | MUX_OPEN_HAS_VIDEO));
  // Track ids start at 1 and run through the audio sources first: audio gets 1 to 8, and the one
  // video source follows with 9.
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(stOpen.pstAudio[k].u32TrackId, k + 1);
  // Source 7 was set to PCM and gets tag 1, while source 0 keeps the default codec.
  EXPECT_EQ(stOpen.pstAudio[7].u32FormatTag, 1u);
  EXPECT_EQ(stOpen.pstAudio[0].u32FormatTag, 0xaac0u);
  // Sources without their own configuration each get theirs.
  ASSERT_EQ(stOpen.pstAudio[0].u32CodecPrivateSize, 2u);
  ASSERT_EQ(stOpen.pstAudio[1].u32CodecPrivateSize, 2u);
  // The two bytes pack object type 2 in 5 bits, the rate index in 4 and the channels in 4. For
  // 48000 Hz stereo that is 00010 0011 0010 and three zero bits, so 0x11 0x90; 16000 Hz mono has
  // index 8 and one channel, so 0x14 0x08.
  EXPECT_EQ(std::vector<uint8_t>(stOpen.pstAudio[0].pbyCodecPrivate, stOpen.pstAudio[0].pbyCodecPrivate + 2),
            (std::vector<uint8_t>{0x11, 0x90}));
  EXPECT_EQ(std::vector<uint8_t>(stOpen.pstAudio[1].pbyCodecPrivate, stOpen.pstAudio[1].pbyCodecPrivate + 2),
            (std::vector<uint8_t>{0x14, 0x08}));
  EXPECT_EQ(stOpen.pstVideo[0].u32TrackId, 9u);
  EXPECT_EQ(stOpen.pstVideo[0].u32Fourcc, MP4MUX_FOURCC('a', 'v', 'c', '1'));
}

// The audio switch was not turned on, so the two audio ports are passed over without an error and
// no audio array is allocated.
TEST_F(ComponentSources, AudioSourcesNeedAudioEnabled) {
  makePorts(2, 1);
  ASSERT_EQ(SF_MuxSetSourcePorts(priv(), st(), &m_stOutput), OMX_ErrorNone);
  EXPECT_EQ(m_stOutput.stOpen.u32AudioNum, 0u);
  EXPECT_EQ(m_stOutput.stOpen.pstAudio, nullptr);
  EXPECT_EQ(m_stOutput.stOpen.u32Flags, static_cast<uint32_t>(MUX_OPEN_HAS_VIDEO));
}

// Each kind is within its table of 8, but the sum of 16 is refused. The flags must stay 0 so that
// a failed call does not announce sources.
TEST_F(ComponentSources, SixteenPortsInAllAreTooMany) {
  makePorts(8, 8);
  EXPECT_EQ(SF_MuxSetSourcePorts(priv(), st(), &m_stOutput), OMX_ErrorBadParameter);
  EXPECT_EQ(m_stOutput.stOpen.u32Flags, 0u);
}

// The total is 16 again, but with no video port the call succeeds and announces nothing. None of
// these ports is enabled, and audio is off.
TEST_F(ComponentSources, SixteenAudioPortsAloneDeclareNoSources) {
  ASSERT_EQ(addPorts(16, 0), OMX_ErrorNone);
  EXPECT_EQ(SF_MuxSetSourcePorts(priv(), st(), &m_stOutput), OMX_ErrorNone);
  EXPECT_EQ(m_stOutput.stOpen.u32Flags, 0u);
}

// The five vendor events map to ids 1 to 5. OMX_EventError shares id 1 with the record start, so
// the way back from 1 cannot yield it.
TEST(ComponentEvents, EventCodesTravelAsMessageIds) {
  const std::pair<OMX_EVENTTYPE, uint32_t> cases[] = {
      {OMX_EventMuxRecordStart, 1}, {OMX_EventMuxFileClosed, 2},    {OMX_EventMuxFirstVideoFrame, 3},
      {OMX_EventMuxWriteError, 4},  {OMX_EventMuxHardwareError, 5}, {OMX_EventError, 1},
  };
  for (const auto& [eEvent, u32Id] : cases) EXPECT_EQ(SF_EventMessageId(eEvent), u32Id) << eEvent;
  // Id 1 gives 0x7f000d00 and id 5 gives 0x7f000d04, so the vendor codes are consecutive.
  for (uint32_t u32Id = 1; u32Id <= 5; ++u32Id) EXPECT_EQ(SF_EventOfMessageId(u32Id), 0x7f000cffu + u32Id);
}

// The error code picks the event: a hardware error has its own, and the bad parameter code here
// arrives as a write error. Timestamp and code travel along with it.
TEST_F(ComponentUnit, WriteFailuresArriveAsHardwareOrWriteErrors) {
  SF_PostFrameError(priv(), 1234, OMX_ErrorHardware);
  SF_PostFrameError(priv(), 1267, OMX_ErrorBadParameter);
  // Events arrive asynchronously. Waiting for the one posted last means the first is there too, so
  // the count and the order can be checked.
  ASSERT_TRUE(m_component.waitFor(OMX_EventMuxWriteError));
  const std::vector<mux_app::Event> events = m_component.vendorEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].eEvent, OMX_EventMuxHardwareError);
  EXPECT_EQ(events[0].s64Timestamp, 1234);
  EXPECT_EQ(events[0].u32ErrorCode, static_cast<uint32_t>(OMX_ErrorHardware));
  EXPECT_EQ(events[1].eEvent, OMX_EventMuxWriteError);
  EXPECT_EQ(events[1].u32ErrorCode, static_cast<uint32_t>(OMX_ErrorBadParameter));
}

TEST_F(ComponentUnit, PostingWithoutAMessageObjectFails) {
  // The messenger is kept aside and put back below, since the component still needs it for later
  // events.
  MuxFwMessenger* pstMessenger = st()->hEventThread;
  st()->hEventThread = nullptr;
  // The event comes from mux_fw_alloc and is not freed here after the failed call, because
  // SF_PostEvent takes it over.
  auto* pstEvent = static_cast<FrameEvent*>(mux_fw_alloc(sizeof(FrameEvent)));
  EXPECT_EQ(SF_PostEvent(priv(), OMX_EventMuxFirstVideoFrame, pstEvent), OMX_ErrorBadParameter);
  st()->hEventThread = pstMessenger;
  // Later events still flow.
  SF_PostFrameError(priv(), 1, OMX_ErrorHardware);
  ASSERT_TRUE(m_component.waitFor(OMX_EventMuxHardwareError));
  // One event in all: the failed post must not turn up late once the messenger is back.
  EXPECT_EQ(m_component.vendorEvents().size(), 1u);
}

}  // namespace

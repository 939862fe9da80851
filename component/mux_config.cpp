/*
 * Answers the component's configuration calls. Each get or set resolves the handle into a Ctx,
 * takes the component lock for the rest of the call and switches on the index to a small handler.
 * Set handlers write into the state record, the stream list or the ports; some settings then go on
 * to the framework, as do indexes unknown here. The port handlers work on the port counts, the
 * port array and the slot tables together. Order matters to the application: add ports, enable
 * them, allocate them, and only then add streams, because a new stream treats enabled but
 * unallocated ports as already ended.
 */
#include "component/mux_config.h"
#include "common/mp4mux_log.h"

#include <glib.h>
#include <glib/gprintf.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "component/mux_log_lines.h"
#include "component/mux_output.h"

namespace {

/* Indexes whose settings are handed on to the framework once the component
 * has taken them; the others end with the component's own result. */
constexpr std::array kPassedOn = {OMX_IndexMuxName,        OMX_IndexMuxAddPorts,           OMX_IndexMuxRemoveAllPorts,
                                  OMX_IndexMuxEnablePort,  OMX_IndexMuxDisablePort,        OMX_IndexMuxVideoCodec,
                                  OMX_IndexMuxAudioCodec,  OMX_IndexMuxVideoSize,          OMX_IndexMuxVideoExtra,
                                  OMX_IndexMuxAudioFormat, OMX_IndexMuxAudioDecoderConfig, OMX_IndexMuxCodecConfigData,
                                  OMX_IndexMuxAudioEnable};

constexpr uint64_t kUsPerSecond = 1000000;
// Most bytes of a name that are kept, not counting the terminator.
constexpr size_t kMaxNameLength = 256;

bool isPassedOn(OMX_INDEXTYPE eIndex) {
  return std::find(kPassedOn.begin(), kPassedOn.end(), eIndex) != kPassedOn.end();
}

/* Copies a text field of the caller's record, which need not be terminated
 * within its field. */
template <size_t N, size_t M>
void copyField(char (&aszDst)[N], const char (&aszSrc)[M]) {
  // The read stops at the end of the source field even without a terminator, and one target byte
  // is kept for the new one: 40 characters going into a 32-byte field are cut to 31.
  const size_t len = std::min(strnlen(aszSrc, M), N - 1);
  std::memcpy(aszDst, aszSrc, len);
  aszDst[len] = '\0';
}

// What the handlers work on, resolved once by makeCtx so that they need not test the pointers
// again. It is used only while the component lock is held.
struct Ctx {
  OMX_COMPONENTTYPE* pstComponent;
  MuxFwPrivate* pstPrivate;
  MuxComponentState* pstState;
};

// Every domain but audio selects the video table, so callers refuse higher domain numbers before
// they come here.
PortSlotTable& slotsOf(MuxComponentState* pstState, uint64_t u64Domain) {
  return pstState->astSlots[u64Domain == OMX_PortDomainAudio ? MUX_SLOTS_AUDIO : MUX_SLOTS_VIDEO];
}

OMX_PORT_PARAM_TYPE& portsOf(MuxFwPrivate* pstPrivate, uint64_t u64Domain) {
  return u64Domain == OMX_PortDomainAudio ? pstPrivate->stAudioPorts : pstPrivate->stVideoPorts;
}

/* ---- get ---- */

OMX_ERRORTYPE getPortCounts(const Ctx& c, MuxPortCountsConfig* pstOut) {
  pstOut->u64AudioPorts = c.pstPrivate->stAudioPorts.nPorts;
  pstOut->u64VideoPorts = c.pstPrivate->stVideoPorts.nPorts;
  return OMX_ErrorNone;
}

// Reports the lowest index that has no port object yet: with four ports, of which 0 and 2 are
// enabled, the answer is 1. When each port has its object, the index stays kMuxNoPort and the call
// still succeeds.
OMX_ERRORTYPE getFreePortIndex(const Ctx& c, MuxPortIndexConfig* pstOut) {
  pstOut->u64PortIndex = kMuxNoPort;
  const uint64_t u64Total = muxPortTotal(c.pstPrivate);
  for (uint64_t p = 0; p < u64Total; ++p) {
    if (c.pstPrivate->ppstPorts == nullptr || c.pstPrivate->ppstPorts[p] == nullptr) {
      pstOut->u64PortIndex = p;
      break;
    }
  }
  return OMX_ErrorNone;
}

// Hands out the first enabled slot of the domain that is not taken and marks it, so repeated calls
// walk through the ports. With audio ports 0 and 1 enabled in that order, three calls give 0, 1
// and then kMuxNoPort, each with OMX_ErrorNone.
OMX_ERRORTYPE getAllocatePort(const Ctx& c, MuxAllocatePortConfig* pstInOut) {
  // Set before any check, so that a refused call does not leave a stale index in the caller's
  // record.
  pstInOut->u64PortIndex = kMuxNoPort;
  if (pstInOut->u32Domain > OMX_PortDomainVideo) return OMX_ErrorBadParameter;
  PortSlotTable& stTable = slotsOf(c.pstState, pstInOut->u32Domain);
  bool bAnyEnabled = false;
  for (uint64_t i = 0; i < stTable.u64Count && i < kMuxMaxPorts; ++i) {
    PortSlot& stSlot = stTable.astSlot[i];
    bAnyEnabled = bAnyEnabled || stSlot.bEnabled != 0;
    if (stSlot.bEnabled != 0 && stSlot.bTaken == 0) {
      stSlot.bTaken = 1;
      pstInOut->u64PortIndex = stSlot.u64PortIndex;
      return OMX_ErrorNone;
    }
  }
  // All handed out already is the normal end of a walk; no port at all
  // means the application skipped OMX_IndexMuxEnablePort.
  if (bAnyEnabled) return OMX_ErrorNone;
  mp4mux_print("[%s:%d] no %s port is enabled: OMX_IndexMuxEnablePort comes before OMX_IndexMuxAllocatePort\n",
               kTagAllocatePort, kLineAllocateNoPort, pstInOut->u32Domain == OMX_PortDomainAudio ? "audio" : "video");
  return OMX_ErrorNotReady;
}

/* ---- ports ---- */

OMX_ERRORTYPE addPorts(const Ctx& c, const MuxPortCountsConfig* pstCounts) {
  // Adds to the ports already there. With two ports present, one more audio and one more video
  // port give an array of four, in which entries 0 and 1 keep their objects and 2 and 3 are empty.
  MuxFwPrivate* pstPrivate = c.pstPrivate;
  if (pstCounts->u64AudioPorts == 0 && pstCounts->u64VideoPorts == 0) return OMX_ErrorBadParameter;
  // The test below looks at each count alone before it looks at the sum, since a huge count could
  // wrap the sum round to a small number.
  const uint64_t u64OldTotal = muxPortTotal(pstPrivate);
  // Every per-port table of the component holds kMuxMaxPorts entries.
  if (pstCounts->u64AudioPorts > kMuxMaxPorts || pstCounts->u64VideoPorts > kMuxMaxPorts ||
      u64OldTotal + pstCounts->u64AudioPorts + pstCounts->u64VideoPorts > kMuxMaxPorts) {
    return OMX_ErrorBadParameter;
  }
  if (u64OldTotal == 0) {
    pstPrivate->stAudioPorts.nPorts = pstCounts->u64AudioPorts;
    pstPrivate->stVideoPorts.nPorts = pstCounts->u64VideoPorts;
    // The start numbers stay unset until enablePort sees the first port of each domain.
    pstPrivate->stAudioPorts.nStartPortNumber = kMuxFwPortNumberUnset;
    pstPrivate->stVideoPorts.nStartPortNumber = kMuxFwPortNumberUnset;
  } else {
    pstPrivate->stAudioPorts.nPorts += pstCounts->u64AudioPorts;
    pstPrivate->stVideoPorts.nPorts += pstCounts->u64VideoPorts;
  }
  // Each slot table spans as many entries as its domain has ports. The slots themselves are left
  // alone, so ports enabled or handed out earlier stay so.
  c.pstState->astSlots[MUX_SLOTS_AUDIO].u64Count = pstPrivate->stAudioPorts.nPorts;
  c.pstState->astSlots[MUX_SLOTS_VIDEO].u64Count = pstPrivate->stVideoPorts.nPorts;
  const uint64_t u64Total = muxPortTotal(pstPrivate);
  auto** ppstPorts = static_cast<MuxFwPort**>(mux_fw_alloc(mux_fw_mul_size(u64Total, sizeof(MuxFwPort*))));
  if (ppstPorts == nullptr) return OMX_ErrorInsufficientResources;
  if (pstPrivate->ppstPorts != nullptr) {
    // Port objects move over by pointer and are not rebuilt. Entries past the old total are null
    // because the new block is zero-filled.
    for (uint64_t p = 0; p < u64OldTotal; ++p) ppstPorts[p] = pstPrivate->ppstPorts[p];
    mux_fw_free(pstPrivate->ppstPorts);
  }
  pstPrivate->ppstPorts = ppstPorts;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE removeAllPorts(const Ctx& c) {
  MuxFwPrivate* pstPrivate = c.pstPrivate;
  const uint64_t u64Total = muxPortTotal(pstPrivate);
  if (u64Total == 0) return OMX_ErrorBadParameter;
  if (pstPrivate->ppstPorts != nullptr) {
    // The objects must go before the array, which holds the pointers used to reach them.
    for (uint64_t p = 0; p < u64Total; ++p) {
      mux_fw_port_destroy(pstPrivate->ppstPorts[p]);
      pstPrivate->ppstPorts[p] = nullptr;
    }
    mux_fw_free(pstPrivate->ppstPorts);
    pstPrivate->ppstPorts = nullptr;
  }
  // The slots named the ports just destroyed: none may be handed out again.
  for (PortSlotTable& stTable : c.pstState->astSlots) stTable = PortSlotTable{};
  return OMX_ErrorNone;
}

// Shared by enabling and disabling. The domain is compared as unsigned, so a negative value is
// refused as well. The port index counts across both domains: two audio ports and one video port
// allow 0 to 2.
OMX_ERRORTYPE checkPortDefinition(const Ctx& c, const OMX_PARAM_PORTDEFINITIONTYPE* pstDef) {
  if (static_cast<uint32_t>(pstDef->eDomain) > OMX_PortDomainVideo) return OMX_ErrorBadParameter;
  // Without a ports array (all ports removed) there is no slot to fill.
  if (pstDef->nPortIndex >= muxPortTotal(c.pstPrivate) || c.pstPrivate->ppstPorts == nullptr) {
    return OMX_ErrorBadPortIndex;
  }
  return OMX_ErrorNone;
}

// Creates the port object at the given index, replacing one that is already there, copies the
// application's buffer counts and size into it, and enters the port in its domain's slot table,
// where getAllocatePort finds it.
OMX_ERRORTYPE enablePort(const Ctx& c, const OMX_PARAM_PORTDEFINITIONTYPE* pstDef) {
  OMX_ERRORTYPE eErr = checkPortDefinition(c, pstDef);
  if (eErr != OMX_ErrorNone) return eErr;
  MuxFwPort** ppstSlot = &c.pstPrivate->ppstPorts[pstDef->nPortIndex];
  if (*ppstSlot != nullptr) {
    // mux_fw_port_create needs an empty slot, so the old port has to go first.
    mux_fw_port_destroy(*ppstSlot);
    *ppstSlot = nullptr;
  }
  OMX_PORT_PARAM_TYPE& stPorts = portsOf(c.pstPrivate, pstDef->eDomain);
  // The first port enabled in a domain fixes its start number, and later ones leave it alone:
  // enabling port 2 and then port 3 keeps 2.
  if (stPorts.nStartPortNumber == kMuxFwPortNumberUnset) stPorts.nStartPortNumber = pstDef->nPortIndex;
  eErr = mux_fw_port_create(c.pstComponent, pstDef->eDomain, ppstSlot, pstDef->nPortIndex);
  if (eErr != OMX_ErrorNone) return eErr;
  (*ppstSlot)->stPortDef.nBufferCountActual = pstDef->nBufferCountActual;
  (*ppstSlot)->stPortDef.nBufferCountMin = pstDef->nBufferCountMin;
  (*ppstSlot)->stPortDef.nBufferSize = pstDef->nBufferSize;
  PortSlotTable& stTable = slotsOf(c.pstState, pstDef->eDomain);
  for (uint64_t i = 0; i < stTable.u64Count && i < kMuxMaxPorts; ++i) {
    PortSlot& stSlot = stTable.astSlot[i];
    if (stSlot.bEnabled == 0) {
      // Enabled but not taken, so a later getAllocatePort call can hand it out. A slot freed by
      // disablePort is used again, so slot order need not follow port order.
      stSlot = PortSlot{pstDef->nPortIndex, 0, 1};
      break;
    }
  }
  return OMX_ErrorNone;
}

OMX_ERRORTYPE disablePort(const Ctx& c, const OMX_PARAM_PORTDEFINITIONTYPE* pstDef) {
  // A port can be taken away only in the Loaded state; in any other state the call ends before
  // anything is touched.
  if (c.pstPrivate->eState != OMX_StateLoaded) return OMX_ErrorInvalidState;
  const OMX_ERRORTYPE eErr = checkPortDefinition(c, pstDef);
  if (eErr != OMX_ErrorNone) return eErr;
  MuxFwPort** ppstSlot = &c.pstPrivate->ppstPorts[pstDef->nPortIndex];
  // A null entry is ignored, so disabling a port that was never enabled still succeeds.
  mux_fw_port_destroy(*ppstSlot);
  *ppstSlot = nullptr;
  PortSlotTable& stTable = slotsOf(c.pstState, pstDef->eDomain);
  for (uint64_t i = 0; i < stTable.u64Count && i < kMuxMaxPorts; ++i) {
    PortSlot& stSlot = stTable.astSlot[i];
    if (stSlot.bEnabled != 0 && stSlot.u64PortIndex == pstDef->nPortIndex) {
      // With both flags cleared, the slot is free for enablePort. The old index may stay behind,
      // because each search tests bEnabled before it uses the index.
      stSlot.bEnabled = 0;
      stSlot.bTaken = 0;
      break;
    }
  }
  return OMX_ErrorNone;
}

// Marks the port as ended in every stream, whether or not the stream uses it, and then lets
// SF_CheckAndCloseStream look at the streams. It runs under the component lock that the set call
// took.
OMX_ERRORTYPE endPort(const Ctx& c, const MuxPortIndexConfig* pstPort) {
  // The bound is the table size, not the number of ports present; it keeps the index inside
  // abPortDone.
  if (pstPort->u64PortIndex >= kMuxMaxPorts) return OMX_ErrorBadPortIndex;
  OMX_ERRORTYPE eResult = OMX_ErrorNone;
  MuxFwList* pstList = c.pstState->hStreamList;
  for (MuxFwItem* pstItem = mux_fw_list_first(pstList); pstItem != nullptr;
       pstItem = mux_fw_list_next(pstList, pstItem)) {
    auto* pstStream = static_cast<StreamRecord*>(mux_fw_list_data(pstList, pstItem));
    if (pstStream == nullptr) {
      // A stream item without a record makes the call report an error, but the remaining streams
      // are still marked.
      eResult = OMX_ErrorBadParameter;
      continue;
    }
    pstStream->abPortDone[pstPort->u64PortIndex] = 1;
  }
  SF_CheckAndCloseStream(c.pstPrivate);
  return eResult;
}

/* ---- sources ---- */

OMX_ERRORTYPE setVideoCodec(const Ctx& c, const MuxCodecConfig* pstCfg) {
  // Source numbers run separately for video and audio, so source 0 exists in both tables. Port
  // indexes, in contrast, span both domains.
  if (pstCfg->u32Source >= kMuxMaxSources) return OMX_ErrorBadParameter;
  c.pstState->astVideoCfg[pstCfg->u32Source].u32Codec = pstCfg->u32Codec;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE setAudioCodec(const Ctx& c, const MuxCodecConfig* pstCfg) {
  if (pstCfg->u32Source >= kMuxMaxSources) return OMX_ErrorBadParameter;
  c.pstState->astAudioCfg[pstCfg->u32Source].u32Codec = pstCfg->u32Codec;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE setVideoSize(const Ctx& c, const MuxVideoSizeConfig* pstCfg) {
  if (pstCfg->u32Source >= kMuxMaxSources) return OMX_ErrorBadParameter;
  VideoPortConfig& stVideo = c.pstState->astVideoCfg[pstCfg->u32Source];
  stVideo.u32Width = pstCfg->u32Width;
  stVideo.u32Height = pstCfg->u32Height;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE setVideoExtra(const Ctx& c, const MuxVideoExtraConfig* pstCfg) {
  if (pstCfg->u32Source >= kMuxMaxSources) return OMX_ErrorBadParameter;
  c.pstState->astVideoCfg[pstCfg->u32Source].u32Extra = pstCfg->u32Extra;
  return OMX_ErrorNone;
}

// Only the source number is checked; the format values are stored as they come.
OMX_ERRORTYPE setAudioFormat(const Ctx& c, const MuxAudioFormatConfig* pstCfg) {
  if (pstCfg->u32Source >= kMuxMaxSources) return OMX_ErrorBadParameter;
  AudioPortConfig& stAudio = c.pstState->astAudioCfg[pstCfg->u32Source];
  stAudio.u32SampleRate = pstCfg->u32SampleRate;
  stAudio.u32BitsPerSample = pstCfg->u32BitsPerSample;
  stAudio.u32Channels = pstCfg->u32Channels;
  return OMX_ErrorNone;
}

/* A fresh copy of size bytes; NULL for no data or size 0. */
uint8_t* copyData(const uint8_t* pbyData, uint64_t u64Size, bool* pbFailed) {
  *pbFailed = false;
  // A null result can mean nothing to copy or a failed allocation; *pbFailed tells the two apart.
  // The copy belongs to the caller, which releases it with mux_fw_free.
  if (pbyData == nullptr || u64Size == 0) return nullptr;
  auto* pbyCopy = static_cast<uint8_t*>(mux_fw_alloc(u64Size));
  if (pbyCopy == nullptr) {
    *pbFailed = true;
    return nullptr;
  }
  mux_fw_copy(pbyCopy, pbyData, u64Size);
  return pbyCopy;
}

// Keeps its own copy, so the caller's block is not needed after the call. Null data leaves the
// present configuration as it is, whereas setCodecConfigData treats null as a request to clear the
// entry.
OMX_ERRORTYPE setAudioDecoderConfig(const Ctx& c, const MuxDecoderConfig* pstCfg) {
  if (pstCfg->u32Source >= kMuxMaxSources) return OMX_ErrorBadParameter;
  if (pstCfg->pbyData == nullptr) return OMX_ErrorNone;
  AudioPortConfig& stAudio = c.pstState->astAudioCfg[pstCfg->u32Source];
  mux_fw_free(stAudio.pbyConfig);
  // Cleared before the copy is attempted, so a failed allocation cannot leave a pointer to the
  // freed block.
  stAudio.pbyConfig = nullptr;
  stAudio.u32Reserved = pstCfg->u32Reserved;
  bool bFailed = false;
  stAudio.pbyConfig = copyData(pstCfg->pbyData, pstCfg->u64Size, &bFailed);
  if (bFailed) return OMX_ErrorInsufficientResources;
  // A non-null pointer with size 0 yields no copy, which ends as an empty configuration.
  stAudio.u64ConfigSize = stAudio.pbyConfig != nullptr ? pstCfg->u64Size : 0;
  return OMX_ErrorNone;
}

// Indexed by port, not by source. The stored copy lasts until it is replaced, the component goes
// from Executing to Idle, or the component is destroyed.
OMX_ERRORTYPE setCodecConfigData(const Ctx& c, const MuxCodecDataConfig* pstCfg) {
  if (pstCfg->u64PortIndex >= kMuxMaxPorts) return OMX_ErrorBadPortIndex;
  CodecDataEntry& stEntry = c.pstState->astCodecData[pstCfg->u64PortIndex];
  mux_fw_free(stEntry.pbyData);
  stEntry.pbyData = nullptr;
  stEntry.u64Size = pstCfg->pbyData != nullptr ? pstCfg->u64Size : 0;
  bool bFailed = false;
  stEntry.pbyData = copyData(pstCfg->pbyData, pstCfg->u64Size, &bFailed);
  return bFailed ? OMX_ErrorInsufficientResources : OMX_ErrorNone;
}

/* ---- naming, modes, streams ---- */

OMX_ERRORTYPE setName(const Ctx& c, const char* pszName) {
  // The name lives in GLib memory, so both this place and destroyState release it with g_free, not
  // with mux_fw_free.
  g_free(c.pstState->pszName);
  // A name of 300 bytes keeps its first 256; g_strndup adds the terminator itself.
  c.pstState->pszName = g_strndup(pszName, kMaxNameLength);
  return c.pstState->pszName != nullptr ? OMX_ErrorNone : OMX_ErrorInsufficientResources;
}

OMX_ERRORTYPE setEncryption(const Ctx& c, const MuxSwitchConfig* pstCfg) {
  // Only exactly 1 turns encryption on; 0, 2 or any other value turns it off. Both fields change
  // together.
  const bool bOn = pstCfg->u32Value == 1;
  c.pstState->bEncrypt = bOn ? 1 : 0;
  c.pstState->u32EncryptMode = bOn ? 1 : 0;
  return OMX_ErrorNone;
}

// The value is an interval in seconds: 5 is stored as 5000000 microseconds. Zero switches the
// flush off and leaves the last interval in place.
OMX_ERRORTYPE setTimedFlush(const Ctx& c, const MuxSwitchConfig* pstCfg) {
  if (pstCfg->u32Value == 0) {
    c.pstState->u32TimedFlush = 0;
    return OMX_ErrorNone;
  }
  c.pstState->u32TimedFlush = 1;
  // Widened before the multiplication, because 5000 seconds already make 5000000000 microseconds,
  // more than 32 bits hold.
  c.pstState->u64FlushInterval = static_cast<uint64_t>(pstCfg->u32Value) * kUsPerSecond;
  return OMX_ErrorNone;
}

// Seconds of media between recovery checkpoints of the files opened from
// now on; 0 writes none.
OMX_ERRORTYPE setCheckpoint(const Ctx& c, const MuxSwitchConfig* pstCfg) {
  c.pstState->u32CheckpointSeconds = pstCfg->u32Value;
  return OMX_ErrorNone;
}

// One call sets one of two groups: the directory, prefix, suffix and side path, or the next name
// with its own side path. The group not chosen keeps its earlier contents.
OMX_ERRORTYPE setFileNaming(const Ctx& c, const MuxFileNamingConfig* pstCfg) {
  MuxComponentState* pstState = c.pstState;
  if (pstCfg->bExplicit == 0) {
    copyField(pstState->szDir, pstCfg->szDir);
    copyField(pstState->szPrefix, pstCfg->szPrefix);
    copyField(pstState->szSuffix, pstCfg->szSuffix);
    copyField(pstState->szSidePath, pstCfg->szSidePath);
  } else {
    copyField(pstState->szNextName, pstCfg->szNextName);
    copyField(pstState->szNextSidePath, pstCfg->szNextSidePath);
  }
  return OMX_ErrorNone;
}

// Finds or creates the stream under a text key made from its number and attaches the port as a
// sub-key. Calls for stream 7 with port 0, then port 1, then port 1 again leave one stream with
// two ports. The plan times and close tags count only in the call that creates the stream; later
// calls just add ports.
OMX_ERRORTYPE addStream(const Ctx& c, const MuxAddStreamConfig* pstCfg) {
  if (pstCfg->u64PortIndex >= kMuxMaxPorts) return OMX_ErrorBadPortIndex;
  MuxFwList* pstList = c.pstState->hStreamList;
  char aszStream[kMuxKeySize];
  char aszPort[kMuxKeySize];
  muxNumberKey(pstCfg->u64StreamId, aszStream);
  muxNumberKey(pstCfg->u64PortIndex, aszPort);
  if (MuxFwItem* pstItem = mux_fw_list_find(pstList, aszStream)) {
    if (!mux_fw_list_has(pstList, pstItem, aszPort) && mux_fw_list_attach(pstList, pstItem, aszPort) != 0) {
      return OMX_ErrorInsufficientResources;
    }
    return OMX_ErrorNone;
  }
  StreamRecord stStream{};
  // A port not handed out to any stream will never end for this one. Slots
  // that are not enabled hold no port.
  for (const PortSlotTable& stTable : c.pstState->astSlots) {
    for (uint64_t i = 0; i < stTable.u64Count && i < kMuxMaxPorts; ++i) {
      const PortSlot& stSlot = stTable.astSlot[i];
      // With ports 0, 1 and 2 enabled and only 0 and 1 allocated, port 2 starts out as ended. This
      // is settled once, when the stream is created, so ports must be allocated before that.
      if (stSlot.bEnabled != 0 && stSlot.bTaken == 0 && stSlot.u64PortIndex < kMuxMaxPorts) {
        stStream.abPortDone[stSlot.u64PortIndex] = 1;
      }
    }
  }
  stStream.s64PlanStart = pstCfg->s64PlanStart;
  stStream.s64PlanEnd = pstCfg->s64PlanEnd;
  stStream.u64CloseTag1 = pstCfg->u64CloseTag1;
  stStream.u64CloseTag2 = pstCfg->u64CloseTag2;
  MuxFwItem* pstItem = mux_fw_list_add(pstList, aszStream, &stStream, sizeof(stStream));
  if (pstItem == nullptr) return OMX_ErrorInsufficientResources;
  if (mux_fw_list_attach(pstList, pstItem, aszPort) != 0) {
    // A stream that lacks its port must not stay in the list, or a retry would find it and take
    // the path for existing streams.
    mux_fw_list_remove(pstList, pstItem);
    return OMX_ErrorInsufficientResources;
  }
  // Set only after both list steps have succeeded.
  c.pstState->bStreamEverAdded = 1;
  return OMX_ErrorNone;
}

// Moves the planned end of an existing stream. An unknown stream number is refused, not created.
OMX_ERRORTYPE setStreamPlanEnd(const Ctx& c, const MuxStreamPlanConfig* pstCfg) {
  char aszStream[kMuxKeySize];
  muxNumberKey(pstCfg->u64StreamId, aszStream);
  MuxFwItem* pstItem = mux_fw_list_find(c.pstState->hStreamList, aszStream);
  auto* pstStream =
      pstItem != nullptr ? static_cast<StreamRecord*>(mux_fw_list_data(c.pstState->hStreamList, pstItem)) : nullptr;
  if (pstStream == nullptr) return OMX_ErrorBadParameter;
  pstStream->s64PlanEnd = pstCfg->s64PlanEnd;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE setUniqueNames(const Ctx& c, const MuxSwitchConfig* pstCfg) {
  c.pstState->bUniqueNames = pstCfg->u32Value == 1 ? 1 : 0;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE setWriteThread(const Ctx& c, const MuxSwitchConfig* pstCfg) {
  c.pstState->bWriteThread = pstCfg->u32Value == 1 ? 1 : 0;
  return OMX_ErrorNone;
}

// bRecordEverOn is sticky: any non-zero enable sets it, and a later 0 leaves it set. The flush
// request counts only when enable is not 1: enable 1 with flush 1 stores 0, while enable 0 with
// flush 1 stores 1.
OMX_ERRORTYPE setRecordControl(const Ctx& c, const MuxRecordControlConfig* pstCfg) {
  c.pstState->u32RecordEnable = pstCfg->u32Enable;
  if (pstCfg->u32Enable != 0) c.pstState->bRecordEverOn = 1;
  c.pstState->u32FlushOnStop = pstCfg->u32Enable == 1 ? 0 : pstCfg->u32FlushOnStop;
  return OMX_ErrorNone;
}

// The reorder depth is stored even when the switch is off.
OMX_ERRORTYPE setPresentationTime(const Ctx& c, const MuxPresentationTimeConfig* pstCfg) {
  c.pstState->u32PresentationTime = pstCfg->u32Enable == 1 ? 1 : 0;
  c.pstState->u32ReorderDepth = pstCfg->u32ReorderDepth;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE setAudioEnable(const Ctx& c, const MuxSwitchConfig* pstCfg) {
  // Kept as given, not reduced to 0 or 1 as the unique-name and write-thread switches are.
  c.pstState->u32AudioEnable = pstCfg->u32Value;
  return OMX_ErrorNone;
}

// Nothing is checked at run time: the caller's block must be the record that belongs to the index,
// since the pointer carries no type.
template <typename T>
const T* as(OMX_PTR pConfig) {
  return static_cast<const T*>(pConfig);
}

/* The component's own work for an index; OMX_ErrorUnsupportedIndex for one
 * it does not know. */
OMX_ERRORTYPE applySet(const Ctx& c, OMX_INDEXTYPE eIndex, OMX_PTR pConfig) {
  switch (eIndex) {
    // Here pConfig is the text itself, not a record that contains it.
    case OMX_IndexMuxName: return setName(c, static_cast<const char*>(pConfig));
    case OMX_IndexMuxAddPorts: return addPorts(c, as<MuxPortCountsConfig>(pConfig));
    case OMX_IndexMuxRemoveAllPorts: return removeAllPorts(c);
    case OMX_IndexMuxEnablePort: return enablePort(c, as<OMX_PARAM_PORTDEFINITIONTYPE>(pConfig));
    case OMX_IndexMuxDisablePort: return disablePort(c, as<OMX_PARAM_PORTDEFINITIONTYPE>(pConfig));
    case OMX_IndexMuxEndPort: return endPort(c, as<MuxPortIndexConfig>(pConfig));
    case OMX_IndexMuxVideoCodec: return setVideoCodec(c, as<MuxCodecConfig>(pConfig));
    case OMX_IndexMuxAudioCodec: return setAudioCodec(c, as<MuxCodecConfig>(pConfig));
    case OMX_IndexMuxVideoSize: return setVideoSize(c, as<MuxVideoSizeConfig>(pConfig));
    case OMX_IndexMuxVideoExtra: return setVideoExtra(c, as<MuxVideoExtraConfig>(pConfig));
    case OMX_IndexMuxAudioFormat: return setAudioFormat(c, as<MuxAudioFormatConfig>(pConfig));
    case OMX_IndexMuxAudioDecoderConfig: return setAudioDecoderConfig(c, as<MuxDecoderConfig>(pConfig));
    case OMX_IndexMuxEncryption: return setEncryption(c, as<MuxSwitchConfig>(pConfig));
    case OMX_IndexMuxTimedFlush: return setTimedFlush(c, as<MuxSwitchConfig>(pConfig));
    case OMX_IndexMuxFileNaming: return setFileNaming(c, as<MuxFileNamingConfig>(pConfig));
    case OMX_IndexMuxCodecConfigData: return setCodecConfigData(c, as<MuxCodecDataConfig>(pConfig));
    case OMX_IndexMuxAddStream: return addStream(c, as<MuxAddStreamConfig>(pConfig));
    case OMX_IndexMuxRecordControl: return setRecordControl(c, as<MuxRecordControlConfig>(pConfig));
    case OMX_IndexMuxAudioEnable: return setAudioEnable(c, as<MuxSwitchConfig>(pConfig));
    case OMX_IndexMuxStreamPlanEnd: return setStreamPlanEnd(c, as<MuxStreamPlanConfig>(pConfig));
    case OMX_IndexMuxUniqueNames: return setUniqueNames(c, as<MuxSwitchConfig>(pConfig));
    case OMX_IndexMuxWriteThread: return setWriteThread(c, as<MuxSwitchConfig>(pConfig));
    case OMX_IndexMuxCheckpoint: return setCheckpoint(c, as<MuxSwitchConfig>(pConfig));
    case OMX_IndexMuxPresentationTime: return setPresentationTime(c, as<MuxPresentationTimeConfig>(pConfig));
    // The set call takes this code as a sign to ask the framework, so a handler must not return it
    // for a failure of its own.
    default: return OMX_ErrorUnsupportedIndex;
  }
}

// A null pConfig is refused for every index, even for OMX_IndexMuxRemoveAllPorts, which reads
// nothing from it. The Ctx is filled only on success.
bool makeCtx(OMX_HANDLETYPE hComponent, OMX_PTR pConfig, Ctx* pstCtx) {
  auto* pstComponent = static_cast<OMX_COMPONENTTYPE*>(hComponent);
  MuxFwPrivate* pstPrivate = mux_fw_private(pstComponent);
  MuxComponentState* pstState = muxStateOf(pstPrivate);
  if (pstComponent == nullptr || pstState == nullptr || pConfig == nullptr) return false;
  *pstCtx = Ctx{pstComponent, pstPrivate, pstState};
  return true;
}

}  // namespace

OMX_ERRORTYPE omx_mux_component_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE eIndex, OMX_PTR pConfig) {
  Ctx c{};
  if (!makeCtx(hComponent, pConfig, &c)) return OMX_ErrorBadParameter;
  // The lock lives in the state record, so it can be taken only after makeCtx has found that
  // record. Reading needs it too, because allocating a port changes its slot. The guard also
  // covers the framework call at the end.
  MuxFwLockGuard stGuard(&c.pstState->hLock);
  // What became of a recording is asked while it runs and after.
  if (eIndex == OMX_IndexMuxWriteFailure) {
    *static_cast<MuxWriteFailureConfig*>(pConfig) = c.pstState->stWriteFailure;
    return OMX_ErrorNone;
  }
  // The remaining questions concern setup and are answered only in the Loaded state.
  if (c.pstPrivate->eState != OMX_StateLoaded) return OMX_ErrorInvalidState;
  switch (eIndex) {
    case OMX_IndexMuxPortCounts: return getPortCounts(c, static_cast<MuxPortCountsConfig*>(pConfig));
    case OMX_IndexMuxFreePortIndex: return getFreePortIndex(c, static_cast<MuxPortIndexConfig*>(pConfig));
    case OMX_IndexMuxAllocatePort: return getAllocatePort(c, static_cast<MuxAllocatePortConfig*>(pConfig));
    default: return mux_fw_get_config(hComponent, eIndex, pConfig);
  }
}

// The component does its own part first, and the result then comes from one of two places. A video
// codec for a source out of range returns the component's error and never reaches the framework; a
// valid one is passed on and returns the framework's result. An encryption setting ends with the
// component's own result.
OMX_ERRORTYPE omx_mux_component_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE eIndex, OMX_PTR pConfig) {
  Ctx c{};
  if (!makeCtx(hComponent, pConfig, &c)) return OMX_ErrorBadParameter;
  MuxFwLockGuard stGuard(&c.pstState->hLock);
  const OMX_ERRORTYPE eOwn = applySet(c, eIndex, pConfig);
  if (eOwn == OMX_ErrorUnsupportedIndex) return mux_fw_set_config(hComponent, eIndex, pConfig);
  // A refused setting is reported as refused, never as the framework's
  // acceptance.
  if (eOwn != OMX_ErrorNone || !isPassedOn(eIndex)) return eOwn;
  return mux_fw_set_config(hComponent, eIndex, pConfig);
}

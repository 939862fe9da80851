// Track registration, private data appends and the end of an instance.
#include "engine/mux_inst.h"

#include <initializer_list>
#include <limits>

#include "bitstream/bs_write.h"
#include "engine/mux_checkpoint.h"
#include "engine/mux_ops.h"
#include "engine/sample_table.h"

namespace {

// A table of the instance matches a request naming a box path when its first
// box and the box at the request's depth agree with the request's.
bool privTableMatches(const PrivBoxTable& stTable, const PrivBoxTable& stRequest) {
  // Must be at least 1 with entries present; put_private_data checks both before calling.
  const uint32_t n = stRequest.u32Depth;
  // A table may be deeper than the request, but not shallower.
  if (stTable.pstEntries == nullptr || stTable.u32Depth < n) {
    return false;
  }
  if (stTable.pstEntries[0].u32BoxType != stRequest.pstEntries[0].u32BoxType) {
    return false;
  }
  // Levels in between are not compared: a request of depth 3 is checked at indexes 0 and 2.
  return n <= 1 || stTable.pstEntries[n - 1].u32BoxType == stRequest.pstEntries[n - 1].u32BoxType;
}

// Releases what the track owns and then the track itself; the caller has to clear the slot that
// pointed to it.
void freeTrack(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  const MemCallbacks& mem = pstMuxInst->stMemCb;
  if (pstTrack->pbyCodecPrivate != nullptr) {
    mem.pfnFree(pstTrack->pbyCodecPrivate);
    pstTrack->pbyCodecPrivate = nullptr;
    pstTrack->u32CodecPrivateSize = 0;
  }
  for (SampleTable** ppstTable :
       {&pstTrack->pstStco, &pstTrack->pstStsz, &pstTrack->pstStts, &pstTrack->pstCtts, &pstTrack->pstStss}) {
    closeSampleTable(pstMuxInst, ppstTable);
  }
  mem.pfnFree(pstTrack);
}

void freePrivBoxTables(MuxInst* pstMuxInst) {
  const MemCallbacks& mem = pstMuxInst->stMemCb;
  for (uint32_t i = 0; i < pstMuxInst->u32PrivBoxTableNum; ++i) {
    PrivBoxTable& stTable = pstMuxInst->pstPrivBoxTable[i];
    if (stTable.pstEntries != nullptr) {
      for (uint32_t k = 0; k < stTable.u32Depth; ++k) {
        PrivBoxEntry& stEntry = stTable.pstEntries[k];
        // The size decides whether an entry holds data to free; clearing both fields keeps it from
        // being freed twice.
        if (stEntry.u32Size != 0) {
          mem.pfnFree(stEntry.pbyData);
          stEntry.pbyData = nullptr;
          stEntry.u32Size = 0;
        }
      }
      // The entry array goes after the data, because the data pointers are stored in it.
      mem.pfnFree(stTable.pstEntries);
      stTable.pstEntries = nullptr;
    }
    if (pstMuxInst->ppstPrivBoxTableList != nullptr) {
      closeSampleTable(pstMuxInst, &pstMuxInst->ppstPrivBoxTableList[i]);
    }
  }
  // Both outer arrays are read throughout the loop, so they can be released only after it.
  mem.pfnFree(pstMuxInst->pstPrivBoxTable);
  pstMuxInst->pstPrivBoxTable = nullptr;
  if (pstMuxInst->ppstPrivBoxTableList != nullptr) {
    mem.pfnFree(pstMuxInst->ppstPrivBoxTableList);
    pstMuxInst->ppstPrivBoxTableList = nullptr;
  }
}

}  // namespace

extern "C" {

int32_t add_track(MuxInst* pstMuxInst, MuxTrack** ppstTrack, uint32_t u32TrackId) {
  LastError* pstErr = &pstMuxInst->stLastError;
  // The preferred slot is id - 1; an id outside the slots, or a track more
  // than there are slots, has no place to go.
  if (u32TrackId == 0 || u32TrackId > MUX_MAX_TRACKS) {
    return mp4mux_set_last_error(AV_ERR_INVALID_PARAMETER, u32TrackId, "invalid track id: must be 1 to 31(add_track)",
                                 pstErr);
  }
  // Also guarantees the slot search below an end: with at most 30 tracks registered, one of the 31
  // slots is free.
  if (pstMuxInst->u32TrackNum >= MUX_MAX_TRACKS) {
    return mp4mux_set_last_error(AV_ERR_INVALID_PARAMETER, u32TrackId, "too many tracks: at most 31(add_track)",
                                 pstErr);
  }
  auto* pstTrack = static_cast<MuxTrack*>(pstMuxInst->stMemCb.pfnAlloc(sizeof(MuxTrack)));
  if (pstTrack == nullptr) {
    return mp4mux_set_last_error(AV_ERR_INSUFFICIENT_MEMORY, 0, "Insufficient memory of add_track", pstErr);
  }
  // Later code relies on the zeros: null table pointers mean no table, and a sample count of 0
  // triggers first-frame capture.
  pstMuxInst->stMemCb.pfnFill(pstTrack, 0, sizeof(MuxTrack));
  uint32_t u32Slot = u32TrackId - 1;
  // Id 5 prefers slot 4; if that is taken, the first free slot from 0 is used. A slot therefore
  // does not prove an id, and findTrack compares the ids themselves.
  if (pstMuxInst->apstTrack[u32Slot] != nullptr) {
    u32Slot = 0;
    while (pstMuxInst->apstTrack[u32Slot] != nullptr) ++u32Slot;
  }
  pstMuxInst->apstTrack[u32Slot] = pstTrack;
  // Must equal the number of occupied slots, as muxForEachTrack stops after seeing that many.
  ++pstMuxInst->u32TrackNum;
  *ppstTrack = pstTrack;
  return 0;
}

// The entries name a box path and the last one carries the payload. The first matching table gets
// it. Nothing to append, or no match, returns 0.
int32_t put_private_data(MuxInst* pstMuxInst, PrivBoxTable* pstData) {
  if (pstData->u32Depth == 0 || pstData->pstEntries == nullptr || pstMuxInst->pstPrivBoxTable == nullptr ||
      pstMuxInst->ppstPrivBoxTableList == nullptr) {
    return 0;
  }
  for (uint32_t i = 0; i < pstMuxInst->u32PrivBoxTableNum; ++i) {
    if (!privTableMatches(pstMuxInst->pstPrivBoxTable[i], *pstData)) {
      continue;
    }
    const PrivBoxEntry& stPayload = pstData->pstEntries[pstData->u32Depth - 1];
    SampleTable* pstTable = pstMuxInst->ppstPrivBoxTableList[i];
    if (stPayload.u32Size == 0 || pstTable == nullptr) {
      return 0;
    }
    // muxAppendPrivate casts the size to int32_t, so larger values are refused before the call.
    if (stPayload.u32Size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
      return mp4mux_set_last_error(AV_ERR_INVALID_PARAMETER, stPayload.u32Size, "invalid private data size",
                                   &pstMuxInst->stLastError);
    }
    // Append first: the checkpoint is told only about data that the table has accepted.
    const int32_t s32Ret = muxAppendPrivate(pstMuxInst, i, stPayload.pbyData, stPayload.u32Size);
    if (s32Ret < 0) return s32Ret;
    return muxCheckpointNotePrivate(pstMuxInst, i, stPayload.pbyData, stPayload.u32Size);
  }
  return 0;
}

// Checks nothing itself: the index must be in range, its table present and the size within
// int32_t.
int32_t muxAppendPrivate(MuxInst* pstMuxInst, uint32_t u32Table, const uint8_t* pbyData, uint32_t u32Size) {
  SampleTable* pstTable = pstMuxInst->ppstPrivBoxTableList[u32Table];
  const int32_t s32Ret = mp4mux_bs_write_bytes(&pstTable->stBs, pbyData, static_cast<int32_t>(u32Size));
  if (s32Ret < 0) return s32Ret;
  // Both totals grow only after a successful write, so a failure leaves them unchanged.
  pstTable->u32DataSize += u32Size;
  pstMuxInst->u64EstimatedFileSize += u32Size;
  return 0;
}

int32_t MuxDestroyInstance(MuxInst* pstMuxInst) {
  // Visits every slot instead of using muxForEachTrack, so cleanup does not depend on the track
  // count.
  for (uint32_t i = 0; i < MUX_MAX_TRACKS; ++i) {
    if (pstMuxInst->apstTrack[i] != nullptr) {
      freeTrack(pstMuxInst, pstMuxInst->apstTrack[i]);
      pstMuxInst->apstTrack[i] = nullptr;
    }
  }
  pstMuxInst->u32TrackNum = 0;
  muxCheckpointClose(pstMuxInst);
  if (pstMuxInst->u32PrivBoxTableNum != 0 && pstMuxInst->pstPrivBoxTable != nullptr) {
    freePrivBoxTables(pstMuxInst);
  }
  if (pstMuxInst->pbyCacheMem != nullptr) {
    pstMuxInst->stMemCb.pfnFree(pstMuxInst->pbyCacheMem);
    pstMuxInst->pbyCacheMem = nullptr;
  }
  // The output stream exists once the open has attached the file to it.
  if (pstMuxInst->stOutBs.pstCallbacks != nullptr) {
    mp4mux_close_bitstream(&pstMuxInst->stOutBs);
  }
  // Must be last, since the free callback is itself stored in the instance. The caller's pointer
  // is invalid afterwards.
  pstMuxInst->stMemCb.pfnFree(pstMuxInst);
  return 0;
}

}  // extern "C"

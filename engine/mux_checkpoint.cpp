// Recovery checkpoints: the pending sample list, the record writer and the
// flush and sync that put everything up to a record on the medium.
#include "engine/mux_checkpoint.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "bitstream/bs_write.h"

extern "C" const uint8_t g_abyMuxCheckpointMarker[MUX_CKPT_MARKER_SIZE] = {
    0x8B, 'M', 'X', 'C', 'K', 'P', 'T', 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0xC3, 0x5A, 0xA5, 0x3C};

namespace {

// What a pending sample weighs toward the limit below: its entry and its
// track slot.
constexpr size_t kPendingSample = 4 + MUX_CKPT_SAMPLE_SIZE;
// Pending entries beyond this make the next frame boundary a checkpoint
// whatever the interval, so that no record outgrows what a reader accepts.
constexpr size_t kPendingLimit = MUX_CKPT_MAX_RECORD / 2;

constexpr uint64_t kUsPerMs = 1000;
constexpr uint64_t kUsPerSecond = 1000000;
constexpr uint64_t kNsPerUs = 1000;
// A sync is due once this part of the interval has passed in wall time.
constexpr uint64_t kSyncGapDivisor = 2;

std::atomic<MuxCheckpointClockFn> g_pfnClock{nullptr};

uint64_t monotonicUs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * kUsPerSecond + static_cast<uint64_t>(ts.tv_nsec) / kNsPerUs;
}

uint64_t nowUs() {
  const MuxCheckpointClockFn pfnNow = g_pfnClock.load(std::memory_order_relaxed);
  return pfnNow != nullptr ? pfnNow() : monotonicUs();
}

// A byte buffer grown through the instance's memory table.
struct ByteBuf {
  uint8_t* pby;
  size_t size;
  size_t cap;
};

void storeBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void storeBe64(uint8_t* p, uint64_t v) {
  storeBe32(p, static_cast<uint32_t>(v >> 32));
  storeBe32(p + 4, static_cast<uint32_t>(v));
}

class Writer {
 public:
  Writer(const MemCallbacks& stMem, ByteBuf& stBuf) : m_stMem(stMem), m_stBuf(stBuf) {}
  bool ok() const { return m_bOk; }
  // Room for n more bytes, so that the writes after it cannot fail halfway.
  bool reserve(size_t n) { return grow(n); }
  // The next n bytes, to be filled in by the caller; null when out of memory.
  uint8_t* claim(size_t n) {
    if (!grow(n)) return nullptr;
    uint8_t* p = m_stBuf.pby + m_stBuf.size;
    m_stBuf.size += n;
    return p;
  }
  void be32(uint32_t v) {
    if (uint8_t* p = claim(4)) storeBe32(p, v);
  }
  void be64(uint64_t v) {
    if (uint8_t* p = claim(8)) storeBe64(p, v);
  }
  void bytes(const uint8_t* p, size_t n) {
    if (n == 0 || !grow(n)) return;
    std::memcpy(m_stBuf.pby + m_stBuf.size, p, n);
    m_stBuf.size += n;
  }
  // Overwrites a be32 written before at byte offset at.
  void patch32(size_t at, uint32_t v) {
    if (m_bOk) storeBe32(m_stBuf.pby + at, v);
  }

 private:
  bool grow(size_t n) {
    if (!m_bOk) return false;
    return m_stBuf.size + n <= m_stBuf.cap || regrow(n);
  }
  // Out of line: a sample is noted at every frame, a buffer seldom grows.
  __attribute__((noinline)) bool regrow(size_t n) {
    size_t cap = m_stBuf.cap != 0 ? m_stBuf.cap : 4096;
    while (cap < m_stBuf.size + n) cap *= 2;
    auto* pby = static_cast<uint8_t*>(m_stMem.pfnAlloc(cap));
    if (pby == nullptr) {
      m_bOk = false;
      return false;
    }
    if (m_stBuf.size != 0) std::memcpy(pby, m_stBuf.pby, m_stBuf.size);
    if (m_stBuf.pby != nullptr) m_stMem.pfnFree(m_stBuf.pby);
    m_stBuf.pby = pby;
    m_stBuf.cap = cap;
    return true;
  }
  const MemCallbacks& m_stMem;
  ByteBuf& m_stBuf;
  bool m_bOk = true;
};

uint32_t rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

}  // namespace

struct MuxCheckpoint {
  uint32_t u32Interval;
  uint32_t u32NextDue;
  uint64_t u64LastSyncUs;  // wall clock of the open or of the last sync
  uint32_t u32Id;
  uint32_t u32Sequence;
  int64_t s64Previous;
  uint32_t u32Options;
  uint32_t u32HasBrands;
  uint32_t u32MajorBrand;
  uint32_t u32MinorVersion;
  uint32_t u32BrandNum;
  uint32_t* pu32Brands;
  bool bDescribed;
  // Decoder configuration size + 1 of each slot as last described (0: none).
  uint32_t au32Described[MUX_MAX_TRACKS];
  // The entries noted since the last record, each slot's in record form,
  // so that a record takes them with one copy per track.
  ByteBuf astSamples[MUX_MAX_TRACKS];
  uint32_t u32PendingSamples;
  ByteBuf stPrivate;
  ByteBuf stRecord;
};

namespace {

MuxCheckpoint* state(MuxInst* pstMuxInst) { return pstMuxInst->pstCheckpoint; }

int32_t noMemory(MuxInst* pstMuxInst) {
  return mp4mux_set_last_error(AV_ERR_INSUFFICIENT_MEMORY, 0, "Insufficient memory of checkpoint",
                               &pstMuxInst->stLastError);
}

uint32_t slotOf(MuxInst* pstMuxInst, const MuxTrack* pstTrack) {
  for (uint32_t i = 0; i < MUX_MAX_TRACKS; ++i) {
    if (pstMuxInst->apstTrack[i] == pstTrack) return i;
  }
  return MUX_MAX_TRACKS;
}

bool descriptionChanged(MuxInst* pstMuxInst, const MuxCheckpoint& c) {
  if (!c.bDescribed) return true;
  bool bChanged = false;
  for (uint32_t i = 0; i < MUX_MAX_TRACKS; ++i) {
    const MuxTrack* t = pstMuxInst->apstTrack[i];
    if (t != nullptr && c.au32Described[i] != t->u32CodecPrivateSize + 1) bChanged = true;
  }
  return bChanged;
}

void describeTrack(Writer& w, uint32_t u32Slot, const MuxTrack& t) {
  w.be32(u32Slot);
  w.be32(t.u32TrackId);
  w.be32(t.u32StreamType);
  w.be32(t.u32Fourcc);
  w.be32(t.u32FormatTag);
  w.be32(t.u32ObjectType);
  w.be32(t.u32TimeScale);
  w.be32(t.u32Width);
  w.be32(t.u32Height);
  w.be32(t.u32VideoExtra);
  w.be32(t.u32Language);
  w.be32(t.u32CodecPrivateSize);
  w.bytes(t.pbyCodecPrivate, t.pbyCodecPrivate != nullptr ? t.u32CodecPrivateSize : 0);
}

void describePrivateTables(Writer& w, const MuxInst& m) {
  const uint32_t n = m.pstPrivBoxTable != nullptr ? m.u32PrivBoxTableNum : 0;
  w.be32(n);
  for (uint32_t i = 0; i < n; ++i) {
    const PrivBoxTable& t = m.pstPrivBoxTable[i];
    const uint32_t u32Depth = t.pstEntries != nullptr ? t.u32Depth : 0;
    w.be32(u32Depth);
    w.be32(t.u32CacheSize);
    for (uint32_t j = 0; j < u32Depth; ++j) {
      const PrivBoxEntry& e = t.pstEntries[j];
      const uint32_t u32Size = e.pbyData != nullptr ? e.u32Size : 0;
      w.be32(e.u32BoxType);
      w.be32(u32Size);
      w.bytes(e.pbyData, u32Size);
    }
  }
}

void describe(Writer& w, MuxInst* pstMuxInst, MuxCheckpoint& c) {
  w.be64(pstMuxInst->u64CreationTime);
  w.be64(static_cast<uint64_t>(pstMuxInst->s64MdatPos));
  w.be32(c.u32Options);
  w.be32(c.u32Interval);
  w.be32(c.u32HasBrands);
  w.be32(c.u32MajorBrand);
  w.be32(c.u32MinorVersion);
  w.be32(c.u32BrandNum);
  for (uint32_t i = 0; i < c.u32BrandNum; ++i) w.be32(c.pu32Brands[i]);
  w.be32(pstMuxInst->u32TrackNum);
  muxForEachTrack(pstMuxInst, [&](MuxTrack* pstTrack) {
    const uint32_t u32Slot = slotOf(pstMuxInst, pstTrack);
    describeTrack(w, u32Slot, *pstTrack);
    if (u32Slot < MUX_MAX_TRACKS) c.au32Described[u32Slot] = pstTrack->u32CodecPrivateSize + 1;
  });
  describePrivateTables(w, *pstMuxInst);
  c.bDescribed = true;
}

// One section: its type, its size (patched once fill has written the
// payload) and the payload.
template <class Fill>
void writeSection(Writer& w, const ByteBuf& b, uint32_t u32Type, Fill&& fill) {
  w.be32(u32Type);
  const size_t at = b.size;
  w.be32(0);  // size
  fill();
  w.patch32(at, static_cast<uint32_t>(b.size - at - 4));
}

// The sample sections, one per track with pending samples, in slot order.
uint32_t writeSamples(Writer& w, MuxCheckpoint& c) {
  uint32_t u32Sections = 0;
  for (uint32_t u32Slot = 0; u32Slot < MUX_MAX_TRACKS; ++u32Slot) {
    const ByteBuf& b = c.astSamples[u32Slot];
    if (b.size == 0) continue;
    writeSection(w, c.stRecord, MUX_CKPT_SAMPLES, [&] {
      w.be32(u32Slot);
      w.be32(static_cast<uint32_t>(b.size / MUX_CKPT_SAMPLE_SIZE));
      w.bytes(b.pby, b.size);
    });
    ++u32Sections;
  }
  return u32Sections;
}

// The private sections: each pending append as it came (index, size, bytes).
uint32_t writePrivate(Writer& w, MuxCheckpoint& c) {
  uint32_t u32Sections = 0;
  for (size_t p = 0; p + 8 <= c.stPrivate.size;) {
    const uint32_t u32Size = rd32(c.stPrivate.pby + p + 4);
    writeSection(w, c.stRecord, MUX_CKPT_PRIVATE, [&] {
      w.bytes(c.stPrivate.pby + p, 4);
      w.bytes(c.stPrivate.pby + p + 8, u32Size);
    });
    ++u32Sections;
    p += 8 + u32Size;
  }
  return u32Sections;
}

bool buildRecord(MuxInst* pstMuxInst, MuxCheckpoint& c) {
  c.stRecord.size = 0;
  Writer w(pstMuxInst->stMemCb, c.stRecord);
  w.bytes(g_abyMuxCheckpointMarker, MUX_CKPT_MARKER_SIZE);
  w.be32(MUX_CKPT_VERSION);
  w.be32(0);  // size, patched below
  w.be32(c.u32Id);
  w.be32(c.u32Sequence);
  w.be64(static_cast<uint64_t>(c.s64Previous));
  w.be32(0);  // section count, patched below
  uint32_t u32Sections = 0;
  // What was described, should the record not come about.
  const bool bDescribedBefore = c.bDescribed;
  uint32_t au32DescribedBefore[MUX_MAX_TRACKS];
  const bool bDescribe = descriptionChanged(pstMuxInst, c);
  if (bDescribe) {
    std::memcpy(au32DescribedBefore, c.au32Described, sizeof(au32DescribedBefore));
    writeSection(w, c.stRecord, MUX_CKPT_DESCRIPTION, [&] { describe(w, pstMuxInst, c); });
    ++u32Sections;
  }
  u32Sections += writeSamples(w, c);
  u32Sections += writePrivate(w, c);
  w.patch32(MUX_CKPT_AT_SIZE, static_cast<uint32_t>(c.stRecord.size + MUX_CKPT_CRC_SIZE));
  w.patch32(MUX_CKPT_AT_SECTIONS, u32Sections);
  if (w.ok()) w.be32(muxCrc32(0, c.stRecord.pby, c.stRecord.size));
  if (w.ok()) return true;
  if (bDescribe) {
    c.bDescribed = bDescribedBefore;
    std::memcpy(c.au32Described, au32DescribedBefore, sizeof(c.au32Described));
  }
  return false;
}

int32_t notDurable(MuxInst* pstMuxInst) {
  // The system's reason goes with the failure, as for the stream's writes.
  pstMuxInst->s32WriteErrno = errno != 0 ? errno : EIO;
  return mp4mux_set_last_error(AV_ERR_FILE_WRITE, 0, "checkpoint could not be made durable<mux_checkpoint_sync",
                               &pstMuxInst->stLastError);
}

// Everything up to and with the record goes to the system, where a kill of
// the process cannot take it.
int32_t flushOutput(MuxInst* pstMuxInst) {
  Bitstream* pstBs = pstMuxInst->pstBs;
  if (mp4mux_bs_write_flush(pstBs) < 0) return mp4mux_add_err_string("<mux_checkpoint_sync", &pstMuxInst->stLastError);
  const FileCallbacks& f = pstMuxInst->stFileCb;
  if (pstBs->pvFile == nullptr || f.pfnFlush == nullptr || f.pfnFlush(pstBs->pvFile) == 0) return 0;
  return notDurable(pstMuxInst);
}

// ... and the system puts it on the medium.
int32_t syncOutput(MuxInst* pstMuxInst) {
  void* pvFile = pstMuxInst->pstBs->pvFile;
  const FileCallbacks& f = pstMuxInst->stFileCb;
  if (pvFile == nullptr || f.pfnSync == nullptr || f.pfnSync(pvFile) >= 0) return 0;
  return notDurable(pstMuxInst);
}

// A recording fed faster than real time reaches a checkpoint many times a
// second of wall time, and a flush and a sync at each would cost it more
// than the records. What a cut loses is counted in wall time, so they are
// due once half an interval of wall time has passed since the last ones: a
// recorder fed at wall pace, whose checkpoints come an interval apart give
// or take half of one, still syncs at every checkpoint. Between them the
// records reach the file with the output cache.
bool syncDue(const MuxCheckpoint& c, uint64_t u64Now) {
  return u64Now - c.u64LastSyncUs >= c.u32Interval * kUsPerMs / kSyncGapDivisor;
}

// Out of line, so that the test before every frame stays a few
// instructions.
__attribute__((noinline)) int32_t writeRecord(MuxInst* pstMuxInst, MuxCheckpoint& c) {
  const int64_t s64Pos = mp4mux_bs_file_pos(pstMuxInst->pstBs);
  if (s64Pos < 0) {
    return mp4mux_set_last_error(AV_ERR_NULL_POINTER, 0, "invalid bitstream", &pstMuxInst->stLastError);
  }
  if (!buildRecord(pstMuxInst, c)) return noMemory(pstMuxInst);
  if (mp4mux_bs_write_bytes(pstMuxInst->pstBs, c.stRecord.pby, static_cast<int32_t>(c.stRecord.size)) < 0) {
    return mp4mux_add_err_string("<mux_checkpoint_write", &pstMuxInst->stLastError);
  }
  pstMuxInst->u64CheckpointBytes += c.stRecord.size;
  c.s64Previous = s64Pos;
  ++c.u32Sequence;
  for (ByteBuf& b : c.astSamples) b.size = 0;
  c.u32PendingSamples = 0;
  c.stPrivate.size = 0;
  const uint64_t u64Now = nowUs();
  if (!syncDue(c, u64Now)) return 0;
  c.u64LastSyncUs = u64Now;
  const int32_t s32Ret = flushOutput(pstMuxInst);
  return s32Ret < 0 ? s32Ret : syncOutput(pstMuxInst);
}

void freeBuf(const MemCallbacks& m, ByteBuf& b) {
  if (b.pby != nullptr) m.pfnFree(b.pby);
  b = ByteBuf{};
}

uint32_t makeRecordingId(const MuxInst* pstMuxInst) {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  const uint64_t au64Seed[4] = {pstMuxInst->u64CreationTime, static_cast<uint64_t>(ts.tv_sec),
                                static_cast<uint64_t>(ts.tv_nsec), reinterpret_cast<uintptr_t>(pstMuxInst)};
  const uint32_t u32Id = muxCrc32(0, reinterpret_cast<const uint8_t*>(au64Seed), sizeof(au64Seed));
  return u32Id != 0 ? u32Id : 1;
}

}  // namespace

extern "C" {

int32_t muxCheckpointOpen(MuxInst* pstMuxInst, const MuxOpenParam* pstOpen) {
  const MemCallbacks& m = pstMuxInst->stMemCb;
  auto* c = static_cast<MuxCheckpoint*>(m.pfnAlloc(sizeof(MuxCheckpoint)));
  if (c == nullptr) return noMemory(pstMuxInst);
  std::memset(c, 0, sizeof(*c));
  pstMuxInst->pstCheckpoint = c;
  c->u32Interval = pstOpen->u32CheckpointInterval != 0 ? pstOpen->u32CheckpointInterval
                                                       : static_cast<uint32_t>(MUX_CKPT_DEFAULT_INTERVAL_MS);
  c->u32NextDue = c->u32Interval;
  c->u64LastSyncUs = nowUs();
  c->u32Options = pstOpen->u32Options;
  c->u32Id = makeRecordingId(pstMuxInst);
  const MuxFtypInfo* pstFtyp = pstOpen->pstFtypInfo;
  if (pstFtyp != nullptr) {
    c->u32HasBrands = 1;
    c->u32MajorBrand = pstFtyp->u32MajorBrand;
    c->u32MinorVersion = pstFtyp->u32MinorVersion;
    const uint32_t n = pstFtyp->pu32Brands != nullptr ? pstFtyp->u32BrandNum : 0;
    if (n != 0) {
      c->pu32Brands = static_cast<uint32_t*>(m.pfnAlloc(sizeof(uint32_t) * n));
      if (c->pu32Brands == nullptr) return noMemory(pstMuxInst);
      std::memcpy(c->pu32Brands, pstFtyp->pu32Brands, sizeof(uint32_t) * n);
      c->u32BrandNum = n;
    }
  }
  return 0;
}

int32_t muxCheckpointBeforeFrame(MuxInst* pstMuxInst, uint32_t u32Timestamp) {
  MuxCheckpoint* c = state(pstMuxInst);
  if (c == nullptr || (c->u32PendingSamples == 0 && c->stPrivate.size == 0)) return 0;
  const bool bFull = c->u32PendingSamples * kPendingSample + c->stPrivate.size >= kPendingLimit;
  if (u32Timestamp < c->u32NextDue && !bFull) return 0;
  c->u32NextDue = u32Timestamp - u32Timestamp % c->u32Interval + c->u32Interval;
  return writeRecord(pstMuxInst, *c);
}

int32_t muxCheckpointNoteSample(MuxInst* pstMuxInst, const MuxTrack* pstTrack, int64_t s64Offset, uint32_t u32Size,
                                const MuxFrame* pstFrame) {
  MuxCheckpoint* c = state(pstMuxInst);
  if (c == nullptr) return 0;
  const uint32_t u32Slot = slotOf(pstMuxInst, pstTrack);
  if (u32Slot < MUX_MAX_TRACKS) {
    uint8_t* p = Writer(pstMuxInst->stMemCb, c->astSamples[u32Slot]).claim(MUX_CKPT_SAMPLE_SIZE);
    if (p == nullptr) return noMemory(pstMuxInst);
    const uint32_t u32Offset = pstMuxInst->s32UseCtts > 0 ? pstFrame->u32CompositionTime - pstFrame->u32Timestamp : 0;
    storeBe64(p, static_cast<uint64_t>(s64Offset));
    storeBe32(p + 8, u32Size);
    storeBe32(p + 12, pstFrame->u32Timestamp);
    storeBe32(p + 16, u32Offset);
    storeBe32(p + 20, pstFrame->u32Flags & MUX_FRAME_SYNC);
  }
  // A sample of no slot is listed in no section but still calls for a record.
  ++c->u32PendingSamples;
  return 0;
}

int32_t muxCheckpointNotePrivate(MuxInst* pstMuxInst, uint32_t u32Table, const uint8_t* pbyData, uint32_t u32Size) {
  MuxCheckpoint* c = state(pstMuxInst);
  if (c == nullptr) return 0;
  Writer w(pstMuxInst->stMemCb, c->stPrivate);
  if (!w.reserve(size_t{8} + u32Size)) return noMemory(pstMuxInst);
  w.be32(u32Table);
  w.be32(u32Size);
  w.bytes(pbyData, u32Size);
  return w.ok() ? 0 : noMemory(pstMuxInst);
}

void muxCheckpointClose(MuxInst* pstMuxInst) {
  MuxCheckpoint* c = state(pstMuxInst);
  if (c == nullptr) return;
  const MemCallbacks& m = pstMuxInst->stMemCb;
  for (ByteBuf& b : c->astSamples) freeBuf(m, b);
  freeBuf(m, c->stPrivate);
  freeBuf(m, c->stRecord);
  if (c->pu32Brands != nullptr) m.pfnFree(c->pu32Brands);
  m.pfnFree(c);
  pstMuxInst->pstCheckpoint = nullptr;
}

void muxCheckpointSetClock(MuxCheckpointClockFn pfnNowUs) { g_pfnClock.store(pfnNowUs, std::memory_order_relaxed); }

}  // extern "C"

// Repair of a recording cut short: the last checkpoint that holds, found by
// a backward scan for the marker and checked along its chain of previous
// records back to the first; the engine's own track state rebuilt from the
// records; and the ordinary trailer behind that checkpoint.
//
// The file is untrusted: every size and offset read from it is checked
// against the file before use, every loop is bounded by the file's size.
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bitstream/bs_write.h"
#include "engine/isom_field.h"
#include "engine/mp4mux.h"
#include "engine/mux_checkpoint.h"
#include "engine/mux_frame.h"
#include "engine/mux_ops.h"

namespace {

constexpr uint64_t kBoxHeader = 8;
constexpr uint64_t kLargeBoxHeader = 16;
constexpr uint32_t kScanChunk = 1u << 20;
constexpr uint32_t kCopyChunk = 1u << 20;
constexpr uint32_t kRepairCache = 65536;
// Records whose CRC holds but whose chain does not, tried before giving up.
constexpr uint32_t kMaxBrokenChains = 64;
constexpr uint32_t kMaxMarkers = 100000;
constexpr uint32_t kMaxBoxes = 100000;
constexpr uint32_t kMaxPrivateTables = 64;
constexpr uint32_t kMaxPrivateDepth = 16;

uint32_t rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
uint64_t rd64(const uint8_t* p) { return static_cast<uint64_t>(rd32(p)) << 32 | rd32(p + 4); }

// Reads through the caller's callback set.
class Reader {
 public:
  Reader(const FileCallbacks& f, void* pvFile) : m_f(f), m_pv(pvFile) {}
  bool seek(uint64_t u64Pos) {
    if (m_f.pfnSeek64 != nullptr) return m_f.pfnSeek64(m_pv, static_cast<int64_t>(u64Pos), SEEK_SET) == 0;
    return u64Pos <= INT32_MAX && m_f.pfnSeek(m_pv, static_cast<int32_t>(u64Pos), SEEK_SET) == 0;
  }
  bool read(uint64_t u64Pos, uint8_t* pby, size_t n) {
    return n == 0 || (seek(u64Pos) && m_f.pfnRead(pby, 1, n, m_pv) == n);
  }
  bool read(uint64_t u64Pos, std::vector<uint8_t>& out, size_t n) {
    out.resize(n);
    return read(u64Pos, out.data(), n);
  }
  int64_t size() {
    const bool bEnd =
        m_f.pfnSeek64 != nullptr ? m_f.pfnSeek64(m_pv, 0, SEEK_END) == 0 : m_f.pfnSeek(m_pv, 0, SEEK_END) == 0;
    if (!bEnd) return -1;
    return m_f.pfnTell64 != nullptr ? m_f.pfnTell64(m_pv) : m_f.pfnTell(m_pv);
  }

 private:
  const FileCallbacks& m_f;
  void* m_pv;
};

// Bounds-checked reading of one record's bytes.
class Cursor {
 public:
  Cursor(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
  bool ok() const { return m_bOk; }
  size_t left() const { return m_bOk ? m_n - m_at : 0; }
  uint32_t u32() { return take(4) ? rd32(m_p + m_at - 4) : 0; }
  uint64_t u64() { return take(8) ? rd64(m_p + m_at - 8) : 0; }
  const uint8_t* bytes(size_t n) { return take(n) ? m_p + m_at - n : nullptr; }
  Cursor sub(size_t n) {
    const uint8_t* p = bytes(n);
    return p != nullptr ? Cursor(p, n) : Cursor(nullptr, 0, false);
  }

 private:
  Cursor(const uint8_t* p, size_t n, bool bOk) : m_p(p), m_n(n), m_bOk(bOk) {}
  bool take(size_t n) {
    if (!m_bOk || n > m_n - m_at) m_bOk = false;
    if (m_bOk) m_at += n;
    return m_bOk;
  }
  const uint8_t* m_p;
  size_t m_n;
  size_t m_at = 0;
  bool m_bOk = true;
};

struct TrackDesc {
  uint32_t u32Slot, u32Id, u32Type, u32Fourcc, u32FormatTag, u32ObjectType, u32TimeScale;
  uint32_t u32Width, u32Height, u32Extra, u32Language;
  std::vector<uint8_t> config;
};

struct PrivEntryDesc {
  uint32_t u32Type;
  std::vector<uint8_t> data;
};

struct PrivTableDesc {
  uint32_t u32CacheSize;
  std::vector<PrivEntryDesc> entries;
};

struct Description {
  bool bValid = false;
  uint64_t u64CreationTime = 0;
  uint64_t u64MdatPos = 0;
  uint32_t u32Options = 0;
  bool bBrands = false;
  uint32_t u32Major = 0, u32Minor = 0;
  std::vector<uint32_t> brands;
  std::vector<TrackDesc> tracks;
  std::vector<PrivTableDesc> tables;
  const TrackDesc* track(uint32_t u32Slot) const {
    for (const TrackDesc& t : tracks) {
      if (t.u32Slot == u32Slot) return &t;
    }
    return nullptr;
  }
};

bool parseDescription(Cursor c, Description& d) {
  d = Description{};
  d.u64CreationTime = c.u64();
  d.u64MdatPos = c.u64();
  d.u32Options = c.u32();
  c.u32();  // interval
  d.bBrands = c.u32() != 0;
  d.u32Major = c.u32();
  d.u32Minor = c.u32();
  const uint32_t u32Brands = c.u32();
  if (u32Brands > c.left() / 4) return false;
  for (uint32_t i = 0; i < u32Brands; ++i) d.brands.push_back(c.u32());
  const uint32_t u32Tracks = c.u32();
  if (u32Tracks == 0 || u32Tracks > MUX_MAX_TRACKS) return false;
  for (uint32_t i = 0; i < u32Tracks && c.ok(); ++i) {
    TrackDesc t{};
    t.u32Slot = c.u32();
    t.u32Id = c.u32();
    t.u32Type = c.u32();
    t.u32Fourcc = c.u32();
    t.u32FormatTag = c.u32();
    t.u32ObjectType = c.u32();
    t.u32TimeScale = c.u32();
    t.u32Width = c.u32();
    t.u32Height = c.u32();
    t.u32Extra = c.u32();
    t.u32Language = c.u32();
    const uint32_t u32Config = c.u32();
    const uint8_t* p = c.bytes(u32Config);
    if (!c.ok() || t.u32Slot >= MUX_MAX_TRACKS || d.track(t.u32Slot) != nullptr) return false;
    if (t.u32Type != MUX_STREAM_VIDEO && t.u32Type != MUX_STREAM_AUDIO) return false;
    t.config.assign(p, p + u32Config);
    d.tracks.push_back(std::move(t));
  }
  const uint32_t u32Tables = c.u32();
  if (u32Tables > kMaxPrivateTables) return false;
  for (uint32_t i = 0; i < u32Tables && c.ok(); ++i) {
    PrivTableDesc t{};
    const uint32_t u32Depth = c.u32();
    t.u32CacheSize = c.u32();
    if (u32Depth > kMaxPrivateDepth) return false;
    for (uint32_t j = 0; j < u32Depth && c.ok(); ++j) {
      PrivEntryDesc e{};
      e.u32Type = c.u32();
      const uint32_t u32Size = c.u32();
      const uint8_t* p = c.bytes(u32Size);
      if (p != nullptr) e.data.assign(p, p + u32Size);
      t.entries.push_back(std::move(e));
    }
    d.tables.push_back(std::move(t));
  }
  d.bValid = c.ok();
  return d.bValid;
}

// The file's top-level boxes as far as repair needs them.
struct Shape {
  bool bFtyp = false;
  bool bMoov = false;
  bool bMdat = false;
  bool bMdatSized = false;
  uint64_t u64MdatPos = 0;  // of the mdat header
  uint64_t u64DataStart = 0;
  uint64_t u64DataEnd = 0;
};

struct BoxHead {
  uint64_t u64Size = 0;  // the whole box; for a size of 0, up to the end
  uint64_t u64Head = kBoxHeader;
  bool bToEnd = false;
  uint8_t abyType[4] = {};
  bool is(const char* pszType) const { return std::memcmp(abyType, pszType, 4) == 0; }
  bool fits(uint64_t u64Pos, uint64_t u64End) const { return u64Size >= u64Head && u64Size <= u64End - u64Pos; }
};

// The header of the box at u64Pos of a span that ends at u64End.
bool readBoxHead(Reader& r, uint64_t u64Pos, uint64_t u64End, BoxHead& b) {
  if (u64Pos + kBoxHeader > u64End) return false;
  uint8_t h[16] = {};
  const bool bLarge = u64Pos + kLargeBoxHeader <= u64End;
  if (!r.read(u64Pos, h, bLarge ? 16 : 8)) return false;
  b = BoxHead{};
  b.u64Size = rd32(h);
  std::memcpy(b.abyType, h + 4, 4);
  if (b.u64Size == 1) {
    if (!bLarge) return false;
    b.u64Size = rd64(h + 8);
    b.u64Head = kLargeBoxHeader;
  }
  b.bToEnd = b.u64Size == 0;
  if (b.bToEnd) b.u64Size = u64End - u64Pos;
  return true;
}

// The boxes from u64Pos on fill the span exactly, each with its size: the
// moov of a finish cut before it patched the moov or a trak size does not.
bool boxesFill(Reader& r, uint64_t u64Pos, uint64_t u64End) {
  for (uint32_t n = 0; n < kMaxBoxes && u64Pos < u64End; ++n) {
    BoxHead b;
    if (!readBoxHead(r, u64Pos, u64End, b) || b.bToEnd || !b.fits(u64Pos, u64End)) return false;
    u64Pos += b.u64Size;
  }
  return u64Pos == u64End;
}

Shape walkBoxes(Reader& r, uint64_t u64Size) {
  Shape s;
  uint64_t pos = 0;
  for (uint32_t n = 0; n < kMaxBoxes; ++n) {
    BoxHead b;
    if (!readBoxHead(r, pos, u64Size, b)) break;
    const bool bFits = b.fits(pos, u64Size);
    if (n == 0 && b.is("ftyp")) s.bFtyp = true;
    if (n == 0 && !s.bFtyp) break;
    if (b.is("moov") && bFits && !b.bToEnd && boxesFill(r, pos + b.u64Head, pos + b.u64Size)) s.bMoov = true;
    if (b.is("mdat") && !s.bMdat) {
      s.bMdat = true;
      s.bMdatSized = !b.bToEnd;
      s.u64MdatPos = pos;
      s.u64DataStart = pos + b.u64Head;
      s.u64DataEnd = bFits ? pos + b.u64Size : u64Size;  // a size past the end: the data runs to it
    }
    if (!bFits) break;
    pos += b.u64Size;
  }
  // Without a whole moov an mdat size is that of a finish cut short, which
  // may be torn: the records are looked for up to the end of the file.
  if (s.bMdat && !s.bMoov) s.u64DataEnd = u64Size;
  return s;
}

// One record: the header checked, then the whole of it with its CRC.
bool readRecord(Reader& r, const Shape& s, uint64_t u64Pos, std::vector<uint8_t>& rec) {
  if (u64Pos < s.u64DataStart || u64Pos + MUX_CKPT_HEADER_SIZE + MUX_CKPT_CRC_SIZE > s.u64DataEnd) return false;
  uint8_t h[MUX_CKPT_HEADER_SIZE];
  if (!r.read(u64Pos, h, sizeof(h))) return false;
  if (std::memcmp(h, g_abyMuxCheckpointMarker, MUX_CKPT_MARKER_SIZE) != 0) return false;
  if (rd32(h + MUX_CKPT_AT_VERSION) != MUX_CKPT_VERSION) return false;
  const uint32_t u32Size = rd32(h + MUX_CKPT_AT_SIZE);
  if (u32Size < MUX_CKPT_HEADER_SIZE + MUX_CKPT_CRC_SIZE || u32Size > MUX_CKPT_MAX_RECORD ||
      u32Size > s.u64DataEnd - u64Pos) {
    return false;
  }
  if (!r.read(u64Pos, rec, u32Size)) return false;
  const uint32_t u32Crc = rd32(rec.data() + u32Size - MUX_CKPT_CRC_SIZE);
  return muxCrc32(0, rec.data(), u32Size - MUX_CKPT_CRC_SIZE) == u32Crc;
}

struct Chain {
  std::vector<uint64_t> offsets;  // first record first
  uint64_t u64End = 0;            // end of the last record
};

// From the record at u64Pos back to the first: same recording, sequence
// numbers one apart, each record wholly before the next.
bool followChain(Reader& r, const Shape& s, uint64_t u64Pos, const std::vector<uint8_t>& last, Chain& chain) {
  chain = Chain{};
  const uint32_t u32Id = rd32(last.data() + MUX_CKPT_AT_ID);
  uint32_t u32Seq = rd32(last.data() + MUX_CKPT_AT_SEQUENCE);
  uint64_t u64Prev = rd64(last.data() + MUX_CKPT_AT_PREVIOUS);
  chain.u64End = u64Pos + last.size();
  chain.offsets.push_back(u64Pos);
  uint64_t u64Next = u64Pos;
  std::vector<uint8_t> rec;
  while (u32Seq != 0) {
    if (u64Prev == 0 || u64Prev >= u64Next) return false;
    if (!readRecord(r, s, u64Prev, rec) || u64Prev + rec.size() > u64Next) return false;
    if (rd32(rec.data() + MUX_CKPT_AT_ID) != u32Id || rd32(rec.data() + MUX_CKPT_AT_SEQUENCE) != u32Seq - 1)
      return false;
    chain.offsets.push_back(u64Prev);
    u64Next = u64Prev;
    u64Prev = rd64(rec.data() + MUX_CKPT_AT_PREVIOUS);
    --u32Seq;
  }
  if (u64Prev != 0) return false;
  std::reverse(chain.offsets.begin(), chain.offsets.end());
  return true;
}

// The newest record whose CRC and chain hold, scanning back from the end.
bool findLastCheckpoint(Reader& r, const Shape& s, Chain& chain) {
  std::vector<uint8_t> buf;
  std::vector<uint8_t> rec;
  uint32_t u32Broken = 0;
  uint32_t u32Markers = 0;
  uint64_t u64Hi = s.u64DataEnd;
  while (u64Hi > s.u64DataStart) {
    const uint64_t u64Lo = u64Hi - std::min<uint64_t>(kScanChunk, u64Hi - s.u64DataStart);
    const uint64_t u64ReadEnd = std::min<uint64_t>(u64Hi + MUX_CKPT_MARKER_SIZE - 1, s.u64DataEnd);
    if (!r.read(u64Lo, buf, u64ReadEnd - u64Lo)) return false;
    for (uint64_t p = u64Hi; p-- > u64Lo;) {
      const uint64_t at = p - u64Lo;
      if (buf[at] != g_abyMuxCheckpointMarker[0] || at + MUX_CKPT_MARKER_SIZE > buf.size() ||
          std::memcmp(buf.data() + at, g_abyMuxCheckpointMarker, MUX_CKPT_MARKER_SIZE) != 0) {
        continue;
      }
      if (++u32Markers > kMaxMarkers) return false;
      if (!readRecord(r, s, p, rec)) continue;
      if (followChain(r, s, p, rec, chain)) return true;
      if (++u32Broken >= kMaxBrokenChains) return false;
    }
    u64Hi = u64Lo;
  }
  return false;
}

struct Section {
  uint32_t u32Type;
  Cursor body;
};

// Calls fn(Section) for each section of a record; false when the sections
// do not fill the record exactly.
template <typename Fn>
bool forEachSection(const std::vector<uint8_t>& rec, Fn&& fn) {
  Cursor c(rec.data() + MUX_CKPT_HEADER_SIZE, rec.size() - MUX_CKPT_HEADER_SIZE - MUX_CKPT_CRC_SIZE);
  const uint32_t u32Sections = rd32(rec.data() + MUX_CKPT_AT_SECTIONS);
  for (uint32_t i = 0; i < u32Sections && c.ok(); ++i) {
    const uint32_t u32Type = c.u32();
    const uint32_t u32Len = c.u32();
    Cursor body = c.sub(u32Len);
    if (!c.ok() || !fn(Section{u32Type, body})) return false;
  }
  return c.ok() && c.left() == 0;
}

struct SampleEntry {
  uint64_t u64Offset;
  uint32_t u32Size, u32Time, u32Composition, u32Flags;
};

// The samples of one section, checked against the file: each lies in mdat,
// wholly before the record that lists it.
bool parseSamples(Cursor c, const Description& d, uint64_t u64DataStart, uint64_t u64Record, uint32_t& u32Slot,
                  std::vector<SampleEntry>& out) {
  out.clear();
  u32Slot = c.u32();
  const uint32_t n = c.u32();
  if (!c.ok() || d.track(u32Slot) == nullptr || n != c.left() / MUX_CKPT_SAMPLE_SIZE ||
      c.left() % MUX_CKPT_SAMPLE_SIZE != 0) {
    return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    SampleEntry e{c.u64(), c.u32(), c.u32(), c.u32(), c.u32()};
    if (e.u64Offset < u64DataStart || e.u64Offset > u64Record || e.u32Size > u64Record - e.u64Offset ||
        e.u32Size > INT32_MAX) {
      return false;
    }
    out.push_back(e);
  }
  return true;
}

void say(MuxRepairInfo* pstInfo, const std::string& sText) {
  if (pstInfo != nullptr) g_strlcpy(pstInfo->szMessage, sText.c_str(), sizeof(pstInfo->szMessage));
}

// What the records say, checked whole before anything is written.
struct Plan {
  Shape shape;
  Chain chain;
  Description desc;
  uint64_t u64SampleBytes = 0;
  uint32_t au32Samples[MUX_MAX_TRACKS] = {};
};

// Walks the chain's records in order; fnSamples(slot, entries) and
// fnPrivate(index, bytes, size) receive their content. False on a record
// that does not parse.
template <typename FnSamples, typename FnPrivate>
bool walkRecords(Reader& r, Plan& plan, FnSamples&& fnSamples, FnPrivate&& fnPrivate) {
  std::vector<uint8_t> rec;
  std::vector<SampleEntry> entries;
  for (uint64_t u64Pos : plan.chain.offsets) {
    if (!readRecord(r, plan.shape, u64Pos, rec)) return false;
    const bool bOk = forEachSection(rec, [&](Section s) {
      if (s.u32Type == MUX_CKPT_DESCRIPTION) {
        Description d;
        if (!parseDescription(s.body, d)) return false;
        // Later descriptions bring configurations captured from first frames;
        // the tracks themselves never change.
        if (plan.desc.bValid && d.tracks.size() != plan.desc.tracks.size()) return false;
        plan.desc = std::move(d);
        return true;
      }
      if (!plan.desc.bValid) return false;
      if (s.u32Type == MUX_CKPT_SAMPLES) {
        uint32_t u32Slot = 0;
        if (!parseSamples(s.body, plan.desc, plan.shape.u64DataStart, u64Pos, u32Slot, entries)) return false;
        return fnSamples(u32Slot, entries);
      }
      if (s.u32Type == MUX_CKPT_PRIVATE) {
        const uint32_t u32Table = s.body.u32();
        const size_t n = s.body.left();
        const uint8_t* p = s.body.bytes(n);
        if (!s.body.ok() || u32Table >= plan.desc.tables.size()) return false;
        return fnPrivate(u32Table, p, n);
      }
      return true;  // a section of a later format version
    });
    if (!bOk) return false;
  }
  return true;
}

// Everything checked, nothing written: the shape, the chain, the records.
int32_t examine(Reader& r, uint64_t u64Size, Plan& plan, MuxRepairInfo* pstInfo) {
  plan.shape = walkBoxes(r, u64Size);
  const Shape& s = plan.shape;
  if (!s.bFtyp || !s.bMdat) {
    say(pstInfo, "not a recording: no ftyp box at the start or no mdat box");
    return MP4M_ERR_NOT_RECORDING;
  }
  if (s.bMoov && s.bMdatSized) {
    say(pstInfo, "already finished");
    return MUX_REPAIR_ALREADY_FINISHED;
  }
  if (!findLastCheckpoint(r, s, plan.chain)) {
    say(pstInfo, "no valid recovery checkpoint: the recording cannot be brought back");
    return MP4M_ERR_NO_CHECKPOINT;
  }
  plan.desc = Description{};
  const bool bOk = walkRecords(
      r, plan,
      [&](uint32_t u32Slot, const std::vector<SampleEntry>& entries) {
        for (const SampleEntry& e : entries) plan.u64SampleBytes += e.u32Size;
        plan.au32Samples[u32Slot] += static_cast<uint32_t>(entries.size());
        return true;
      },
      [](uint32_t, const uint8_t*, size_t) { return true; });
  // A finish cut short may have written the mdat size, in the 64-bit form
  // from the free box before it on: the data starts where it did.
  if (!bOk || plan.desc.u64MdatPos + kBoxHeader != s.u64DataStart ||
      plan.u64SampleBytes > plan.chain.u64End - s.u64DataStart) {
    say(pstInfo, "the recovery checkpoints do not describe this file");
    return MP4M_ERR_NO_CHECKPOINT;
  }
  return 0;
}

// The open of the output takes the existing file instead of a new one.
thread_local const char* tl_pszTarget = nullptr;
thread_local FileOpenFn tl_pfnOpen = nullptr;

void* openExisting(const char* pszName, const char* pszMode, uint32_t u32CacheSize) {
  const bool bTarget = pszName != nullptr && tl_pszTarget != nullptr && std::strcmp(pszName, tl_pszTarget) == 0;
  return tl_pfnOpen(pszName, bTarget ? "rb+" : pszMode, u32CacheSize);
}

int32_t copyPrefix(const MuxCreateParam& cb, const char* pszFrom, const char* pszTo, uint64_t u64Bytes) {
  const FileCallbacks& f = cb.stFileCb;
  void* pvIn = f.pfnOpen(pszFrom, "rb", 0);
  void* pvOut = pvIn != nullptr ? f.pfnOpen(pszTo, "wb", 0) : nullptr;
  bool bOk = pvOut != nullptr;
  std::vector<uint8_t> buf(kCopyChunk);
  Reader r(f, pvIn);
  for (uint64_t at = 0; bOk && at < u64Bytes; at += kCopyChunk) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyChunk, u64Bytes - at));
    bOk = r.read(at, buf.data(), n) && f.pfnWrite(buf.data(), 1, n, pvOut) == n;
  }
  if (pvOut != nullptr && f.pfnClose(pvOut) != 0) bOk = false;
  if (pvIn != nullptr) f.pfnClose(pvIn);
  return bOk ? 0 : AV_ERR_FILE_WRITE;
}

// The private box tables for the open record, allocated as the instance
// frees them.
PrivBoxTable* makePrivateTables(const MemCallbacks& m, const Description& d) {
  if (d.tables.empty()) return nullptr;
  auto* pst = static_cast<PrivBoxTable*>(m.pfnAlloc(sizeof(PrivBoxTable) * d.tables.size()));
  if (pst == nullptr) return nullptr;
  std::memset(pst, 0, sizeof(PrivBoxTable) * d.tables.size());
  for (size_t i = 0; i < d.tables.size(); ++i) {
    const PrivTableDesc& t = d.tables[i];
    pst[i].u32CacheSize = t.u32CacheSize;
    if (t.entries.empty()) continue;
    auto* pe = static_cast<PrivBoxEntry*>(m.pfnAlloc(sizeof(PrivBoxEntry) * t.entries.size()));
    if (pe == nullptr) continue;
    std::memset(pe, 0, sizeof(PrivBoxEntry) * t.entries.size());
    for (size_t j = 0; j < t.entries.size(); ++j) {
      pe[j].u32BoxType = t.entries[j].u32Type;
      if (t.entries[j].data.empty()) continue;
      pe[j].pbyData = static_cast<uint8_t*>(m.pfnAlloc(t.entries[j].data.size()));
      if (pe[j].pbyData == nullptr) continue;
      std::memcpy(pe[j].pbyData, t.entries[j].data.data(), t.entries[j].data.size());
      pe[j].u32Size = static_cast<uint32_t>(t.entries[j].data.size());
    }
    pst[i].pstEntries = pe;
    pst[i].u32Depth = static_cast<uint32_t>(t.entries.size());
  }
  return pst;
}

struct OpenRecord {
  std::vector<MuxStreamInfo> video, audio;
  MuxFtypInfo stFtyp{};
  MuxOpenParam stOpen{};
};

void makeOpenRecord(const Description& d, const char* pszPath, OpenRecord& o) {
  for (const TrackDesc& t : d.tracks) {
    MuxStreamInfo si{};
    si.u32TrackId = t.u32Id;
    si.u32Width = t.u32Width;
    si.u32Height = t.u32Height;
    si.u32VideoExtra = t.u32Extra;
    si.u32Fourcc = t.u32Type == MUX_STREAM_VIDEO ? t.u32Fourcc : t.u32FormatTag;
    si.pbyCodecPrivate = const_cast<uint8_t*>(t.config.data());
    si.u32CodecPrivateSize = static_cast<uint32_t>(t.config.size());
    std::memcpy(si.abyLanguage, "und", 3);
    (t.u32Type == MUX_STREAM_VIDEO ? o.video : o.audio).push_back(si);
  }
  o.stFtyp = MuxFtypInfo{d.u32Major, d.u32Minor, static_cast<uint32_t>(d.brands.size()),
                         const_cast<uint32_t*>(d.brands.data())};
  MuxOpenParam& p = o.stOpen;
  p.pszFileName = pszPath;
  p.u32Flags = (o.video.empty() ? 0 : MUX_OPEN_HAS_VIDEO) | (o.audio.empty() ? 0 : MUX_OPEN_HAS_AUDIO);
  p.u32VideoNum = static_cast<uint32_t>(o.video.size());
  p.pstVideo = o.video.empty() ? nullptr : o.video.data();
  p.u32AudioNum = static_cast<uint32_t>(o.audio.size());
  p.pstAudio = o.audio.empty() ? nullptr : o.audio.data();
  p.u32CacheSize = kRepairCache;
  p.u32Options = d.u32Options & ~static_cast<uint32_t>(MUX_OPT_CHECKPOINT);
  p.pstFtypInfo = d.bBrands ? &o.stFtyp : nullptr;
}

// The tracks as the recording had them, down to what the open derived.
bool restoreTracks(MuxInst* pstMuxInst, const Description& d) {
  for (const TrackDesc& t : d.tracks) {
    MuxTrack* pst = pstMuxInst->apstTrack[t.u32Slot];
    if (pst == nullptr || pst->u32StreamType != t.u32Type || pst->u32TrackId != t.u32Id) return false;
    pst->u32Fourcc = t.u32Fourcc;
    pst->u32FormatTag = t.u32FormatTag;
    pst->u32ObjectType = t.u32ObjectType;
    pst->u32TimeScale = t.u32TimeScale;
    pst->u32Language = t.u32Language;
  }
  pstMuxInst->u64CreationTime = d.u64CreationTime;
  return true;
}

// The file start the open put in the output window must be the one the
// file has; otherwise the window is dropped unwritten. The free box and the
// mdat head are the open's own whatever the file holds there: a finish cut
// short may have patched them with the mdat size.
bool startMatches(MuxInst* pstMuxInst, Reader& r) {
  Bitstream& bs = pstMuxInst->stOutBs;
  std::vector<uint8_t> have;
  bool bSame = bs.s64BufFilePos == 0 && r.read(0, have, bs.u32BufPos);
  const uint64_t u64Mdat = static_cast<uint64_t>(pstMuxInst->s64MdatPos);
  if (bSame && u64Mdat >= kLargeBoxHeader && u64Mdat + kBoxHeader <= have.size()) {
    std::memcpy(have.data() + u64Mdat - kLargeBoxHeader, bs.pbyBuf + u64Mdat - kLargeBoxHeader,
                kLargeBoxHeader + kBoxHeader);
  }
  bSame = bSame && std::memcmp(have.data(), bs.pbyBuf, bs.u32BufPos) == 0;
  if (!bSame) bs.u32BufPos = bs.u32BufLen = 0;
  // The window goes out where the stream left the file: at its start.
  return r.seek(static_cast<uint64_t>(bs.s64BufFilePos)) && bSame;
}

int32_t replay(MuxInst* pstMuxInst, Reader& r, Plan& plan) {
  int32_t s32Ret = 0;
  const bool bOk = walkRecords(
      r, plan,
      [&](uint32_t u32Slot, const std::vector<SampleEntry>& entries) {
        MuxTrack* t = pstMuxInst->apstTrack[u32Slot];
        for (const SampleEntry& e : entries) {
          MuxFrame f{};
          f.u32StreamType = t->u32StreamType;
          f.u32TrackId = t->u32TrackId;
          f.u32Length = e.u32Size;
          f.u32Timestamp = t->u64LastTimestamp > e.u32Time ? static_cast<uint32_t>(t->u64LastTimestamp + 1) : e.u32Time;
          f.u32CompositionTime = f.u32Timestamp + e.u32Composition;
          f.u32Flags = e.u32Flags;
          s32Ret = muxFrameAddEntries(pstMuxInst, t, &f, static_cast<int64_t>(e.u64Offset), e.u32Size);
          if (s32Ret < 0) return false;
        }
        return true;
      },
      [&](uint32_t u32Table, const uint8_t* p, size_t n) {
        if (pstMuxInst->ppstPrivBoxTableList == nullptr || u32Table >= pstMuxInst->u32PrivBoxTableNum ||
            pstMuxInst->ppstPrivBoxTableList[u32Table] == nullptr || n == 0) {
          return true;
        }
        s32Ret = muxAppendPrivate(pstMuxInst, u32Table, p, static_cast<uint32_t>(n));
        return s32Ret >= 0;
      });
  if (s32Ret < 0) return s32Ret;
  return bOk ? 0 : AV_ERR_FAIL;
}

// Behind moov: the file is cut there, or the rest becomes a free box.
int32_t endAfterMoov(MuxInst* pstMuxInst, Reader& out, uint64_t u64Moov, uint64_t u64OldSize, uint64_t* pu64End) {
  uint8_t h[8];
  if (mp4mux_bs_write_flush(pstMuxInst->pstBs) < 0 || !out.read(u64Moov, h, sizeof(h))) return AV_ERR_FILE_WRITE;
  const uint64_t u64End = u64Moov + rd32(h);
  *pu64End = u64End;
  if (u64OldSize <= u64End) return 0;
  const FileCallbacks& f = pstMuxInst->stFileCb;
  void* pvFile = pstMuxInst->stOutBs.pvFile;
  if (f.pfnTruncate != nullptr) return f.pfnTruncate(pvFile, static_cast<int64_t>(u64End)) == 0 ? 0 : AV_ERR_FILE_WRITE;
  const uint64_t u64Rest = u64OldSize - u64End;
  if (u64Rest < kBoxHeader || u64Rest > UINT32_MAX) return 0;  // too small or too large for a free box to cover
  *pu64End = u64OldSize;
  if (mp4mux_bs_write_fseek_reset(pstMuxInst->pstBs, static_cast<int64_t>(u64End)) < 0) return AV_ERR_FILE_WRITE;
  // No mark: the repair's message is the trail as the stream left it. The
  // type goes as a code so that no write of its own joins the trail.
  IsomBox w{pstMuxInst, "", MP4MUX_FOURCC('f', 'r', 'e', 'e'), IsomBox::kNoTrace, static_cast<uint32_t>(u64Rest)};
  if (w.ok()) w.check(mp4mux_bs_write_flush(w.pstBs));
  return w.close() < 0 ? AV_ERR_FILE_WRITE : 0;
}

int32_t rebuild(const MuxCreateParam& cb, const char* pszTarget, uint64_t u64OldSize, Plan& plan,
                MuxRepairInfo* pstInfo) {
  MuxCreateParam stCreate = cb;
  tl_pszTarget = pszTarget;
  tl_pfnOpen = cb.stFileCb.pfnOpen;
  stCreate.stFileCb.pfnOpen = openExisting;
  MP4MUX_HANDLE hMux = nullptr;
  if (MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &stCreate, &hMux) != 0 || hMux == nullptr) return AV_ERR_FAIL;
  auto* pstMuxInst = static_cast<MuxInst*>(hMux);
  OpenRecord o;
  makeOpenRecord(plan.desc, pszTarget, o);
  o.stOpen.pstPrivBoxTable = makePrivateTables(cb.stMemCb, plan.desc);
  o.stOpen.u32PrivBoxTableNum =
      o.stOpen.pstPrivBoxTable != nullptr ? static_cast<uint32_t>(plan.desc.tables.size()) : 0;
  int32_t s32Ret = MP4MUX(MP4MUXOP_OPEN, hMux, &o.stOpen, nullptr);
  tl_pszTarget = nullptr;
  void* pvFile = pstMuxInst->stOutBs.pvFile;
  Reader out(cb.stFileCb, pvFile);
  if (s32Ret >= 0 && (pvFile == nullptr || !startMatches(pstMuxInst, out) || !restoreTracks(pstMuxInst, plan.desc))) {
    say(pstInfo, "the recording's start differs from what its checkpoints describe");
    s32Ret = MP4M_ERR_NO_CHECKPOINT;
  }
  const uint64_t u64Kept = plan.chain.u64End;
  if (s32Ret >= 0) s32Ret = mp4mux_bs_write_fseek_reset(pstMuxInst->pstBs, static_cast<int64_t>(u64Kept));
  if (s32Ret >= 0) s32Ret = replay(pstMuxInst, out, plan);
  if (s32Ret >= 0) {
    pstMuxInst->u64CheckpointBytes = u64Kept - plan.shape.u64DataStart - plan.u64SampleBytes;
    MuxFinishParam stFinish{};
    s32Ret = MP4MUX(MP4M_FINISH_SOURCE, hMux, &stFinish, nullptr);
  }
  uint64_t u64End = 0;
  if (s32Ret >= 0) s32Ret = endAfterMoov(pstMuxInst, out, u64Kept, u64OldSize, &u64End);
  if (s32Ret >= 0 && pstInfo != nullptr) pstInfo->u64FileSize = u64End;
  if (s32Ret < 0 && pstInfo != nullptr && pstInfo->szMessage[0] == '\0') {
    MuxErrorInfo stErr{};
    MP4MUX(MP4MUXOP_GET_LAST_ERROR, hMux, nullptr, &stErr);
    say(pstInfo, std::string("the repair failed: ") + (stErr.pszText != nullptr ? stErr.pszText : "write error"));
  }
  MP4MUX(MP4MUXOP_DESTROY_INSTANCE, hMux, nullptr, nullptr);
  return s32Ret < 0 ? s32Ret : MUX_REPAIR_DONE;
}

}  // namespace

extern "C" int32_t mp4mux_repair(const char* pszPath, const char* pszOutPath, const MuxCreateParam* pstCallbacks,
                                 uint32_t u32Flags, MuxRepairInfo* pstInfo) {
  if (pstInfo != nullptr) std::memset(pstInfo, 0, sizeof(*pstInfo));
  if (pszPath == nullptr || pstCallbacks == nullptr || pstCallbacks->stFileCb.pfnOpen == nullptr ||
      pstCallbacks->stFileCb.pfnRead == nullptr || pstCallbacks->stFileCb.pfnSeek == nullptr) {
    return AV_ERR_INVALID_PARAMETER;
  }
  const MuxCreateParam& cb = *pstCallbacks;
  void* pvIn = cb.stFileCb.pfnOpen(pszPath, "rb", 0);
  if (pvIn == nullptr) {
    say(pstInfo, "cannot open the file");
    return AV_ERR_FILE_OPEN;
  }
  Reader r(cb.stFileCb, pvIn);
  const int64_t s64Size = r.size();
  Plan plan;
  int32_t s32Ret = s64Size < 0 ? AV_ERR_FILE_SEEK : examine(r, static_cast<uint64_t>(s64Size), plan, pstInfo);
  cb.stFileCb.pfnClose(pvIn);
  if (s32Ret != 0) return s32Ret;
  if (pstInfo != nullptr) {
    pstInfo->u64FoundBytes = static_cast<uint64_t>(s64Size);
    pstInfo->u64KeptBytes = plan.chain.u64End;
    pstInfo->u32Checkpoints = static_cast<uint32_t>(plan.chain.offsets.size());
    for (const TrackDesc& t : plan.desc.tracks) {
      (t.u32Type == MUX_STREAM_VIDEO ? pstInfo->u32VideoSamples : pstInfo->u32AudioSamples) +=
          plan.au32Samples[t.u32Slot];
    }
  }
  if ((u32Flags & MUX_REPAIR_EXAMINE) != 0) return MUX_REPAIR_DONE;
  const char* pszTarget = pszPath;
  uint64_t u64OldSize = static_cast<uint64_t>(s64Size);
  if (pszOutPath != nullptr) {
    s32Ret = copyPrefix(cb, pszPath, pszOutPath, plan.chain.u64End);
    if (s32Ret < 0) {
      say(pstInfo, "cannot write the repaired copy");
      return s32Ret;
    }
    pszTarget = pszOutPath;
    u64OldSize = plan.chain.u64End;
  }
  s32Ret = rebuild(cb, pszTarget, u64OldSize, plan, pstInfo);
  // A copy that did not come about whole is no repaired file.
  if (s32Ret < 0 && pszOutPath != nullptr && cb.stFileCb.pfnRemove != nullptr) cb.stFileCb.pfnRemove(pszOutPath);
  return s32Ret;
}

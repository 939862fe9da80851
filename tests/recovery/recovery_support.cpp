/*
 * Drives the muxer through whole recordings for the recovery tests and reads back what they left.
 * record() feeds interleaved frames under a settable clock while the output's writes and syncs are
 * journalled, and replay() turns a prefix of that journal into file bytes. A recording without a
 * finish gets its file rebuilt that way. findRecords() then scans such bytes for checkpoint
 * records, checking each against crc32Bitwise(). The clock is a single global, so two recordings
 * must not run at the same time.
 */
#include "recovery/recovery_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "engine/mux_checkpoint.h"
#include "support/mp4_parse.h"

namespace recovery {
namespace {

constexpr uint8_t kMarker[16] = {0x8B, 'M',  'X',  'C',  'K',  'P',  'T',  0x0D,
                                 0x0A, 0x1A, 0x0A, 0x00, 0xC3, 0x5A, 0xA5, 0x3C};
// Offsets from the record's start: size at 20, id at 24, sequence at 28, previous at 32 (eight
// bytes), section count at 40. The first section therefore starts at 44, and a CRC of four bytes
// ends the record.
constexpr size_t kHeader = 44;
constexpr uint32_t kSamplesSection = 2;
constexpr uint32_t kDescriptionSection = 1;
constexpr uint32_t kPrivateSection = 3;

void putMeta(MP4MUX_HANDLE hMux, const std::string& sLine) {
  PrivBoxEntry stEntry{MP4MUX_FOURCC('m', 'e', 't', 'a'), reinterpret_cast<uint8_t*>(const_cast<char*>(sLine.data())),
                       static_cast<uint32_t>(sLine.size())};
  PrivBoxTable stData{1, &stEntry, 0};
  if (MP4MUX(MP4M_PUT_PRIVATE_DATA, hMux, &stData, nullptr) < 0) throw std::runtime_error("private data refused");
}

// The open record takes the private box table: it is allocated through the
// memory table, as the instance frees it so.
PrivBoxTable* newMetaTable(const MemCallbacks& stMem) {
  auto* pstTable = static_cast<PrivBoxTable*>(stMem.pfnAlloc(sizeof(PrivBoxTable)));
  auto* pstEntry = static_cast<PrivBoxEntry*>(stMem.pfnAlloc(sizeof(PrivBoxEntry)));
  *pstEntry = PrivBoxEntry{MP4MUX_FOURCC('m', 'e', 't', 'a'), nullptr, 0};
  *pstTable = PrivBoxTable{1, pstEntry, 4096};
  return pstTable;
}

// The wall clock the checkpoints read while record() runs.
uint64_t g_u64WallUs = 0;
uint64_t testWall() { return g_u64WallUs; }

// Scoped, so that the clock is uninstalled also when record() throws. Starting from 0 puts the
// open at time 0, whatever an earlier recording left behind.
struct ClockInstalled {
  ClockInstalled() {
    g_u64WallUs = 0;
    muxCheckpointSetClock(testWall);
  }
  ~ClockInstalled() { muxCheckpointSetClock(nullptr); }
};

}  // namespace

std::string metaLine(size_t videoIndex) { return "frame " + std::to_string(videoIndex) + "\n"; }

Recorded record(const hardening::Streams& s, const std::string& sPath, const Settings& settings) {
  const ClockInstalled clock;
  mp4mux_test::journalFiles(sPath);
  MuxCreateParam stCreate = mp4mux_test::createParam();
  MP4MUX_HANDLE hMux = nullptr;
  if (MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &stCreate, &hMux) != 0) throw std::runtime_error("create failed");
  hardening::OpenRecord stRecord;
  hardening::openRecord(s, sPath.c_str(), settings.u32CacheSize, &stRecord);
  stRecord.stOpen.u32Options = settings.u32Options;
  stRecord.stOpen.u32CheckpointInterval = settings.u32IntervalMs;
  if (settings.bMeta) {
    stRecord.stOpen.u32PrivBoxTableNum = 1;
    stRecord.stOpen.pstPrivBoxTable = newMetaTable(stCreate.stMemCb);
  }
  if (MP4MUX(MP4MUXOP_OPEN, hMux, &stRecord.stOpen, nullptr) < 0) throw std::runtime_error("open failed");
  Recorded out;
  out.order = hardening::interleave(s);
  for (const hardening::Timed& item : out.order) {
    if (out.framesFed == settings.stopAfter) break;
    std::vector<uint8_t> data;
    MuxFrame stFrame = hardening::frameFor(s, item, data);
    // The line goes in ahead of its frame, so a checkpoint made while that frame is put can
    // already list it.
    if (settings.bMeta && item.bVideo) {
      const std::string sLine = metaLine(item.index);
      putMeta(hMux, sLine);
      out.sMeta += sLine;
    }
    // Set before the put, since a checkpoint made inside it reads this clock. With livePace a
    // frame at 200 ms gives 200000.
    g_u64WallUs = settings.wall(out.framesFed, item.u32Time);
    out.journalAtFrame.push_back(mp4mux_test::journal().size());
    uint64_t u64Estimate = 0;
    if (MP4MUX(MP4M_PUT_ONE_FRAME, hMux, &stFrame, &u64Estimate) < 0) throw std::runtime_error("frame refused");
    ++out.framesFed;
  }
  // A stopAfter equal to the number of frames still finishes; a killed recording needs at least
  // one frame less.
  const bool bFinish = out.framesFed == out.order.size() || settings.bFinishEarly;
  if (bFinish) {
    out.journalAtFinish = mp4mux_test::journal().size();
    MuxFinishParam stFinish{};
    if (MP4MUX(MP4M_FINISH_SOURCE, hMux, &stFinish, nullptr) < 0) throw std::runtime_error("finish failed");
  }
  // Copied before the instance is destroyed, so what the destroy writes is in neither the journal
  // nor the file rebuilt from it below.
  out.journal = mp4mux_test::journal();
  MP4MUX(MP4MUXOP_DESTROY_INSTANCE, hMux, nullptr, nullptr);
  mp4mux_test::journalFiles("");
  if (!bFinish) writeFile(sPath, replay(out.journal, out.journal.size(), SIZE_MAX));
  return out;
}

std::vector<uint8_t> replay(const std::vector<mp4mux_test::JournalOp>& journal, size_t ops, size_t lastBytes) {
  std::vector<uint8_t> file;
  for (size_t i = 0; i < ops && i < journal.size(); ++i) {
    const mp4mux_test::JournalOp& op = journal[i];
    if (op.bSync) continue;
    // With ops 3 and lastBytes 5, operations 0 and 1 apply whole and operation 2 gives its first 5
    // bytes. If ops is past the journal's end, nothing is cut.
    const size_t n = i + 1 == ops ? std::min(lastBytes, op.bytes.size()) : op.bytes.size();
    // Grows only: a later patch at a low offset overwrites in place, and a gap before a write
    // reads as zeros.
    if (file.size() < op.u64Offset + n) file.resize(op.u64Offset + n);
    std::copy_n(op.bytes.begin(), n, file.begin() + static_cast<std::ptrdiff_t>(op.u64Offset));
  }
  return file;
}

void writeFile(const std::string& sPath, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(sPath.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + sPath);
  const size_t n = data.empty() ? 0 : std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  if (n != data.size()) throw std::runtime_error("short write of " + sPath);
}

uint32_t crc32Bitwise(std::span<const uint8_t> data) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : data) {
    c ^= b;
    // The subtraction makes a mask of all ones when the low bit is set and zero otherwise, which
    // applies the reflected polynomial without a branch. Empty input gives 0.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

std::vector<Record> findRecords(std::span<const uint8_t> f) {
  std::vector<Record> out;
  for (size_t p = 0; p + kHeader + 4 <= f.size(); ++p) {
    if (std::memcmp(f.data() + p, kMarker, sizeof(kMarker)) != 0) continue;
    const uint64_t u64Size = mp4::be32(f, p + 20);
    // The bounds keep the CRC read below inside the file.
    if (u64Size < kHeader + 4 || p + u64Size > f.size()) continue;
    if (crc32Bitwise(f.subspan(p, u64Size - 4)) != mp4::be32(f, p + u64Size - 4)) continue;
    Record r;
    r.u64Offset = p;
    r.u64Size = u64Size;
    r.u32Id = mp4::be32(f, p + 24);
    r.u32Sequence = mp4::be32(f, p + 28);
    r.u64Previous = mp4::be64(f, p + 32);
    const uint32_t u32Sections = mp4::be32(f, p + 40);
    uint64_t q = p + kHeader;
    for (uint32_t k = 0; k < u32Sections; ++k) {
      const uint32_t u32Type = mp4::be32(f, q);
      const uint32_t u32Len = mp4::be32(f, q + 4);
      const uint64_t b = q + 8;
      if (u32Type == kDescriptionSection) r.bDescription = true;
      if (u32Type == kSamplesSection) {
        // A slot's samples add up over several sections. Entries are 24 bytes after the slot and
        // count, so entry 2 starts at b + 56.
        std::vector<Sample>& v = r.samples[mp4::be32(f, b)];
        const uint32_t n = mp4::be32(f, b + 4);
        for (uint32_t i = 0; i < n; ++i) {
          const uint64_t e = b + 8 + uint64_t{i} * 24;
          v.push_back(Sample{mp4::be64(f, e), mp4::be32(f, e + 8), mp4::be32(f, e + 12),
                             static_cast<int32_t>(mp4::be32(f, e + 16)), mp4::be32(f, e + 20)});
        }
      }
      if (u32Type == kPrivateSection) r.sPrivate.append(reinterpret_cast<const char*>(f.data() + b + 4), u32Len - 4);
      q = b + u32Len;
    }
    out.push_back(r);
    // The loop adds the last byte: a record at 100 of size 60 resumes the scan at 160. A rejected
    // candidate moves it by one byte.
    p += u64Size - 1;
  }
  return out;
}

}  // namespace recovery

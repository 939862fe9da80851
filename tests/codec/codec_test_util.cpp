/*
 * Implements the rig: callbacks that route a MuxInst's allocations and file output into memory,
 * and builders for the byte strings fed to it. The allocation callbacks share one process-wide
 * AllocStats and a map of guarded blocks, while each MemInst has its own Sink, which the file
 * callbacks receive as their file handle. Opening and closing the stream run on temporary default
 * statistics, so a test's failure number and live count cover only the code under test.
 */
#include "codec_test_util.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "bitstream/bs_write.h"

namespace codec_test {

namespace {

size_t pageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// Guarded blocks: the block ends where a no-access page begins.
struct GuardMap {
  void* base;
  size_t length;
};
// Keyed by the address handed out, which lies inside the mapping; munmap needs the base and length
// stored with it.
std::map<void*, GuardMap>& guardBlocks() {
  static std::map<void*, GuardMap> blocks;
  return blocks;
}

void* guardedAlloc(size_t size) {
  const size_t page = pageSize();
  // Rounds up to whole pages and adds one. With 4096-byte pages, 100 bytes take two data pages
  // plus the fence: the fence starts at 8192 and the block at 8092. A size of 0 still gets a data
  // page, and its block is the fence address itself.
  const size_t dataPages = (size + page - 1) / page + 1;
  const size_t length = (dataPages + 1) * page;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    return nullptr;
  }
  uint8_t* fence = static_cast<uint8_t*>(base) + dataPages * page;
  mprotect(fence, page, PROT_NONE);
  uint8_t* block = fence - size;
  guardBlocks()[block] = {base, length};
  return block;
}

void guardedFree(void* block) {
  auto it = guardBlocks().find(block);
  if (it != guardBlocks().end()) {
    munmap(it->second.base, it->second.length);
    guardBlocks().erase(it);
  }
}

void* testAlloc(size_t size) {
  AllocStats& s = allocStats();
  // Failed calls are numbered too, so failAtCall hits exactly one allocation and later ones
  // succeed again.
  const int call = s.calls++;
  if (call == s.failAtCall) {
    return nullptr;
  }
  // Both paths return zeroed memory, since anonymous mappings start out as zeros.
  void* p = s.guarded ? guardedAlloc(size) : calloc(1, size);
  if (p != nullptr) {
    ++s.live;
  }
  return p;
}

void testFree(void* p) {
  if (p == nullptr) {
    return;
  }
  --allocStats().live;
  // Decided by the map, not by the guarded flag, so a block is released the right way even if the
  // flag has changed since its allocation.
  if (guardBlocks().count(p) != 0) {
    guardedFree(p);
  } else {
    free(p);
  }
}

void* testRealloc(void* p, size_t size) { return realloc(p, size); }

size_t sinkWrite(const void* buf, size_t size, size_t count, void* file) {
  Sink* s = static_cast<Sink*>(file);
  // A failing write stores nothing and leaves pos alone, but still uses up its number.
  if (s->writes++ == s->failAtWrite) {
    return 0;
  }
  const size_t n = size * count;
  // Grows only past the current end: after a seek to 0, a 4-byte write into 36 bytes replaces the
  // first four and the size stays 36.
  if (s->data.size() < s->pos + n) {
    s->data.resize(s->pos + n);
  }
  memcpy(s->data.data() + s->pos, buf, n);
  s->pos += n;
  return count;
}

// The origin argument is ignored; offsets count from the start of the data.
int32_t sinkSeek(void* file, int32_t offset, int32_t) {
  static_cast<Sink*>(file)->pos = static_cast<size_t>(offset);
  return 0;
}

int32_t sinkTell(void* file) { return static_cast<int32_t>(static_cast<Sink*>(file)->pos); }

int32_t sinkSeek64(void* file, int64_t offset, int32_t) {
  static_cast<Sink*>(file)->pos = static_cast<size_t>(offset);
  return 0;
}

int64_t sinkTell64(void* file) { return static_cast<int64_t>(static_cast<Sink*>(file)->pos); }

int32_t sinkClose(void*) { return 0; }

}  // namespace

AllocStats& allocStats() {
  static AllocStats stats;
  return stats;
}

MemInst::MemInst(uint32_t cacheSize) : inst_(new MuxInst{}) {
  // The callbacks must be in place before the open call, which is given them through muxCallbacks.
  MuxInst* m = inst_.get();
  m->stMemCb.pfnAlloc = testAlloc;
  m->stMemCb.pfnFree = testFree;
  m->stMemCb.pfnCompare = memcmp;
  m->stMemCb.pfnCopy = memcpy;
  m->stMemCb.pfnMove = memmove;
  m->stMemCb.pfnFill = memset;
  m->stMemCb.pfnRealloc = testRealloc;
  m->stFileCb.pfnWrite = sinkWrite;
  m->stFileCb.pfnSeek = sinkSeek;
  m->stFileCb.pfnTell = sinkTell;
  m->stFileCb.pfnSeek64 = sinkSeek64;
  m->stFileCb.pfnTell64 = sinkTell64;
  m->stFileCb.pfnClose = sinkClose;
  // The stream's own cache comes from the plain allocator whatever the test sets up.
  AllocStats saved = allocStats();
  allocStats() = AllocStats{};
  const int32_t ret =
      mp4mux_open_bitstream_set(&m->stOutBs, cacheSize, &sink_, nullptr, muxCallbacks(m), &m->stLastError, 0);
  allocStats() = saved;
  EXPECT_EQ(ret, 0);
  m->pstBs = &m->stOutBs;
}

MemInst::~MemInst() {
  AllocStats saved = allocStats();
  allocStats() = AllocStats{};
  mp4mux_close_bitstream(&inst_->stOutBs);
  allocStats() = saved;
}

// Appends the cached bytes without flushing them, so looking at the output does not use up a sink
// write number.
Bytes MemInst::written() {
  Bytes out = sink_.data;
  const Bitstream& bs = inst_->stOutBs;
  if (bs.pbyBuf != nullptr) {
    out.insert(out.end(), bs.pbyBuf, bs.pbyBuf + bs.u32BufPos);
  }
  return out;
}

// Takes its block straight from guardedAlloc, so it does not show in AllocStats.
GuardedBytes::GuardedBytes(const Bytes& data) : n_(static_cast<uint32_t>(data.size())) {
  p_ = static_cast<uint8_t*>(guardedAlloc(data.size()));
  memcpy(p_, data.data(), data.size());
}

GuardedBytes::~GuardedBytes() { guardedFree(p_); }

BitWriter& BitWriter::u(uint32_t bits, uint64_t value) {
  for (uint32_t i = bits; i-- > 0;) {
    bits_.push_back(((value >> i) & 1) != 0);
  }
  return *this;
}

BitWriter& BitWriter::ue(uint32_t value) {
  // Value 3 becomes v = 4, binary 100, with len = 2, which gives 00100. The 64-bit type keeps
  // value + 1 from wrapping at the largest input.
  const uint64_t v = static_cast<uint64_t>(value) + 1;
  uint32_t len = 0;
  while ((v >> (len + 1)) != 0) {
    ++len;
  }
  u(len, 0);
  return u(len + 1, v);
}

// Maps 1, -1, 2, -2 to 1, 2, 3, 4, and 0 to 0.
BitWriter& BitWriter::se(int32_t value) {
  return ue(value > 0 ? static_cast<uint32_t>(2 * value - 1) : static_cast<uint32_t>(-2 * static_cast<int64_t>(value)));
}

Bytes BitWriter::rbsp() const {
  // Works on a copy, so the writer can go on afterwards. Bits 101 become 1011 0000, or 0xB0; bits
  // that already fill whole bytes gain an extra 0x80.
  std::vector<bool> bits = bits_;
  bits.push_back(true);
  while (bits.size() % 8 != 0) {
    bits.push_back(false);
  }
  Bytes out(bits.size() / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) {
      out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
  }
  return out;
}

Bytes escape(const Bytes& rbsp) {
  Bytes out;
  int zeros = 0;
  for (uint8_t b : rbsp) {
    // 00 00 01 becomes 00 00 03 01. The count restarts after the inserted byte, so four zeros
    // become 00 00 03 00 00.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

Bytes hevcUnit(uint32_t type, const Bytes& rbsp, bool fourByteStartCode) {
  Bytes out = fourByteStartCode ? Bytes{0, 0, 0, 1} : Bytes{0, 0, 1};
  out.push_back(static_cast<uint8_t>(type << 1));
  out.push_back(1);
  const Bytes body = escape(rbsp);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Unlike hevcUnit, this adds the body without escaping it; callers pass the bytes as they stand in
// a stream. Type 7 gives header 0x67.
Bytes avcUnit(uint32_t type, const Bytes& body, bool fourByteStartCode) {
  Bytes out = fourByteStartCode ? Bytes{0, 0, 0, 1} : Bytes{0, 0, 1};
  out.push_back(static_cast<uint8_t>(0x60 | type));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// A file that cannot be opened yields an empty result, not an error.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) {
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

}  // namespace codec_test

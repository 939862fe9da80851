/*
 * Finishes an interrupted recording in place or into a second file, and keeps the side file of a
 * protected one in step. With a key, runRepair first lets the library examine the file, verifyKept
 * checks the blocks that will stay, and rewriteSide builds the new side file once the repair has
 * succeeded. Without a key, only the library call runs. The file callbacks share g_spillDir, which
 * SpillDir sets and clears, so that object has to exist for as long as the library may open or
 * remove files.
 */
#include "mp4rec/rec_repair.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "es/mapped_file.h"
#include "mp4rec/omx_link.h"
#include "mp4rec/rec_record.h"
#include "mp4rec/rec_verify.h"

namespace mp4rec {

namespace {

constexpr uint64_t kSideHeader = 24;  // "IVD DATA" and the key value
// One 16-byte value for each block, so the value of block k starts at 24 + 16 * k: block 3 is at
// byte 72.
constexpr uint64_t kSideEntry = 16;
constexpr char kTailMagic[] = "IVD TAIL";

void fail(const std::string& message) { std::fprintf(stderr, "mp4rec: %s\n", message.c_str()); }

// The callback set the repair runs on: stdio files, with the sample tables'
// spill files (names ending in "tmp") in a directory of this run's own.
std::string g_spillDir;

FILE* asFile(void* f) { return static_cast<FILE*>(f); }

// The length test comes first because name + n - 3 would point before the string for a shorter
// name. Only the three letters count; a dot before them is not required.
bool isSpill(const char* name) {
  const size_t n = std::strlen(name);
  return n >= 3 && std::strcmp(name + n - 3, "tmp") == 0;
}

// Names that are not spill files pass through unchanged. For a spill file the directory part is
// dropped, so "/rec/a.tmp" becomes g_spillDir + "/a.tmp". cbOpen and cbRemove both map names here,
// which makes a removal hit the same file that was opened.
std::string hostPath(const char* name) {
  if (!isSpill(name)) return name;
  const char* base = std::strrchr(name, '/');
  return g_spillDir + "/" + (base != nullptr ? base + 1 : name);
}

void* cbOpen(const char* name, const char* mode, uint32_t) { return ::fopen64(hostPath(name).c_str(), mode); }
size_t cbRead(void* buf, size_t size, size_t count, void* f) { return std::fread(buf, size, count, asFile(f)); }
int32_t cbSeek(void* f, int32_t offset, int32_t origin) { return ::fseeko64(asFile(f), offset, origin); }
int32_t cbTell(void* f) { return static_cast<int32_t>(::ftello64(asFile(f))); }
int32_t cbClose(void* f) { return std::fclose(asFile(f)); }
int32_t cbEof(void* f) { return std::feof(asFile(f)); }
int32_t cbFlush(void* f) { return std::fflush(asFile(f)); }
size_t cbWrite(const void* buf, size_t size, size_t count, void* f) { return std::fwrite(buf, size, count, asFile(f)); }
int32_t cbRemove(const char* name) { return ::unlink(hostPath(name).c_str()); }
int32_t cbSeek64(void* f, int64_t offset, int32_t origin) { return ::fseeko64(asFile(f), offset, origin); }
int64_t cbTell64(void* f) { return ::ftello64(asFile(f)); }
// fdatasync sees only what has reached the kernel, so the stdio buffer has to be flushed first.
// Either step failing gives -1.
int32_t cbSync(void* f) { return std::fflush(asFile(f)) == 0 && ::fdatasync(::fileno(asFile(f))) == 0 ? 0 : -1; }
// The flush comes first because bytes still in the stdio buffer could otherwise be written after
// the cut and make the file longer again.
int32_t cbTruncate(void* f, int64_t size) {
  return std::fflush(asFile(f)) == 0 && ::ftruncate(::fileno(asFile(f)), size) == 0 ? 0 : -1;
}
// Gives zeroed memory. It comes from the C heap, as callbacks() pairs it with std::free and
// std::realloc.
void* cbAlloc(size_t size) { return std::calloc(1, size); }

MuxCreateParam callbacks() {
  MuxCreateParam p{};
  p.stMemCb.pfnAlloc = cbAlloc;
  p.stMemCb.pfnFree = std::free;
  p.stMemCb.pfnCompare = std::memcmp;
  p.stMemCb.pfnCopy = std::memcpy;
  p.stMemCb.pfnMove = std::memmove;
  p.stMemCb.pfnFill = std::memset;
  p.stMemCb.pfnRealloc = std::realloc;
  FileCallbacks& f = p.stFileCb;
  // The initializer is positional, so the order here must follow the order of the members in
  // FileCallbacks.
  f = FileCallbacks{cbOpen,  cbRead,   cbSeek,   cbTell,   cbClose, cbEof,     cbFlush,
                    cbWrite, cbRemove, cbSeek64, cbTell64, cbSync,  cbTruncate};
  return p;
}

// Owns the temporary directory through the global g_spillDir, because the callbacks are plain
// functions with no object to carry the path. For that reason only one instance may exist at a
// time.
class SpillDir {
 public:
  SpillDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mp4rec-repair-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string itself, so pattern holds the real name afterwards.
    // On failure g_spillDir stays empty, which is what ok() tests.
    if (::mkdtemp(pattern.data()) != nullptr) g_spillDir = pattern;
  }
  ~SpillDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, which matters in a
    // destructor.
    if (!g_spillDir.empty()) std::filesystem::remove_all(g_spillDir, ec);
    g_spillDir.clear();
  }
  bool ok() const { return !g_spillDir.empty(); }
};

struct Protection {
  RecordingLibrary* lib = nullptr;
  ProtectedLayer layer;
  std::vector<uint8_t> side;  // as found: header and entries, the tail if the recording was finished
};

// Returns a copy that outlives the mapping. An unreadable file and an empty one both give an empty
// vector.
std::vector<uint8_t> readAll(const std::string& path) {
  MappedFile file(path);
  if (!file.ok()) return {};
  const Bytes d = file.data();
  return std::vector<uint8_t>(d.begin(), d.end());
}

// The values of the blocks that stay, checked against the side file before
// anything changes: a repair must not pass off a changed recording as a
// good one. The block that the cut goes through changes anyway.
int verifyKept(const RepairOptions& o, Protection& p, const MuxRepairInfo& info) {
  KscState* state = p.layer.state();
  // The size test guards this comparison and the key comparison below, which reads bytes 8 to 23.
  if (p.side.size() < kSideHeader || std::memcmp(p.side.data(), "IVD DATA", 8) != 0) {
    fail(o.side + ": byte 0: no \"IVD DATA\" header");
    return kExitBadInput;
  }
  // Tested before the blocks so that a wrong key is named as such and not reported as a mismatch
  // in block 0.
  if (state == nullptr || state->pbyWrappedKey == nullptr ||
      std::memcmp(p.side.data() + 8, state->pbyWrappedKey, 16) != 0) {
    fail(o.side + ": the key value in the side file is not the one of " + o.key + "; wrong key");
    return kExitWriteFailed;
  }
  MappedFile recording(o.file);
  if (!recording.ok()) {
    fail(o.file + ": " + recording.error());
    return kExitBadInput;
  }
  // Rounds down: with two and a half blocks kept, blocks 0 and 1 are checked and block 2, which
  // the cut goes through, is not.
  const uint64_t whole = info.u64KeptBytes / kSideBlockSize;
  const uint64_t entries = (p.side.size() - kSideHeader) / kSideEntry;
  std::vector<uint8_t> work(kSideBlockSize);
  uint8_t value[16];
  for (uint64_t k = 0; k < whole; ++k) {
    const uint64_t start = k * kSideBlockSize;
    // The range test has to come first, since it keeps the comparison from reading past the side
    // file. A missing entry and a failed computation are both reported as a mismatch.
    const bool ok =
        k < entries &&
        blockValue(*p.lib, *state, recording.data().data() + start, work.data(), static_cast<uint32_t>(k), value) &&
        std::memcmp(value, p.side.data() + kSideHeader + k * kSideEntry, 16) == 0;
    if (!ok) {
      std::printf("%s: block %llu (bytes %llu to %llu) does not match its integrity value; not repaired\n",
                  o.file.c_str(), static_cast<unsigned long long>(k), static_cast<unsigned long long>(start),
                  static_cast<unsigned long long>(start + kSideBlockSize - 1));
      return kExitWriteFailed;
    }
    recording.releaseBefore(start);
  }
  return kExitOk;
}

// Lowest byte first, as le32 in rec_verify.cpp reads it back: 0x01020304 is appended as 04 03 02
// 01.
void putLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The side file of the repaired recording: the verified values of the
// blocks before the cut, new ones for block 0 (the mdat size changed) and
// from the cut on, and the tail.
int rewriteSide(const std::string& recordingPath, const std::string& sidePath, Protection& p,
                const MuxRepairInfo& info) {
  const std::vector<uint8_t> data = readAll(recordingPath);
  const uint32_t blocks = blocksFor(data.size());
  const uint64_t keptWhole = info.u64KeptBytes / kSideBlockSize;
  std::vector<uint8_t> out(p.side.begin(), p.side.begin() + kSideHeader);
  std::vector<uint8_t> block(kSideBlockSize);
  std::vector<uint8_t> work(kSideBlockSize);
  for (uint32_t k = 0; k < blocks; ++k) {
    // With 3 whole blocks kept out of 5, the entries of blocks 1 and 2 are copied, and those of
    // blocks 0, 3 and 4 are computed.
    if (k != 0 && k < keptWhole) {
      const uint8_t* kept = p.side.data() + kSideHeader + k * kSideEntry;
      out.insert(out.end(), kept, kept + kSideEntry);
      continue;
    }
    const uint64_t start = static_cast<uint64_t>(k) * kSideBlockSize;
    const uint64_t length = std::min<uint64_t>(kSideBlockSize, data.size() - start);
    // Clears what the previous block left, so that a short last block is padded with zeros.
    // runVerify pads the same way, and the values would differ otherwise.
    std::fill(block.begin(), block.end(), 0);
    std::memcpy(block.data(), data.data() + start, length);
    uint8_t value[16];
    if (!blockValue(*p.lib, *p.layer.state(), block.data(), work.data(), k, value)) {
      fail("the security module failed on block " + std::to_string(k));
      return kExitWriteFailed;
    }
    out.insert(out.end(), value, value + sizeof(value));
  }
  out.insert(out.end(), kTailMagic, kTailMagic + 8);
  // Block count first, then padding, the order parseSideFile expects. Two full blocks and 100
  // bytes give a count of 3 and a padding of kSideBlockSize - 100.
  putLe32(out, blocks);
  putLe32(out, padFor(data.size()));
  // Written beside and renamed, so that a cut now leaves one side file or the other.
  const std::string temp = sidePath + ".new";
  FILE* f = std::fopen(temp.c_str(), "wb");
  // The data is forced to disk before the rename, so that the final name is not given to contents
  // that are still only in memory.
  const bool written = f != nullptr && std::fwrite(out.data(), 1, out.size(), f) == out.size() && std::fflush(f) == 0 &&
                       ::fdatasync(::fileno(f)) == 0;
  if (f != nullptr) std::fclose(f);
  if (!written || std::rename(temp.c_str(), sidePath.c_str()) != 0) {
    ::unlink(temp.c_str());
    fail(sidePath + ": cannot write the side file");
    return kExitWriteFailed;
  }
  return kExitOk;
}

}  // namespace

// Everything a protected run needs, from the key to the side file and the security layer, is
// loaded before the library touches the recording, so a mistake in the options ends the run early.
int runRepair(const RepairOptions& o) {
  const std::string libDir = defaultLibDir();
  RecordingLibrary lib;
  if (std::string e = openRecordingLibrary(libDir, lib); !e.empty()) {
    fail(e);
    return kExitWriteFailed;
  }
  SpillDir spill;
  if (!spill.ok()) {
    fail("cannot make a directory for temporary files");
    return kExitWriteFailed;
  }
  const MuxCreateParam cb = callbacks();
  MuxRepairInfo info{};
  Protection protection;
  protection.lib = &lib;
  // Protection is decided by the key option alone; the recording is not asked.
  const bool isProtected = !o.key.empty();
  if (isProtected) {
    KeyMaterial key;
    if (std::string e = loadKeyFile(o.key, key); !e.empty()) {
      fail(e);
      return kExitBadInput;
    }
    protection.side = readAll(o.side);
    if (protection.side.empty()) {
      fail(o.side + ": cannot read the side file");
      return kExitBadInput;
    }
    if (std::string e = protection.layer.open(lib, libDir, key, o.otp.empty() ? o.key + ".otp" : o.otp); !e.empty()) {
      fail(e);
      return kExitWriteFailed;
    }
    // This pass fills info.u64KeptBytes, which tells verifyKept how many blocks to check. Any
    // result other than MUX_REPAIR_DONE skips the check and is left for the second call to report.
    const int32_t found = lib.repair(o.file.c_str(), nullptr, &cb, MUX_REPAIR_EXAMINE, &info);
    if (found == MUX_REPAIR_DONE) {
      if (int status = verifyKept(o, protection, info); status != kExitOk) return status;
    }
  }
  // A null output name stands for repairing the recording in place, which is why target below
  // falls back to o.file.
  const int32_t result = lib.repair(o.file.c_str(), o.out.empty() ? nullptr : o.out.c_str(), &cb, 0, &info);
  if (result == MUX_REPAIR_ALREADY_FINISHED) {
    std::printf("%s: already finished\n", o.file.c_str());
    return kExitOk;
  }
  if (result == MP4M_ERR_NOT_RECORDING || result == MP4M_ERR_NO_CHECKPOINT) {
    fail(o.file + ": " + info.szMessage + "; the file is left as it was");
    return kExitBadInput;
  }
  if (result < 0) {
    fail(o.file + ": " + (info.szMessage[0] != '\0' ? info.szMessage : "the repair failed"));
    return kExitWriteFailed;
  }
  const std::string target = o.out.empty() ? o.file : o.out;
  std::printf(
      "repaired %s: %u video and %u audio samples up to checkpoint %u, %llu of %llu bytes kept, "
      "%llu bytes now\n",
      target.c_str(), info.u32VideoSamples, info.u32AudioSamples, info.u32Checkpoints,
      static_cast<unsigned long long>(info.u64KeptBytes), static_cast<unsigned long long>(info.u64FoundBytes),
      static_cast<unsigned long long>(info.u64FileSize));
  if (!isProtected) return kExitOk;
  // With an output file the new side file goes next to it, so "b.mp4" gets "b.mp4.has" and the
  // side file that was read stays as it is. In place, that side file is replaced.
  return rewriteSide(target, o.out.empty() ? o.side : o.out + ".has", protection, info);
}

}  // namespace mp4rec

/*
 * Runs a reader over a whole input and reduces what it delivers to an Outcome that can be
 * compared, and builds small byte streams for hand-made tests. The memory, piecewise and pipe runs
 * all end in readSource and differ only in the source they hand it, so expectSameOutcome can hold
 * one against another. On the building side, BitWriter gathers bits through chained calls, nal()
 * turns them into an escaped NAL unit, and concat joins such units into a stream.
 */
#include "es_test_util.h"

#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "es/adts_reader.h"
#include "es/wav_reader.h"

namespace mp4rec::test {

std::string fixturePath(const std::string& name) { return std::string(MP4MUX_TEST_DATA) + "/" + name; }

// A path that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string runCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

namespace {

// Folds the bytes in order, so the same bytes in another order normally give another value. It
// lets units be compared by content without keeping their bytes after the reader has moved on.
uint64_t digest(Bytes data) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : data) h = (h ^ b) * 1099511628211ull;
  return h;
}

}  // namespace

namespace {

// The reader of kind over source (bytes in place when source is null).
Outcome readSource(EsKind kind, Bytes bytes, const ByteSource* source, uint64_t readSize) {
  Outcome out;
  switch (kind) {
    case EsKind::h264:
    case EsKind::h265: {
      const VideoCodec codec = kind == EsKind::h264 ? VideoCodec::h264 : VideoCodec::h265;
      // The reader sits behind a pointer because the two ways of building it use different
      // constructors but must end in one variable.
      auto s = source == nullptr ? std::make_unique<AnnexBSplitter>(codec, bytes)
                                 : std::make_unique<AnnexBSplitter>(codec, *source, readSize);
      while (auto au = s->next()) out.units.push_back({au->offset, au->size, au->sync, au->bFrame, digest(au->data)});
      // Asked for only after the loop: next() returns nothing both at the end of the input and at
      // a problem, and error() tells the two apart.
      out.error = s->error();
      break;
    }
    case EsKind::aac: {
      auto r =
          source == nullptr ? std::make_unique<AdtsReader>(bytes) : std::make_unique<AdtsReader>(*source, readSize);
      while (auto f = r->next()) out.units.push_back({f->offset, f->data.size(), true, false, digest(f->data)});
      out.error = r->error();
      break;
    }
    case EsKind::wav: {
      auto r = source == nullptr ? std::make_unique<WavReader>(bytes) : std::make_unique<WavReader>(*source, readSize);
      while (auto b = r->next()) out.units.push_back({b->offset, b->data.size(), true, false, digest(b->data)});
      out.error = r->error();
      out.warning = r->warning();
      break;
    }
    // No reader exists for this kind, so the outcome stays empty, without an error.
    case EsKind::unknown: break;
  }
  return out;
}

}  // namespace

Outcome readAll(EsKind kind, Bytes bytes, uint64_t readSize) {
  const MemorySource streamed(bytes, false);
  // A read size of 0 selects the in-place path; the streamed source is then built but not used.
  return readSource(kind, bytes, readSize == 0 ? nullptr : &streamed, readSize);
}

Outcome readAllFromPipe(EsKind kind, Bytes bytes, uint64_t readSize, size_t writeSize) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  // The thread copies the view, not the bytes, so the caller's buffer must live until the join
  // below.
  std::thread writer([fd = fds[1], bytes, writeSize] {
    for (size_t at = 0; at < bytes.size();) {
      // write() may take fewer bytes than offered, so the position moves by what it returned, not
      // by writeSize.
      const ssize_t n = ::write(fd, bytes.data() + at, std::min(writeSize, bytes.size() - at));
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  Outcome out;
  {
    const StreamSource source(fds[0]);
    out = readSource(kind, bytes, &source, readSize);
  }
  // A reader that stopped early leaves the writer blocked until the pipe
  // is gone.
  writer.join();
  return out;
}

void expectSameOutcome(const Outcome& got, const Outcome& expected) {
  EXPECT_EQ(got.units.size(), expected.units.size());
  // Only the units both sides have are compared, so a differing count is reported above without
  // indexing past the shorter list.
  for (size_t i = 0; i < std::min(got.units.size(), expected.units.size()); ++i)
    EXPECT_TRUE(got.units[i] == expected.units[i]) << "unit " << i << " at " << got.units[i].offset;
  for (const auto& [a, b] : {std::pair{&got.error, &expected.error}, std::pair{&got.warning, &expected.warning}}) {
    // The message is built only when exactly one side has a value, so it picks the side that is
    // set.
    ASSERT_EQ(a->has_value(), b->has_value()) << (a->has_value() ? (*a)->message : (*b)->message);
    if (a->has_value()) {
      EXPECT_EQ((*a)->offset, (*b)->offset);
      EXPECT_EQ((*a)->message, (*b)->message);
    }
  }
}

BitWriter& BitWriter::u(uint64_t value, unsigned bits) {
  // Most significant bit first: u(5, 3) appends 1, 0, 1. Zero bits append nothing.
  for (unsigned i = bits; i-- > 0;) bits_.push_back((value >> i) & 1u);
  return *this;
}

BitWriter& BitWriter::ue(uint64_t value) {
  // Exp-Golomb code: as many zeros as value + 1 has bits after its leading one, then value + 1
  // itself. For 3 the code is 4, binary 100, so len is 2 and the bits are 00100.
  const uint64_t code = value + 1;
  unsigned len = 0;
  while ((code >> len) > 1) ++len;
  u(0, len);
  return u(code, len + 1);
}

BitWriter& BitWriter::se(int64_t value) {
  // Maps signed values to 0, 1, 2, 3, 4 in the order 0, 1, -1, 2, -2, so positive values take the
  // odd codes.
  return ue(value > 0 ? static_cast<uint64_t>(2 * value - 1) : static_cast<uint64_t>(-2 * value));
}

BitWriter& BitWriter::bytes(std::initializer_list<uint8_t> raw) {
  for (uint8_t b : raw) u(b, 8);
  return *this;
}

std::vector<uint8_t> BitWriter::nal(std::initializer_list<uint8_t> header) const {
  // Works on a copy, so the trailing bits added here do not stay in the writer and nal() can be
  // called again.
  std::vector<bool> bits = bits_;
  bits.push_back(true);
  while (bits.size() % 8 != 0) bits.push_back(false);
  std::vector<uint8_t> out;
  out.reserve(4 + header.size() + bits.size() / 8 * 3 / 2);
  for (uint8_t b : {0, 0, 0, 1}) out.push_back(b);
  for (uint8_t b : header) out.push_back(b);
  unsigned zeros = 0;
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8_t b = 0;
    for (size_t j = 0; j < 8; ++j) b = static_cast<uint8_t>((b << 1) | bits[i + j]);
    // After two zero bytes, a byte of 3 or less would look like a start code or an escape, so a 3
    // goes in between: 00 00 01 becomes 00 00 03 01. The count starts after the header, whose
    // bytes are written as given.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

uint64_t codeAt(const std::vector<uint8_t>& bytes, uint64_t pos) {
  // Without a 3-byte code at pos, a 4-byte one is assumed, whose 00 00 01 begins one byte later.
  return (pos + 3 <= bytes.size() && bytes[pos] == 0 && bytes[pos + 1] == 0 && bytes[pos + 2] == 1) ? pos : pos + 1;
}

}  // namespace mp4rec::test

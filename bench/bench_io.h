// The callback set of the micro-benchmarks: the output file is a sink that
// keeps only its position and size, so the figures are the engine's own
// work; the sample tables' spill files are real files in a directory of
// their own, since the trailer reads them back.
#ifndef MP4MUX_BENCH_BENCH_IO_H
#define MP4MUX_BENCH_BENCH_IO_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/mp4mux.h"

namespace bench {

// A directory made with mkdtemp under /tmp, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_sPath; }

 private:
  std::string m_sPath;
};

// Names ending in ".tmp" go below sSpillDir; every other name is a sink.
MuxCreateParam createParam(const std::string& sSpillDir);

// Size of the sink file closed last.
int64_t lastSinkSize();

std::vector<uint8_t> readFile(const std::string& sPath);

// The NAL units before the first picture of an Annex B stream (parameter
// sets and SEI), start codes included.
std::vector<uint8_t> leadingHeaders(const std::vector<uint8_t>& stream, bool bHevc);

}  // namespace bench

#endif

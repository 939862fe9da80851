// A recording instance over the test callback set, in a temporary
// directory, with readers for the output file and the sample tables as they
// stand (spilled part and cached part together).
#ifndef MP4MUX_TESTS_ENGINE_RECORDING_MUX_HARNESS_H
#define MP4MUX_TESTS_ENGINE_RECORDING_MUX_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/mp4mux.h"
#include "engine/mux_inst.h"
#include "engine/sample_table.h"
#include "support/test_callbacks.h"

namespace mp4mux_test {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t fourcc(const char (&sz)[5]) { return MP4MUX_FOURCC(sz[0], sz[1], sz[2], sz[3]); }

MuxStreamInfo videoSource(uint32_t u32Id, const char (&szFourcc)[5], const Bytes* pConfig = nullptr);
MuxStreamInfo audioSource(uint32_t u32Id, uint32_t u32FormatTag, uint32_t u32Rate = 48000, uint32_t u32Channels = 2,
                          const Bytes* pConfig = nullptr);

uint32_t be32At(const Bytes& data, size_t pos);
uint64_t be64At(const Bytes& data, size_t pos);
std::vector<uint32_t> be32Words(const Bytes& data);

// Everything written through the stream so far: the file's bytes up to the
// window, then the window's.
Bytes streamBytes(const Bitstream& stBs, const std::string& sHostPath);
Bytes tableBytes(const SampleTable* pstTable);

class MuxHarness : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Fills the open record's common fields: output file "out.mp4" in the
  // temporary directory, the sources given, flags derived from them.
  MuxOpenParam openParam(uint32_t u32CacheSize = 65536);
  int32_t open(MuxOpenParam& stOpen) { return MP4MUX(MP4MUXOP_OPEN, m_hMux, &stOpen, nullptr); }
  int32_t openWith(uint32_t u32CacheSize = 65536, uint32_t u32Options = 0);
  int32_t put(MuxFrame& stFrame, uint64_t* pu64Estimate = nullptr) {
    return MP4MUX(MP4M_PUT_ONE_FRAME, m_hMux, &stFrame, pu64Estimate);
  }
  int32_t putVideo(const Bytes& data, uint32_t u32Ts, bool bSync = false, uint32_t u32Id = 1, uint32_t u32Cts = 0);
  int32_t putAudio(const Bytes& data, uint32_t u32Ts, uint32_t u32Id = 1);
  void destroy();

  MuxInst* inst() { return static_cast<MuxInst*>(m_hMux); }
  MuxTrack* track(uint32_t u32StreamType, uint32_t u32Id);
  std::string errorText();
  int32_t errorCode();
  Bytes outputBytes();
  std::string outPath() const { return m_dir.file("out.mp4"); }

  TempDir m_dir;
  MP4MUX_HANDLE m_hMux = nullptr;
  std::string m_sOut;
  std::vector<MuxStreamInfo> m_video;
  std::vector<MuxStreamInfo> m_audio;
};

}  // namespace mp4mux_test

#endif

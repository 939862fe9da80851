// Micro-benchmarks of the recording hot paths: frame intake, table appends,
// the trailer over spilled tables, the HEVC configuration record, the bit
// reader's Exp-Golomb code, one protected block and the records' CRC-32.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_io.h"
#include "bitstream/bit_reader.h"
#include "bitstream/bs_write.h"
#include "engine/config_record.h"
#include "engine/mp4mux.h"
#include "engine/mux_crc32.h"
#include "engine/mux_inst.h"
#include "engine/sample_table.h"
#include "platform/hsm/hsm_soft.h"
#include "protect/ksc_engine.h"
#include "protect/ksc_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPlainCache = 524288;  // what the component gives plain recordings
constexpr uint32_t kFrameMs = 33;
constexpr uint32_t kGop = 60;

std::string fixture(const char* pszName) { return std::string(MP4MUX_TEST_DATA) + "/" + pszName; }

const Bytes& avcConfig() {
  static const Bytes config = bench::leadingHeaders(bench::readFile(fixture("h264_main.264")), false);
  return config;
}

const Bytes& hevcConfig() {
  static const Bytes config = bench::leadingHeaders(bench::readFile(fixture("h265_main.265")), true);
  return config;
}

Bytes noise(size_t size, uint32_t seed) {
  Bytes out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

// A picture the way a recorder hands it over: either behind a 4-byte start
// code (the engine converts it) or already behind a 4-byte length.
Bytes picture(size_t size, bool bStartCode) {
  Bytes data = noise(size, static_cast<uint32_t>(size));
  // No start code may hide in the payload.
  for (size_t i = 2; i < data.size(); ++i) {
    if (data[i] <= 3 && data[i - 1] == 0 && data[i - 2] == 0) data[i] = 0x55;
  }
  const uint32_t u32Nal = static_cast<uint32_t>(size - 4);
  if (bStartCode) {
    data[0] = 0, data[1] = 0, data[2] = 0, data[3] = 1;
  } else {
    data[0] = static_cast<uint8_t>(u32Nal >> 24), data[1] = static_cast<uint8_t>(u32Nal >> 16);
    data[2] = static_cast<uint8_t>(u32Nal >> 8), data[3] = static_cast<uint8_t>(u32Nal);
  }
  data[4] = 0x65;
  return data;
}

// One H.264 recording into the sink, its spill files in a directory of its own.
class Recording {
 public:
  explicit Recording(uint32_t u32Cache = kPlainCache) {
    MuxCreateParam stCreate = bench::createParam(m_dir.path());
    if (MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &stCreate, &m_hMux) != 0) throw std::runtime_error("create");
    m_stVideo.u32TrackId = 1;
    m_stVideo.u32Width = 1920;
    m_stVideo.u32Height = 1080;
    m_stVideo.u32Fourcc = MP4MUX_FOURCC('a', 'v', 'c', '1');
    m_stVideo.pbyCodecPrivate = const_cast<uint8_t*>(avcConfig().data());
    m_stVideo.u32CodecPrivateSize = static_cast<uint32_t>(avcConfig().size());
    MuxOpenParam stOpen{};
    stOpen.pszFileName = m_sName.c_str();
    stOpen.u32Flags = MUX_OPEN_HAS_VIDEO;
    stOpen.u32VideoNum = 1;
    stOpen.pstVideo = &m_stVideo;
    stOpen.u32CacheSize = u32Cache;
    stOpen.u32Reserved0 = u32Cache;
    const uint32_t au32Time[7] = {2024, 0, 1, 1, 12, 0, 0};
    std::copy(std::begin(au32Time), std::end(au32Time), stOpen.au32Time);
    if (MP4MUX(MP4MUXOP_OPEN, m_hMux, &stOpen, nullptr) != 0) throw std::runtime_error("open");
  }
  ~Recording() { MP4MUX(MP4MUXOP_DESTROY_INSTANCE, m_hMux, nullptr, nullptr); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  int32_t put(const Bytes& data) {
    MuxFrame stFrame{};
    stFrame.pbyData = const_cast<uint8_t*>(data.data());
    stFrame.u32Length = static_cast<uint32_t>(data.size());
    stFrame.u32StreamType = MUX_STREAM_VIDEO;
    stFrame.u32TrackId = 1;
    stFrame.u32Timestamp = m_u32Frame * kFrameMs;
    stFrame.u32CompositionTime = stFrame.u32Timestamp;
    stFrame.u32Flags = m_u32Frame % kGop == 0 ? MUX_FRAME_SYNC : 0;
    ++m_u32Frame;
    uint64_t u64Estimate = 0;
    return MP4MUX(MP4M_PUT_ONE_FRAME, m_hMux, &stFrame, &u64Estimate);
  }
  int32_t finish() {
    MuxFinishParam stFinish{};
    stFinish.u32EndTime = m_u32Frame * kFrameMs;
    return MP4MUX(MP4M_FINISH_SOURCE, m_hMux, &stFinish, nullptr);
  }
  MuxInst* inst() { return static_cast<MuxInst*>(m_hMux); }

 private:
  bench::TempDir m_dir;
  std::string m_sName = m_dir.path() + "/out.mp4";
  MP4MUX_HANDLE m_hMux = nullptr;
  MuxStreamInfo m_stVideo{};
  uint32_t m_u32Frame = 0;
};

// The same frame put again and again into one recording.
void putFrames(benchmark::State& state, const Bytes& data, const char* pszLabel) {
  Recording rec;
  for (auto _ : state) {
    if (rec.put(data) < 0) {
      state.SkipWithError("put failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
  state.SetLabel(pszLabel);
}

// Arguments: frame size in bytes, 1 for start-code input.
void BM_PutOneFrame(benchmark::State& state) {
  const bool bStartCode = state.range(1) != 0;
  putFrames(state, picture(static_cast<size_t>(state.range(0)), bStartCode),
            bStartCode ? "start code" : "length prefix");
}
// 400 bytes: a 320x240 picture at 100 kbit/s; 36 KiB: 1080p at 8 Mbit/s.
BENCHMARK(BM_PutOneFrame)->ArgNames({"bytes", "annexb"})->ArgsProduct({{400, 36864}, {0, 1}});

// A start-code picture as encoders deliver it: an access unit delimiter, an
// SEI and four slices, each behind its own start code.
Bytes slicedPicture(size_t size) {
  Bytes data = picture(size, true);
  const size_t units[] = {6, 30, size / 4, size / 2, size * 3 / 4};
  for (size_t at : units) {
    data[at] = 0, data[at + 1] = 0, data[at + 2] = 1, data[at + 3] = 0x41;
  }
  data[4] = 0x09;
  return data;
}

// Argument: frame size in bytes.
void BM_PutOneFrameSliced(benchmark::State& state) {
  putFrames(state, slicedPicture(static_cast<size_t>(state.range(0))), "AUD, SEI, 4 slices");
}
BENCHMARK(BM_PutOneFrameSliced)->ArgName("bytes")->Arg(400)->Arg(36864);

// One chunk offset and one sample size, as every frame appends, into a
// table whose slice overflows into its spill file.
void BM_TableAppend(benchmark::State& state) {
  Recording rec;
  MuxTrack* pstTrack = rec.inst()->apstTrack[1] != nullptr ? rec.inst()->apstTrack[1] : rec.inst()->apstTrack[0];
  Bitstream* pstStco = &pstTrack->pstStco->stBs;
  Bitstream* pstStsz = &pstTrack->pstStsz->stBs;
  uint64_t u64Offset = 48;
  for (auto _ : state) {
    if (mp4mux_bs_write_be64(pstStco, u64Offset) < 0 || mp4mux_bs_write_be32(pstStsz, 4000) < 0) {
      state.SkipWithError("append failed");
      break;
    }
    u64Offset += 4000;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TableAppend);

// A run appended to a decoding-time table.
void BM_TablePutRun(benchmark::State& state) {
  Recording rec;
  MuxTrack* pstTrack = rec.inst()->apstTrack[1] != nullptr ? rec.inst()->apstTrack[1] : rec.inst()->apstTrack[0];
  uint32_t u32Count = 0;
  for (auto _ : state) {
    if (sampleTablePutRun(pstTrack->pstStts, ++u32Count, 33) < 0) {
      state.SkipWithError("put run failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TablePutRun);

// The trailer of a recording of a million samples whose tables spilled:
// every table is read back from its spill file into moov.
void BM_TrailerMillionSpilled(benchmark::State& state) {
  constexpr uint32_t kSamples = 1000000;
  const Bytes data = picture(64, false);
  for (auto _ : state) {
    state.PauseTiming();
    {
      Recording rec(65536);
      for (uint32_t i = 0; i < kSamples; ++i) {
        if (rec.put(data) < 0) {
          state.SkipWithError("put failed");
          break;
        }
      }
      state.ResumeTiming();
      if (rec.finish() < 0) state.SkipWithError("finish failed");
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
  // 64 bytes of mdat and 12 bytes of stsz and co64 per sample, so about
  // 76 MB: the proof that the samples all reached the file.
  state.counters["file_MB"] = static_cast<double>(bench::lastSinkSize()) / 1e6;
}
BENCHMARK(BM_TrailerMillionSpilled)->Unit(benchmark::kMillisecond)->Iterations(5);

// The hvcC record from the VPS, SPS and PPS of the committed H.265 stream,
// into a memory stream.
void BM_WriteBoxHvcc(benchmark::State& state) {
  const Bytes& config = hevcConfig();
  Recording rec;
  MuxInst* pstInst = rec.inst();
  std::array<uint8_t, 4096> abyOut{};
  Bitstream stMem{};
  stMem.pstCallbacks = muxCallbacks(pstInst);
  stMem.pstLastError = &pstInst->stLastError;
  Bitstream* pstSaved = pstInst->pstBs;
  pstInst->pstBs = &stMem;
  for (auto _ : state) {
    mp4mux_open_bitstream_from_external_memory(&stMem, abyOut.data(), abyOut.size(), nullptr);
    if (WriteBoxHvcc(pstInst, config.data(), static_cast<uint32_t>(config.size())) != 0) {
      state.SkipWithError("WriteBoxHvcc failed");
      break;
    }
    benchmark::DoNotOptimize(abyOut.data());
  }
  pstInst->pstBs = pstSaved;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteBoxHvcc);

// ue(v) codes of values 0 to 255 packed back to back.
void BM_ReadUe(benchmark::State& state) {
  constexpr uint32_t kCodes = 4096;
  Bytes buf(kCodes * 4 + 8, 0);
  uint64_t u64Bit = 0;
  for (uint32_t i = 0; i < kCodes; ++i) {
    const uint32_t v = (i * 37) % 256 + 1;  // value + 1
    const uint32_t u32Len = 32 - static_cast<uint32_t>(__builtin_clz(v));
    u64Bit += u32Len - 1;  // leading zeros
    for (uint32_t b = 0; b < u32Len; ++b, ++u64Bit) {
      if ((v >> (u32Len - 1 - b)) & 1) buf[u64Bit / 8] |= static_cast<uint8_t>(0x80 >> (u64Bit % 8));
    }
  }
  Bitstream stBs{};
  for (auto _ : state) {
    mp4mux_bs_init(&stBs, buf.data(), static_cast<uint32_t>(buf.size() * 8));
    uint32_t u32Sum = 0;
    for (uint32_t i = 0; i < kCodes; ++i) u32Sum += mp4mux_bs_read_ue(&stBs);
    benchmark::DoNotOptimize(u32Sum);
  }
  state.SetItemsProcessed(state.iterations() * kCodes);
}
BENCHMARK(BM_ReadUe);

// One 64 KiB block through the software security module.
void BM_ProtectedBlock(benchmark::State& state) {
  bench::TempDir dir;
  const std::string sOtp = dir.path() + "/otp.bin";
  const Bytes wrapped = noise(16, 1), wrapKey = noise(16, 2), iv = noise(16, 3);
  if (hsm_soft_install(sOtp.c_str()) != 0) {
    state.SkipWithError("hsm_soft_install failed");
    return;
  }
  const KscInitParams stParams = {wrapped.data(), 0, wrapKey.data(), 16, iv.data(), 16};
  if (ovu_ksc_5078_init(&stParams, KSC_KEY_SOURCE_DATA_KEY, 0, 1) != 0) {
    hsm_soft_uninstall();
    state.SkipWithError("ovu_ksc_5078_init failed");
    return;
  }
  const Bytes block = noise(KSC_BLOCK_SIZE, 4);
  for (auto _ : state) {
    if (ovu_ksc_5078_encryption_process(block.data(), KSC_BLOCK_SIZE, 0) != KSC_BLOCK_SIZE) {
      state.SkipWithError("block run failed");
      break;
    }
    ovu_ksc_5078_get_ivd_size_clear(0);
  }
  ovu_ksc_5078_close();
  hsm_soft_uninstall();
  state.SetBytesProcessed(state.iterations() * KSC_BLOCK_SIZE);
}
BENCHMARK(BM_ProtectedBlock);

// The CRC-32 of the recovery records, each way this processor has (way 0:
// the tables, 1: carry-less multiply, 2: the ARMv8 CRC instructions). A
// record of the 60-minute bench input is about 1.9 KB.
void BM_Crc32(benchmark::State& state) {
  const auto eWay = static_cast<MuxCrcWay>(state.range(0));
  if (muxCrc32Available(eWay) == 0) {
    state.SkipWithError("not on this processor");
    return;
  }
  const Bytes data = noise(static_cast<size_t>(state.range(1)), 5);
  uint32_t u32Crc = 0;
  for (auto _ : state) {
    u32Crc = muxCrc32Way(eWay, u32Crc, data.data(), data.size());
    benchmark::DoNotOptimize(u32Crc);
  }
  state.SetBytesProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_Crc32)
    ->ArgNames({"way", "bytes"})
    ->ArgsProduct({{MUX_CRC_TABLES, MUX_CRC_CLMUL, MUX_CRC_ARMV8}, {1900, 1 << 20}});

}  // namespace

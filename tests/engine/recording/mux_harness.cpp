/*
 * Builds the stream descriptions, opens the muxer, feeds it frames and reads its state back for
 * the tests. SetUp() creates an instance, the test fills m_video and m_audio, and openParam()
 * points the open request at them. The put helpers turn plain bytes into frames, while track(),
 * tableBytes() and outputBytes() look into the live instance and so have to be called before
 * destroy().
 */
#include "engine/recording/mux_harness.h"

#include <algorithm>
#include <cstdio>

namespace mp4mux_test {

// The array reference accepts only a four-character literal with its terminator. The configuration
// is borrowed, not copied, so pConfig must stay alive while the description is in use.
MuxStreamInfo videoSource(uint32_t u32Id, const char (&szFourcc)[5], const Bytes* pConfig) {
  MuxStreamInfo s{};
  s.u32TrackId = u32Id;
  s.u32Width = 320;
  s.u32Height = 240;
  s.u32Fourcc = fourcc(szFourcc);
  if (pConfig != nullptr) {
    s.pbyCodecPrivate = const_cast<uint8_t*>(pConfig->data());
    s.u32CodecPrivateSize = static_cast<uint32_t>(pConfig->size());
  }
  return s;
}

MuxStreamInfo audioSource(uint32_t u32Id, uint32_t u32FormatTag, uint32_t u32Rate, uint32_t u32Channels,
                          const Bytes* pConfig) {
  MuxStreamInfo s{};
  s.u32TrackId = u32Id;
  s.u32SampleRate = u32Rate;
  s.u32BitsPerSample = 16;
  s.u32Channels = u32Channels;
  s.u32FormatTag = u32FormatTag;
  s.abyLanguage[0] = 'u';
  s.abyLanguage[1] = 'n';
  s.abyLanguage[2] = 'd';
  if (pConfig != nullptr) {
    s.pbyCodecPrivate = const_cast<uint8_t*>(pConfig->data());
    s.u32CodecPrivateSize = static_cast<uint32_t>(pConfig->size());
  }
  return s;
}

uint32_t be32At(const Bytes& d, size_t p) {
  // at() throws if the data is too short instead of reading past the end. Each byte is widened
  // before the shift, as a byte of 0x80 or more moved up by 24 would not fit a signed int.
  return (uint32_t{d.at(p)} << 24) | (uint32_t{d.at(p + 1)} << 16) | (uint32_t{d.at(p + 2)} << 8) | d.at(p + 3);
}

uint64_t be64At(const Bytes& d, size_t p) { return (uint64_t{be32At(d, p)} << 32) | be32At(d, p + 4); }

// One to three bytes left over at the end are dropped, so 10 bytes give two words.
std::vector<uint32_t> be32Words(const Bytes& d) {
  std::vector<uint32_t> words;
  for (size_t p = 0; p + 4 <= d.size(); p += 4) words.push_back(be32At(d, p));
  return words;
}

// A stream is the first s64BufFilePos bytes of its file followed by u32BufPos bytes from its
// memory window. Without a file, the window is everything.
Bytes streamBytes(const Bitstream& stBs, const std::string& sHostPath) {
  Bytes data;
  if (stBs.pvFile != nullptr) {
    // Bytes still in the stdio buffer would be missing from a separate read of the file.
    fflush(static_cast<FILE*>(stBs.pvFile));
    data = readFile(sHostPath);
    // The file may reach beyond the point where the window begins, and those bytes are not part of
    // the stream. With a file position of 64 and 10 bytes in the window, the result has 74.
    data.resize(static_cast<size_t>(stBs.s64BufFilePos));
  }
  if (stBs.pbyBuf != nullptr) data.insert(data.end(), stBs.pbyBuf, stBs.pbyBuf + stBs.u32BufPos);
  return data;
}

Bytes tableBytes(const SampleTable* pstTable) { return streamBytes(pstTable->stBs, hostPath(pstTable->szPath)); }

void MuxHarness::SetUp() {
  resetCallbacks();
  setSpillDir(m_dir.path());
  m_sOut = outPath();
  MuxCreateParam p = createParam();
  ASSERT_EQ(MP4MUX(MP4MUXOP_CREATE_INSTANCE, nullptr, &p, &m_hMux), 0);
}

// Injected failures stay armed while the instance is destroyed and are cleared afterwards.
void MuxHarness::TearDown() {
  destroy();
  clearFailures();
}

// Clearing the handle lets a test destroy the instance itself, after which TearDown() has nothing
// left to do.
void MuxHarness::destroy() {
  if (m_hMux != nullptr) {
    EXPECT_EQ(MP4MUX(MP4MUXOP_DESTROY_INSTANCE, m_hMux, nullptr, nullptr), 0);
    m_hMux = nullptr;
  }
}

// The result points into m_sOut, m_video and m_audio, so these must not change between this call
// and the open. The stream flags follow from which vectors are filled.
MuxOpenParam MuxHarness::openParam(uint32_t u32CacheSize) {
  MuxOpenParam p{};
  p.pszFileName = m_sOut.c_str();
  p.u32VideoNum = static_cast<uint32_t>(m_video.size());
  p.pstVideo = m_video.empty() ? nullptr : m_video.data();
  p.u32AudioNum = static_cast<uint32_t>(m_audio.size());
  p.pstAudio = m_audio.empty() ? nullptr : m_audio.data();
  p.u32Flags = (m_video.empty() ? 0 : MUX_OPEN_HAS_VIDEO) | (m_audio.empty() ? 0 : MUX_OPEN_HAS_AUDIO);
  p.u32CacheSize = u32CacheSize;
  // A fixed time instead of the clock, so the same test passes the same values in every run.
  const uint32_t au32Time[7] = {2022, 7, 18, 4, 17, 53, 0};
  std::copy(std::begin(au32Time), std::end(au32Time), p.au32Time);
  return p;
}

int32_t MuxHarness::openWith(uint32_t u32CacheSize, uint32_t u32Options) {
  MuxOpenParam p = openParam(u32CacheSize);
  p.u32Options = u32Options;
  return open(p);
}

// The frame is local, so the length and timestamp the muxer writes back are lost. Tests that check
// them build their own MuxFrame.
int32_t MuxHarness::putVideo(const Bytes& data, uint32_t u32Ts, bool bSync, uint32_t u32Id, uint32_t u32Cts) {
  MuxFrame f{};
  f.pbyData = const_cast<uint8_t*>(data.data());
  f.u32Length = static_cast<uint32_t>(data.size());
  f.u32StreamType = MUX_STREAM_VIDEO;
  f.u32TrackId = u32Id;
  f.u32Timestamp = u32Ts;
  f.u32CompositionTime = u32Cts;
  f.u32Flags = bSync ? MUX_FRAME_SYNC : 0;
  return put(f);
}

int32_t MuxHarness::putAudio(const Bytes& data, uint32_t u32Ts, uint32_t u32Id) {
  MuxFrame f{};
  f.pbyData = const_cast<uint8_t*>(data.data());
  f.u32Length = static_cast<uint32_t>(data.size());
  f.u32StreamType = MUX_STREAM_AUDIO;
  f.u32TrackId = u32Id;
  f.u32Timestamp = u32Ts;
  return put(f);
}

// Type and ID must both match, and unused slots are skipped. Without a match the result is null,
// so a caller has to ask for a track it has opened.
MuxTrack* MuxHarness::track(uint32_t u32StreamType, uint32_t u32Id) {
  for (MuxTrack* t : inst()->apstTrack) {
    if (t != nullptr && t->u32StreamType == u32StreamType && t->u32TrackId == u32Id) return t;
  }
  return nullptr;
}

std::string MuxHarness::errorText() {
  MuxErrorInfo info{};
  EXPECT_EQ(MP4MUX(MP4MUXOP_GET_LAST_ERROR, m_hMux, nullptr, &info), 0);
  return info.pszText != nullptr ? info.pszText : "";
}

int32_t MuxHarness::errorCode() {
  MuxErrorInfo info{};
  EXPECT_EQ(MP4MUX(MP4MUXOP_GET_LAST_ERROR, m_hMux, nullptr, &info), 0);
  return info.s32Code;
}

Bytes MuxHarness::outputBytes() { return streamBytes(inst()->stOutBs, m_sOut); }

}  // namespace mp4mux_test

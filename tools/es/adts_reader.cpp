/*
 * Walks an ADTS stream header by header and hands out the raw AAC frames between the headers.
 * Construction parses the first header into first_, the reference that later headers are compared
 * with. Each next() call then holds a frame and the two bytes after it in the window, checks both,
 * and moves pos_ past the frame. The first problem sets error_ and done_, after which no more
 * frames come out.
 */
#include "es/adts_reader.h"

#include <array>
#include <string>
#include <utility>

namespace mp4rec {

namespace {

constexpr uint32_t kFixedHeaderSize = 7;
constexpr uint32_t kCrcSize = 2;
constexpr std::array<uint32_t, 13> kSampleRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                   22050, 16000, 12000, 11025, 8000,  7350};
// Indexed by the channel configuration, which equals the channel count except that 7 means 8
// channels.
constexpr std::array<uint32_t, 8> kChannels = {0, 1, 2, 3, 4, 5, 6, 8};

}  // namespace

// Fields are written to h while the checks are still running, so h may be half filled unless the
// result is nullptr.
const char* parseAdtsHeader(Bytes b, AdtsHeader& h) {
  if (b.size() < kFixedHeaderSize) return "truncated ADTS header";
  if (b[0] != 0xff || (b[1] & 0xf0) != 0xf0) return "no ADTS sync word";
  if ((b[1] & 0x06) != 0) return "bad ADTS layer";
  const bool protectionAbsent = b[1] & 0x01;
  h.objectType = ((b[2] >> 6) & 0x03) + 1;
  h.samplingIndex = (b[2] >> 2) & 0x0f;
  h.channelConfig = ((b[2] & 0x01) << 2) | (b[3] >> 6);
  // The 13-bit length is spread over three bytes as 2 + 8 + 3 bits: low bits 1 in b[3], 0x20 in
  // b[4] and 0x40 in b[5] give 2048 + 256 + 2 = 2306.
  h.frameLength = ((b[3] & 0x03u) << 11) | (uint32_t{b[4]} << 3) | (b[5] >> 5);
  // The field holds the number of raw data blocks minus one, so 0 stands for a single block.
  const uint32_t rawBlocks = b[6] & 0x03;
  h.headerSize = kFixedHeaderSize + (protectionAbsent ? 0 : kCrcSize);
  // Must come before the table lookup below: four bits reach 15, but the table ends at index 12.
  if (h.samplingIndex >= kSampleRates.size()) return "bad ADTS sampling frequency index";
  if (h.channelConfig == 0) return "ADTS channel configuration 0 is not supported";
  if (rawBlocks != 0) return "ADTS frames with several raw data blocks are not supported";
  if (h.frameLength <= h.headerSize) return "bad ADTS frame length";
  h.sampleRate = kSampleRates[h.samplingIndex];
  h.channels = kChannels[h.channelConfig];
  return nullptr;
}

AdtsReader::AdtsReader(Bytes data) : window_(std::make_unique<InputWindow>(data)) { checkStart(); }

AdtsReader::AdtsReader(const ByteSource& source, uint64_t readSize)
    : window_(std::make_unique<InputWindow>(source, readSize)) {
  checkStart();
}

void AdtsReader::checkStart() {
  // Asks for the longest header, 9 bytes. A shorter input does not fail here; the parser reports
  // it as truncated.
  if (!hold(kFixedHeaderSize + kCrcSize)) return;
  if (window_->size() == 0) {
    fail(0, "empty file");
    return;
  }
  if (const char* why = parseAdtsHeader(window_->from(0), first_)) fail(0, why);
}

bool AdtsReader::hold(uint64_t length) {
  if (window_->hold(pos_, pos_ + length)) return true;
  fail(pos_, window_->problem());
  return false;
}

void AdtsReader::fail(uint64_t offset, std::string message) {
  error_ = EsError{offset, std::move(message)};
  done_ = true;
}

std::optional<AacFrame> AdtsReader::next() {
  // A stream's size is known once its end has been read.
  if (done_ || !hold(kFixedHeaderSize + kCrcSize) || pos_ >= window_->size()) {
    done_ = true;
    return std::nullopt;
  }
  AdtsHeader h;
  if (const char* why = parseAdtsHeader(window_->from(pos_), h)) {
    fail(pos_, why);
    return std::nullopt;
  }
  if (h.objectType != first_.objectType || h.samplingIndex != first_.samplingIndex ||
      h.channelConfig != first_.channelConfig) {
    fail(pos_, "ADTS parameters change within the stream");
    return std::nullopt;
  }
  // A frame is only as good as the header after it: when garbage starts
  // inside a frame, its length still points past it, and the frame itself
  // holds the first bytes of the garbage.
  const uint64_t next = pos_ + h.frameLength;
  // The two extra bytes are the sync word of the next header, which is checked before this frame
  // is given out.
  if (!hold(h.frameLength + 2)) return std::nullopt;
  const uint64_t size = window_->size();
  if (h.frameLength > size - pos_) {
    fail(pos_, "truncated ADTS frame");
    return std::nullopt;
  }
  const InputWindow& w = *window_;
  // A frame that ends exactly at the end of the input needs no successor, but even a single byte
  // left over there is an error, and the frame before it is withheld.
  if (next < size && (size - next < 2 || w[next] != 0xFF || (w[next + 1] & 0xF0) != 0xF0)) {
    fail(next, "no ADTS sync word after the frame at byte " + std::to_string(pos_));
    return std::nullopt;
  }
  AacFrame frame;
  frame.headerOffset = pos_;
  frame.offset = pos_ + h.headerSize;
  frame.data = w.bytes(frame.offset, h.frameLength - h.headerSize);
  pos_ += h.frameLength;
  return frame;
}

}  // namespace mp4rec

/*
 * Tests raw bytes against the signatures of WAV, ADTS and Annex B video, in that order, and stops
 * at the first that fits. The ByteSource overload of detect reads the head of the input and passes
 * it to the Bytes overload, which runs the tests. NAL unit headers are tried against both video
 * codecs at once, since either may fit. The extension settles the answer only when both codecs fit
 * or no test does.
 */
#include "es/es_detect.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "es/adts_reader.h"
#include "es/start_code.h"

namespace mp4rec {

namespace {

constexpr uint64_t kProbeBytes = 1 << 20;
constexpr unsigned kProbeNalUnits = 16;

struct Extension {
  std::string_view ext;
  EsKind kind;
};

// Entries are lower case and keep the dot, because kindFromExtension compares them with a lowered
// extension that starts at its dot.
constexpr std::array<Extension, 11> kExtensions = {{
    {".264", EsKind::h264},
    {".h264", EsKind::h264},
    {".avc", EsKind::h264},
    {".jsv", EsKind::h264},
    {".265", EsKind::h265},
    {".h265", EsKind::h265},
    {".hevc", EsKind::h265},
    {".aac", EsKind::aac},
    {".adts", EsKind::aac},
    {".wav", EsKind::wav},
    {".wave", EsKind::wav},
}};

bool isWav(Bytes d) {
  return d.size() >= 12 && std::equal(d.begin(), d.begin() + 4, "RIFF") &&
         std::equal(d.begin() + 8, d.begin() + 12, "WAVE");
}

// One good header followed by another (or by the end of a short file).
bool isAdts(Bytes d) {
  AdtsHeader first;
  if (parseAdtsHeader(d, first) != nullptr) return false;
  // The next header would lie at or past the end, so one has to do: a 371-byte frame in 371 bytes
  // passes.
  if (first.frameLength >= d.size()) return true;
  AdtsHeader second;
  return parseAdtsHeader(d.subspan(first.frameLength), second) == nullptr &&
         second.samplingIndex == first.samplingIndex && second.channelConfig == first.channelConfig;
}

// Rejects bytes that cannot begin an H.264 unit: 0x67 (type 7, nal_ref_idc 3) passes, while 0x40,
// the first byte of an H.265 VPS, gives type 0 and fails.
bool plausibleAvcHeader(uint8_t b0) {
  if (b0 & 0x80) return false;
  const unsigned type = b0 & 0x1f;
  const bool reference = (b0 & 0x60) != 0;
  if (type == 0 || (type >= 16 && type <= 18) || type > 21) return false;
  if (type == 5 || type == 7 || type == 8) return reference;
  if (type == 6 || (type >= 9 && type <= 12)) return !reference;
  return true;
}

bool plausibleHevcHeader(uint8_t b0, uint8_t b1) {
  if (b0 & 0x80) return false;
  const unsigned type = (b0 >> 1) & 0x3f;
  // The six-bit layer id straddles both bytes: the low bit of b0 is its top bit.
  const unsigned layer = ((b0 & 1u) << 5) | (b1 >> 3);
  const unsigned tidPlus1 = b1 & 7;
  if (layer != 0 || tidPlus1 == 0) return false;
  const bool known = type <= 9 || (type >= 16 && type <= 21) || (type >= 32 && type <= 40);
  if (!known) return false;
  // IRAP pictures, VPS and SPS have TemporalId 0.
  if ((type >= 16 && type <= 21) || type == 32 || type == 33) return tidPlus1 == 1;
  return true;
}

// Both, one or neither of the two codecs fit the first NAL unit headers.
void probeAnnexB(Bytes d, bool& avc, bool& hevc) {
  avc = hevc = false;
  const Bytes probe = d.first(std::min<uint64_t>(d.size(), kProbeBytes));
  NalScanner scanner(probe);
  if (scanner.leadingGarbage() < probe.size()) return;
  NalUnit nal;
  unsigned seen = 0;
  avc = hevc = true;
  while (seen < kProbeNalUnits && (avc || hevc) && scanner.next(nal)) {
    const uint64_t length = nal.end - nal.payload;
    // An empty unit has no header byte to read and does not count towards the limit.
    if (length == 0) continue;
    ++seen;
    avc = avc && plausibleAvcHeader(probe[nal.payload]);
    hevc = hevc && length >= 2 && plausibleHevcHeader(probe[nal.payload], probe[nal.payload + 1]);
  }
  // With no unit seen both flags are still true from their start value, which detect would take
  // for a tie.
  if (seen == 0) avc = hevc = false;
}

}  // namespace

const char* kindName(EsKind kind) {
  switch (kind) {
    case EsKind::h264: return "H.264";
    case EsKind::h265: return "H.265";
    case EsKind::aac: return "AAC (ADTS)";
    case EsKind::wav: return "PCM WAV";
    case EsKind::unknown: break;
  }
  return "unknown";
}

EsKind kindFromExtension(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory, as in "a.264/clip".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return EsKind::unknown;
  std::string ext(path.substr(dot));
  // std::tolower is undefined for most negative values, hence the unsigned char parameter.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const Extension& e : kExtensions) {
    if (e.ext == ext) return e.kind;
  }
  return EsKind::unknown;
}

EsKind detect(Bytes data, std::string_view path) {
  const EsKind byName = kindFromExtension(path);
  if (isWav(data)) return EsKind::wav;
  if (isAdts(data)) return EsKind::aac;
  bool avc = false;
  bool hevc = false;
  probeAnnexB(data, avc, hevc);
  if (avc && hevc) return (byName == EsKind::h264 || byName == EsKind::h265) ? byName : EsKind::unknown;
  if (avc) return EsKind::h264;
  if (hevc) return EsKind::h265;
  return byName;
}

EsKind detect(const ByteSource& source, std::string_view path) {
  // Every test looks at most at the probe's bytes (and the file's end
  // only when the file is shorter).
  std::vector<uint8_t> head(std::min<uint64_t>(source.size(), kProbeBytes));
  const int64_t got = source.readSome(0, head.data(), head.size(), head.size());
  if (got < 0) return EsKind::unknown;
  // After a short read the zeros left in the tail must not be tested as content.
  head.resize(static_cast<size_t>(got));
  return detect(Bytes(head), path);
}

}  // namespace mp4rec

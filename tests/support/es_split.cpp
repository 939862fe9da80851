/*
 * Cuts raw elementary streams and WAV files into access units and audio frames for tests. Video
 * bytes pass through splitNalUnits, then splitVideo groups the NAL units into pictures, gathers
 * the decoder configuration and works out the display order. For that, a small bit reader walks
 * the parameter sets and slice headers just far enough to reach the picture order count, on data
 * with its emulation prevention bytes removed. Parameter sets must be parsed before the slices
 * that depend on them, as they give field widths and optional fields. The audio splitters walk
 * length-prefixed frames or chunks. Most malformed input ends in std::runtime_error.
 */
#include "support/es_split.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "codec/aac_config.h"

namespace es {
namespace {

// H.264 nal_unit_type values.
constexpr uint32_t kAvcSliceFirst = 1;
constexpr uint32_t kAvcIdr = 5;
constexpr uint32_t kAvcSei = 6;
constexpr uint32_t kAvcSps = 7;
constexpr uint32_t kAvcPps = 8;
constexpr uint32_t kAvcAud = 9;
constexpr uint32_t kAvcPrefixFirst = 14;
constexpr uint32_t kAvcPrefixLast = 18;

// H.265 nal_unit_type values.
constexpr uint32_t kHevcVclLast = 31;
constexpr uint32_t kHevcIrapFirst = 16;
constexpr uint32_t kHevcIrapLast = 21;
constexpr uint32_t kHevcVps = 32;
constexpr uint32_t kHevcSps = 33;
constexpr uint32_t kHevcPps = 34;
constexpr uint32_t kHevcAud = 35;
constexpr uint32_t kHevcPrefixSei = 39;

// Most-significant-bit-first reader over an RBSP.
struct Bits {
  const std::vector<uint8_t>& data;
  size_t pos = 0;

  uint32_t bit() {
    if (pos / 8 >= data.size()) throw std::runtime_error("bit reader past the end");
    const uint32_t b = (data[pos / 8] >> (7 - pos % 8)) & 1;
    ++pos;
    return b;
  }
  // n may be up to 32. Larger counts would shift the first bits out of the result. With n = 0
  // nothing is read and the result is 0.
  uint32_t bits(uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  // Unsigned Exp-Golomb: the loop counts leading zeros and also consumes the 1 that ends them,
  // then as many bits again follow. For 00101, zeros is 2, the base is 3 and the last two bits add
  // 1, giving 4. A single 1 bit gives 0.
  uint32_t ue() {
    uint32_t zeros = 0;
    while (bit() == 0) {
      // Keeps the shift below 32, where it would be undefined, and stops on a long run of zeros
      // that can't be a valid code.
      if (++zeros > 31) throw std::runtime_error("bad Exp-Golomb code");
    }
    return ((1u << zeros) - 1) + bits(zeros);
  }
  // Maps the unsigned codes 0, 1, 2, 3, 4 to 0, 1, -1, 2, -2: odd codes are positive and even ones
  // are negative or zero.
  int32_t se() {
    const uint32_t k = ue();
    return (k & 1) != 0 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
};

// Drops the 03 that an encoder inserts after two zero bytes, so 00 00 03 01 becomes 00 00 01.
// Header fields have to be read from this form, since an inserted byte would shift the bits after
// it. NalUnit::data itself stays escaped.
std::vector<uint8_t> unescape(const std::vector<uint8_t>& nal) {
  std::vector<uint8_t> out;
  out.reserve(nal.size());
  uint32_t zeros = 0;
  for (uint8_t b : nal) {
    if (zeros >= 2 && b == 3) {
      // Counting restarts after a dropped byte, so 00 00 03 00 00 03 loses both of its 03 bytes.
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

bool isVcl(uint32_t type, VideoCodec codec) {
  return codec == VideoCodec::H264 ? (type >= kAvcSliceFirst && type <= kAvcIdr) : type <= kHevcVclLast;
}

bool isKey(uint32_t type, VideoCodec codec) {
  return codec == VideoCodec::H264 ? type == kAvcIdr : (type >= kHevcIrapFirst && type <= kHevcIrapLast);
}

// Tells whether this type opens a new access unit once the current one holds a slice. splitVideo
// checks that condition, because several of these units may precede the first slice of the same
// picture. Suffix SEI is absent from the H.265 list, so it stays with the picture it follows.
bool startsAccessUnit(uint32_t type, VideoCodec codec) {
  if (codec == VideoCodec::H264) {
    return type == kAvcAud || type == kAvcSps || type == kAvcPps || type == kAvcSei ||
           (type >= kAvcPrefixFirst && type <= kAvcPrefixLast);
  }
  return type == kHevcAud || type == kHevcVps || type == kHevcSps || type == kHevcPps || type == kHevcPrefixSei;
}

bool firstSliceOfPicture(const NalUnit& nal, VideoCodec codec) {
  // first_mb_in_slice == 0 is the single bit '1'; first_slice_segment_in_pic_flag is one bit.
  const size_t header = codec == VideoCodec::H264 ? 1 : 2;
  return nal.data.size() > header && (nal.data[header] & 0x80) != 0;
}

// The SPS values that decide how pocLsb walks a slice header. The defaults for the colour plane
// flag and log2MaxPocLsb remain when the SPS doesn't carry those fields.
struct AvcSps {
  uint32_t log2MaxFrameNum = 4;
  uint32_t pocType = 0;
  uint32_t log2MaxPocLsb = 4;
  bool frameMbsOnly = true;
  bool separateColourPlane = false;
};

// Consumes one scaling list without keeping it. Once next becomes 0 the remaining entries repeat
// the last value and have no bits in the stream, so reading on would misplace later fields. For
// example, a first delta of -8 gives (8 - 8 + 256) % 256 = 0, and no further delta is read.
void skipScalingList(Bits& r, uint32_t size) {
  int32_t last = 8;
  int32_t next = 8;
  for (uint32_t j = 0; j < size; ++j) {
    if (next != 0) next = (last + r.se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

// Reads the fields in stream order up to frame_mbs_only_flag. Unneeded values must still be
// consumed, because Exp-Golomb codes vary in length and the position of a later field is known
// only after decoding those before it.
AvcSps parseAvcSps(const NalUnit& nal) {
  const std::vector<uint8_t> rbsp = unescape(nal.data);
  Bits r{rbsp, 8};
  AvcSps sps;
  const uint32_t profile = r.bits(8);
  r.bits(16);  // constraint flags, level_idc
  r.ue();      // seq_parameter_set_id
  // Only these profiles carry the chroma format, bit depths and scaling matrices. For others the
  // next code is already log2_max_frame_num_minus4.
  constexpr std::array<uint32_t, 12> kHighProfiles = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134};
  if (std::find(kHighProfiles.begin(), kHighProfiles.end(), profile) != kHighProfiles.end()) {
    const uint32_t chroma = r.ue();
    if (chroma == 3) sps.separateColourPlane = r.bit() != 0;
    r.ue();   // bit_depth_luma_minus8
    r.ue();   // bit_depth_chroma_minus8
    r.bit();  // qpprime_y_zero_transform_bypass_flag
    if (r.bit() != 0) {
      // 4:4:4 streams have four more 8x8 lists. The first six lists hold 16 coefficients, the rest
      // 64.
      const uint32_t lists = chroma == 3 ? 12 : 8;
      for (uint32_t i = 0; i < lists; ++i) {
        if (r.bit() != 0) skipScalingList(r, i < 6 ? 16 : 64);
      }
    }
  }
  sps.log2MaxFrameNum = r.ue() + 4;
  sps.pocType = r.ue();
  if (sps.pocType == 0) {
    sps.log2MaxPocLsb = r.ue() + 4;
  } else if (sps.pocType == 1) {
    r.bit();
    r.se();
    r.se();
    const uint32_t cycle = r.ue();
    for (uint32_t i = 0; i < cycle; ++i) r.se();
  }
  r.ue();   // max_num_ref_frames
  r.bit();  // gaps_in_frame_num_value_allowed_flag
  r.ue();   // pic_width_in_mbs_minus1
  r.ue();   // pic_height_in_map_units_minus1
  sps.frameMbsOnly = r.bit() != 0;
  return sps;
}

// Display indexes from (order key, decode index) pairs.
void assignDisplayOrder(VideoStream& stream, std::vector<std::pair<int64_t, size_t>>& order) {
  // Pairs compare by key first and decode index second, so pictures with equal keys keep their
  // decoding order. The rank after sorting is the display index, which makes the indexes dense
  // from 0 even where order counts advance in steps of 2.
  std::sort(order.begin(), order.end());
  for (size_t rank = 0; rank < order.size(); ++rank) {
    stream.units[order[rank].second].u32DisplayIndex = static_cast<uint32_t>(rank);
  }
}

// Walks the slice header to pic_order_cnt_lsb. The field exists at this place only for order count
// type 0, so splitVideo calls this path for that type alone. sps must be the one the slice refers
// to, as it sets the width of frame_num and of the result.
uint32_t pocLsb(const NalUnit& slice, const AvcSps& sps) {
  const std::vector<uint8_t> rbsp = unescape(slice.data);
  Bits r{rbsp, 8};
  r.ue();  // first_mb_in_slice
  r.ue();  // slice_type
  r.ue();  // pic_parameter_set_id
  if (sps.separateColourPlane) r.bits(2);
  r.bits(sps.log2MaxFrameNum);  // frame_num
  // Interlaced-capable streams have field_pic_flag here, and bottom_field_flag follows only when
  // it is set.
  if (!sps.frameMbsOnly && r.bit() != 0) r.bit();
  if (slice.u32Type == kAvcIdr) r.ue();  // idr_pic_id
  return r.bits(sps.log2MaxPocLsb);
}

// Presentation order of H.264 pictures from their picture order counts,
// restarting at each IDR picture.
void orderAvcPictures(VideoStream& stream, const AvcSps& sps) {
  const int32_t maxLsb = 1 << sps.log2MaxPocLsb;
  int32_t prevMsb = 0;
  int32_t prevLsb = 0;
  std::vector<std::pair<int64_t, size_t>> order;  // (period << 32 | poc, decode index)
  int64_t period = -1;
  for (size_t i = 0; i < stream.units.size(); ++i) {
    const AccessUnit& unit = stream.units[i];
    auto slice = std::find_if(unit.nals.begin(), unit.nals.end(),
                              [](const NalUnit& n) { return isVcl(n.u32Type, VideoCodec::H264); });
    if (slice == unit.nals.end()) throw std::runtime_error("access unit without slice");
    // An IDR picture resets the count, so later pictures would otherwise sort among earlier ones.
    // A new period puts them after everything before it.
    if (slice->u32Type == kAvcIdr) {
      ++period;
      prevMsb = 0;
      prevLsb = 0;
    }
    const auto lsb = static_cast<int32_t>(pocLsb(*slice, sps));
    int32_t msb = prevMsb;
    // A jump of half the range or more means the low bits wrapped. With maxLsb 16, going from 14
    // to 2 is a step forward: msb rises by 16 and the count is 18. Going from 2 to 14 is a step
    // back across zero: msb falls by 16 and the count is -2.
    if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) msb = prevMsb + maxLsb;
    if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) msb = prevMsb - maxLsb;
    // These two bits are nal_ref_idc. Pictures that aren't used for reference don't become the
    // base for the next count.
    if (((slice->data[0] >> 5) & 3) != 0) {
      prevMsb = msb;
      prevLsb = lsb;
    }
    // The added 2^31 centres the signed count in its period's 32-bit band, so a negative count
    // doesn't reach into the band of the period before.
    order.emplace_back((period << 32) + (msb + lsb) + (1ll << 31), i);
  }
  assignDisplayOrder(stream, order);
}

void appendWithStartCode(std::vector<uint8_t>& out, const std::vector<uint8_t>& nal, bool bShort = false) {
  constexpr std::array<uint8_t, 4> kStartCode = {0, 0, 0, 1};
  out.insert(out.end(), kStartCode.begin() + (bShort ? 1 : 0), kStartCode.end());
  out.insert(out.end(), nal.begin(), nal.end());
}

// Least significant byte first: bytes 44 AC give 0xAC44, which is 44100.
uint32_t le16(const std::vector<uint8_t>& b, size_t off) { return b[off] | (b[off + 1] << 8); }

uint32_t le32(const std::vector<uint8_t>& b, size_t off) { return le16(b, off) | (le16(b, off + 2) << 16); }

// What the H.265 slice header needs to reach slice_pic_order_cnt_lsb.
struct HevcParams {
  uint32_t log2MaxPocLsb = 4;
  bool separateColourPlane = false;
  bool outputFlagPresent = false;
  uint32_t extraSliceHeaderBits = 0;
};

// Skips the general profile and level, 96 bits in all, then the optional sub-layer data. The count
// comes from a 3-bit field, so it is at most 7 and fits the arrays.
void skipHevcProfileTierLevel(Bits& r, uint32_t maxSubLayersMinus1) {
  r.bits(8);  // profile space, tier, profile
  r.bits(32);
  r.bits(32);  // compatibility flags
  r.bits(16);  // constraint flags (48 bits with the word above's tail)
  r.bits(8);   // level
  std::array<uint32_t, 8> profilePresent{}, levelPresent{};
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = r.bit();
    levelPresent[i] = r.bit();
  }
  if (maxSubLayersMinus1 > 0) {
    // With any sub-layers present, the flag pairs are padded to eight entries. For a value of 2,
    // two pairs are read above and six are skipped here, 16 bits together.
    for (uint32_t i = maxSubLayersMinus1; i < 8; ++i) r.bits(2);
  }
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    // The presence flags for all sub-layers come before any of their data, which is why they are
    // stored first. A profile takes 88 bits and a level 8.
    if (profilePresent[i] != 0) {
      r.bits(32);
      r.bits(32);
      r.bits(24);
    }
    if (levelPresent[i] != 0) r.bits(8);
  }
}

void parseHevcSps(const NalUnit& nal, HevcParams& params) {
  const std::vector<uint8_t> rbsp = unescape(nal.data);
  Bits r{rbsp, 16};
  r.bits(4);  // sps_video_parameter_set_id
  const uint32_t maxSubLayersMinus1 = r.bits(3);
  r.bit();  // sps_temporal_id_nesting_flag
  skipHevcProfileTierLevel(r, maxSubLayersMinus1);
  r.ue();  // sps_seq_parameter_set_id
  if (r.ue() == 3) params.separateColourPlane = r.bit() != 0;
  r.ue();  // pic_width_in_luma_samples
  r.ue();  // pic_height_in_luma_samples
  if (r.bit() != 0) {
    for (int i = 0; i < 4; ++i) r.ue();  // conformance window
  }
  r.ue();  // bit_depth_luma_minus8
  r.ue();  // bit_depth_chroma_minus8
  params.log2MaxPocLsb = r.ue() + 4;
}

// Reads only the leading PPS fields. They decide which optional bits stand before the order count
// in hevcPocLsb.
void parseHevcPps(const NalUnit& nal, HevcParams& params) {
  const std::vector<uint8_t> rbsp = unescape(nal.data);
  Bits r{rbsp, 16};
  r.ue();   // pps_pic_parameter_set_id
  r.ue();   // pps_seq_parameter_set_id
  r.bit();  // dependent_slice_segments_enabled_flag
  params.outputFlagPresent = r.bit() != 0;
  params.extraSliceHeaderBits = r.bits(3);
}

// slice_pic_order_cnt_lsb of the first slice of a picture; 0 for IDR.
uint32_t hevcPocLsb(const NalUnit& slice, const HevcParams& params) {
  constexpr uint32_t kIdrWRadl = 19;
  constexpr uint32_t kIdrNLp = 20;
  // IDR slices have no order count field, so reading on would return unrelated bits.
  if (slice.u32Type == kIdrWRadl || slice.u32Type == kIdrNLp) return 0;
  const std::vector<uint8_t> rbsp = unescape(slice.data);
  Bits r{rbsp, 16};
  r.bit();                                                              // first_slice_segment_in_pic_flag (set)
  if (slice.u32Type >= kHevcIrapFirst && slice.u32Type <= 23) r.bit();  // no_output_of_prior_pics_flag
  r.ue();                                                               // slice_pic_parameter_set_id
  r.bits(params.extraSliceHeaderBits);                                  // slice_reserved_flag
  r.ue();                                                               // slice_type
  if (params.outputFlagPresent) r.bit();                                // pic_output_flag
  if (params.separateColourPlane) r.bits(2);
  return r.bits(params.log2MaxPocLsb);
}

// Presentation order of H.265 pictures from their picture order counts,
// restarting at each IDR or BLA picture. Parameter sets are taken as they
// come; the order counts against the previous picture of temporal layer 0
// that is no leading or sub-layer non-reference picture.
void orderHevcPictures(VideoStream& stream) {
  constexpr uint32_t kBlaFirst = 16;
  constexpr uint32_t kIdrLast = 20;
  constexpr uint32_t kRadlN = 6;
  constexpr uint32_t kRaslR = 9;
  constexpr uint32_t kSubLayerNonRefLast = 14;
  HevcParams params;
  int32_t prevMsb = 0;
  int32_t prevLsb = 0;
  int64_t period = -1;
  std::vector<std::pair<int64_t, size_t>> order;
  for (size_t i = 0; i < stream.units.size(); ++i) {
    const NalUnit* slice = nullptr;
    for (const NalUnit& nal : stream.units[i].nals) {
      // Parameters are updated before the slice header is read below, so sets sent in the same
      // access unit apply to its picture.
      if (nal.u32Type == kHevcSps) parseHevcSps(nal, params);
      if (nal.u32Type == kHevcPps) parseHevcPps(nal, params);
      if (slice == nullptr && isVcl(nal.u32Type, VideoCodec::H265)) slice = &nal;
    }
    if (slice == nullptr) throw std::runtime_error("access unit without slice");
    const int32_t maxLsb = 1 << params.log2MaxPocLsb;
    const auto lsb = static_cast<int32_t>(hevcPocLsb(*slice, params));
    int32_t msb = prevMsb;
    // A BLA or IDR picture opens a new period with a zero high part. The period < 0 case does the
    // same for the first unit, whatever its type. CRA pictures, type 21, continue the running
    // count.
    if ((slice->u32Type >= kBlaFirst && slice->u32Type <= kIdrLast) || period < 0) {
      ++period;
      msb = 0;
    } else if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) {
      msb = prevMsb + maxLsb;
    } else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) {
      msb = prevMsb - maxLsb;
    }
    // The header stores the temporal id plus one.
    const uint32_t temporalId = (slice->data[1] & 7u) - 1;
    const bool leading = slice->u32Type >= kRadlN && slice->u32Type <= kRaslR;
    // Up to type 14, even values mark pictures that others of the same sub-layer don't reference.
    const bool subLayerNonRef = slice->u32Type <= kSubLayerNonRefLast && slice->u32Type % 2 == 0;
    if (temporalId == 0 && !leading && !subLayerNonRef) {
      prevMsb = msb;
      prevLsb = lsb;
    }
    order.emplace_back((period << 32) + (msb + lsb) + (1ll << 31), i);
  }
  assignDisplayOrder(stream, order);
}

}  // namespace

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<NalUnit> splitNalUnits(const std::vector<uint8_t>& bytes, VideoCodec codec) {
  std::vector<size_t> starts;  // first byte after each 00 00 01
  // Adding 2 to i rather than subtracting from size() keeps inputs shorter than three bytes from
  // wrapping the unsigned bound. Bytes before the first start code belong to no NAL unit.
  for (size_t i = 0; i + 2 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<NalUnit> nals;
  for (size_t k = 0; k < starts.size(); ++k) {
    // Steps back over the next 3-byte start code. If that code was 00 00 00 01, its first zero is
    // still included here and the trimming loop removes it.
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : bytes.size();
    while (end > starts[k] && bytes[end - 1] == 0) --end;  // zero bytes before the next start code
    // Two adjacent start codes leave nothing between them. Skipping that case guarantees data[0]
    // exists below.
    if (end <= starts[k]) continue;
    NalUnit nal;
    nal.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                    bytes.begin() + static_cast<std::ptrdiff_t>(end));
    // H.264 keeps the type in the low five bits, so 0x65 is 5. H.265 keeps it in bits 1 to 6, so
    // 0x26 is 19.
    nal.u32Type = codec == VideoCodec::H264 ? (nal.data[0] & 0x1F) : ((nal.data[0] >> 1) & 0x3F);
    nals.push_back(std::move(nal));
  }
  return nals;
}

VideoStream splitVideo(const std::vector<uint8_t>& bytes, VideoCodec codec) {
  VideoStream stream;
  bool bHasVcl = false;
  for (NalUnit& nal : splitNalUnits(bytes, codec)) {
    const bool bVcl = isVcl(nal.u32Type, codec);
    // Without bHasVcl, SPS, PPS and SEI in front of one picture would each open a unit. A further
    // slice of the same picture has its first-slice bit clear and stays in the current unit.
    const bool bNew = stream.units.empty() ||
                      (bHasVcl && (startsAccessUnit(nal.u32Type, codec) || (bVcl && firstSliceOfPicture(nal, codec))));
    if (bNew) {
      stream.units.emplace_back();
      bHasVcl = false;
    }
    AccessUnit& unit = stream.units.back();
    if (bVcl) {
      bHasVcl = true;
      unit.bKey = unit.bKey || isKey(nal.u32Type, codec);
    }
    unit.nals.push_back(std::move(nal));
  }
  if (stream.units.empty()) throw std::runtime_error("no access units");

  const std::vector<uint32_t> configTypes = codec == VideoCodec::H264
                                                ? std::vector<uint32_t>{kAvcSps, kAvcPps}
                                                : std::vector<uint32_t>{kHevcVps, kHevcSps, kHevcPps};
  // Goes by type, not by stream position, so the configuration has a fixed order. Only the first
  // unit of each type is taken, and a missing type is left out.
  for (uint32_t type : configTypes) {
    for (const NalUnit& nal : stream.units.front().nals) {
      if (nal.u32Type == type) {
        appendWithStartCode(stream.config, nal.data);
        break;
      }
    }
  }

  // Decoding order is the starting value and remains in force for H.264 streams whose order count
  // type isn't 0.
  for (size_t i = 0; i < stream.units.size(); ++i) stream.units[i].u32DisplayIndex = static_cast<uint32_t>(i);
  if (codec == VideoCodec::H264) {
    const auto sps = std::find_if(stream.units.front().nals.begin(), stream.units.front().nals.end(),
                                  [](const NalUnit& n) { return n.u32Type == kAvcSps; });
    if (sps == stream.units.front().nals.end()) throw std::runtime_error("no SPS in the first access unit");
    const AvcSps parsed = parseAvcSps(*sps);
    if (parsed.pocType == 0) orderAvcPictures(stream, parsed);
  } else {
    orderHevcPictures(stream);
  }
  for (size_t i = 0; i < stream.units.size(); ++i) {
    const uint32_t display = stream.units[i].u32DisplayIndex;
    // Units shown later than decoded are left out, which also avoids unsigned wraparound. For
    // display indexes 0, 3, 1, 2 the last two units each give 1, so the delay is 1.
    if (i > display) stream.u32ReorderDelay = std::max(stream.u32ReorderDelay, static_cast<uint32_t>(i - display));
  }
  return stream;
}

std::vector<uint8_t> annexbSlices(const AccessUnit& unit, VideoCodec codec) {
  std::vector<uint8_t> out;
  for (const NalUnit& nal : unit.nals) {
    if (isVcl(nal.u32Type, codec)) appendWithStartCode(out, nal.data);
  }
  return out;
}

std::vector<uint8_t> annexbUnit(const AccessUnit& unit) {
  std::vector<uint8_t> out;
  // out is empty only before the first NAL unit, which therefore gets the long start code.
  for (const NalUnit& nal : unit.nals) appendWithStartCode(out, nal.data, !out.empty());
  return out;
}

AudioStream splitAdts(const std::vector<uint8_t>& bytes) {
  AudioStream stream;
  stream.u32SamplesPerFrame = 1024;
  stream.u32BitsPerSample = 16;
  size_t pos = 0;
  // Seven bytes is the smallest ADTS header, so the header fields read below are in range. A
  // shorter tail is ignored.
  while (pos + 7 <= bytes.size()) {
    if (bytes[pos] != 0xFF || (bytes[pos + 1] & 0xF0) != 0xF0) throw std::runtime_error("lost ADTS sync");
    const bool bNoCrc = (bytes[pos + 1] & 1) != 0;
    const uint32_t rateIndex = (bytes[pos + 2] >> 2) & 0xF;
    // The channel field straddles two bytes. With bytes 0x50 0x80 at offsets 2 and 3, the rate
    // index is 4 and the channel count is 2.
    const uint32_t channels = ((bytes[pos + 2] & 1) << 2) | (bytes[pos + 3] >> 6);
    const size_t length = ((bytes[pos + 3] & 3u) << 11) | (bytes[pos + 4] << 3) | (bytes[pos + 5] >> 5);
    const size_t header = bNoCrc ? 7 : 9;
    // length includes the header. Requiring at least the header size keeps the payload range valid
    // and makes pos advance, as a length of 0 would repeat the same frame forever.
    if (length < header || pos + length > bytes.size() || rateIndex >= kAacSampleRates.size()) {
      throw std::runtime_error("bad ADTS frame");
    }
    if (stream.frames.empty()) {
      stream.u32SampleRate = kAacSampleRates[rateIndex];
      stream.u32Channels = channels;
    }
    stream.frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(pos + header),
                               bytes.begin() + static_cast<std::ptrdiff_t>(pos + length));
    pos += length;
  }
  return stream;
}

AudioStream splitWav(const std::vector<uint8_t>& bytes, uint32_t u32SamplesPerFrame) {
  if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
      std::string(bytes.begin() + 8, bytes.begin() + 12) != "WAVE") {
    throw std::runtime_error("not a WAV file");
  }
  AudioStream stream;
  stream.u32SamplesPerFrame = u32SamplesPerFrame;
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                         bytes.begin() + static_cast<std::ptrdiff_t>(pos + 4));
    // Clips a chunk that claims more than the file holds, so a cut-off recording still yields its
    // samples.
    const size_t size = std::min<size_t>(le32(bytes, pos + 4), bytes.size() - pos - 8);
    const size_t body = pos + 8;
    if (id == "fmt ") {
      stream.u32Channels = le16(bytes, body + 2);
      stream.u32SampleRate = le32(bytes, body + 4);
      stream.u32BitsPerSample = le16(bytes, body + 14);
    } else if (id == "data") {
      // 1024 samples of 16-bit stereo give 1024 * 2 * 16 / 8 = 4096 bytes. The result is 0 while
      // no format chunk has been seen, and a zero step would never finish the loop below.
      const size_t frameBytes =
          static_cast<size_t>(u32SamplesPerFrame) * stream.u32Channels * stream.u32BitsPerSample / 8;
      if (frameBytes == 0) throw std::runtime_error("data before fmt");
      for (size_t off = 0; off < size; off += frameBytes) {
        const size_t n = std::min(frameBytes, size - off);
        stream.frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(body + off),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(body + off + n));
      }
    }
    // RIFF chunks are padded to an even length, and the pad byte isn't counted in the size.
    pos = body + size + (size & 1);
  }
  return stream;
}

uint32_t frameTimeMs(uint64_t u64Index, uint32_t u32TicksPerFrame, uint32_t u32TicksPerSecond) {
  // Works from the index each time, so rounding doesn't build up over frames. Multiplying first
  // keeps the fraction until the end: frame 3 of 1024 ticks at 44100 is 3072000 / 44100, which
  // gives 69.
  return static_cast<uint32_t>(u64Index * u32TicksPerFrame * 1000 / u32TicksPerSecond);
}

}  // namespace es

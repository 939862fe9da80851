/*
 * Groups the NAL units of an Annex B stream into access units, one picture each. next() takes
 * units from the scanner, lets classify() read their headers, and closes the access unit when a
 * unit that can open a new one follows a slice; that unit waits in pending_ for the next call.
 * take() stores parameter sets, which later slice headers are parsed against, so classifying and
 * taking must go in stream order. orderPicture() works out the presentation order from the first
 * slice. A failure sets error_ and done_, and the calls after it return nothing.
 */
#include "es/annexb_splitter.h"

namespace mp4rec {

namespace {

namespace avc {
constexpr uint32_t kSliceNonIdr = 1;
constexpr uint32_t kSlicePartitionA = 2;
constexpr uint32_t kSliceIdr = 5;
constexpr uint32_t kSei = 6;
constexpr uint32_t kSps = 7;
constexpr uint32_t kPps = 8;
constexpr uint32_t kAud = 9;
constexpr uint32_t kPrefixFirst = 14;  // 14..18 open a new access unit
constexpr uint32_t kPrefixLast = 18;
}  // namespace avc

namespace hevc {
constexpr uint32_t kLastVcl = 31;
constexpr uint32_t kIrapFirst = 16;
constexpr uint32_t kIdrWithRadl = 19;
constexpr uint32_t kIdrNoLeading = 20;
constexpr uint32_t kIrapLast = 23;
constexpr uint32_t kVps = 32;
constexpr uint32_t kSps = 33;
constexpr uint32_t kPps = 34;
constexpr uint32_t kAud = 35;
constexpr uint32_t kPrefixSei = 39;

// Suffix SEI, type 40, is left out because it belongs to the picture before it.
bool opensAccessUnit(uint32_t type) {
  return (type >= kVps && type <= kAud) || type == kPrefixSei || (type >= 41 && type <= 44) ||
         (type >= 48 && type <= 55);
}
}  // namespace hevc

}  // namespace

// window_ must stay declared before scanner_: members are built in declaration order, and the
// scanner is built from *window_.
AnnexBSplitter::AnnexBSplitter(VideoCodec codec, Bytes data)
    : codec_(codec), window_(std::make_unique<InputWindow>(data)), scanner_(*window_) {
  checkStart();
}

AnnexBSplitter::AnnexBSplitter(VideoCodec codec, const ByteSource& source, uint64_t readSize)
    : codec_(codec), window_(std::make_unique<InputWindow>(source, readSize)), scanner_(*window_) {
  checkStart();
}

// The first match wins, so an empty input is reported as such and not as one without a start code.
void AnnexBSplitter::checkStart() {
  if (window_->size() == 0)
    fail(0, "empty file");
  else if (scanner_.problem() != nullptr)
    fail(scanner_.problemOffset(), scanner_.problem());
  else if (scanner_.leadingGarbage() < window_->size())
    fail(scanner_.leadingGarbage(), "data before the first start code");
  else if (scanner_.noStartCode())
    fail(0, "no start code found");
}

void AnnexBSplitter::fail(uint64_t offset, const char* message) {
  error_ = EsError{offset, message};
  done_ = true;
}

// With SPS, PPS, a slice with firstMb 0, a slice with firstMb 40 and then an AUD, the first four
// form one access unit. The AUD ends it and is kept as the first unit of the next call.
std::optional<AccessUnit> AnnexBSplitter::next() {
  if (done_) return std::nullopt;
  AccessUnit au;
  bool open = false;
  bool haveVcl = false;
  for (;;) {
    Nal nal;
    if (pending_) {
      nal = *pending_;
      pending_.reset();
    } else {
      // The second argument is the offset from which bytes must stay in the window: the start of
      // the open access unit, whose data is taken as one range at the end.
      if (!scanner_.next(nal.unit, open ? au.offset : NalScanner::kKeepNothing)) {
        if (scanner_.problem() == nullptr) break;
        // The unit being built is not whole.
        fail(scanner_.problemOffset(), scanner_.problem());
        return std::nullopt;
      }
      if (const char* why = classify(nal)) {
        fail(nal.unit.start, why);
        // The unit before the bad NAL unit still went out whole.
        if (!haveVcl) return std::nullopt;
        break;
      }
    }
    // Before the first slice startsAu has no effect, so an AUD, parameter sets and SEI gather in
    // front of their picture.
    if (haveVcl && nal.startsAu) {
      pending_ = nal;
      break;
    }
    // Runs after the boundary test, so an SPS that belongs to the next access unit cannot change
    // params_ or formatChanged_ before this one is returned.
    if (const char* why = take(nal)) {
      fail(nal.unit.start, why);
      return std::nullopt;
    }
    if (!open) {
      au.offset = nal.unit.start;
      open = true;
    }
    au.size = nal.unit.end - au.offset;
    if (nal.vcl && !haveVcl) au.kind = nal.kind;
    // Once per picture, since each call moves the order count state on. It has to come before
    // haveVcl is updated, and after take() has stored the parameter sets ahead of the slice.
    if (nal.vcl && !haveVcl && !nal.otherLayer) orderPicture(nal, au);
    haveVcl = haveVcl || nal.vcl;
    au.sync = au.sync || nal.sync;
    au.bFrame = au.bFrame || nal.bSlice;
  }
  if (!open) {
    done_ = true;
    return std::nullopt;
  }
  // Parameter sets, SEI or an AUD at the end of the stream with no slice after them are an error,
  // not a unit.
  if (!haveVcl) {
    fail(au.offset, "stream ends without a picture");
    return std::nullopt;
  }
  au.data = window_->bytes(au.offset, au.size);
  au.owner = window_->owner();
  if (formatChanged_) {
    formatChanged_ = false;
    au.formatChange = true;
    // A copy of its own, so parameter sets that arrive later do not alter the config of a unit
    // already returned. For H.264 the VPS part is empty.
    auto config = std::make_shared<std::vector<uint8_t>>(params_.vps);
    config->insert(config->end(), params_.sps.begin(), params_.sps.end());
    config->insert(config->end(), params_.pps.begin(), params_.pps.end());
    au.config = std::move(config);
    au.width = width_;
    au.height = height_;
  }
  sawBFrames_ = sawBFrames_ || au.bFrame;
  return au;
}

// The payload starts after the start code, so bytes[0] is the first header byte, whose top bit
// must be 0 in both codecs.
const char* AnnexBSplitter::classify(Nal& nal) {
  const Bytes bytes = window_->bytes(nal.unit.payload, nal.unit.end - nal.unit.payload);
  if (bytes.empty()) return "empty NAL unit";
  if (bytes[0] & 0x80) return "forbidden_zero_bit set";
  return codec_ == VideoCodec::h264 ? classifyAvc(nal, bytes) : classifyHevc(nal, bytes);
}

const char* AnnexBSplitter::classifyAvc(Nal& nal, Bytes bytes) {
  // The low five bits are the type: 0x67 gives 7, an SPS, and 0x65 gives 5, an IDR slice.
  nal.type = bytes[0] & 0x1f;
  // Partitions B and C carry no slice header of their own: they follow A.
  nal.vcl = nal.type >= avc::kSliceNonIdr && nal.type <= avc::kSliceIdr;
  nal.sync = nal.type == avc::kSliceIdr;
  nal.kind = avcPictureKind(nal.type);
  if (nal.type == avc::kSliceNonIdr || nal.type == avc::kSlicePartitionA || nal.type == avc::kSliceIdr) {
    AvcSlice slice;
    if (const char* why = parseAvcSlice(bytes, slice)) return why;
    // Macroblock 0 is in the first slice of a picture; a slice that starts elsewhere joins the
    // picture already open.
    nal.startsAu = slice.firstMb == 0;
    nal.bSlice = isAvcBSlice(slice.sliceType);
    return nullptr;
  }
  nal.startsAu = nal.type == avc::kAud || nal.type == avc::kSps || nal.type == avc::kPps || nal.type == avc::kSei ||
                 (nal.type >= avc::kPrefixFirst && nal.type <= avc::kPrefixLast);
  return nullptr;
}

const char* AnnexBSplitter::classifyHevc(Nal& nal, Bytes bytes) {
  if (bytes.size() < 2) return "truncated NAL unit header";
  // The header is two bytes, with the type in bits 1 to 6 of the first: 0x42 0x01 gives type 33,
  // an SPS, in layer 0.
  nal.type = (bytes[0] >> 1) & 0x3f;
  const uint32_t layer = ((bytes[0] & 1u) << 5) | (bytes[1] >> 3);
  if ((bytes[1] & 7) == 0) return "nuh_temporal_id_plus1 is 0";
  // Units of other layers ride along with the base-layer picture.
  nal.otherLayer = layer != 0;
  // Leaves vcl and startsAu false, so the unit neither ends an access unit nor counts as its
  // picture.
  if (nal.otherLayer) return nullptr;
  nal.vcl = nal.type <= hevc::kLastVcl;
  if (!nal.vcl) {
    nal.startsAu = hevc::opensAccessUnit(nal.type);
    return nullptr;
  }
  nal.sync = nal.type >= hevc::kIrapFirst && nal.type <= hevc::kIrapLast;
  nal.kind = hevcPictureKind(nal.type);
  HevcSlice slice;
  // The tables hold what take() stored from earlier units, so this result depends on every unit
  // before it having been taken.
  if (const char* why = parseHevcSlice(bytes, hevcSps_, hevcPps_, slice)) return why;
  nal.startsAu = slice.firstInPicture;
  nal.bSlice = slice.hasType && slice.sliceType == kHevcBSlice;
  return nullptr;
}

// A header that cannot be read just leaves au.poc empty; the access unit is still returned.
void AnnexBSplitter::orderPicture(const Nal& nal, AccessUnit& au) {
  const Bytes bytes = window_->bytes(nal.unit.payload, nal.unit.end - nal.unit.payload);
  if (codec_ == VideoCodec::h264) {
    AvcPictureFields pic;
    if (parseAvcSliceOrder(bytes, avcSps_, avcPps_, pic.order) != nullptr) return;
    pic.idr = nal.type == avc::kSliceIdr;
    // Bits 5 and 6 of the header byte: 0x65 gives 3, and 0 marks a picture that no other refers
    // to.
    pic.nalRefIdc = (bytes[0] >> 5) & 3;
    const AvcSps& sps = avcSps_[pic.order.spsId];
    au.poc = avcOrder_.next(sps, pic);
    au.pocReset = pic.idr;
    au.reorderDepth = sps.maxNumReorderFrames;
    return;
  }
  HevcSlice slice;
  if (parseHevcSlice(bytes, hevcSps_, hevcPps_, slice) != nullptr || !slice.hasType) return;
  const bool idr = nal.type == hevc::kIdrWithRadl || nal.type == hevc::kIdrNoLeading;
  // IDR slice headers carry no order count bits, so an IDR counts as 0; any other picture without
  // them gets no order.
  if (!idr && !slice.hasPocLsb) return;
  // Cannot wrap below zero: classifyHevc() has already refused a value of 0.
  const uint32_t temporalId = (bytes[1] & 7u) - 1;
  au.poc = hevcOrder_.next(nal.type, temporalId, idr ? 0 : slice.pocLsb, slice.log2MaxPocLsb);
  // Types 16 to 20, BLA and IDR pictures. CRA, type 21, is a sync picture too but does not set the
  // flag.
  au.pocReset = nal.type >= hevc::kIrapFirst && nal.type <= hevc::kIdrNoLeading;
  au.reorderDepth = hevcSps_[slice.spsId].maxNumReorderPics;
}

// Copies the set out, start code included, because the window moves on. Each slot holds one set,
// the latest of its kind, whatever its id.
const char* AnnexBSplitter::keepParameterSet(const Nal& nal, std::vector<uint8_t>& slot) {
  const uint64_t size = nal.unit.end - nal.unit.start;
  if (size > kMaxParameterSetSize) return "parameter set too large";
  // The HEVC configuration record takes no parameter set of 6 bytes or
  // fewer with its start code.
  if (codec_ == VideoCodec::h265 && nal.unit.end - nal.unit.payload < kMinHevcParameterSet)
    return "parameter set too short for the HEVC configuration record";
  const Bytes bytes = window_->bytes(nal.unit.start, size);
  slot.assign(bytes.begin(), bytes.end());
  return nullptr;
}

// The first SPS only sets the reference, and a repeat with an equal format changes nothing. Once
// set, the flag stays until next() hands it out with an access unit.
void AnnexBSplitter::noteFormat(const VideoFormat& format) {
  if (format_ && !(*format_ == format)) formatChanged_ = true;
  format_ = format;
}

const char* AnnexBSplitter::take(const Nal& nal) {
  const Bytes bytes = window_->bytes(nal.unit.payload, nal.unit.end - nal.unit.payload);
  if (codec_ == VideoCodec::h264) {
    if (nal.type == avc::kSps) {
      AvcSps sps;
      if (const char* why = parseAvcSps(bytes, sps)) return why;
      width_ = sps.width;
      height_ = sps.height;
      // Must come before the move below, which may leave sps without its contents.
      noteFormat(sps.format);
      avcSps_[sps.id] = std::move(sps);
      return keepParameterSet(nal, params_.sps);
    }
    if (nal.type == avc::kPps) {
      // A PPS it cannot read leaves its pictures without an order
      // count; they are recorded all the same.
      (void)parseAvcPps(bytes, avcPps_);
      return keepParameterSet(nal, params_.pps);
    }
    if (nal.vcl && (params_.sps.empty() || params_.pps.empty())) return "picture before its SPS and PPS";
    return nullptr;
  }
  // Parameter sets of other layers must not replace those of the base layer; their bytes still
  // stay in the access unit.
  if (nal.otherLayer) return nullptr;
  switch (nal.type) {
    case hevc::kVps:
      if (const char* why = parseHevcVps(bytes)) return why;
      return keepParameterSet(nal, params_.vps);
    case hevc::kSps: {
      uint32_t id = 0;
      if (const char* why = parseHevcSps(bytes, hevcSps_, id)) return why;
      width_ = hevcSps_[id].width;
      height_ = hevcSps_[id].height;
      noteFormat(hevcSps_[id].format);
      return keepParameterSet(nal, params_.sps);
    }
    case hevc::kPps:
      if (const char* why = parseHevcPps(bytes, hevcPps_)) return why;
      return keepParameterSet(nal, params_.pps);
    default:
      // Only the VPS is checked here, as classifyHevc() has already parsed the slice against the
      // SPS and PPS tables.
      if (nal.vcl && params_.vps.empty()) return "picture before its VPS";
      return nullptr;
  }
}

}  // namespace mp4rec

/*
 * Writes the stsd box of a track. write_stsd_box opens it, write_sample_desc_table adds one entry
 * typed by the track's fourcc, and the video or audio writer fills the fixed fields before
 * appending the codec box chosen from the fourcc or format tag. Boxes of known length give IsomBox
 * their size at the start and return code(); the others end with close(). Results travel up
 * through check(), while stLastError decides whether an unusable configuration record is fatal.
 */
#include "engine/sample_desc.h"

#include "bitstream/bit_reader.h"
#include "bitstream/bs_write.h"
#include "engine/box_write.h"
#include "engine/config_record.h"
#include "engine/isom_field.h"

namespace {

// Trace depths follow the nesting: the entry lies one level below stsd, its codec box two.
constexpr uint32_t kEntryDepth = STSD_TRACE_DEPTH + 1;
constexpr uint32_t kCodecBoxDepth = STSD_TRACE_DEPTH + 2;

constexpr uint32_t kHandlerVideo = 1;
constexpr uint32_t kHandlerSound = 2;

constexpr uint32_t kFormatPcm = 1;
constexpr uint32_t kFormatAdpcm = 2;
constexpr uint32_t kFormatAmrFirst = 86;
constexpr uint32_t kFormatAmrLast = 88;
constexpr uint32_t kFormatAc3 = 0x2000;
constexpr uint32_t kFormatQcelp = 0xCC00;

constexpr uint32_t kBrandKindQuickTime = 1;

constexpr uint32_t kResolution72Dpi = 0x00480000;
constexpr uint32_t kCompressorNameSize = 32;
constexpr uint32_t kVisualDepth = 0x0018;
constexpr uint32_t kMaxSampleSize = 16;

// These sizes include the 8-byte box header and must match the fields written: d263 is 8 + 4 + 1 +
// 1 + 1 = 15. A field added to such a box needs its constant raised as well.
constexpr uint32_t kD263Size = 15;
constexpr uint32_t kDqcpSize = 14;
constexpr uint32_t kAmrSize = 17;
constexpr uint32_t kDac3Size = 11;
// Four skipped bytes plus three of bsi, as ac3SpecificBits consumes at most 2 + 6 + 5 + 3 + 3 + 2
// + 2 + 1 = 24 bits.
constexpr uint32_t kAc3MinPrivate = 7;
constexpr uint32_t kAc3SyncInfoSize = 4;
constexpr uint32_t kH263Level = 10;
constexpr uint32_t kAmrModeSet = 0x81FF;

// ES descriptor tags and fixed sizes of ISO/IEC 14496-1.
constexpr uint32_t kTagEsDescriptor = 3;
constexpr uint32_t kTagDecoderConfig = 4;
constexpr uint32_t kTagDecoderSpecific = 5;
constexpr uint32_t kTagSlConfig = 6;
// From objectTypeIndication to avgBitrate: 1 + 1 + 3 + 4 + 4 bytes.
constexpr uint32_t kDecoderConfigFixed = 13;
// ES_ID and flags take 3 bytes, the decoder config with its tag and length 15, the SL config 3.
constexpr uint32_t kEsFixedWithoutDsi = 21;
// The 6-bit stream type is followed by upStream 0 and a reserved 1, so audio is 5 << 2 | 1 and
// visual 4 << 2 | 1.
constexpr uint32_t kStreamTypeAudio = 0x15;
constexpr uint32_t kStreamTypeVisual = 0x11;
constexpr uint32_t kSlPredefinedMp4 = 2;
constexpr uint32_t kShortLengthLimit = 127;
constexpr uint32_t kLengthGroupBits = 7;

// The array reference takes four characters and the terminator, so a literal of another length
// does not compile.
constexpr uint32_t fourcc(const char (&s)[5]) { return MP4MUX_FOURCC(s[0], s[1], s[2], s[3]); }

bool isH263(uint32_t c) {
  return c == fourcc("H263") || c == fourcc("S263") || c == fourcc("h263") || c == fourcc("s263");
}
bool isHevc(uint32_t c) { return c == fourcc("hvc1") || c == fourcc("hev1") || c == fourcc("hevc"); }
bool isAvc(uint32_t c) { return c == fourcc("avc1") || c == fourcc("h264"); }

// Bytes of the expandable length form: 1 below 2^7, 2 below 2^14, ...
uint32_t lengthBytes(uint64_t u64Length) {
  // The form ends at four bytes, hence the cap: 127 takes one byte, 128 two and 16384 three.
  uint32_t n = 1;
  while (n < 4 && u64Length >= (1ull << (kLengthGroupBits * n))) ++n;
  return n;
}

// Payload lengths of the decoder config and of the ES descriptor around it, without their own tag
// and length bytes. They are 64-bit so that a private size near 2^32 cannot wrap and slip under
// the limit in write_esds_box.
struct EsdsLengths {
  uint64_t u64Dcd;
  uint64_t u64Es;
};

// Works from the inside out, since each length precedes its content. For 200 private bytes u64Dcd
// is 13 + 1 + 2 + 200 = 216; u64Es adds 3 for ES_ID and flags, 3 for the decoder config's tag and
// length and 3 for the SL config, giving 225.
EsdsLengths esdsLengths(uint32_t u32Private) {
  if (u32Private == 0) {
    return {kDecoderConfigFixed, kEsFixedWithoutDsi};
  }
  const uint64_t u64Dcd = kDecoderConfigFixed + 1 + lengthBytes(u32Private) + static_cast<uint64_t>(u32Private);
  const uint64_t u64Es = u64Dcd <= kShortLengthLimit ? u64Dcd + 8 : u64Dcd + 7 + lengthBytes(u64Dcd);
  return {u64Dcd, u64Es};
}

int32_t recordLengthError(MuxInst* pstMuxInst, uint64_t u64Length) {
  return mp4mux_set_last_error(AV_ERR_INVALID_PARAMETER, u64Length, "invalid descriptor length(write_descriptor)",
                               &pstMuxInst->stLastError);
}

// Wraps the record writer pfnRecord in a codec box. A negative result alone means unusable private
// data and leaves an empty box, but with a negative code in stLastError it is passed up as an
// error.
int32_t writeConfigRecord(MuxInst* pstMuxInst, MuxTrack* pstTrack, const char* pszType, const char* pszMark,
                          int32_t (*pfnRecord)(MuxInst*, const uint8_t*, uint32_t)) {
  IsomBox f{pstMuxInst, pszMark, pszType, kCodecBoxDepth};
  if (!f.ok()) return f.code();
  // Taken behind the box header, so seeking back here drops the body and keeps the header.
  const int64_t s64Body = mp4mux_bs_file_pos(pstMuxInst->pstBs);
  const int32_t s32Record = pfnRecord(pstMuxInst, pstTrack->pbyCodecPrivate, pstTrack->u32CodecPrivateSize);
  // A failed write has lost bytes of the file: that is no unusable record
  // to leave out but a failure of the whole trailer.
  if (s32Record < 0 && pstMuxInst->stLastError.s32Code < 0) {
    return mp4mux_add_err_string(pszMark, &pstMuxInst->stLastError);
  }
  if (s32Record < 0 && mp4mux_bs_file_pos(pstMuxInst->pstBs) != s64Body) {
    // What the record wrote before it gave up is discarded: the box stays empty.
    f.check(seekForPatch(pstMuxInst->pstBs, s64Body));
  }
  return f.close();
}

int32_t write_avcC_box(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  return writeConfigRecord(pstMuxInst, pstTrack, "avcC", "<write_avcC_box", WriteBoxAvcc);
}

int32_t write_hvcC_box(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  return writeConfigRecord(pstMuxInst, pstTrack, "hvcC", "<write_hvcC_box", WriteBoxHvcc);
}

int32_t write_d263_box(MuxInst* pstMuxInst) {
  IsomBox f{pstMuxInst, "<write_d263_box", "d263", kCodecBoxDepth, kD263Size};
  f.id("ukwn");       // vendor
  f.be8(0);           // decoder_version
  f.be8(kH263Level);  // H263_Level
  f.be8(0);           // H263_Profile
  return f.code();
}

int32_t write_qcelp_box(MuxInst* pstMuxInst) {
  IsomBox f{pstMuxInst, "<write_qcelp_box", "dqcp", kCodecBoxDepth, kDqcpSize};
  f.id("ukwn");  // vendor
  f.be8(0);      // decoder_version
  f.be8(1);      // frames_per_sample
  return f.code();
}

int32_t write_amr_box(MuxInst* pstMuxInst) {
  // Only the box type depends on the brand; the payload and its size are the same for both.
  const char* pszType = pstMuxInst->u32BrandKind == kBrandKindQuickTime ? "samr" : "damr";
  IsomBox f{pstMuxInst, "<write_amr_box", pszType, kCodecBoxDepth, kAmrSize};
  f.id("ukwn");         // vendor
  f.be8(0);             // decoder_version
  f.be16(kAmrModeSet);  // mode_set
  f.be8(0);             // mode_change_period
  f.be8(1);             // frames_per_sample
  return f.code();
}

// The three bytes of the AC-3 specific box, from the sync frame's bsi.
uint32_t ac3SpecificBits(const MuxTrack* pstTrack) {
  Bitstream stBits{};
  // Needs the size check in writeAudioCodecBox: with fewer than 4 private bytes this subtraction
  // would wrap.
  const uint32_t u32Bytes = pstTrack->u32CodecPrivateSize - kAc3SyncInfoSize;
  mp4mux_bs_init(&stBits, pstTrack->pbyCodecPrivate + kAc3SyncInfoSize, u32Bytes * 8);
  const uint32_t u32Fscod = mp4mux_bs_read(&stBits, 2);
  const uint32_t u32Frmsizecod = mp4mux_bs_read(&stBits, 6);
  const uint32_t u32Bsid = mp4mux_bs_read(&stBits, 5);
  const uint32_t u32Bsmod = mp4mux_bs_read(&stBits, 3);
  const uint32_t u32Acmod = mp4mux_bs_read(&stBits, 3);
  // The optional fields must be skipped exactly, or lfeon comes from the wrong bit: acmod 7 passes
  // over cmixlev and surmixlev, acmod 2 over dsurmod, acmod 1 over nothing.
  if (u32Acmod == 2) {
    mp4mux_bs_skip(&stBits, 2);  // dsurmod
  } else {
    if ((u32Acmod & 1) != 0 && u32Acmod != 1) mp4mux_bs_skip(&stBits, 2);  // cmixlev
    if ((u32Acmod & 4) != 0) mp4mux_bs_skip(&stBits, 2);                   // surmixlev
  }
  const uint32_t u32Lfeon = mp4mux_bs_read1(&stBits);
  // Two frame size codes share one bit rate, so 28 and 29 both give 14. With fscod 0, bsid 8,
  // bsmod 0, acmod 7 and lfeon 1 the three bytes are 10 3D C0.
  const uint32_t u32BitRateCode = u32Frmsizecod >> 1;
  return (u32Fscod << 22) | (u32Bsid << 17) | (u32Bsmod << 14) | (u32Acmod << 11) | (u32Lfeon << 10) |
         (u32BitRateCode << 5);
}

int32_t write_ac3_box(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  IsomBox f{pstMuxInst, "<write_ac3_box", "dac3", kCodecBoxDepth, kDac3Size};
  f.be24(ac3SpecificBits(pstTrack));  // fscod, bsid, bsmod, acmod, lfeon, bit_rate_code, reserved
  return f.code();
}

// The fourcc alone picks the box. Codecs not known here get their private data in a glbl box, or
// no codec box when there is none.
int32_t writeVideoCodecBox(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  const uint32_t c = pstTrack->u32Fourcc;
  if (isH263(c)) return write_d263_box(pstMuxInst);
  if (isHevc(c)) return write_hvcC_box(pstMuxInst, pstTrack);
  if (isAvc(c)) return write_avcC_box(pstMuxInst, pstTrack);
  if (c == fourcc("mp4v")) return write_esds_box(pstMuxInst, pstTrack);
  if (pstTrack->u32CodecPrivateSize != 0) {
    return write_glbl_box(pstMuxInst, pstTrack->pbyCodecPrivate, pstTrack->u32CodecPrivateSize);
  }
  return 0;
}

// The mp4a fourcc is tested before the format tag and so wins over it.
int32_t writeAudioCodecBox(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  const uint32_t u32Tag = pstTrack->u32FormatTag;
  LastError* pstErr = &pstMuxInst->stLastError;
  if (pstTrack->u32Fourcc == fourcc("mp4a")) {
    return write_esds_box(pstMuxInst, pstTrack) < 0 ? mp4mux_add_err_string("<write_audio_box", pstErr) : 0;
  }
  if (u32Tag == kFormatAc3) {
    // Too little data for the AC-3 fields leaves a mark but returns 0, so the entry is completed
    // without a dac3 box.
    if (pstTrack->u32CodecPrivateSize < kAc3MinPrivate || pstTrack->pbyCodecPrivate == nullptr) {
      mp4mux_add_err_string("<write_audio_media", pstErr);
      return 0;
    }
    return write_ac3_box(pstMuxInst, pstTrack);
  }
  if (u32Tag == kFormatQcelp) return write_qcelp_box(pstMuxInst);
  if (u32Tag >= kFormatAmrFirst && u32Tag <= kFormatAmrLast) return write_amr_box(pstMuxInst);
  // Must come before the glbl fallback: PCM and ADPCM entries end without a codec box even if the
  // track has private data.
  if (u32Tag == kFormatPcm || u32Tag == kFormatAdpcm) return 0;
  if (pstTrack->u32CodecPrivateSize != 0) {
    return write_glbl_box(pstMuxInst, pstTrack->pbyCodecPrivate, pstTrack->u32CodecPrivateSize);
  }
  return 0;
}

}  // namespace

extern "C" {

// Writes only the tag and the length; the caller must follow with exactly u32Length bytes. A
// length at the limit or above is refused before the tag goes out.
int32_t write_descriptor(MuxInst* pstMuxInst, uint32_t u32Tag, uint32_t u32Length) {
  if (u32Length >= ESDS_MAX_DESCRIPTOR_LENGTH) {
    recordLengthError(pstMuxInst, u32Length);
    return mp4mux_add_err_string("<write_descriptor", &pstMuxInst->stLastError);
  }
  IsomBox f{pstMuxInst, "<write_descriptor"};
  f.be8(u32Tag);  // tag
  // The highest group goes first, and the top bit says another byte follows: 300 is written as 82
  // 2C.
  const uint32_t n = lengthBytes(u32Length);
  for (uint32_t i = n - 1; i > 0; --i) {
    f.be8(((u32Length >> (kLengthGroupBits * i)) & 0x7F) | 0x80);  // length, higher 7-bit group
  }
  f.be8(u32Length & 0x7F);  // length, lowest 7 bits
  return f.code();
}

int32_t write_glbl_box(MuxInst* pstMuxInst, const uint8_t* pbyData, uint32_t u32Size) {
  IsomBox f{pstMuxInst, "<write_glbl_box", "glbl", kCodecBoxDepth, u32Size + 8};
  f.bytes(pbyData, u32Size);  // codec private data
  return f.code();
}

// The lengths are computed before the content, so a field added or removed below must also be
// counted in esdsLengths and its constants.
int32_t write_esds_box(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  LastError* pstErr = &pstMuxInst->stLastError;
  // A size without a pointer counts as no private data, which also leaves out the
  // DecoderSpecificInfo descriptor.
  const uint32_t u32Private = pstTrack->pbyCodecPrivate != nullptr ? pstTrack->u32CodecPrivateSize : 0;
  const EsdsLengths stLen = esdsLengths(u32Private);
  if (stLen.u64Es >= ESDS_MAX_DESCRIPTOR_LENGTH) {
    // Refused before anything is written, so no half box is left behind.
    recordLengthError(pstMuxInst, stLen.u64Es);
    return mp4mux_add_err_string("<write_esds_box", pstErr);
  }
  IsomBox f{pstMuxInst, "<write_esds_box", "esds", kCodecBoxDepth};
  f.be8(0);   // version
  f.be24(0);  // flags

  f.pszMark = "<write_es_descriptor_info";
  // The ok() test stays outside check(), because the argument would be evaluated, and so written,
  // even after a failed header. The ES descriptor encloses all that follows in the box.
  if (f.ok()) f.check(write_descriptor(pstMuxInst, kTagEsDescriptor, static_cast<uint32_t>(stLen.u64Es)));
  f.be16(pstTrack->u32TrackId & 0xFFFF);  // ES_ID
  f.be8(0);                               // streamDependenceFlag, URL_Flag, OCRstreamFlag, streamPriority

  f.pszMark = "<write_es_descriptor_dcd";
  if (f.ok()) f.check(write_descriptor(pstMuxInst, kTagDecoderConfig, static_cast<uint32_t>(stLen.u64Dcd)));

  f.pszMark = "<write_es_descriptor";
  const uint32_t u32MaxBitrate =
      pstTrack->u32MaxBitrate > pstTrack->u32Bitrate ? pstTrack->u32MaxBitrate : pstTrack->u32Bitrate;
  // An average is stated only for a constant rate: minimum and maximum both 128000 give 128000,
  // while a minimum of 96000 or 0 gives 0.
  const bool bConstant = pstTrack->u32MinBitrate != 0 && pstTrack->u32MinBitrate == pstTrack->u32MaxBitrate;
  f.be8(pstTrack->u32ObjectType & 0xFF);                                                      // objectTypeIndication
  f.be8(pstTrack->u32StreamType == MUX_STREAM_AUDIO ? kStreamTypeAudio : kStreamTypeVisual);  // streamType
  f.be24(0);                                                                                  // bufferSizeDB
  f.be32(u32MaxBitrate);                                                                      // maxBitrate
  f.be32(bConstant ? pstTrack->u32MaxBitrate : 0);                                            // avgBitrate
  if (u32Private != 0) {
    if (f.ok()) f.check(write_descriptor(pstMuxInst, kTagDecoderSpecific, u32Private));
    f.bytes(pstTrack->pbyCodecPrivate, u32Private);  // DecoderSpecificInfo
  }
  if (f.ok()) f.check(write_descriptor(pstMuxInst, kTagSlConfig, 1));
  f.be8(kSlPredefinedMp4);  // SLConfigDescriptor predefined

  f.pszMark = "<write_esds_box";
  return f.close();
}

// These 70 bytes have a fixed order and no size field, so the codec box must come directly behind
// them.
int32_t write_video_media(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  IsomBox f{pstMuxInst, "<write_video_media"};
  f.be16(0);                             // pre_defined
  f.be16(0);                             // reserved
  f.be32(0);                             // pre_defined
  f.be32(0);                             // pre_defined
  f.be32(0);                             // pre_defined
  f.be16(pstTrack->u32Width & 0xFFFF);   // width
  f.be16(pstTrack->u32Height & 0xFFFF);  // height
  f.be32(kResolution72Dpi);              // horizresolution
  f.be32(kResolution72Dpi);              // vertresolution
  f.be32(0);                             // reserved
  f.be16(1);                             // frame_count
  f.zeros(kCompressorNameSize);          // compressorname: length 0 and padding
  f.be16(kVisualDepth);                  // depth
  f.be16(0xFFFF);                        // pre_defined
  if (f.ok()) f.check(writeVideoCodecBox(pstMuxInst, pstTrack));
  return f.code();
}

int32_t write_audio_media(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  IsomBox f{pstMuxInst, "<write_audio_media"};
  // Capped at 16: a 24-bit track states 16, an 8-bit track keeps 8.
  const uint32_t u32SampleSize =
      pstTrack->u32BitsPerSample < kMaxSampleSize ? pstTrack->u32BitsPerSample : kMaxSampleSize;
  f.be16(0);                                // reserved
  f.be16(0);                                // reserved
  f.be32(0);                                // reserved
  f.be16(pstTrack->u32Channels);            // channelcount
  f.be16(u32SampleSize);                    // samplesize
  f.be16(0);                                // pre_defined
  f.be16(0);                                // reserved
  // The track's timescale serves as the sample rate in 16.16 fixed point, so 48000 goes out as
  // BB80 0000.
  f.be16(pstTrack->u32TimeScale & 0xFFFF);  // samplerate, integer part
  f.be16(0);                                // samplerate, fraction
  if (f.ok()) f.check(writeAudioCodecBox(pstMuxInst, pstTrack));
  return f.code();
}

// A track of another handler kind gets an entry of just the reserved bytes and the data reference
// index.
int32_t write_sample_desc_table(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  IsomBox f{pstMuxInst, "<write_sample_desc_table", pstTrack->u32Fourcc, kEntryDepth};
  f.be32(0);  // reserved
  f.be16(0);  // reserved
  f.be16(1);  // data_reference_index
  if (f.ok() && pstTrack->u32HandlerKind == kHandlerVideo) {
    f.check(write_video_media(pstMuxInst, pstTrack));
  } else if (f.ok() && pstTrack->u32HandlerKind == kHandlerSound) {
    f.check(write_audio_media(pstMuxInst, pstTrack));
  }
  return f.close();
}

// The entry count is fixed at 1, matching the single write_sample_desc_table call; a second entry
// would need both changed.
int32_t write_stsd_box(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  IsomBox f{pstMuxInst, "<write_stsd_box", "stsd", STSD_TRACE_DEPTH};
  f.be32(0);  // version, flags
  f.be32(1);  // entry_count
  if (f.ok()) f.check(write_sample_desc_table(pstMuxInst, pstTrack));
  return f.close();
}

}  // extern "C"

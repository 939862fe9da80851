// Splits an H.264 or H.265 Annex B stream into access units.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "es/byte_source.h"
#include "es/es_types.h"
#include "es/h26x_syntax.h"
#include "es/picture_order.h"
#include "es/start_code.h"

namespace mp4rec {

enum class VideoCodec { h264, h265 };

// One coded picture with the AUD, SEI and parameter-set NAL units before it.
struct AccessUnit {
  uint64_t offset = 0;  // first byte of its first start code
  uint64_t size = 0;    // up to the end of its last NAL unit, start codes included
  Bytes data;           // the same range
  // Keeps data valid after the splitter has moved on (read from a file;
  // empty for input in memory, which stays put anyway).
  std::shared_ptr<const void> owner;
  bool sync = false;                      // IDR (H.264) or IRAP (H.265) picture
  bool bFrame = false;                    // has a B slice
  PictureKind kind = PictureKind::other;  // of its first slice
  // It carries an SPS whose format differs from the one before: the
  // parameter sets in force after it (VPS, SPS, PPS with their start
  // codes) and the picture size come with it.
  bool formatChange = false;
  std::shared_ptr<const std::vector<uint8_t>> config;
  uint32_t width = 0;
  uint32_t height = 0;
  // Presentation order: the picture order count from its first slice
  // header (none when that could not be read), whether the count starts
  // afresh with it, and the reorder window its SPS declares.
  std::optional<int32_t> poc;
  bool pocReset = false;
  int32_t reorderDepth = kReorderUnknown;
};

// The latest parameter sets seen, each with its start code as in the stream.
struct ParameterSets {
  std::vector<uint8_t> vps;  // H.265 only
  std::vector<uint8_t> sps;
  std::vector<uint8_t> pps;
};

class AnnexBSplitter {
 public:
  // Larger parameter sets are taken for garbage.
  static constexpr uint64_t kMaxParameterSetSize = 64 * 1024;
  // Header and payload bytes after the start code.
  static constexpr uint64_t kMinHevcParameterSet = 4;

  AnnexBSplitter(VideoCodec codec, Bytes data);
  // Reads the source front to back through a window of its own; the
  // source must outlive the splitter.
  AnnexBSplitter(VideoCodec codec, const ByteSource& source, uint64_t readSize = InputWindow::kReadSize);

  // The next access unit, or nothing at the end of the stream or at the
  // first problem (then error() is set). Every unit returned before the
  // problem is whole. Its data is valid while its owner is kept.
  std::optional<AccessUnit> next();

  const std::optional<EsError>& error() const { return error_; }
  const ParameterSets& parameterSets() const { return params_; }
  // Cropped picture size from the latest SPS.
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  bool sawBFrames() const { return sawBFrames_; }
  VideoCodec codec() const { return codec_; }

 private:
  struct Nal {
    NalUnit unit;
    uint32_t type = 0;
    bool vcl = false;
    bool startsAu = false;  // when it follows a VCL NAL unit of the current unit
    bool sync = false;
    bool bSlice = false;
    bool otherLayer = false;  // H.265 nuh_layer_id > 0
    PictureKind kind = PictureKind::other;
  };

  const char* classify(Nal& nal);
  const char* classifyAvc(Nal& nal, Bytes bytes);
  const char* classifyHevc(Nal& nal, Bytes bytes);
  // Takes the unit into the access unit being built.
  const char* take(const Nal& nal);
  const char* keepParameterSet(const Nal& nal, std::vector<uint8_t>& slot);
  void noteFormat(const VideoFormat& format);
  // Presentation order of the unit from its first slice.
  void orderPicture(const Nal& nal, AccessUnit& au);
  void fail(uint64_t offset, const char* message);

  void checkStart();

  VideoCodec codec_;
  std::unique_ptr<InputWindow> window_;
  NalScanner scanner_;
  std::optional<Nal> pending_;
  bool done_ = false;
  std::optional<EsError> error_;
  ParameterSets params_;
  HevcSpsTable hevcSps_{};
  HevcPpsTable hevcPps_{};
  AvcSpsTable avcSps_{};
  AvcPpsTable avcPps_{};
  AvcPictureOrder avcOrder_;
  HevcPictureOrder hevcOrder_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  bool sawBFrames_ = false;
  std::optional<VideoFormat> format_;
  bool formatChanged_ = false;  // by a unit of the access unit being built
};

}  // namespace mp4rec

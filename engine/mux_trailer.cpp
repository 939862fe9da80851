#include "engine/mux_trailer.h"

#include <glib.h>
#include <glib/gprintf.h>

#include <cstring>

#include "bitstream/bs_read.h"
#include "bitstream/bs_write.h"
#include "common/mp4mux_log.h"
#include "engine/box_write.h"
#include "engine/isom_field.h"
#include "engine/mux_ops.h"
#include "engine/mux_salvage.h"
#include "engine/priv_box.h"
#include "engine/sample_table.h"
#include "engine/stbl_write.h"

namespace {

constexpr uint32_t kDepthMoov = 0;
constexpr uint32_t kDepthTrak = 1;
constexpr uint32_t kDepthTrakChild = 2;
constexpr uint32_t kDepthMdiaChild = 3;
constexpr uint32_t kDepthMinfChild = 4;

constexpr uint32_t kMovieTimeScale = 1000;
constexpr uint64_t kMdatSmallLimit = 0xFFFFFFF8ull;  // S + 8 still fits 32 bits below it
constexpr uint32_t kBoxHeader = 8;
constexpr uint32_t kLargeBoxHeader = 16;
constexpr uint32_t kMdatLargeSizeMarker = 1;

constexpr uint32_t kMvhdSize[2] = {108, 120};
constexpr uint32_t kTkhdSize[2] = {92, 104};
constexpr uint32_t kMdhdSize[2] = {32, 44};
constexpr uint32_t kHdlrSize = 45;
constexpr uint32_t kVmhdSize = 20;
constexpr uint32_t kSmhdSize = 16;
constexpr uint32_t kDinfSize = 36;
constexpr uint32_t kDrefSize = 28;
constexpr uint32_t kUrlSize = 12;
constexpr uint32_t kMediaRateOne = 0x00010000;  // media_rate_integer 1, fraction 0

constexpr uint32_t kRateOne = 0x00010000;
constexpr uint32_t kVolumeFull = 0x0100;
constexpr uint32_t kTkhdFlags = 7;  // enabled, in movie, in preview
constexpr uint32_t kFlagSelfContained = 1;
constexpr uint32_t kMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
constexpr uint32_t kMvhdPreDefinedWords = 6;
constexpr uint32_t kHdlrReservedWords = 3;
constexpr uint32_t kHandlerNameSize = 13;
constexpr uint32_t kLanguageEng = 0x15C7;
constexpr uint32_t kBrandKindQuickTime = 1;
constexpr uint32_t kHandlerVideo = 1;
constexpr uint32_t kHandlerSound = 2;
constexpr uint32_t kIndexMask16 = 0xFFFF;

// The track slots in order, empty ones skipped, up to u32TrackNum tracks;
// a negative result of fn ends the walk and is returned.
template <class Fn>
int32_t forEachTrack(MuxInst* pstMuxInst, Fn&& fn) {
  for (uint32_t u32Slot = 0, u32Seen = 0; u32Slot < MUX_MAX_TRACKS && u32Seen < pstMuxInst->u32TrackNum; ++u32Slot) {
    MuxTrack* pstTrack = pstMuxInst->apstTrack[u32Slot];
    if (pstTrack == nullptr) continue;
    ++u32Seen;
    const int32_t s32Ret = fn(u32Slot, pstTrack);
    if (s32Ret < 0) return s32Ret;
  }
  return 0;
}

// A spilled table is written out and rewound so that it reads from its start.
// After a failed write, a table whose last window cannot go out any more is
// read from the window where it stands.
int32_t flushTable(SampleTable* pstTable, bool bKeepUnwritten = false) {
  if (pstTable == nullptr || pstTable->stBs.pvFile == nullptr) return 0;
  const int32_t s32Ret = mp4mux_bs_write_flush(&pstTable->stBs);
  if (s32Ret < 0 && bKeepUnwritten) return 0;
  if (s32Ret < 0) return s32Ret;
  // The read side reports a failing seek only through its result.
  if (const int32_t s32Seek = mp4mux_bs_fseek_reset(&pstTable->stBs, 0); s32Seek < 0) {
    if (s32Seek == AV_ERR_FILE_WRITE) return s32Seek;
    return mp4mux_set_last_error(AV_ERR_FILE_SEEK, 0, "can't seek to position mp4 wants in fseek64(bs_fseek)",
                                 pstTable->stBs.pstLastError);
  }
  return 0;
}

// Appends the open run (count, value) of a run table, whole or not at all.
int32_t writeOpenRun(SampleTable* pstTable, uint32_t u32TimeScale) {
  return sampleTablePutRun(pstTable, pstTable->u32RunCount, sampleTableScaleDelta(pstTable->s32RunDelta, u32TimeScale));
}

// The last frame's duration is unknown until now: it is taken from the end
// time when one was given, else from the previous delta. Samples that a
// first frame away from time 0 counted in excess are not made up for here;
// the time-to-sample writer takes them out again.
int32_t completeSttsTable(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  SampleTable* pstStts = pstTrack->pstStts;
  if (pstStts->s32EntryNum == -1) return 0;
  const uint32_t n = pstTrack->u32SampleCount;
  const uint64_t u64Counted = static_cast<uint64_t>(pstStts->u32EntrySampleSum) + pstStts->u32RunCount;
  const uint64_t u64Surplus = u64Counted >= n && n != 0 ? u64Counted - (n - 1) : 0;
  auto covered = [&] { return static_cast<uint64_t>(pstStts->u32EntrySampleSum) + pstStts->u32RunCount - u64Surplus; };
  while (covered() < n) {
    const uint32_t u32Last = pstTrack->u32LastTimestamp;
    uint32_t t = u32Last + static_cast<uint32_t>(pstStts->s32RunDelta);
    if (n - covered() == 1) {
      if (pstMuxInst->u32EndTime != 0) {
        t = pstMuxInst->u32EndTime > u32Last ? pstMuxInst->u32EndTime : u32Last;
      } else {
        const uint32_t q = t / n * n;
        t = (u32Last < q && q < t) ? q : t + (static_cast<uint32_t>(pstStts->s32RunDelta) & 1);
      }
    }
    if (add_stts_entry(pstTrack, t) < 0) break;
    pstTrack->u64LastTimestamp = t;
    pstTrack->u32LastTimestamp = t;
  }
  if (pstStts->u32RunCount == 0) return 0;
  if (writeOpenRun(pstStts, pstTrack->u32TimeScale) < 0) return AV_ERR_FILE_WRITE;
  ++pstStts->s32EntryNum;
  pstStts->u32EntrySampleSum += pstStts->u32RunCount;
  pstStts->u32RunCount = 0;
  return 0;
}

int32_t closeCttsRun(MuxTrack* pstTrack) {
  SampleTable* pstCtts = pstTrack->pstCtts;
  if (pstCtts->s32EntryNum < 0 || pstCtts->u32RunCount == 0) return 0;
  if (writeOpenRun(pstCtts, pstTrack->u32TimeScale) < 0) return AV_ERR_FILE_WRITE;
  ++pstCtts->s32EntryNum;
  pstCtts->u32RunCount = 0;
  return 0;
}

enum class TablePass { Stco, Stsz, Stts, Ctts, Stss };

SampleTable* passTable(MuxTrack* pstTrack, TablePass ePass) {
  switch (ePass) {
    case TablePass::Stco: return pstTrack->pstStco;
    case TablePass::Stsz: return pstTrack->pstStsz;
    case TablePass::Stts: return pstTrack->pstStts;
    case TablePass::Ctts: return pstTrack->pstCtts;
    case TablePass::Stss: return pstTrack->pstStss;
  }
  return nullptr;
}

const char* passMark(TablePass ePass) {
  switch (ePass) {
    case TablePass::Stco: return "<flush_temp_files_stco";
    case TablePass::Stsz: return "<flush_temp_files_stsz";
    case TablePass::Stts: return "<flush_temp_files_stts";
    case TablePass::Ctts: return "<flush_temp_files_ctts";
    case TablePass::Stss: return "<flush_temp_files_stss";
  }
  return "";
}

// One pass over the tables of one kind. A failed completion ends the finish
// at once; a failed write-out carries the pass mark and lets the pass go on
// while no code was recorded.
int32_t flushPass(MuxInst* pstMuxInst, TablePass ePass) {
  LastError* pstErr = &pstMuxInst->stLastError;
  return forEachTrack(pstMuxInst, [&](uint32_t, MuxTrack* pstTrack) -> int32_t {
    SampleTable* pstTable = passTable(pstTrack, ePass);
    if (pstTable == nullptr) return 0;
    const bool bVideo = pstTrack->u32StreamType == MUX_STREAM_VIDEO;
    int32_t s32Ret = 0;
    if (bVideo && ePass == TablePass::Stts) s32Ret = completeSttsTable(pstMuxInst, pstTrack);
    if (bVideo && ePass == TablePass::Ctts) s32Ret = closeCttsRun(pstTrack);
    if (s32Ret < 0) return pstErr->s32Code < 0 ? pstErr->s32Code : s32Ret;
    return isomStep(flushTable(pstTable, muxWriteFailed(pstMuxInst) != 0), passMark(ePass), pstErr);
  });
}

int32_t write_trailer_flush_temp_files(MuxInst* pstMuxInst) {
  if (pstMuxInst->u32TrackNum == 0) return 0;
  constexpr TablePass kPasses[] = {TablePass::Stco, TablePass::Stsz, TablePass::Stts, TablePass::Ctts, TablePass::Stss};
  for (TablePass ePass : kPasses) {
    if (ePass == TablePass::Ctts && pstMuxInst->s32UseCtts <= 0) continue;
    if (flushPass(pstMuxInst, ePass) < 0) {
      return mp4mux_add_err_string("<write_trailer_flush_temp_files", &pstMuxInst->stLastError);
    }
  }
  return 0;
}

int32_t write_trailer_flush_temp_files_private(MuxInst* pstMuxInst) {
  if (pstMuxInst->ppstPrivBoxTableList == nullptr) return 0;
  for (uint32_t i = 0; i < pstMuxInst->u32PrivBoxTableNum; ++i) {
    const int32_t s32Ret = isomStep(flushTable(pstMuxInst->ppstPrivBoxTableList[i], muxWriteFailed(pstMuxInst) != 0),
                                    "<write_trailer_flush_temp_files_private", &pstMuxInst->stLastError);
    if (s32Ret < 0) return s32Ret;
  }
  return 0;
}

// The mdat size; a payload that needs 64 bits takes a large-size header over
// the last 8 bytes of the free box in front of it.
int32_t write_mdat_size(MuxInst* pstMuxInst) {
  Bitstream* pstBs = pstMuxInst->pstBs;
  const int64_t s64End = isomBoxStart(pstMuxInst);
  if (s64End < 0) return static_cast<int32_t>(s64End);
  const uint64_t u64Payload = pstMuxInst->u64MdatDataSize;
  const int64_t s64Mdat = pstMuxInst->s64MdatPos;
  // The caller's "<write_trailer" is the only mark of this step.
  IsomBox f{pstMuxInst, ""};
  if (u64Payload < kMdatSmallLimit) {
    f.check(seekForPatch(pstBs, s64Mdat));
    f.be32(static_cast<uint32_t>(u64Payload + kBoxHeader));  // size
  } else {
    f.check(seekForPatch(pstBs, s64Mdat - kBoxHeader));
    f.be32(kMdatLargeSizeMarker);          // size: large size follows
    f.id("mdat");                          // type
    f.be64(u64Payload + kLargeBoxHeader);  // largesize
    if (f.ok()) f.check(seekForPatch(pstBs, s64Mdat - kLargeBoxHeader));
    f.be32(kBoxHeader);  // free: size, now only its header
  }
  if (f.ok()) f.check(seekForPatch(pstBs, s64End));
  return f.code();
}

// What an edited track presents, in milliseconds: from its first to its
// last composition time, plus one average picture spacing for the last
// picture. A single picture lasts as long as the track.
uint64_t presentedMs(const MuxTrack* pstTrack) {
  const uint64_t u64Span = pstTrack->u32LastPresentation - pstTrack->u32FirstPresentation;
  const uint32_t n = pstTrack->u32SampleCount;
  if (n < 2 || u64Span == 0) return pstTrack->u32LastTimestamp;
  return (u64Span * n + (n - 1) / 2) / (n - 1);
}

// The track's duration in the movie timescale: what its edit list presents
// when it has one, else its media duration.
uint64_t trackMovieDuration(const MuxInst* pstMuxInst, const MuxTrack* pstTrack) {
  if (muxTrackEdited(pstMuxInst, pstTrack)) return isomScaleMs(presentedMs(pstTrack), kMovieTimeScale);
  return isomScaleMs(pstTrack->u32LastTimestamp, kMovieTimeScale);
}

void writeMatrix(IsomBox& f) {
  for (uint32_t u32Value : kMatrix) f.be32(u32Value);  // matrix
}

void writeTimes(IsomBox& f, uint64_t u64Time, uint32_t u32Version) {
  if (f.ok()) f.check(write_xdhd_box_timeinfo(f.pstMuxInst, u64Time, u32Version));  // creation, modification
}

void writeDuration(IsomBox& f, uint64_t u64Duration, uint32_t u32Version) {
  const char* pszMark = f.pszMark;
  f.pszMark = "<write_duration";
  if (u32Version != 0) {
    f.be64(u64Duration);  // duration
  } else {
    f.be32(static_cast<uint32_t>(u64Duration));  // duration
  }
  f.pszMark = pszMark;
}

int32_t write_mvhd_box(MuxInst* pstMuxInst) {
  uint64_t u64Duration = 0;
  uint32_t u32MaxId = 1;
  forEachTrack(pstMuxInst, [&](uint32_t u32Slot, MuxTrack* pstTrack) {
    if (pstTrack->u32SampleCount == 0) return 0;
    const uint64_t u64Track = trackMovieDuration(pstMuxInst, pstTrack);
    if (bIsomDurationLog) {
      dprint_log(DPRINT_LEVEL_DURATION, ISOM_LOG_MODULE, __LINE__, "%strak:%u|stream:%u|duration:%lld", "    ", u32Slot,
                 pstTrack->u32TrackId, static_cast<long long>(u64Track));
      mp4mux_print("\n");
    }
    if (u64Track > u64Duration) u64Duration = u64Track;
    if (pstTrack->u32TrackId > u32MaxId) u32MaxId = pstTrack->u32TrackId;
    return 0;
  });
  const uint32_t u32Version = u64Duration > ISOM_MAX_DURATION32 ? 1 : 0;
  IsomBox f{pstMuxInst, "<write_mvhd_box_id_ver_flag", "mvhd", kDepthTrak, kMvhdSize[u32Version]};
  f.be8(u32Version);  // version
  f.be24(0);          // flags
  f.pszMark = "<write_mvhd_box";
  writeTimes(f, pstMuxInst->u64CreationTime, u32Version);
  f.be32(kMovieTimeScale);  // timescale
  writeDuration(f, u64Duration, u32Version);
  f.be32(kRateOne);     // rate
  f.be16(kVolumeFull);  // volume
  f.pszMark = "<write_mvhd_box_reserved1";
  f.be16(0);  // reserved
  f.be32(0);  // reserved
  f.be32(0);  // reserved
  f.pszMark = "<write_mvhd_box_reserved2";
  writeMatrix(f);
  f.pszMark = "<write_mvhd_box_reserved3";
  for (uint32_t i = 0; i < kMvhdPreDefinedWords; ++i) f.be32(0);  // pre_defined
  f.pszMark = "<write_mvhd_box";
  f.be32(u32MaxId + 1);  // next_track_ID
  return f.code();
}

int32_t write_tkhd_box(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  const bool bVideo = pstTrack->u32StreamType == MUX_STREAM_VIDEO;
  const uint64_t u64Duration = trackMovieDuration(pstMuxInst, pstTrack);
  const uint32_t u32Version = u64Duration > ISOM_MAX_DURATION32 ? 1 : 0;
  IsomBox f{pstMuxInst, "<write_tkhd_box", "tkhd", kDepthTrakChild, kTkhdSize[u32Version]};
  f.be8(u32Version);   // version
  f.be24(kTkhdFlags);  // flags
  writeTimes(f, pstTrack->u64CreationTime, u32Version);
  f.be32(pstTrack->u32TrackId);  // track_ID
  f.be32(0);                     // reserved
  pstTrack->s64TkhdDurationPos = mp4mux_bs_file_pos(pstMuxInst->pstBs);
  writeDuration(f, u64Duration, u32Version);
  f.be32(0);                         // reserved
  f.be32(0);                         // reserved
  f.be16(0);                         // layer
  f.be16(0);                         // alternate_group
  f.be16(bVideo ? 0 : kVolumeFull);  // volume
  f.be16(0);                         // reserved
  writeMatrix(f);
  f.be32(bVideo ? pstTrack->u32Width << 16 : 0);   // width
  f.be32(bVideo ? pstTrack->u32Height << 16 : 0);  // height
  return f.code();
}

uint32_t editVersion(const MuxInst* pstMuxInst, const MuxTrack* pstTrack) {
  const uint64_t u64MediaTime = isomScaleMs(pstTrack->u32FirstPresentation, pstTrack->u32TimeScale);
  return trackMovieDuration(pstMuxInst, pstTrack) > ISOM_MAX_DURATION32 || u64MediaTime > ISOM_MAX_DURATION32 ? 1 : 0;
}

// One edit: the whole presentation, starting at the earliest composition
// time, so that the first presented picture sits at movie time 0.
int32_t write_elst_box(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  const uint64_t u64Duration = trackMovieDuration(pstMuxInst, pstTrack);
  const uint64_t u64MediaTime = isomScaleMs(pstTrack->u32FirstPresentation, pstTrack->u32TimeScale);
  const uint32_t u32Version = editVersion(pstMuxInst, pstTrack);
  IsomBox f{pstMuxInst, "<write_elst_box", "elst", kDepthTrakChild + 1, kIsomElstSize[u32Version]};
  f.be8(u32Version);                          // version
  f.be24(0);                                  // flags
  f.be32(1);                                  // entry_count
  writeDuration(f, u64Duration, u32Version);  // segment_duration
  if (u32Version != 0) {
    f.be64(u64MediaTime);  // media_time
  } else {
    f.be32(static_cast<uint32_t>(u64MediaTime));  // media_time
  }
  f.be32(kMediaRateOne);  // media_rate_integer, media_rate_fraction
  return f.code();
}

int32_t write_edts_box(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  const uint32_t u32Version = editVersion(pstMuxInst, pstTrack);
  IsomBox f{pstMuxInst, "<write_edts_box", "edts", kDepthTrakChild, kIsomEdtsSize[u32Version]};
  if (f.ok()) f.check(write_elst_box(pstMuxInst, pstTrack));
  return f.code();
}

int32_t write_mdhd_box(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  const uint32_t u32Version = isomDurationVersion(pstTrack->u32LastTimestamp, pstTrack->u32TimeScale);
  IsomBox f{pstMuxInst, "<write_mdhd_box", "mdhd", kDepthMdiaChild, kMdhdSize[u32Version]};
  f.be8(u32Version);  // version
  f.be24(0);          // flags
  writeTimes(f, pstTrack->u64CreationTime, u32Version);
  f.be32(pstTrack->u32TimeScale);  // timescale
  pstTrack->s64MdhdDurationPos = mp4mux_bs_file_pos(pstMuxInst->pstBs);
  writeDuration(f, isomScaleMs(pstTrack->u32LastTimestamp, pstTrack->u32TimeScale), u32Version);
  f.be16(pstTrack->u32Language & kIndexMask16);  // language
  f.be16(0);                                     // pre_defined
  return f.code();
}

int32_t write_hdlr_box(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  const bool bVideo = pstTrack->u32StreamType == MUX_STREAM_VIDEO;
  const char* pszName = bVideo ? "VideoHandler" : "SoundHandler";
  pstTrack->u32HandlerKind = bVideo ? kHandlerVideo : kHandlerSound;
  IsomBox f{pstMuxInst, "<write_hdlr_box", "hdlr", kDepthMdiaChild, kHdlrSize};
  f.be32(0);  // version, flags
  if (pstMuxInst->u32BrandKind == kBrandKindQuickTime) {
    f.id("mhlr");  // pre_defined
  } else {
    f.be32(0);  // pre_defined
  }
  f.id(bVideo ? "vide" : "soun");                                        // handler_type
  for (uint32_t i = 0; i < kHdlrReservedWords; ++i) f.be32(0);           // reserved
  f.bytes(reinterpret_cast<const uint8_t*>(pszName), kHandlerNameSize);  // name with its terminator
  return f.code();
}

int32_t write_vmhd_box(MuxInst* pstMuxInst) {
  IsomBox f{pstMuxInst, "<write_vmhd_box", "vmhd", IsomBox::kNoTrace, kVmhdSize};
  f.be32(1);  // version 0, flags 1
  f.be64(0);  // graphicsmode, opcolor
  return f.code();
}

int32_t write_smhd_box(MuxInst* pstMuxInst) {
  IsomBox f{pstMuxInst, "<write_smhd_box", "smhd", IsomBox::kNoTrace, kSmhdSize};
  f.be32(0);  // version, flags
  f.be16(0);  // balance
  f.be16(0);  // reserved
  return f.code();
}

int32_t write_dref_box(MuxInst* pstMuxInst) {
  IsomBox f{pstMuxInst, "<write_dref_box", "dref", IsomBox::kNoTrace, kDrefSize};
  f.be32(0);                   // version, flags
  f.be32(1);                   // entry_count
  f.be32(kUrlSize);            // url: size
  f.id("url ");                // url: type
  f.be32(kFlagSelfContained);  // url: version 0, flags 1 (media data in this file)
  return f.code();
}

int32_t write_dinf_box(MuxInst* pstMuxInst) {
  IsomBox f{pstMuxInst, "<write_dinf_box", "dinf", kDepthMinfChild, kDinfSize};
  if (f.ok()) f.check(write_dref_box(pstMuxInst));
  return f.code();
}

int32_t write_minf_box(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  IsomBox f{pstMuxInst, "<write_minf_box", "minf", kDepthMdiaChild};
  if (f.ok()) {
    f.check(pstTrack->u32StreamType == MUX_STREAM_VIDEO ? write_vmhd_box(pstMuxInst) : write_smhd_box(pstMuxInst));
  }
  if (f.ok()) f.check(write_dinf_box(pstMuxInst));
  if (f.ok()) f.check(write_stbl_box(pstMuxInst, pstTrack));
  return f.close();
}

int32_t write_mdia_box(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  IsomBox f{pstMuxInst, "<write_mdia_box", "mdia", kDepthTrakChild};
  if (f.ok()) f.check(write_mdhd_box(pstMuxInst, pstTrack));
  if (f.ok()) f.check(write_hdlr_box(pstMuxInst, pstTrack));
  if (f.ok()) f.check(write_minf_box(pstMuxInst, pstTrack));
  return f.close();
}

// A trak whose start has left the output window gets its size once moov is
// complete, so that the stream moves back only at the end.
int32_t write_trak_box(MuxInst* pstMuxInst, MuxTrack* pstTrack) {
  IsomBox f{pstMuxInst, "<write_trak_box", "trak", kDepthTrak};
  if (f.s64Start >= 0) pstTrack->s64TrakPos = f.s64Start;
  if (f.ok()) f.check(write_tkhd_box(pstMuxInst, pstTrack));
  if (f.ok() && muxTrackEdited(pstMuxInst, pstTrack)) f.check(write_edts_box(pstMuxInst, pstTrack));
  if (f.ok()) f.check(write_mdia_box(pstMuxInst, pstTrack));
  return f.closeOrLater(&pstTrack->u32TrakSizePending);
}

int32_t write_copyright_box(MuxInst* pstMuxInst) {
  static constexpr char kNotice[] = MUX_CPRT_NOTICE;
  IsomBox f{pstMuxInst, "<write_copyright_box", "cprt", IsomBox::kNoTrace};
  f.be32(0);                                                            // version, flags
  f.be16(kLanguageEng);                                                 // pad, language "eng"
  f.bytes(reinterpret_cast<const uint8_t*>(kNotice), sizeof(kNotice));  // notice with its terminator
  f.be8(0);                                                             // trailing zero
  return f.close();
}

int32_t write_internal_udta_box(MuxInst* pstMuxInst) {
  IsomBox f{pstMuxInst, "<write_internal_udta_box", "udta", kDepthTrak};
  if (f.ok() && pstMuxInst->s32WriteCprt == 1) f.check(write_copyright_box(pstMuxInst));
  return f.close();
}

// What follows the tracks inside moov: udta (with cprt) and the private boxes.
int32_t write_moov_box_track(MuxInst* pstMuxInst) {
  LastError* pstErr = &pstMuxInst->stLastError;
  if (pstMuxInst->s32WriteCprt > 0 || pstMuxInst->s32WriteUdta > 0) {
    const int32_t s32Ret = isomStep(write_internal_udta_box(pstMuxInst), "<write_moov_box_track", pstErr);
    if (s32Ret < 0) return s32Ret;
  }
  if (pstMuxInst->u32PrivBoxTableNum != 0 && write_priv_boxes(pstMuxInst) != 0) {
    // Without a recorded code the recording ends without its private boxes.
    const int32_t s32Ret = mp4mux_add_err_string("<write_moov_box_track", pstErr);
    if (s32Ret < 0) return s32Ret;
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t write_moov_box(MuxInst* pstMuxInst, int64_t* ps64MoovPos) {
  IsomBox f{pstMuxInst, "<write_moov_box", "moov", kDepthMoov};
  if (!f.ok()) return f.code();
  *ps64MoovPos = f.s64Start;
  forEachTrack(pstMuxInst, [&](uint32_t u32Slot, MuxTrack* pstTrack) {
    if (pstTrack->u32SampleCount == 0) return 0;
    pstTrack->u64CreationTime = pstMuxInst->u64CreationTime;
    if (pstTrack->u32TrackId == 0) pstTrack->u32TrackId = u32Slot + 1;
    return 0;
  });
  f.check(write_mvhd_box(pstMuxInst));
  if (f.ok()) {
    f.check(
        forEachTrack(pstMuxInst, [&](uint32_t, MuxTrack* pstTrack) { return write_trak_box(pstMuxInst, pstTrack); }));
  }
  if (f.ok()) f.check(write_moov_box_track(pstMuxInst));
  return f.code();
}

int32_t write_trailer(MuxInst* pstMuxInst) {
  LastError* pstErr = &pstMuxInst->stLastError;
  IsomBox f{pstMuxInst, "<write_trailer"};
  f.check(write_trailer_flush_temp_files(pstMuxInst));
  if (!f.ok()) return f.code();
  forEachTrack(pstMuxInst, [&](uint32_t, MuxTrack* pstTrack) {
    pstMuxInst->u64MdatDataSize += pstTrack->u64TotalBytes;
    return 0;
  });
  pstMuxInst->u64MdatDataSize += pstMuxInst->u64CheckpointBytes;  // records between the samples
  const int32_t s32Private = write_trailer_flush_temp_files_private(pstMuxInst);
  if (s32Private < 0) return mp4mux_add_err_string("<write_trailer", pstErr);
  f.check(write_mdat_size(pstMuxInst));
  if (!f.ok()) return f.code();
  int64_t s64Moov = 0;
  f.check(write_moov_box(pstMuxInst, &s64Moov));
  if (!f.ok()) return f.code();
  pstMuxInst->s64MoovEnd = mp4mux_bs_file_pos(pstMuxInst->pstBs);
  // moov is closed here, under the trailer's mark, once its end is known; a
  // size that has left the window is written with those of the traks.
  f.s64Start = s64Moov;
  uint32_t u32MoovLater = 0;
  f.closeOrLater(&u32MoovLater);
  if (f.ok() && u32MoovLater != 0) f.check(isomWriteLater(pstMuxInst, s64Moov, u32MoovLater));
  if (!f.ok()) return f.code();
  f.check(forEachTrack(pstMuxInst, [&](uint32_t, MuxTrack* pstTrack) {
    if (pstTrack->u32TrakSizePending == 0) return 0;
    return isomWriteLater(pstMuxInst, pstTrack->s64TrakPos, pstTrack->u32TrakSizePending);
  }));
  return f.code();
}

}  // extern "C"

namespace {

int32_t finishOnce(MuxInst* pstMuxInst) {
  LastError* pstErr = &pstMuxInst->stLastError;
  if (write_trailer(pstMuxInst) < 0) return mp4mux_add_err_string("<MuxFinishSource", pstErr);
  if (mp4mux_bs_write_flush(pstMuxInst->pstBs) < 0) {
    isomErrorLine(__LINE__, "failed in av_bs_write_flush");
    const int32_t s32Ret = mp4mux_add_err_string("<MuxFinishSource", pstErr);
    if (s32Ret < 0) return s32Ret;
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t MuxFinishSource(MuxInst* pstMuxInst) {
  if (pstMuxInst == nullptr) return AV_ERR_INVALID_HANDLE;
  if (pstMuxInst->pstBs == nullptr) {
    mp4mux_set_last_error(AV_ERR_NULL_POINTER, 0, "invalid bitstream", &pstMuxInst->stLastError);
    return mp4mux_add_err_string("<MuxFinishSource", &pstMuxInst->stLastError);
  }
  return muxFinishWithSalvage(pstMuxInst, finishOnce);
}

}  // extern "C"

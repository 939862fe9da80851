// Walks the pictures of an H.264 or H.265 Annex B stream far more cheaply
// than the splitter: only NAL unit headers and the first bit of each slice
// header are read. The recorder runs it ahead of the splitter to learn
// where a file will end before the file's first picture goes out, so for a
// file that is not cut into segments it walks the whole stream before the
// recording starts. To keep that short the stream is scanned in windows,
// each cut into chunks that worker threads scan at the same time; the
// pictures still come out in stream order. Each worker reads its chunk in
// pieces into a buffer of its own, so memory stays a few hundred KiB per
// worker whatever the length of the stream.
#pragma once

#include <cstdint>
#include <vector>

#include "es/annexb_splitter.h"
#include "es/byte_source.h"
#include "es/start_code.h"

namespace mp4rec {

class PictureScout {
public:
    static constexpr uint64_t kChunkSize = 2 * 1024 * 1024;
    static constexpr uint64_t kPieceSize = 128 * 1024;
    static constexpr unsigned kMaxWorkers = 12;

    // workers 0 takes the machine's core count (at most kMaxWorkers); 1
    // scans in the calling thread. The source must outlive the scout.
    PictureScout(VideoCodec codec, const ByteSource& source, unsigned workers = 1, uint64_t chunkSize = kChunkSize,
                 uint64_t pieceSize = kPieceSize);

    // Moves to the next picture (the next slice that is the first of its
    // picture); false at the end of the stream, or where the source could
    // not be read (then failed() is true).
    bool next();
    bool sync() const { return sync_; }
    // Where the first slice of the current picture starts.
    uint64_t offset() const { return offset_; }
    bool failed() const { return failed_; }

private:
    // A picture found in a chunk: its start code's offset from the chunk
    // start, with the flags in the top bits.
    static constexpr uint32_t kSyncFlag = 1u << 31;
    static constexpr uint32_t kLongCodeFlag = 1u << 30;  // a zero byte before the start code
    static constexpr uint64_t kMaxChunkSize = kLongCodeFlag;

    struct Chunk {
        uint64_t start = 0;
        std::vector<uint32_t> pictures;
        std::vector<uint8_t> buffer;  // one piece with the bytes around it
        bool failed = false;
    };

    bool scanWindow();
    void scanChunk(Chunk& chunk) const;
    // Whether the NAL unit after the start code at code of a piece begins a
    // picture. The piece ends with the stream or holds the header bytes.
    bool firstSlice(Bytes piece, uint64_t code, bool& sync) const;

    VideoCodec codec_;
    const ByteSource& source_;
    uint64_t chunkSize_;
    uint64_t pieceSize_;
    std::vector<Chunk> chunks_;  // of the window being handed out
    uint64_t scanned_ = 0;       // where the next window starts
    size_t chunk_ = 0;           // next picture: chunks_[chunk_].pictures[picture_]
    size_t picture_ = 0;
    uint64_t offset_ = 0;
    bool sync_ = false;
    bool failed_ = false;
};

}  // namespace mp4rec

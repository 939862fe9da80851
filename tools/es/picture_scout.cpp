#include "es/picture_scout.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace mp4rec {

namespace {

constexpr uint64_t kStartCodeSize = 3;
// A piece is read with the byte before it (the zero of a four-byte start
// code) and the bytes after it that the header of its last NAL unit needs.
constexpr uint64_t kBytesBefore = 1;
constexpr uint64_t kBytesAfter = kStartCodeSize + 2;
constexpr uint8_t kFirstBit = 0x80;
// Room for the pictures of a chunk is made for pictures of this size or
// more; smaller ones (rare outside test streams) grow the list in the
// worker.
constexpr uint64_t kTypicalPictureSize = 256;

// The slice types whose header starts with first_mb_in_slice, and IDR.
constexpr uint32_t kAvcSliceNonIdr = 1;
constexpr uint32_t kAvcSlicePartitionA = 2;
constexpr uint32_t kAvcSliceIdr = 5;
constexpr uint32_t kHevcLastVcl = 31;
constexpr uint32_t kHevcIrapFirst = 16;
constexpr uint32_t kHevcIrapLast = 23;

unsigned workerCount(unsigned asked)
{
    if (asked == 0)
        asked = std::max(1u, std::thread::hardware_concurrency());
    return std::min(asked, PictureScout::kMaxWorkers);
}

}  // namespace

PictureScout::PictureScout(VideoCodec codec, const ByteSource& source, unsigned workers, uint64_t chunkSize,
                           uint64_t pieceSize)
    : codec_(codec),
      source_(source),
      chunkSize_(std::clamp<uint64_t>(chunkSize, 1, kMaxChunkSize)),
      pieceSize_(std::clamp<uint64_t>(pieceSize, 1, chunkSize_))
{
    chunks_.resize(workerCount(workers));
    chunk_ = chunks_.size();
}

bool PictureScout::firstSlice(Bytes piece, uint64_t code, bool& sync) const
{
    const uint64_t n = piece.size();
    const uint64_t p = code + kStartCodeSize;
    if (codec_ == VideoCodec::h264) {
        if (p + 1 >= n)
            return false;
        const uint32_t type = piece[p] & 0x1f;
        const bool slice = type == kAvcSliceNonIdr || type == kAvcSlicePartitionA || type == kAvcSliceIdr;
        // first_mb_in_slice is ue(v): 0 is the single bit 1.
        if (!slice || (piece[p + 1] & kFirstBit) == 0)
            return false;
        sync = type == kAvcSliceIdr;
        return true;
    }
    if (p + 2 >= n)
        return false;
    const uint32_t type = (piece[p] >> 1) & 0x3f;
    const uint32_t layer = ((piece[p] & 1u) << 5) | (piece[p + 1] >> 3);
    // first_slice_segment_in_pic_flag
    if (layer != 0 || type > kHevcLastVcl || (piece[p + 2] & kFirstBit) == 0)
        return false;
    sync = type >= kHevcIrapFirst && type <= kHevcIrapLast;
    return true;
}

// The chunk owns the start codes that begin inside it, and each piece those
// that begin inside the piece.
void PictureScout::scanChunk(Chunk& chunk) const
{
    chunk.pictures.clear();
    chunk.failed = false;
    const uint64_t n = source_.size();
    const uint64_t end = std::min(n, chunk.start + chunkSize_);
    for (uint64_t piece = chunk.start; piece < end; piece += pieceSize_) {
        const uint64_t pieceEnd = std::min(end, piece + pieceSize_);
        const uint64_t from = piece >= kBytesBefore ? piece - kBytesBefore : 0;
        const uint64_t to = std::min(n, pieceEnd + kBytesAfter);
        uint8_t* const out = readPlace(chunk.buffer.data(), from);
        if (!source_.read(from, out, to - from)) {
            chunk.failed = true;
            return;
        }
        const Bytes view(out, to - from);
        const uint64_t first = piece - from;
        const uint64_t last = pieceEnd - from;
        const Bytes owned = view.first(std::min(view.size(), last + kStartCodeSize - 1));
        for (uint64_t code = findStartCode(owned, first); code < last;
             code = findStartCode(owned, code + kStartCodeSize)) {
            bool sync = false;
            if (!firstSlice(view, code, sync))
                continue;
            const bool longCode = code > 0 && view[code - 1] == 0;
            chunk.pictures.push_back(static_cast<uint32_t>(from + code - chunk.start) | (sync ? kSyncFlag : 0) |
                                     (longCode ? kLongCodeFlag : 0));
        }
    }
}

bool PictureScout::scanWindow()
{
    const uint64_t n = source_.size();
    size_t used = 0;
    for (Chunk& chunk : chunks_) {
        if (scanned_ >= n)
            break;
        chunk.start = scanned_;
        scanned_ = std::min(n, scanned_ + chunkSize_);
        ++used;
    }
    if (used == 0)
        return false;
    // Memory comes from this thread: a worker that allocated would get an
    // allocator arena of its own, which stays resident after it ends.
    for (size_t i = 0; i < used; ++i) {
        chunks_[i].buffer.resize(pieceSize_ + kBytesBefore + kBytesAfter + kReadSlack);
        chunks_[i].pictures.reserve(std::min<uint64_t>(chunkSize_, kChunkSize) / kTypicalPictureSize);
    }
    std::vector<std::thread> threads;
    if (used > 1) {
        threads.reserve(used - 1);
        try {
            for (size_t i = 1; i < used; ++i)
                threads.emplace_back([this, i] { scanChunk(chunks_[i]); });
        } catch (const std::system_error&) {
            // No more threads to be had: the rest is scanned here.
        }
    }
    scanChunk(chunks_[0]);
    for (size_t i = threads.size() + 1; i < used; ++i)
        scanChunk(chunks_[i]);
    for (std::thread& t : threads)
        t.join();
    // Pictures after a chunk that could not be read are not handed out:
    // what the scout reports is always a prefix of the stream's pictures.
    for (size_t i = 0; i < chunks_.size(); ++i) {
        if (i >= used || failed_) {
            chunks_[i].pictures.clear();
        } else if (chunks_[i].failed) {
            failed_ = true;
            scanned_ = n;
        }
    }
    // Once the stream is scanned the buffers are not needed again, nor
    // the room made for the pictures of chunks not used.
    if (scanned_ >= n) {
        for (Chunk& chunk : chunks_) {
            std::vector<uint8_t>().swap(chunk.buffer);
            chunk.pictures.shrink_to_fit();
        }
    }
    chunk_ = 0;
    picture_ = 0;
    return true;
}

bool PictureScout::next()
{
    for (;;) {
        while (chunk_ < chunks_.size() && picture_ >= chunks_[chunk_].pictures.size()) {
            ++chunk_;
            picture_ = 0;
        }
        if (chunk_ < chunks_.size())
            break;
        if (!scanWindow())
            return false;
    }
    const Chunk& chunk = chunks_[chunk_];
    const uint32_t entry = chunk.pictures[picture_++];
    const uint64_t code = chunk.start + (entry & (kLongCodeFlag - 1));
    offset_ = (entry & kLongCodeFlag) != 0 ? code - 1 : code;
    sync_ = (entry & kSyncFlag) != 0;
    return true;
}

}  // namespace mp4rec

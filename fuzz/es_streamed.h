// The recorder's readers take files through a window that reads ahead in
// pieces; the fuzz targets read each input that way too (a MemorySource
// that is not used in place) and require the same delivery as from memory.
#ifndef MP4MUX_FUZZ_ES_STREAMED_H
#define MP4MUX_FUZZ_ES_STREAMED_H

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "es/byte_source.h"
#include "es/es_types.h"
#include "fuzz_support.h"

namespace fuzz {

// A read size from the input itself, small enough to move the window often.
inline uint64_t streamedReadSize(mp4rec::Bytes data) {
  return data.empty() ? 1 : 1 + (data[data.size() / 2] * 7u) % 4096;
}

inline void requireSameBytes(mp4rec::Bytes a, mp4rec::Bytes b, const char* pszWhat, uint64_t offset) {
  require(a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0), pszWhat,
          std::to_string(offset));
}

inline void requireSameError(const std::optional<mp4rec::EsError>& a, const std::optional<mp4rec::EsError>& b) {
  require(a.has_value() == b.has_value(), "streamed read ends otherwise than from memory");
  if (a.has_value()) {
    require(a->offset == b->offset && a->message == b->message, "streamed read fails elsewhere",
            a->message + " / " + b->message);
  }
}

}  // namespace fuzz

#endif

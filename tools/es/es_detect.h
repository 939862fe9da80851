// Tells the kind of an elementary-stream file from its content.
#pragma once

#include <string_view>

#include "es/byte_source.h"
#include "es/es_types.h"

namespace mp4rec {

enum class EsKind { unknown, h264, h265, aac, wav };

const char* kindName(EsKind kind);

// The content decides. The extension of path only picks between kinds the
// content fits equally well (H.264 and H.265 headers can look alike), or
// names the kind when the content fits none, so that the reader of that
// kind can say where the file goes wrong.
EsKind detect(Bytes data, std::string_view path);
// The same from the head of a source; unknown when it cannot be read.
EsKind detect(const ByteSource& source, std::string_view path);

// The kind the extension of path names, unknown if none.
EsKind kindFromExtension(std::string_view path);

}  // namespace mp4rec

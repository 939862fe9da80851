// The commands that show a recording: info (boxes and tracks, as text or
// JSON) and meta (the telemetry lines stored with record --meta).
#pragma once

#include <string>

namespace mp4rec {

int runInfo(const std::string& path, bool json);
int runMeta(const std::string& path);

}  // namespace mp4rec

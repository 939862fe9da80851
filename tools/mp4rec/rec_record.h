// The record command: drives the mux component like a recorder application.
#pragma once

#include "mp4rec/rec_options.h"

namespace mp4rec {

enum ExitStatus { kExitOk = 0, kExitWriteFailed = 1, kExitBadInput = 2 };

int runRecord(const RecordOptions& options);

}  // namespace mp4rec

// The repair command: a recording cut short finished from its recovery
// checkpoints through the library's repair entry; for a protected one the
// blocks that stay verified first and the side file brought up to date.
#pragma once

#include "mp4rec/rec_options.h"

namespace mp4rec {

int runRepair(const RepairOptions& options);

}  // namespace mp4rec

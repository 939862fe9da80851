// mp4rec: records elementary streams into MP4 files through the mux
// component, verifies protected recordings, makes keys and shows files.
#include <malloc.h>

#include <cstdio>
#include <exception>
#include <span>

#include "mp4rec/key_file.h"
#include "mp4rec/rec_options.h"
#include "mp4rec/rec_record.h"
#include "mp4rec/rec_repair.h"
#include "mp4rec/rec_show.h"
#include "mp4rec/rec_verify.h"

namespace {

using namespace mp4rec;

int help(const Command& command) {
  switch (command.help) {
    case HelpKind::man: std::fputs(manPage().c_str(), stdout); break;
    case HelpKind::bashCompletion: std::fputs(bashCompletion().c_str(), stdout); break;
    case HelpKind::text: std::fputs(helpText(command.helpTopic).c_str(), stdout); break;
  }
  return kExitOk;
}

int run(int argc, char** argv) {
  Command command;
  const std::span<const char* const> args(argv + 1, static_cast<size_t>(argc - 1));
  if (std::string error = parseCommand(args, command); !error.empty()) {
    const std::string topic = command.helpTopic.empty() ? "" : " " + command.helpTopic;
    std::fprintf(stderr, "mp4rec: %s\nmp4rec help%s shows the usage.\n", error.c_str(), topic.c_str());
    return kExitBadInput;
  }
  switch (command.kind) {
    case CommandKind::record: return runRecord(command.record);
    case CommandKind::verify: return runVerify(command.verify);
    case CommandKind::repair: return runRepair(command.repair);
    case CommandKind::keygen:
      if (std::string error = writeNewKeyFile(command.path); !error.empty()) {
        std::fprintf(stderr, "mp4rec: %s\n", error.c_str());
        return kExitWriteFailed;
      }
      std::printf("wrote key %s\n", command.path.c_str());
      return kExitOk;
    case CommandKind::info: return runInfo(command.path, command.json);
    case CommandKind::meta: return runMeta(command.path);
    case CommandKind::help: return help(command);
    case CommandKind::version: std::fputs(versionText().c_str(), stdout); return kExitOk;
  }
  return kExitBadInput;
}

constexpr int kMmapThreshold = 128 * 1024;

}  // namespace

int main(int argc, char** argv) {
#ifdef M_MMAP_THRESHOLD
  // A fixed threshold keeps every large buffer in a mapping of its own.
  // The C library otherwise raises it when a large buffer is freed (the
  // input probe, a window buffer), and from then on the recorder's caches
  // and the protected layer's zeroed slot buffers come from the heap,
  // where zeroing them makes them resident.
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
#endif
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mp4rec: %s\n", e.what());
  }
  return kExitWriteFailed;
}

// Command line of the recorder tool: the four commands and their options.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mp4rec {

enum class ProgressMode { automatic, on, off };

struct RecordOptions {
    std::string video;
    std::string audio;
    std::string meta;
    std::string outDir = ".";
    std::string name;    // explicit file name (".mp4" is added)
    std::string prefix;  // capture-time names: PREFIX_TIME[_SUFFIX].mp4
    std::string suffix;
    std::string key;
    std::string sideDir;
    std::string otp;
    double fps = 30.0;
    double segmentSeconds = 0.0;  // 0: one file
    uint32_t timedFlushSeconds = 0;
    bool encrypt = false;
    bool realtime = false;  // feed at the pace of media time
    ProgressMode progress = ProgressMode::automatic;
    bool quiet = false;
};

struct VerifyOptions {
    std::string file;
    std::string key;
    std::string side;  // default: file + ".has"
    std::string otp;
};

enum class CommandKind { record, verify, keygen, info, help };

struct Command {
    CommandKind kind = CommandKind::help;
    RecordOptions record;
    VerifyOptions verify;
    std::string path;  // keygen --out, info FILE
};

// Parses args (without the program name). Empty on success, else the
// message to print before the usage text.
std::string parseCommand(std::span<const char* const> args, Command& command);

const char* usageText();

}  // namespace mp4rec

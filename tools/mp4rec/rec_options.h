// Command line of the recorder tool: its commands and their options. One
// table describes every command and option; the parser, the help texts,
// the manual page and the shell completion are all made from it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mp4rec {

enum class ProgressMode { automatic, on, off };
// What becomes of the library's own lines: as they are, summarised, or
// only warnings and errors.
enum class Verbosity { verbose, normal, quiet };

struct RecordOptions {
  std::string video;  // "-" for standard input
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
  uint32_t checkpointSeconds = 1;  // recovery checkpoints; 0: none
  bool encrypt = false;
  bool realtime = false;    // feed at the pace of media time
  bool writeThread = true;  // plain files are written by a thread of their own
  bool overwrite = false;
  ProgressMode progress = ProgressMode::automatic;
  Verbosity verbosity = Verbosity::normal;
  bool quiet() const { return verbosity == Verbosity::quiet; }
};

// Where verify took the side file from.
enum class SideOrigin { option, directory, beside };

struct VerifyOptions {
  std::string file;
  std::string key;
  std::string side;  // resolved: --side, --side-dir/NAME.has or FILE.has
  SideOrigin sideOrigin = SideOrigin::beside;
  std::string otp;
};

struct RepairOptions {
  std::string file;
  std::string out;  // empty: in place
  std::string key;  // protected recording: key and side file
  std::string side;
  std::string otp;
};

enum class CommandKind { record, verify, repair, keygen, info, meta, help, version };

// What help prints.
enum class HelpKind { text, man, bashCompletion };

struct Command {
  CommandKind kind = CommandKind::help;
  RecordOptions record;
  VerifyOptions verify;
  RepairOptions repair;
  std::string path;       // keygen --out, info FILE, meta FILE
  bool json = false;      // info --json
  std::string helpTopic;  // help COMMAND, COMMAND --help; empty: the overview
  HelpKind help = HelpKind::text;
};

// What an option's value is, for the shell completion.
enum class ValueKind { none, file, dir, number, text };

struct OptionSpec {
  const char* name;      // "--video"
  char shortName;        // 'y' for -y, 0 for none
  const char* argument;  // "FILE", or nullptr for a switch
  ValueKind kind;
  const char* defaultText;  // nullptr: no default
  const char* meaning;
};

struct CommandSpec {
  const char* name;
  const char* synopsis;  // after "mp4rec NAME "
  const char* summary;   // one line
  const char* description;
  std::vector<OptionSpec> options;
  const char* example;
};

const std::vector<CommandSpec>& commandSpecs();
const CommandSpec* findCommand(const std::string& name);

// Parses args (without the program name). Empty on success, else the
// message to print before the hint to the help.
std::string parseCommand(std::span<const char* const> args, Command& command);

// The help of one command, or the overview with an empty topic. Empty
// when the topic names no command.
std::string helpText(const std::string& topic);
// The manual page (roff) and the bash completion script.
std::string manPage();
std::string bashCompletion();
// "mp4rec VERSION".
std::string versionText();

// The closest of candidates to word, when it is close enough to be a typo;
// empty otherwise.
std::string closestName(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace mp4rec

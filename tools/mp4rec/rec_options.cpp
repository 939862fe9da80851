/*
 * Turns the command line into a Command and produces the help, the manual page and the bash
 * completion. One table, specs(), describes the commands and their options; the texts are
 * generated from it and walk() recognises options by it. parseCommand() picks the command and
 * hands the remaining arguments to its parser, which gives walk() maps from option names to
 * actions and then checks how the options combine. Parsers return an empty string on success, else
 * a message. An option added to the table also needs an entry in its parser's map, or walk()
 * reports it as not handled.
 */
#include "mp4rec/rec_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <string_view>

#ifndef MP4REC_VERSION
// Has to be a string literal, because manPage() joins it to the literals on either side of it at
// compile time.
#define MP4REC_VERSION "0"
#endif

namespace mp4rec {

namespace {

constexpr double kMaxFps = 1000.0;
constexpr double kMaxSegmentSeconds = 86400.0;
constexpr uint32_t kMaxTimedFlushSeconds = 3600;
constexpr uint32_t kMaxCheckpointSeconds = 3600;
constexpr size_t kHelpWidth = 79;
// Column at which the meanings start in the help. overview() also holds two lines spaced by hand
// to this column, so a change here has to be made there too.
constexpr size_t kOptionColumn = 26;
// A typo is at most this many edits away from the name meant.
constexpr size_t kMaxTypoDistance = 2;

// Each line is one digit, two spaces and the text. manPage() cuts the lines at these fixed
// positions, so a code of two digits or other spacing would garble the page.
const char* const kExitStatus =
    "0  success\n"
    "1  a write failed, the component refused the recording, or (verify) a block does not match\n"
    "2  bad arguments; an input that cannot be read or is malformed (the message names the file and the "
    "byte offset); an output that exists already (record without --overwrite)\n";

// walk() compares names with this entry to stop early, so a command gets --help and -h by listing
// it among its options.
const OptionSpec kHelpOption{"--help", 'h', nullptr, ValueKind::none, nullptr, "show this help and exit"};

const std::vector<CommandSpec>& specs() {
  // Built on first use and not changed afterwards, so the pointers that findCommand() and
  // findOption() return stay valid. The order of the entries is their order in the help, the
  // manual page and the completion, and it settles ties in closestName().
  static const std::vector<CommandSpec> table = {
      {"record",
       "--video FILE [OPTIONS]",
       "record elementary streams into MP4 files",
       "Records an H.264 or H.265 video stream, with an audio stream and timed metadata lines, into one MP4 "
       "file or a series of segment files, in one pass over the inputs: each may be a regular file, a pipe, a "
       "FIFO or standard input (-). Pictures before the first sync picture are skipped; pictures of a stream "
       "with B-frames are shown at their presentation times, from their picture order counts. An existing output "
       "file is never replaced unless "
       "--overwrite is given.",
       {
           {"--video", 0, "FILE", ValueKind::file, nullptr,
            "H.264 or H.265 Annex B stream (required; - reads standard input). Each access unit is one "
            "buffer; IDR/IRAP pictures are sync frames; a picture larger than 64 MiB ends the input."},
           {"--fps", 0, "N", ValueKind::number, "30", "frame rate of the video timestamps (above 0, at most 1000)"},
           {"--audio", 0, "FILE", ValueKind::file, nullptr,
            "AAC in ADTS or 16-bit PCM WAV; rate and channels come from the stream"},
           {"--meta", 0, "FILE", ValueKind::file, nullptr,
            "telemetry lines MILLISECONDS<TAB>TEXT (at most 64 KiB each), read as the pictures go; each is "
            "stored with its time, counted from the start of its file, beside the first picture at or after it"},
           {"--out-dir", 0, "DIR", ValueKind::dir, ".", "directory of the recordings (created if missing)"},
           {"--name", 0, "NAME", ValueKind::text, "the video file's name",
            "write DIR/NAME.mp4 (NAME_001.mp4, NAME_002.mp4, ... with --segment)"},
           {"--prefix", 0, "P", ValueKind::text, nullptr,
            "name files P_YYYYMMDD_HHMMSS[_S].mp4 from the capture time; a name taken already gets a number "
            "(_2, _3, ...) before .mp4"},
           {"--suffix", 0, "S", ValueKind::text, nullptr, "suffix of the capture-time names (with --prefix)"},
           {"--segment", 0, "SECONDS", ValueKind::number, "0, one file",
            "start a new file after every SECONDS of video (1 to 86400), at the first IDR, BLA or CRA picture "
            "without RASL pictures after it; past twice SECONDS at the next CRA picture, with a warning"},
           {"--timed-flush", 0, "SECONDS", ValueKind::number, nullptr,
            "let the component queue frames and write them out every SECONDS (1 to 3600); the inputs are then "
            "fed at the pace of their media time"},
           {"--checkpoint", 0, "SECONDS", ValueKind::number, "1",
            "write a recovery checkpoint into the file every SECONDS of media (0: none), so that "
            "mp4rec repair can bring back a recording cut short"},
           {"--realtime", 0, nullptr, ValueKind::none, nullptr,
            "feed the buffers at the pace of their media time, as a live encoder delivers them"},
           {"--no-write-thread", 0, nullptr, ValueKind::none, nullptr,
            "write each file in the recording thread; by default a thread of its own writes it (plain "
            "recordings), so that recording does not wait for the system to take the bytes"},
           {"--encrypt", 0, nullptr, ValueKind::none, nullptr,
            "protected recording with a .has side file per recording (needs --key and --side-dir)"},
           {"--key", 0, "FILE", ValueKind::file, nullptr, "key file made by mp4rec keygen (with --encrypt)"},
           {"--side-dir", 0, "DIR", ValueKind::dir, nullptr,
            "directory of the side files NAME.mp4.has (with --encrypt)"},
           {"--otp", 0, "FILE", ValueKind::file, "KEY.otp",
            "key store of the software security module, used without /dev/ovu_hsm"},
           {"--overwrite", 'y', nullptr, ValueKind::none, nullptr, "replace output files that exist already"},
           {"--progress", 0, nullptr, ValueKind::none, "when standard error is a terminal",
            "keep one status line (media time, frames, bytes, MB/s) on standard error"},
           {"--verbose", 'v', nullptr, ValueKind::none, nullptr,
            "pass the library's own lines to standard error as they are"},
           {"--quiet", 'q', nullptr, ValueKind::none, nullptr,
            "print only warnings and errors (the library's told once each, in words)"},
           kHelpOption,
       },
       "mp4rec record --video cam.264 --audio mic.aac --meta gps.txt --out-dir rec --name drive\n"
       "camera | mp4rec record --video - --out-dir rec --prefix cam --segment 60"},
      {"verify",
       "FILE.mp4 --key FILE [OPTIONS]",
       "check a protected recording against its side file",
       "Recomputes the integrity value of every 64 KiB block of a protected recording through the security "
       "module and compares it with the side file. The side file is --side, else NAME.mp4.has in --side-dir, "
       "else FILE.mp4.has beside the recording; verify says which one it used. Prints N blocks verified, or "
       "the first block that differs with its byte range.",
       {
           {"--key", 0, "FILE", ValueKind::file, nullptr, "key file of the recording (required)"},
           {"--side", 0, "FILE", ValueKind::file, nullptr, "the side file itself"},
           {"--side-dir", 0, "DIR", ValueKind::dir, nullptr,
            "directory that holds the side file, as given to record --side-dir"},
           {"--otp", 0, "FILE", ValueKind::file, "KEY.otp", "key store of the software security module"},
           kHelpOption,
       },
       "mp4rec verify rec/safe.mp4 --key my.key --side-dir rec/side"},
      {"repair",
       "FILE.mp4 [--out OUT.mp4] [--key FILE --side FILE.has [--otp FILE]]",
       "finish a recording that was cut short from its recovery checkpoints",
       "Finishes a recording that a crash, a kill or a power cut left without its moov box, from the recovery "
       "checkpoints in it (record --checkpoint): everything up to the last checkpoint that holds is kept, what "
       "follows is dropped. A finished file is left as it is. For a protected recording, --key and --side first "
       "verify every block that stays (the first block that differs stops the repair), then the side file is "
       "brought up to date, so that verify passes on the repaired file.",
       {
           {"--out", 0, "FILE", ValueKind::file, nullptr,
            "write the repaired recording there (with its side file FILE.has) and leave FILE.mp4 as it is"},
           {"--key", 0, "FILE", ValueKind::file, nullptr, "key file of a protected recording"},
           {"--side", 0, "FILE", ValueKind::file, nullptr, "side file of a protected recording (with --key)"},
           {"--otp", 0, "FILE", ValueKind::file, "KEY.otp", "key store of the software security module"},
           kHelpOption,
       },
       "mp4rec repair rec/drive.mp4"},
      {"keygen",
       "--out FILE",
       "write a new random key file",
       "Writes a new random key file with permission bits 0600: three lines wrapped=, kwk= and iv=, each with "
       "32 hex digits. An existing file is never overwritten.",
       {
           {"--out", 0, "FILE", ValueKind::file, nullptr, "the key file to write (required)"},
           kHelpOption,
       },
       "mp4rec keygen --out my.key"},
      {"info",
       "FILE.mp4 [--json]",
       "show the boxes and tracks of an MP4 file",
       "Prints the file's brands and creation time, the box tree with offsets and sizes, and per track the codec "
       "with its profile and level, picture size, frame rate (the mean, and whether it is constant), bit rate, "
       "time scale, language, sample count and duration, or sample rate and channels. With --json the same as "
       "one JSON object: brands {major, minor_version, compatible}, creation_time (UTC, ISO 8601), duration "
       "(seconds), boxes (the tree: type, offset and size in bytes, children) and tracks, each with type "
       "(\"video\" or \"audio\"), codec, sample_entry, profile, level, width and height (pixels), frame_rate "
       "(frames per second), constant_frame_rate, bit_rate (bits per second), timescale (units per second), "
       "language (ISO 639-2), samples, duration (seconds), sample_rate (Hz) and channels; null where a value "
       "does not apply or is not in the file. level is the number the decoder configuration record carries "
       "(H.264: 10 times the level, 31 for 3.1; H.265: 30 times it, 93 for 3.1).",
       {
           {"--json", 0, nullptr, ValueKind::none, nullptr, "print one JSON object instead of the text"},
           kHelpOption,
       },
       "mp4rec info rec/drive.mp4\nmp4rec info --json rec/drive.mp4 | jq '.tracks[0].frame_rate'"},
      {"meta",
       "FILE.mp4",
       "print the telemetry lines of a recording",
       "Prints the lines that record --meta stored in the recording, one MILLISECONDS<TAB>TEXT line each, "
       "the time counted from the first picture of that file. A recording without them prints nothing.",
       {kHelpOption},
       "mp4rec meta rec/drive.mp4 > drive-gps.txt"},
      {"help",
       "[COMMAND]",
       "show the help of mp4rec or of one command",
       "Without a COMMAND shows the overview; with one, every option of that command with its argument, "
       "default and meaning.",
       {
           {"--man", 0, nullptr, ValueKind::none, nullptr, "print the manual page (roff) instead"},
           {"--bash-completion", 0, nullptr, ValueKind::none, nullptr, "print the bash completion script instead"},
           kHelpOption,
       },
       "mp4rec help record"},
  };
  return table;
}

bool parseDouble(std::string_view text, double& value) {
  if (text.empty()) return false;
  // from_chars() takes neither leading blanks nor a plus sign and ignores the locale. The end
  // check refuses trailing text such as 30fps, and isfinite() refuses inf and nan, which
  // from_chars() accepts.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

bool parseU32(std::string_view text, uint32_t& value) {
  if (text.empty()) return false;
  // A minus sign or a number above 4294967295 fails in from_chars(); 1.5 is read up to the point
  // and then refused by the end check.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Levenshtein distance with a single row kept: row[j] is the cost of turning the part of a handled
// so far into the first j characters of b. Insertion, deletion and replacement cost 1 each, so
// swapped neighbours cost 2: recrod and record are 2 apart.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, since the next column needs this value of the previous
      // round as its diagonal.
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

using Setter = std::function<std::string(const std::string&)>;
using Setters = std::map<std::string_view, Setter>;
using Flags = std::map<std::string_view, std::function<void()>>;

const OptionSpec* findOption(const CommandSpec& spec, std::string_view arg) {
  for (const OptionSpec& option : spec.options) {
    // A short name matches only an argument of exactly two characters, so joined switches such as
    // -qv are not split and count as unknown.
    if (arg == option.name || (option.shortName != 0 && arg.size() == 2 && arg[0] == '-' && arg[1] == option.shortName))
      return &option;
  }
  return nullptr;
}

std::string unknownOption(const CommandSpec& spec, std::string_view arg) {
  std::vector<std::string> names;
  for (const OptionSpec& option : spec.options) names.emplace_back(option.name);
  // The value is cut off before comparing: --vidoe=cam.264 is looked up as --vidoe, as the extra
  // length would hide the near match --video.
  const std::string word(arg.substr(0, arg.find('=')));
  std::string message = "unknown option " + word + " of " + spec.name;
  if (std::string near = closestName(word, names); !near.empty()) message += " (did you mean " + near + "?)";
  return message;
}

// One pass over the options of a command, "--name value" and
// "--name=value" alike; switches take no value. Operands go to operands
// as far as there are slots for them. --help ends the walk with help set.
std::string walk(const CommandSpec& spec, std::span<const char* const> args, const Setters& valued, const Flags& flags,
                 std::vector<std::string*> operands, bool& help) {
  size_t nextOperand = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A lone - does not count as an option here, since it is the name for standard input.
    if (arg.size() > 1 && arg[0] == '-') {
      // Only long options may carry a value after =. The first = splits, so --name=a=b gives the
      // value a=b.
      const size_t equals = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
      const std::string_view name = arg.substr(0, equals);
      const OptionSpec* option = findOption(spec, name);
      if (option == nullptr) return unknownOption(spec, arg);
      // Arguments after --help are not looked at, but an error before it is returned first: record
      // --fps 0 --help complains about the frame rate.
      if (std::string_view(option->name) == kHelpOption.name) {
        help = true;
        return {};
      }
      if (option->argument == nullptr) {
        if (equals != std::string_view::npos) return std::string("option ") + option->name + " takes no value";
        // Looked up by the long name from the table and not as typed, so -y and --overwrite reach
        // the same entry.
        const auto flag = flags.find(option->name);
        if (flag == flags.end()) return std::string("option ") + option->name + " is not handled";
        flag->second();
        continue;
      }
      std::string value;
      if (equals != std::string_view::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, which lets --video - name standard
        // input; ++i keeps the loop from reading it again as an option.
        value = args[++i];
      } else {
        return std::string("option ") + option->name + " needs a value (" + option->argument + ")";
      }
      const auto setter = valued.find(option->name);
      if (setter == valued.end()) return std::string("option ") + option->name + " is not handled";
      // Setters run in the order given, so a repeated option overwrites the earlier value, and the
      // first bad value ends the walk.
      if (std::string message = setter->second(value); !message.empty()) return message;
    } else if (nextOperand < operands.size()) {
      *operands[nextOperand++] = arg;
    } else {
      return "unexpected argument " + std::string(arg);
    }
  }
  return {};
}

Setter text(std::string& field) {
  // The setter keeps a reference, so field must outlive the map it is put in. Refusing empty
  // values lets the later checks read an empty field as an option not given; --meta= is therefore
  // an error.
  return [&field](const std::string& value) {
    if (value.empty()) return std::string("an option value must not be empty");
    field = value;
    return std::string();
  };
}

// Checks what depends on more than one option, after all of them are read, so their order on the
// command line does not matter. The first broken rule gives the message.
std::string checkRecord(RecordOptions& o, bool progress) {
  if (progress && o.quiet()) return "--progress and --quiet exclude each other";
  o.progress = progress ? ProgressMode::on : o.quiet() ? ProgressMode::off : ProgressMode::automatic;
  if (o.video.empty()) {
    if (!o.audio.empty())
      return "a video input is required: files open only at a video sync frame, so audio alone "
             "cannot be recorded";
    return "record needs --video FILE";
  }
  // Each comparison adds 0 or 1, so the sum counts the inputs on standard input; two of them would
  // compete for the same bytes.
  if ((o.video == "-") + (o.audio == "-") + (o.meta == "-") > 1) return "only one input can be standard input (-)";
  if (!o.name.empty() && !o.prefix.empty()) return "--name and --prefix exclude each other";
  if (!o.suffix.empty() && o.prefix.empty()) return "--suffix goes with --prefix";
  if (o.name.find('/') != std::string::npos || o.prefix.find('/') != std::string::npos ||
      o.suffix.find('/') != std::string::npos)
    return "--name, --prefix and --suffix are file names; the directory goes to --out-dir";
  // '!' divides the two paths in the PATH!SIDE form, and withoutSideLocations() cuts text from it
  // on, so a name holding it would be misread.
  if (o.name.find('!') != std::string::npos || o.prefix.find('!') != std::string::npos ||
      o.suffix.find('!') != std::string::npos || o.outDir.find('!') != std::string::npos)
    return "names and directories of recordings cannot hold '!'";
  // Refused both ways: encryption without a key or side directory, and key options without
  // encryption, so that giving a key but forgetting --encrypt stops with a message instead of
  // going on as a plain recording.
  if (o.encrypt) {
    if (o.key.empty() || o.sideDir.empty()) return "--encrypt needs --key FILE and --side-dir DIR";
  } else if (!o.key.empty() || !o.sideDir.empty() || !o.otp.empty()) {
    return "--key, --side-dir and --otp go with --encrypt";
  }
  return {};
}

std::string parseRecord(std::span<const char* const> args, Command& command) {
  RecordOptions& o = command.record;
  // These three stay local until the walk is over, because whether they exclude each other can be
  // judged only once all arguments have been seen.
  bool progress = false;
  bool verbose = false;
  bool quiet = false;
  const Setters valued = {
      {"--video", text(o.video)},
      {"--audio", text(o.audio)},
      {"--meta", text(o.meta)},
      {"--out-dir", text(o.outDir)},
      {"--name", text(o.name)},
      {"--prefix", text(o.prefix)},
      {"--suffix", text(o.suffix)},
      {"--key", text(o.key)},
      {"--side-dir", text(o.sideDir)},
      {"--otp", text(o.otp)},
      {"--fps",
       [&o](const std::string& v) {
         // On a range failure o.fps already holds the refused value, so the Command is fit for use
         // only when the parser returned an empty string.
         if (!parseDouble(v, o.fps) || o.fps <= 0 || o.fps > kMaxFps)
           return "--fps wants a frame rate above 0 and at most 1000, not " + v;
         return std::string();
       }},
      {"--segment",
       [&o](const std::string& v) {
         if (!parseDouble(v, o.segmentSeconds) || o.segmentSeconds < 1 || o.segmentSeconds > kMaxSegmentSeconds)
           return "--segment wants seconds from 1 to 86400, not " + v;
         return std::string();
       }},
      {"--timed-flush",
       [&o](const std::string& v) {
         if (!parseU32(v, o.timedFlushSeconds) || o.timedFlushSeconds < 1 ||
             o.timedFlushSeconds > kMaxTimedFlushSeconds)
           return "--timed-flush wants whole seconds from 1 to 3600, not " + v;
         return std::string();
       }},
      {"--checkpoint",
       [&o](const std::string& v) {
         // 0 passes here, unlike for --timed-flush, since it turns the checkpoints off.
         if (!parseU32(v, o.checkpointSeconds) || o.checkpointSeconds > kMaxCheckpointSeconds)
           return "--checkpoint wants whole seconds from 0 (none) to 3600, not " + v;
         return std::string();
       }},
  };
  const Flags flags = {
      {"--encrypt", [&o] { o.encrypt = true; }},
      {"--realtime", [&o] { o.realtime = true; }},
      {"--no-write-thread", [&o] { o.writeThread = false; }},
      {"--overwrite", [&o] { o.overwrite = true; }},
      {"--progress", [&progress] { progress = true; }},
      {"--verbose", [&verbose] { verbose = true; }},
      {"--quiet", [&quiet] { quiet = true; }},
  };
  bool help = false;
  // Help leaves with an empty message. parseCommand() has already set helpTopic to the name of the
  // command, so changing the kind is enough to select its help.
  if (std::string error = walk(*findCommand("record"), args, valued, flags, {}, help); !error.empty() || help) {
    if (help) command.kind = CommandKind::help;
    return error;
  }
  if (verbose && quiet) return "--verbose and --quiet exclude each other";
  o.verbosity = verbose ? Verbosity::verbose : quiet ? Verbosity::quiet : Verbosity::normal;
  return checkRecord(o, progress);
}

std::string parseVerify(std::span<const char* const> args, Command& command) {
  VerifyOptions& o = command.verify;
  // Stays local, as it only serves to work out o.side below.
  std::string sideDir;
  const Setters valued = {
      {"--key", text(o.key)}, {"--side", text(o.side)}, {"--side-dir", text(sideDir)}, {"--otp", text(o.otp)}};
  bool help = false;
  if (std::string error = walk(*findCommand("verify"), args, valued, {}, {&o.file}, help); !error.empty() || help) {
    if (help) command.kind = CommandKind::help;
    return error;
  }
  if (o.file.empty()) return "verify needs the recording FILE.mp4";
  if (o.key.empty()) return "verify needs --key FILE";
  if (!o.side.empty() && !sideDir.empty()) return "--side and --side-dir exclude each other";
  if (!o.side.empty()) {
    o.sideOrigin = SideOrigin::option;
  } else if (!sideDir.empty()) {
    o.sideOrigin = SideOrigin::directory;
    // Only the file name of the recording goes into the side directory, and a slash is added
    // unless one is there: rec/safe.mp4 with rec/side gives rec/side/safe.mp4.has. Without a slash
    // in o.file, find_last_of() gives npos and npos + 1 wraps to 0, which keeps the whole name.
    o.side = (sideDir.back() == '/' ? sideDir : sideDir + "/") + o.file.substr(o.file.find_last_of('/') + 1) + ".has";
  } else {
    o.sideOrigin = SideOrigin::beside;
    o.side = o.file + ".has";
  }
  return {};
}

std::string parseRepair(std::span<const char* const> args, Command& command) {
  RepairOptions& o = command.repair;
  const Setters valued = {
      {"--out", text(o.out)}, {"--key", text(o.key)}, {"--side", text(o.side)}, {"--otp", text(o.otp)}};
  bool help = false;
  if (std::string error = walk(*findCommand("repair"), args, valued, {}, {&o.file}, help); !error.empty() || help) {
    if (help) command.kind = CommandKind::help;
    return error;
  }
  if (o.file.empty()) return "repair needs the recording FILE.mp4";
  // True when exactly one of the two is given; neither means a plain recording, both a protected
  // one.
  if (o.key.empty() != o.side.empty()) return "--key and --side go together";
  if (!o.otp.empty() && o.key.empty()) return "--otp goes with --key";
  if (!o.out.empty() && o.out == o.file) return "--out names the recording itself; leave it out to repair in place";
  return {};
}

// A command whose only inputs are one path (an operand or --out) and
// switches.
std::string parseSimple(const char* name, std::span<const char* const> args, Command& command) {
  const CommandSpec& spec = *findCommand(name);
  Setters valued;
  std::vector<std::string*> operands;
  // keygen gets no operand slot, so a bare path after it is an unexpected argument; info and meta
  // take the path as an operand and have no --out.
  if (std::string_view(name) == "keygen")
    valued.emplace("--out", text(command.path));
  else
    operands.push_back(&command.path);
  Flags flags;
  if (std::string_view(name) == "info") flags.emplace("--json", [&command] { command.json = true; });
  bool help = false;
  std::string error = walk(spec, args, valued, flags, operands, help);
  if (help) {
    command.kind = CommandKind::help;
    return error;
  }
  // An error from the walk comes first. An empty operands list marks the command whose path comes
  // from --out.
  if (error.empty() && command.path.empty())
    error = std::string(name) + " needs " + (operands.empty() ? "--out FILE" : "the recording FILE.mp4");
  return error;
}

std::string parseHelp(std::span<const char* const> args, Command& command) {
  const Flags flags = {{"--man", [&command] { command.help = HelpKind::man; }},
                       {"--bash-completion", [&command] { command.help = HelpKind::bashCompletion; }}};
  bool help = false;
  std::string error = walk(*findCommand("help"), args, {}, flags, {&command.helpTopic}, help);
  // help --help shows the help of help itself, even when another topic was read before it.
  if (help) command.helpTopic = "help";
  // Checked here because helpText() gives an empty string for an unknown topic, which would leave
  // the user without a message.
  if (error.empty() && !command.helpTopic.empty() && findCommand(command.helpTopic) == nullptr)
    error = "no help for " + command.helpTopic;
  return error;
}

std::vector<std::string> commandNames() {
  std::vector<std::string> names;
  for (const CommandSpec& spec : specs()) names.emplace_back(spec.name);
  return names;
}

// Appends text wrapped to the help width, every line after the first
// indented by indent columns; the first starts at column at.
void wrap(std::string& out, std::string_view text, size_t indent, size_t at) {
  // Text is split at single spaces, and newlines in it get no treatment. A word stays on the line
  // if it ends by column 79: from column 70 a space and 8 letters still fit, while 9 letters start
  // a new line. A word longer than a line is not broken. The output ends with a newline even when
  // text is empty.
  size_t column = at;
  bool first = true;
  while (!text.empty()) {
    const size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    // The first word is exempt, because the caller has already padded the line up to where it
    // goes.
    if (!first && column + 1 + word.size() > kHelpWidth) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
    } else if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
  }
  out += '\n';
}

std::string optionLabel(const OptionSpec& option) {
  // Four columns are used with or without a short name, which lines up the long names; manPage()
  // strips the four blanks again.
  std::string label = option.shortName != 0 ? std::string("-") + option.shortName + ", " : "    ";
  label += option.name;
  if (option.argument != nullptr) label += std::string(" ") + option.argument;
  return label;
}

std::string optionMeaning(const OptionSpec& option) {
  std::string meaning = option.meaning;
  if (option.defaultText != nullptr) meaning += std::string(" (default: ") + option.defaultText + ")";
  return meaning;
}

void appendIndented(std::string& out, std::string_view lines) {
  // The last line gets a newline whether or not it had one, and a final newline in the input adds
  // no empty line.
  while (!lines.empty()) {
    const size_t eol = lines.find('\n');
    out += "  ";
    out += lines.substr(0, eol);
    out += '\n';
    lines = eol == std::string_view::npos ? std::string_view() : lines.substr(eol + 1);
  }
}

std::string commandHelp(const CommandSpec& spec) {
  std::string out = std::string("usage: mp4rec ") + spec.name + " " + spec.synopsis + "\n\n";
  wrap(out, spec.description, 0, 0);
  out += "\noptions:\n";
  for (const OptionSpec& option : spec.options) {
    std::string label = "  " + optionLabel(option);
    size_t at = label.size();
    // At least two blanks must separate label and meaning, so a label over 24 characters gets a
    // line of its own and at goes back to 0. "--fps N" makes a label of 13 characters with 13
    // blanks after it; "--timed-flush SECONDS" makes 27 and moves its meaning to the next line.
    if (label.size() + 2 > kOptionColumn) {
      label += '\n';
      at = 0;
    }
    out += label;
    out.append(kOptionColumn - at, ' ');
    wrap(out, optionMeaning(option), kOptionColumn, kOptionColumn);
  }
  out += "\nexit status:\n";
  appendIndented(out, kExitStatus);
  out += "\nexample:\n";
  appendIndented(out, spec.example);
  return out;
}

std::string overview() {
  std::string out = "usage: mp4rec COMMAND [OPTIONS]\n\n";
  wrap(out,
       "Records H.264/H.265 video with AAC or PCM audio and timed metadata into MP4 files through the mux "
       "component, verifies protected recordings, makes keys and shows recordings.",
       0, 0);
  out += "\ncommands:\n";
  for (const CommandSpec& spec : specs()) {
    std::string label = std::string("  ") + spec.name;
    // Pads to the column, but would also cut a longer label, so command names have to stay below
    // 24 characters.
    label.resize(kOptionColumn, ' ');
    out += label;
    wrap(out, spec.summary, kOptionColumn, kOptionColumn);
  }
  out += "\noptions:\n";
  // These two belong to no single command, so they are written out here instead of coming from the
  // table.
  out += "  -h, --help              show this help and exit (COMMAND --help: the help of COMMAND)\n";
  out += "      --version           show the version and exit\n";
  out += "\nexit status:\n";
  appendIndented(out, kExitStatus);
  out += "\nexample:\n  mp4rec record --video cam.264 --out-dir rec --name drive\n";
  out += "\nmp4rec help COMMAND (or mp4rec COMMAND --help) shows every option of COMMAND.\n";
  return out;
}

// Text in a roff line: backslashes and leading dots or quotes escaped.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A bare backslash would start an escape, and a bare hyphen may be set as a typographic one
    // that does not work when copied: "--fps N" becomes "\-\-fps N".
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // \& prints nothing but keeps a leading dot or quote from being taken as a request. Only the
  // start of the text is looked at, so in a text of several lines no later line may begin with
  // one.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

}  // namespace

const std::vector<CommandSpec>& commandSpecs() { return specs(); }

// Gives nullptr for a name that is not in the table; the parsers use the result without a test
// because they ask for names that are there.
const CommandSpec* findCommand(const std::string& name) {
  for (const CommandSpec& spec : specs()) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

std::string closestName(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  // Starting one above the limit means that a candidate has to be within 2 edits to be taken;
  // otherwise the result stays empty, which callers read as no suggestion. The strict comparison
  // below keeps the first of equals.
  size_t bestDistance = kMaxTypoDistance + 1;
  for (const std::string& candidate : candidates) {
    // A prefix that names one option alone is what was meant as well.
    size_t distance = editDistance(word, candidate);
    // --over is 5 edits away from --overwrite but counts as 1 here. The minimum of 4 characters
    // leaves out words such as -- that begin many names.
    if (word.size() >= 4 && candidate.starts_with(word)) distance = std::min<size_t>(distance, 1);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = candidate;
    }
  }
  return best;
}

std::string parseCommand(std::span<const char* const> args, Command& command) {
  if (args.empty()) return "no command given";
  const std::string name = args[0];
  const auto rest = args.subspan(1);
  if (name == "-h" || name == "--help") {
    command.kind = CommandKind::help;
    return rest.empty() ? std::string() : "unexpected argument " + std::string(rest[0]);
  }
  if (name == "--version" || name == "-V") {
    command.kind = CommandKind::version;
    return {};
  }
  // Set before the commands are told apart, so that --help within a command finds its topic and an
  // unknown command ends with the kind help.
  command.kind = CommandKind::help;
  command.helpTopic = name;
  if (name == "help") {
    // An empty topic selects the overview; without this, plain mp4rec help would show the help of
    // the help command instead.
    command.helpTopic.clear();
    return parseHelp(rest, command);
  }
  if (name == "record") {
    command.kind = CommandKind::record;
    return parseRecord(rest, command);
  }
  if (name == "verify") {
    command.kind = CommandKind::verify;
    return parseVerify(rest, command);
  }
  if (name == "repair") {
    command.kind = CommandKind::repair;
    return parseRepair(rest, command);
  }
  if (name == "keygen" || name == "info" || name == "meta") {
    command.kind = name == "keygen" ? CommandKind::keygen : name == "info" ? CommandKind::info : CommandKind::meta;
    return parseSimple(findCommand(name)->name, rest, command);
  }
  // There is no help under an unknown name, so it must not stay as the topic.
  command.helpTopic.clear();
  std::string message = "unknown command " + name;
  if (std::string near = closestName(name, commandNames()); !near.empty()) message += " (did you mean " + near + "?)";
  return message;
}

std::string helpText(const std::string& topic) {
  if (topic.empty()) return overview();
  const CommandSpec* spec = findCommand(topic);
  return spec == nullptr ? std::string() : commandHelp(*spec);
}

std::string versionText() { return std::string("mp4rec ") + MP4REC_VERSION + "\n"; }

std::string manPage() {
  std::string out = ".TH MP4REC 1 \"\" \"mp4rec " MP4REC_VERSION "\" \"User Commands\"\n";
  out += ".SH NAME\nmp4rec \\- record elementary streams into MP4 files, verify and show them\n";
  out += ".SH SYNOPSIS\n";
  // .br ends the line after each synopsis; roff would otherwise fill them all into one paragraph.
  for (const CommandSpec& spec : specs())
    out += ".B mp4rec " + std::string(spec.name) + "\n" + roff(spec.synopsis) + "\n.br\n";
  out +=
      ".SH DESCRIPTION\nmp4rec records H.264/H.265 video with AAC or PCM audio and timed metadata into MP4 "
      "files through the mux component, verifies protected recordings, makes keys and shows recordings.\n";
  out += ".SH COMMANDS\n";
  for (const CommandSpec& spec : specs()) {
    out += ".SS " + std::string(spec.name) + "\n" + roff(spec.description) + "\n";
    for (const OptionSpec& option : spec.options) {
      // A label without a short name starts with four blanks that only serve the columns of the
      // plain help, so they are dropped here.
      out += ".TP\n.B " + roff(optionLabel(option).substr(option.shortName != 0 ? 0 : 4)) + "\n" +
             roff(optionMeaning(option)) + "\n";
    }
    // .nf and .fi switch line filling off and on again, so that an example of several lines keeps
    // its line breaks.
    out += ".PP\nExample:\n.IP\n.nf\n" + roff(spec.example) + "\n.fi\n";
  }
  out += ".SH \"EXIT STATUS\"\n";
  std::string_view status = kExitStatus;
  while (!status.empty()) {
    const size_t eol = status.find('\n');
    const std::string_view line = status.substr(0, eol);
    // The digit becomes the tag and the text starts at position 3, after the two blanks; substr()
    // would throw on a line shorter than that.
    out += ".TP\n.B " + roff(line.substr(0, 1)) + "\n" + roff(line.substr(3)) + "\n";
    status = eol == std::string_view::npos ? std::string_view() : status.substr(eol + 1);
  }
  return out;
}

std::string bashCompletion() {
  // For the first word the script offers the commands. After it, a case per command sets opts and
  // answers for an option that waits for its value. Only when that did not return does the script
  // offer option names, command names (after help) or files.
  std::string out =
      "# bash completion of mp4rec, made by mp4rec help --bash-completion\n"
      "_mp4rec()\n{\n"
      "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} opts=\"\"\n"
      "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
      "        COMPREPLY=($(compgen -W \"";
  for (const CommandSpec& spec : specs()) out += std::string(spec.name) + " ";
  out += "--help --version\" -- \"$cur\"))\n        return\n    fi\n";
  out += "    case ${COMP_WORDS[1]} in\n";
  for (const CommandSpec& spec : specs()) {
    std::string opts, files, dirs, values;
    for (const OptionSpec& option : spec.options) {
      opts += std::string(opts.empty() ? "" : " ") + option.name;
      // Options are grouped by what completes their value. Switches select the last group too, but
      // the test of argument keeps them from being added. The bar between the names makes a shell
      // case pattern: for record the directories become --out-dir|--side-dir.
      std::string& group = option.kind == ValueKind::file ? files : option.kind == ValueKind::dir ? dirs : values;
      if (option.argument != nullptr) group += std::string(group.empty() ? "" : "|") + option.name;
    }
    out += std::string("    ") + spec.name + ")\n        opts=\"" + opts + "\"\n        case $prev in\n";
    // An empty group writes no branch, since a shell case branch needs a pattern.
    if (!files.empty()) out += "        " + files + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
    if (!dirs.empty()) out += "        " + dirs + ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
    // Nothing can be suggested for a free value, and the empty reply with return keeps the script
    // from going on to offer files.
    if (!values.empty()) out += "        " + values + ") COMPREPLY=(); return ;;\n";
    out += "        esac\n        ;;\n";
  }
  out +=
      "    esac\n"
      "    if [[ $cur == -* ]]; then\n"
      "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
      "    elif [ \"${COMP_WORDS[1]}\" = help ]; then\n"
      "        COMPREPLY=($(compgen -W \"";
  for (const CommandSpec& spec : specs()) out += std::string(spec.name) + " ";
  out +=
      "\" -- \"$cur\"))\n"
      "    else\n"
      "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "    fi\n"
      "}\n"
      "complete -F _mp4rec mp4rec\n";
  return out;
}

}  // namespace mp4rec

#include "mp4rec/rec_options.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <string_view>

namespace mp4rec {

namespace {

constexpr double kMaxFps = 1000.0;
constexpr double kMaxSegmentSeconds = 86400.0;
constexpr uint32_t kMaxTimedFlushSeconds = 3600;

bool parseDouble(std::string_view text, double& value)
{
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

bool parseU32(std::string_view text, uint32_t& value)
{
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Walks "--name value" pairs and bare operands.
class ArgWalker {
public:
    explicit ArgWalker(std::span<const char* const> args) : args_(args) {}
    bool done() const { return pos_ >= args_.size(); }
    std::string_view take() { return args_[pos_++]; }
    bool value(std::string_view option, std::string& out, std::string& error)
    {
        if (done()) {
            error = "option " + std::string(option) + " needs a value";
            return false;
        }
        out = take();
        return true;
    }

private:
    std::span<const char* const> args_;
    size_t pos_ = 0;
};

using Setter = std::function<std::string(const std::string&)>;

// One pass over the options of a command: flags take no value, the other
// names one. The single operand (if allowed) goes to operand.
std::string walk(std::span<const char* const> args, const std::map<std::string_view, Setter>& valued,
                 const std::map<std::string_view, std::function<void()>>& flags, std::string* operand)
{
    ArgWalker walker(args);
    std::string error;
    while (!walker.done()) {
        const std::string_view arg = walker.take();
        if (const auto flag = flags.find(arg); flag != flags.end()) {
            flag->second();
        } else if (const auto opt = valued.find(arg); opt != valued.end()) {
            std::string value;
            if (!walker.value(arg, value, error))
                return error;
            if (std::string message = opt->second(value); !message.empty())
                return message;
        } else if (arg.starts_with("-") && arg.size() > 1) {
            return "unknown option " + std::string(arg);
        } else if (operand != nullptr && operand->empty()) {
            *operand = arg;
        } else {
            return "unexpected argument " + std::string(arg);
        }
    }
    return {};
}

Setter text(std::string& field)
{
    return [&field](const std::string& value) {
        if (value.empty())
            return std::string("an option value must not be empty");
        field = value;
        return std::string();
    };
}

std::string parseRecord(std::span<const char* const> args, RecordOptions& o)
{
    bool progress = false;
    const std::map<std::string_view, Setter> valued = {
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
    };
    const std::map<std::string_view, std::function<void()>> flags = {
        {"--encrypt", [&o] { o.encrypt = true; }},
        {"--realtime", [&o] { o.realtime = true; }},
        {"--progress", [&progress] { progress = true; }},
        {"--quiet", [&o] { o.quiet = true; }},
    };
    if (std::string error = walk(args, valued, flags, nullptr); !error.empty())
        return error;
    if (progress && o.quiet)
        return "--progress and --quiet exclude each other";
    o.progress = progress ? ProgressMode::on : o.quiet ? ProgressMode::off : ProgressMode::automatic;
    if (o.video.empty()) {
        if (!o.audio.empty())
            return "a video input is required: files open only at a video sync frame, so audio alone "
                   "cannot be recorded";
        return "record needs --video FILE";
    }
    if (!o.name.empty() && !o.prefix.empty())
        return "--name and --prefix exclude each other";
    if (!o.suffix.empty() && o.prefix.empty())
        return "--suffix goes with --prefix";
    if (o.name.find('/') != std::string::npos || o.prefix.find('/') != std::string::npos ||
        o.suffix.find('/') != std::string::npos)
        return "--name, --prefix and --suffix are file names; the directory goes to --out-dir";
    if (o.name.find('!') != std::string::npos || o.prefix.find('!') != std::string::npos ||
        o.suffix.find('!') != std::string::npos || o.outDir.find('!') != std::string::npos)
        return "names and directories of recordings cannot hold '!'";
    if (o.encrypt) {
        if (o.key.empty() || o.sideDir.empty())
            return "--encrypt needs --key FILE and --side-dir DIR";
    } else if (!o.key.empty() || !o.sideDir.empty() || !o.otp.empty()) {
        return "--key, --side-dir and --otp go with --encrypt";
    }
    return {};
}

std::string parseVerify(std::span<const char* const> args, VerifyOptions& o)
{
    const std::map<std::string_view, Setter> valued = {
        {"--key", text(o.key)}, {"--side", text(o.side)}, {"--otp", text(o.otp)}};
    if (std::string error = walk(args, valued, {}, &o.file); !error.empty())
        return error;
    if (o.file.empty())
        return "verify needs the recording FILE.mp4";
    if (o.key.empty())
        return "verify needs --key FILE";
    if (o.side.empty())
        o.side = o.file + ".has";
    return {};
}

}  // namespace

std::string parseCommand(std::span<const char* const> args, Command& command)
{
    if (args.empty())
        return "no command given";
    const std::string_view name = args[0];
    const auto rest = args.subspan(1);
    if (name == "-h" || name == "--help" || name == "help") {
        command.kind = CommandKind::help;
        return {};
    }
    if (name == "record") {
        command.kind = CommandKind::record;
        return parseRecord(rest, command.record);
    }
    if (name == "verify") {
        command.kind = CommandKind::verify;
        return parseVerify(rest, command.verify);
    }
    if (name == "keygen") {
        command.kind = CommandKind::keygen;
        std::string error = walk(rest, {{"--out", text(command.path)}}, {}, nullptr);
        if (error.empty() && command.path.empty())
            error = "keygen needs --out FILE";
        return error;
    }
    if (name == "info") {
        command.kind = CommandKind::info;
        std::string error = walk(rest, {}, {}, &command.path);
        if (error.empty() && command.path.empty())
            error = "info needs the recording FILE.mp4";
        return error;
    }
    return "unknown command " + std::string(name);
}

const char* usageText()
{
    return "usage:\n"
           "  mp4rec record [--video FILE] [--fps N] [--audio FILE] [--meta FILE]\n"
           "                [--out-dir DIR] [--name NAME | --prefix P [--suffix S]]\n"
           "                [--segment SECONDS] [--timed-flush SECONDS] [--realtime]\n"
           "                [--encrypt --key FILE --side-dir DIR [--otp FILE]] [--progress | --quiet]\n"
           "  mp4rec verify FILE.mp4 --key FILE [--side FILE.has] [--otp FILE]\n"
           "  mp4rec keygen --out FILE\n"
           "  mp4rec info FILE.mp4\n";
}

}  // namespace mp4rec

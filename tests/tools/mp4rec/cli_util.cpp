#include "cli_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace clitest {

TempDir::TempDir()
{
    char pattern[] = "/tmp/mp4rec_cli_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
}

TempDir::~TempDir()
{
    std::error_code ec;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ec);
}

std::string quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

Result run(const std::string& command, const std::string& dir)
{
    Result r;
    const std::string outPath = dir + "/.stdout";
    const std::string errPath = dir + "/.stderr";
    const std::string line =
        "cd " + quote(dir) + " && (" + command + ") >" + quote(outPath) + " 2>" + quote(errPath) + " </dev/null";
    const int status = std::system(line.c_str());
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return r;
}

std::string recBin() { return std::string(MP4MUX_BIN_DIR) + "/mp4rec"; }
std::string recAsanBin() { return std::string(MP4MUX_BIN_DIR) + "/mp4rec_asan"; }
std::string fixture(const std::string& name) { return std::string(MP4MUX_TEST_DATA) + "/" + name; }

namespace {

std::string capture(const std::string& command)
{
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return "cannot run " + command;
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
        out.append(buf.data(), n);
    pclose(pipe);
    return out;
}

}  // namespace

std::vector<Fields> probeStreams(const std::string& path)
{
    std::istringstream in(capture("ffprobe -v error -count_frames -show_entries "
                                  "stream=codec_type,codec_name,width,height,sample_rate,channels,nb_frames,"
                                  "nb_read_frames,duration -of default " +
                                  quote(path)));
    std::vector<Fields> streams;
    Fields errors;
    std::string line;
    bool inStream = false;
    while (std::getline(in, line)) {
        if (line == "[STREAM]") {
            streams.emplace_back();
            inStream = true;
        } else if (line == "[/STREAM]") {
            inStream = false;
        } else if (const size_t eq = line.find('='); inStream && eq != std::string::npos) {
            streams.back()[line.substr(0, eq)] = line.substr(eq + 1);
        } else {
            errors["error"] += line + "\n";
        }
    }
    // Anything ffprobe complained about comes last, as a stream of its own,
    // so that a count of streams notices it.
    if (!errors.empty())
        streams.push_back(errors);
    return streams;
}

std::vector<std::string> packetFlags(const std::string& path, int stream)
{
    std::istringstream in(capture("ffprobe -v error -select_streams " + std::to_string(stream) +
                                  " -show_entries packet=flags -of csv=p=0 " + quote(path)));
    std::vector<std::string> flags;
    std::string line;
    while (std::getline(in, line))
        flags.push_back(line);
    return flags;
}

std::string decodeErrors(const std::string& path)
{
    return capture("ffmpeg -nostdin -v error -i " + quote(path) + " -f null -");
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::vector<uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<std::string> listDir(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace clitest

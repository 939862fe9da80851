/*
 * Runs ffprobe, ffmpeg and GStreamer as shell commands and turns their text output into values
 * that tests can compare. Each helper builds a command line with shellQuote around the path,
 * passes it to runCommand, and parses the captured text line by line. Commands ending in 2>&1 mix
 * diagnostics into that text, and the stream and GStreamer parsers collect lines they don't
 * recognise in sOther. Those ending in 2>/dev/null drop them. Missing numbers become NaN, so a
 * comparison with an expected value fails.
 */
#include "support/media_check.h"

#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace mp4mux_test {

// Captures only standard output, so callers choose in the command what happens to standard error.
// The pipe is read to its end before pclose, since a command with much output would block on a
// full pipe while it is being waited for.
CommandResult runCommand(const std::string& sCommand) {
  CommandResult stResult;
  FILE* pstPipe = popen(sCommand.c_str(), "r");
  if (pstPipe == nullptr) {
    stResult.sOutput = "cannot run " + sCommand;
    return stResult;
  }
  std::array<char, 4096> buf{};
  size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), pstPipe)) > 0) stResult.sOutput.append(buf.data(), n);
  const int s32Status = pclose(pstPipe);
  // A command ended by a signal has no exit code and is reported as -1.
  stResult.s32Status = WIFEXITED(s32Status) ? WEXITSTATUS(s32Status) : -1;
  return stResult;
}

// Nothing is special to the shell inside single quotes except the quote itself. It is written by
// closing the string, adding an escaped quote and reopening: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& sText) {
  std::string out = "'";
  for (char c : sText) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Collects key=value lines between the stream markers, one map per block. Anything else that isn't
// empty goes to sOther, including messages printed outside a block.
StreamProbe parseStreams(const std::string& sText) {
  StreamProbe stProbe;
  std::istringstream in(sText);
  std::string sLine;
  bool bInStream = false;
  while (std::getline(in, sLine)) {
    if (sLine == "[STREAM]") {
      stProbe.streams.emplace_back();
      bInStream = true;
    } else if (sLine == "[/STREAM]") {
      bInStream = false;
    } else if (const size_t eq = sLine.find('='); bInStream && eq != std::string::npos) {
      stProbe.streams.back()[sLine.substr(0, eq)] = sLine.substr(eq + 1);
    } else if (!sLine.empty()) {
      stProbe.sOther += sLine + "\n";
    }
  }
  return stProbe;
}

std::string probeStreamsText(const std::string& sPath, const std::string& sEntries, ProbeCount eCount) {
  // Counting frames makes ffprobe decode the stream, while counting packets only reads it.
  const char* pszCount = eCount == ProbeCount::Frames ? "-count_frames" : "-count_packets";
  return runCommand(std::string("ffprobe -v error ") + pszCount + " -show_entries stream=" + sEntries +
                    " -of default " + shellQuote(sPath) + " 2>&1")
      .sOutput;
}

StreamProbe probeStreams(const std::string& sPath, const std::string& sEntries, ProbeCount eCount) {
  return parseStreams(probeStreamsText(sPath, sEntries, eCount));
}

// An absent key gives NaN. Text that doesn't begin with a number makes std::stod throw instead.
double fieldNumber(const StreamFields& stStream, const char* pszKey) {
  const auto it = stStream.find(pszKey);
  return it == stStream.end() ? std::nan("") : std::stod(it->second);
}

// Decodes the file and discards the result. At this log level the output holds just error
// messages, so a file that decodes without them gives empty text.
CommandResult decodeErrors(const std::string& sPath) {
  return runCommand("ffmpeg -nostdin -v error -i " + shellQuote(sPath) + " -f null - 2>&1");
}

std::vector<std::string> pictureMd5s(const std::string& sPath) {
  // Lines "stream, dts, pts, duration, size, hash"; comments start with '#'.
  const CommandResult stRun =
      runCommand("ffmpeg -nostdin -v error -i " + shellQuote(sPath) + " -map 0:v:0 -f framemd5 - 2>/dev/null");
  std::vector<std::string> md5s;
  std::istringstream in(stRun.sOutput);
  std::string sLine;
  while (std::getline(in, sLine)) {
    if (sLine.empty() || sLine[0] == '#') continue;
    // The hash is the last column, so searching from the end needs no knowledge of the columns
    // before it.
    const size_t comma = sLine.rfind(',');
    if (comma != std::string::npos) md5s.push_back(sLine.substr(comma + 1));
  }
  return md5s;
}

namespace {

std::string gstDecoder(GstCodec eCodec) {
  return eCodec == GstCodec::H264 ? "h264parse ! avdec_h264" : "h265parse ! avdec_h265";
}

// checksumsink prints "H:MM:SS.NNNNNNNNN CHECKSUM" per picture.
GstPictures gstRun(const std::string& sPipeline) {
  const CommandResult stRun = runCommand("gst-launch-1.0 -q " + sPipeline + " ! checksumsink hash=0 2>&1");
  GstPictures stPictures;
  stPictures.s32Status = stRun.s32Status;
  std::istringstream in(stRun.sOutput);
  std::string sLine;
  while (std::getline(in, sLine)) {
    const size_t space = sLine.find(' ');
    // Messages share the output with the checksums, so a line counts only if a colon comes before
    // the first space and exactly 32 lowercase hex digits follow it. If there is no colon, find
    // returns npos, which isn't below space.
    const bool bPicture = space != std::string::npos && sLine.find(':') < space && sLine.size() - space - 1 == 32 &&
                          sLine.find_first_not_of("0123456789abcdef", space + 1) == std::string::npos;
    if (bPicture) {
      stPictures.checksums.push_back(sLine.substr(space + 1));
      unsigned h = 0, m = 0;
      double sec = 0;
      // 1:02:03.5 becomes 3600 + 120 + 3.5 = 3723.5 seconds. An unreadable time is stored as NaN
      // so that times and checksums keep matching indexes.
      stPictures.times.push_back(sscanf(sLine.c_str(), "%u:%u:%lf", &h, &m, &sec) == 3 ? h * 3600.0 + m * 60.0 + sec
                                                                                       : std::nan(""));
    } else if (!sLine.empty()) {
      stPictures.sOther += sLine + "\n";
    }
  }
  return stPictures;
}

// ffprobe's csv lines of the entries asked for; a field it leaves out
// ("N/A") reads as NaN.
std::vector<std::vector<double>> probeCsv(const std::string& sPath, const std::string& sStream,
                                          const std::string& sEntries) {
  const CommandResult stRun = runCommand("ffprobe -v error -select_streams " + sStream + " -show_entries " + sEntries +
                                         " -of csv=p=0 " + shellQuote(sPath) + " 2>/dev/null");
  std::vector<std::vector<double>> rows;
  std::istringstream in(stRun.sOutput);
  std::string sLine;
  while (std::getline(in, sLine)) {
    if (sLine.empty()) continue;
    std::vector<double> row;
    std::istringstream fields(sLine);
    std::string sField;
    while (std::getline(fields, sField, ',')) {
      char* pszEnd = nullptr;
      const double d = std::strtod(sField.c_str(), &pszEnd);
      row.push_back(pszEnd != sField.c_str() ? d : std::nan(""));
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

GstPictures gstPicturesOfMp4(const std::string& sPath, GstCodec eCodec) {
  return gstRun("filesrc location=" + shellQuote(sPath) + " ! qtdemux name=d d.video_0 ! queue ! " +
                gstDecoder(eCodec));
}

GstPictures gstPicturesOfStream(const std::string& sPath, GstCodec eCodec) {
  return gstRun("filesrc location=" + shellQuote(sPath) + " ! " + gstDecoder(eCodec));
}

// Joins the results in the order of paths. Times are appended as each file reports them, with no
// offset added for the files before.
GstPictures gstPicturesOfMp4s(const std::vector<std::string>& paths, GstCodec eCodec) {
  GstPictures stAll;
  stAll.s32Status = 0;
  for (const std::string& sPath : paths) {
    GstPictures stOne = gstPicturesOfMp4(sPath, eCodec);
    stAll.checksums.insert(stAll.checksums.end(), stOne.checksums.begin(), stOne.checksums.end());
    stAll.times.insert(stAll.times.end(), stOne.times.begin(), stOne.times.end());
    if (!stOne.sOther.empty()) stAll.sOther += sPath + ":\n" + stOne.sOther;
    // Keeps the first failing status while the remaining files still run. An empty list reports 0.
    if (stAll.s32Status == 0) stAll.s32Status = stOne.s32Status;
  }
  return stAll;
}

std::vector<PacketTime> packetTimes(const std::string& sPath, const std::string& sStream) {
  std::vector<PacketTime> out;
  for (const std::vector<double>& row : probeCsv(sPath, sStream, "packet=pts_time,dts_time")) {
    // Relies on the column order of the request, pts before dts. A row with too few columns is
    // padded with NaN, so each packet keeps its entry.
    out.push_back(PacketTime{row.size() > 0 ? row[0] : std::nan(""), row.size() > 1 ? row[1] : std::nan("")});
  }
  return out;
}

std::vector<double> frameTimes(const std::string& sPath, const std::string& sStream) {
  std::vector<double> out;
  for (const std::vector<double>& row : probeCsv(sPath, sStream, "frame=pts_time")) {
    out.push_back(row.empty() ? std::nan("") : row[0]);
  }
  return out;
}

}  // namespace mp4mux_test

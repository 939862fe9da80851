// Checks of finished recordings with the ffmpeg tools: a shell command with
// its output captured, ffprobe's stream entries, and an ffmpeg decode.
#ifndef MP4MUX_TESTS_SUPPORT_MEDIA_CHECK_H
#define MP4MUX_TESTS_SUPPORT_MEDIA_CHECK_H

#include <map>
#include <string>
#include <vector>

namespace mp4mux_test {

struct CommandResult {
  int s32Status = -1;   // exit status; -1 when it could not run or did not exit
  std::string sOutput;  // standard output (add "2>&1" to the command for both)
};
// A command that cannot be started reports so in sOutput, so that a check
// for empty output does not pass by mistake.
CommandResult runCommand(const std::string& sCommand);
std::string shellQuote(const std::string& sText);

using StreamFields = std::map<std::string, std::string>;
struct StreamProbe {
  std::vector<StreamFields> streams;  // one per [STREAM] section, in stream order
  std::string sOther;                 // every other non-empty line, ffprobe's complaints
};
// ffprobe's "-of default" text split into its stream sections.
StreamProbe parseStreams(const std::string& sText);

// -count_frames decodes the file to fill nb_read_frames; -count_packets only
// reads it to fill nb_read_packets.
enum class ProbeCount { Frames, Packets };
// What a recording is checked for: codec parameters, sample counts, durations.
inline constexpr const char* kStreamEntries =
    "codec_type,codec_name,profile,width,height,sample_rate,channels,nb_frames,nb_read_frames,duration";
// ffprobe's "-of default" text (stdout and stderr) of the stream entries
// sEntries ("codec_type,codec_name,...").
std::string probeStreamsText(const std::string& sPath, const std::string& sEntries, ProbeCount eCount);
StreamProbe probeStreams(const std::string& sPath, const std::string& sEntries = kStreamEntries,
                         ProbeCount eCount = ProbeCount::Frames);
// A numeric entry of a stream; NaN when ffprobe did not report it.
double fieldNumber(const StreamFields& stStream, const char* pszKey);

// What `ffmpeg -v error -i F -f null -` prints (empty for a clean decode)
// and its exit status.
CommandResult decodeErrors(const std::string& sPath);

// One MD5 per decoded picture of the first video stream, in output order
// (`ffmpeg -map 0:v -f framemd5`), for an MP4 file and an elementary stream
// alike; empty when nothing decodes.
std::vector<std::string> pictureMd5s(const std::string& sPath);

// The pictures GStreamer's usual playback path decodes: the parser that
// rebuilds access units from the samples (h264parse, h265parse), the libav
// decoder and checksumsink, one MD5 of each decoded picture in output order.
enum class GstCodec { H264, H265 };
struct GstPictures {
  std::vector<std::string> checksums;
  std::vector<double> times;  // each picture's output timestamp, seconds
  std::string sOther;         // every line that is no picture: warnings, errors
  int s32Status = -1;         // gst-launch-1.0's exit status
};
// The video track of an MP4 file, through qtdemux.
GstPictures gstPicturesOfMp4(const std::string& sPath, GstCodec eCodec);
// An Annex B elementary stream, through the same parser and decoder.
GstPictures gstPicturesOfStream(const std::string& sPath, GstCodec eCodec);
// The pictures of several files one after the other (the segments of a
// recording), with their complaints gathered; the status of the first
// failing run.
GstPictures gstPicturesOfMp4s(const std::vector<std::string>& paths, GstCodec eCodec);

// Times in seconds of one stream ("v:0", "a:0") as ffprobe reads them: the
// packets in file order, and the decoded frames in presentation order.
struct PacketTime {
  double dPts = 0;
  double dDts = 0;
};
std::vector<PacketTime> packetTimes(const std::string& sPath, const std::string& sStream = "v:0");
std::vector<double> frameTimes(const std::string& sPath, const std::string& sStream = "v:0");

}  // namespace mp4mux_test

#endif

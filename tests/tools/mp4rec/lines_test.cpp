/*
 * Checks how text printed by the recording library becomes the messages mp4rec shows. One test
 * takes whole lines through classifyLine, which tells routine notices from complaints and splits a
 * complaint into tag and text. The other sends broken pieces through LibraryLines::hook, which
 * joins them into lines, and compares what reaches the sink at each verbosity. finish must come
 * last, because an unterminated line and the counts of repeats come out there.
 */
#include <gtest/gtest.h>

#include <vector>

#include "mp4rec/rec_lines.h"

namespace {

using namespace mp4rec;

TEST(LibraryLines, LinesAreToldApartAndCleaned) {
  struct Case {
    const char* line;
    bool routine;
    const char* tag;
    const char* text;
  };
  const Case cases[] = {
      {"Recording start : rec/a.mp4", true, "Recording start : rec/a.mp4", "Recording start : rec/a.mp4"},
      {"Recording start : rec/a.mp4!side/", true, "Recording start : rec/a.mp4", "Recording start : rec/a.mp4"},
      {"[633.835101] (SF_NotifyFirstVideoRec:1251) File Write 1st Frame Done. (a.mp4) timestamp=0", true, "", ""},
      {"Recording done : rec/a.mp4, frame:60, timestamp:1967 (2000)", true, "", ""},
      {"[SF_WriteMux:1104] [res:-270511] Errcode:-270511,(can't write file) (0)", false, "SF_WriteMux",
       "[res:-270511] Errcode:-270511,(can't write file) (0)"},
      {"[SF_CloseStream:1551] reset end timestamp : 5000 ==> 0", false, "SF_CloseStream",
       "reset end timestamp : 5000 ==> 0"},
      {"\x1b[31m[MP4_MUXER  2221]err:-4\x1b[0m", false, "MP4_MUXER", "err:-4"},
      {"[SF_OpenMux:1023] [res:-4] cannot open rec/p.mp4!rec/side/ (0)", false, "SF_OpenMux",
       "[res:-4] cannot open rec/p.mp4 (0)"},
      {"something else", false, "something else", "something else"},
  };
  for (const Case& test : cases) {
    const LibraryLine line = classifyLine(test.line);
    EXPECT_EQ(line.routine, test.routine) << test.line;
    // Tag and text are compared for complaints only, so what the routine rows give for them is not
    // checked.
    if (!test.routine) {
      EXPECT_EQ(line.tag, test.tag) << test.line;
      EXPECT_EQ(line.text, test.text) << test.line;
    }
    EXPECT_EQ(line.text.find('!'), std::string::npos) << test.line;
  }
  // A location runs from the exclamation mark to the next space or comma: "!/s/" ends at the
  // space, "!c" at the comma.
  EXPECT_EQ(withoutSideLocations("a.mp4!/s/ b!c, d"), "a.mp4 b, d");
}

// Collects what one LibraryLines passes on, in order, for pieces that need not end where lines
// end.
std::vector<std::string> route(Verbosity verbosity, const std::vector<const char*>& pieces) {
  std::vector<std::string> shown;
  LibraryLines lines(verbosity, [&shown](const std::string& text) { shown.push_back(text); });
  for (const char* piece : pieces) LibraryLines::hook(&lines, piece);
  lines.finish();
  return shown;
}

TEST(LibraryLines, RoutedByVerbosity) {
  // Lines in pieces, as the library prints them.
  const std::vector<const char*> pieces = {
      "Recording start : a.mp4!s/\n",
      "[SF_WriteMux:1104] [res:-1] ",
      "failed (0)\n",
      "[SF_WriteMux:1104] [res:-1] failed (0)\n[SF_WriteMux:1104] [res:-1] failed (0)\n",
      "\x1b[31m[MP4_MUXER  2221]err:-4\x1b[0m",
      "\n",
      "Recording done : a.mp4, frame:1\n",
      "[SF_X:1] no newline"};
  // Verbose keeps repeats, routine lines and colour codes, but side locations are still cut out.
  EXPECT_EQ(route(Verbosity::verbose, pieces),
            (std::vector<std::string>{
                "Recording start : a.mp4", "[SF_WriteMux:1104] [res:-1] failed (0)",
                "[SF_WriteMux:1104] [res:-1] failed (0)", "[SF_WriteMux:1104] [res:-1] failed (0)",
                "\x1b[31m[MP4_MUXER  2221]err:-4\x1b[0m", "Recording done : a.mp4, frame:1", "[SF_X:1] no newline"}));
  // The first complaint of a tag is shown and later ones are counted: SF_WriteMux comes three
  // times, hence "2 more times".
  const std::vector<std::string> summarised = {
      "mp4rec: warning: the recording library says: [res:-1] failed (0)",
      "mp4rec: warning: the recording library says: err:-4", "mp4rec: warning: the recording library says: no newline",
      "mp4rec: warning: the recording library said that (SF_WriteMux) 2 more times"};
  EXPECT_EQ(route(Verbosity::normal, pieces), summarised);
  EXPECT_EQ(route(Verbosity::quiet, pieces), summarised);
  EXPECT_EQ(route(Verbosity::normal, {"Recording start : a.mp4\n", "Recording done : a.mp4\n"}),
            std::vector<std::string>{});
}

}  // namespace

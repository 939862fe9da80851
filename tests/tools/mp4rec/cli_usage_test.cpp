// The recorder command as a new user meets it: help, version, mistakes on
// the command line, outputs that exist already, the manual page and the
// shell completion.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "cli_util.h"

namespace {

using namespace clitest;

// The args string is appended without quoting, so a caller can pass several options in one string;
// only the fixture path goes through quote(). Output names in args are relative, so they land in
// the directory handed to run().
std::string recordH264(const std::string& args) {
  return recBin() + " record --video " + quote(fixture("h264_main.264")) + " " + args;
}

// ASSERT_EQ leaves only this helper, not the test that called it, and it works here only because
// the function returns void. It has to come before the EXPECT lines, which read streams[0].
void expectPlayable(const std::string& path, size_t frames) {
  const auto streams = probeStreams(path);
  ASSERT_EQ(streams.size(), 1u) << path;
  EXPECT_EQ(streams[0].at("nb_read_frames"), std::to_string(frames)) << path;
  EXPECT_EQ(decodeErrors(path), "") << path;
}

TEST(Usage, HelpOfEveryCommandWithItsExitStatus) {
  TempDir dir;
  for (const char* command : {"record", "verify", "keygen", "info", "help"}) {
    const Result asked = run(recBin() + " " + command + " --help", dir.path());
    EXPECT_EQ(asked.status, 0) << command << asked.err;
    EXPECT_EQ(asked.err, "") << command;
    EXPECT_NE(asked.out.find(std::string("usage: mp4rec ") + command), std::string::npos) << asked.out;
    EXPECT_NE(asked.out.find("exit status:"), std::string::npos) << command;
    EXPECT_NE(asked.out.find("example:"), std::string::npos) << command;
    // The three ways to ask for help are compared with one captured text, so the content checks
    // above hold for all of them.
    EXPECT_EQ(run(recBin() + " help " + command, dir.path()).out, asked.out) << command;
    EXPECT_EQ(run(recBin() + " " + command + " -h", dir.path()).out, asked.out) << command;
  }
  const Result record = run(recBin() + " record --help", dir.path());
  for (const char* line : {"--video FILE", "--fps N", "(default: 30)", "-y, --overwrite", "-q, --quiet"})
    EXPECT_NE(record.out.find(line), std::string::npos) << line;
  const Result overview = run(recBin() + " --help", dir.path());
  EXPECT_EQ(overview.status, 0);
  EXPECT_NE(overview.out.find("commands:\n  record"), std::string::npos) << overview.out;
  EXPECT_EQ(run(recBin() + " help", dir.path()).out, overview.out);
  const Result version = run(recBin() + " --version", dir.path());
  EXPECT_EQ(version.status, 0);
  // regex_match has to cover the whole output, newline included: "mp4rec 1.2\n" passes, while
  // "mp4rec 1\n" or an extra line fails.
  EXPECT_TRUE(std::regex_match(version.out, std::regex("mp4rec [0-9]+(\\.[0-9]+)+\n"))) << version.out;
  // Every command above ran in this directory, so an empty listing proves that asking for help or
  // the version creates no file.
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{});
}

TEST(Usage, MistakesEndWithStatusTwoAndAHint) {
  TempDir dir;
  struct Case {
    const char* args;
    const char* message;
  };
  // Messages are compared as the whole of standard error, so any change of wording has to be made
  // here too. The hint names the command's own help once the command is known (record, info) and
  // the general help otherwise (recrod, no command).
  const Case cases[] = {
      {"record --vidoe x.264",
       "mp4rec: unknown option --vidoe of record (did you mean --video?)\n"
       "mp4rec help record shows the usage.\n"},
      {"recrod", "mp4rec: unknown command recrod (did you mean record?)\nmp4rec help shows the usage.\n"},
      {"", "mp4rec: no command given\nmp4rec help shows the usage.\n"},
      {"info", "mp4rec: info needs the recording FILE.mp4\nmp4rec help info shows the usage.\n"},
  };
  for (const Case& test : cases) {
    const Result r = run(recBin() + " " + test.args, dir.path());
    EXPECT_EQ(r.status, 2) << test.args;
    EXPECT_EQ(r.err, test.message) << test.args;
    EXPECT_EQ(r.out, "") << test.args;
  }
}

TEST(Usage, EqualsFormRecordsLikeTheSpacedForm) {
  TempDir dir;
  // The directory out is not made beforehand, so the recorder has to create it.
  const Result r =
      run(recBin() + " record --video=" + quote(fixture("h264_main.264")) + " --out-dir=out --name=eq --fps=30 --quiet",
          dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  expectPlayable(dir.file("out/eq.mp4"), 60);
}

TEST(Usage, AnExistingRecordingIsKeptUnlessOverwriteIsGiven) {
  TempDir dir;
  ASSERT_EQ(run(recordH264("--name r --quiet"), dir.path()).status, 0);
  const std::vector<uint8_t> first = readFile(dir.file("r.mp4"));
  // The recording is swapped for a four-byte marker, so a kept file and a rewritten one can't be
  // confused. Only the length of the first recording is used later.
  writeFile(dir.file("r.mp4"), {'k', 'e', 'e', 'p'});
  const Result refused = run(recordH264("--name r --quiet"), dir.path());
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "mp4rec: ./r.mp4 exists already; --overwrite (-y) replaces it\n");
  EXPECT_EQ(readFile(dir.file("r.mp4")), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  for (const char* flag : {"--overwrite", "-y"}) {
    const Result replaced = run(recordH264(std::string("--name r --quiet ") + flag), dir.path());
    EXPECT_EQ(replaced.status, 0) << flag << replaced.err;
    EXPECT_EQ(readFile(dir.file("r.mp4")).size(), first.size()) << flag;
    expectPlayable(dir.file("r.mp4"), 60);
  }
  // A segment of an earlier segmented recording counts as well.
  ASSERT_EQ(run("mkdir seg && echo old > seg/s_002.mp4", dir.path()).status, 0);
  const Result segment = run(recordH264("--out-dir seg --name s --segment 1 --quiet"), dir.path());
  EXPECT_EQ(segment.status, 2);
  EXPECT_NE(segment.err.find("seg/s_002.mp4 exists already"), std::string::npos) << segment.err;
  EXPECT_EQ(listDir(dir.file("seg")), std::vector<std::string>{"s_002.mp4"});
}

// What each verbosity prints for a good recording: the library's own lines
// go to standard error as they are with --verbose only, and never with the
// internal side-file location of protected recordings.
TEST(Usage, EachVerbosityPrintsItsOwn) {
  struct Case {
    const char* flags;
    bool ownLines;      // opened / closed / recorded on standard output
    bool libraryLines;  // "Recording start : ..." on standard error
  };
  const Case cases[] = {
      {"-q", false, false},
      {"", true, false},
      {"--verbose", true, true},
      {"-v --encrypt --key k.key --side-dir side --otp otp.bin", true, true},
  };
  TempDir dir;
  // The key has to exist before the loop, because the last case reads k.key from this same
  // directory.
  ASSERT_EQ(run(recBin() + " keygen --out k.key", dir.path()).status, 0);
  for (const Case& test : cases) {
    // All cases write the same r.mp4, so without -y the second one would be refused with status 2.
    const Result r = run(recordH264(std::string("--name r -y ") + test.flags), dir.path());
    ASSERT_EQ(r.status, 0) << test.flags << r.err;
    expectPlayable(dir.file("r.mp4"), 60);
    // The search is case-sensitive: the library's "Recording ..." lines are caught, while the
    // command's own "recorded 1 files" is not.
    EXPECT_EQ(r.out.find("Recording"), std::string::npos) << test.flags << r.out;
    if (test.ownLines) {
      // No --fps is given, so the default of 30 applies: 60 frames / 30 = 2.000 s. The text
      // searched for stops after the duration, leaving the rest of the line free.
      EXPECT_NE(r.out.find("opened ./r.mp4\nclosed ./r.mp4: 60 frames, 2.000 s, "), std::string::npos)
          << test.flags << r.out;
      EXPECT_NE(r.out.find("\nrecorded 1 files: 60 video frames"), std::string::npos) << test.flags;
    } else {
      EXPECT_EQ(r.out, "") << test.flags;
    }
    if (test.libraryLines) {
      EXPECT_NE(r.err.find("Recording start : ./r.mp4\n"), std::string::npos) << test.flags << r.err;
      EXPECT_NE(r.err.find("File Write 1st Frame Done. (./r.mp4)"), std::string::npos) << test.flags << r.err;
      EXPECT_NE(r.err.find("Recording done : ./r.mp4, frame:60"), std::string::npos) << test.flags << r.err;
      EXPECT_EQ(r.err.find('!'), std::string::npos) << test.flags << r.err;
    } else {
      EXPECT_EQ(r.err, "") << test.flags;
    }
  }
}

// Has to give the same name as the recorder does for --prefix cam, local time zone included;
// otherwise the names taken in the test below would not collide. The result is 4 + 8 + 1 + 6 = 19
// characters, which fits the buffer with its terminator.
std::string captureName(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof(text), "cam_%Y%m%d_%H%M%S", &local);
  return text;
}

// Two recordings started in the same second would get the same
// capture-time name; the second gets a number instead of replacing the
// first. Every name the run could pick is taken beforehand.
TEST(Usage, CaptureTimeNamesThatCollideGetANumber) {
  TempDir dir;
  ASSERT_EQ(run("mkdir cam", dir.path()).status, 0);
  const std::time_t now = std::time(nullptr);
  std::vector<std::string> taken;
  // Covers 122 seconds, from two before now to 119 after it, because the second in which the
  // recorder picks its name isn't known here. A start later than that would find a free name and
  // fail the "_2" check.
  for (std::time_t t = now - 2; t < now + 120; ++t) {
    taken.push_back(captureName(t) + ".mp4");
    writeFile(dir.file("cam/" + taken.back()), {'o', 'l', 'd'});
  }
  // Runs without --quiet because the "opened" line is checked below, and without --name so that
  // the name comes from the capture time.
  const Result r = run(recordH264("--out-dir cam --prefix cam"), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> added;
  for (const std::string& name : listDir(dir.file("cam"))) {
    if (std::find(taken.begin(), taken.end(), name) == taken.end())
      added.push_back(name);
    else
      EXPECT_EQ(readFile(dir.file("cam/" + name)), (std::vector<uint8_t>{'o', 'l', 'd'})) << name;
  }
  // Guards the uses of added[0] below. The number for a collision starts at 2 and stands before
  // the extension.
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(std::regex_match(added[0], std::regex("cam_[0-9]{8}_[0-9]{6}_2\\.mp4"))) << added[0];
  EXPECT_NE(r.out.find("opened cam/" + added[0]), std::string::npos) << r.out;
  expectPlayable(dir.file("cam/" + added[0]), 60);
}

TEST(Usage, ManualPageShowsEveryOptionAndFormatsCleanly) {
  TempDir dir;
  const Result man = run(recBin() + " help --man", dir.path());
  ASSERT_EQ(man.status, 0);
  EXPECT_TRUE(man.out.starts_with(".TH MP4REC 1 ")) << man.out.substr(0, 80);
  // In the page itself each hyphen is written as \-, the roff escape for a real minus sign; a bare
  // hyphen may be typeset as a different character, which breaks searching and copying.
  for (const char* option : {"\\-\\-video", "\\-\\-overwrite", "\\-\\-timed\\-flush", "\\-\\-side\\-dir"})
    EXPECT_NE(man.out.find(option), std::string::npos) << option;
  writeFile(dir.file("mp4rec.1"), std::vector<uint8_t>(man.out.begin(), man.out.end()));
  // -ww turns on all warnings and -z drops the formatted page, so with standard error merged in,
  // the output holds nothing but complaints.
  const Result formatted = run("groff -man -Tutf8 -ww -z mp4rec.1 2>&1", dir.path());
  EXPECT_EQ(formatted.status, 0);
  EXPECT_EQ(formatted.out, "");
  // The build puts the same page, compressed, where the install rules take it from.
  const Result built =
      run("gzip -dc " + quote(std::string(MP4MUX_BIN_DIR) + "/../share/man/man1/mp4rec.1.gz"), dir.path());
  // If gzip fails, its output can't match either, since man.out is known to start with .TH.
  EXPECT_EQ(built.out, man.out);
}

TEST(Usage, BashCompletionOffersCommandsOptionsAndPaths) {
  TempDir dir;
  ASSERT_EQ(run("mkdir adir && touch afile", dir.path()).status, 0);
  const std::string script = std::string(MP4MUX_BIN_DIR) + "/../share/bash-completion/completions/mp4rec";
  struct Case {
    const char* words;
    const char* expected;
  };
  // An option typed in full still offers longer ones that begin with it (--side, --side-dir).
  // --out-dir offers directories only, --video files as well, and --fps nothing.
  const Case cases[] = {
      {"mp4rec re", "record repair"},          {"mp4rec record --vi", "--video"},
      {"mp4rec record --over", "--overwrite"}, {"mp4rec verify f.mp4 --side", "--side --side-dir"},
      {"mp4rec record --out-dir a", "adir"},   {"mp4rec record --video a", "adir afile"},
      {"mp4rec help re", "record repair"},     {"mp4rec record --fps ", ""},
  };
  for (const Case& test : cases) {
    // Does by hand what bash does on Tab: fills COMP_WORDS and COMP_CWORD, calls _mp4rec and reads
    // COMPREPLY. A trailing space means that a new, empty word is being completed, so '' is added:
    // "mp4rec record --fps " becomes four words with COMP_CWORD 3, where without it the cursor
    // would still be on --fps. Sorting makes the order of candidates irrelevant.
    const std::string line = std::string("source ") + quote(script) + "; COMP_WORDS=(" + test.words +
                             (std::string(test.words).ends_with(" ") ? "''" : "") +
                             "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _mp4rec; printf \"%s\\n\" \"${COMPREPLY[@]}\" | "
                             "sort | paste -sd \" \"";
    const Result r = run("bash -c " + quote(line), dir.path());
    EXPECT_EQ(r.status, 0) << test.words << r.err;
    // With no candidates printf still prints one newline, so an empty expectation also matches as
    // "\n".
    EXPECT_EQ(r.out, std::string(test.expected) + "\n") << test.words;
  }
}

}  // namespace

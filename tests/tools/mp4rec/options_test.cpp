/*
 * Checks how mp4rec turns its command-line words into a Command and what help it gives. The tests
 * call parseCommand with the words after the program name: an empty string back means success, and
 * the filled Command can then be read, while other text is the reason for a refusal. Refusals are
 * matched by a part of their message, so wording around that part may change. A further test walks
 * the option table itself, so an option added there is checked without a new case here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <vector>

#include "mp4rec/rec_options.h"

namespace {

using namespace mp4rec;

// Taking the vector by value lets a test pass a braced list of literals; the command word comes
// first, without a program name before it.
std::string parse(std::vector<const char*> args, Command& command) { return parseCommand(args, command); }

TEST(Options, RecordTakesEveryOption) {
  Command c;
  // ASSERT ends the test on a refusal, since the fields below mean something only after a
  // successful parse.
  ASSERT_EQ(parse({"record", "--video",    "v.264",     "--fps",         "25",       "--audio",   "a.aac",
                   "--meta", "m.txt",      "--out-dir", "out",           "--prefix", "cam",       "--suffix",
                   "front",  "--segment",  "60",        "--timed-flush", "2",        "--encrypt", "--key",
                   "k",      "--side-dir", "s",         "--otp",         "o",        "--progress"},
                  c),
            "");
  ASSERT_EQ(c.kind, CommandKind::record);
  const RecordOptions& o = c.record;
  EXPECT_EQ(o.video, "v.264");
  EXPECT_EQ(o.fps, 25.0);
  EXPECT_EQ(o.audio, "a.aac");
  EXPECT_EQ(o.meta, "m.txt");
  EXPECT_EQ(o.outDir, "out");
  EXPECT_EQ(o.prefix, "cam");
  EXPECT_EQ(o.suffix, "front");
  EXPECT_EQ(o.segmentSeconds, 60.0);
  EXPECT_EQ(o.timedFlushSeconds, 2u);
  EXPECT_TRUE(o.encrypt);
  EXPECT_EQ(o.key, "k");
  EXPECT_EQ(o.sideDir, "s");
  EXPECT_EQ(o.otp, "o");
  EXPECT_EQ(o.progress, ProgressMode::on);
}

TEST(Options, RecordDefaults) {
  Command c;
  ASSERT_EQ(parse({"record", "--video", "v.264"}, c), "");
  EXPECT_EQ(c.record.fps, 30.0);
  EXPECT_EQ(c.record.outDir, ".");
  EXPECT_EQ(c.record.segmentSeconds, 0.0);
  EXPECT_EQ(c.record.progress, ProgressMode::automatic);
  // The same Command is parsed into again, so --quiet has to replace the automatic mode that the
  // first parse left in it.
  ASSERT_EQ(parse({"record", "--video", "v.264", "--quiet"}, c), "");
  EXPECT_EQ(c.record.progress, ProgressMode::off);
}

struct BadCase {
  std::vector<const char*> args;
  const char* expected;  // part of the message
};

// A successful parse returns an empty string, in which no expected text is found, so wrongly
// accepted arguments fail the test too.
TEST(Options, BadArgumentsAreRefusedWithAReason) {
  // Numbers are probed at their edges: a rate of 0, a number with trailing text as in 30x, and
  // nan, which a plain comparison such as fps <= 0 would let through. Other rows leave out one of
  // several options that belong together, or give two that exclude each other.
  const BadCase cases[] = {
      {{}, "no command"},
      {{"play"}, "unknown command"},
      {{"record"}, "--video"},
      {{"record", "--audio", "a.aac"}, "video input is required"},
      {{"record", "--video"}, "needs a value"},
      {{"record", "--video", "v", "--fps", "0"}, "--fps"},
      {{"record", "--video", "v", "--fps", "30x"}, "--fps"},
      {{"record", "--video", "v", "--fps", "nan"}, "--fps"},
      {{"record", "--video", "v", "--segment", "0.5"}, "--segment"},
      {{"record", "--video", "v", "--timed-flush", "-1"}, "--timed-flush"},
      {{"record", "--video", "v", "--name", "n", "--prefix", "p"}, "exclude"},
      {{"record", "--video", "v", "--suffix", "s"}, "--suffix goes with --prefix"},
      {{"record", "--video", "v", "--name", "d/n"}, "--out-dir"},
      {{"record", "--video", "v", "--name", "a!b"}, "'!'"},
      {{"record", "--video", "v", "--encrypt", "--key", "k"}, "--side-dir"},
      {{"record", "--video", "v", "--key", "k"}, "go with --encrypt"},
      {{"record", "--video", "v", "--progress", "--quiet"}, "exclude"},
      {{"record", "--video", "v", "--bogus"}, "unknown option --bogus"},
      {{"record", "--video", "v", "extra"}, "unexpected argument"},
      {{"record", "--video", ""}, "empty"},
      {{"verify", "--key", "k"}, "FILE.mp4"},
      {{"verify", "f.mp4"}, "--key"},
      {{"verify", "a.mp4", "b.mp4", "--key", "k"}, "unexpected argument"},
      {{"keygen"}, "--out"},
      {{"info"}, "FILE.mp4"},
  };
  for (const BadCase& bad : cases) {
    // A fresh Command for each row keeps values from an earlier, half-finished parse out of the
    // next.
    Command c;
    const std::string message = parse(bad.args, c);
    // The first row has no arguments at all, so args[0] may be read only after the empty check.
    // EXPECT lets the remaining rows run after a mismatch.
    EXPECT_NE(message.find(bad.expected), std::string::npos)
        << "args " << (bad.args.empty() ? "" : bad.args[0]) << ": got \"" << message << "\"";
  }
}

TEST(Options, VerifyDefaultsTheSideFileBesideTheRecording) {
  Command c;
  ASSERT_EQ(parse({"verify", "d/r.mp4", "--key", "k"}, c), "");
  EXPECT_EQ(c.kind, CommandKind::verify);
  EXPECT_EQ(c.verify.file, "d/r.mp4");
  EXPECT_EQ(c.verify.side, "d/r.mp4.has");
  Command d;
  // Here the option stands before the file, so the parser has to take s.has as the value of --side
  // and still find r.mp4 as the file.
  ASSERT_EQ(parse({"verify", "--side", "s.has", "r.mp4", "--key", "k"}, d), "");
  EXPECT_EQ(d.verify.file, "r.mp4");
  EXPECT_EQ(d.verify.side, "s.has");
}

// Both commands store their file in the same path field; kind tells whether it came from --out or
// from the bare argument.
TEST(Options, KeygenAndInfoTakeTheirPath) {
  Command c;
  ASSERT_EQ(parse({"keygen", "--out", "k.key"}, c), "");
  EXPECT_EQ(c.kind, CommandKind::keygen);
  EXPECT_EQ(c.path, "k.key");
  Command d;
  ASSERT_EQ(parse({"info", "f.mp4"}, d), "");
  EXPECT_EQ(d.kind, CommandKind::info);
  EXPECT_EQ(d.path, "f.mp4");
}

}  // namespace

namespace {

using namespace mp4rec;

TEST(Options, ValuesTakeBothFormsAndSwitchesTheirShortNames) {
  struct Case {
    std::vector<const char*> args;
    // Each row looks at a different field, so it brings its own check instead of an expected
    // value.
    std::function<bool(const RecordOptions&)> holds;
    const char* what;
  };
  const Case cases[] = {
      {{"--video=v.264"}, [](const RecordOptions& o) { return o.video == "v.264"; }, "--video=FILE"},
      {{"--video", "v.264", "--fps=25"}, [](const RecordOptions& o) { return o.fps == 25.0; }, "--fps=N"},
      {{"--video", "v.264", "--name=a=b"},
       [](const RecordOptions& o) { return o.name == "a=b"; },
       "only the first = splits"},
      {{"--video", "v.264", "-y"}, [](const RecordOptions& o) { return o.overwrite; }, "-y"},
      {{"--video", "v.264", "--overwrite"}, [](const RecordOptions& o) { return o.overwrite; }, "--overwrite"},
      {{"--video", "v.264", "-q"}, [](const RecordOptions& o) { return o.quiet(); }, "-q"},
      {{"--video", "v.264"},
       [](const RecordOptions& o) { return !o.overwrite && o.verbosity == Verbosity::normal; },
       "defaults"},
  };
  for (const Case& test : cases) {
    // The rows leave out the command word: {"--video=v.264"} is parsed as record --video=v.264.
    std::vector<const char*> args = {"record"};
    args.insert(args.end(), test.args.begin(), test.args.end());
    Command c;
    ASSERT_EQ(parseCommand(args, c), "") << test.what;
    EXPECT_TRUE(test.holds(c.record)) << test.what;
  }
}

TEST(Options, MistakesGetAReasonAndNearMissesASuggestion) {
  // The near misses cover swapped letters (--vidoe), a missing letter (--ky) and a cut-off name
  // (--overwr). For --sid-dir=x the message has to quote the name without its value.
  const BadCase cases[] = {
      {{"record", "--vidoe", "v"}, "unknown option --vidoe of record (did you mean --video?)"},
      {{"record", "--video", "v", "--segmnet", "5"}, "(did you mean --segment?)"},
      {{"record", "--video", "v", "--overwr"}, "(did you mean --overwrite?)"},
      {{"record", "--video", "v", "--sid-dir=x"}, "unknown option --sid-dir of record (did you mean --side-dir?)"},
      {{"verify", "f.mp4", "--ky", "k"}, "(did you mean --key?)"},
      {{"recrod"}, "unknown command recrod (did you mean record?)"},
      {{"record", "--video", "v", "--quiet=yes"}, "--quiet takes no value"},
      {{"record", "--video="}, "must not be empty"},
      {{"record", "--video", "v", "--fps"}, "--fps needs a value (N)"},
      {{"verify", "f.mp4", "--key", "k", "--side", "s", "--side-dir", "d"}, "exclude each other"},
      {{"help", "bogus"}, "no help for bogus"},
  };
  for (const BadCase& bad : cases) {
    Command c;
    const std::string message = parseCommand(bad.args, c);
    EXPECT_NE(message.find(bad.expected), std::string::npos) << bad.expected << ": got \"" << message << "\"";
  }
  Command c;
  // A word unlike any option must not draw a misleading suggestion.
  EXPECT_EQ(parseCommand(std::vector<const char*>{"record", "--zzzzzzzz"}, c).find("did you mean"), std::string::npos);
}

TEST(Options, HelpIsAskedForInEveryForm) {
  struct Case {
    std::vector<const char*> args;
    // Null marks the row that must be refused; an empty topic means the general help.
    const char* topic;
    HelpKind kind;
  };
  // Help is granted before required options are checked: record --help succeeds without --video.
  // It does not excuse an unknown option that comes earlier.
  const Case cases[] = {
      {{"--help"}, "", HelpKind::text},
      {{"-h"}, "", HelpKind::text},
      {{"help"}, "", HelpKind::text},
      {{"help", "verify"}, "verify", HelpKind::text},
      {{"record", "--help"}, "record", HelpKind::text},
      {{"record", "--video", "v", "-h"}, "record", HelpKind::text},
      {{"record", "--bogus-first-is-fine", "--help"}, nullptr, HelpKind::text},
      {{"info", "-h"}, "info", HelpKind::text},
      {{"keygen", "--help"}, "keygen", HelpKind::text},
      {{"help", "--man"}, "", HelpKind::man},
      {{"help", "--bash-completion"}, "", HelpKind::bashCompletion},
  };
  for (const Case& test : cases) {
    Command c;
    const std::string message = parseCommand(test.args, c);
    // This row leaves the loop here, before its null topic could be compared below.
    if (test.topic == nullptr) {
      EXPECT_NE(message, "") << "an unknown option before --help is still refused";
      continue;
    }
    EXPECT_EQ(message, "") << test.args.back();
    EXPECT_EQ(c.kind, CommandKind::help) << test.args.back();
    EXPECT_EQ(c.helpTopic, test.topic) << test.args.back();
    EXPECT_EQ(c.help, test.kind) << test.args.back();
  }
  Command v;
  ASSERT_EQ(parseCommand(std::vector<const char*>{"--version"}, v), "");
  EXPECT_EQ(v.kind, CommandKind::version);
}

// The table the help is made of and the parser agree: every option shown
// is one the parser takes, and every help text shows all of them.
TEST(Options, EveryDocumentedOptionIsParsedAndShown) {
  for (const CommandSpec& spec : commandSpecs()) {
    const std::string help = helpText(spec.name);
    EXPECT_NE(help.find(std::string("usage: mp4rec ") + spec.name), std::string::npos) << spec.name;
    EXPECT_NE(help.find("exit status:\n  0  success"), std::string::npos) << spec.name;
    EXPECT_NE(help.find("example:\n  mp4rec "), std::string::npos) << spec.name;
    for (const OptionSpec& option : spec.options) {
      EXPECT_NE(help.find(option.name), std::string::npos) << spec.name << " " << option.name;
      // A null defaultText means there is no default to look for in the help.
      if (option.defaultText != nullptr) {
        // Wrapped lines joined again.
        const std::string flat = std::regex_replace(help, std::regex("\\s+"), " ");
        EXPECT_NE(flat.find(std::string("(default: ") + option.defaultText), std::string::npos) << option.name;
      }
      std::vector<const char*> args = {spec.name, option.name};
      // An option with an argument gets 1 as a value; a switch gets none, as the 1 would be a
      // stray argument.
      if (option.argument != nullptr) args.push_back("1");
      Command c;
      const std::string message = parseCommand(args, c);
      // The parse may well be refused for another reason: record --fps 1 lacks --video. So only
      // the two messages that show a gap between table and parser are ruled out.
      EXPECT_EQ(message.find("unknown option"), std::string::npos) << spec.name << " " << option.name;
      EXPECT_EQ(message.find("is not handled"), std::string::npos) << spec.name << " " << option.name;
    }
    EXPECT_NE(helpText("").find(std::string("  ") + spec.name + " "), std::string::npos) << spec.name;
  }
  EXPECT_EQ(helpText("bogus"), "");
}

TEST(Options, VerifyFindsTheSideFileWhereItWasPut) {
  struct Case {
    std::vector<const char*> args;
    const char* side;
    SideOrigin origin;
  };
  // With --side-dir only the last part of the recording's path is kept: rec/r.mp4 and side give
  // side/r.mp4.has, and side/ gives no doubled slash.
  const Case cases[] = {
      {{"verify", "rec/r.mp4", "--key", "k"}, "rec/r.mp4.has", SideOrigin::beside},
      {{"verify", "rec/r.mp4", "--key", "k", "--side-dir", "side"}, "side/r.mp4.has", SideOrigin::directory},
      {{"verify", "r.mp4", "--key", "k", "--side-dir=side/"}, "side/r.mp4.has", SideOrigin::directory},
      {{"verify", "rec/r.mp4", "--key", "k", "--side", "x.has"}, "x.has", SideOrigin::option},
  };
  for (const Case& test : cases) {
    Command c;
    ASSERT_EQ(parseCommand(test.args, c), "");
    EXPECT_EQ(c.verify.side, test.side);
    EXPECT_EQ(c.verify.sideOrigin, test.origin) << test.side;
  }
}

TEST(Options, TyposAreCloseAndOtherWordsAreNot) {
  const std::vector<std::string> names = {"--video", "--audio", "--verbose", "--overwrite"};
  EXPECT_EQ(closestName("--vido", names), "--video");
  EXPECT_EQ(closestName("--aduio", names), "--audio");
  EXPECT_EQ(closestName("--verb", names), "--verbose");
  // Four edits turn --over into --video but five are needed for --overwrite, so ranking by edits
  // alone would miss it; the beginning of a name has to count for more.
  EXPECT_EQ(closestName("--over", names), "--overwrite");
  EXPECT_EQ(closestName("--colour", names), "");
}

}  // namespace

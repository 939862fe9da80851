#include <gtest/gtest.h>

#include <vector>

#include "mp4rec/rec_options.h"

namespace {

using namespace mp4rec;

std::string parse(std::vector<const char*> args, Command& command) { return parseCommand(args, command); }

TEST(Options, RecordTakesEveryOption)
{
    Command c;
    ASSERT_EQ(parse({"record", "--video", "v.264", "--fps", "25", "--audio", "a.aac", "--meta", "m.txt", "--out-dir",
                     "out", "--prefix", "cam", "--suffix", "front", "--segment", "60", "--timed-flush", "2",
                     "--encrypt", "--key", "k", "--side-dir", "s", "--otp", "o", "--progress"},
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

TEST(Options, RecordDefaults)
{
    Command c;
    ASSERT_EQ(parse({"record", "--video", "v.264"}, c), "");
    EXPECT_EQ(c.record.fps, 30.0);
    EXPECT_EQ(c.record.outDir, ".");
    EXPECT_EQ(c.record.segmentSeconds, 0.0);
    EXPECT_EQ(c.record.progress, ProgressMode::automatic);
    ASSERT_EQ(parse({"record", "--video", "v.264", "--quiet"}, c), "");
    EXPECT_EQ(c.record.progress, ProgressMode::off);
}

struct BadCase {
    std::vector<const char*> args;
    const char* expected;  // part of the message
};

TEST(Options, BadArgumentsAreRefusedWithAReason)
{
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
        Command c;
        const std::string message = parse(bad.args, c);
        EXPECT_NE(message.find(bad.expected), std::string::npos)
            << "args " << (bad.args.empty() ? "" : bad.args[0]) << ": got \"" << message << "\"";
    }
}

TEST(Options, VerifyDefaultsTheSideFileBesideTheRecording)
{
    Command c;
    ASSERT_EQ(parse({"verify", "d/r.mp4", "--key", "k"}, c), "");
    EXPECT_EQ(c.kind, CommandKind::verify);
    EXPECT_EQ(c.verify.file, "d/r.mp4");
    EXPECT_EQ(c.verify.side, "d/r.mp4.has");
    Command d;
    ASSERT_EQ(parse({"verify", "--side", "s.has", "r.mp4", "--key", "k"}, d), "");
    EXPECT_EQ(d.verify.file, "r.mp4");
    EXPECT_EQ(d.verify.side, "s.has");
}

TEST(Options, KeygenAndInfoTakeTheirPath)
{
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

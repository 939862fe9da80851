/*
 * Checks the key file and metadata file functions, which report through a returned string: empty
 * means success, anything else is the error message. The parsers fill an output argument, so the
 * string is checked before the result is read. Parser refusals are compared by the start of the
 * message, and key writing is tested on real files in a temporary directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "mp4rec/key_file.h"
#include "mp4rec/meta_file.h"

namespace {

using namespace mp4rec;

// The bytes of wrapped rise while those of kwk fall, so swapped fields or reversed bytes would
// fail the end checks. The upper-case kwk shows that either digit case is accepted.
constexpr const char* kGoodKey =
    "wrapped=00112233445566778899aabbccddeeff\n"
    "kwk=FFEEDDCCBBAA99887766554433221100\n"
    "iv=0102030405060708090a0b0c0d0e0f10\n";

TEST(KeyFile, ParsesTheThreeLines) {
  KeyMaterial key;
  ASSERT_EQ(parseKeyFile(kGoodKey, key), "");
  EXPECT_EQ(key.wrapped[0], 0x00);
  EXPECT_EQ(key.wrapped[15], 0xff);
  EXPECT_EQ(key.kwk[0], 0xff);
  EXPECT_EQ(key.kwk[15], 0x00);
  EXPECT_EQ(key.iv[0], 0x01);
  EXPECT_EQ(key.iv[15], 0x10);
  // Written back, it reads the same.
  KeyMaterial again;
  ASSERT_EQ(parseKeyFile(formatKeyFile(key), again), "");
  EXPECT_EQ(again.wrapped, key.wrapped);
  EXPECT_EQ(again.kwk, key.kwk);
  EXPECT_EQ(again.iv, key.iv);
}

TEST(KeyFile, ToleratesOrderBlankLinesAndCrLf) {
  KeyMaterial key;
  EXPECT_EQ(parseKeyFile("\r\niv=0102030405060708090a0b0c0d0e0f10\r\n"
                         "  kwk = ffeeddccbbaa99887766554433221100\r\n\n"
                         "wrapped=00112233445566778899aabbccddeeff",
                         key),
            "");
  EXPECT_EQ(key.iv[1], 0x02);
}

TEST(KeyFile, RefusesBadFilesNamingTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "wrapped= is missing"},
      {"wrapped=00112233445566778899aabbccddeeff\nkwk=ffeeddccbbaa99887766554433221100\n", "iv= is missing"},
      {"wrapped=00112233445566778899aabbccddeef\n", "line 1: wrapped= wants 32 hex digits"},
      {"wrapped=00112233445566778899aabbccddeeffaa\n", "line 1: wrapped= wants 32 hex digits"},
      {"wrapped=0011223344556677889gaabbccddeeff\n", "line 1: wrapped= wants 32 hex digits"},
      {"\nkey=00112233445566778899aabbccddeeff\n", "line 2: expected"},
      {"wrapped 00112233445566778899aabbccddeeff\n", "line 1: expected"},
      {"iv=0102030405060708090a0b0c0d0e0f10\niv=0102030405060708090a0b0c0d0e0f10\n", "line 2: iv= given twice"},
  };
  for (const auto& [text, expected] : cases) {
    KeyMaterial key;
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(parseKeyFile(text, key).rfind(expected, 0), 0u) << text << " -> " << parseKeyFile(text, key);
  }
}

TEST(KeyFile, KeygenWritesAPrivateFreshKeyAndNeverOverwrites) {
  char dirTemplate[] = "/tmp/mp4rec_key_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string path = dir + "/k.key";
  const mode_t old = umask(0);  // bits the umask would grant must not appear
  const std::string first = writeNewKeyFile(path);
  // The umask belongs to the whole process, so it is put back before an assertion can return from
  // the test.
  umask(old);
  ASSERT_EQ(first, "");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  KeyMaterial a;
  ASSERT_EQ(loadKeyFile(path, a), "");
  EXPECT_NE(writeNewKeyFile(path).find("never overwritten"), std::string::npos);
  KeyMaterial b;
  ASSERT_EQ(loadKeyFile(path, b), "");
  EXPECT_EQ(a.kwk, b.kwk);
  const std::string other = dir + "/k2.key";
  ASSERT_EQ(writeNewKeyFile(other), "");
  KeyMaterial c;
  ASSERT_EQ(loadKeyFile(other, c), "");
  EXPECT_NE(a.kwk, c.kwk);
  EXPECT_NE(a.wrapped, c.wrapped);
  EXPECT_NE(loadKeyFile(dir + "/missing", c).find("cannot open"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(MetaFile, ParsesSortsAndKeepsTheText) {
  std::vector<MetaLine> lines;
  // Times 1000, 0, 1000, 500 come out as 0, 500, 1000, 1000: equal times keep their file order,
  // and an entry with empty text is kept.
  ASSERT_EQ(parseMetaFile("1000\tlat=1 lon=2\r\n\n0\tstart\n1000\tsecond at 1000\n500\t\n", lines), "");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].ms, 0);
  EXPECT_EQ(lines[0].text, "start");
  EXPECT_EQ(lines[1].ms, 500);
  EXPECT_EQ(lines[1].text, "");
  EXPECT_EQ(lines[2].text, "lat=1 lon=2");
  EXPECT_EQ(lines[3].text, "second at 1000");
  // A tab inside the text belongs to the text.
  ASSERT_EQ(parseMetaFile("7\ta\tb", lines), "");
  // lines still held the earlier entries, and time 0 would sort ahead of 7, so this shows they
  // were replaced.
  EXPECT_EQ(lines[0].text, "a\tb");
}

TEST(MetaFile, RefusesBadLinesNamingTheLine) {
  // Twenty nines exceed 64 bits, so an overflowing time must be refused, not wrapped.
  const std::pair<const char*, const char*> cases[] = {
      {"0 no tab\n", "line 1: expected MILLISECONDS<TAB>TEXT"},
      {"0\tok\n-5\tneg\n", "line 2: the time must be"},
      {"\tnothing\n", "line 1: the time must be"},
      {"12ms\tx\n", "line 1: the time must be"},
      {"99999999999999999999\tx\n", "line 1: the time must be"},
  };
  for (const auto& [text, expected] : cases) {
    std::vector<MetaLine> lines;
    EXPECT_EQ(parseMetaFile(text, lines).rfind(expected, 0), 0u) << text;
  }
}

}  // namespace

// The encrypted storage callback set: the table it fills, the path forms of
// its open, the remove rule and the chunked write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "bitstream/bs_spill.h"
#include "ksc_test_support.h"
#include "platform/hsm/hsm_soft.h"
#include "protect/ksc_callbacks.h"
#include "protect/ksc_engine.h"
#include "protect/ksc_stream.h"

namespace {

using namespace ksctest;
using mp4mux_test::TmpdirGuard;

// Drives the storage callbacks mostly through the filled table, so the wiring is tested along with
// the functions behind it. The fixture installs the security module, sets up the protected layer
// and fills the table, in that order; tear-down closes the layer while the module is still
// installed. The name given to open decides the route: a protected recording with a side file, a
// plain file, or a spill file in a private directory. Two tests do without the fixture: one makes
// the set-up fail, the other swaps the file for a stream that records the size of each write.
class EncryptedSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(hsm_soft_install(dir.file("otp.bin").c_str()), 0);
    // The struct ends with SetUp, but the arrays it points to belong to the fixture and live until
    // after the layer is closed.
    const KscInitParams params = {keys.wrapped.data(), 0, keys.wrapKey.data(), 16, keys.iv.data(), 16};
    ASSERT_EQ(ovu_ksc_5078_init(&params, 0, 0, 8), 0);
    ovu_ksc_5078_fill_callbacks(&mem, &file);
  }
  void TearDown() override {
    ovu_ksc_5078_close();
    hsm_soft_uninstall();
  }

  TempDir dir;
  KeySet keys;
  MemCallbacks mem{};
  FileCallbacks file{};
};

TEST_F(EncryptedSetTest, FillsEverySlot) {
  MemCallbacks m;
  FileCallbacks f;
  // Every byte is overwritten first, so a correct pointer can only come from the call and not from
  // what the tables held before.
  std::memset(&m, 0xFF, sizeof(m));
  std::memset(&f, 0xFF, sizeof(f));
  ovu_ksc_5078_fill_callbacks(&m, &f);
  EXPECT_EQ(f.pfnOpen, &ovu_ksc_5078_cb_open);
  EXPECT_EQ(f.pfnRead, &ovu_ksc_5078_cb_read);
  EXPECT_EQ(f.pfnSeek, &ovu_ksc_5078_cb_seek);
  EXPECT_EQ(f.pfnTell, &ovu_ksc_5078_cb_tell);
  EXPECT_EQ(f.pfnClose, &ovu_ksc_5078_cb_close);
  EXPECT_EQ(f.pfnEof, &ovu_ksc_5078_cb_eof);
  EXPECT_EQ(f.pfnFlush, &ovu_ksc_5078_cb_flush);
  EXPECT_EQ(f.pfnWrite, &ovu_ksc_5078_cb_write);
  EXPECT_EQ(f.pfnRemove, &ovu_ksc_5078_cb_remove);
  EXPECT_EQ(f.pfnSeek64, &ovu_ksc_5078_cb_seek64);
  EXPECT_EQ(f.pfnTell64, &ovu_ksc_5078_cb_tell64);

  auto* block = static_cast<uint8_t*>(m.pfnAlloc(64));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0] | block[63], 0) << "allocations are zero-filled";
  m.pfnFill(block, 7, 64);
  block = static_cast<uint8_t*>(m.pfnRealloc(block, 128));
  // Byte 63 is the last of the original 64, so it shows that growing the block kept the old
  // contents to the end.
  EXPECT_EQ(block[63], 7);
  uint8_t copy[64];
  m.pfnCopy(copy, block, 64);
  EXPECT_EQ(m.pfnCompare(copy, block, 64), 0);
  // Source and destination overlap by 63 bytes, which calls for a move and not a copy. Byte 63
  // lands on byte 64, which is in range only because the block grew to 128.
  m.pfnMove(block + 1, block, 64);
  EXPECT_EQ(block[64], 7);
  m.pfnFree(block);
}

TEST_F(EncryptedSetTest, OpenPathForms) {
  ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("c").c_str(), 0755), 0);
  struct Case {
    std::string name;
    std::string data;
    std::string side;  // empty: nothing registered
  };
  // A name that ends in "!" gives no directory, and its side file goes to the working directory.
  // Moving into the temporary directory makes e.mp4.has land there, where the relative path finds
  // it.
  const CwdGuard inside(dir.path());
  // The part before "!" is the data file and the part after it is the directory of the side file,
  // which is named after the data file plus ".has". Without "!" the side file lies next to the
  // data. Upper-case .MP4 is protected as well, and the last case shows that naming a side
  // directory does not protect a .mov.
  const Case cases[] = {
      {dir.file("a/b.mp4") + "!" + dir.file("c/"), dir.file("a/b.mp4"), dir.file("c/b.mp4.has")},
      {dir.file("a/d.MP4"), dir.file("a/d.MP4"), dir.file("a/d.MP4.has")},
      {dir.file("a/e.mp4") + "!", dir.file("a/e.mp4"), "e.mp4.has"},  // beside the working dir
      {dir.file("a/b.mov"), dir.file("a/b.mov"), ""},
      {dir.file("a/b.mov") + "!" + dir.file("c/"), dir.file("a/b.mov"), ""},
  };
  for (const Case& c : cases) {
    void* fp = file.pfnOpen(c.name.c_str(), "w+b", 65536);
    ASSERT_NE(fp, nullptr) << c.name;
    // The lookup takes the data path alone, without the "!" part, and gives null for a file that
    // is not registered.
    const char* side = OVU_ksc_5078_Get_IVD_path(c.data.c_str());
    if (c.side.empty()) {
      EXPECT_EQ(side, nullptr) << c.name;
      EXPECT_EQ(ovu_ksc_5078_get_index_by_fp(static_cast<FILE*>(fp)), -1) << c.name;
    } else {
      ASSERT_NE(side, nullptr) << c.name;
      EXPECT_EQ(side, c.side) << c.name;
      EXPECT_GE(ovu_ksc_5078_get_index_by_fp(static_cast<FILE*>(fp)), 0) << c.name;
    }
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(file.pfnWrite(bytes, 1, 4, fp), 4u);
    EXPECT_EQ(file.pfnClose(fp), 0) << c.name;
    EXPECT_EQ(readFile(c.data), Bytes(bytes, bytes + 4)) << c.name;
    if (!c.side.empty()) {
      // Four bytes fill no 64 KiB block, so closing adds one value for the padded block and then
      // the tail: 24 bytes of header, 16 and 16, together 56.
      EXPECT_EQ(readFile(c.side).size(), 24u + 16 + 16) << c.name;
      ::unlink(c.side.c_str());
    }
  }
  EXPECT_FALSE(fileExists(dir.file("a/b.mov.has")));
  EXPECT_FALSE(fileExists(dir.file("c/b.mov.has")));
}

TEST_F(EncryptedSetTest, OpenRefusesShortNamesAndPathsThatDoNotFit) {
  EXPECT_EQ(file.pfnOpen("tmp", "wb", 0), nullptr);
  EXPECT_EQ(file.pfnOpen("a.b", "wb", 0), nullptr);
  EXPECT_EQ(file.pfnOpen(nullptr, "wb", 0), nullptr);
  EXPECT_EQ(file.pfnOpen(dir.file("m.mp4").c_str(), nullptr, 0), nullptr);

  // The name fits but its side path would not: refused, nothing opened or
  // registered. Directories keep each component within the system's limit.
  std::string deep = dir.path();
  for (int i = 0; i < 3; ++i) {
    deep += "/" + std::string(250, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  }
  // The base takes what is left of 1021 characters after the directory, a slash and ".mp4". With
  // ".has" the full side path would be 1025 long. The side file's own name must still fit the
  // usual 255 for the later case: the loop adds 753 characters, so that name has 271 minus the
  // length of dir.path(), which must therefore be at least 16.
  const std::string base = std::string(1021 - deep.size() - 1 - 4, 'n') + ".mp4";
  const std::string longMp4 = deep + "/" + base;
  ASSERT_EQ(longMp4.size(), 1021u);
  EXPECT_EQ(file.pfnOpen(longMp4.c_str(), "wb", 0), nullptr);
  EXPECT_EQ(OVU_ksc_5078_Get_IVD_path(longMp4.c_str()), nullptr);
  EXPECT_FALSE(fileExists(longMp4));
  // With the side file placed elsewhere the same name opens protected.
  const std::string elsewhere = longMp4 + "!" + dir.path() + "/";
  void* fp = file.pfnOpen(elsewhere.c_str(), "wb", 0);
  ASSERT_NE(fp, nullptr);
  EXPECT_GE(ovu_ksc_5078_get_index_by_fp(static_cast<FILE*>(fp)), 0);
  EXPECT_EQ(file.pfnClose(fp), 0);
  EXPECT_TRUE(fileExists(longMp4));
  EXPECT_TRUE(fileExists(dir.file(base + ".has")));

  // The private spill directory in front makes this spill-file name too long.
  const std::string longTmp = std::string(1019 - 4, 't') + ".tmp";
  EXPECT_EQ(file.pfnOpen(longTmp.c_str(), "wb", 0), nullptr);
}

TEST_F(EncryptedSetTest, RemoveRule) {
  // Spill files now go below the test's own directory, while the stray file further down is
  // written straight to /tmp.
  const TmpdirGuard tmpdir(dir.path());
  const int owner = 0;
  // The scope stays alive through open, locate and remove, so all three work under the same owner.
  const SpillOwnerScope scope(&owner);
  void* fp = file.pfnOpen("/v_stts_1_a.mp4.tmp", "wb+", 0);
  ASSERT_NE(fp, nullptr);
  char spill[kSpillPathSize];
  // The name given to open is not the path on disk. The real path is kept here so that the check
  // after the remove can look for the file itself.
  ASSERT_TRUE(mp4mux_spill_locate("/v_stts_1_a.mp4.tmp", spill));
  EXPECT_EQ(file.pfnClose(fp), 0);
  // What the old rule would have removed instead stays.
  const std::string stray = "/tmp/" + dir.name() + "-v_stts_1_a.mp4.tmp";
  writeFile(stray, Bytes{1});
  EXPECT_EQ(file.pfnRemove(("/" + dir.name() + "-v_stts_1_a.mp4.tmp").c_str()), -1);
  EXPECT_TRUE(fileExists(stray));
  ::unlink(stray.c_str());
  EXPECT_EQ(file.pfnRemove("/v_stts_1_a.mp4.tmp"), 0);
  EXPECT_FALSE(fileExists(spill));
  {
    // Any other name is removed as it is, "tmp" in it or not.
    ASSERT_EQ(::mkdir(dir.file("tmpdir").c_str(), 0755), 0);
    const CwdGuard inside(dir.path());
    for (const char* name : {"a.mp4", "tmpdir/a"}) {
      writeFile(name, Bytes{1});
      EXPECT_EQ(file.pfnRemove(name), 0) << name;
      EXPECT_FALSE(fileExists(dir.file(name))) << name;
      EXPECT_EQ(file.pfnRemove(name), -1) << "gone already";
    }
  }
  // A name that is too long and a null name give the same -1 as a missing file, so the result does
  // not tell them apart.
  EXPECT_EQ(file.pfnRemove(std::string(1030, 'r').c_str()), -1);
  EXPECT_EQ(file.pfnRemove(nullptr), -1);
}

TEST_F(EncryptedSetTest, SpillFilesArePrivateUnprotectedAndNeverThroughAPlantedFile) {
  const TmpdirGuard tmpdir(dir.path());
  const int owner = 0;
  const SpillOwnerScope scope(&owner);
  void* fp = file.pfnOpen("/v_stco_1_a.mp4.tmp", "wb+", 0);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(ovu_ksc_5078_get_index_by_fp(static_cast<FILE*>(fp)), -1) << "no side file for a spill file";
  char spill[kSpillPathSize];
  ASSERT_TRUE(mp4mux_spill_locate("/v_stco_1_a.mp4.tmp", spill));
  // The test does not know the name of the private directory, so it is cut out of the located path
  // at the last slash.
  const std::string spillDir = std::string(spill).substr(0, std::string(spill).rfind('/'));
  EXPECT_EQ(spillDir.substr(0, dir.path().size() + 1), dir.path() + "/");
  struct stat st {};
  ASSERT_EQ(::stat(spill, &st), 0);
  // Only the nine permission bits are compared, because st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(spillDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string victim = dir.file("victim");
  writeFile(victim, Bytes{'v'});
  // The traps need the private directory, which is there since the first open. One name is a link
  // to a file outside, the other an ordinary file. Opening either with "wb+" in the plain way
  // would empty the target, so the unchanged contents prove that the refusal came before any
  // truncation.
  ASSERT_EQ(::symlink(victim.c_str(), (spillDir + "/v_stsz_1_a.mp4.tmp").c_str()), 0);
  writeFile(spillDir + "/v_stts_1_a.mp4.tmp", Bytes{'p'});
  EXPECT_EQ(file.pfnOpen("/v_stsz_1_a.mp4.tmp", "wb+", 0), nullptr);
  EXPECT_EQ(file.pfnOpen("/v_stts_1_a.mp4.tmp", "wb+", 0), nullptr);
  EXPECT_EQ(readFile(victim), Bytes{'v'});
  EXPECT_EQ(readFile(spillDir + "/v_stts_1_a.mp4.tmp"), Bytes{'p'});
  EXPECT_EQ(file.pfnClose(fp), 0);
  EXPECT_EQ(file.pfnRemove("/v_stco_1_a.mp4.tmp"), 0);
}

// Where the side file cannot be made, the recording does not start: no data
// file, no registration left, and the reason in words.
TEST_F(EncryptedSetTest, ARecordingThatCannotBeProtectedDoesNotOpen) {
  ASSERT_EQ(::mkdir(dir.file("sidedir").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("sidedir/c.mp4.has").c_str(), 0755), 0);  // in the side file's way
  struct Case {
    std::string name;
    std::string data;
    std::string side;
  };
  // The side file fails in two ways: its directory is missing, or a directory already bears its
  // name.
  const Case cases[] = {
      {dir.file("a.mp4") + "!" + dir.file("missing/"), dir.file("a.mp4"), dir.file("missing/a.mp4.has")},
      {dir.file("c.mp4") + "!" + dir.file("sidedir/"), dir.file("c.mp4"), dir.file("sidedir/c.mp4.has")},
  };
  for (const Case& c : cases) {
    writeFile(c.data, Bytes{'k'});  // an earlier file of that name stays as it was
    // The side file has to be settled before the data file is opened, because "wb+" empties an
    // existing file at once. The second open below, with the earlier file gone, checks that no new
    // one is created either.
    EXPECT_EQ(file.pfnOpen(c.name.c_str(), "wb+", 0), nullptr) << c.name;
    EXPECT_EQ(readFile(c.data), Bytes{'k'}) << c.name;
    EXPECT_EQ(OVU_ksc_5078_Get_IVD_path(c.data.c_str()), nullptr) << c.name;
    const std::string why = ovu_ksc_5078_get_open_error();
    EXPECT_NE(why.find(c.side), std::string::npos) << why;
    ::unlink(c.data.c_str());
    EXPECT_EQ(file.pfnOpen(c.name.c_str(), "wb+", 0), nullptr) << c.name;
    EXPECT_FALSE(fileExists(c.data)) << "nothing left behind: " << c.name;
  }
}

TEST(EncryptedSetUnready, ARecordingAfterADeviceFailureDoesNotOpen) {
  TempDir dir;
  KeySet keys;
  ASSERT_EQ(hsm_soft_install(dir.file("otp.bin").c_str()), 0);
  const KscInitParams params = {keys.wrapped.data(), 0, keys.wrapKey.data(), 16, keys.iv.data(), 16};
  // The result 1 leaves a state behind that is not ready, unlike a refused init, which leaves
  // none. That is why the layer still has to be closed at the end of this test.
  ASSERT_EQ(ovu_ksc_5078_init(&params, KSC_KEY_SOURCE_OTP, 0, 2), 1) << "no OTP key: the device fails";
  MemCallbacks mem{};
  FileCallbacks file{};
  ovu_ksc_5078_fill_callbacks(&mem, &file);
  // The side directory exists, so the path gives no reason to refuse and the device failure has to
  // be the cause.
  const std::string name = dir.file("u.mp4") + "!" + dir.path() + "/";
  EXPECT_EQ(file.pfnOpen(name.c_str(), "wb+", 0), nullptr);
  EXPECT_FALSE(fileExists(dir.file("u.mp4")));
  EXPECT_FALSE(fileExists(dir.file("u.mp4.has")));
  EXPECT_NE(std::string(ovu_ksc_5078_get_open_error()).find("security module reported a failure"), std::string::npos)
      << ovu_ksc_5078_get_open_error();
  ovu_ksc_5078_close();
  hsm_soft_uninstall();
}

TEST_F(EncryptedSetTest, SeekTellReadAndEofPassThrough) {
  void* fp = file.pfnOpen((dir.file("r.mp4")).c_str(), "w+b", 0);
  ASSERT_NE(fp, nullptr);
  const Bytes data = pattern(150000, 11);
  EXPECT_EQ(file.pfnWrite(data.data(), 1, data.size(), fp), data.size());
  EXPECT_EQ(file.pfnTell(fp), 150000);
  // One byte past the end is refused, where plain fseek would allow it. The position asked for
  // next is well inside the data.
  EXPECT_EQ(file.pfnSeek(fp, 150001, SEEK_SET), -1);
  // C requires a flush or a seek between writing and reading on one stream. Both happen here
  // before the first read.
  EXPECT_EQ(file.pfnSeek(fp, 100, SEEK_SET), 0);
  EXPECT_EQ(file.pfnFlush(fp), 0);
  Bytes back(200);
  EXPECT_EQ(file.pfnRead(back.data(), 1, 200, fp), 200u);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 100));
  EXPECT_EQ(file.pfnEof(fp), 0);
  EXPECT_EQ(file.pfnSeek(fp, -10, SEEK_END), 0);
  // Only 10 bytes are left, and running out of them sets the end-of-file mark. The full read
  // before it stopped at 300 and left the mark clear.
  EXPECT_EQ(file.pfnRead(back.data(), 1, 200, fp), 10u);
  EXPECT_NE(file.pfnEof(fp), 0);
  EXPECT_EQ(file.pfnClose(fp), 0);
  EXPECT_EQ(readFile(dir.file("r.mp4")), data);
  // The seeks and reads must leave no trace in the side file. 150000 bytes are two whole blocks
  // and 18928 bytes more, so it holds three block values.
  EXPECT_EQ(readFile(dir.file("r.mp4.has")), expectedSideFile(keys.side(false), data));
}

// A stream that takes at most `capacity` bytes and keeps the size of every
// write it is handed; unbuffered, so each protected write reaches it whole.
struct CountingSink {
  std::vector<size_t> writes;
  // The default sets no limit in practice.
  size_t capacity = SIZE_MAX;
  size_t taken = 0;
};

// The size is noted before the capacity check, so a refused piece appears in the list without
// counting as taken. A piece is taken whole or not at all, and returning 0 is how such a function
// reports an error to stdio.
ssize_t sinkWrite(void* cookie, const char*, size_t size) {
  auto* s = static_cast<CountingSink*>(cookie);
  s->writes.push_back(size);
  if (s->taken + size > s->capacity) return 0;
  s->taken += size;
  return static_cast<ssize_t>(size);
}

// The stream keeps the sink's address, so the sink must live until fclose. The buffering mode has
// to be set before the first write.
FILE* openSink(CountingSink* sink) {
  cookie_io_functions_t io = {nullptr, sinkWrite, nullptr, nullptr};
  FILE* fp = fopencookie(sink, "w", io);
  setvbuf(fp, nullptr, _IONBF, 0);
  return fp;
}

TEST(EncryptedSetWrite, WritesOfMoreThan64KiBGoInPieces) {
  struct Case {
    size_t total;
    size_t capacity;
    size_t result;
    std::vector<size_t> writes;
  };
  // 200000 is 3 x 65536 + 3392, which makes four pieces. With a capacity of 70000 the first piece
  // fits, the second would bring the total to 131072 and is refused, and no third piece is tried.
  const Case cases[] = {
      {65536, SIZE_MAX, 65536, {65536}},
      {65537, SIZE_MAX, 65537, {65536, 1}},
      {200000, SIZE_MAX, 200000, {65536, 65536, 65536, 3392}},
      {65537, 65536, 65536, {65536, 1}},  // the failed piece ends the write uncounted
      {200000, 70000, 65536, {65536, 65536}},
  };
  const Bytes data = pattern(200000, 12);
  for (const Case& c : cases) {
    CountingSink sink;
    sink.capacity = c.capacity;
    FILE* fp = openSink(&sink);
    // The layer is not set up here and the stream belongs to no slot, so the test sees the
    // splitting alone.
    EXPECT_EQ(ovu_ksc_5078_cb_write(data.data(), 1, c.total, fp), c.result) << c.total << "/" << c.capacity;
    EXPECT_EQ(sink.writes, c.writes) << c.total << "/" << c.capacity;
    fclose(fp);
  }
}

}  // namespace

/*
 * Packs small archives into a temporary folder, extracts them again and compares the resulting
 * file tree with the expected one. Most tests go through the fixture's `extract`, which opens,
 * unpacks and closes with a new ZipArchive, while the recording delegate collects messages and
 * overwrite questions. The rest drive a ZipArchive directly to check the size cap, entry dates,
 * calls in the wrong order and destruction. Since `out`, `archive` and the delegate are shared
 * within a test, loops clear whatever an earlier round could have left behind.
 */
#include "VsecSecurity/tsc/zip/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/VsecSecurity/tsc/ZipTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vsec {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;
using Tree = std::map<std::string, std::string>;
using testing::RecordingZipDelegate;
using testing::tree;
using testing::writeArchive;

// Bytes that deflate poorly, past the extraction's 4096-byte buffer.
std::string noise(std::size_t n) {
  std::string s(n, '\0');
  // A fixed start value makes equal calls return equal bytes, so a test can build the expected
  // content by calling `noise` again. It must not be 0, because the shifts and XORs below would
  // then yield only zeros.
  std::uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

class ZipArchiveTest : public ::testing::Test {
 protected:
  // Extracts `archive` into `out` with `password`; the delegate keeps what
  // it was told.
  bool extract(const std::string& archive, const std::string& password, bool overwrite = true) {
    // A new object for each call, so no open archive or password carries over from an earlier
    // extraction.
    ZipArchive zip;
    zip.setDelegate(delegate);
    if (!zip.UnzipOpenFile(archive, password)) return false;
    bool ok = zip.UnzipFileTo(out, overwrite);
    // Closing must succeed even when the extraction failed, so it is checked apart from `ok`.
    EXPECT_TRUE(zip.UnzipCloseFile());
    return ok;
  }

  // Must stay the first member: the paths below are initialised from it in declaration order.
  pf::testing::TempDir dir;
  std::string scratch = [this] {
    std::filesystem::create_directory(dir.file("scratch"));
    return dir.file("scratch");
  }();
  std::string archive = dir.file("a.zip");
  // Only a path; unlike `scratch`, the folder isn't created here, so extraction has to make it.
  std::string out = dir.file("out");
  // A test may replace it, even with null; `extract` passes on whatever is set at the time.
  std::shared_ptr<RecordingZipDelegate> delegate = std::make_shared<RecordingZipDelegate>();
};

TEST_F(ZipArchiveTest, WrittenArchivesReadBackWithAndWithoutPassword) {
  // Covers content larger than the 4096-byte buffer both packed (noise) and unpacked only (9000
  // equal letters shrink to very little), an empty file, and files at several depths.
  const Entries entries = {{"top/index.html", "<html></html>"},
                           {"top/js/big.bin", noise(20000)},
                           {"top/empty.txt", ""},
                           {"root.txt", std::string(9000, 'a')}};
  for (std::string password : {"", "pw-0123456789ab1"}) {
    SCOPED_TRACE(password);
    // Without this, files from the first round could make the second one pass.
    std::filesystem::remove_all(out);
    ASSERT_TRUE(writeArchive(archive, entries, password, scratch));
    ASSERT_TRUE(extract(archive, password));
    // In a `Tree`, folders have a trailing slash and empty content.
    EXPECT_EQ((Tree{{"root.txt", std::string(9000, 'a')},
                    {"top/", ""},
                    {"top/empty.txt", ""},
                    {"top/index.html", "<html></html>"},
                    {"top/js/", ""},
                    {"top/js/big.bin", noise(20000)}}),
              tree(out));
    EXPECT_TRUE(delegate->messages.empty());
  }
}

TEST_F(ZipArchiveTest, WrongOrMissingPasswordWritesNothing) {
  ASSERT_TRUE(writeArchive(archive, {{"a.txt", noise(5000)}, {"b.txt", "b"}}, "right", scratch));
  // A different password, a prefix of the right one, and none at all.
  for (std::string password : {"wrong", "righ", ""}) {
    SCOPED_TRACE(password);
    delegate->messages.clear();
    EXPECT_FALSE(extract(archive, password));
    EXPECT_EQ(Tree{}, tree(out));
    // The password check byte lets one wrong password in 256 past the
    // header; the data then fails its CRC.
    ASSERT_EQ(1u, delegate->messages.size());
    // A password refused at the entry's header gives the first message; one that slips past it
    // fails while the data is read and gives the second.
    EXPECT_TRUE(delegate->messages[0] == "Error occurs" || delegate->messages[0] == "Failed to reading zip file");
  }
}

TEST_F(ZipArchiveTest, BackslashNamesGoIntoSubFolders) {
  // The C++ literals hold single backslashes. "only\" ends in one and so becomes an empty folder,
  // and "mixed/x\y.txt" shows both separators in one name.
  ASSERT_TRUE(writeArchive(archive, {{"dir\\sub\\a.txt", "a"}, {"only\\", ""}, {"mixed/x\\y.txt", "y"}}, "", scratch));
  ASSERT_TRUE(extract(archive, ""));
  EXPECT_EQ((Tree{{"dir/", ""},
                  {"dir/sub/", ""},
                  {"dir/sub/a.txt", "a"},
                  {"mixed/", ""},
                  {"mixed/x/", ""},
                  {"mixed/x/y.txt", "y"},
                  {"only/", ""}}),
            tree(out));
}

// Each row starts with an old "d/f.txt" in the output folder and no "g.txt", so one extraction
// covers both an existing and an absent file.
TEST_F(ZipArchiveTest, OverwriteAsksTheDelegateOnlyWhenNotAllowed) {
  struct Case {
    bool overwrite;
    std::shared_ptr<RecordingZipDelegate> delegate;
    const char* expected;
    bool asked;
  };
  const Case cases[] = {
      {true, nullptr, "new", false},
      {false, nullptr, "new", false},  // no delegate: replaced
      {false, std::make_shared<RecordingZipDelegate>(false), "old", true},
      {false, std::make_shared<RecordingZipDelegate>(true), "new", true},
      {true, std::make_shared<RecordingZipDelegate>(false), "new", false},
  };
  ASSERT_TRUE(writeArchive(archive, {{"d/f.txt", "new"}, {"g.txt", "fresh"}}, "", scratch));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expected) + (c.overwrite ? " overwrite" : " keep"));
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out + "/d");
    pf::testing::writeFile(out + "/d/f.txt", "old");
    delegate = c.delegate;
    // Declining an overwrite isn't a failure: the call returns true even in the row where "old"
    // stays.
    ASSERT_TRUE(extract(archive, "", c.overwrite));
    EXPECT_EQ(c.expected, pf::testing::readFile(out + "/d/f.txt"));
    EXPECT_EQ("fresh", pf::testing::readFile(out + "/g.txt"));  // absent files are written either way
    if (c.delegate) {
      // The question carries the full output path, and it is asked once, for the existing file
      // only.
      EXPECT_EQ(c.asked ? std::vector<std::string>{out + "/d/f.txt"} : std::vector<std::string>{}, c.delegate->asked);
    }
  }
}

TEST_F(ZipArchiveTest, NamesLeadingOutOfTheFolderAreRefused) {
  // Climbing, absolute and backslash forms. "a/../../x" goes down one level and up two, ending
  // beside `out`, and "ok/.." is refused although it leads only to `out` itself.
  for (std::string name : {"../x", "a/../../x", "ok/..", "/abs/x", "\\abs\\x", "..\\x", "a\\..\\..\\x"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(dir.file("abs"));
    std::filesystem::remove_all(out);
    delegate->messages.clear();
    // The good entry comes first and is still there after the failure, so names are checked entry
    // by entry and earlier files aren't rolled back.
    ASSERT_TRUE(writeArchive(archive, {{"fine.txt", "1"}, {name, "evil"}}, "", scratch));
    EXPECT_FALSE(extract(archive, ""));
    EXPECT_EQ(std::vector<std::string>{"Error occurs"}, delegate->messages);
    // Where "../x" would land, since `out` lies directly in `dir`.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
    EXPECT_FALSE(std::filesystem::exists("/abs/x"));
    EXPECT_EQ((Tree{{"fine.txt", "1"}}), tree(out));
  }
}

TEST_F(ZipArchiveTest, SymbolicLinksAreNeverFollowed) {
  std::filesystem::create_directory(dir.file("outside"));
  pf::testing::writeFile(dir.file("outside/target.txt"), "keep");
  // A file below a linked folder, a link as the file itself, and a new folder below a linked one.
  for (std::string name : {"linkdir/x.txt", "linkfile", "linkdir\\deeper\\x.txt"}) {
    SCOPED_TRACE(name);
    // Removes the links themselves, not what they point to, so "outside" survives every round.
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    std::filesystem::create_directory_symlink(dir.file("outside"), out + "/linkdir");
    std::filesystem::create_symlink(dir.file("outside/target.txt"), out + "/linkfile");
    ASSERT_TRUE(writeArchive(archive, {{name, "evil"}}, "", scratch));
    EXPECT_FALSE(extract(archive, ""));
    // Catches changed content as well as added files or folders such as "deeper/".
    EXPECT_EQ((Tree{{"target.txt", "keep"}}), tree(dir.file("outside")));
  }

  // A link stored in an archive comes out as a plain file holding its target.
  std::filesystem::remove_all(out);
  std::filesystem::create_symlink("../outside/target.txt", scratch + "/stored-link");
  // The `-y` option stores the link itself instead of the file it points to.
  ASSERT_EQ(0, testing::run("cd " + scratch + " && zip -y " + dir.file("links.zip") + " stored-link"));
  ASSERT_TRUE(extract(dir.file("links.zip"), ""));
  EXPECT_EQ((Tree{{"stored-link", "../outside/target.txt"}}), tree(out));
}

TEST_F(ZipArchiveTest, ExtractionStopsAtTheSizeCap) {
  ASSERT_TRUE(writeArchive(archive, {{"a.txt", std::string(3000, 'a')}, {"b.txt", std::string(3000, 'b')}}, "pw",
                           scratch));
  ZipArchive zip;
  zip.setDelegate(delegate);
  EXPECT_EQ(ZipArchive::kDefaultMaxUnzippedBytes, zip.maxUnzippedBytes());
  // The cap covers the whole archive, not one entry: "a.txt" brings the total to 3000, and "b.txt"
  // would bring it to 6000, so extraction stops inside the second file.
  zip.setMaxUnzippedBytes(5000);
  ASSERT_TRUE(zip.UnzipOpenFile(archive, "pw"));
  EXPECT_FALSE(zip.UnzipFileTo(out, true));
  EXPECT_EQ((Tree{{"a.txt", std::string(3000, 'a')}}), tree(out));  // the cut file is removed
  EXPECT_EQ(std::vector<std::string>{"Failed to reading zip file"}, delegate->messages);
}

TEST_F(ZipArchiveTest, DamagedArchivesFail) {
  for (std::string password : {"", "pw"}) {
    SCOPED_TRACE(password);
    ASSERT_TRUE(writeArchive(archive, {{"a.txt", noise(6000)}}, password, scratch));
    std::string bytes = pf::testing::readFile(archive);
    // Flip bytes in the middle of the entry's data: a read or CRC error.
    std::string damaged = bytes;
    // The noise hardly shrinks, so bytes 2000 to 2009 fall inside the entry's data. XOR with a
    // non-zero value changes every one of them, and the directory at the end stays intact, so the
    // archive still opens and fails only when read.
    for (std::size_t i = 2000; i < 2010; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
    pf::testing::writeFile(archive, damaged);
    std::filesystem::remove_all(out);
    delegate->messages.clear();
    EXPECT_FALSE(extract(archive, password));
    EXPECT_EQ(Tree{}, tree(out));
    EXPECT_EQ(std::vector<std::string>{"Failed to reading zip file"}, delegate->messages);

    // Cut short, or no zip at all: it does not open.
    pf::testing::writeFile(archive, bytes.substr(0, bytes.size() / 2));
    // A zip's directory stands at its end, so half a file has lost it. One object takes all three
    // failed opens in a row.
    ZipArchive zip;
    EXPECT_FALSE(zip.UnzipOpenFile(archive, password));
    pf::testing::writeFile(archive, "<html>500 Internal Server Error</html>");
    EXPECT_FALSE(zip.UnzipOpenFile(archive, password));
    EXPECT_FALSE(zip.UnzipOpenFile(dir.file("missing.zip"), password));
  }
}

TEST_F(ZipArchiveTest, EntryDatesBecomeModificationDates) {
  std::tm tm{};
  // Months count from 0, so 2 is March. The second is even because zip entries store times in
  // steps of two seconds; an odd one would not come back equal.
  tm.tm_year = 2021 - 1900, tm.tm_mon = 2, tm.tm_mday = 4, tm.tm_hour = 5, tm.tm_min = 6, tm.tm_sec = 8;
  // Lets `mktime` work out whether daylight saving applies, as the date is meant in local time.
  tm.tm_isdst = -1;
  const std::time_t when = std::mktime(&tm);
  pf::testing::writeFile(scratch + "/dated.txt", "d");
  struct timespec times[2] = {{when, 0}, {when, 0}};
  // Gives the source file the date that `addFileToZip` is expected to store in the entry.
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, (scratch + "/dated.txt").c_str(), times, 0));
  {
    ZipArchive zip;
    ASSERT_TRUE(zip.CreateZipFile2(archive));
    ASSERT_TRUE(zip.addFileToZip(scratch + "/dated.txt", "dated.txt"));
    ASSERT_TRUE(zip.CloseZipFile2());
  }
  ASSERT_TRUE(extract(archive, ""));
  struct stat st {};
  ASSERT_EQ(0, ::stat((out + "/dated.txt").c_str(), &st));
  EXPECT_EQ(when, st.st_mtim.tv_sec);

  std::tm y1980{};
  // The month stays 0, so this is 1 January 1980 in local time, the earliest date a zip entry can
  // hold.
  y1980.tm_year = 80, y1980.tm_mday = 1, y1980.tm_isdst = -1;
  EXPECT_EQ(static_cast<double>(std::mktime(&y1980)), ZipArchive().Date1980().secondsSince1970);
}

TEST_F(ZipArchiveTest, ClosingAndUsingWhatWasNeverOpened) {
  ZipArchive zip;
  zip.setDelegate(delegate);
  // The two closes differ: with nothing open, closing the reader succeeds and closing the writer
  // fails.
  EXPECT_TRUE(zip.UnzipCloseFile());
  EXPECT_FALSE(zip.CloseZipFile2());
  pf::testing::writeFile(scratch + "/f", "f");
  EXPECT_FALSE(zip.addFileToZip(scratch + "/f", "f"));
  EXPECT_FALSE(zip.UnzipFileTo(out, true));
  // Five calls without an open archive leave just two messages, so the return value is the only
  // sign of some refusals.
  EXPECT_EQ((std::vector<std::string>{"Failed", "Error occurs"}), delegate->messages);

  // An unreadable file adds nothing; the archive stays usable.
  ASSERT_TRUE(zip.CreateZipFile2(archive));
  EXPECT_FALSE(zip.addFileToZip(scratch + "/missing", "m"));
  EXPECT_TRUE(zip.addFileToZip(scratch + "/f", "f"));
  EXPECT_TRUE(zip.CloseZipFile2());
  // The first close ended the writing, so a second has nothing to finish and answers false again.
  EXPECT_FALSE(zip.CloseZipFile2());
  EXPECT_TRUE(extract(archive, ""));
  EXPECT_EQ((Tree{{"f", "f"}}), tree(out));
}

TEST_F(ZipArchiveTest, DestructionFinishesAnArchiveBeingWritten) {
  pf::testing::writeFile(scratch + "/f", "kept");
  {
    ZipArchive zip;
    // `CloseZipFile2` is left out on purpose: the destructor at the end of the block has to
    // complete the archive, or the extraction below could not open it.
    ASSERT_TRUE(zip.CreateZipFile2(archive, "pw"));
    ASSERT_TRUE(zip.addFileToZip(scratch + "/f", "f"));
  }
  EXPECT_TRUE(extract(archive, "pw"));
  EXPECT_EQ((Tree{{"f", "kept"}}), tree(out));
}

}  // namespace
}  // namespace vsec

/*
 * Runs the path helpers on plain strings, and the file operations and the app's home directories
 * on real files in temporary places. An operation that fails says so in its result and fills the
 * ErrorPtr passed to it; the tests compare its domain or code where these matter, and after a
 * refused change they read the files back to see that they are as before. The two atomic writers
 * go through the same steps by way of a table of function pointers. Several tests reuse one
 * ErrorPtr over many calls, so the order of the steps within a test matters.
 */
#include "platform/foundation/FileManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"

namespace pf {
namespace {

using testing::ScopedHome;
using testing::TempDir;
using testing::readFile;
using testing::writeFile;

Data bytesOf(const std::string& s) { return Data(s.begin(), s.end()); }

// The mask drops the file type and keeps the permission bits: 0100600 for a regular file gives
// 0600. A path that cannot be read with stat gives 0, which matches none of the modes expected
// here.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// These helpers work on the text alone, so none of the paths has to exist. A slash at the end is
// ignored, runs of slashes become one, and the root is both its own last component and its own
// parent.
TEST(FileManagerPaths, StringOperations) {
  struct Case {
    std::string path, last, deletingLast, ext, deletingExt;
  };
  // Only the last dot starts an extension: "a//b///c.tar.gz" gives "gz" and leaves "a/b/c.tar". A
  // dot that begins the name starts none, so ".hidden" stays whole, and the dot in the folder name
  // "dir.d" plays no part.
  const std::vector<Case> cases = {
      {"/tmp/scratch.tiff", "scratch.tiff", "/tmp", "tiff", "/tmp/scratch"},
      {"/tmp/scratch", "scratch", "/tmp", "", "/tmp/scratch"},
      {"/tmp/lock/", "lock", "/tmp", "", "/tmp/lock"},
      {"/tmp/", "tmp", "/", "", "/tmp"},
      {"/tmp", "tmp", "/", "", "/tmp"},
      {"/", "/", "/", "", "/"},
      {"scratch.tiff", "scratch.tiff", "", "tiff", "scratch"},
      {"a//b///c.tar.gz", "c.tar.gz", "a/b", "gz", "a/b/c.tar"},
      {"/dir.d/.hidden", ".hidden", "/dir.d", "", "/dir.d/.hidden"},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileManager::lastPathComponent(c.path), c.last);
    EXPECT_EQ(FileManager::deletingLastPathComponent(c.path), c.deletingLast);
    EXPECT_EQ(FileManager::pathExtension(c.path), c.ext);
    EXPECT_EQ(FileManager::deletingPathExtension(c.path), c.deletingExt);
  }
  // Exactly one slash ends up between two parts, whichever side brought one. An empty part adds no
  // slash, and "a/" joined with "" even loses the one it had.
  EXPECT_EQ(FileManager::joinPath("/tmp", "a.txt"), "/tmp/a.txt");
  EXPECT_EQ(FileManager::joinPath("/tmp/", "/a.txt"), "/tmp/a.txt");
  EXPECT_EQ(FileManager::joinPath("/", "a"), "/a");
  EXPECT_EQ(FileManager::joinPath("", "a"), "a");
  EXPECT_EQ(FileManager::joinPath("a/", ""), "a");
}

TEST(FileManagerTest, CreateDirectory) {
  TempDir t;
  ErrorPtr error;
  const std::string deep = t.file("a/b/c");
  // Neither "a" nor "a/b" exists yet, and without intermediates the missing parent is an error.
  EXPECT_FALSE(FileManager::createDirectory(deep, false, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
  EXPECT_EQ(error->code(), FileError::NoSuchFile);

  EXPECT_TRUE(FileManager::createDirectory(deep, true, &error));
  // The ErrorPtr still held the failure from above, so this shows that a successful call clears
  // it.
  EXPECT_FALSE(error);
  bool isDir = false;
  EXPECT_TRUE(FileManager::fileExists(deep, &isDir));
  EXPECT_TRUE(isDir);
  // Already there: fine with intermediates, "exists" without.
  EXPECT_TRUE(FileManager::createDirectory(deep, true));
  EXPECT_FALSE(FileManager::createDirectory(deep, false, &error));
  EXPECT_EQ(error->code(), FileError::WriteFileExists);
  // A file in the way is not a directory.
  writeFile(t.file("f"), "x");
  EXPECT_FALSE(FileManager::createDirectory(t.file("f"), true, &error));
  EXPECT_EQ(error->code(), FileError::WriteFileExists);
  // Here the file is in the way as a parent, not as the target. Just the presence of an error is
  // required, not a particular code.
  EXPECT_FALSE(FileManager::createDirectory(t.file("f/sub"), true, &error));
  ASSERT_TRUE(error);
}

TEST(FileManagerTest, CopyRefusesAnExistingDestination) {
  TempDir t;
  writeFile(t.file("src"), "new");
  writeFile(t.file("dst"), "old");
  ErrorPtr error;
  EXPECT_FALSE(FileManager::copyItem(t.file("src"), t.file("dst"), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), FileError::WriteFileExists);
  EXPECT_EQ(readFile(t.file("dst")), "old");

  EXPECT_TRUE(FileManager::copyItem(t.file("src"), t.file("copy"), &error));
  EXPECT_EQ(readFile(t.file("copy")), "new");
  EXPECT_EQ(readFile(t.file("src")), "new");

  // The destination must not appear either, so a missing source may not leave an empty file
  // behind.
  EXPECT_FALSE(FileManager::copyItem(t.file("missing"), t.file("other"), &error));
  EXPECT_EQ(error->code(), FileError::NoSuchFile);
  EXPECT_FALSE(FileManager::fileExists(t.file("other")));
}

TEST(FileManagerTest, CopyAndRemoveATree) {
  TempDir t;
  ASSERT_TRUE(FileManager::createDirectory(t.file("tree/a/b"), true));
  writeFile(t.file("tree/top.txt"), "1");
  writeFile(t.file("tree/a/b/deep.txt"), "2");

  // The destination does not exist yet and becomes the copy of the tree itself: top.txt lands in
  // copy/top.txt, not in copy/tree/top.txt.
  ASSERT_TRUE(FileManager::copyItem(t.file("tree"), t.file("copy")));
  EXPECT_EQ(readFile(t.file("copy/top.txt")), "1");
  EXPECT_EQ(readFile(t.file("copy/a/b/deep.txt")), "2");

  ErrorPtr error;
  EXPECT_TRUE(FileManager::removeItem(t.file("tree"), &error));
  EXPECT_FALSE(error);
  EXPECT_FALSE(FileManager::fileExists(t.file("tree")));
  // The copy has files of its own, which do not go away with the source.
  EXPECT_TRUE(FileManager::fileExists(t.file("copy/a/b/deep.txt")));

  // Removing what is already gone is reported as a failure, so a caller that does not mind has to
  // look for this code.
  EXPECT_FALSE(FileManager::removeItem(t.file("tree"), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), FileError::NoSuchFile);
}

TEST(FileManagerTest, MoveItem) {
  TempDir t;
  writeFile(t.file("a"), "A");
  writeFile(t.file("b"), "B");
  ErrorPtr error;
  // A plain rename would replace the file at the destination without a word; moveItem has to
  // refuse and leave both files as they were.
  EXPECT_FALSE(FileManager::moveItem(t.file("a"), t.file("b"), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), FileError::WriteFileExists);
  EXPECT_EQ(readFile(t.file("a")), "A");
  EXPECT_EQ(readFile(t.file("b")), "B");

  EXPECT_TRUE(FileManager::moveItem(t.file("a"), t.file("c"), &error));
  EXPECT_FALSE(FileManager::fileExists(t.file("a")));
  EXPECT_EQ(readFile(t.file("c")), "A");

  // The move just above took "a" away, so the same source is now a missing one.
  EXPECT_FALSE(FileManager::moveItem(t.file("a"), t.file("d"), &error));
  EXPECT_EQ(error->code(), FileError::NoSuchFile);
}

TEST(FileManagerTest, ReadFileAndListing) {
  TempDir t;
  writeFile(t.file("b.txt"), "hello");
  writeFile(t.file("a.txt"), "");
  ErrorPtr error;
  auto data = FileManager::readFile(t.file("b.txt"), &error);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, bytesOf("hello"));
  EXPECT_EQ(FileManager::fileSize(t.file("b.txt")), 5u);
  EXPECT_FALSE(FileManager::fileSize(t.file("none")));

  EXPECT_FALSE(FileManager::readFile(t.file("none"), &error));
  ASSERT_TRUE(error);
  // Reading and listing report a missing path with ReadNoSuchFile, whereas creating, copying,
  // moving and removing use NoSuchFile.
  EXPECT_EQ(error->code(), FileError::ReadNoSuchFile);
  EXPECT_EQ(error->userInfo().get(kFilePathErrorKey).string(), t.file("none"));
  // The path exists but is a directory, which cannot be read as a file.
  EXPECT_FALSE(FileManager::readFile(t.path(), &error));
  ASSERT_TRUE(error);

  // The files were written as b, then a, but the names are expected in sorted order and without
  // their directory.
  EXPECT_EQ(FileManager::contentsOfDirectory(t.path()),
            (std::vector<std::string>{"a.txt", "b.txt"}));
  // The empty list alone would look like an empty directory; the error is what tells the two
  // apart.
  EXPECT_TRUE(FileManager::contentsOfDirectory(t.file("none"), &error).empty());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), FileError::ReadNoSuchFile);
}

// The durable replacement and the one without syncs behave alike for every
// reader and every failure.
using AtomicWriter = bool (*)(const std::string&, const Data&, unsigned, ErrorPtr*);
// Calls through these pointers cannot use default arguments, so the tests pass the mode and the
// error each time. The name goes into the trace and says which writer failed.
const std::pair<const char*, AtomicWriter> kAtomicWriters[] = {
    {"writeFileAtomically", &FileManager::writeFileAtomically},
    {"replaceFileAtomically", &FileManager::replaceFileAtomically},
};

TEST(FileManagerTest, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
  for (const auto& [name, write] : kAtomicWriters) {
    SCOPED_TRACE(name);
    TempDir t;
    const std::string path = t.file("settings.bin");
    ErrorPtr error;
    ASSERT_TRUE(write(path, bytesOf("first"), 0600, &error));
    EXPECT_EQ(readFile(path), "first");
    EXPECT_EQ(modeOf(path), 0600u);
    // The mode belongs to each write and is not taken over from the file being replaced: 0600
    // becomes 0640.
    ASSERT_TRUE(write(path, bytesOf("second"), 0640, &error));
    EXPECT_EQ(readFile(path), "second");
    EXPECT_EQ(modeOf(path), 0640u);
    // Writing no data must leave an empty file, not remove the old one or keep its content.
    ASSERT_TRUE(write(path, Data{}, 0600, &error));
    EXPECT_EQ(FileManager::fileSize(path), 0u);
    // Three writes have been made by now, and the target is the only name in the directory.
    EXPECT_EQ(FileManager::contentsOfDirectory(t.path()), std::vector<std::string>{"settings.bin"});
    EXPECT_TRUE(FileManager::syncFile(path, &error));
  }
}

TEST(FileManagerTest, FailedAtomicWriteKeepsWhatWasThere) {
  for (const auto& [name, write] : kAtomicWriters) {
    SCOPED_TRACE(name);
    // Tests run as root, so the failures are ones permissions cannot bypass.
    TempDir t;
    writeFile(t.file("plain"), "keep");
    ErrorPtr error;
    // The parent is a regular file.
    EXPECT_FALSE(write(t.file("plain/x"), bytesOf("new"), 0644, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(readFile(t.file("plain")), "keep");

    // The target is a directory that is not empty: the rename fails after the
    // temporary file was written, which must then go away.
    ASSERT_TRUE(FileManager::createDirectory(t.file("dir"), false));
    writeFile(t.file("dir/inside"), "kept");
    EXPECT_FALSE(write(t.file("dir"), bytesOf("new"), 0644, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(readFile(t.file("dir/inside")), "kept");
    // This is the check that the temporary file is gone: it would show up as a third name.
    EXPECT_EQ(FileManager::contentsOfDirectory(t.path()), (std::vector<std::string>{"dir", "plain"}));

    // No name at all.
    EXPECT_FALSE(write(t.path() + "/", bytesOf("x"), 0644, &error));
    // The path ends in a slash, so its file name is empty, and this has a code of its own.
    EXPECT_EQ(error->code(), FileError::WriteInvalidFileName);

    // Nothing to sync.
    EXPECT_FALSE(FileManager::syncFile(t.file("none"), &error));
    ASSERT_TRUE(error);
  }
}

// Each directory is compared with its place under the temporary home and must exist once it has
// been asked for, so callers can write into it without creating it first.
TEST(SandboxTest, DirectoriesLiveUnderTheHome) {
  ScopedHome home;
  EXPECT_EQ(sandbox::home(), home.path());
  EXPECT_EQ(modeOf(home.path()), 0700u);
  struct Case {
    SearchPathDirectory d;
    std::string relative;
  };
  const std::vector<Case> cases = {
      {SearchPathDirectory::Documents, "/Documents"},
      {SearchPathDirectory::Library, "/Library"},
      {SearchPathDirectory::Caches, "/Library/Caches"},
      {SearchPathDirectory::ApplicationSupport, "/Library/Application Support"},
      {SearchPathDirectory::Temporary, "/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(sandbox::directory(c.d), home.path() + c.relative);
    bool isDir = false;
    EXPECT_TRUE(FileManager::fileExists(home.path() + c.relative, &isDir));
    EXPECT_TRUE(isDir);
  }
  EXPECT_EQ(sandbox::documentsDirectory(), home.path() + "/Documents");
  EXPECT_EQ(sandbox::preferencesDirectory(), home.path() + "/Library/Preferences");
  EXPECT_TRUE(FileManager::fileExists(home.path() + "/Library/Preferences"));

  EXPECT_EQ(sandbox::appGroupContainer("group.com.brenoxa"),
            home.path() + "/AppGroup/group.com.brenoxa");
  EXPECT_TRUE(FileManager::fileExists(home.path() + "/AppGroup/group.com.brenoxa"));
  // As folder names, "" and "." would mean the AppGroup directory itself, ".." and "../x" would
  // lead out of it, and "a/b" would be a folder within another group's. All are answered with an
  // empty path.
  for (const char* bad : {"", ".", "..", "../x", "a/b"}) {
    EXPECT_EQ(sandbox::appGroupContainer(bad), "") << bad;
  }

  // A new home is picked up after reset().
  ScopedHome other;
  // The documents directory was already asked for under the first home, so an answer kept from
  // then would fail here.
  EXPECT_EQ(sandbox::documentsDirectory(), other.path() + "/Documents");
}

}  // namespace
}  // namespace pf

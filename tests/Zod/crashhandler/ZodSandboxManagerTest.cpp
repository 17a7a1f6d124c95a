// The stall monitor's dump folder and daily configuration file, on a fresh
// home each test and a virtual clock for the dumps' ages.
#include "Zod/upload/ZodSandboxManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Zod/ZodConsoleLog.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "tests/support/TestSupport.h"

namespace zod {
namespace {

constexpr double kWaitGuard = 60;  // real seconds for background writes and removals

// A file that can't be read gives "<missing>", so a check against "" passes only for a file that
// exists and is empty.
std::string readText(const std::string& path) {
  const auto bytes = pf::FileManager::readFile(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

// Keeps the permission bits and drops the file type. A failed stat gives 0, which matches neither
// 0700 nor 0600, so a missing path fails the mode checks.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Dumps get their creation dates from the file system in real time, while the manager measures
// their age on the virtual clock. Tests therefore read a file's date back and set the clock
// relative to it.
class ZodSandboxManagerTest : public ::testing::Test {
 protected:
  // Dump names are in local time, so the zone is fixed before each test. This also undoes the
  // zones that the time text test sets, as TearDown leaves TZ alone.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    setConsoleLogLevel(4);
  }
  void TearDown() override { setConsoleLogLevel(0); }

  // A file in the dump folder written now (real time), and its creation date.
  double writeEntry(ZodSandboxManager& m, const std::string& name, const std::string& text = "x") {
    const std::string path = m.directoryBlockData() + "/" + name;
    pf::testing::writeFile(path, text);
    const auto created = pf::FileManager::creationDate(path);
    EXPECT_TRUE(created) << path;
    return created ? created->secondsSince1970 : 0;
  }

  // The latest "now" at which a file created at `created` is still no older
  // than the age limit, as the manager computes the age in doubles.
  static double lastMomentWithin(double created) {
    // The sum is rounded to a double, so subtracting `created` again may give slightly more than
    // the limit. Near 1.7e9 seconds neighbouring doubles are about 0.24 microseconds apart, and
    // the loop steps down one at a time until the difference fits.
    double now = created + ZodSandboxManager::kBlockDumpMaxAge;
    while (now - created > ZodSandboxManager::kBlockDumpMaxAge) now = std::nextafter(now, 0.0);
    return now;
  }

  pf::testing::ScopedHome home_;
  pf::ScopedVirtualClock clock_;
};

TEST_F(ZodSandboxManagerTest, PathsAndPrivateDumpFolder) {
  ZodSandboxManager m;
  EXPECT_EQ(m.directoryBlockData(), pf::sandbox::cachesDirectory() + "/.blockdumpdata");
  EXPECT_EQ(ZodSandboxManager::directoryCaches(), home_.path() + "/Library/Caches");
  EXPECT_EQ(ZodSandboxManager::directoryDocument(), home_.path() + "/Documents");
  EXPECT_EQ(ZodSandboxManager::directoryLibrary(), home_.path() + "/Library");
  bool isDirectory = false;
  // Nothing has been saved yet: building the manager and asking for its paths must be enough to
  // make the folder.
  ASSERT_TRUE(pf::FileManager::fileExists(m.directoryBlockData(), &isDirectory));
  EXPECT_TRUE(isDirectory);
  EXPECT_EQ(modeOf(m.directoryBlockData()), 0700u);
  EXPECT_EQ(ZodSandboxManager::sharedManager().get(), ZodSandboxManager::sharedManager().get());
}

TEST_F(ZodSandboxManagerTest, FolderThatCannotBeMadeIsLogged) {
  // A plain file where the dump folder's parent should be.
  const std::string caches = pf::sandbox::cachesDirectory();
  // With a plain file as the parent, making the folder fails whatever the user's rights, even for
  // root, which a change of permissions would not ensure.
  ASSERT_TRUE(pf::FileManager::removeItem(caches));
  pf::testing::writeFile(caches, "not a folder");
  // The capture starts before the manager is built, so that an error logged during construction is
  // caught.
  pf::LogCapture log;
  ZodSandboxManager m;
  EXPECT_TRUE(log.containsFragment("<ERROR> Ruzar: SandboxManager: create the directory '" + m.directoryBlockData() +
                                   "' occur error: "));
  // Without a folder both calls must give an empty list.
  EXPECT_TRUE(m.searchBlockDumpDataFile().empty());
  EXPECT_TRUE(m.deleteBlockData().empty());
}

TEST_F(ZodSandboxManagerTest, DumpTimeTextIsLocalTimeWithDashes) {
  struct Case {
    const char* tz;
    double at;
    const char* text;
  };
  // In a POSIX zone text the sign counts westwards, so XST-8 is eight hours ahead of UTC and
  // 10:11:12 becomes 18:11:12. The last time is 23:59:59.9996 on 2 January: rounding to .000 must
  // carry through seconds, minutes and hours into the next day.
  const Case cases[] = {
      {"UTC", 1704190272.345, "2024-01-02-10-11-12.345"},
      {"XST-8", 1704190272.345, "2024-01-02-18-11-12.345"},  // local time, not GMT
      {"UTC", 1704190272.0, "2024-01-02-10-11-12.000"},
      {"UTC", 1704239999.9996, "2024-01-03-00-00-00.000"},  // rounded to the millisecond
  };
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(ZodSandboxManager::dumpTimeText(c.at), c.text) << c.tz << " " << c.at;
  }
}

TEST_F(ZodSandboxManagerTest, SaveWritesPrivateDumpNamedByVirtualTime) {
  ZodSandboxManager m;
  pf::LogCapture log;
  // Set before the save, as the file's name is taken from this clock.
  clock_.clock().setWall(1704190272.345);
  m.saveBlockDumpData(pf::Data{'a', 'b'});
  const std::string path = m.directoryBlockData() + "/BlockDump_2024-01-02-10-11-12.345";
  // Checked before the wait: the path is settled and logged by the time saveBlockDumpData returns,
  // while the write itself may still be under way.
  EXPECT_TRUE(log.contains("<INFO> Ruzar: SandboxManager: save the dump data to the file: " + path));
  ASSERT_TRUE(m.waitForPendingWork(kWaitGuard));
  EXPECT_EQ(readText(path), "ab");
  EXPECT_EQ(modeOf(path), 0600u);

  // The same millisecond replaces the earlier dump; no data writes nothing.
  m.saveBlockDumpData(pf::Data{'c'});
  m.saveBlockDumpData(std::nullopt);
  ASSERT_TRUE(m.waitForPendingWork(kWaitGuard));
  EXPECT_EQ(readText(path), "c");
  EXPECT_EQ(pf::FileManager::contentsOfDirectory(m.directoryBlockData()),
            std::vector<std::string>{"BlockDump_2024-01-02-10-11-12.345"});
}

TEST_F(ZodSandboxManagerTest, SearchKeepsDumpsUpToTheAgeLimitNewestFirst) {
  ZodSandboxManager m;
  const std::string dir = m.directoryBlockData();
  // The files are written in the order 1, 3, 2 January, so neither the order of creation nor its
  // reverse gives the expected 3, 2, 1: the dates in the names decide. This one is created first,
  // so a clock within its limit is within the others' too.
  const double oldest = writeEntry(m, "BlockDump_2024-01-01-00-00-00.000");
  writeEntry(m, "BlockDump_2024-01-03-00-00-00.000");
  writeEntry(m, "BlockDump_2024-01-02-00-00-00.000");
  writeEntry(m, "notes.txt");

  // Exactly at the limit for the oldest file: every dump is returned.
  clock_.clock().setWall(lastMomentWithin(oldest));
  EXPECT_EQ(m.searchBlockDumpDataFile(),
            (std::vector<std::string>{dir + "/BlockDump_2024-01-03-00-00-00.000",
                                      dir + "/BlockDump_2024-01-02-00-00-00.000",
                                      dir + "/BlockDump_2024-01-01-00-00-00.000"}));
  // Waiting first gives a wrongly queued removal time to show. The four entries are the three
  // dumps and notes.txt, which the search passes over but leaves in place.
  ASSERT_TRUE(m.waitForPendingWork(kWaitGuard));
  EXPECT_EQ(pf::FileManager::contentsOfDirectory(dir).size(), 4u);
}

TEST_F(ZodSandboxManagerTest, SearchRemovesDumpsPastTheAgeLimitOnly) {
  ZodSandboxManager m;
  const std::string dir = m.directoryBlockData();
  const double stale = writeEntry(m, "BlockDump_2024-01-01-00-00-00.000");
  writeEntry(m, "notes.txt");
  ASSERT_TRUE(::mkdir((dir + "/sub").c_str(), 0700) == 0);
  writeEntry(m, "sub/BlockDump_2024-01-01-00-00-00.000");  // not a name beginning "BlockDump_"

  // One second past the limit for the first file. The search leaves it out of its result at once,
  // but removes it in the background, hence the wait before looking at the folder.
  clock_.clock().setWall(stale + ZodSandboxManager::kBlockDumpMaxAge + 1);
  EXPECT_TRUE(m.searchBlockDumpDataFile().empty());
  ASSERT_TRUE(m.waitForPendingWork(kWaitGuard));
  EXPECT_FALSE(pf::FileManager::fileExists(dir + "/BlockDump_2024-01-01-00-00-00.000"));
  EXPECT_TRUE(pf::FileManager::fileExists(dir + "/notes.txt"));
  EXPECT_TRUE(pf::FileManager::fileExists(dir + "/sub/BlockDump_2024-01-01-00-00-00.000"));

  // A newer dump written at the later virtual time is found.
  m.saveBlockDumpData(pf::Data{'n'});
  ASSERT_TRUE(m.waitForPendingWork(kWaitGuard));
  // Takes the new dump to be the first entry listed: notes.txt and sub are still there, and "B"
  // comes before "n" and "s" in byte order. Its creation date is real although its name carries
  // the virtual time, so the clock is set from the date, not the name.
  const double created = pf::FileManager::creationDate(dir + "/" +
                                                       pf::FileManager::contentsOfDirectory(dir).front())
                             ->secondsSince1970;
  clock_.clock().setWall(lastMomentWithin(created));
  const auto found = m.searchBlockDumpDataFile();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(readText(found[0]), "n");
}

TEST_F(ZodSandboxManagerTest, DeleteBlockDataRemovesEveryOldEntryAndLogsIt) {
  ZodSandboxManager m;
  const std::string dir = m.directoryBlockData();
  const double first = writeEntry(m, "BlockDump_2024-01-01-00-00-00.000");
  writeEntry(m, "other.bin");
  // At the limit for the older file nothing may go; other.bin, written after it, is younger still.
  clock_.clock().setWall(lastMomentWithin(first));
  EXPECT_TRUE(m.deleteBlockData().empty());

  pf::LogCapture log;
  // Two more seconds put the first file past the limit, and other.bin too as long as it was
  // written within about two seconds of the first.
  clock_.clock().setWall(pf::Clock::now() + 2);
  const auto removed = m.deleteBlockData();
  // Unlike the search, this takes entries of whatever name. The folder is checked without a wait,
  // so the removals must be done when the call returns.
  EXPECT_EQ(removed, (std::vector<std::string>{dir + "/BlockDump_2024-01-01-00-00-00.000", dir + "/other.bin"}));
  EXPECT_TRUE(pf::FileManager::contentsOfDirectory(dir).empty());
  EXPECT_TRUE(log.containsFragment("<INFO> Ruzar: SandboxManager: remove the file: " + dir +
                                   "/other.bin , create date: "));

  // No folder: nothing to list, nothing removed.
  ASSERT_TRUE(pf::FileManager::removeItem(dir));
  EXPECT_TRUE(m.deleteBlockData().empty());
}

TEST_F(ZodSandboxManagerTest, RemoveFilesRemovesInOrderAndWarnsOnFailure) {
  ZodSandboxManager m;
  const std::string dir = m.directoryBlockData();
  writeEntry(m, "BlockDump_a");
  writeEntry(m, "BlockDump_b");
  pf::LogCapture log;
  // The missing path stands in the middle, so an empty folder afterwards shows that a failed
  // removal does not stop the ones after it.
  m.removeFiles({dir + "/BlockDump_a", dir + "/missing", dir + "/BlockDump_b"});
  ASSERT_TRUE(m.waitForPendingWork(kWaitGuard));
  EXPECT_TRUE(pf::FileManager::contentsOfDirectory(dir).empty());
  EXPECT_TRUE(log.containsFragment("<WARN> Ruzar: SandboxManager: fail to remove the file: " + dir + "/missing, "));

  // An empty list queues nothing at all.
  log.clear();
  m.removeFiles({});
  // With no time allowed, true means that nothing was pending at the call.
  EXPECT_TRUE(m.waitForPendingWork(0));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ZodSandboxManagerTest, TodayConfigFileMadeOnlyInsideVidize) {
  ZodSandboxManager m;
  const std::string folder = pf::sandbox::documentsDirectory() + "/.vidize";
  const std::string path = folder + "/.blocktodayconfig.plist";
  // The result is ignored because the folder may not exist on a fresh home.
  pf::FileManager::removeItem(folder);
  // The path is returned even when its folder is absent, so having a path does not mean that the
  // file exists.
  EXPECT_EQ(m.filePathOfTodayConfig(), path);
  EXPECT_FALSE(pf::FileManager::fileExists(path));

  ASSERT_TRUE(pf::FileManager::createDirectory(folder, true));
  EXPECT_EQ(m.filePathOfTodayConfig(), path);
  // Once the folder exists, asking for the path makes an empty file; "" rather than "<missing>"
  // proves it is there.
  EXPECT_EQ(readText(path), "");
  pf::testing::writeFile(path, "kept");
  // A later call must not make the file anew, or the configuration already saved in it would be
  // lost.
  EXPECT_EQ(m.filePathOfTodayConfig(), path);
  EXPECT_EQ(readText(path), "kept");
}

}  // namespace
}  // namespace zod

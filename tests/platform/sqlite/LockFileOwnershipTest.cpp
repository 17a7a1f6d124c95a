// SQLite databases on a file system without locks, where a lock file stands
// for the lock: what this process removes is a lock file that carries its
// token, never another's (even at the same inode number, after an unlink
// whose reply was lost); a file naming this process that no connection
// holds never shuts it out, whatever look or removal failed; connections on
// two threads never hold one file at once; and a process without a token
// takes no lock file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessOwner.h"
#include "platform/sqlite/internal/LockFileVFS.h"
#include "tests/platform/sqlite/LockFileTestSupport.h"
#include "tests/support/TestSupport.h"

namespace pf {
namespace {

using namespace sqlite_testing;
using testing::TempDir;
using testing::readFile;
using testing::writeFile;

TEST_F(SQLiteFileTest, WithoutLocksALostUnlinkReplyLeavesTheNextOwnersLockAtTheSameInode) {
  // The unlink of this process's lock file removes it but answers EIO (a
  // soft NFS mount whose reply was lost). Another process then takes the
  // lock, and its lock file is at the inode number this process's had (the
  // file system gives it again: here the test puts it there). Closing the
  // database leaves that live lock alone.
  noLocks();
  const std::string lock = path + ".lock";
  const std::string aside = dir.file("aside");
  Connection a(path);
  ASSERT_EQ(a.exec("CREATE TABLE t(x TEXT, pad BLOB)"), SQLITE_OK) << sqlite3_errmsg(a.db());
  bool lost = false;
  sqlite_internal::setLockFileRemovalFaultForTesting([&](const std::string& at) {
    if (lost) return 0;
    lost = true;
    // Gone from its path, its inode kept for the next owner.
    EXPECT_EQ(::rename(at.c_str(), aside.c_str()), 0);
    return EIO;
  });
  ASSERT_EQ(a.exec("INSERT INTO t(x) VALUES('mine')"), SQLITE_OK) << sqlite3_errmsg(a.db());
  ASSERT_TRUE(lost);
  ASSERT_FALSE(std::filesystem::exists(lock));
  struct stat mine {};
  ASSERT_EQ(::stat(aside.c_str(), &mine), 0);

  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t holder = startHolder(path, ready[1], go[0]);
  ASSERT_GT(holder, 0);
  ::close(ready[1]);
  ::close(go[0]);
  ASSERT_TRUE(awaitByte(ready[0])) << "the holder took the lock";
  ::close(ready[0]);
  // The holder's lock file, at this process's old inode.
  const std::string holders = readFile(lock);
  ASSERT_TRUE(ProcessOwner::fromStamp(holders));
  std::ofstream(aside, std::ios::in | std::ios::out | std::ios::trunc) << holders;
  ASSERT_EQ(::rename(aside.c_str(), lock.c_str()), 0);
  struct stat now {};
  ASSERT_EQ(::stat(lock.c_str(), &now), 0);
  ASSERT_EQ(now.st_ino, mine.st_ino);

  a.close();
  EXPECT_EQ(readFile(lock), holders) << "the holder's lock stays";
  {
    Connection writer(path);
    sqlite3_busy_timeout(writer.db(), 0);
    EXPECT_EQ(writer.exec("INSERT INTO t(x) VALUES('writer')"), SQLITE_BUSY);
  }
  sendByte(go[1]);
  ::close(go[1]);
  EXPECT_EQ(exitStatus(holder), 0) << "the holder commits";
  sqlite_internal::setLockFileRemovalFaultForTesting(nullptr);
  Connection after(path);
  EXPECT_EQ(after.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(after.text("SELECT count(*) FROM t WHERE x = 'holder'"), std::to_string(kHoldersRows));
  EXPECT_EQ(after.text("SELECT count(*) FROM t WHERE x <> 'holder'"), "1");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"kept.sqlite"});
}

TEST_F(SQLiteFileTest, WithoutLocksAFileNamingThisProcessThatNoConnectionHoldsNeverShutsItOut) {
  // However the process came to leave it, or to lose the record of it, its
  // next statement takes the file up again (no waiting), and it goes.
  noLocks();
  std::string lock;
  int removalFailures = 0;
  int lookFailures = 0;
  sqlite_internal::setLockFileRemovalFaultForTesting([&](const std::string&) {
    if (removalFailures == 0) return 0;
    --removalFailures;
    return EIO;
  });
  sqlite_internal::setLockFileLookFaultForTesting([&](const std::string& at) {
    EXPECT_EQ(at, lock);
    if (lookFailures == 0) return 0;
    --lookFailures;
    return EIO;
  });
  struct Row {
    const char* name;
    // Leaves the lock file naming this process, no connection holding it;
    // `a` and `b` are connections to the database, `a` may have answered
    // busy once.
    std::function<void(Connection& a, Connection& b)> leave;
  };
  const Row rows[] = {
      {"a look at it fails at an unlock",
       [&](Connection& a, Connection&) {
         lookFailures = 1;
         EXPECT_EQ(a.exec("INSERT INTO t VALUES('a')"), SQLITE_OK);
       }},
      {"a look at a left lock fails as a close tries again to remove it",
       [&](Connection& a, Connection& b) {
         removalFailures = 1;
         EXPECT_EQ(a.exec("INSERT INTO t VALUES('a')"), SQLITE_OK);
         lookFailures = 1;
         b.close();
       }},
      {"a look at a left lock fails as it is taken up again",
       [&](Connection& a, Connection&) {
         removalFailures = 1;
         EXPECT_EQ(a.exec("INSERT INTO t VALUES('a')"), SQLITE_OK);
         lookFailures = 1;
         a.exec("INSERT INTO t VALUES('a')");  // busy: nothing proves the file is the process's
       }},
      {"a file naming this process that it keeps no record of",
       [&](Connection&, Connection& b) {
         // A lock file this process made, written again at the path.
         ASSERT_EQ(b.exec("BEGIN IMMEDIATE"), SQLITE_OK);
         const std::string made = readFile(lock);
         ASSERT_EQ(b.exec("COMMIT"), SQLITE_OK);
         writeFile(lock, made);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir rowDir;
    path = rowDir.file("kept.sqlite");
    lock = path + ".lock";
    Connection a(path);
    Connection b(path);
    ASSERT_EQ(a.exec("CREATE TABLE t(x)"), SQLITE_OK) << sqlite3_errmsg(a.db());
    sqlite3_busy_timeout(a.db(), 0);
    row.leave(a, b);
    EXPECT_EQ(removalFailures + lookFailures, 0);
    ASSERT_TRUE(ProcessOwner::fromStamp(readFile(lock))) << "the file names this process";
    EXPECT_EQ(a.exec("INSERT INTO t VALUES('next')"), SQLITE_OK) << sqlite3_errmsg(a.db());
    EXPECT_FALSE(std::filesystem::exists(lock));
    // Nor is another process shut out.
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
      Connection c(path);
      ::_exit(c.exec("INSERT INTO t VALUES('other')") == SQLITE_OK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(a.text("SELECT count(*) FROM t WHERE x = 'other'"), "1");
    EXPECT_EQ(namesIn(rowDir.path()), std::vector<std::string>{"kept.sqlite"});
  }
  sqlite_internal::setLockFileRemovalFaultForTesting(nullptr);
  sqlite_internal::setLockFileLookFaultForTesting(nullptr);
}

TEST_F(SQLiteFileTest, WithoutLocksConnectionsOnTwoThreadsNeverHoldOneLockFileAtOnce) {
  // Every other removal of the lock file fails: connections of one process
  // on two threads take their lock files up again and make new ones in
  // turn. Were one file held by two at once, increments would be lost.
  noLocks();
  {
    Connection setup(path);
    ASSERT_EQ(setup.exec("CREATE TABLE c(v INTEGER); INSERT INTO c VALUES(0)"), SQLITE_OK);
  }
  std::atomic<int> removals{0};
  sqlite_internal::setLockFileRemovalFaultForTesting([&](const std::string&) { return ++removals % 2 ? EIO : 0; });
  constexpr int kIncrements = 150;
  std::atomic<int> failed{0};
  const auto increment = [&] {
    Connection c(path);
    for (int i = 0; i < kIncrements; ++i) {
      if (c.exec("BEGIN IMMEDIATE; UPDATE c SET v = v + 1; COMMIT") != SQLITE_OK) {
        ++failed;
        c.exec("ROLLBACK");
      }
    }
  };
  std::thread first(increment);
  std::thread second(increment);
  first.join();
  second.join();
  sqlite_internal::setLockFileRemovalFaultForTesting(nullptr);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GT(removals.load(), kIncrements);
  Connection after(path);
  EXPECT_EQ(after.text("SELECT v FROM c"), std::to_string(2 * kIncrements));
  after.close();
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"kept.sqlite"});
}

TEST_F(SQLiteFileTest, WithoutLocksForkedChildrenThatGetNoTokenTakeNoLockFile) {
  // A process opens a database, then forks two children while the system's
  // random source gives nothing (no getrandom(), no descriptor left for
  // /dev/urandom): neither child has a token of its own. Each uses the
  // connection it carries over. Neither takes a lock file, so neither takes
  // the other's for its own, and the log says why once.
  noLocks();
  {
    Connection setup(path);
    ASSERT_EQ(setup.exec("CREATE TABLE t(x TEXT, pad BLOB)"), SQLITE_OK);
  }
  const std::string lock = path + ".lock";
  // The exit status of the process that forks them: 1 where the first child
  // locked, 2 where the second wrote, 4 where a lock file is left, 8 where
  // the log did not say why once; kNoSetting where no child lacked a token.
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    Connection c(path);
    int holding[2];
    int go[2];
    rlimit files {};
    if (c.openCode() != SQLITE_OK || ::pipe(holding) != 0 || ::pipe(go) != 0 ||
        ::getrlimit(RLIMIT_NOFILE, &files) != 0) {
      ::_exit(99);
    }
#ifdef __NR_getrandom
    if (!failSystemCall(__NR_getrandom, ENOSYS)) ::_exit(kNoSetting);
#endif
    // Every descriptor below the lowest free one is taken: no file opens.
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowest);
    rlimit none = files;
    none.rlim_cur = static_cast<rlim_t>(lowest);
    if (lowest < 0 || ::setrlimit(RLIMIT_NOFILE, &none) != 0) ::_exit(kNoSetting);
    // A child without a token: a new database is not opened there.
    const auto tokenless = [&] {
      if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(kNoSetting);
      Connection probe(path + "-probe");
      if (probe.openCode() != SQLITE_CANTOPEN) ::_exit(kNoSetting);
    };
    const pid_t first = ::fork();
    if (first == 0) {
      tokenless();
      LogCapture log;
      const bool locked = c.exec("BEGIN IMMEDIATE") == SQLITE_OK;
      char byte = locked ? 1 : 0;
      if (::write(holding[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(98);
      if (locked) c.exec("COMMIT");
      c.exec("INSERT INTO t(x) VALUES('first')");
      int lines = 0;
      for (const std::string& line : log.lines()) lines += line.find("got no token") != std::string::npos;
      ::_exit((locked ? 1 : 0) | (lines == 1 ? 0 : 8));
    }
    char byte = 0;
    if (first < 0 || ::read(holding[0], &byte, 1) != 1) ::_exit(97);
    const pid_t second = ::fork();
    if (second == 0) {
      tokenless();
      sqlite3_busy_timeout(c.db(), 0);
      ::_exit(c.exec("INSERT INTO t(x) VALUES('second')") == SQLITE_OK ? 2 : 0);
    }
    ::setrlimit(RLIMIT_NOFILE, &files);
    const int secondStatus = exitStatus(second);
    if (::write(go[1], &byte, 1) != 1) ::_exit(96);
    const int firstStatus = exitStatus(first);
    if (firstStatus == kNoSetting || secondStatus == kNoSetting) ::_exit(kNoSetting);
    ::_exit(firstStatus | secondStatus | (std::filesystem::exists(lock) ? 4 : 0));
  }
  const int status = exitStatus(parent);
  if (status == kNoSetting) GTEST_SKIP() << "the random source cannot be made to fail here";
  EXPECT_EQ(status, 0) << "1: the first child locked, 2: the second wrote, 4: a lock file is left, 8: no line says why once";
  Connection after(path);
  EXPECT_EQ(after.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(after.text("SELECT count(*) FROM t"), "0");
}

}  // namespace
}  // namespace pf

// SQLite databases on a file system without locks, where a lock file stands
// for the lock: what this process removes is a lock file that carries its
// token, never another's (even at the same inode number), a process without
// a token takes none, and a look that fails keeps it from shutting itself
// out; breakers of one abandoned lock take turns, whatever their user,
// network namespace or spelling of the path (another user's turn file that
// is held is named in the log), break it wherever turns can or cannot be
// had, and remove only the file they judged, so two that share no turn keep
// both their writes; one that can have no turn leaves the lock to a
// turn-holder that judged it first, unless that one stalls past its wait.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessOwner.h"
#include "platform/sqlite/SQLiteFile.h"
#include "platform/sqlite/internal/BreakerTurns.h"
#include "platform/sqlite/internal/LockFileVFS.h"
#include "tests/platform/sqlite/LockFileFixture.h"
#include "tests/support/TestSupport.h"

namespace pf {
namespace {

using namespace sqlite_testing;
using testing::TempDir;
using testing::readFile;
using testing::writeFile;

// ---- what this process removes is its own ----

// Reads a byte from `fd`, waiting at most 60 s; whether one came.
bool awaitByte(int fd) {
  pollfd p{fd, POLLIN, 0};
  char byte = 0;
  return ::poll(&p, 1, 60000) == 1 && ::read(fd, &byte, 1) == 1;
}

void sendByte(int fd) {
  const char byte = 1;
  EXPECT_EQ(::write(fd, &byte, 1), 1);
}

// What a test forked and opened, ended however the test leaves (a failed
// assertion returns at once): the descriptors still open are closed, then
// the children not reaped yet are killed and reaped, so that none is left
// blocked on a pipe, holding what it holds.
class Forked {
 public:
  Forked() = default;
  Forked(const Forked&) = delete;
  Forked& operator=(const Forked&) = delete;
  ~Forked() {
    for (const int fd : fds_) ::close(fd);
    for (const pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Keeps `fd` (where >= 0) until the end or close(); `fd`.
  int keep(int fd) {
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }
  // A pipe whose ends are kept; whether it was made.
  bool pipe(int fds[2]) {
    if (::pipe(fds) != 0) return false;
    keep(fds[0]);
    keep(fds[1]);
    return true;
  }
  void close(int fd) {
    fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
    ::close(fd);
  }
  // As ::fork(); in the parent the child is killed at the end unless reaped.
  pid_t fork() {
    const pid_t pid = ::fork();
    if (pid > 0) children_.push_back(pid);
    return pid;
  }
  // How the child `pid` ended (exitStatus), once it has.
  int reap(pid_t pid) {
    children_.erase(std::remove(children_.begin(), children_.end(), pid), children_.end());
    return exitStatus(pid);
  }

 private:
  std::vector<int> fds_;
  std::vector<pid_t> children_;
};

// Holds a write transaction of kHoldersRows rows on `path`, whose pages
// are in the database already (cache_size=1): says so through `ready`,
// commits once a byte comes through `go`, and exits with 0 when the commit
// succeeded.
constexpr int kHoldersRows = 300;
[[noreturn]] void holdAndCommit(const std::string& path, int ready, int go, const char* row) {
  Connection db(path);
  const bool ok =
      db.openCode() == SQLITE_OK &&
      db.exec("PRAGMA cache_size=1; BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(kHoldersRows) + ") INSERT INTO t(x, pad) SELECT '" + row +
              "', randomblob(1000) FROM n") == SQLITE_OK;
  if (!ok) ::_exit(2);
  const char byte = 1;
  if (::write(ready, &byte, 1) != 1) ::_exit(3);
  char got = 0;
  if (::read(go, &got, 1) != 1) ::_exit(4);
  const int rc = db.exec("COMMIT");
  ::_exit(rc == SQLITE_OK ? 0 : 10 + (rc & 0xff));
}

// Forks a process that holds and commits as holdAndCommit.
pid_t startHolder(const std::string& path, int ready, int go, const char* row = "holder") {
  const pid_t child = ::fork();
  if (child != 0) return child;
  holdAndCommit(path, ready, go, row);
}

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

// ---- breakers of one abandoned lock take turns ----

// The exit status of a breaker whose setting could not be made here: above
// every status the tests below encode (each fits in seven bits) and every
// status exitStatus gives a child ended by a signal (128 + its number).
constexpr int kNoSetting = 250;

// Makes the system call `number` fail with `error` in this process from
// now on; whether it could.
bool failSystemCall(unsigned number, int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Makes renameat2() with RENAME_NOREPLACE fail with `error` in this process
// from now on, as on a file system without it; whether it could.
bool failRenameWithoutReplace(int error) {
  // The low half of the flags argument.
  constexpr unsigned kFlags = offsetof(seccomp_data, args) + 4 * sizeof(std::uint64_t) +
                              (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlags),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Makes socket() fail with EACCES in this process, as a sandbox that
// forbids it does; whether it does now.
bool forbidSockets() {
  if (!failSystemCall(__NR_socket, EACCES)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0) ::close(fd);
  return fd < 0 && errno == EACCES;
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

// The breaker's turn file for the database at `path` (breakers of every
// version from now on meet there).
std::string turnFileOf(const std::string& path, const std::string& folder = "/tmp") {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  char name[64];
  std::snprintf(name, sizeof name, "/brenoxa-lock-turn-%llx", static_cast<unsigned long long>(st.st_ino));
  return folder + name;
}

// Bits of a breaker's exit status beside SQLite's answer to its write.
constexpr int kLookedInTurn = 64;
constexpr int kBroke = 32;

TEST_F(SQLiteFileTest, WithoutLocksBreakersOfOneMachineTakeTurnsWhateverTheirSetting) {
  // A breaker meets an abandoned lock and is slow in its turn (a slow file
  // system, a descheduled process). Another breaker of this machine, set
  // apart from it as a row says, meets the same lock meanwhile: it takes no
  // turn and breaks nothing. The slow one breaks it once and holds the
  // database: the other is busy until it commits, then writes.
  noLocks();
  struct Row {
    const char* name;
    // Runs in the breaker's process before it opens the database: the path
    // it spells it by, "" where the setting cannot be made here.
    std::function<std::string(const std::string& path)> enter;
    // Makes the database's folder fit for the row, before anything is in it.
    std::function<void(const std::string& folder)> prepare;
  };
  TempDir mountPoint;
  const Row rows[] = {
      {"a breaker in a network namespace of its own",
       [](const std::string& path) { return ::unshare(CLONE_NEWNET) == 0 ? path : std::string(); }, nullptr},
      {"a breaker that spells the path through a bind mount",
       [&](const std::string& path) {
         const std::string folder = FileManager::deletingLastPathComponent(path);
         if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount(folder.c_str(), mountPoint.path().c_str(), nullptr, MS_BIND, nullptr) != 0) {
           return std::string();
         }
         return mountPoint.file(FileManager::lastPathComponent(path));
       },
       nullptr},
      {"a breaker whose socket() fails",
       [](const std::string& path) { return forbidSockets() ? path : std::string(); }, nullptr},
      {"a breaker of another user",
       [](const std::string& path) {
         return ::setgid(65534) == 0 && ::setuid(65534) == 0 ? path : std::string();
       },
       [](const std::string& folder) { ::chmod(folder.c_str(), 0777); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir rowDir;
    if (row.prepare) row.prepare(rowDir.path());
    const std::string db = rowDir.file("kept.sqlite");
    const pid_t writer = leaveWriterKilledInAWrite(db);
    ASSERT_GT(writer, 0);
    if (row.prepare) {
      ::chmod(db.c_str(), 0666);
      ::chmod((db + "-journal").c_str(), 0666);
    }
    const std::string turnFile = turnFileOf(db);

    // The other breaker: SQLite's answer to its write, with kLookedInTurn
    // and kBroke; kNoSetting where its setting cannot be made.
    const auto other = [&](int busyMilliseconds) {
      const pid_t child = ::fork();
      if (child == 0) {
        const std::string spelled = row.enter(db);
        if (spelled.empty()) ::_exit(kNoSetting);
        bool looked = false;
        sqlite_internal::setLockLookedAtInTurnHookForTesting([&] { looked = true; });
        LogCapture log;
        Connection c(spelled);
        if (c.openCode() != SQLITE_OK) ::_exit(99);
        sqlite3_busy_timeout(c.db(), busyMilliseconds);
        const int rc = c.exec("INSERT INTO t(x) VALUES('other')");
        ::_exit(rc | (looked ? kLookedInTurn : 0) | (brokenLines(log) > 0 ? kBroke : 0));
      }
      return exitStatus(child);
    };

    // The slow breaker, beside this process: it stops in its turn, after
    // its look at the lock file, until a byte comes through `resume`.
    Forked forked;
    int inTurn[2];
    int resume[2];
    int holding[2];
    int commit[2];
    for (int* fds : {inTurn, resume, holding, commit}) ASSERT_TRUE(forked.pipe(fds));
    const pid_t slow = forked.fork();
    ASSERT_GE(slow, 0);
    if (slow == 0) {
      for (const int fd : {inTurn[0], resume[1], holding[0], commit[1]}) ::close(fd);
      bool stopped = false;
      sqlite_internal::setLockLookedAtInTurnHookForTesting([&] {
        if (stopped) return;
        stopped = true;
        const char byte = 1;
        char got = 0;
        if (::write(inTurn[1], &byte, 1) != 1 || ::read(resume[0], &got, 1) != 1) ::_exit(7);
      });
      LogCapture log;
      Connection c(db);
      const bool ok = c.openCode() == SQLITE_OK &&
                      c.exec("PRAGMA cache_size=1; BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                             "FROM n WHERE i < " +
                             std::to_string(kHoldersRows) + ") INSERT INTO t(x, pad) SELECT 'slow', randomblob(1000) "
                                                            "FROM n") == SQLITE_OK;
      const char byte = 1;
      char got = 0;
      if (!ok || ::write(holding[1], &byte, 1) != 1 || ::read(commit[0], &got, 1) != 1) ::_exit(8);
      ::_exit(c.exec("COMMIT") == SQLITE_OK ? brokenLines(log) : 9);
    }
    for (const int fd : {inTurn[1], resume[0], holding[1], commit[0]}) forked.close(fd);
    ASSERT_TRUE(awaitByte(inTurn[0])) << "the slow breaker is in its turn";

    const int meanwhile = other(0);
    if (meanwhile == kNoSetting) {
      sendByte(resume[1]);
      sendByte(commit[1]);
      EXPECT_EQ(forked.reap(slow), 1);
      std::cout << "[ SKIPPED ] " << row.name << ": the setting cannot be made here\n";
      continue;
    }
    EXPECT_EQ(meanwhile, SQLITE_BUSY) << "no turn, nothing broken (" << kLookedInTurn << ": it looked in a turn of its own, "
                                      << kBroke << ": it broke the lock)";
    sendByte(resume[1]);
    ASSERT_TRUE(awaitByte(holding[0])) << "the slow breaker broke the lock and holds";
    EXPECT_EQ(other(300), SQLITE_BUSY) << "no write while the lock's holder holds";
    sendByte(commit[1]);
    EXPECT_EQ(forked.reap(slow), 1) << "it broke the lock once and committed";
    EXPECT_EQ(other(30000), SQLITE_OK);

    Connection after(db);
    EXPECT_EQ(after.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(after.text("SELECT group_concat(x) FROM t WHERE x NOT IN ('slow', 'other')"), kCommitted);
    EXPECT_EQ(after.text("SELECT count(*) FROM t WHERE x = 'slow'"), std::to_string(kHoldersRows));
    EXPECT_EQ(after.text("SELECT count(*) FROM t WHERE x = 'other'"), "1");
    after.close();
    EXPECT_EQ(namesIn(rowDir.path()), std::vector<std::string>{"kept.sqlite"});
    EXPECT_FALSE(std::filesystem::exists(turnFile)) << "a turn leaves no file behind";
  }
}

// Makes this process's mounts its own (a mount namespace, nothing shared
// back); whether it could.
bool ownMounts() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Mounts a tmpfs at `folder` with `options`; whether it could.
bool mountTmpfs(const std::string& folder, unsigned long flags, const char* options) {
  return ::mount("tmpfs", folder.c_str(), "tmpfs", flags, options) == 0;
}

// Gives this process a /tmp of its own, a tmpfs mounted with `flags` and
// `options` (read-only: MS_RDONLY; full: no inode left), with the folder of
// the database at `db` bound in where it lay under the machine's /tmp, as a
// sandbox or a service with a private /tmp has it; whether it could.
bool ownTmp(const std::string& db, unsigned long flags, const std::string& options, bool full = false) {
  const std::string folder = FileManager::deletingLastPathComponent(db);
  if (!ownMounts()) return false;
  const int kept = ::open(folder.c_str(), O_PATH | O_CLOEXEC);  // in the new namespace's mount
  if (kept < 0 || !mountTmpfs("/tmp", 0, options.c_str())) return false;
  if (::access(folder.c_str(), F_OK) != 0) {
    std::filesystem::create_directories(folder);
    const std::string source = "/proc/self/fd/" + std::to_string(kept);
    if (::mount(source.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  }
  struct statvfs fs {};
  if (full && ::statvfs("/tmp", &fs) != 0) return false;
  const std::string remount = options + (full ? ",nr_inodes=" + std::to_string(fs.f_files - fs.f_ffree) : "");
  return (flags == 0 && !full) || ::mount("tmpfs", "/tmp", "tmpfs", MS_REMOUNT | flags, remount.c_str()) == 0;
}

// Writes a lock file at `lock` naming a process of this machine that has
// ended, as a kill leaves it.
void leaveAbandonedLock(const std::string& lock) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  ProcessOwner ended = ProcessOwner::current();
  ended.pid = gone;
  writeFile(lock, ended.stamp());
}

// Lines of `log` that say no breaker's turn can be had, and whether each
// says `why`.
int noTurnLines(const LogCapture& log, const std::string& why, bool* saysWhy) {
  int n = 0;
  for (const std::string& line : log.lines()) {
    if (line.find("no breaker's turn can be had") == std::string::npos) continue;
    ++n;
    *saysWhy = *saysWhy && line.find(why) != std::string::npos;
  }
  return n;
}

TEST_F(SQLiteFileTest, WithoutLocksAKilledOwnersLockIsBrokenWhereverTurnsCanOrCannotBeHad) {
  // The first folder of the breakers' turns cannot serve, as a row says.
  // Where the second can, the lock is broken in a turn there; where there
  // is no second, it is broken all the same (the file moved aside is
  // checked), and the log says once why no turn was had. Either way the
  // write succeeds, and nothing the breaker made is left in the folders.
  noLocks();
  constexpr uid_t kBreaker = 65533;  // another user, for the rows of other users' turn files
  struct Row {
    const char* name;
    // Runs in the breaker's process, as root, with mounts of its own: makes
    // `folder` unfit for turns on the database at `db`; false where that
    // cannot be done here.
    std::function<bool(const std::string& folder, const std::string& db)> spoil;
    const char* why;     // in the log line where no folder serves
    bool serves;         // the folder serves all the same
    bool otherUser;      // the breaker runs as kBreaker
  };
  // Another user's file at the turn's name, with `mode`.
  const auto othersTurnFile = [](mode_t mode) {
    return [mode](const std::string& folder, const std::string& db) {
      const std::string file = turnFileOf(db, folder);
      writeFile(file, "");
      return ::chmod(file.c_str(), mode) == 0 && ::chown(file.c_str(), 65534, 65534) == 0;
    };
  };
  const Row rows[] = {
      {"a folder that others may write, without the sticky bit",
       [](const std::string& folder, const std::string&) { return ::chmod(folder.c_str(), 0777) == 0; },
       "others may replace", false, false},
      {"no such folder",
       [](const std::string& folder, const std::string&) { return std::filesystem::remove(folder); },
       "No such file or directory", false, false},
      {"the turn's file is a symbolic link",
       [](const std::string& folder, const std::string& db) {
         std::filesystem::create_symlink(folder + "/elsewhere", turnFileOf(db, folder));
         return true;
       },
       "Too many levels of symbolic links", false, false},
      {"the turn's file is a folder",
       [](const std::string& folder, const std::string& db) {
         return std::filesystem::create_directory(turnFileOf(db, folder));
       },
       "not a plain file", false, false},
      {"a read-only folder",
       [](const std::string& folder, const std::string&) { return mountTmpfs(folder, MS_RDONLY, "mode=1777"); },
       "Read-only file system", false, false},
      {"a full folder",
       [](const std::string& folder, const std::string&) {
         return mountTmpfs(folder, 0, "mode=1777,nr_inodes=1");
       },
       "No space left on device", false, false},
      {"a folder without locks",
       [](const std::string& folder, const std::string&) {
         sqlite_internal::setBreakerTurnLockFaultForTesting([folder](const std::string& at) {
           return FileManager::deletingLastPathComponent(at) == folder ? ENOLCK : 0;
         });
         return true;
       },
       "cannot be locked", false, false},
      {"another user's turn file left by a breaker killed in its turn", othersTurnFile(0644), "", true, true},
      {"a file of another user made first at the turn's name", othersTurnFile(0600), "Permission denied", false,
       true},
  };
  for (const Row& row : rows) {
    for (const bool alone : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (alone ? ", no other folder" : ", another folder serves"));
      TempDir rowDir;
      TempDir spoiled;
      TempDir good;
      // Others may write the database's folder (a breaker of another user
      // removes root's files there), and the turns' folders as /tmp.
      ::chmod(rowDir.path().c_str(), 0777);
      for (const std::string& folder : {spoiled.path(), good.path()}) ::chmod(folder.c_str(), 01777);
      const std::string db = rowDir.file("kept.sqlite");
      // The breaker's exit status: 1 where a write failed, 2 where the
      // folders hold what they should not, and the count of broken locks
      // times 4 and of lines saying no turn times 16 (64: none says why);
      // kNoSetting where the row cannot be made here.
      const pid_t breaker = ::fork();
      ASSERT_GE(breaker, 0);
      if (breaker == 0) {
        const pid_t writer = startWriterKilledInAWrite(db);
        if (!killed(writer)) ::_exit(3);
        for (const std::string& file : {db, db + "-journal", db + ".lock"}) ::chmod(file.c_str(), 0666);
        if (!ownMounts() || !row.spoil(spoiled.path(), db)) ::_exit(kNoSetting);
        std::vector<std::string> folders{spoiled.path()};
        if (!alone) folders.push_back(good.path());
        sqlite_internal::setBreakerTurnFoldersForTesting(folders);
        const std::vector<std::string> before = std::filesystem::exists(spoiled.path()) ? namesIn(spoiled.path())
                                                                                       : std::vector<std::string>{};
        if (row.otherUser && (::setgid(kBreaker) != 0 || ::setuid(kBreaker) != 0)) ::_exit(kNoSetting);
        LogCapture log;
        int status = 0;
        {
          Connection c(db);
          if (c.text("SELECT group_concat(x) FROM t") != kCommitted ||
              c.exec("INSERT INTO t(x) VALUES('after')") != SQLITE_OK) {
            status |= 1;
          }
          // Another abandoned lock of the same database: broken again.
          leaveAbandonedLock(db + ".lock");
          if (c.exec("INSERT INTO t(x) VALUES('again')") != SQLITE_OK) status |= 1;
        }
        const std::vector<std::string> after = std::filesystem::exists(spoiled.path()) ? namesIn(spoiled.path())
                                                                                      : std::vector<std::string>{};
        if (after != before || !namesIn(good.path()).empty()) status |= 2;
        bool saysWhy = true;
        const int noTurn = noTurnLines(log, row.why, &saysWhy);
        // (Each count in two bits: 3 stands for 3 or more.)
        ::_exit(status | std::min(brokenLines(log), 3) * 4 | std::min(noTurn, 3) * 16 | (saysWhy ? 0 : 64));
      }
      const int status = exitStatus(breaker);
      if (status == kNoSetting) {
        std::cout << "[ SKIPPED ] " << row.name << ": the setting cannot be made here\n";
        continue;
      }
      EXPECT_EQ(status & 3, 0) << "1: a write failed, 2: a turn file was left or removed";
      EXPECT_EQ((status >> 2) & 3, 2) << "each abandoned lock broken once";
      EXPECT_EQ((status >> 4) & 3, alone && !row.serves ? 1 : 0) << "the lines that say no turn can be had";
      EXPECT_EQ(status & 64, 0) << "the line says why";
      Connection after(db);
      EXPECT_EQ(after.text("PRAGMA integrity_check"), "ok");
      EXPECT_EQ(after.text("SELECT group_concat(x) FROM t"), std::string(kCommitted) + ",after,again");
    }
  }
}

TEST_F(SQLiteFileTest, WithoutLocksAnotherUsersHeldTurnFileKeepsBreakersBusyAndIsNamedOnce) {
  // A process of another user holds the breakers' turn file of the
  // database, which is that user's file. A killed writer's lock is not
  // broken while it is held: every write is busy, and the log names the
  // file once. Once it is let go, the lock is broken.
  noLocks();
  ASSERT_GT(leaveWriterKilledInAWrite(path), 0);
  TempDir turns;
  ASSERT_EQ(::chmod(turns.path().c_str(), 01777), 0);
  sqlite_internal::setBreakerTurnFoldersForTesting({turns.path()});
  const std::string turnFile = turnFileOf(path, turns.path());
  Forked forked;
  int held[2];
  int release[2];
  ASSERT_TRUE(forked.pipe(held));
  ASSERT_TRUE(forked.pipe(release));
  const pid_t holder = forked.fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(held[0]);
    ::close(release[1]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(kNoSetting);
    const int fd = ::open(turnFile.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    char byte = 1;
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(held[1], &byte, 1) != 1) ::_exit(1);
    ::read(release[0], &byte, 1);
    ::_exit(0);
  }
  forked.close(held[1]);
  forked.close(release[0]);
  if (!awaitByte(held[0])) {
    const int status = forked.reap(holder);
    if (status == kNoSetting) GTEST_SKIP() << "no other user can be had here";
    FAIL() << "the other user's process holds no turn file: " << status;
  }
  {
    LogCapture log;
    Connection c(path);
    sqlite3_busy_timeout(c.db(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.exec("INSERT INTO t(x) VALUES('after')"), SQLITE_BUSY);
    int lines = 0;
    for (const std::string& line : log.lines()) lines += line.find(turnFile) != std::string::npos;
    EXPECT_EQ(lines, 1) << "the held file is named once";
    EXPECT_EQ(brokenLines(log), 0);
  }
  sendByte(release[1]);
  EXPECT_EQ(forked.reap(holder), 0);
  Connection c(path);
  EXPECT_EQ(c.exec("INSERT INTO t(x) VALUES('after')"), SQLITE_OK);
  EXPECT_EQ(c.text("SELECT group_concat(x) FROM t"), std::string(kCommitted) + ",after");
  sqlite_internal::setBreakerTurnFoldersForTesting({});
}

TEST_F(SQLiteFileTest, WithoutLocksAKilledOwnersLockIsBrokenWhileTheMachinesTmpCannotServe) {
  // The app was killed in a write; the next start finds /tmp read-only or
  // full (its own here, in a mount namespace of its own): it takes its
  // turn in /dev/shm, breaks the lock once and writes.
  noLocks();
  struct Row {
    const char* name;
    unsigned long flags;
    bool full;
  };
  const Row rows[] = {{"a read-only /tmp", MS_RDONLY, false}, {"a full /tmp", 0, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir rowDir;
    const std::string db = rowDir.file("kept.sqlite");
    const pid_t writer = leaveWriterKilledInAWrite(db);
    ASSERT_GT(writer, 0);
    // The start's exit status: 1 where it did not read and write, and the
    // count of broken locks times 2 and of lines saying no turn times 8
    // (each count in two bits: 3 stands for 3 or more).
    const pid_t start = ::fork();
    ASSERT_GE(start, 0);
    if (start == 0) {
      if (!ownTmp(db, row.flags, "mode=1777", row.full)) ::_exit(kNoSetting);
      LogCapture log;
      Connection c(db);
      const bool wrote = c.text("SELECT group_concat(x) FROM t") == kCommitted &&
                         c.exec("INSERT INTO t(x) VALUES('after')") == SQLITE_OK;
      bool saysWhy = true;
      const int noTurn = noTurnLines(log, "", &saysWhy);
      ::_exit((wrote ? 0 : 1) | std::min(brokenLines(log), 3) * 2 | std::min(noTurn, 3) * 8);
    }
    const int status = exitStatus(start);
    if (status == kNoSetting) {
      std::cout << "[ SKIPPED ] " << row.name << ": the setting cannot be made here\n";
      continue;
    }
    EXPECT_EQ(status, 2) << "1: no read and write; broken locks times 2, lines saying no turn times 8";
    Connection after(db);
    EXPECT_EQ(after.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(after.text("SELECT group_concat(x) FROM t"), std::string(kCommitted) + ",after");
  }
}

// An increment of the counter kept in `db` (the rows "inc<n>"): a write
// transaction reads the count, says so through `holding` (where >= 0),
// waits for a byte through `go` (where >= 0), and writes "inc<count>".
// Its exit status for a process: 0 once committed.
int increment(const std::string& db, int holding, int go) {
  Connection c(db);
  if (c.exec("BEGIN IMMEDIATE") != SQLITE_OK) return 1;
  const std::string count = c.text("SELECT count(*) FROM t WHERE x LIKE 'inc%'");
  char byte = 1;
  if (holding >= 0 && ::write(holding, &byte, 1) != 1) return 2;
  if (go >= 0 && ::read(go, &byte, 1) != 1) return 3;
  if (c.exec("INSERT INTO t(x) VALUES('inc" + count + "')") != SQLITE_OK) return 4;
  return c.exec("COMMIT") == SQLITE_OK ? 0 : 5;
}

// Waits at most 60 s for the file named `name` to be moved or removed in
// the folder `watch` watches.
bool awaitMovedOrRemoved(int watch, const std::string& name) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < guard) {
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1) continue;
    alignas(inotify_event) char events[4096];
    const ssize_t n = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len && name == event->name) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

// Whether every writer of the pipe read through `fd` has closed its end.
bool writersGone(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

TEST_F(SQLiteFileTest, WithoutLocksTwoBreakersThatShareNoTurnKeepBothIncrements) {
  // A writer is killed in a write. Breaker B, whose /tmp is its own, judges
  // its lock abandoned and is then slow before it removes it. Breaker A
  // meanwhile breaks the lock where it can, takes it, and starts an
  // increment. B removes nothing that A holds: both increments are kept.
  noLocks();
  struct Row {
    const char* name;
    // Runs in B before it opens the database (`own`: an empty folder);
    // false where it cannot be done.
    std::function<bool(const std::string& db, const std::string& own)> enter;
  };
  const Row rows[] = {
      {"B takes its turns in a folder of its own alone",
       [](const std::string&, const std::string& own) {
         sqlite_internal::setBreakerTurnFoldersForTesting({own});
         return true;
       }},
      {"B's /tmp is a tmpfs of its own (/dev/shm is shared)",
       [](const std::string& db, const std::string&) { return ownTmp(db, 0, "mode=1777"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir rowDir;
    TempDir ownTurns;
    const std::string db = rowDir.file("kept.sqlite");
    const pid_t writer = leaveWriterKilledInAWrite(db);
    ASSERT_GT(writer, 0);
    Forked forked;
    // Watched before B acts: the writer's own removals of the lock file
    // are behind, and B moves or removes it only once it has judged it.
    const int watch = forked.keep(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, rowDir.path().c_str(), IN_MOVED_FROM | IN_DELETE), 0);
    int judged[2];
    int resume[2];
    ASSERT_TRUE(forked.pipe(judged));
    ASSERT_TRUE(forked.pipe(resume));
    const pid_t b = forked.fork();
    ASSERT_GE(b, 0);
    if (b == 0) {
      // Only B's ends stay open in B: it reads the end of every other pipe
      // once the parent gives up.
      for (const int fd : {judged[0], resume[1], watch}) ::close(fd);
      if (!row.enter(db, ownTurns.path())) ::_exit(kNoSetting);
      sqlite_internal::setLockJudgedInTurnHookForTesting([&] {
        char byte = 1;
        if (::write(judged[1], &byte, 1) != 1 || ::read(resume[0], &byte, 1) != 1) ::_exit(7);
        sqlite_internal::setLockJudgedInTurnHookForTesting(nullptr);
      });
      ::_exit(increment(db, -1, -1));
    }
    forked.close(judged[1]);
    forked.close(resume[0]);
    if (!awaitByte(judged[0])) {
      // B ended without judging (its end of the pipe is closed), or is
      // stuck: then it is killed as the row ends.
      ASSERT_TRUE(writersGone(judged[0])) << "B judged no lock abandoned in 60 s";
      const int status = forked.reap(b);
      if (status == kNoSetting) {
        std::cout << "[ SKIPPED ] " << row.name << ": the setting cannot be made here\n";
        continue;
      }
      FAIL() << "B judged no lock abandoned: " << status;
    }
    int holding[2];
    int commit[2];
    ASSERT_TRUE(forked.pipe(holding));
    ASSERT_TRUE(forked.pipe(commit));
    const pid_t a = forked.fork();
    ASSERT_GE(a, 0);
    if (a == 0) {
      for (const int fd : {judged[0], resume[1], holding[0], commit[1], watch}) ::close(fd);
      ::_exit(increment(db, holding[1], commit[0]));
    }
    forked.close(holding[1]);
    forked.close(commit[0]);
    // Where A shares no turn with B, it breaks the lock and holds it (a
    // while is given for that); where it shares one, it waits for B.
    pollfd p{holding[0], POLLIN, 0};
    const bool aHolds = ::poll(&p, 1, 3000) == 1;
    sendByte(resume[1]);
    if (aHolds) {
      EXPECT_TRUE(awaitMovedOrRemoved(watch, "kept.sqlite.lock")) << "B acts on the lock file";
    }
    sendByte(commit[1]);
    EXPECT_EQ(forked.reap(a), 0);
    EXPECT_EQ(forked.reap(b), 0);
    Connection after(db);
    EXPECT_EQ(after.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(after.text("SELECT group_concat(x) FROM (SELECT x FROM t WHERE x LIKE 'inc%' ORDER BY x)"),
              "inc0,inc1")
        << "both increments kept";
    EXPECT_EQ(after.text("SELECT group_concat(x) FROM t WHERE x NOT LIKE 'inc%'"), kCommitted);
  }
}

// Reads bytes from `fd` for at most 60 s until one is among `until`; the
// bytes read ("" where none came).
std::string readUntil(int fd, const std::string& until) {
  std::string got;
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < guard) {
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    if (::poll(&p, 1, 1000) != 1) continue;
    if (::read(fd, &byte, 1) != 1) break;
    got += byte;
    if (until.find(byte) != std::string::npos) break;
  }
  return got;
}

TEST_F(SQLiteFileTest, WithoutLocksABreakerWithNoTurnTakesNoLockFromATurnHolderStalledForLessThanItsWait) {
  // A writer is killed in a write. Breaker H holds its turn, judges the lock
  // abandoned and stalls before it moves it aside. Breaker E, which can have
  // no turn, meets the same lock and starts a write of kHoldersRows rows. H
  // then moves the lock file aside, and in that instant Y, a third opener,
  // takes the free path and writes. Where H stalls for less than E's wait,
  // E has broken nothing: H moves the lock it judged, and every write is
  // kept. Only where H stalls for longer than the wait does E break the lock
  // and take it, H move E's live lock aside, and Y, finding E's journal hot,
  // roll E's write back: that is what a loss now takes.
  noLocks();
  struct Row {
    const char* name;
    double wait;        // E's, in seconds
    bool eKeepsItsRows;
  };
  const Row rows[] = {
      {"H stalls for less than the wait", 60, true},
      {"H stalls for longer than the wait", 0.1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir rowDir;
    TempDir hTurns;
    const std::string db = rowDir.file("kept.sqlite");
    ASSERT_GT(leaveWriterKilledInAWrite(db), 0);
    Forked forked;
    int hSays[2];
    int hGo[2];
    int eSays[2];
    int eGo[2];
    for (int* fds : {hSays, hGo, eSays, eGo}) ASSERT_TRUE(forked.pipe(fds));
    // H says 'J' once it has judged the lock in its turn and 'M' once it has
    // moved the lock file aside, and waits for a byte after each.
    const pid_t h = forked.fork();
    ASSERT_GE(h, 0);
    if (h == 0) {
      for (const int fd : {hSays[0], hGo[1], eSays[0], eSays[1], eGo[0], eGo[1]}) ::close(fd);
      sqlite_internal::setBreakerTurnFoldersForTesting({hTurns.path()});
      const auto stop = [&](char say) {
        char byte = say;
        if (::write(hSays[1], &byte, 1) != 1 || ::read(hGo[0], &byte, 1) != 1) ::_exit(7);
      };
      sqlite_internal::setLockJudgedInTurnHookForTesting([&] {
        sqlite_internal::setLockJudgedInTurnHookForTesting(nullptr);
        stop('J');
      });
      sqlite_internal::setLockMovedAsideHookForTesting([&] {
        sqlite_internal::setLockMovedAsideHookForTesting(nullptr);
        stop('M');
      });
      Connection c(db);
      ::_exit(c.exec("INSERT INTO t(x) VALUES('h')") == SQLITE_OK ? 0 : 1);
    }
    forked.close(hSays[1]);
    forked.close(hGo[0]);
    ASSERT_EQ(readUntil(hSays[0], "J"), "J") << "H judged the lock in its turn";

    // E says 'j' as it looks at the lock a second time (it waits, having
    // broken nothing; in the first row it then waits for a byte) and sends
    // holdAndCommit's byte, 1, once it holds the database; it commits once
    // a byte comes.
    const pid_t e = forked.fork();
    ASSERT_GE(e, 0);
    if (e == 0) {
      for (const int fd : {hSays[0], hGo[1], eSays[0], eGo[1]}) ::close(fd);
      sqlite_internal::setBreakerTurnFoldersForTesting({rowDir.file("no-such-folder")});
      sqlite_internal::setNoTurnWaitForTesting(row.wait);
      int looks = 0;
      sqlite_internal::setLockLookedAtInTurnHookForTesting([&] {
        if (++looks != 2) return;
        char byte = 'j';
        if (::write(eSays[1], &byte, 1) != 1 || (row.eKeepsItsRows && ::read(eGo[0], &byte, 1) != 1)) ::_exit(7);
      });
      holdAndCommit(db, eSays[1], eGo[0], "e");
    }
    forked.close(eSays[1]);
    forked.close(eGo[0]);
    const std::string said = readUntil(eSays[0], row.eKeepsItsRows ? std::string("j\1") : std::string("\1"));
    ASSERT_FALSE(said.empty()) << "E came back to the lock or took it";
    EXPECT_EQ(said.front(), 'j') << "E broke nothing at once";
    EXPECT_EQ(said.back(), row.eKeepsItsRows ? 'j' : '\1') << "E waits, or breaks the lock once the wait is over";

    sendByte(hGo[1]);
    ASSERT_EQ(readUntil(hSays[0], "M"), "M") << "H moved the lock file aside";
    const pid_t y = ::fork();
    ASSERT_GE(y, 0);
    if (y == 0) {
      Connection c(db);
      sqlite3_busy_timeout(c.db(), 0);
      ::_exit(c.exec("INSERT INTO t(x) VALUES('y')") == SQLITE_OK ? 0 : 1);
    }
    EXPECT_EQ(exitStatus(y), 0) << "Y took the free path and wrote";
    sendByte(hGo[1]);
    // E goes on waiting (first row), then commits.
    if (row.eKeepsItsRows) sendByte(eGo[1]);
    sendByte(eGo[1]);
    const int hStatus = forked.reap(h);
    const int eStatus = forked.reap(e);

    Connection after(db);
    const bool eKept = after.text("PRAGMA integrity_check") == "ok" &&
                       after.text("SELECT count(*) FROM t WHERE x = 'e'") == std::to_string(kHoldersRows);
    EXPECT_EQ(eKept, row.eKeepsItsRows) << "E's rows, committed with " << eStatus;
    if (row.eKeepsItsRows) {
      EXPECT_EQ(hStatus, 0);
      EXPECT_EQ(eStatus, 0);
      EXPECT_EQ(after.text("SELECT group_concat(x) FROM t WHERE x NOT IN ('e', 'h', 'y')"), kCommitted);
      EXPECT_EQ(after.text("SELECT group_concat(x) FROM (SELECT x FROM t WHERE x IN ('h', 'y') ORDER BY x)"), "h,y");
    }
  }
}

TEST_F(SQLiteFileTest, WithoutLocksALockMadeWhileABreakerJudgedIsPutBackWhereLinkFails) {
  // A breaker judges a killed writer's lock abandoned; before it moves it
  // aside, a live process's lock takes its place. The breaker finds the
  // moved file is not the one judged and puts it back, on a file system
  // that has no rename without replacing (EINVAL) and whose link() fails
  // (EPERM: no hard links of that kind there) all the same: the live lock
  // is at its path again and nothing is left aside.
  noLocks();
  ASSERT_GT(leaveWriterKilledInAWrite(path), 0);
  const std::string lock = path + ".lock";
  // The breaker's exit status: 1 where its write was not busy, 2 where the
  // live lock is not at its path, 4 where something else was left.
  const pid_t breaker = ::fork();
  ASSERT_GE(breaker, 0);
  if (breaker == 0) {
#ifdef __NR_link
    const std::string probe = dir.file("probe");
    writeFile(probe, "");
    if (!failSystemCall(__NR_link, EPERM) || ::link(path.c_str(), dir.file("linked").c_str()) == 0 ||
        !failRenameWithoutReplace(EINVAL) ||
        ::renameat2(AT_FDCWD, probe.c_str(), AT_FDCWD, dir.file("moved").c_str(), RENAME_NOREPLACE) == 0 ||
        errno != EINVAL || ::unlink(probe.c_str()) != 0) {
      ::_exit(kNoSetting);
    }
#else
    ::_exit(kNoSetting);
#endif
    // This process's own stamp: a live owner.
    const std::string live = ProcessOwner::current().stamp();
    const std::string next = dir.file("next");
    sqlite_internal::setLockJudgedInTurnHookForTesting([&] {
      writeFile(next, live);
      if (::rename(next.c_str(), lock.c_str()) != 0) ::_exit(8);
      sqlite_internal::setLockJudgedInTurnHookForTesting(nullptr);
    });
    int status = 0;
    {
      Connection c(path);
      sqlite3_busy_timeout(c.db(), 0);
      if (c.exec("INSERT INTO t(x) VALUES('after')") != SQLITE_BUSY) status |= 1;
    }
    if (readFile(lock) != live) status |= 2;
    std::vector<std::string> names = namesIn(dir.path());
    std::sort(names.begin(), names.end());
    if (names != std::vector<std::string>{"kept.sqlite", "kept.sqlite-journal", "kept.sqlite.lock"}) status |= 4;
    ::_exit(status);
  }
  const int status = exitStatus(breaker);
  if (status == kNoSetting) GTEST_SKIP() << "link() and renameat2() cannot be made to fail here";
  EXPECT_EQ(status, 0) << "1: the write was not busy, 2: the live lock is not at its path, 4: something was left";
}

TEST_F(SQLiteFileTest, WithoutLocksAnAbandonedLockOfADatabaseThatCannotBeLookedAtStaysAndIsLoggedOnce) {
  // A killed writer's lock is met while the database cannot be looked at
  // (stat fails: here it was renamed while open). No breaker's turn can be
  // named for it, so the lock is not broken: every write is busy, and the
  // log says why once. Once the database is back, the lock is broken.
  noLocks();
  ASSERT_GT(leaveWriterKilledInAWrite(path), 0);
  Connection c(path);
  ASSERT_EQ(c.openCode(), SQLITE_OK);
  sqlite3_busy_timeout(c.db(), 0);
  const std::string moved = dir.file("moved.sqlite");
  ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
  {
    LogCapture log;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(c.exec("INSERT INTO t(x) VALUES('after')"), SQLITE_BUSY);
    int lines = 0;
    for (const std::string& line : log.lines()) {
      lines += line.find(path) != std::string::npos && line.find("the database cannot be looked at") != std::string::npos;
    }
    EXPECT_EQ(lines, 1) << "said once, with the database";
    EXPECT_EQ(brokenLines(log), 0);
    EXPECT_TRUE(std::filesystem::exists(path + ".lock"));
  }
  ASSERT_EQ(::rename(moved.c_str(), path.c_str()), 0);
  EXPECT_EQ(c.exec("INSERT INTO t(x) VALUES('after')"), SQLITE_OK);
  EXPECT_EQ(c.text("SELECT group_concat(x) FROM t"), std::string(kCommitted) + ",after");
}

}  // namespace
}  // namespace pf

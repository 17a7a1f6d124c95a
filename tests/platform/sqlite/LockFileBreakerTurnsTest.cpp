// Breakers of one abandoned lock file take turns, whatever their user,
// network namespace or spelling of the path: one that meets the lock while
// another holds the turn breaks nothing and is busy; another user's turn
// file that is held keeps breakers busy and is named in the log once;
// breakers in a user namespace that maps neither root nor the overflow id
// take their turns in the machine's /tmp and /dev/shm as others do, and in
// no other folder they cannot tell root's, while one laid out as a rootless
// container (a range of ids mapped, the overflow id among them) takes none
// there; and where the machine's /tmp cannot serve, the turn is taken in
// /dev/shm.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/sqlite/internal/BreakerTurns.h"
#include "platform/sqlite/internal/LockFileVFS.h"
#include "tests/platform/sqlite/LockFileTestSupport.h"
#include "tests/support/TestSupport.h"

namespace pf {
namespace {

using namespace sqlite_testing;
using testing::TempDir;
using testing::readFile;
using testing::writeFile;

// Makes socket() fail with EACCES in this process, as a sandbox that
// forbids it does; whether it does now.
bool forbidSockets() {
  if (!failSystemCall(__NR_socket, EACCES)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0) ::close(fd);
  return fd < 0 && errno == EACCES;
}

// The user root becomes before it enters a user namespace, where its own
// ids would be mapped: neither root nor the overflow id.
constexpr uid_t kNamespacedUser = 65533;

// Writes `text` to the file at `file` (a map of a user namespace) in one
// write; whether it could.
bool put(const std::string& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) ::close(fd);
  return ok;
}

// Makes root of this process kNamespacedUser; whether it could (true for
// another user, who stays as it is).
bool leaveRoot() {
  return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(kNamespacedUser) == 0 &&
                              ::setuid(kNamespacedUser) == 0 && ::prctl(PR_SET_DUMPABLE, 1) == 0);
}

// Enters a user namespace that maps this process's user and group alone,
// as `unshare --user --map-current-user` does (root becomes kNamespacedUser
// first), so that the machine's /tmp and /dev/shm show an owner it maps
// neither as root nor as the overflow id; whether it could.
bool enterUserNamespaceWithoutRoot() {
  if (!leaveRoot()) return false;
  const std::string uid = std::to_string(::geteuid());
  const std::string gid = std::to_string(::getegid());
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  return put("/proc/self/setgroups", "deny") && put("/proc/self/uid_map", uid + " " + uid + " 1") &&
         put("/proc/self/gid_map", gid + " " + gid + " 1");
}

// Enters a user namespace laid out as a rootless container's: its root is
// this user (kNamespacedUser, which root becomes first) and its ids from 1
// on are a range of others, the overflow id among them ("0 <user> 1",
// "1 100000 65536"), so that the machine's /tmp and /dev/shm show an owner
// the namespace maps. Only a process privileged outside may write such a
// map: a child forked while this one is still root writes it. Whether it
// could.
bool enterUserNamespaceMappingARange() {
  if (::geteuid() != 0) return false;
  int entered[2];
  if (::pipe(entered) != 0) return false;
  const std::string proc = "/proc/" + std::to_string(::getpid());
  const pid_t writer = ::fork();
  if (writer < 0) return false;
  if (writer == 0) {
    ::close(entered[1]);
    char byte = 0;
    if (::read(entered[0], &byte, 1) != 1) ::_exit(1);
    const std::string map = "0 " + std::to_string(kNamespacedUser) + " 1\n1 100000 65536\n";
    ::_exit(put(proc + "/uid_map", map) && put(proc + "/gid_map", map) ? 0 : 1);
  }
  ::close(entered[0]);
  const bool inside = leaveRoot() && ::unshare(CLONE_NEWUSER) == 0;
  const char byte = 1;
  const bool told = inside && ::write(entered[1], &byte, 1) == 1;
  ::close(entered[1]);  // without the byte: the writer ends
  int status = 0;
  const bool written = ::waitpid(writer, &status, 0) == writer && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return told && written && ::geteuid() == 0;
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
         if (!ownMounts() || ::mount(folder.c_str(), mountPoint.path().c_str(), nullptr, MS_BIND, nullptr) != 0) {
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
      {"a breaker in a user namespace that does not map root",
       [](const std::string& path) { return enterUserNamespaceWithoutRoot() ? path : std::string(); },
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
      skipRow(row.name);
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

TEST_F(SQLiteFileTest, WithoutLocksBreakersInAUserNamespaceTakeTurnsInTheMachinesFoldersAlone) {
  // A breaker in a user namespace that does not map root sees folders of
  // root's, and of every other user the namespace does not map, owned by
  // the overflow id. Where the namespace does not map that id either, the
  // machine's /tmp and /dev/shm, sticky, serve it as they serve breakers
  // outside; a folder of such an owner elsewhere, or a /tmp that others may
  // write without the sticky bit, does not. Where it maps a range of ids
  // with the overflow id among them (a rootless container's layout), that
  // owner may be one of its own users: neither folder serves.
  TempDir own;
  ASSERT_EQ(::chmod(own.path().c_str(), 01777), 0);
  struct stat marker {};
  ASSERT_EQ(::stat(own.path().c_str(), &marker), 0);  // its inode names the turn: no breaker's
  char name[64];
  std::snprintf(name, sizeof name, "/brenoxa-lock-turn-%llx", static_cast<unsigned long long>(marker.st_ino));
  struct Row {
    const char* name;
    // Runs in the breaker's process before it enters the namespace, with
    // mounts of its own; false where that cannot be done here.
    std::function<bool()> prepare;
    std::vector<std::string> folders;  // the turns' folders (none: the machine's)
    int held;                          // where the turn is held: 1 /tmp, 2 /dev/shm, 4 `own`
    const char* why;                   // in what no folder serving says
    std::function<bool()> enter = enterUserNamespaceWithoutRoot;
  };
  const Row rows[] = {
      {"the machine's /tmp and /dev/shm", [] { return true; }, {}, 1 | 2, ""},
      {"a sticky folder of root's other than those",
       [] { return ::geteuid() == 0; },  // else it is this user's, who is mapped
       {own.path()}, 0, "others may replace"},
      {"a /tmp that others may write without the sticky bit",
       [] { return ownMounts() && mountTmpfs("/tmp", 0, "mode=0777"); }, {}, 2, ""},
      {"a namespace that maps a range of ids, the overflow id among them", [] { return true; }, {}, 0,
       "others may replace", enterUserNamespaceMappingARange},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The breaker's exit status: where it held the turn, with 8 where
    // take() said otherwise, and 16 where what it said lacks `why`.
    const pid_t breaker = ::fork();
    ASSERT_GE(breaker, 0);
    if (breaker == 0) {
      if (!row.prepare() || !row.enter()) ::_exit(kNoSetting);
      sqlite_internal::setBreakerTurnFoldersForTesting(row.folders);
      int status = 0;
      {
        sqlite_internal::BreakerTurns turns;
        std::string why;
        const auto result = turns.take(marker.st_ino, &why);
        for (const auto& [bit, folder] : {std::pair{1, std::string("/tmp")}, {2, "/dev/shm"}, {4, own.path()}}) {
          if (std::filesystem::exists(folder + name)) status |= bit;
        }
        if (result != (status != 0 ? sqlite_internal::BreakerTurns::Result::Taken
                                   : sqlite_internal::BreakerTurns::Result::NoPlace)) {
          status |= 8;
        }
        if (why.find(row.why) == std::string::npos) status |= 16;
      }
      ::_exit(status);
    }
    const int status = exitStatus(breaker);
    if (status == kNoSetting) {
      skipRow(row.name);
      continue;
    }
    EXPECT_EQ(status, row.held) << "held in 1: /tmp, 2: /dev/shm, 4: another folder; 8: take() said otherwise, "
                                   "16: not why";
    EXPECT_FALSE(std::filesystem::exists(std::string("/tmp") + name)) << "a turn leaves no file behind";
  }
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
      skipRow(row.name);
      continue;
    }
    EXPECT_EQ(status, 2) << "1: no read and write; broken locks times 2, lines saying no turn times 8";
    Connection after(db);
    EXPECT_EQ(after.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(after.text("SELECT group_concat(x) FROM t"), std::string(kCommitted) + ",after");
  }
}

}  // namespace
}  // namespace pf

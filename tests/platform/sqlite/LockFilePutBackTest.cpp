// A breaker removes only the lock file it judged: what it moved aside and
// finds to be another is put back, so two breakers that share no turn keep
// both their writes, and a lock made while a breaker judged goes back to
// its path even where neither a rename without replacing nor link() can be
// had; where link() refuses a breaker who is not root another user's lock,
// a copy goes back, which its holder keeps as its own, and never over a
// lock made meanwhile. An abandoned lock of a database that cannot be
// looked at is not broken while it cannot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessOwner.h"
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
        skipRow(row.name);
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

TEST_F(SQLiteFileTest, WithoutLocksABreakerWhoMayNotLinkAnotherUsersLockPutsItBackNeverOverANewerOne) {
  // A breaker who is not root judges a killed writer's lock abandoned; it
  // is removed and a live holder, root, takes the database before the
  // breaker moves the lock aside. The breaker finds the moved file is not
  // the one judged and puts it back, on a file system with no rename
  // without replacing (EINVAL), where link() refuses it the holder's file
  // (fs.protected_hardlinks). The lock goes back as it was, and its holder
  // commits and removes it as its own; where another lock is made just
  // before it goes back, that one stays and nothing replaces it.
  noLocks();
  constexpr uid_t kBreaker = 65534;
  struct Row {
    const char* name;
    bool newer;  // a lock is made just before the holder's goes back
  };
  const Row rows[] = {
      {"nothing made meanwhile: the holder's lock goes back", false},
      {"a lock made just before it goes back stays", true},
  };
  // Of a live process, and not the holder's.
  const std::string newer = ProcessOwner::current().stamp();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir rowDir;
    // The breaker may write the folder and the database (not the lock).
    ASSERT_EQ(::chmod(rowDir.path().c_str(), 0777), 0);
    const std::string db = rowDir.file("kept.sqlite");
    const std::string lock = db + ".lock";
    ASSERT_GT(leaveWriterKilledInAWrite(db), 0);
    for (const std::string& file : {db, db + "-journal"}) ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    const std::string probe = rowDir.file("probe");
    writeFile(probe, "");  // root's, 0644: link() refuses it the breaker
    ASSERT_EQ(::chmod(probe.c_str(), 0644), 0);
    Forked forked;
    int judged[2];
    int resume[2];
    ASSERT_TRUE(forked.pipe(judged));
    ASSERT_TRUE(forked.pipe(resume));
    // The breaker's exit status: 1 where its write was not busy.
    const pid_t breaker = forked.fork();
    ASSERT_GE(breaker, 0);
    if (breaker == 0) {
      for (const int fd : {judged[0], resume[1]}) ::close(fd);
      if (::setgid(kBreaker) != 0 || ::setuid(kBreaker) != 0 ||
          ::link(probe.c_str(), rowDir.file("linked").c_str()) == 0 || errno != EPERM ||
          !failRenameWithoutReplace(EINVAL) ||
          ::renameat2(AT_FDCWD, probe.c_str(), AT_FDCWD, rowDir.file("moved").c_str(), RENAME_NOREPLACE) == 0 ||
          errno != EINVAL || ::unlink(probe.c_str()) != 0) {
        ::_exit(kNoSetting);
      }
      sqlite_internal::setLockJudgedInTurnHookForTesting([&] {
        char byte = 1;
        if (::unlink(lock.c_str()) != 0 || ::write(judged[1], &byte, 1) != 1 || ::read(resume[0], &byte, 1) != 1) {
          ::_exit(7);
        }
        sqlite_internal::setLockJudgedInTurnHookForTesting(nullptr);
      });
      bool made = false;
      KeptFiles::setBeforeRenameHookForTesting([&](const std::string&, const std::string& target) {
        if (!row.newer || made || target != lock) return;
        made = true;
        writeFile(lock, newer);
      });
      Connection c(db);
      sqlite3_busy_timeout(c.db(), 0);
      ::_exit(c.exec("INSERT INTO t(x) VALUES('after')") == SQLITE_BUSY ? 0 : 1);
    }
    forked.close(judged[1]);
    forked.close(resume[0]);
    if (!awaitByte(judged[0])) {
      ASSERT_TRUE(writersGone(judged[0])) << "the breaker judged no lock abandoned in 60 s";
      const int status = forked.reap(breaker);
      if (status == kNoSetting) {
        skipRow(row.name);
        continue;
      }
      FAIL() << "the breaker judged no lock abandoned: " << status;
    }
    int ready[2];
    int go[2];
    ASSERT_TRUE(forked.pipe(ready));
    ASSERT_TRUE(forked.pipe(go));
    const pid_t holder = forked.fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      for (const int fd : {judged[0], resume[1], ready[0], go[1]}) ::close(fd);
      holdAndCommit(db, ready[1], go[0], "holder");
    }
    forked.close(ready[1]);
    forked.close(go[0]);
    ASSERT_TRUE(awaitByte(ready[0])) << "the holder took the database";
    const std::string held = readFile(lock);
    sendByte(resume[1]);
    EXPECT_EQ(forked.reap(breaker), 0) << "the breaker's write is busy";
    EXPECT_EQ(readFile(lock), row.newer ? newer : held);
    struct stat st {};
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    if (!row.newer) {
      EXPECT_EQ(st.st_mode & 0777, 0644u) << "others may read it, as before";
    }
    sendByte(go[1]);
    EXPECT_EQ(forked.reap(holder), 0) << "the holder commits";
    std::vector<std::string> names = namesIn(rowDir.path());
    std::sort(names.begin(), names.end());
    // The holder removes its lock; the newer one is not its own.
    const std::vector<std::string> left =
        row.newer ? std::vector<std::string>{"kept.sqlite", "kept.sqlite.lock"} : std::vector<std::string>{"kept.sqlite"};
    EXPECT_EQ(names, left);
    if (row.newer) {
      EXPECT_EQ(readFile(lock), newer);
    }
    KeptFiles::setLockFaultForTesting(nullptr);  // the database as a machine with locks sees it
    Connection after(db);
    EXPECT_EQ(after.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(after.text("SELECT count(*) FROM t WHERE x = 'holder'"), std::to_string(kHoldersRows));
    EXPECT_EQ(after.text("SELECT group_concat(x) FROM t WHERE x <> 'holder'"), kCommitted);
    noLocks();
  }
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

// A breaker that can have no turn breaks an abandoned lock all the same,
// wherever no turn can be had (the log says why once), but only once the
// lock has stood unchanged for its wait while it looked: 2 seconds unless a
// test sets it. So it takes no lock from a turn-holder that judged it first
// and stalls for less than that wait; one that stalls for longer shows what
// a loss then takes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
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
        // The breaker is alone: a short wait where it has no turn (the
        // real one is the next case's).
        sqlite_internal::setNoTurnWaitForTesting(kShortNoTurnWait);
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
        skipRow(row.name);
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

TEST_F(SQLiteFileTest, WithoutLocksABreakerWithNoTurnLetsAnAbandonedLockStandForTwoSecondsFirst) {
  // A killed writer's lock, met where no breaker's turn can be had, is
  // broken only once it has stood unchanged for the wait a breaker keeps
  // unless a test sets it, 2 seconds, looked at again and again meanwhile;
  // then the write succeeds.
  noLocks();
  ASSERT_GT(leaveWriterKilledInAWrite(path), 0);
  sqlite_internal::setBreakerTurnFoldersForTesting({dir.file("no-such-folder")});
  int looks = 0;
  sqlite_internal::setLockLookedAtInTurnHookForTesting([&] { ++looks; });
  LogCapture log;
  Connection c(path);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c.exec("INSERT INTO t(x) VALUES('after')"), SQLITE_OK) << sqlite3_errmsg(c.db());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  sqlite_internal::setLockLookedAtInTurnHookForTesting(nullptr);
  sqlite_internal::setBreakerTurnFoldersForTesting({});
  EXPECT_GE(took.count(), 2.0) << "the lock stood for the whole wait";
  EXPECT_GE(looks, 3) << "one look in the break, then looks while it waits";
  EXPECT_EQ(brokenLines(log), 1);
  EXPECT_EQ(c.text("SELECT group_concat(x) FROM t"), std::string(kCommitted) + ",after");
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

}  // namespace
}  // namespace pf

// SQLite databases on a file system without locks (the lock fault hook
// drives KeptFiles' probe of a folder): the probe's answers and the files
// it leaves (none, however it is killed), and connections that lock with a
// lock file, share one database, take over a database left in WAL mode, and
// break the lock of a process that was killed in a write, and only such a
// lock.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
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
#include "platform/sqlite/internal/LockFileVFS.h"
#include "tests/platform/sqlite/LockFileFixture.h"
#include "tests/support/TestSupport.h"

namespace pf {
namespace {

using namespace sqlite_testing;
using testing::TempDir;
using testing::readFile;
using testing::writeFile;

// Lines of `log` that say locks are not available.
int noLocksLines(const LogCapture& log) {
  int n = 0;
  for (const std::string& line : log.lines()) {
    n += line.find("file locks are not available") != std::string::npos;
  }
  return n;
}

struct ProbeCase {
  const char* name;
  int lockError;  // injected; 0: none
  bool available;
};

TEST(FileLocksProbeTest, OnlyTheErrorsOfAFileSystemWithoutLocksSayThereAreNone) {
  const ProbeCase cases[] = {
      {"locks", 0, true},          {"ENOLCK", ENOLCK, false},   {"ENOSYS", ENOSYS, false},
      {"EOPNOTSUPP", EOPNOTSUPP, false}, {"held by another (EAGAIN)", EAGAIN, true},
      {"EACCES", EACCES, true},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    int asked = 0;
    KeptFiles::setLockFaultForTesting([&](const std::string& path) {
      EXPECT_EQ(FileManager::deletingLastPathComponent(path), dir.path());
      ++asked;
      return c.lockError;
    });
    EXPECT_EQ(KeptFiles::fileLocksAvailable(dir.path()), c.available);
    EXPECT_EQ(KeptFiles::fileLocksAvailable(dir.path() + "/"), c.available);
    EXPECT_EQ(asked, 2) << "no answer is kept while a fault is injected";
    KeptFiles::setLockFaultForTesting(nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the probe's file is gone";
  }
}

TEST(FileLocksProbeTest, TheRealAnswerIsKeptForTheRunAndNoLocksAreSaidOnce) {
  TempDir dir;
  LogCapture log;
  EXPECT_TRUE(KeptFiles::fileLocksAvailable(dir.path()));  // this machine's file system
  // An injected fault answers past the kept answer, which comes back once
  // the fault is gone.
  KeptFiles::setLockFaultForTesting([](const std::string&) { return ENOLCK; });
  EXPECT_FALSE(KeptFiles::fileLocksAvailable(dir.path()));
  EXPECT_FALSE(KeptFiles::fileLocksAvailable(dir.path()));
  KeptFiles::setLockFaultForTesting(nullptr);
  EXPECT_TRUE(KeptFiles::fileLocksAvailable(dir.path()));
  EXPECT_EQ(noLocksLines(log), 1);
  // A folder where no file can be made keeps the normal way.
  EXPECT_TRUE(KeptFiles::fileLocksAvailable(dir.file("missing")));
}

TEST(FileLocksProbeTest, AProbeKilledAtAnyStepLeavesNoFile) {
  struct Case {
    const char* step;  // "lock": in the lock fault hook, as the lock is tried
    bool named;        // the file system has no O_TMPFILE
  };
  const Case cases[] = {{"created", false}, {"lock", false}, {"locked", false},
                        {"created", true},  {"unlinked", true}, {"lock", true}, {"locked", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.named ? ", named" : ""));
    TempDir dir;
    FileManager::setUnnamedFilesUnavailableForTesting(c.named);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string step = c.step;
      KeptFiles::setLockProbeHookForTesting([&](const std::string& at) {
        if (at == step) ::raise(SIGKILL);
      });
      KeptFiles::setLockFaultForTesting([&](const std::string&) {
        if (step == "lock") ::raise(SIGKILL);
        return ENOLCK;
      });
      KeptFiles::fileLocksAvailable(dir.path());
      ::_exit(1);
    }
    ASSERT_TRUE(killed(child));
    const std::vector<std::string> left = namesIn(dir.path());
    if (c.named && std::string(c.step) == "created") {
      // Killed before the name went: it names its owner, which has ended.
      ASSERT_EQ(left.size(), 1u);
      const std::optional<ProcessOwner> owner = ownerOfFileName(left[0], ".lock-probe-");
      ASSERT_TRUE(owner) << left[0];
      EXPECT_EQ(owner->pid, child);
    } else {
      EXPECT_TRUE(left.empty()) << left[0];
    }
    // The next probe there takes it away and leaves nothing of its own.
    KeptFiles::setLockFaultForTesting([](const std::string&) { return ENOLCK; });
    EXPECT_FALSE(KeptFiles::fileLocksAvailable(dir.path()));
    KeptFiles::setLockFaultForTesting(nullptr);
    EXPECT_TRUE(KeptFiles::fileLocksAvailable(dir.path()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
  FileManager::setUnnamedFilesUnavailableForTesting(false);
}

TEST_F(SQLiteFileTest, WithLocksAConnectionIsSQLitesDefault) {
  Connection c(path);
  ASSERT_EQ(c.openCode(), SQLITE_OK);
  EXPECT_EQ(c.vfs(), "unix");
  EXPECT_EQ(c.text("PRAGMA journal_mode=WAL"), "wal");
  Connection memory(":memory:");
  ASSERT_EQ(memory.openCode(), SQLITE_OK);
}

TEST_F(SQLiteFileTest, WithoutLocksConnectionsShareTheDatabaseThroughALockFile) {
  noLocks();
  LogCapture log;
  Connection a(path);
  Connection b(path);
  ASSERT_EQ(a.openCode(), SQLITE_OK);
  ASSERT_EQ(b.openCode(), SQLITE_OK);
  EXPECT_EQ(a.vfs(), "brenoxa-lockfile");
  EXPECT_FALSE(std::filesystem::exists(path + ".lock")) << "no statement runs";
  // WAL needs shared memory: the rollback journal stays.
  EXPECT_EQ(a.text("PRAGMA journal_mode=WAL"), "delete");
  ASSERT_EQ(a.exec("CREATE TABLE t(x); INSERT INTO t VALUES('one')"), SQLITE_OK) << sqlite3_errmsg(a.db());
  EXPECT_EQ(b.text("SELECT group_concat(x) FROM t"), "one");
  ASSERT_EQ(b.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES('two')"), SQLITE_OK) << sqlite3_errmsg(b.db());
  EXPECT_TRUE(std::filesystem::exists(path + ".lock")) << "a transaction holds the lock file";
  // Its own process's lock holds the other connection off.
  sqlite3_busy_timeout(a.db(), 0);
  EXPECT_EQ(a.exec("SELECT count(*) FROM t"), SQLITE_BUSY);
  sqlite3_busy_timeout(a.db(), 30000);
  ASSERT_EQ(b.exec("COMMIT"), SQLITE_OK) << sqlite3_errmsg(b.db());
  EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
  EXPECT_EQ(a.text("SELECT group_concat(x) FROM t"), "one,two");
  EXPECT_EQ(noLocksLines(log), 1);
}

TEST_F(SQLiteFileTest, WithoutLocksADatabaseLeftInWALModeOpensWithAllItsCommits) {
  // A database written in WAL mode where there were locks, its last commit
  // still in the WAL file (copied while its writer held it open, as a
  // writer that was killed leaves it).
  const std::string left = dir.file("left.sqlite");
  {
    Connection writer(path);
    ASSERT_EQ(writer.text("PRAGMA journal_mode=WAL"), "wal");
    ASSERT_EQ(writer.exec("PRAGMA wal_autocheckpoint=0; CREATE TABLE t(x);"
                          "INSERT INTO t VALUES('in the WAL')"),
              SQLITE_OK);
    ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
    std::filesystem::copy_file(path, left);
    std::filesystem::copy_file(path + "-wal", left + "-wal");
  }
  noLocks();
  {
    // A reader, which cannot turn the database over, reads it as it is.
    Connection reader(left, SQLITE_OPEN_READONLY);
    ASSERT_EQ(reader.openCode(), SQLITE_OK) << sqlite3_errmsg(reader.db());
    EXPECT_EQ(reader.text("SELECT group_concat(x) FROM t"), "in the WAL");
    EXPECT_EQ(reader.text("PRAGMA journal_mode"), "wal");
  }
  for (const std::string& file : {path, left}) {
    SCOPED_TRACE(file);
    Connection a(file);
    ASSERT_EQ(a.openCode(), SQLITE_OK) << sqlite3_errmsg(a.db());
    Connection b(file);
    ASSERT_EQ(b.openCode(), SQLITE_OK) << sqlite3_errmsg(b.db());
    EXPECT_EQ(b.text("SELECT group_concat(x) FROM t"), "in the WAL");
    EXPECT_EQ(a.text("PRAGMA journal_mode"), "delete");
    EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
    ASSERT_EQ(a.exec("INSERT INTO t VALUES('after')"), SQLITE_OK) << sqlite3_errmsg(a.db());
    EXPECT_EQ(b.text("SELECT count(*) FROM t"), "2");
  }
}

// A live process of its own for the test (waits to be killed).
class OtherProcess {
 public:
  OtherProcess() : pid_(::fork()) {
    if (pid_ == 0) {
      for (;;) ::pause();
    }
  }
  ~OtherProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;
  pid_t pid() const { return pid_; }
  std::string start() const { return MachineFacts::current().startOf(pid_).value_or(""); }

 private:
  pid_t pid_;
};

const char* const kOtherMachineId = "0123456789abcdef0123456789abcdef";
const char* const kSomeMachineId = "fedcba9876543210fedcba9876543210";

TEST_F(SQLiteFileTest, WithoutLocksOnlyALockWhoseOwnerHasEndedIsBroken) {
  noLocks();
  const OtherProcess other;
  ASSERT_GT(other.pid(), 0);
  ASSERT_FALSE(other.start().empty());
  const ProcessOwner here = ProcessOwner::current();
  // A boot since is proven only where this machine's id can be read.
  const bool idKnown = !here.machineId.empty();
  struct Row {
    const char* name;
    // The lock's owner, from the killed writer's own.
    std::function<void(ProcessOwner& owner)> rewrite;
    bool broken;
  };
  const Row rows[] = {
      {"the owner ended (an earlier build's lock)", [](ProcessOwner&) {}, true},
      {"another process has its id now",
       [&](ProcessOwner& o) {
         o.pid = other.pid();
         o.start = other.start() + "0";
       },
       true},
      {"a boot since",
       [&](ProcessOwner& o) {
         o.pid = other.pid();
         o.start = other.start();
         o.boot = "00000000-1111-2222-3333-444444444444";
       },
       idKnown},
      {"a boot since, the host renamed",
       [&](ProcessOwner& o) {
         o.pid = other.pid();
         o.start = other.start();
         o.boot = "00000000-1111-2222-3333-444444444444";
         o.host = "renamed-" + here.host;
       },
       idKnown},
      {"a live owner",
       [&](ProcessOwner& o) {
         o.pid = other.pid();
         o.start = other.start();
       },
       false},
      {"another machine of the same host name",
       [&](ProcessOwner& o) {
         o.machineId = here.machineId == kOtherMachineId ? kSomeMachineId : kOtherMachineId;
         o.boot = "00000000-1111-2222-3333-444444444444";
       },
       false},
      {"an ended owner's older stamp", [](ProcessOwner& o) { o.olderForm = true; }, false},
  };
  // Where the file system makes files without a name, and where it makes
  // none (NFS): the lock file then goes through a named temporary.
  for (const bool named : {false, true}) {
  FileManager::setUnnamedFilesUnavailableForTesting(named);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (named ? ", named temporaries" : ""));
    TempDir rowDir;
    const std::string db = rowDir.file("kept.sqlite");
    const pid_t writer = leaveWriterKilledInAWrite(db);
    ASSERT_GT(writer, 0);
    std::optional<ProcessOwner> owner = ProcessOwner::fromStamp(readFile(db + ".lock"));
    ASSERT_TRUE(owner) << "the lock names its owner";
    EXPECT_EQ(owner->pid, writer);
    EXPECT_EQ(owner->machineId, here.machineId);
    EXPECT_EQ(owner->boot, here.boot);
    EXPECT_EQ(owner->pidNamespace, here.pidNamespace);
    const ProcessOwner killedWriter = *owner;
    row.rewrite(*owner);
    // The stamp alone, without the tokens: a lock as an earlier build wrote it.
    std::filesystem::remove_all(db + ".lock");
    writeFile(db + ".lock", owner->stamp());
    // A temporary of the lock that a killed process left (a locker's or a
    // breaker's, named after its owner) goes too.
    const std::string temporary = db + ".lock-" + killedWriter.tag() + "-Ab12Cd";
    writeFile(temporary, killedWriter.stamp());

    LogCapture log;
    Connection c(db);
    ASSERT_EQ(c.openCode(), SQLITE_OK);
    if (row.broken) {
      EXPECT_EQ(c.text("SELECT group_concat(x) FROM t"), kCommitted);
      EXPECT_EQ(c.text("PRAGMA integrity_check"), "ok");
      EXPECT_EQ(brokenLines(log), 1);
      EXPECT_FALSE(std::filesystem::exists(db + "-journal")) << "rolled back";
      EXPECT_FALSE(std::filesystem::exists(db + ".lock"));
      ASSERT_EQ(c.exec("INSERT INTO t(x) VALUES('after')"), SQLITE_OK) << sqlite3_errmsg(c.db());
      EXPECT_EQ(namesIn(rowDir.path()).size(), 1u) << "only the database";
    } else {
      sqlite3_busy_timeout(c.db(), 0);
      EXPECT_EQ(c.exec("SELECT count(*) FROM t"), SQLITE_BUSY);
      EXPECT_EQ(readFile(db + ".lock"), owner->stamp()) << "the lock stays as it was";
      EXPECT_TRUE(std::filesystem::exists(db + "-journal"));
      EXPECT_EQ(brokenLines(log), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(temporary));
  }
  }
  FileManager::setUnnamedFilesUnavailableForTesting(false);
}

TEST_F(SQLiteFileTest, WithoutLocksAWriterKilledInAWriteHoldsNoOneUp) {
  noLocks();
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporaries" : "unnamed files");
    FileManager::setUnnamedFilesUnavailableForTesting(named);
    TempDir folder;
    const std::string db = folder.file("kept.sqlite");
    Connection a(db);
    ASSERT_EQ(a.openCode(), SQLITE_OK);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = startWriterKilledInAWrite(db, ready[1]);
    ASSERT_GT(writer, 0);
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer is in its write";
    ::close(ready[0]);
    // Meanwhile the lock is the writer's.
    sqlite3_busy_timeout(a.db(), 0);
    EXPECT_EQ(a.exec("SELECT count(*) FROM t"), SQLITE_BUSY);
    ::kill(writer, SIGKILL);
    ASSERT_TRUE(killed(writer));
    expectKilledInAWrite(db);

    LogCapture log;
    sqlite3_busy_timeout(a.db(), 30000);
    EXPECT_EQ(a.text("SELECT group_concat(x) FROM t"), kCommitted);
    ASSERT_EQ(a.exec("INSERT INTO t(x) VALUES('after')"), SQLITE_OK) << sqlite3_errmsg(a.db());
    EXPECT_EQ(brokenLines(log), 1);

    // And a new process opens it.
    const pid_t next = ::fork();
    ASSERT_GE(next, 0);
    if (next == 0) {
      Connection c(db);
      ::_exit(c.openCode() == SQLITE_OK && c.text("SELECT group_concat(x) FROM t") == std::string(kCommitted) + ",after"
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(next, &status, 0), next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"kept.sqlite"});
  }
  FileManager::setUnnamedFilesUnavailableForTesting(false);
}

TEST_F(SQLiteFileTest, WithoutLocksProcessesThatFindOneAbandonedLockAtOnceBreakItOnce) {
  noLocks();
  const pid_t writer = leaveWriterKilledInAWrite(path);
  ASSERT_GT(writer, 0);
  // Each waits at the gate, then writes a row of its own: each exits with
  // the number of locks it broke (its own log's lines), 9 on a failure.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  constexpr int kProcesses = 6;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(gate[1]);
      char byte = 0;
      if (::read(gate[0], &byte, 1) != 0) ::_exit(9);
      LogCapture log;
      Connection c(path);
      const bool ok = c.openCode() == SQLITE_OK &&
                      c.exec("INSERT INTO t(x) VALUES('by " + std::to_string(i) + "')") == SQLITE_OK;
      ::_exit(ok ? brokenLines(log) : 9);
    }
    children.push_back(child);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // opens the gate for all at once
  int broken = 0;
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 9);
    broken += WEXITSTATUS(status);
  }
  EXPECT_EQ(broken, 1);
  Connection c(path);
  EXPECT_EQ(c.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(c.text("SELECT count(*) FROM t"), std::to_string(3 + kProcesses));
  EXPECT_EQ(c.text("SELECT count(*) FROM t WHERE x = 'uncommitted'"), "0");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"kept.sqlite"});
}

TEST_F(SQLiteFileTest, WithoutLocksALockFileReadBeforeItsOwnerRemovedItLeavesTheNextLockAlone) {
  // A breaker reads the lock file of an owner that then removes it and
  // ends; a live process's lock file takes its place before the breaker
  // judges. The owner read has ended, yet the live lock is neither broken
  // nor moved aside, however briefly (its owner would find no lock file to
  // remove, and another could take the lock meanwhile).
  noLocks();
  {
    Connection c(path);
    ASSERT_EQ(c.exec("CREATE TABLE t(x)"), SQLITE_OK);
  }
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  ProcessOwner ended = ProcessOwner::current();
  ended.pid = gone;
  const OtherProcess other;
  ASSERT_GT(other.pid(), 0);
  ProcessOwner live = ProcessOwner::current();
  live.pid = other.pid();
  live.start = other.start();
  const std::string lock = path + ".lock";
  writeFile(lock, ended.stamp());

  int watch = -1;
  sqlite_internal::setLockLookedAtInTurnHookForTesting([&] {
    if (watch >= 0) return;
    std::filesystem::remove(lock);
    writeFile(lock, live.stamp());
    watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_MOVED_FROM | IN_DELETE), 0);
  });
  LogCapture log;
  Connection c(path);
  sqlite3_busy_timeout(c.db(), 0);
  EXPECT_EQ(c.exec("SELECT count(*) FROM t"), SQLITE_BUSY);
  sqlite_internal::setLockLookedAtInTurnHookForTesting(nullptr);
  ASSERT_GE(watch, 0) << "the breaker looked in its turn";
  EXPECT_EQ(readFile(lock), live.stamp());
  EXPECT_EQ(brokenLines(log), 0);
  const std::string lockName = std::filesystem::path(lock).filename().string();
  alignas(inotify_event) char events[4096];
  const ssize_t n = ::read(watch, events, sizeof events);
  for (ssize_t at = 0; at < n;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    EXPECT_NE(std::string(event->len ? event->name : ""), lockName) << "the live lock file was moved or removed";
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  ::close(watch);
}

// Lines of `log` that say a lock file could not be removed.
int leftLines(const LogCapture& log) {
  int n = 0;
  for (const std::string& line : log.lines()) n += line.find("could not be removed") != std::string::npos;
  return n;
}

TEST_F(SQLiteFileTest, WithoutLocksALockFileThatCannotBeRemovedStaysThisProcesssOwn) {
  noLocks();
  LogCapture log;
  const std::string lock = path + ".lock";
  int failures = 0;  // the removals of the lock file still to fail; -1: every one
  sqlite_internal::setLockFileRemovalFaultForTesting([&](const std::string& at) {
    EXPECT_EQ(at, lock);
    if (failures == 0) return 0;
    if (failures > 0) --failures;
    return EIO;
  });
  Connection a(path);
  Connection b(path);
  ASSERT_EQ(a.exec("CREATE TABLE t(x)"), SQLITE_OK) << sqlite3_errmsg(a.db());
  // No waiting: a connection kept out of the database answers busy at once.
  sqlite3_busy_timeout(a.db(), 0);
  sqlite3_busy_timeout(b.db(), 0);
  int rows = 0;
  const auto write = [&](Connection& c) {
    const int rc = c.exec("INSERT INTO t VALUES(" + std::to_string(++rows) + ")");
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(c.db());
  };

  // The removal fails once: the next statement of the process runs, on the
  // same connection or on another, and removes it.
  for (Connection* next : {&a, &b}) {
    SCOPED_TRACE(next == &a ? "the same connection" : "another connection");
    failures = 1;
    write(a);
    EXPECT_TRUE(std::filesystem::exists(lock)) << "the removal failed";
    write(*next);
    EXPECT_FALSE(std::filesystem::exists(lock)) << "removed by the next statement";
  }
  EXPECT_EQ(leftLines(log), 2);

  // Every removal fails: each statement takes the file up again, and the log
  // says it once.
  failures = -1;
  write(a);
  write(a);
  write(b);
  EXPECT_EQ(b.text("SELECT count(*) FROM t"), std::to_string(rows));
  EXPECT_TRUE(std::filesystem::exists(lock));
  EXPECT_EQ(leftLines(log), 3);
  // Once removals work again, closing the database removes it.
  failures = 0;
  a.close();
  EXPECT_FALSE(std::filesystem::exists(lock));
  EXPECT_EQ(b.text("PRAGMA integrity_check"), "ok");
  sqlite_internal::setLockFileRemovalFaultForTesting(nullptr);
}

// ---- live owners: their lock is honoured, whatever the other sees ----

// Where a process of the live cases runs.
enum class Where {
  Here,                 // beside this one
  OwnNamespace,         // as pid 1 of a pid namespace of its own, with its own /proc
  OwnNamespaceOldProc,  // the same, with /proc still the namespace outside
  OwnNamespaceNoProc,   // the same, with no /proc at all (a sandbox): its facts read as any such process's
  MainThreadEnded,      // beside this one; its main thread ends first
};

// The exit status of a process that could not make its namespace.
constexpr int kNoNamespace = 77;

// Runs `body` in a process of its own, placed as `where` says; the child's
// pid (whose exit status is body's, or kNoNamespace). In a namespace of its
// own the body runs in a grandchild, which the child waits for.
pid_t spawn(Where where, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (where == Where::Here) ::_exit(body());
  if (where == Where::MainThreadEnded) {
    static const std::function<int()>* run;
    run = &body;
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, [](void*) -> void* { ::_exit((*run)()); }, nullptr) != 0) ::_exit(1);
    // The main thread alone ends, as by pthread_exit() (without unwinding
    // through the test's frames).
    ::syscall(SYS_exit, 0);
  }
  const bool ownProc = where == Where::OwnNamespace;
  const bool noProc = where == Where::OwnNamespaceNoProc;
  if (::unshare(CLONE_NEWPID | (ownProc || noProc ? CLONE_NEWNS : 0)) != 0) ::_exit(kNoNamespace);
  const pid_t inner = ::fork();
  if (inner < 0) ::_exit(kNoNamespace);
  if (inner == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if ((ownProc || noProc) && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNoNamespace);
    if (ownProc && ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      ::_exit(kNoNamespace);
    }
    if (noProc && ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0) ::_exit(kNoNamespace);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(inner, &status, 0) != inner || !WIFEXITED(status)) ::_exit(99);
  ::_exit(WEXITSTATUS(status));
}

// The state letter of process `pid` (its thread-group leader).
char stateOf(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

struct LiveCase {
  const char* name;
  Where owner;
  Where writer;
  // The lock's stamp as the writer finds it, from the owner's own ("" for
  // the owner's own).
  std::function<std::string(const ProcessOwner& owner)> stamp;
};

constexpr int kOwnersRows = 300;

// The owner holds a write transaction of kOwnersRows rows whose pages are in
// the database already (cache_size=1) while the writer, another process,
// tries to write a row for two seconds: it must find the database busy, the
// owner must commit, and the database must be whole. False when a
// namespace could not be made.
bool expectLiveOwnerHonoured(const LiveCase& c, const std::string& path) {
  {
    Connection setup(path);
    EXPECT_EQ(setup.exec("CREATE TABLE t(x TEXT, pad BLOB); INSERT INTO t(x) VALUES('before')"), SQLITE_OK);
  }
  int ready[2];
  int go[2];
  EXPECT_EQ(::pipe(ready), 0);
  EXPECT_EQ(::pipe(go), 0);
  const pid_t owner = spawn(c.owner, [&]() -> int {
    ::close(ready[0]);
    ::close(go[1]);
    if (c.owner == Where::MainThreadEnded) {
      const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (stateOf(::getpid()) != 'Z') {
        if (std::chrono::steady_clock::now() > guard) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    Connection db(path);
    const bool ok =
        db.openCode() == SQLITE_OK &&
        db.exec("PRAGMA cache_size=1; BEGIN;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(kOwnersRows) + ") INSERT INTO t SELECT 'owner', randomblob(1000) FROM n") == SQLITE_OK;
    if (!ok) return 3;
    const char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) return 4;
    char got = 0;
    if (::read(go[0], &got, 1) != 1) return 5;
    const int rc = db.exec("COMMIT");
    return rc == SQLITE_OK ? 0 : 10 + (rc & 0xff);
  });
  ::close(ready[1]);
  ::close(go[0]);
  char byte = 0;
  const bool holding = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (!holding) {
    ::close(go[1]);
    const int status = exitStatus(owner);
    if (status == kNoNamespace) return false;
    ADD_FAILURE() << "the owner did not take the lock: " << status;
    return true;
  }
  EXPECT_TRUE(std::filesystem::exists(path + "-journal"));
  EXPECT_GT(std::filesystem::file_size(path), 100u * 1024) << "pages of the owner's write are in the database";
  // The stamp the writer finds: rewritten in place for the writer's try,
  // and the owner's own again before it commits (a process removes only a
  // lock file that names it).
  const std::string ownStamp = readFile(path + ".lock");
  const auto rewrite = [&](const std::string& text) {
    std::ofstream(path + ".lock", std::ios::in | std::ios::out | std::ios::trunc) << text;
  };
  if (c.stamp) {
    const std::optional<ProcessOwner> own = ProcessOwner::fromStamp(ownStamp);
    EXPECT_TRUE(own);
    if (own) rewrite(c.stamp(*own));
  }
  const std::string stamp = readFile(path + ".lock");
  const pid_t writer = spawn(c.writer, [&]() -> int {
    LogCapture log;
    Connection db(path);
    if (db.openCode() != SQLITE_OK) return 2;
    sqlite3_busy_timeout(db.db(), 2000);
    const int rc = db.exec("INSERT INTO t(x) VALUES('writer')");
    return brokenLines(log) > 0 ? 3 : rc;
  });
  const int wrote = exitStatus(writer);
  if (wrote == kNoNamespace) {
    ::close(go[1]);
    exitStatus(owner);
    return false;
  }
  EXPECT_EQ(wrote, SQLITE_BUSY) << "the writer waited and found the database busy (3: it broke the lock)";
  EXPECT_EQ(readFile(path + ".lock"), stamp) << "the lock stays as it was";
  if (c.stamp) rewrite(ownStamp);
  EXPECT_EQ(::write(go[1], &byte, 1), 1);
  ::close(go[1]);
  EXPECT_EQ(exitStatus(owner), 0) << "the owner commits";
  Connection after(path);
  EXPECT_EQ(after.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(after.text("SELECT count(*) FROM t WHERE x = 'owner'"), std::to_string(kOwnersRows));
  EXPECT_EQ(after.text("SELECT count(*) FROM t WHERE x = 'writer'"), "0");
  EXPECT_EQ(after.exec("INSERT INTO t(x) VALUES('after')"), SQLITE_OK) << sqlite3_errmsg(after.db());
  EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
  return true;
}

// An older stamp of `owner`, with its pid and boot as given.
std::string olderStamp(const ProcessOwner& owner, pid_t pid, const std::string& boot) {
  return "machine=" + owner.host + "\nboot=" + boot + "\npid=" + std::to_string(pid) + "\nstart=" + owner.start + "\n";
}

TEST_F(SQLiteFileTest, WithoutLocksALiveOwnersLockIsHonoured) {
  noLocks();
  const std::string otherBoot = "00000000-1111-2222-3333-444444444444";
  const LiveCase cases[] = {
      {"an owner whose main thread has ended", Where::MainThreadEnded, Where::Here, nullptr},
      {"another machine of the same host name", Where::Here, Where::Here,
       [&](const ProcessOwner& o) {
         ProcessOwner there = o;
         there.machineId = o.machineId == kOtherMachineId ? kSomeMachineId : kOtherMachineId;
         there.boot = otherBoot;
         return there.stamp();
       }},
      // As an owner in a pid namespace of its own wrote it: pid 1, which is
      // another process here.
      {"an older stamp of an owner in a pid namespace of its own", Where::Here, Where::Here,
       [&](const ProcessOwner& o) { return olderStamp(o, 1, o.boot); }},
      {"an older stamp of another machine of the same host name", Where::Here, Where::Here,
       [&](const ProcessOwner& o) { return olderStamp(o, o.pid, otherBoot); }},
  };
  for (const LiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    EXPECT_TRUE(expectLiveOwnerHonoured(c, folder.file("kept.sqlite")));
  }
}

TEST_F(SQLiteFileTest, WithoutLocksALiveOwnerAcrossPidNamespacesIsHonoured) {
  noLocks();
  const LiveCase cases[] = {
      {"an owner in a pid namespace of its own", Where::OwnNamespace, Where::Here, nullptr},
      {"an owner in a pid namespace of its own, /proc the one outside", Where::OwnNamespaceOldProc, Where::Here,
       nullptr},
      {"a writer in a pid namespace of its own", Where::Here, Where::OwnNamespace, nullptr},
      {"a writer in a pid namespace of its own, /proc the one outside", Where::Here, Where::OwnNamespaceOldProc,
       nullptr},
      // Both pid 1, neither with a boot, a namespace or a start to read:
      // their stamps but for their tokens are the same text.
      {"an owner and a writer whose facts read alike", Where::OwnNamespaceNoProc, Where::OwnNamespaceNoProc,
       nullptr},
  };
  for (const LiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    if (!expectLiveOwnerHonoured(c, folder.file("kept.sqlite"))) {
      GTEST_SKIP() << "no pid namespace can be made here (unshare or mounting /proc is refused); "
                      "ProcessOwnerTest judges these facts without one";
    }
  }
}

TEST_F(SQLiteFileTest, WithoutLocksOneDatabaseThroughTwoSpellingsOfOtherDevicesIsLockedOnce) {
  // One process reaches the database through its folder and through an
  // overlay of that folder, which shows the same file (its inode number) on
  // another device, as a FUSE view of it does. A connection of the second
  // spelling waits while one of the first holds the lock.
  noLocks();
  TempDir lower;
  TempDir work;
  TempDir view;
  {
    Connection setup(path);
    ASSERT_EQ(setup.exec("CREATE TABLE t(x)"), SQLITE_OK);
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string options = "lowerdir=" + lower.path() + ",upperdir=" + dir.path() + ",workdir=" + work.path();
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("overlay", view.path().c_str(), "overlay", 0, options.c_str()) != 0) {
      ::_exit(kNoNamespace);
    }
    const std::string viewed = view.file("kept.sqlite");
    struct stat here {};
    struct stat there {};
    if (::stat(path.c_str(), &here) != 0 || ::stat(viewed.c_str(), &there) != 0 || here.st_ino != there.st_ino ||
        here.st_dev == there.st_dev) {
      ::_exit(kNoNamespace);
    }
    Connection holder(path);
    Connection other(viewed);
    if (holder.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES('holder')") != SQLITE_OK) ::_exit(2);
    sqlite3_busy_timeout(other.db(), 300);
    if (other.exec("INSERT INTO t VALUES('other')") != SQLITE_BUSY) ::_exit(3);
    if (holder.exec("COMMIT") != SQLITE_OK) ::_exit(4);
    sqlite3_busy_timeout(other.db(), 30000);
    if (other.exec("INSERT INTO t VALUES('other')") != SQLITE_OK) ::_exit(5);
    ::_exit(0);
  }
  const int status = exitStatus(child);
  if (status == kNoNamespace) GTEST_SKIP() << "no overlay showing the folder on another device can be made here";
  EXPECT_EQ(status, 0) << "3: the second spelling's connection did not wait";
  Connection after(path);
  EXPECT_EQ(after.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(after.text("SELECT group_concat(x) FROM t"), "holder,other");
}

TEST_F(SQLiteFileTest, WithoutLocksASlowRemovalHoldsUpNoOtherDatabaseNorAForkedChild) {
  // The removal of one database's lock file is slow (a hung server) until
  // the test lets it end. Meanwhile another database is written, and a
  // child forked meanwhile opens and writes it.
  noLocks();
  TempDir other;
  const std::string second = other.file("second.sqlite");
  for (const std::string& db : {path, second}) {
    Connection setup(db);
    ASSERT_EQ(setup.exec("CREATE TABLE t(x)"), SQLITE_OK);
  }
  std::atomic<bool> slowing{false};
  std::atomic<bool> released{false};
  sqlite_internal::setLockFileRemovalFaultForTesting([&](const std::string& at) {
    if (at != path + ".lock") return 0;
    slowing = true;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!released && std::chrono::steady_clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  });
  std::atomic<bool> slowDone{false};
  std::thread slow([&] {
    Connection c(path);
    EXPECT_EQ(c.exec("INSERT INTO t VALUES('slow')"), SQLITE_OK);
    slowDone = true;
  });
  // Whether `done` answers true within 30 s.
  const auto waitFor = [](const std::function<bool()>& done) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() > guard) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  EXPECT_TRUE(waitFor([&] { return slowing.load(); })) << "the removal started";

  std::atomic<bool> wrote{false};
  std::thread fast([&] {
    Connection c(second);
    wrote = c.exec("INSERT INTO t VALUES('fast')") == SQLITE_OK;
  });
  EXPECT_TRUE(waitFor([&] { return wrote.load(); })) << "the other database is written while the removal lasts";
  // The fork comes once that thread is done with SQLite, whose own
  // allocator's mutex a fork may not find held; the slow removal's thread
  // is in the removal alone.
  if (wrote) fast.join();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Connection c(second);
    ::_exit(c.exec("INSERT INTO t VALUES('child')") == SQLITE_OK ? 0 : 1);
  }
  int status = -1;
  EXPECT_TRUE(waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; })) << "the child ended";
  if (status == -1) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child wrote";
  EXPECT_FALSE(slowDone.load()) << "the removal was still slow meanwhile";
  released = true;
  if (fast.joinable()) fast.join();
  slow.join();
  sqlite_internal::setLockFileRemovalFaultForTesting(nullptr);
  Connection after(second);
  EXPECT_EQ(after.text("SELECT group_concat(x) FROM t"), "fast,child");
}

}  // namespace
}  // namespace pf

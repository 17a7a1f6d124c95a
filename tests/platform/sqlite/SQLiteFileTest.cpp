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
#include "tests/support/TestSupport.h"

namespace pf {
namespace {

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

class Connection {
 public:
  explicit Connection(const std::string& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    rc_ = SQLiteFile::open(path, &db_, flags);
    if (db_) sqlite3_busy_timeout(db_, 30000);
  }
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void close() {
    sqlite3_close(db_);
    db_ = nullptr;
  }
  int openCode() const { return rc_; }
  sqlite3* db() const { return db_; }
  int exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  // The first column of the first row of `sql`, as text ("" without one).
  std::string text(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      out = t ? reinterpret_cast<const char*>(t) : "";
    }
    sqlite3_finalize(st);
    return out;
  }
  std::string vfs() {
    char* name = nullptr;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_VFSNAME, &name);
    std::string out = name ? name : "";
    sqlite3_free(name);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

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

// Whether the child `pid` was killed by SIGKILL.
bool killed(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  return out;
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

class SQLiteFileTest : public ::testing::Test {
 protected:
  void noLocks() {
    KeptFiles::setLockFaultForTesting([](const std::string&) { return ENOLCK; });
  }
  void TearDown() override { KeptFiles::setLockFaultForTesting(nullptr); }

  TempDir dir;
  std::string path = dir.file("kept.sqlite");
};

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

// Rows a writer committed before it was killed.
const char* const kCommitted = "one,two,three";

// Forks a writer that commits kCommitted to the database at `path` (on a
// file system without locks), then starts writing far more than SQLite's
// cache holds (cache_size=1), so that SQLite writes pages of it into the
// database before it commits: the journal beside it is hot. There the
// writer ends: killed by itself, or, given `ready`, after saying so through
// it, waiting to be killed.
pid_t startWriterKilledInAWrite(const std::string& path, int ready = -1) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  Connection c(path);
  bool ok = c.openCode() == SQLITE_OK && c.exec("CREATE TABLE t(x TEXT, pad BLOB)") == SQLITE_OK;
  for (const char* row : {"one", "two", "three"}) {
    ok = ok && c.exec(std::string("INSERT INTO t(x) VALUES('") + row + "')") == SQLITE_OK;
  }
  ok = ok && c.exec("PRAGMA cache_size=1; BEGIN;"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                    " INSERT INTO t SELECT 'uncommitted', randomblob(1000) FROM n") == SQLITE_OK;
  if (!ok) ::_exit(2);
  if (ready >= 0) {
    const char byte = 1;
    if (::write(ready, &byte, 1) != 1) ::_exit(3);
    for (;;) ::pause();
  }
  ::raise(SIGKILL);
  ::_exit(4);
}

// What the writer left: a lock file, and a hot journal beside a database
// that already holds pages of the write.
void expectKilledInAWrite(const std::string& path) {
  ASSERT_TRUE(std::filesystem::is_regular_file(path + ".lock"));
  ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
  EXPECT_GT(std::filesystem::file_size(path + "-journal"), 0u);
  EXPECT_GT(std::filesystem::file_size(path), 100u * 1024) << "pages of the write are in the database";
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

int brokenLines(const LogCapture& log) {
  int n = 0;
  for (const std::string& line : log.lines()) n += line.find("broke the lock of") != std::string::npos;
  return n;
}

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
      {"the owner ended", [](ProcessOwner&) {}, true},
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
    const pid_t writer = startWriterKilledInAWrite(db);
    ASSERT_GT(writer, 0);
    ASSERT_TRUE(killed(writer));
    expectKilledInAWrite(db);
    std::optional<ProcessOwner> owner = ProcessOwner::fromStamp(readFile(db + ".lock"));
    ASSERT_TRUE(owner) << "the lock names its owner";
    EXPECT_EQ(owner->pid, writer);
    EXPECT_EQ(owner->machineId, here.machineId);
    EXPECT_EQ(owner->boot, here.boot);
    EXPECT_EQ(owner->pidNamespace, here.pidNamespace);
    const ProcessOwner killedWriter = *owner;
    row.rewrite(*owner);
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
  const pid_t writer = startWriterKilledInAWrite(path);
  ASSERT_GT(writer, 0);
  ASSERT_TRUE(killed(writer));
  expectKilledInAWrite(path);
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
  if (::unshare(CLONE_NEWPID | (ownProc ? CLONE_NEWNS : 0)) != 0) ::_exit(kNoNamespace);
  const pid_t inner = ::fork();
  if (inner < 0) ::_exit(kNoNamespace);
  if (inner == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (ownProc && (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)) {
      ::_exit(kNoNamespace);
    }
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(inner, &status, 0) != inner || !WIFEXITED(status)) ::_exit(99);
  ::_exit(WEXITSTATUS(status));
}

int exitStatus(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

// Forks a process that holds a write transaction of kHoldersRows rows on
// `path`, whose pages are in the database already (cache_size=1): it says
// so through `ready`, commits once a byte comes through `go`, and exits
// with 0 when the commit succeeded.
constexpr int kHoldersRows = 300;
pid_t startHolder(const std::string& path, int ready, int go, const char* row = "holder") {
  const pid_t child = ::fork();
  if (child != 0) return child;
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
       [&](Connection&, Connection&) { writeFile(lock, ProcessOwner::current().stamp()); }},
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

// The exit status of a breaker whose setting could not be made here.
constexpr int kNoSetting = 126;

// Makes socket() fail with EACCES in this process, as a sandbox that
// forbids it does; whether it does now.
bool forbidSockets() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    return false;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0) ::close(fd);
  return fd < 0 && errno == EACCES;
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
    const pid_t writer = startWriterKilledInAWrite(db);
    ASSERT_GT(writer, 0);
    ASSERT_TRUE(killed(writer));
    expectKilledInAWrite(db);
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
    int inTurn[2];
    int resume[2];
    int holding[2];
    int commit[2];
    ASSERT_EQ(::pipe(inTurn), 0);
    ASSERT_EQ(::pipe(resume), 0);
    ASSERT_EQ(::pipe(holding), 0);
    ASSERT_EQ(::pipe(commit), 0);
    const pid_t slow = ::fork();
    ASSERT_GE(slow, 0);
    if (slow == 0) {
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
    ::close(inTurn[1]);
    ::close(resume[0]);
    ::close(holding[1]);
    ::close(commit[0]);
    ASSERT_TRUE(awaitByte(inTurn[0])) << "the slow breaker is in its turn";

    const int meanwhile = other(0);
    if (meanwhile == kNoSetting) {
      sendByte(resume[1]);
      sendByte(commit[1]);
      for (const int fd : {inTurn[0], resume[1], holding[0], commit[1]}) ::close(fd);
      EXPECT_EQ(exitStatus(slow), 1);
      std::cout << "[ SKIPPED ] " << row.name << ": the setting cannot be made here\n";
      continue;
    }
    EXPECT_EQ(meanwhile, SQLITE_BUSY) << "no turn, nothing broken (" << kLookedInTurn << ": it looked in a turn of its own, "
                                      << kBroke << ": it broke the lock)";
    sendByte(resume[1]);
    ASSERT_TRUE(awaitByte(holding[0])) << "the slow breaker broke the lock and holds";
    EXPECT_EQ(other(300), SQLITE_BUSY) << "no write while the lock's holder holds";
    sendByte(commit[1]);
    EXPECT_EQ(exitStatus(slow), 1) << "it broke the lock once and committed";
    EXPECT_EQ(other(30000), SQLITE_OK);
    for (const int fd : {inTurn[0], resume[1], holding[0], commit[1]}) ::close(fd);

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

TEST_F(SQLiteFileTest, WithoutLocksABreakerThatCanTakeNoTurnBreaksNothingAndSaysWhyOnce) {
  noLocks();
  struct Row {
    const char* name;
    // Makes `folder` (empty, this user's) unfit for turns on the database
    // at `db`.
    std::function<void(const std::string& folder, const std::string& db)> spoil;
    const char* why;  // in the log line
  };
  const Row rows[] = {
      {"a folder that others may write, without the sticky bit",
       [](const std::string& folder, const std::string&) { ::chmod(folder.c_str(), 0777); }, "others may replace"},
      {"no such folder",
       [](const std::string& folder, const std::string&) { std::filesystem::remove(folder); },
       "No such file or directory"},
      {"the turn's file is a symbolic link",
       [](const std::string& folder, const std::string& db) {
         std::filesystem::create_symlink(folder + "/elsewhere", turnFileOf(db, folder));
       },
       "Too many levels of symbolic links"},
      {"the turn's file is a folder",
       [](const std::string& folder, const std::string& db) {
         std::filesystem::create_directory(turnFileOf(db, folder));
       },
       "not a plain file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir rowDir;
    TempDir turns;
    const std::string db = rowDir.file("kept.sqlite");
    const pid_t writer = startWriterKilledInAWrite(db);
    ASSERT_GT(writer, 0);
    ASSERT_TRUE(killed(writer));
    expectKilledInAWrite(db);
    const std::string stamp = readFile(db + ".lock");
    row.spoil(turns.path(), db);
    sqlite_internal::setBreakerTurnFolderForTesting(turns.path());
    {
      LogCapture log;
      Connection c(db);
      sqlite3_busy_timeout(c.db(), 0);
      EXPECT_EQ(c.exec("SELECT count(*) FROM t"), SQLITE_BUSY);
      EXPECT_EQ(c.exec("SELECT count(*) FROM t"), SQLITE_BUSY);
      EXPECT_EQ(readFile(db + ".lock"), stamp) << "the lock stands";
      EXPECT_TRUE(std::filesystem::exists(db + "-journal"));
      EXPECT_EQ(brokenLines(log), 0);
      int said = 0;
      for (const std::string& line : log.lines()) {
        if (line.find("no breaker's turn can be had") == std::string::npos) continue;
        ++said;
        EXPECT_NE(line.find(row.why), std::string::npos) << line;
      }
      EXPECT_EQ(said, 1);
    }
    // Where turns can be had again, it is broken once.
    sqlite_internal::setBreakerTurnFolderForTesting("");
    LogCapture log;
    Connection c(db);
    EXPECT_EQ(c.text("SELECT group_concat(x) FROM t"), kCommitted);
    EXPECT_EQ(brokenLines(log), 1);
  }
}

}  // namespace
}  // namespace pf

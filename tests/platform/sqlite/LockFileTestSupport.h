// What the tests of lock files share beyond LockFileFixture.h: children
// and pipes that end with the test, a holder of a write transaction, the
// system calls and mounts a child's setting is made of (a seccomp filter,
// a /tmp of its own), the breakers' turn files, and a short wait for a
// breaker with no turn.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "tests/platform/sqlite/LockFileFixture.h"

namespace pf::sqlite_testing {

// Reads a byte from `fd`, waiting at most 60 s; whether one came.
inline bool awaitByte(int fd) {
  pollfd p{fd, POLLIN, 0};
  char byte = 0;
  return ::poll(&p, 1, 60000) == 1 && ::read(fd, &byte, 1) == 1;
}

inline void sendByte(int fd) {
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
inline constexpr int kHoldersRows = 300;
[[noreturn]] inline void holdAndCommit(const std::string& path, int ready, int go, const char* row) {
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
inline pid_t startHolder(const std::string& path, int ready, int go, const char* row = "holder") {
  const pid_t child = ::fork();
  if (child != 0) return child;
  holdAndCommit(path, ready, go, row);
}

// The exit status of a child whose setting could not be made here: above
// every status the tests encode (each fits in seven bits) and every
// status exitStatus gives a child ended by a signal (128 + its number).
inline constexpr int kNoSetting = 250;

// Makes the system call `number` fail with `error` in this process from
// now on; whether it could.
inline bool failSystemCall(unsigned number, int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The breaker's turn file for the database at `path` (breakers of every
// version from now on meet there).
inline std::string turnFileOf(const std::string& path, const std::string& folder = "/tmp") {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  char name[64];
  std::snprintf(name, sizeof name, "/brenoxa-lock-turn-%llx", static_cast<unsigned long long>(st.st_ino));
  return folder + name;
}

// Makes this process's mounts its own (a mount namespace, nothing shared
// back); whether it could.
inline bool ownMounts() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Mounts a tmpfs at `folder` with `options`; whether it could.
inline bool mountTmpfs(const std::string& folder, unsigned long flags, const char* options) {
  return ::mount("tmpfs", folder.c_str(), "tmpfs", flags, options) == 0;
}

// Gives this process a /tmp of its own, a tmpfs mounted with `flags` and
// `options` (read-only: MS_RDONLY; full: no inode left), with the folder of
// the database at `db` bound in where it lay under the machine's /tmp, as a
// sandbox or a service with a private /tmp has it; whether it could.
inline bool ownTmp(const std::string& db, unsigned long flags, const std::string& options, bool full = false) {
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

// Lines of `log` that say no breaker's turn can be had, and whether each
// says `why`.
inline int noTurnLines(const LogCapture& log, const std::string& why, bool* saysWhy) {
  int n = 0;
  for (const std::string& line : log.lines()) {
    if (line.find("no breaker's turn can be had") == std::string::npos) continue;
    ++n;
    *saysWhy = *saysWhy && line.find(why) != std::string::npos;
  }
  return n;
}

// A wait for a breaker with no turn (sqlite_internal::setNoTurnWaitForTesting)
// where it is the only breaker, so that nothing else can move the lock while
// it waits: short, so that the cases that break many locks without a turn
// do not each spend the real wait.
inline constexpr double kShortNoTurnWait = 0.01;

// Says that the row `name` of a case is passed over: its setting cannot be
// made here (no namespaces, no other user, ...).
inline void skipRow(const std::string& name) {
  std::cout << "[ SKIPPED ] " << name << ": the setting cannot be made here\n";
}

}  // namespace pf::sqlite_testing

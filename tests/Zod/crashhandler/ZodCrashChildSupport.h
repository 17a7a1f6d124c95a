// Runs the crash child in a home of the test's own, and saves what it left
// as the next start would.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Zod/crash/internal/ZodCrashCapture.h"
#include "Zod/crash/ZodRawRecordReader.h"
#include "Zod/crash/ZodCrashHandler.h"
#include "Zod/crash/ZodCrashRecovery.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/protocol/ZodExpObj.h"
#include "tests/support/TestSupport.h"

// Runs the crash child as a process of its own with its output sent to files, lists the raw
// records it left, and then plays the next start over the same store. A test calls runChild first,
// which waits until the child is gone, may then look at the records with rawFiles, and last builds
// a NextStart, which saves them. What links these steps is the home directory: the child's output
// goes there, and rawFiles and NextStart both work in its store folder.
extern char** environ;

namespace zod::testing {

struct ChildRun {
  bool signalled = false;
  int signal = 0;
  // Stays -1 when there was no normal exit: the child was not started or died by a signal.
  int exitCode = -1;
  bool hung = false;  // ended by the test's guard
  std::string out;
  std::string err;
};

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The child with `args` under BRENOXA_HOME (the test's home), its output in files.
inline ChildRun runChild(const std::string& home, const std::vector<std::string>& args) {
  const std::string outPath = home + "/child.out";
  const std::string errPath = home + "/child.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all{ZOD_CRASH_CHILD};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of all, so all must not grow or change until the child is
  // spawned.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ChildRun run;
  if (posix_spawn(&pid, ZOD_CRASH_CHILD, &actions, nullptr, argv.data(), environ) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  // A child that hangs in its crash handler is ended after 60 s (and is
  // seen as killed by SIGKILL, which no case expects).
  int status = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // With WNOHANG a result of 0 means the child still runs, and an interrupted call is tried
    // again; both go on to the time check and a 10 ms sleep.
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() > giveUp) {
      ::kill(pid, SIGKILL);
      // The killed child is still waited for, so that no zombie stays and status holds its
      // SIGKILL.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      run.hung = true;
      break;
    }
    ::usleep(10000);
  }
  run.signalled = WIFSIGNALED(status);
  run.signal = run.signalled ? WTERMSIG(status) : 0;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readAll(outPath);
  run.err = readAll(errPath);
  return run;
}

inline std::string storeFolder(const std::string& home) { return home + "/Documents/.vidize"; }

inline std::vector<std::string> rawFiles(const std::string& home, const std::string& suffix = stage::kRawSuffix) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing store folder sets ec, which ends the loop at once and gives an empty list.
  for (std::filesystem::directory_iterator it(storeFolder(home), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(stage::kRawPrefix, 0) == 0 && name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(name);
    }
  }
  // Directory order is unspecified; sorting makes indexes such as files[0] repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// A start over the child's store: the raw records saved, then every stored record.
class NextStart {
 public:
  explicit NextStart(const std::string& home) {
    store_ = std::make_unique<ZodFilePersistHandler>(storeFolder(home));
    store_->setVersionChangedSource([] { return false; });
    // The store must be in place before the recovery on the next line, which saves through the
    // shared handler.
    ZodCrashHandler::sharedInstance().setStoreForTesting(store_.get());
    saved_ = ZodCrashRecovery::recoverPendingCrashes();
    store_->loadAllDatas();
    store_->waitForPendingJobs();
  }
  // Runs before store_ is destroyed, so the shared handler is not left with a dangling pointer.
  ~NextStart() { ZodCrashHandler::sharedInstance().setStoreForTesting(nullptr); }
  int saved() const { return saved_; }
  std::vector<std::shared_ptr<ZodExpObj>> records() { return store_->getAllCrashed(100); }
  ZodFilePersistHandler& store() { return *store_; }

 private:
  std::unique_ptr<ZodFilePersistHandler> store_;
  int saved_ = 0;
};

inline std::string text(const pf::Value& v) { return v.isString() ? v.string() : std::string("<none>"); }

}  // namespace zod::testing

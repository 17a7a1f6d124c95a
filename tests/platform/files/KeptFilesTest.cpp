// Kept files the app reads at start and rewrites later: one that cannot be
// read is left as it is for the run, one that cannot be parsed is set aside,
// and the temporaries of writes that were killed do not outlive the next
// start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestSupport.h"

namespace pf {
namespace {

using testing::ScopedHome;
using testing::TempDir;
using testing::readFile;
using testing::writeFile;

// A defaults file as a previous run left it.
std::string defaultsBytes(const Value& values) {
  Data bytes = PropertyList::write(values, PlistFormat::Binary);
  return std::string(bytes.begin(), bytes.end());
}

std::size_t linesWith(const std::vector<std::string>& lines, const std::vector<std::string>& parts) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return std::all_of(parts.begin(), parts.end(),
                       [&](const std::string& p) { return line.find(p) != std::string::npos; });
  }));
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Runs `body` in a child process and answers how it ended: the exit code,
// or 128 + the signal that ended it. The child gives up after 60 s.
int inChild(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    body();
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The names in `dir` that are temporaries of atomic writes.
std::vector<std::string> temporariesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& name : FileManager::contentsOfDirectory(dir)) {
    if (KeptFiles::isAtomicWriteTemporaryName(name)) out.push_back(name);
  }
  return out;
}

class KeptFilesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    KeptFiles::setReadFaultForTesting(nullptr);
    KeptFiles::setLockFaultForTesting(nullptr);
    KeptFiles::setBeforeRenameHookForTesting(nullptr);
    KeptFiles::forgetHeldFilesForTesting();
  }
};

TEST_F(KeptFilesTest, DefaultsFileThatCannotBeReadIsCutShortOrEmpty) {
  const std::string good = defaultsBytes(Value::dictionary({{"userName", "dealer7"}, {"pay_cache_key", "<doc/>"}}));
  struct Case {
    const char* name;
    std::string content;
    int readError;  // injected on every read of the file, 0: none
    enum { Unchanged, SetAside, Replaced } outcome;
    std::vector<std::string> logged;  // parts of the one line that says what happened
  };
  const std::vector<Case> cases = {
      {"no permission", good, EACCES, Case::Unchanged, {"cannot read kept file", "Permission denied"}},
      {"I/O error", good, EIO, Case::Unchanged, {"cannot read kept file", "Input/output error"}},
      {"no descriptor left", good, EMFILE, Case::Unchanged, {"cannot read kept file", "Too many open files"}},
      {"system table full", good, ENFILE, Case::Unchanged, {"cannot read kept file", "Too many open files in system"}},
      {"cut short", good.substr(0, good.size() - 9), 0, Case::SetAside, {"cannot be parsed", "set aside as"}},
      {"not a property list", "not a plist at all", 0, Case::SetAside, {"cannot be parsed", "set aside as"}},
      {"not a dictionary", "<plist><array/></plist>", 0, Case::SetAside, {"cannot be parsed", "set aside as"}},
      {"empty", "", 0, Case::Replaced, {"empty defaults file", "starting afresh"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string path = t.file("com.brenoxa.mobile.plist");
    writeFile(path, c.content);
    KeptFiles::forgetHeldFilesForTesting();
    KeptFiles::setReadFaultForTesting([&](const std::string& p) { return p == path ? c.readError : 0; });
    LogCapture log;
    {
      UserDefaults d(path);  // a start
      d.setString("TS", "1700000000");
      d.setString("other", "x");
      EXPECT_EQ(d.stringForKey("TS"), "1700000000");  // the run goes on in memory
      if (c.outcome == Case::Unchanged) {
        EXPECT_FALSE(d.synchronize());
      }
    }
    KeptFiles::setReadFaultForTesting(nullptr);
    EXPECT_EQ(linesWith(log.lines(), c.logged), 1u) << "logged once, with the file";
    EXPECT_EQ(linesWith(log.lines(), {path}), 1u);
    const std::string aside = path + ".corrupt";
    switch (c.outcome) {
      case Case::Unchanged:
        EXPECT_EQ(readFile(path), c.content);
        EXPECT_FALSE(exists(aside));
        break;
      case Case::SetAside:
        EXPECT_EQ(readFile(aside), c.content);  // every byte, for whoever can mend it
        EXPECT_EQ(UserDefaults(path).stringForKey("TS"), "1700000000");
        break;
      case Case::Replaced:
        EXPECT_FALSE(exists(aside));
        EXPECT_EQ(UserDefaults(path).stringForKey("TS"), "1700000000");
        break;
    }
  }
}

TEST_F(KeptFilesTest, DefaultsUnreadableToTheUserRunningTheAppStayAsTheyAre) {
  // The real error rather than an injected one: a child that is not root
  // cannot even reach the file in the test's private folder.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  TempDir t;
  const std::string path = t.file("prefs.plist");
  const std::string stored = defaultsBytes(Value::dictionary({{"userName", "dealer7"}}));
  writeFile(path, stored);
  const int ended = inChild([&] {
    LogCapture log;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    UserDefaults d(path);
    d.setString("userName", "someone else");
    if (d.stringForKey("userName") != "someone else") ::_exit(3);
    if (linesWith(log.lines(), {"cannot read kept file", path, "Permission denied"}) != 1) ::_exit(4);
    ::_exit(0);
  });
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(readFile(path), stored);
}

TEST_F(KeptFilesTest, TheNewestUnparsableCopyIsKept) {
  TempDir t;
  const std::string path = t.file("prefs.plist");
  for (const std::string junk : {"first damage", "second damage"}) {
    writeFile(path, junk);
    UserDefaults d(path);
    d.setInteger("n", 1);
    EXPECT_EQ(readFile(path + ".corrupt"), junk);
  }
}

TEST_F(KeptFilesTest, OnlyTheTemporariesNoWriterHoldsGo) {
  TempDir t;
  const std::vector<std::string> others = {
      "prefs.plist", ".prefs.plist.tmp-abc12", ".prefs.plist.tmp-abc1234", "prefs.plist.tmp-abc123",
      ".prefs.plist.tmp-abc_12", "..tmp-abcdef", ".prefs.plist.corrupt"};
  for (const std::string& name : others) writeFile(t.file(name), "keep me");
  writeFile(t.file(".prefs.plist.tmp-Ab3xYz"), "left by a killed writer");
  // A directory of that name is nobody's temporary file.
  ASSERT_EQ(::mkdir(t.file(".dir.plist.tmp-Qq1234").c_str(), 0700), 0);
  // A writer at work holds its temporary.
  std::string live = t.file(".other.plist.tmp-XXXXXX");
  const int fd = KeptFiles::createWriterTemporary(&live);
  ASSERT_GE(fd, 0);

  EXPECT_EQ(KeptFiles::removeAbandonedTemporaries(t.path(), KeptFiles::isAtomicWriteTemporaryName), 1u);
  EXPECT_FALSE(exists(t.file(".prefs.plist.tmp-Ab3xYz")));
  EXPECT_TRUE(exists(live));
  EXPECT_TRUE(exists(t.file(".dir.plist.tmp-Qq1234")));
  for (const std::string& name : others) EXPECT_EQ(readFile(t.file(name)), "keep me") << name;
  ::close(fd);
  EXPECT_EQ(KeptFiles::removeAbandonedTemporaries(t.path(), KeptFiles::isAtomicWriteTemporaryName), 1u);
  EXPECT_FALSE(exists(live));
}

// Where the file system keeps no locks nothing proves a temporary abandoned:
// a writer on another machine sharing the home may still be at work on it.
TEST_F(KeptFilesTest, WithoutLocksTheSweepLeavesEveryTemporary) {
  TempDir t;
  const std::vector<std::string> temporaries = {".prefs.plist.tmp-Ab3xYz", ".other.plist.tmp-Qq1234"};
  for (const std::string& name : temporaries) writeFile(t.file(name), "a writer's");
  KeptFiles::setLockFaultForTesting([](const std::string&) { return ENOLCK; });
  LogCapture log;
  EXPECT_EQ(KeptFiles::removeAbandonedTemporaries(t.path(), KeptFiles::isAtomicWriteTemporaryName), 0u);
  for (const std::string& name : temporaries) EXPECT_EQ(readFile(t.file(name)), "a writer's") << name;
  EXPECT_EQ(linesWith(log.lines(), {"file locks are not available", t.path(), "No locks available"}), 1u);
}

// A damaged file is set aside only while it is still the file at its path:
// whatever replaced it since it was read stays where it is, and so does a
// copy set aside already.
TEST_F(KeptFilesTest, OnlyTheFileThatWasReadIsSetAside) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> meanwhile;
    KeptFiles::SetAsideResult result;
    std::string atPath;  // "-": nothing there
    std::string aside;   // "-": no copy set aside
  };
  const auto fresh = [](const std::string& path) {
    ASSERT_TRUE(FileManager::replaceFileAtomically(path, Data{'f', 'r', 'e', 's', 'h'}, 0600));
  };
  const std::vector<Case> cases = {
      {"still the file read", [](const std::string&) {}, KeptFiles::SetAsideResult::SetAside, "-", "damaged"},
      {"set aside and written anew by another process",
       [&](const std::string& path) {
         const KeptFiles::KeptFile theirs = KeptFiles::readKeptFile(path);
         ASSERT_EQ(KeptFiles::setAsideCorruptFile(path, theirs.identity, "test"),
                   KeptFiles::SetAsideResult::SetAside);
         fresh(path);
       },
       KeptFiles::SetAsideResult::Changed, "fresh", "damaged"},
      {"replaced by another writer", fresh, KeptFiles::SetAsideResult::Changed, "fresh", "-"},
      {"rewritten in place", [](const std::string& path) { writeFile(path, "damaged too"); },
       KeptFiles::SetAsideResult::Changed, "damaged too", "-"},
      {"removed", [](const std::string& path) { ::unlink(path.c_str()); }, KeptFiles::SetAsideResult::Changed, "-",
       "-"},
      // After the look, before the move: the set-aside locks the file it
      // looked at in between, and the other writer's file is put in its place
      // right then. The move takes the other writer's file, which goes back.
      {"replaced between the look and the move",
       [&](const std::string& path) {
         auto replaced = std::make_shared<bool>(false);
         KeptFiles::setLockFaultForTesting([=](const std::string& locked) {
           if (locked == path && !*replaced) {
             *replaced = true;
             fresh(path);
           }
           return 0;
         });
       },
       KeptFiles::SetAsideResult::Changed, "fresh", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string path = t.file("prefs.plist");
    writeFile(path, "damaged");
    const KeptFiles::KeptFile kept = KeptFiles::readKeptFile(path);
    ASSERT_EQ(kept.status, KeptFiles::KeptFileStatus::Read);
    c.meanwhile(path);
    EXPECT_EQ(KeptFiles::setAsideCorruptFile(path, kept.identity, "test"), c.result);
    EXPECT_EQ(exists(path) ? readFile(path) : "-", c.atPath);
    EXPECT_EQ(exists(path + ".corrupt") ? readFile(path + ".corrupt") : "-", c.aside);
    EXPECT_TRUE(temporariesIn(t.path()).empty());
    EXPECT_FALSE(KeptFiles::isHeldForRun(path));
    KeptFiles::setLockFaultForTesting(nullptr);
  }
}

// Two starts of the app on one home, both on a damaged defaults file: the
// one that read it a moment later finds it set aside and fresh settings in
// its place by the time it sets it aside itself, and reads those.
TEST_F(KeptFilesTest, TwoStartsOnOneDamagedDefaultsFileKeepTheFreshSettingsAndTheDamagedBytes) {
  TempDir t;
  const std::string path = t.file("prefs.plist");
  writeFile(path, "damaged");
  bool otherStarted = false;
  KeptFiles::setBeforeRenameHookForTesting([&](const std::string&, const std::string& target) {
    if (otherStarted || target != path + ".corrupt") return;
    otherStarted = true;
    UserDefaults other(path);  // reads the damaged file too, and is first
    other.setString("userName", "dealer7");
    EXPECT_TRUE(other.synchronize());
  });
  LogCapture log;
  UserDefaults late(path);
  KeptFiles::setBeforeRenameHookForTesting(nullptr);
  ASSERT_TRUE(otherStarted);
  EXPECT_EQ(late.stringForKey("userName"), "dealer7");
  EXPECT_EQ(readFile(path + ".corrupt"), "damaged");
  late.setString("TS", "1700000000");
  ASSERT_TRUE(late.synchronize());
  UserDefaults next(path);
  EXPECT_EQ(next.stringForKey("userName"), "dealer7");
  EXPECT_EQ(next.stringForKey("TS"), "1700000000");
  EXPECT_EQ(linesWith(log.lines(), {path, "changed since it was read"}), 1u);
  EXPECT_EQ(linesWith(log.lines(), {path, "set aside as"}), 1u);
}

// Something that puts a new damaged file at the path whenever it is about
// to be set aside: the owner reads again a bounded number of times, then
// leaves the file as it is for the run.
TEST_F(KeptFilesTest, ADamagedFileReplacedAtEverySetAsideIsHeldForTheRun) {
  TempDir t;
  const std::string path = t.file("prefs.plist");
  writeFile(path, "damaged 0");
  int replaced = 0;
  KeptFiles::setBeforeRenameHookForTesting([&](const std::string&, const std::string& target) {
    if (target != path + ".corrupt") return;
    const std::string next = "damaged " + std::to_string(++replaced);
    ASSERT_TRUE(FileManager::replaceFileAtomically(path, Data(next.begin(), next.end()), 0600));
  });
  LogCapture log;
  UserDefaults d(path);
  KeptFiles::setBeforeRenameHookForTesting(nullptr);
  EXPECT_EQ(replaced, KeptFiles::kReadAgainLimit + 1);
  d.setString("userName", "dealer7");
  EXPECT_FALSE(d.synchronize());
  EXPECT_EQ(readFile(path), "damaged " + std::to_string(replaced));
  EXPECT_FALSE(exists(path + ".corrupt"));
  EXPECT_EQ(linesWith(log.lines(), {path, "keeps being replaced"}), 1u);
}

TEST_F(KeptFilesTest, ADefaultsWriteKilledBeforeItsRenameLeavesNothingAfterTheNextStart) {
  TempDir t;
  const std::string path = t.file("prefs.plist");
  UserDefaults(path).setString("userName", "dealer7");
  const std::string before = readFile(path);
  const int ended = inChild([&] {
    KeptFiles::setBeforeRenameHookForTesting(
        [](const std::string&, const std::string&) { ::kill(::getpid(), SIGKILL); });
    UserDefaults(path).setString("userName", "half written");
  });
  ASSERT_EQ(ended, 128 + SIGKILL);
  ASSERT_EQ(temporariesIn(t.path()).size(), 1u);  // what the kill left
  EXPECT_EQ(readFile(path), before);

  LogCapture log;
  UserDefaults next(path);  // the next start
  EXPECT_TRUE(temporariesIn(t.path()).empty());
  EXPECT_EQ(linesWith(log.lines(), {"removed 1 temporary file", t.path()}), 1u);
  EXPECT_EQ(next.stringForKey("userName"), "dealer7");
}

TEST_F(KeptFilesTest, ChangesOfAFileHeldForTheRunAreRefused) {
  TempDir t;
  const std::string path = t.file("kept.plist");
  writeFile(path, "saved");
  KeptFiles::setReadFaultForTesting([&](const std::string& p) { return p == path ? EIO : 0; });
  EXPECT_EQ(KeptFiles::readKeptFile(path).status, KeptFiles::KeptFileStatus::Unreadable);
  EXPECT_EQ(KeptFiles::readKeptFile(t.file("never.plist")).status, KeptFiles::KeptFileStatus::Missing);
  KeptFiles::setReadFaultForTesting(nullptr);
  ErrorPtr error;
  EXPECT_FALSE(FileManager::replaceFileAtomically(path, Data{1}, 0600, &error));
  ASSERT_TRUE(error);
  EXPECT_NE(error->localizedDescription().find("kept as it is"), std::string::npos);
  EXPECT_FALSE(FileManager::writeFileAtomically(path, Data{1}, 0600));
  EXPECT_FALSE(FileManager::removeItem(path));
  EXPECT_FALSE(FileManager::moveItem(path, t.file("elsewhere")));
  EXPECT_EQ(readFile(path), "saved");
  EXPECT_TRUE(temporariesIn(t.path()).empty());
}

// As the app meets it: a home whose defaults cannot be read at one start.
// The settings of the runs before come back once the file can be read again.
TEST_F(KeptFilesTest, RememberedUserAndPendingPaymentSurviveARunThatCouldNotReadThem) {
  ScopedHome home;
  {
    UserDefaults& d = UserDefaults::standard();
    d.setString("userName", "dealer7");
    d.setString("TS", "1700000000");
    d.setString("pay_cache_key", "<payment order='42'/>");
    ASSERT_TRUE(d.synchronize());
  }
  const std::string path = UserDefaults::standard().path();
  KeptFiles::setReadFaultForTesting([&](const std::string& p) { return p == path ? EACCES : 0; });
  UserDefaults::resetStandard();  // a new run
  {
    UserDefaults& d = UserDefaults::standard();
    EXPECT_EQ(d.stringForKey("userName"), "");  // not seen in this run...
    d.setString("TS", "1700000999");            // ...and what it sets lives in memory
    d.removeObject("pay_cache_key");
    d.synchronize();
  }
  KeptFiles::setReadFaultForTesting(nullptr);
  KeptFiles::forgetHeldFilesForTesting();
  UserDefaults::resetStandard();  // the run after, with the file readable again
  UserDefaults& d = UserDefaults::standard();
  EXPECT_EQ(d.stringForKey("userName"), "dealer7");
  EXPECT_EQ(d.stringForKey("TS"), "1700000000");
  EXPECT_EQ(d.stringForKey("pay_cache_key"), "<payment order='42'/>");
}

}  // namespace
}  // namespace pf

// The owner a file records, and the proof that it has ended: judged from
// explicit facts of a machine (a table of stamps written by hand), from this
// machine's real processes (a live one, a reaped one, a zombie), and used to
// sweep the files of ended owners.
#include "platform/foundation/ProcessOwner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/TestSupport.h"

namespace pf {
namespace {

const char* kBoot = "5b1d2c3e-0000-4000-8000-00000000abcd";

// A machine called "here", booted as kBoot, where process 100 started at
// 5000 runs, 200 runs with its start unreadable, and no other process.
MachineFacts here() {
  MachineFacts facts;
  facts.machine = "here";
  facts.boot = kBoot;
  facts.startOf = [](pid_t pid) -> std::optional<std::string> {
    const std::map<pid_t, std::string> running = {{100, "5000"}, {200, ""}};
    if (auto it = running.find(pid); it != running.end()) return it->second;
    return std::nullopt;
  };
  return facts;
}

TEST(ProcessOwnerTest, AnOwnerIsEndedOnlyWhenThisMachineProvesIt) {
  const std::string boot = std::string("boot=") + kBoot + "\n";
  const std::string other = "boot=11111111-2222-3333-4444-555555555555\n";
  const std::string cases[][3] = {
      {"running", "machine=here\n" + boot + "pid=100\nstart=5000\n", "alive"},
      {"no such process", "machine=here\n" + boot + "pid=300\nstart=5000\n", "ended"},
      {"another process has its id", "machine=here\n" + boot + "pid=100\nstart=4999\n", "ended"},
      {"a boot since", "machine=here\n" + other + "pid=100\nstart=5000\n", "ended"},
      {"another machine, even with no such process", "machine=there\n" + boot + "pid=300\nstart=1\n", "alive"},
      {"start unreadable here", "machine=here\n" + boot + "pid=200\nstart=7\n", "alive"},
      {"start unreadable there", "machine=here\n" + boot + "pid=100\nstart=\n", "alive"},
      {"boot unreadable, same start", "machine=here\nboot=\npid=100\nstart=5000\n", "alive"},
      {"boot unreadable, no such process", "machine=here\nboot=\npid=300\nstart=5000\n", "ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    const std::optional<ProcessOwner> owner = ProcessOwner::fromStamp(c[1]);
    ASSERT_TRUE(owner);
    EXPECT_EQ(hasEnded(judgeOwner(*owner, here())) ? "ended" : "alive", c[2]);
    // The same owner in a file name is judged the same.
    const std::optional<ProcessOwner> tagged = ProcessOwner::fromTag(owner->tag());
    ASSERT_TRUE(tagged) << owner->tag();
    EXPECT_EQ(judgeOwner(*tagged, here()), judgeOwner(*owner, here()));
  }
  EXPECT_EQ(judgeOwner(*ProcessOwner::fromStamp("machine=here\n" + other + "pid=1\nstart=1\n"), here()),
            OwnerFate::BootSince);
  EXPECT_EQ(judgeOwner(*ProcessOwner::fromStamp("machine=here\n" + boot + "pid=100\nstart=1\n"), here()),
            OwnerFate::IdTaken);
}

TEST(ProcessOwnerTest, OnlyAWholeStampNamesAnOwner) {
  const ProcessOwner self = ProcessOwner::current();
  EXPECT_EQ(ProcessOwner::fromStamp(self.stamp()), self);
  const std::string stamp = self.stamp();
  for (const std::string& bad :
       {std::string(), stamp.substr(0, stamp.size() - 1), stamp.substr(0, stamp.find("pid=")),
        std::string("machine=\nboot=b\npid=1\nstart=2\n"), std::string("machine=m\nboot=b\npid=x\nstart=2\n"),
        std::string("machine=m\nboot=b\npid=0\nstart=2\n"), std::string("a directory of the dotfile VFS")}) {
    EXPECT_FALSE(ProcessOwner::fromStamp(bad)) << bad;
  }
  EXPECT_FALSE(ProcessOwner::fromTag("12.34.ab"));
  EXPECT_FALSE(ProcessOwner::fromTag("12.34.ab.0123456789abcdeX"));
  EXPECT_FALSE(ownerOfFileName(".lock-probe-Ab12Cd", ".lock-probe-")) << "an older probe's name names no owner";
}

TEST(ProcessOwnerTest, ThisMachinesProcessesAreJudgedByTheirStart) {
  const ProcessOwner self = ProcessOwner::current();
  ASSERT_FALSE(self.machine.empty());
  ASSERT_FALSE(self.start.empty()) << "/proc/self/stat";
  EXPECT_EQ(judgeOwner(self), OwnerFate::Alive);
  ProcessOwner restarted = self;
  restarted.start = std::to_string(std::stoull(self.start) + 1);
  EXPECT_EQ(judgeOwner(restarted), OwnerFate::IdTaken);

  // A child is its own owner, not this process (whose facts it inherits):
  // it says which start it names while it runs, and this machine's view of
  // the child must agree.
  int said[2];
  int hold[2];
  ASSERT_EQ(::pipe(said), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(hold[1]);
    const ProcessOwner own = ProcessOwner::current();
    const std::string text = (own.pid == ::getpid() ? "" : "pid ") + own.start + "\n";
    bool ok = ::write(said[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    char byte;
    ok = ::read(hold[0], &byte, 1) == 0 && ok;  // until the parent has looked
    ::_exit(ok ? 0 : 1);
  }
  ::close(said[1]);
  ::close(hold[0]);
  std::string named;
  for (char c; ::read(said[0], &c, 1) == 1 && c != '\n';) named += c;
  ::close(said[0]);
  EXPECT_EQ(std::optional<std::string>(named), MachineFacts::current().startOf(child));
  ::close(hold[1]);
  // Once it has exited: a zombie until reaped, then no process.
  siginfo_t info {};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(info.si_status, 0);
  ProcessOwner ended = self;
  ended.pid = child;
  EXPECT_EQ(judgeOwner(ended), OwnerFate::NoSuchProcess) << "a zombie";
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(judgeOwner(ended), OwnerFate::NoSuchProcess);
}

TEST(ProcessOwnerTest, TheSweepRemovesOnlyTheFilesOfEndedOwners) {
  testing::TempDir dir;
  const ProcessOwner self = ProcessOwner::current();
  ProcessOwner ended = self;
  ended.start = std::to_string(std::stoull(self.start) + 1);
  ProcessOwner elsewhere = ended;
  elsewhere.machine = "another-" + self.machine;
  const std::string prefix = ".probe-";
  const std::string mine = prefix + self.tag() + "-Ab12Cd";
  const std::string left = prefix + ended.tag() + "-Ab12Cd";
  const std::string theirs = prefix + elsewhere.tag() + "-Ab12Cd";
  for (const std::string& name : {mine, left, theirs, prefix + "Ab12Cd", std::string("kept.sqlite")}) {
    testing::writeFile(dir.file(name), "x");
  }
  // This process's own pattern names it.
  std::string pattern = ownedFilePattern(dir.path(), prefix);
  ASSERT_TRUE(pattern.ends_with("-XXXXXX"));
  pattern = pattern.substr(dir.path().size() + 1);
  const std::optional<ProcessOwner> named = ownerOfFileName(pattern.replace(pattern.size() - 6, 6, "Zz9Zz9"), prefix);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->tag(), self.tag());
  EXPECT_EQ(judgeOwner(*named), OwnerFate::Alive);
  EXPECT_EQ(removeFilesOfEndedOwners(dir.path(), prefix), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir.file(left)));
  for (const std::string& name : {mine, theirs, prefix + "Ab12Cd", std::string("kept.sqlite")}) {
    EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
  }
}

}  // namespace
}  // namespace pf

// The owner a file records, and the proof that it has ended: judged from
// explicit facts of a machine (machines, boots, pid and time namespaces,
// unreadable facts, stamps of the older form), from this machine's real
// processes (a live one, a reaped one, a zombie, one whose main thread has
// ended), and used to sweep the files of ended owners.
#include "platform/foundation/ProcessOwner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "tests/support/TestSupport.h"

namespace pf {
namespace {

const char* kMachineId = "0123456789abcdef0123456789abcdef";
const char* kOtherMachineId = "fedcba9876543210fedcba9876543210";
const char* kBoot = "5b1d2c3e-0000-4000-8000-00000000abcd";
const char* kOtherBoot = "11111111-2222-3333-4444-555555555555";

// A machine of id kMachineId, booted as kBoot, seen from pid namespace 40
// and time namespace 50, where process 100 started at 5000 runs, 200 runs
// with its start unreadable, and no other process.
MachineFacts here() {
  MachineFacts facts;
  facts.machineId = kMachineId;
  facts.boot = kBoot;
  facts.pidNamespace = "40";
  facts.timeNamespace = "50";
  facts.startOf = [](pid_t pid) -> std::optional<std::string> {
    const std::map<pid_t, std::string> running = {{100, "5000"}, {200, ""}};
    if (auto it = running.find(pid); it != running.end()) return it->second;
    return std::nullopt;
  };
  return facts;
}

// An owner of that machine, boot and namespaces: process 100 started at 5000.
ProcessOwner ownerHere() {
  ProcessOwner owner;
  owner.host = "here";
  owner.machineId = kMachineId;
  owner.boot = kBoot;
  owner.pidNamespace = "40";
  owner.timeNamespace = "50";
  owner.pid = 100;
  owner.start = "5000";
  return owner;
}

TEST(ProcessOwnerTest, AnOwnerIsEndedOnlyWhenTheFactsProveIt) {
  using Change = std::function<void(ProcessOwner&, MachineFacts&)>;
  struct Row {
    const char* name;
    Change change;
    OwnerFate fate;
  };
  const Row rows[] = {
      {"running", [](ProcessOwner&, MachineFacts&) {}, OwnerFate::Alive},
      {"no such process", [](ProcessOwner& o, MachineFacts&) { o.pid = 300; }, OwnerFate::NoSuchProcess},
      {"another process has its id", [](ProcessOwner& o, MachineFacts&) { o.start = "4999"; }, OwnerFate::IdTaken},
      {"a boot since", [](ProcessOwner& o, MachineFacts&) { o.boot = kOtherBoot; }, OwnerFate::BootSince},
      {"a boot since, the host renamed",
       [](ProcessOwner& o, MachineFacts&) {
         o.boot = kOtherBoot;
         o.host = "old-name";
       },
       OwnerFate::BootSince},
      {"another machine of the same host name",
       [](ProcessOwner& o, MachineFacts&) {
         o.machineId = kOtherMachineId;
         o.boot = kOtherBoot;
       },
       OwnerFate::OtherMachine},
      {"another machine of the same host name, its pid another's here",
       [](ProcessOwner& o, MachineFacts&) {
         o.machineId = kOtherMachineId;
         o.boot = kOtherBoot;
         o.start = "1";
       },
       OwnerFate::OtherMachine},
      {"an owner in a pid namespace of its own, its pid another's here",
       [](ProcessOwner& o, MachineFacts&) {
         o.pidNamespace = "41";
         o.start = "1";
       },
       OwnerFate::OtherNamespace},
      {"a judge in a pid namespace of its own, the owner's pid not there",
       [](ProcessOwner& o, MachineFacts& h) {
         h.pidNamespace = "41";
         o.pid = 300;
       },
       OwnerFate::OtherNamespace},
      {"a judge whose /proc is not its namespace's",
       [](ProcessOwner& o, MachineFacts& h) {
         h.pidNamespace = "";
         o.pid = 300;
       },
       OwnerFate::Unproven},
      {"an owner whose /proc was not its namespace's",
       [](ProcessOwner& o, MachineFacts&) {
         o.pidNamespace = "";
         o.pid = 300;
       },
       OwnerFate::Unproven},
      {"another time namespace: starts are not compared",
       [](ProcessOwner& o, MachineFacts&) {
         o.timeNamespace = "51";
         o.start = "4999";
       },
       OwnerFate::Alive},
      {"another time namespace, no such process",
       [](ProcessOwner& o, MachineFacts&) {
         o.timeNamespace = "51";
         o.pid = 300;
       },
       OwnerFate::NoSuchProcess},
      {"machine id unreadable here, a boot since",
       [](ProcessOwner& o, MachineFacts& h) {
         h.machineId = "";
         o.boot = kOtherBoot;
       },
       OwnerFate::Unproven},
      {"machine id unreadable there, a boot since",
       [](ProcessOwner& o, MachineFacts&) {
         o.machineId = "";
         o.boot = kOtherBoot;
       },
       OwnerFate::Unproven},
      {"machine id unreadable, the same boot, no such process",
       [](ProcessOwner& o, MachineFacts& h) {
         o.machineId = "";
         h.machineId = "";
         o.pid = 300;
       },
       OwnerFate::NoSuchProcess},
      {"boot unreadable there",
       [](ProcessOwner& o, MachineFacts&) {
         o.boot = "";
         o.pid = 300;
       },
       OwnerFate::Unproven},
      {"boot unreadable here",
       [](ProcessOwner& o, MachineFacts& h) {
         h.boot = "";
         o.pid = 300;
       },
       OwnerFate::Unproven},
      {"start unreadable here",
       [](ProcessOwner& o, MachineFacts&) {
         o.pid = 200;
         o.start = "7";
       },
       OwnerFate::Alive},
      {"start unreadable there", [](ProcessOwner& o, MachineFacts&) { o.start = ""; }, OwnerFate::Alive},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProcessOwner owner = ownerHere();
    MachineFacts facts = here();
    row.change(owner, facts);
    EXPECT_EQ(judgeOwner(owner, facts), row.fate) << describe(judgeOwner(owner, facts));
    // The same owner in a stamp and in a file name is judged the same.
    const std::optional<ProcessOwner> stamped = ProcessOwner::fromStamp(owner.stamp());
    ASSERT_TRUE(stamped) << owner.stamp();
    EXPECT_EQ(*stamped, owner);
    const std::optional<ProcessOwner> tagged = ProcessOwner::fromTag(owner.tag());
    ASSERT_TRUE(tagged) << owner.tag();
    EXPECT_EQ(judgeOwner(*tagged, facts), row.fate);
  }
}

TEST(ProcessOwnerTest, AnOlderStampNeverProvesItsOwnerEnded) {
  // Stamps and tags of the older form: the host name, boot, pid and start.
  const std::string boot = std::string("boot=") + kBoot + "\n";
  for (const std::string& text : {"machine=here\n" + boot + "pid=300\nstart=5000\n",
                                  "machine=here\n" + boot + "pid=100\nstart=1\n",
                                  "machine=here\nboot=" + std::string(kOtherBoot) + "\npid=100\nstart=5000\n",
                                  "machine=here\n" + boot + "pid=100\nstart=5000\n"}) {
    SCOPED_TRACE(text);
    const std::optional<ProcessOwner> owner = ProcessOwner::fromStamp(text);
    ASSERT_TRUE(owner);
    EXPECT_TRUE(owner->olderForm);
    EXPECT_EQ(owner->stamp(), text);
    EXPECT_EQ(judgeOwner(*owner, here()), OwnerFate::Unproven);
    const std::optional<ProcessOwner> tagged = ProcessOwner::fromTag(owner->tag());
    ASSERT_TRUE(tagged) << owner->tag();
    EXPECT_TRUE(tagged->olderForm);
    EXPECT_EQ(judgeOwner(*tagged, here()), OwnerFate::Unproven);
  }
  // This machine's own older stamp, of a process that has ended: honoured too.
  ProcessOwner self = ProcessOwner::current();
  self.olderForm = true;
  self.start = std::to_string(std::stoull(self.start) + 1);
  EXPECT_EQ(judgeOwner(self), OwnerFate::Unproven);
}

TEST(ProcessOwnerTest, OnlyAWholeStampNamesAnOwner) {
  const ProcessOwner self = ProcessOwner::current();
  EXPECT_EQ(ProcessOwner::fromStamp(self.stamp()), self);
  EXPECT_FALSE(self.olderForm);
  const std::string stamp = self.stamp();
  const std::string whole = ownerHere().stamp();
  const auto without = [&](const std::string& key) {
    const auto at = whole.find(key + "=");
    return whole.substr(0, at) + whole.substr(whole.find('\n', at) + 1);
  };
  const auto replaced = [&](const std::string& key, const std::string& value) {
    const auto at = whole.find(key + "=") + key.size() + 1;
    return whole.substr(0, at) + value + whole.substr(whole.find('\n', at));
  };
  for (const std::string& bad :
       {std::string(), stamp.substr(0, stamp.size() - 1), stamp.substr(0, stamp.find("pid=")),
        without("machine-id"), without("pid-namespace"), without("time-namespace"), without("host"),
        replaced("machine-id", "not-an-id"), replaced("pid-namespace", "4x"), replaced("pid", "x"),
        replaced("pid", "0"), replaced("boot", "b=c"), "machine=here\n" + whole,
        std::string("machine=\nboot=b\npid=1\nstart=2\n"), std::string("a directory of the dotfile VFS")}) {
    EXPECT_FALSE(ProcessOwner::fromStamp(bad)) << bad;
  }
  EXPECT_FALSE(ProcessOwner::fromTag("12.34.ab"));
  EXPECT_FALSE(ProcessOwner::fromTag("12.34.ab.0123456789abcdeX"));
  EXPECT_FALSE(ProcessOwner::fromTag("12.34.ab.40.50.0123"));
  EXPECT_FALSE(ProcessOwner::fromTag("12.34.ab.4x.50." + std::string(kMachineId)));
  EXPECT_FALSE(ownerOfFileName(".lock-probe-Ab12Cd", ".lock-probe-")) << "an older probe's name names no owner";
}

TEST(ProcessOwnerTest, ThisMachinesProcessesAreJudgedByTheirStart) {
  const ProcessOwner self = ProcessOwner::current();
  ASSERT_FALSE(self.boot.empty());
  ASSERT_FALSE(self.pidNamespace.empty()) << "/proc is this process's namespace's";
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

TEST(ProcessOwnerTest, AChildGivenThePidOfTheAncestorWhoseFactsItInheritedNamesItself) {
  // In a pid namespace of this test's own, where no other process takes
  // pids: A reads its facts, forks B and ends. Once A is reaped, B forks C
  // with A's pid (pids are reused), so C inherits facts read under its pid
  // by another process. C's stamp must still name C, whose live locks are
  // then judged alive. What came of it is said in one letter.
  int said[2];
  ASSERT_EQ(::pipe(said), 0);
  const pid_t outside = ::fork();
  ASSERT_GE(outside, 0);
  if (outside == 0) {
    ::close(said[0]);
    const auto say = [&](char letter) {
      (void)::write(said[1], &letter, 1);
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) say('s');
    const pid_t init = ::fork();
    if (init < 0) say('f');
    if (init > 0) {
      ::waitpid(init, nullptr, 0);
      ::_exit(0);
    }
    // The namespace's first process, with a /proc of its own.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      say('s');
    }
    int reaped[2];  // closed once A is reaped
    if (::pipe(reaped) != 0) say('f');
    const pid_t a = ::fork();
    if (a == 0) {
      ::close(reaped[1]);
      const pid_t self = ::getpid();
      (void)ProcessOwner::current();
      const pid_t b = ::fork();
      if (b != 0) ::_exit(b > 0 ? 0 : 1);
      char byte;
      if (::read(reaped[0], &byte, 1) != 0) say('f');
      // Starts count clock ticks: C's must differ from A's.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const int last = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
      const std::string before = std::to_string(self - 1);
      if (last < 0 || ::write(last, before.data(), before.size()) != static_cast<ssize_t>(before.size())) say('s');
      ::close(last);
      const pid_t c = ::fork();
      if (c == 0) {
        if (::getpid() != self) ::_exit(2);
        const ProcessOwner own = ProcessOwner::current();
        const bool named = own.start == MachineFacts::current().startOf(self) && judgeOwner(own) == OwnerFate::Alive;
        ::_exit(named ? 0 : 1);
      }
      int status = 0;
      if (c < 0 || ::waitpid(c, &status, 0) != c || !WIFEXITED(status)) say('f');
      say("ynp"[std::min(WEXITSTATUS(status), 2)]);
    }
    ::close(reaped[0]);
    if (a < 0 || ::waitpid(a, nullptr, 0) != a) say('f');
    ::close(reaped[1]);
    while (::wait(nullptr) > 0) {
    }  // B, now this process's child
    ::_exit(0);
  }
  ::close(said[1]);
  ASSERT_EQ(::waitpid(outside, nullptr, 0), outside);
  char letter = 0;
  ASSERT_EQ(::read(said[0], &letter, 1), 1) << "nothing was said";
  ::close(said[0]);
  if (letter == 's') GTEST_SKIP() << "no pid namespace with a /proc and next pid of its own can be made here";
  EXPECT_EQ(letter, 'y') << "C judged its own stamp another process's ('n'), C got another pid ('p'), or a step failed ('f')";
}

// The state letter of process `pid` (its thread-group leader), '?' when gone.
char stateOf(pid_t pid) {
  const std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

TEST(ProcessOwnerTest, AProcessIsAliveWhileAnyOfItsThreadsRuns) {
  // A child whose main thread ends (pthread_exit) while another thread of
  // it runs on, until this process closes the pipe.
  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(hold[1]);
    pthread_t thread;
    static int held;
    held = hold[0];
    if (::pthread_create(&thread, nullptr, [](void*) -> void* {
          char byte;
          while (::read(held, &byte, 1) > 0) {
          }
          ::_exit(0);
        }, nullptr) != 0) {
      ::_exit(1);
    }
    // The main thread alone ends, as by pthread_exit() (without unwinding
    // through the test's frames).
    ::syscall(SYS_exit, 0);
  }
  ::close(hold[0]);
  // Its leader shows as ended (a zombie) once its main thread is gone.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (stateOf(child) != 'Z' && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(stateOf(child), 'Z');
  const std::optional<std::string> start = MachineFacts::current().startOf(child);
  ASSERT_TRUE(start) << "a leader that has ended while a thread runs is alive";
  EXPECT_FALSE(start->empty());
  ProcessOwner owner = ProcessOwner::current();
  owner.pid = child;
  owner.start = *start;
  EXPECT_EQ(judgeOwner(owner), OwnerFate::Alive);
  // Once its last thread has ended too, it has.
  ::close(hold[1]);
  siginfo_t info {};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(judgeOwner(owner), OwnerFate::NoSuchProcess);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
}

TEST(ProcessOwnerTest, TheSweepRemovesOnlyTheFilesOfEndedOwners) {
  testing::TempDir dir;
  const ProcessOwner self = ProcessOwner::current();
  ProcessOwner ended = self;
  ended.start = std::to_string(std::stoull(self.start) + 1);
  ProcessOwner elsewhere = ended;
  elsewhere.pidNamespace += "1";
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

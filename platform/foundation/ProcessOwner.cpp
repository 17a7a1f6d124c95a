#include "platform/foundation/ProcessOwner.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

namespace pf {

namespace {

// The whole of a small file, or nothing when it cannot be read.
std::optional<std::string> readSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > 64 * 1024) break;  // no stat file is this long
  }
  ::close(fd);
  return out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string bootId() { return trimmed(readSmallFile("/proc/sys/kernel/random/boot_id").value_or("")); }

struct StatFacts {
  char state = '?';
  std::string start;
};

// The state (field 3) and start (field 22) of /proc/<pid>/stat; nothing
// when there is no such file. The command name (field 2) may hold spaces and
// parentheses: the fields after it follow its last ')'.
std::optional<StatFacts> statOf(pid_t pid) {
  const std::optional<std::string> text = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  StatFacts facts;
  const auto close = text->rfind(')');
  if (close == std::string::npos) return facts;
  std::vector<std::string> fields;  // from field 3 on
  std::string field;
  for (std::size_t i = close + 1; i < text->size(); ++i) {
    const char c = (*text)[i];
    if (c == ' ' || c == '\n') {
      if (!field.empty()) fields.push_back(std::move(field));
      field.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty()) fields.push_back(std::move(field));
  if (!fields.empty() && fields[0].size() == 1) facts.state = fields[0][0];
  constexpr std::size_t kStart = 22 - 3;
  if (fields.size() > kStart) facts.start = fields[kStart];
  return facts;
}

bool isDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool isHex(const std::string& s) {
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::optional<pid_t> parsePid(const std::string& s) {
  if (!isDigits(s) || s.size() > 9) return std::nullopt;
  const long value = std::stol(s);
  if (value <= 0) return std::nullopt;
  return static_cast<pid_t>(value);
}

// FNV-1a, 64 bits, as 16 hex digits: a host name in a file name.
std::string machineHash(const std::string& machine) {
  if (machine.size() == 17 && machine[0] == '#') return machine;
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : machine) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char out[20];
  std::snprintf(out, sizeof out, "#%016llx", static_cast<unsigned long long>(h));
  return out;
}

// A boot id without its dashes (hex only), for tags.
std::string compactBoot(const std::string& boot) {
  std::string out;
  for (char c : boot) {
    if (c != '-') out += c;
  }
  return out;
}

bool sameBoot(const std::string& a, const std::string& b) { return compactBoot(a) == compactBoot(b); }

// This process's boot and start never change while it runs: each thread
// reads them once (again in a forked child, whose pid differs) rather than at
// every lock a database takes. Fixed arrays, so that nothing is destroyed as
// a thread or the process ends.
struct OwnFacts {
  pid_t pid = 0;
  char boot[64] = {};
  char start[32] = {};
};
thread_local OwnFacts tOwnFacts;

void copyInto(char* out, std::size_t size, const std::string& text) {
  const std::size_t n = text.size() < size ? text.size() : size - 1;
  text.copy(out, n);
  out[n] = '\0';
}

}  // namespace

ProcessOwner ProcessOwner::current() {
  ProcessOwner owner;
  owner.machine = hostName();
  owner.pid = ::getpid();
  OwnFacts& own = tOwnFacts;
  if (own.pid != owner.pid) {
    copyInto(own.boot, sizeof own.boot, bootId());
    const auto facts = statOf(owner.pid);
    copyInto(own.start, sizeof own.start, facts ? facts->start : std::string());
    own.pid = owner.pid;
  }
  owner.boot = own.boot;
  owner.start = own.start;
  return owner;
}

std::string ProcessOwner::stamp() const {
  return "machine=" + machine + "\nboot=" + boot + "\npid=" + std::to_string(pid) + "\nstart=" + start + "\n";
}

std::optional<ProcessOwner> ProcessOwner::fromStamp(const std::string& text) {
  ProcessOwner owner;
  bool seen[4] = {};
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;  // cut short
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const auto eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "machine") {
      owner.machine = value;
      seen[0] = true;
    } else if (key == "boot") {
      owner.boot = value;
      seen[1] = true;
    } else if (key == "pid") {
      const auto pid = parsePid(value);
      if (!pid) return std::nullopt;
      owner.pid = *pid;
      seen[2] = true;
    } else if (key == "start") {
      if (!value.empty() && !isDigits(value)) return std::nullopt;
      owner.start = value;
      seen[3] = true;
    }
  }
  for (bool s : seen) {
    if (!s) return std::nullopt;
  }
  if (owner.machine.empty()) return std::nullopt;
  return owner;
}

std::string ProcessOwner::tag() const {
  return std::to_string(pid) + "." + start + "." + compactBoot(boot) + "." + machineHash(machine).substr(1);
}

std::optional<ProcessOwner> ProcessOwner::fromTag(const std::string& tag) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    const auto dot = tag.find('.', at);
    parts.push_back(tag.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  const auto pid = parsePid(parts[0]);
  if (!pid || (!parts[1].empty() && !isDigits(parts[1])) || !isHex(parts[2]) || parts[3].size() != 16 ||
      !isHex(parts[3])) {
    return std::nullopt;
  }
  ProcessOwner owner;
  owner.pid = *pid;
  owner.start = parts[1];
  owner.boot = parts[2];
  owner.machine = "#" + parts[3];
  return owner;
}

bool hasEnded(OwnerFate fate) {
  return fate == OwnerFate::NoSuchProcess || fate == OwnerFate::IdTaken || fate == OwnerFate::BootSince;
}

std::string describe(OwnerFate fate) {
  switch (fate) {
    case OwnerFate::Alive: return "it is running";
    case OwnerFate::OtherMachine: return "it runs on another machine";
    case OwnerFate::NoSuchProcess: return "it has ended";
    case OwnerFate::IdTaken: return "it has ended and another process has its id";
    case OwnerFate::BootSince: return "the machine has booted since";
  }
  return "";
}

MachineFacts MachineFacts::current() {
  MachineFacts facts;
  facts.machine = hostName();
  facts.boot = bootId();
  facts.startOf = [](pid_t pid) -> std::optional<std::string> {
    const std::optional<StatFacts> stat = statOf(pid);
    if (stat) {
      if (stat->state == 'Z' || stat->state == 'X') return std::nullopt;  // ended, not yet reaped
      return stat->start;
    }
    // /proc may hide other users' processes (hidepid): a process the
    // kernel still knows of is taken as alive, its start unknown.
    if (::kill(pid, 0) == 0 || errno == EPERM) return std::string();
    return std::nullopt;
  };
  return facts;
}

OwnerFate judgeOwner(const ProcessOwner& owner, const MachineFacts& here) {
  if (owner.machine.empty() || here.machine.empty() || machineHash(owner.machine) != machineHash(here.machine)) {
    return OwnerFate::OtherMachine;
  }
  const bool bootsKnown = !owner.boot.empty() && !here.boot.empty();
  if (bootsKnown && !sameBoot(owner.boot, here.boot)) return OwnerFate::BootSince;
  // Whatever the boot, a process id no process has, or one of a process
  // that started at another time, is not the owner's any more.
  const std::optional<std::string> start = here.startOf ? here.startOf(owner.pid) : std::string();
  if (!start) return OwnerFate::NoSuchProcess;
  if (!start->empty() && !owner.start.empty() && *start != owner.start) return OwnerFate::IdTaken;
  return OwnerFate::Alive;
}

OwnerFate judgeOwner(const ProcessOwner& owner) { return judgeOwner(owner, MachineFacts::current()); }

std::string ownedFilePattern(const std::string& directory, const std::string& prefix) {
  return directory + "/" + prefix + ProcessOwner::current().tag() + "-XXXXXX";
}

std::optional<ProcessOwner> ownerOfFileName(const std::string& name, const std::string& prefix) {
  constexpr std::size_t kTail = 7;  // "-" and mkostemp's six characters
  if (name.size() <= prefix.size() + kTail || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  if (name[name.size() - kTail] != '-') return std::nullopt;
  for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return std::nullopt;
  }
  return ProcessOwner::fromTag(name.substr(prefix.size(), name.size() - kTail - prefix.size()));
}

std::size_t removeFilesOfEndedOwners(const std::string& directory, const std::string& prefix) {
  DIR* d = ::opendir(directory.c_str());
  if (!d) return 0;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (ownerOfFileName(n, prefix)) names.push_back(std::move(n));
  }
  ::closedir(d);
  std::size_t removed = 0;
  if (names.empty()) return 0;
  const MachineFacts here = MachineFacts::current();
  for (const std::string& name : names) {
    // Such a name is its owner's alone, and an owner that has ended makes
    // no file again: removing it races with no one (a second sweeper finds
    // it gone).
    if (!hasEnded(judgeOwner(*ownerOfFileName(name, prefix), here))) continue;
    const std::string path = directory + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace pf

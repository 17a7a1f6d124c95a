#include "platform/foundation/ProcessOwner.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "platform/foundation/internal/ProcFacts.h"

namespace pf {

namespace {

bool isDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool isDigitsOrEmpty(const std::string& s) { return s.empty() || isDigits(s); }

bool isHex(const std::string& s) {
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool isMachineIdOrEmpty(const std::string& s) { return s.empty() || (s.size() == 32 && isHex(s)); }

// A boot id as /proc gives it: hex digits and dashes.
bool isBootId(const std::string& s) {
  for (char c : s) {
    if (c != '-' && !isHex(std::string(1, c))) return false;
  }
  return true;
}

std::optional<pid_t> parsePid(const std::string& s) {
  if (!isDigits(s) || s.size() > 9) return std::nullopt;
  const long value = std::stol(s);
  if (value <= 0) return std::nullopt;
  return static_cast<pid_t>(value);
}

// FNV-1a, 64 bits, as 16 hex digits: a host name in an older tag.
std::string hostHash(const std::string& host) {
  if (host.size() == 17 && host[0] == '#') return host;
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : host) {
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

// This process's facts but its host name never change while it runs (a
// process keeps its namespaces; unsharing moves only its children): each
// thread reads them once rather than at every lock a database takes. Fixed
// arrays, so that nothing is destroyed as a thread or the process ends.
// A forked child forgets what its forking thread knew (see
// forgetOwnFactsInChild): the pid alone does not tell a child from the
// process whose facts it inherited, as pids are reused.
struct OwnFacts {
  pid_t pid = 0;
  char machineId[40] = {};
  char boot[64] = {};
  char pidNamespace[24] = {};
  char timeNamespace[24] = {};
  char start[32] = {};
};
thread_local OwnFacts tOwnFacts;

// Runs in a forked child, whose only thread is the one that forked. Its
// facts are its parent's; were they kept, a child that got the pid of the
// ancestor that read them (that ancestor having ended) would stamp the
// ancestor's start, and its live locks would be judged another process's.
void forgetOwnFactsInChild() { tOwnFacts.pid = 0; }

std::once_flag gForgetInChild;

void copyInto(char* out, std::size_t size, const std::string& text) {
  const std::size_t n = text.size() < size ? text.size() : size - 1;
  text.copy(out, n);
  out[n] = '\0';
}

// The lines of a stamp by key; nothing when it is cut short or a line is
// not "key=value".
std::optional<std::map<std::string, std::string>> stampLines(const std::string& text) {
  std::map<std::string, std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;  // cut short
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const auto eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    lines[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return lines;
}

}  // namespace

ProcessOwner ProcessOwner::current() {
  ProcessOwner owner;
  owner.host = owner_internal::hostName();
  owner.pid = ::getpid();
  std::call_once(gForgetInChild, [] { ::pthread_atfork(nullptr, nullptr, forgetOwnFactsInChild); });
  OwnFacts& own = tOwnFacts;
  if (own.pid != owner.pid) {
    const owner_internal::Namespaces namespaces = owner_internal::ownNamespaces();
    copyInto(own.machineId, sizeof own.machineId, owner_internal::machineId());
    copyInto(own.boot, sizeof own.boot, owner_internal::bootId());
    copyInto(own.pidNamespace, sizeof own.pidNamespace, namespaces.pid);
    copyInto(own.timeNamespace, sizeof own.timeNamespace, namespaces.time);
    copyInto(own.start, sizeof own.start, owner_internal::ownStart());
    own.pid = owner.pid;
  }
  owner.machineId = own.machineId;
  owner.boot = own.boot;
  owner.pidNamespace = own.pidNamespace;
  owner.timeNamespace = own.timeNamespace;
  owner.start = own.start;
  return owner;
}

std::string ProcessOwner::stamp() const {
  const std::string tail = "pid=" + std::to_string(pid) + "\nstart=" + start + "\n";
  if (olderForm) return "machine=" + host + "\nboot=" + boot + "\n" + tail;
  return "host=" + host + "\nmachine-id=" + machineId + "\nboot=" + boot + "\npid-namespace=" + pidNamespace +
         "\ntime-namespace=" + timeNamespace + "\n" + tail;
}

std::optional<ProcessOwner> ProcessOwner::fromStamp(const std::string& text) {
  const auto lines = stampLines(text);
  if (!lines) return std::nullopt;
  const auto value = [&](const char* key) -> std::optional<std::string> {
    const auto it = lines->find(key);
    if (it == lines->end()) return std::nullopt;
    return it->second;
  };
  ProcessOwner owner;
  const auto pid = value("pid");
  const auto start = value("start");
  const auto boot = value("boot");
  if (!pid || !start || !boot || !parsePid(*pid) || !isDigitsOrEmpty(*start) || !isBootId(*boot)) return std::nullopt;
  owner.pid = *parsePid(*pid);
  owner.start = *start;
  owner.boot = *boot;
  if (const auto host = value("machine"); host && !value("host")) {
    // The older form: the host name was all it said of the machine.
    if (host->empty()) return std::nullopt;
    owner.host = *host;
    owner.olderForm = true;
    return owner;
  }
  const auto host = value("host");
  const auto machineId = value("machine-id");
  const auto pidNamespace = value("pid-namespace");
  const auto timeNamespace = value("time-namespace");
  if (!host || !machineId || !pidNamespace || !timeNamespace || value("machine") || !isMachineIdOrEmpty(*machineId) ||
      !isDigitsOrEmpty(*pidNamespace) || !isDigitsOrEmpty(*timeNamespace)) {
    return std::nullopt;
  }
  owner.host = *host;
  owner.machineId = *machineId;
  owner.pidNamespace = *pidNamespace;
  owner.timeNamespace = *timeNamespace;
  return owner;
}

std::string ProcessOwner::tag() const {
  const std::string head = std::to_string(pid) + "." + start + "." + compactBoot(boot) + ".";
  if (olderForm) return head + hostHash(host).substr(1);
  return head + pidNamespace + "." + timeNamespace + "." + machineId;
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
  if (parts.size() != 4 && parts.size() != 6) return std::nullopt;
  const auto pid = parsePid(parts[0]);
  if (!pid || !isDigitsOrEmpty(parts[1]) || !isHex(parts[2])) return std::nullopt;
  ProcessOwner owner;
  owner.pid = *pid;
  owner.start = parts[1];
  owner.boot = parts[2];
  if (parts.size() == 4) {
    if (parts[3].size() != 16 || !isHex(parts[3])) return std::nullopt;
    owner.host = "#" + parts[3];
    owner.olderForm = true;
    return owner;
  }
  if (!isDigitsOrEmpty(parts[3]) || !isDigitsOrEmpty(parts[4]) || !isMachineIdOrEmpty(parts[5])) return std::nullopt;
  owner.pidNamespace = parts[3];
  owner.timeNamespace = parts[4];
  owner.machineId = parts[5];
  return owner;
}

bool hasEnded(OwnerFate fate) {
  return fate == OwnerFate::NoSuchProcess || fate == OwnerFate::IdTaken || fate == OwnerFate::BootSince;
}

std::string describe(OwnerFate fate) {
  switch (fate) {
    case OwnerFate::Alive: return "it is running";
    case OwnerFate::OtherMachine: return "it runs on another machine";
    case OwnerFate::OtherNamespace: return "it runs in another pid namespace";
    case OwnerFate::Unproven: return "nothing proves it has ended";
    case OwnerFate::NoSuchProcess: return "it has ended";
    case OwnerFate::IdTaken: return "it has ended and another process has its id";
    case OwnerFate::BootSince: return "the machine has booted since";
  }
  return "";
}

MachineFacts MachineFacts::current() {
  const ProcessOwner self = ProcessOwner::current();
  MachineFacts facts;
  facts.machineId = self.machineId;
  facts.boot = self.boot;
  facts.pidNamespace = self.pidNamespace;
  facts.timeNamespace = self.timeNamespace;
  facts.startOf = [](pid_t pid) { return owner_internal::liveStartOf(pid); };
  return facts;
}

OwnerFate judgeOwner(const ProcessOwner& owner, const MachineFacts& here) {
  if (owner.olderForm || owner.boot.empty() || here.boot.empty()) return OwnerFate::Unproven;
  if (sameBoot(owner.boot, here.boot)) {
    // This running kernel: its processes are judged where their ids mean
    // what they meant to the owner.
    if (owner.pidNamespace.empty() || here.pidNamespace.empty()) return OwnerFate::Unproven;
    if (owner.pidNamespace != here.pidNamespace) return OwnerFate::OtherNamespace;
    const std::optional<std::string> start = here.startOf ? here.startOf(owner.pid) : std::string();
    if (!start) return OwnerFate::NoSuchProcess;
    // Starts are shifted by a time namespace's offset: compared only as seen
    // through the same one.
    if (owner.timeNamespace == here.timeNamespace && !start->empty() && !owner.start.empty() &&
        *start != owner.start) {
      return OwnerFate::IdTaken;
    }
    return OwnerFate::Alive;
  }
  // Another boot: of this machine, only as its id says.
  if (owner.machineId.empty() || here.machineId.empty()) return OwnerFate::Unproven;
  if (owner.machineId != here.machineId) return OwnerFate::OtherMachine;
  return OwnerFate::BootSince;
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

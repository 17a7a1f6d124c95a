#include "platform/foundation/internal/ProcFacts.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <vector>

namespace pf::owner_internal {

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

struct StatFacts {
  char state = '?';
  std::string start;
};

// The state (field 3) and start (field 22) of a stat file of /proc; nothing
// when there is no such file. The command name (field 2) may hold spaces and
// parentheses: the fields after it follow its last ')'.
std::optional<StatFacts> statAt(const std::string& path) {
  const std::optional<std::string> text = readSmallFile(path);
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

bool hasEndedState(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// Whether a thread of process `pid` other than its leader still runs. In
// doubt (its threads cannot be listed) it does.
bool hasRunningThreadBesidesLeader(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(tasks.c_str());
  if (!d) return errno != ENOENT;
  const std::string leader = std::to_string(pid);
  bool running = false;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == leader) continue;
    const std::optional<StatFacts> thread = statAt(tasks + "/" + name + "/stat");
    // A thread whose stat is gone has ended between the listing and the look.
    if (thread && !hasEndedState(thread->state)) {
      running = true;
      break;
    }
  }
  ::closedir(d);
  return running;
}

// The decimal inode of a namespace link of this process; "" when unreadable,
// with errno.
std::string namespaceInode(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return "";
  return std::to_string(static_cast<unsigned long long>(st.st_ino));
}

bool isMachineId(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string bootId() { return trimmed(readSmallFile("/proc/sys/kernel/random/boot_id").value_or("")); }

std::string machineId() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    const std::string id = trimmed(readSmallFile(path).value_or(""));
    if (isMachineId(id)) return id;
  }
  return "";
}

Namespaces ownNamespaces() {
  Namespaces out;
  // /proc may be another namespace's (a process that unshared its pid
  // namespace without mounting a /proc of its own): its pids are not ours.
  char self[32] = {};
  const ssize_t n = ::readlink("/proc/self", self, sizeof self - 1);
  if (n <= 0 || std::string(self, static_cast<std::size_t>(n)) != std::to_string(::getpid())) return out;
  std::string pid = namespaceInode("/proc/self/ns/pid");
  if (pid.empty()) return out;
  std::string time = namespaceInode("/proc/self/ns/time");
  // Unreadable for another reason than a kernel without time namespaces:
  // the starts this /proc shows may be shifted, so nothing is known.
  if (time.empty() && errno != ENOENT) return out;
  out.pid = std::move(pid);
  out.time = std::move(time);
  return out;
}

std::string ownStart() {
  const std::optional<StatFacts> facts = statAt("/proc/self/stat");
  return facts ? facts->start : std::string();
}

std::optional<std::string> liveStartOf(pid_t pid) {
  const std::optional<StatFacts> stat = statAt("/proc/" + std::to_string(pid) + "/stat");
  if (stat) {
    if (hasEndedState(stat->state) && !hasRunningThreadBesidesLeader(pid)) return std::nullopt;
    return stat->start;
  }
  // /proc may hide other users' processes (hidepid): a process the kernel
  // still knows of is taken as alive, its start unknown.
  if (::kill(pid, 0) == 0 || errno == EPERM) return std::string();
  return std::nullopt;
}

}  // namespace pf::owner_internal

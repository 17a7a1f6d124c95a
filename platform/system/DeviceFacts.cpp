/*
 * Answers questions about the machine and the running process, each time by a fresh read, so a
 * caller that wants a stable value must keep it. The readers of system text files build their path
 * with systemPath, which puts the shared root in front; that root is the only changeable state
 * here and sits behind one mutex. The sysconf, statvfs and uname calls, /proc/self/exe and the ELF
 * image do not go through the root.
 */
#include "platform/system/DeviceFacts.h"

#include <elf.h>
#include <link.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/NoDestructor.h"

namespace pf::system {
namespace {

Mutex& rootMutex() {
  static Mutex m;
  return m;
}
// The reference is good only while rootMutex() is held, so systemRoot() hands out a copy made
// under the lock.
std::string& rootValue() PF_REQUIRES(rootMutex()) {
  static pf::NoDestructor<std::string> root;
  return *root;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) {
    s.pop_back();
  }
  return s;
}

std::string archOfMachine(unsigned machine) {
  switch (machine) {
    case EM_X86_64: return "x86_64";
    case EM_386: return "i386";
    case EM_AARCH64: return "aarch64";
    case EM_ARM: return "arm";
    case EM_RISCV: return "riscv64";
    case EM_PPC64: return "ppc64";
    case EM_S390: return "s390x";
    default: return "unknown";
  }
}

// The notes of one PT_NOTE segment: the GNU build id when present.
std::string buildIdIn(const unsigned char* p, std::size_t size, std::size_t align) {
  const std::size_t pad = align == 8 ? 7 : 3;
  std::size_t at = 0;
  while (at + sizeof(ElfW(Nhdr)) <= size) {
    ElfW(Nhdr) note;
    std::memcpy(&note, p + at, sizeof note);
    const std::size_t nameAt = at + sizeof note;
    // Name and descriptor are each padded before the next part starts. With 4-byte padding, a
    // 4-byte name and a 20-byte id after the 12-byte note header give nameAt 12, descAt 16 and
    // next 36.
    const std::size_t descAt = nameAt + ((note.n_namesz + pad) & ~pad);
    const std::size_t next = descAt + ((note.n_descsz + pad) & ~pad);
    // A descriptor that would run past the segment ends the walk before the name or the id is
    // read.
    if (descAt + note.n_descsz > size) break;
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
        std::memcmp(p + nameAt, "GNU", 4) == 0) {
      return std::string(reinterpret_cast<const char*>(p + descAt), note.n_descsz);
    }
    at = next;
  }
  return {};
}

// dl_iterate_phdr stops at the first non-zero return, so each path returns 1 and only the main
// program is examined. `out` is written once the checks have passed and otherwise stays empty.
int onFirstImage(dl_phdr_info* info, std::size_t, void* out) {
  auto* image = static_cast<std::optional<ExecutableImage>*>(out);
  ExecutableImage found;
  bool haveHeader = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && ph.p_offset == 0 && !haveHeader) {
      // The load address is added to the linked one: 0 + 0x400000 for a program linked at that
      // fixed address, or the load base + 0 for a position-independent one linked at 0.
      found.headerAddress = info->dlpi_addr + ph.p_vaddr;
      haveHeader = true;
    } else if (ph.p_type == PT_NOTE && found.buildId.empty()) {
      found.buildId = buildIdIn(reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr),
                                ph.p_memsz, ph.p_align);
    }
  }
  if (!haveHeader) return 1;  // the first entry is the main program; stop either way
  const auto* ident = reinterpret_cast<const unsigned char*>(found.headerAddress);
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) return 1;
  found.is64Bit = ident[EI_CLASS] == ELFCLASS64;
  // e_machine sits at the same offset in both classes.
  std::uint16_t machine = 0;
  std::memcpy(&machine, ident + offsetof(Elf64_Ehdr, e_machine), sizeof machine);
  found.arch = archOfMachine(machine);
  *image = std::move(found);
  return 1;
}

}  // namespace

// Trailing slashes go, since paths are appended with their own leading slash: "/tmp/r/" becomes
// "/tmp/r", and "/" becomes "" so that "/proc/stat" is not turned into "//proc/stat".
void setSystemRoot(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root == "/") root.clear();
  pf::MutexLock lock(rootMutex());
  rootValue() = std::move(root);
}

std::string systemRoot() {
  pf::MutexLock lock(rootMutex());
  return rootValue();
}

std::string systemPath(const std::string& absolutePath) { return systemRoot() + absolutePath; }

std::optional<std::string> firstLine(const std::string& absolutePath) {
  std::ifstream in(systemPath(absolutePath));
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  line = trimmed(std::move(line));
  if (line.empty()) return std::nullopt;
  return line;
}

std::optional<Uname> uname() {
  struct utsname u {};
  // The leading :: picks the C library's call; without it the name would find this function
  // itself.
  if (::uname(&u) != 0) return std::nullopt;
  return Uname{u.sysname, u.nodename, u.release, u.version, u.machine};
}

std::optional<std::string> osReleaseValue(const std::string& key) {
  // The first file that opens decides: when it lacks the key, the second is not tried.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(systemPath(file));
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      // The match is anchored at the line start and includes the "=", so "ID" takes neither
      // "VERSION_ID=" nor "ID_LIKE=".
      if (line.rfind(key + "=", 0) != 0) continue;
      std::string value = trimmed(line.substr(key.size() + 1));
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      return value;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> physicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 on failure, which the casts below would turn into a huge count.
  if (pages <= 0 || size <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

std::uint64_t pageSize() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

std::optional<std::uint64_t> processorCount() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

std::optional<std::uint64_t> meminfoBytes(const std::string& name) {
  std::ifstream in(systemPath("/proc/meminfo"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) != 0) continue;
    std::istringstream fields(line.substr(name.size() + 1));
    std::uint64_t kb = 0;
    if (!(fields >> kb)) return std::nullopt;
    // The "kB" of /proc/meminfo are units of 1024 bytes, so an entry of 2048 kB gives 2097152.
    return kb * 1024;
  }
  return std::nullopt;
}

std::optional<FileSystemSize> fileSystemSize(const std::string& path) {
  struct statvfs fs {};
  if (path.empty() || ::statvfs(path.c_str(), &fs) != 0) return std::nullopt;
  // Both block counts are in units of f_frsize, not f_bsize; f_bavail leaves out the blocks
  // reserved for root.
  return FileSystemSize{static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize,
                        static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize};
}

std::optional<CpuTicks> cpuTicks() {
  std::ifstream in(systemPath("/proc/stat"));
  std::string line;
  while (std::getline(in, line)) {
    // The space after "cpu" keeps the per-processor lines ("cpu0", "cpu1") out.
    if (line.rfind("cpu ", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    CpuTicks t;
    if (!(fields >> t.user >> t.nice >> t.system >> t.idle)) return std::nullopt;
    return t;
  }
  return std::nullopt;
}

std::optional<std::string> processName(pid_t pid) {
  return firstLine("/proc/" + std::to_string(pid) + "/comm");
}

std::optional<std::string> executableName() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::nullopt;
  std::string name(path, static_cast<std::size_t>(n));
  // A file replaced or removed since it was started is shown with this mark.
  constexpr std::string_view kDeleted = " (deleted)";
  if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  name.erase(0, name.rfind('/') + 1);
  if (name.empty()) return std::nullopt;
  return name;
}

std::uint64_t currentThreadId() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

std::optional<ExecutableImage> mainExecutable() {
  std::optional<ExecutableImage> image;
  ::dl_iterate_phdr(onFirstImage, &image);
  return image;
}

}  // namespace pf::system

// pf::system — facts about the device and the running process, read from
// the Linux sources: uname, sysconf, statvfs, /proc, os-release and the main
// executable's ELF image.
//
// Every reader answers "nothing" (an empty optional) when its source cannot
// be read; callers choose their own fall-back values. System files (/proc,
// /etc, /sys) are read under a root that tests may move to a folder of their
// own, so a missing or damaged file can be shown without touching the
// machine's. Any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace pf::system {

// The root under which system files are read ("" = the real "/"). Tests
// point it at a folder holding proc/, etc/ and sys/ of their own.
void setSystemRoot(std::string root);
std::string systemRoot();
// `absolutePath` ("/proc/stat") under the root.
std::string systemPath(const std::string& absolutePath);

// The first line of a system file, without trailing blanks or newline;
// nothing when the file is missing or its first line is empty.
std::optional<std::string> firstLine(const std::string& absolutePath);

struct Uname {
  std::string sysname;
  std::string nodename;
  std::string release;
  std::string version;
  std::string machine;
};
std::optional<Uname> uname();

// A value of os-release (/etc/os-release, else /usr/lib/os-release), quotes
// removed ("VERSION_ID" -> "12").
std::optional<std::string> osReleaseValue(const std::string& key);

// The physical memory in bytes (sysconf).
std::optional<std::uint64_t> physicalMemory();
// The memory page size in bytes.
std::uint64_t pageSize();
// Processors online.
std::optional<std::uint64_t> processorCount();
// A "Name:   value kB" entry of /proc/meminfo, in bytes.
std::optional<std::uint64_t> meminfoBytes(const std::string& name);

struct FileSystemSize {
  std::uint64_t total = 0;      // bytes of the file system
  std::uint64_t available = 0;  // bytes an unprivileged writer may still use
};
// statvfs of the file system holding `path`.
std::optional<FileSystemSize> fileSystemSize(const std::string& path);

// The host's accumulated processor ticks (the "cpu" line of /proc/stat).
struct CpuTicks {
  std::uint64_t user = 0;
  std::uint64_t nice = 0;
  std::uint64_t system = 0;
  std::uint64_t idle = 0;
};
std::optional<CpuTicks> cpuTicks();

// The short command name of a process (/proc/<pid>/comm, at most 15 bytes).
std::optional<std::string> processName(pid_t pid);
// The file name of the running executable, whole (not cut like the command
// name); none when it cannot be read.
std::optional<std::string> executableName();
// The kernel's id of the calling thread.
std::uint64_t currentThreadId();

// The main executable as loaded.
struct ExecutableImage {
  // The GNU build id's bytes; empty when the image was linked without one.
  std::string buildId;
  // The address at which the image's ELF header is mapped.
  std::uintptr_t headerAddress = 0;
  bool is64Bit = false;
  // The architecture of the image's machine field ("x86_64", "aarch64",
  // "i386", "arm", "riscv64", ...), "unknown" for any other.
  std::string arch;
};
std::optional<ExecutableImage> mainExecutable();

}  // namespace pf::system

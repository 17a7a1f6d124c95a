// ZodDeviceUtil — the crash reporter's device, system, process and clock
// facts, read from the Linux sources through pf_system: the model and the
// processor architecture are uname's machine; the system version is
// os-release's VERSION_ID with uname's kernel release as its build; memory
// comes from sysconf and /proc/meminfo (free + inactive is "available"),
// disk from statvfs, processor ticks from /proc/stat, the parent's name from
// /proc/<ppid>/comm, and the executable's facts from the main ELF image
// ("UUID" = the first 16 bytes of its GNU build id, zero-padded when the
// linker made a shorter one). Times read pf::Clock
// and are broken down in the local time zone. A failed read gives the fixed
// fall-back value named at each operation. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Value.h"

namespace zod {

class ZodDeviceUtil {
 public:
  static std::string generateUUID();
  static std::string model();
  static float getOSVerFloat();
  // uname's kernel release; "" when unknown.
  static std::string get_sys_buildver();
  // "<VERSION_ID> (<build>)", the version alone when there is no build.
  static std::string getOSVersion();
  static std::string getCPUArchName();
  static std::string getProcessName();
  static std::int64_t getProcessId();
  static std::int64_t getParentProcessId();
  // "" when it cannot be read.
  static std::string getParentProcessName();
  // {"UUID", "Arch", "BaseAddress"}; nil when there is no main executable.
  static pf::Value executableInfo();

  // Today's local midnight, in milliseconds since 1970.
  static std::int64_t getTimeOfTodayStart();
  static std::string getFullTimeFileStrBy(double secondsSince1970);  // 2024-01-02-10-11-12
  static std::string getFullTimeStrBy(double secondsSince1970);      // 2024-01-02 10:11:12
  static std::string getDayTimeStrBy(double secondsSince1970);       // 2024-01-02
  static std::string getDayTimeStr();
  // "2024-01-02 10:11:12.345 +0800"
  static std::string getFullTimeMsStr();

  static std::int64_t getTotalMemorySize();
  // 0x7fffffffffffffff when it cannot be read.
  static std::int64_t getAvailableMemorySize();
  // Memory in use: total minus available.
  static float getFreeMemory();
  // -1 when it cannot be read.
  static float getTotalMemory();
  // Of the Documents folder's file system; 0 when unknown.
  static float getFreeSpace();
  // Of the home's file system; 1 when unknown.
  static float getTotalSpace();
  static float getFreeSDCard() { return 0; }
  // Busy share of the processor ticks since the previous call, in percent;
  // -1 (and the line "Failed to fetch vm statistics") when unreadable.
  static float getCpuUsage();
};

}  // namespace zod

/*
 * Gathers facts about the device, process, memory, disk and clock, and formats them as numbers,
 * strings or a dictionary for its callers. Most methods read their source afresh on each call and
 * replace a failed read with a fixed value. The exceptions share the runtime's ZodDeviceFactsCache
 * under its mutex: the numeric system version is kept once read, and the processor ticks of the
 * last call are the base for the next. Date strings go through one local-time helper.
 */
#include "Zod/ZodDeviceUtil.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"
#include "platform/system/DeviceFacts.h"
#include "Zod/ZodRuntime.h"

namespace zod {
namespace {

using Snapshot = ZodDeviceFactsCache::CpuTicks;

// localtime_r fills the caller's own structure, so threads formatting dates at once do not share a
// buffer.
std::tm localTime(std::time_t seconds) {
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return local;
}

// Drops the fraction toward zero: 12.9 gives 12 and -0.5 gives 0.
std::time_t wholeSeconds(double secondsSince1970) {
  return static_cast<std::time_t>(std::trunc(secondsSince1970));
}

std::string osVersionNumber() {
  return pf::system::osReleaseValue("VERSION_ID").value_or("");
}

}  // namespace

// Draws two 64-bit numbers and spreads each over eight bytes, lowest byte first. The generator is
// seeded once, on first use, and shared by all threads, so it may be advanced only under the lock.
std::string ZodDeviceUtil::generateUUID() {
  static pf::Mutex m;  // guards rng
  static std::mt19937_64 rng{std::random_device{}()};
  unsigned char b[16];
  {
    pf::MutexLock lock(m);
    for (int i = 0; i < 16; i += 8) {
      const std::uint64_t r = rng();
      for (int k = 0; k < 8; ++k) b[i + k] = static_cast<unsigned char>(r >> (8 * k));
    }
  }
  // Sets the version 4 and variant bits of a random UUID and keeps the other bits: 0xAB in byte 6
  // becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  // Holds 32 digits, 4 hyphens and the terminating zero.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::string ZodDeviceUtil::model() {
  auto u = pf::system::uname();
  return u ? u->machine : "";
}

float ZodDeviceUtil::getOSVerFloat() {
  ZodDeviceFactsCache& cache = ZodRuntime::current().deviceFacts();
  pf::MutexLock lock(cache.mutex);
  // Zero means "not read yet". A version that is missing or does not start with a number also
  // parses to 0, so it is looked up again on the next call.
  if (cache.osVersion == 0) {
    // "9.3.2" -> 9.3: the first two components.
    const std::string v = osVersionNumber();
    const auto first = v.find('.');
    const auto second = first == std::string::npos ? std::string::npos : v.find('.', first + 1);
    // Without a second dot, substr takes the whole string: "22.04" gives 22.04 and "12" gives 12.
    cache.osVersion = std::strtof(v.substr(0, second).c_str(), nullptr);
  }
  return cache.osVersion;
}

std::string ZodDeviceUtil::get_sys_buildver() {
  auto u = pf::system::uname();
  return u ? u->release : "";
}

std::string ZodDeviceUtil::getOSVersion() {
  std::string version = osVersionNumber();
  const std::string build = get_sys_buildver();
  if (!build.empty()) version += " (" + build + ")";
  return version;
}

std::string ZodDeviceUtil::getCPUArchName() { return model(); }

std::string ZodDeviceUtil::getProcessName() {
  // The executable's whole name; the command name the kernel keeps is cut to
  // 15 bytes and can be renamed by any thread.
  if (auto name = pf::system::executableName()) return *name;
  return program_invocation_short_name;
}

std::int64_t ZodDeviceUtil::getProcessId() { return ::getpid(); }
std::int64_t ZodDeviceUtil::getParentProcessId() { return ::getppid(); }

std::string ZodDeviceUtil::getParentProcessName() {
  return pf::system::processName(::getppid()).value_or("");
}

pf::Value ZodDeviceUtil::executableInfo() {
  auto image = pf::system::mainExecutable();
  if (!image) return pf::Value();
  // The first 16 bytes of the build id (a shorter id padded with zeros),
  // as 32 upper-case hexadecimal digits; "" without one.
  std::string uuid;
  if (!image->buildId.empty()) {
    char hex[3];
    for (std::size_t i = 0; i < 16; ++i) {
      const unsigned char b = i < image->buildId.size() ? static_cast<unsigned char>(image->buildId[i]) : 0;
      std::snprintf(hex, sizeof hex, "%02X", b);
      uuid += hex;
    }
  }
  char base[32];
  // The width counts the "0x" prefix, leaving 16 digits for a 64-bit image and 8 for a 32-bit one:
  // 0x400000 becomes 0x0000000000400000 or 0x00400000.
  std::snprintf(base, sizeof base, image->is64Bit ? "%#018llx" : "%#010llx",
                static_cast<unsigned long long>(image->headerAddress));
  pf::Value info = pf::Value::dictionary();
  info.set("UUID", pf::Value(uuid));
  info.set("Arch", pf::Value(image->arch));
  info.set("BaseAddress", pf::Value(std::string(base)));
  return info;
}

std::int64_t ZodDeviceUtil::getTimeOfTodayStart() {
  std::tm local = localTime(wholeSeconds(pf::Clock::now()));
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // Lets mktime work out whether summer time holds at midnight; on the day of a change the current
  // flag could be wrong for that hour and shift the result.
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
}

std::string ZodDeviceUtil::getFullTimeFileStrBy(double seconds) {
  const std::tm t = localTime(wholeSeconds(seconds));
  char text[64];
  std::snprintf(text, sizeof text, "%d-%02d-%02d-%02d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

std::string ZodDeviceUtil::getFullTimeStrBy(double seconds) {
  const std::tm t = localTime(wholeSeconds(seconds));
  char text[64];
  std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

std::string ZodDeviceUtil::getDayTimeStrBy(double seconds) {
  const std::tm t = localTime(wholeSeconds(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return text;
}

std::string ZodDeviceUtil::getDayTimeStr() { return getDayTimeStrBy(pf::Clock::now()); }

std::string ZodDeviceUtil::getFullTimeMsStr() {
  const double now = pf::Clock::now();
  // Floor, unlike truncation, keeps the fraction at zero or above for times before 1970 too, so
  // the milliseconds are never negative.
  const double whole = std::floor(now);
  const int ms = static_cast<int>((now - whole) * 1000);
  const std::tm t = localTime(static_cast<std::time_t>(whole));
  // The zone east of Greenwich, in minutes.
  const long east = t.tm_gmtoff / 60;
  // Packs hours and minutes into one decimal number. Division and remainder both keep the sign:
  // 330 minutes give 530, printed +0530, and -210 give -330, printed -0330.
  const int zone = static_cast<int>(east / 60 * 100 + east % 60);
  char text[64];
  std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d.%03d %+05d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms, zone);
  return text;
}

std::int64_t ZodDeviceUtil::getTotalMemorySize() {
  return static_cast<std::int64_t>(pf::system::physicalMemory().value_or(0));
}

std::int64_t ZodDeviceUtil::getAvailableMemorySize() {
  auto free = pf::system::meminfoBytes("MemFree");
  auto inactive = pf::system::meminfoBytes("Inactive");
  // One unreadable part makes the whole sum unknown, so no partial figure is returned.
  if (!free || !inactive) return 0x7fffffffffffffffLL;
  return static_cast<std::int64_t>(*free + *inactive);
}

float ZodDeviceUtil::getFreeMemory() {
  return static_cast<float>(getTotalMemorySize() - getAvailableMemorySize());
}

float ZodDeviceUtil::getTotalMemory() {
  auto total = pf::system::meminfoBytes("MemTotal");
  if (!total) return -1;
  return static_cast<float>(*total);
}

float ZodDeviceUtil::getFreeSpace() {
  auto fs = pf::system::fileSystemSize(pf::sandbox::documentsDirectory());
  return fs ? static_cast<float>(fs->available) : 0;
}

float ZodDeviceUtil::getTotalSpace() {
  auto fs = pf::system::fileSystemSize(pf::sandbox::home());
  return fs ? static_cast<float>(fs->total) : 1;
}

float ZodDeviceUtil::getCpuUsage() {
  auto ticks = pf::system::cpuTicks();
  // Returns before the cache is touched, so the next good call measures from the last good
  // reading.
  if (!ticks) {
    pf::log("Failed to fetch vm statistics");
    return -1;
  }
  // The counters are cut to 32 bits, and the unsigned subtractions below still give the right
  // difference across one wrap: from 4294967290 to 5 is 11.
  const Snapshot now{static_cast<std::uint32_t>(ticks->user), static_cast<std::uint32_t>(ticks->system),
                     static_cast<std::uint32_t>(ticks->idle), static_cast<std::uint32_t>(ticks->nice)};
  Snapshot before;
  {
    ZodDeviceFactsCache& cache = ZodRuntime::current().deviceFacts();
    pf::MutexLock lock(cache.mutex);
    // Read and replaced under one lock, so each reading serves as the base of just one later call.
    // The base is shared by all callers: a call from anywhere starts a new interval.
    before = cache.cpu;
    cache.cpu = now;
  }
  const std::uint32_t du = now.user - before.user;
  const std::uint32_t ds = now.system - before.system;
  const std::uint32_t di = now.idle - before.idle;
  const std::uint32_t dn = now.nice - before.nice;
  const float busy = static_cast<float>(du) + static_cast<float>(ds);
  const float total = busy + static_cast<float>(di) + static_cast<float>(dn);
  // Nice ticks count in the total but not as busy: 30 user, 10 system, 50 idle and 10 nice give 40
  // percent.
  return busy / total * 100.0f;
}

}  // namespace zod

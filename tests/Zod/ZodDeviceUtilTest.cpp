// Device, system, process and clock facts: time texts in chosen zones on the
// virtual clock, the fall-backs of unreadable system files (a system root of
// the test's own) and the executable's image facts.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "Zod/ZodDeviceUtil.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/system/DeviceFacts.h"
#include "tests/support/TestSupport.h"

namespace zod {
namespace {

// TZ belongs to the whole process and stays set until the next call, so a test that checks local
// times picks its zone first. tzset makes the C library read the new value.
void setZone(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

// Points the system file readers at a temporary folder for as long as the object lives. The
// destructor's body runs before dir_ is destroyed, so the root is switched away before the folder
// is removed.
class FakeSystemRoot {
 public:
  FakeSystemRoot() { pf::system::setSystemRoot(dir_.path()); }
  ~FakeSystemRoot() { pf::system::setSystemRoot(""); }
  // The path is appended to the folder, so "/proc/stat" becomes proc/stat below it; missing parent
  // folders are made first.
  void write(const std::string& absolutePath, const std::string& content) {
    const std::string path = dir_.path() + absolutePath;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    pf::testing::writeFile(path, content);
  }

 private:
  pf::testing::TempDir dir_;
};

// 2024-01-02 10:11:12 UTC.
constexpr double kInstant = 1704190272.0;

TEST(ZodDeviceUtilTest, TimeTextsCutFractionsAndFollowTheZone) {
  setZone("UTC");
  // Fractions are dropped, not rounded: 12.5 seconds gives 12, 13.5 gives 13, and 12.999 still
  // gives 12.
  EXPECT_EQ("2024-01-02-10-11-12", ZodDeviceUtil::getFullTimeFileStrBy(kInstant + 0.5));
  EXPECT_EQ("2024-01-02-10-11-13", ZodDeviceUtil::getFullTimeFileStrBy(kInstant + 1.5));
  EXPECT_EQ("2024-01-02 10:11:12", ZodDeviceUtil::getFullTimeStrBy(kInstant + 0.999));
  EXPECT_EQ("2024-01-02", ZodDeviceUtil::getDayTimeStrBy(kInstant));

  // The calls without a time argument read this clock, which makes their milliseconds predictable.
  pf::ScopedVirtualClock clock(kInstant + 0.345);
  // POSIX zone texts count westwards, so "-5:30" lies east of UTC: 10:11 becomes 15:41 and the
  // printed offset is +0530.
  setZone("IST-5:30");
  EXPECT_EQ("2024-01-02 15:41:12.345 +0530", ZodDeviceUtil::getFullTimeMsStr());
  EXPECT_EQ("2024-01-02-15-41-12", ZodDeviceUtil::getFullTimeFileStrBy(kInstant));
  // Five hours west of UTC: 10:11:12 becomes 05:11:12 on the same day. Local midnight is therefore
  // 18672 seconds before the instant, and getTimeOfTodayStart gives it in milliseconds.
  setZone("EST5");
  EXPECT_EQ("2024-01-02 05:11:12.345 -0500", ZodDeviceUtil::getFullTimeMsStr());
  EXPECT_EQ("2024-01-02", ZodDeviceUtil::getDayTimeStr());
  // Local midnight of that day, 05:00 UTC.
  EXPECT_EQ(static_cast<std::int64_t>(1704171600) * 1000, ZodDeviceUtil::getTimeOfTodayStart());
}

TEST(ZodDeviceUtilTest, SystemFactsFromTheRoot) {
  FakeSystemRoot root;
  root.write("/etc/os-release", "VERSION_ID=\"12.4.1\"\n");
  root.write("/proc/meminfo", "MemTotal: 8000 kB\nMemFree: 100 kB\nInactive: 50 kB\n");
  // The kernel release and machine are not taken from the fake root, so the expected texts are
  // built from what uname reports here.
  auto u = pf::system::uname();
  ASSERT_TRUE(u);
  EXPECT_EQ("12.4.1 (" + u->release + ")", ZodDeviceUtil::getOSVersion());
  // Only the first two parts of "12.4.1" go into the number.
  EXPECT_FLOAT_EQ(12.4f, ZodDeviceUtil::getOSVerFloat());
  EXPECT_EQ(u->machine, ZodDeviceUtil::model());
  EXPECT_EQ(u->machine, ZodDeviceUtil::getCPUArchName());
  // MemFree plus Inactive, 100 + 50 kB, given in bytes.
  EXPECT_EQ(150 * 1024, ZodDeviceUtil::getAvailableMemorySize());
  EXPECT_FLOAT_EQ(8000.0f * 1024, ZodDeviceUtil::getTotalMemory());
  EXPECT_FLOAT_EQ(static_cast<float>(ZodDeviceUtil::getTotalMemorySize() - 150 * 1024),
                  ZodDeviceUtil::getFreeMemory());
  EXPECT_EQ(0.0f, ZodDeviceUtil::getFreeSDCard());
}

TEST(ZodDeviceUtilTest, UnreadableSourcesGiveTheFallBacks) {
  FakeSystemRoot root;  // empty: no /proc, no os-release
  // Made before the calls, so that the message of the failed memory reading is caught.
  pf::LogCapture log;
  EXPECT_EQ(0x7fffffffffffffffLL, ZodDeviceUtil::getAvailableMemorySize());
  EXPECT_LT(ZodDeviceUtil::getFreeMemory(), 0.0f);
  EXPECT_EQ(-1.0f, ZodDeviceUtil::getTotalMemory());
  EXPECT_EQ(-1.0f, ZodDeviceUtil::getCpuUsage());
  EXPECT_TRUE(log.contains("Failed to fetch vm statistics"));  // whatever the console level
  EXPECT_EQ("", ZodDeviceUtil::getParentProcessName());
  // No os-release: the version is empty and only the build remains.
  EXPECT_EQ(" (" + ZodDeviceUtil::get_sys_buildver() + ")", ZodDeviceUtil::getOSVersion());
  ::setenv("BRENOXA_HOME", "/proc/no/such/home", 1);
  // BRENOXA_HOME has just changed; the reset makes the space calls below use the new home, which
  // does not exist.
  pf::sandbox::reset();
  EXPECT_EQ(1.0f, ZodDeviceUtil::getTotalSpace());
  EXPECT_EQ(0.0f, ZodDeviceUtil::getFreeSpace());
}

TEST(ZodDeviceUtilTest, CpuUsageMeasuresSinceThePreviousCall) {
  FakeSystemRoot root;
  // The first four columns are user, nice, system and idle. Nice time counts in the total but not
  // as busy: 50 of 200 ticks gives 25. The counters of the previous reading are kept between
  // calls, so this result needs a process in which no earlier call read them successfully.
  root.write("/proc/stat", "cpu  30 10 20 140 0 0\n");
  // The first call measures from zero: (30 + 20) / (30 + 20 + 140 + 10).
  EXPECT_FLOAT_EQ(25.0f, ZodDeviceUtil::getCpuUsage());
  // Within the same tick every difference is 0: not a number, no failure.
  EXPECT_TRUE(std::isnan(ZodDeviceUtil::getCpuUsage()));
  // Against the reading before, user and system grew by 10 each, idle by 20 and nice not at all:
  // 20 of 40 ticks, so 50.
  root.write("/proc/stat", "cpu  40 10 30 160 0 0\n");
  EXPECT_FLOAT_EQ(50.0f, ZodDeviceUtil::getCpuUsage());
}

TEST(ZodDeviceUtilTest, ProcessFactsAndIdentifiers) {
  EXPECT_EQ(::getpid(), ZodDeviceUtil::getProcessId());
  EXPECT_EQ(::getppid(), ZodDeviceUtil::getParentProcessId());
  // No fake root is in place here, so the parent's name comes from the real system.
  EXPECT_FALSE(ZodDeviceUtil::getParentProcessName().empty());
  // The executable's name, whatever the main thread is called (its name is
  // the process's command name).
  EXPECT_EQ("zod_core_tests", ZodDeviceUtil::getProcessName());
  // Linux thread names take at most 16 bytes with the closing zero. The old name is kept because
  // renaming the main thread changes the name shown for the process, and it is put back after the
  // check.
  char mainName[16] = {};
  ::pthread_getname_np(::pthread_self(), mainName, sizeof mainName);
  ::pthread_setname_np(::pthread_self(), "renamed-main");
  EXPECT_EQ("zod_core_tests", ZodDeviceUtil::getProcessName());
  ::pthread_setname_np(::pthread_self(), mainName);
  const std::string a = ZodDeviceUtil::generateUUID();
  EXPECT_EQ(36u, a.size());
  EXPECT_NE(a, ZodDeviceUtil::generateUUID());
}

TEST(ZodDeviceUtilTest, ExecutableInfoOfThisProgram) {
  pf::Value info = ZodDeviceUtil::executableInfo();
  ASSERT_TRUE(info.isDictionary());
  EXPECT_EQ(3u, info.size());
  // Sixteen bytes in hex without dashes, unlike the 36 characters of generateUUID.
  EXPECT_EQ(32u, info.get("UUID").string().size());
  // The width of 18 covers "0x" and 16 digits padded with zeros, so the length is the same for any
  // address.
  EXPECT_EQ(18u, info.get("BaseAddress").string().size());  // "%#018llx"
  EXPECT_EQ(0u, info.get("BaseAddress").string().find("0x"));
  EXPECT_FALSE(info.get("Arch").string().empty());
}

// The helper is linked with --build-id=none and prints its own facts.
TEST(ZodDeviceUtilTest, ExecutableWithoutBuildIdHasAnEmptyUuid) {
  // A separate program is needed, because the facts are those of the running executable and this
  // one has a build id.
  std::FILE* out = ::popen(ZOD_NO_BUILD_ID_HELPER, "r");
  ASSERT_NE(nullptr, out);
  char buffer[256] = {};
  std::string text;
  while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
  // The output is read to its end first; pclose then waits for the helper and returns its status,
  // 0 when it ran without failing.
  EXPECT_EQ(0, ::pclose(out));
  // The brackets make an empty value visible in the printed text.
  EXPECT_NE(std::string::npos, text.find("UUID=[]\n")) << text;
  // Both programs are built for the same machine, so their Arch must agree. The base address can
  // differ from run to run, so only its prefix is checked.
  EXPECT_NE(std::string::npos, text.find("Arch=[" + ZodDeviceUtil::executableInfo().get("Arch").string() + "]"));
  EXPECT_NE(std::string::npos, text.find("BaseAddress=[0x")) << text;
}

}  // namespace
}  // namespace zod

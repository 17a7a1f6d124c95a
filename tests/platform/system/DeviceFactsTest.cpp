// Device and process facts read from a system root of the test's own, and
// from the live process where nothing can be faked (uname, the executable).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/system/DeviceFacts.h"
#include "tests/support/TestSupport.h"

namespace pf::system {
namespace {

// Redirects the system root to a temporary directory for as long as the object lives. The
// destructor body runs before dir_ is destroyed, so the root is switched back while the directory
// still exists.
class FakeRoot {
 public:
  FakeRoot() { setSystemRoot(dir_.path()); }
  ~FakeRoot() { setSystemRoot(""); }
  void write(const std::string& absolutePath, const std::string& content) {
    // The path is joined as text because absolutePath starts with a slash: std::filesystem's
    // operator/ would drop the temporary directory and yield the real /proc or /etc path.
    const std::string path = dir_.path() + absolutePath;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    pf::testing::writeFile(path, content);
  }

 private:
  pf::testing::TempDir dir_;
};

TEST(SystemFactsTest, ReadsProcAndOsReleaseUnderTheRoot) {
  FakeRoot root;
  root.write("/proc/meminfo", "MemTotal:       16000 kB\nMemFree:   200 kB\nInactive:  300 kB\n");
  // The cpu0 line holds only ones, so reading it in place of the summary line would give user 1
  // instead of 10.
  root.write("/proc/stat", "cpu  10 2 30 400 5 0 0 0 0 0\ncpu0 1 1 1 1\n");
  root.write("/etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  root.write("/proc/42/comm", "launcher\n");

  // The file counts in kB and the function answers in bytes: 200 becomes 204800.
  EXPECT_EQ(200u * 1024, meminfoBytes("MemFree").value_or(0));
  EXPECT_EQ(300u * 1024, meminfoBytes("Inactive").value_or(0));
  EXPECT_FALSE(meminfoBytes("Mem").has_value());  // a prefix is not a name
  auto ticks = cpuTicks();
  ASSERT_TRUE(ticks);
  EXPECT_EQ(10u, ticks->user);
  EXPECT_EQ(2u, ticks->nice);
  EXPECT_EQ(30u, ticks->system);
  EXPECT_EQ(400u, ticks->idle);
  // The quotes around the value in the file are not part of the answer.
  EXPECT_EQ("12", osReleaseValue("VERSION_ID").value_or(""));
  EXPECT_FALSE(osReleaseValue("BUILD_ID").has_value());
  EXPECT_EQ("launcher", processName(42).value_or(""));
}

TEST(SystemFactsTest, MissingOrDamagedFilesGiveNothing) {
  FakeRoot root;
  EXPECT_FALSE(meminfoBytes("MemFree"));
  EXPECT_FALSE(cpuTicks());
  EXPECT_FALSE(osReleaseValue("VERSION_ID"));
  // The parent process really exists, so a lookup that bypassed the fake root would find a name
  // here.
  EXPECT_FALSE(processName(::getppid()));
  root.write("/proc/stat", "cpu  x y\n");
  EXPECT_FALSE(cpuTicks());
  EXPECT_FALSE(fileSystemSize("/no/such/folder"));
}

TEST(SystemFactsTest, LiveFactsOfThisMachineAndProcess) {
  auto u = uname();
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->machine.empty());
  EXPECT_GT(physicalMemory().value_or(0), 0u);
  auto fs = fileSystemSize("/");
  ASSERT_TRUE(fs);
  EXPECT_GE(fs->total, fs->available);
  std::uint64_t other = 0;
  // The join makes the write to other visible before it is compared.
  std::thread([&] { other = currentThreadId(); }).join();
  EXPECT_NE(other, currentThreadId());
  EXPECT_EQ(static_cast<std::uint64_t>(::getpid()), currentThreadId());  // the main thread

  auto image = mainExecutable();
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->is64Bit);
  // On x86_64 the image must report the same name; on other machines the value is compared with
  // itself.
  EXPECT_EQ(u->machine == "x86_64" ? "x86_64" : image->arch, image->arch);
  EXPECT_NE(0u, image->headerAddress);
  // The build's default linker options give every executable a build id.
  EXPECT_GE(image->buildId.size(), 8u);
}

}  // namespace
}  // namespace pf::system

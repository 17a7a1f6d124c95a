// The loaded-image list on ELF: the program, libc and the vdso with the
// build ids readelf shows, images left out, bounds, names and encodings.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Zod/ZodConsoleLog.h"
#include "Zod/crash/ZodBinaryImageCollector.h"
#include "Zod/crash/ZodCrashData.h"
#include "platform/foundation/Log.h"

namespace zod {
namespace {

// The first 16 bytes of the build id `readelf -n` shows for `file`, in hex.
std::string readelfBuildId(const std::string& file) {
  // The quotes keep a path with spaces as one shell word. Errors are dropped, so a file readelf
  // cannot read gives no label below and ends as an empty id.
  const std::string command = "readelf -n '" + file + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  ::pclose(pipe);
  const std::size_t at = output.find("Build ID: ");
  if (at == std::string::npos) return {};
  std::string id;
  // The label is 10 characters long, hence at + 10. The copy stops at 32 digits, so a 20-byte id,
  // printed as 40 digits, is cut to its first 16 bytes like the collector's uuid; a shorter id
  // ends at the line break, which is no hex digit.
  for (std::size_t i = at + 10; i < output.size() && id.size() < 32 && std::isxdigit(static_cast<unsigned char>(output[i])); ++i) {
    id += output[i];
  }
  return id;
}

// Writes the vdso's ELF image, as mapped, to a file of its own.
std::string dumpVdso(const std::string& dir) {
  // getauxval gives 0 when the kernel passed no vdso address; the caller then gets an empty path.
  const auto header = static_cast<std::uintptr_t>(::getauxval(AT_SYSINFO_EHDR));
  if (header == 0) return {};
  Elf64_Ehdr eh;
  std::memcpy(&eh, reinterpret_cast<const void*>(header), sizeof eh);
  // The mapping does not tell its length, so it is worked out from the headers: the end of the
  // section table or the furthest segment end, whichever is larger. A table at 4096 with 10
  // entries of 64 bytes ends at 4736.
  std::size_t size = eh.e_shoff + std::size_t{eh.e_shnum} * eh.e_shentsize;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, reinterpret_cast<const void*>(header + eh.e_phoff + i * sizeof ph), sizeof ph);
    size = std::max<std::size_t>(size, ph.p_offset + ph.p_filesz);
  }
  const std::string path = dir + "/vdso.so";
  // The stream is a temporary that closes at the end of this statement, so the file is flushed
  // before readelf opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(header), static_cast<std::streamsize>(size));
  return path;
}

// The collector and the log capture are new for each test. The console level is set through a free
// function and not on the collector, so TearDown puts it back to 0; at level 5 the tests below can
// find warnings and errors in the capture.
class ZodBinaryImageCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override { setConsoleLogLevel(5); }
  void TearDown() override { setConsoleLogLevel(0); }
  ZodBinaryImageCollector collector;
  pf::LogCapture log;
};

TEST_F(ZodBinaryImageCollectorTest, ListsTheProgramLibcAndTheVdsoWithTheirBuildIds) {
  collector.loadBinarys();
  const auto images = collector.getAllBinarys();
  ASSERT_FALSE(images.empty());
  char self[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string selfPath(self, static_cast<std::size_t>(n));

  const ZodMachImageInfo* program = nullptr;
  const ZodMachImageInfo* libc = nullptr;
  const ZodMachImageInfo* vdso = nullptr;
  const auto vdsoHeader = static_cast<std::uint64_t>(::getauxval(AT_SYSINFO_EHDR));
  for (std::size_t i = 0; i < images.size(); ++i) {
    const ZodMachImageInfo& image = *images[i];
    // 32 hex digits are 16 bytes, the length readelfBuildId cuts to.
    EXPECT_EQ(32u, image.uuid.size()) << image.name;
    EXPECT_GT(image.size, 0u) << image.name;
    if (i > 0) {
      // Indices must rise but need not be consecutive, so a gap in the numbering does not fail
      // here.
      EXPECT_GT(image.index, images[i - 1]->index);
    }
    if (image.name == selfPath) program = &image;
    // rfind from position 0 is a prefix test: libc.so.6 matches, libcrypt.so.1 does not.
    if (image.sname.rfind("libc.so", 0) == 0) libc = &image;
    // The vdso has no file on disk, so it is recognised by its load address instead of its path.
    if (image.base == vdsoHeader) vdso = &image;
  }
  ASSERT_NE(nullptr, program);
  EXPECT_EQ(0, program->index);
  EXPECT_EQ(selfPath.substr(selfPath.rfind('/') + 1), program->sname);
  EXPECT_EQ(readelfBuildId(selfPath), program->uuid);
#if defined(__x86_64__)
  EXPECT_EQ("x86_64", program->cpu);
#elif defined(__aarch64__)
  EXPECT_EQ("arm64", program->cpu);
#endif
  ASSERT_NE(nullptr, libc);
  EXPECT_EQ(readelfBuildId(libc->name), libc->uuid);

  ASSERT_NE(nullptr, vdso);
  char dir[] = "/tmp/zod-vdso-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(dir));
  // readelf needs a file, so the mapped image is written out first. The file has to be removed
  // before rmdir, which refuses a directory that is not empty.
  const std::string dumped = dumpVdso(dir);
  EXPECT_EQ(readelfBuildId(dumped), vdso->uuid);
  std::remove(dumped.c_str());
  ::rmdir(dir);

  // Code addresses of the program and of libc lie in their images.
  const auto here = reinterpret_cast<std::uint64_t>(&readelfBuildId);
  EXPECT_EQ(program->base, collector.getImageByAddr(here)->base);
  const auto libcCode = reinterpret_cast<std::uint64_t>(&::getpid);
  EXPECT_EQ(libc->base, collector.getImageByAddr(libcCode)->base);
  EXPECT_EQ(nullptr, collector.getImageByAddr(1));
}

TEST_F(ZodBinaryImageCollectorTest, AnImageWithoutBuildIdIsLeftOutWithTheWarning) {
  // The library has to be mapped before the reload, and it stays open until both lists are built,
  // so that their sizes can be compared.
  void* handle = ::dlopen(ZOD_NO_BUILD_ID_LIB, RTLD_NOW);
  ASSERT_NE(nullptr, handle) << ::dlerror();
  collector.reloadBinarys();
  for (const auto& image : collector.getAllBinarys()) EXPECT_NE(ZOD_NO_BUILD_ID_LIB, image->name);
  EXPECT_TRUE(log.contains(std::string("<WARN> Ruzar: GetImageInfo failed with name ") + ZOD_NO_BUILD_ID_LIB));
  // collectBinaryImages builds the same list, silently and without storing it.
  log.clear();
  const auto fresh = collector.collectBinaryImages();
  EXPECT_EQ(collector.getAllBinarys().size(), fresh.size());
  EXPECT_FALSE(log.containsFragment("GetImageInfo failed"));
  ::dlclose(handle);
}

TEST_F(ZodBinaryImageCollectorTest, AHeaderThatIsNotElfGivesTheMagicLine) {
  // A Mach-O 64-bit magic: its top bit is set, so it prints negative.
  alignas(8) unsigned char header[64] = {0xCF, 0xFA, 0xED, 0xFE};
  ZodMachImageInfo info;
  EXPECT_FALSE(ZodBinaryImageCollector::GetImageInfo(reinterpret_cast<std::uintptr_t>(header),
                                                     "/some/where/Image", info));
  // The base and both names are filled in although the call fails, so a caller can still say which
  // image was refused. The path is used as text only and need not exist.
  EXPECT_EQ(reinterpret_cast<std::uint64_t>(header), info.base);
  EXPECT_EQ("/some/where/Image", info.name);
  EXPECT_EQ("Image", info.sname);
  // Read as a little-endian word the four bytes are 0xFEEDFACF, or 4277009103; as a signed 32-bit
  // number that is 4277009103 - 4294967296 = -17958193. The message is matched letter for letter.
  EXPECT_TRUE(log.contains("<ERROR> Ruzar: error mach iamge header magic -17958193"));
}

TEST_F(ZodBinaryImageCollectorTest, LoadKeepsAFilledListAndReloadReplacesIt) {
  auto crafted = std::make_shared<ZodMachImageInfo>();
  crafted->base = 4096;
  crafted->size = 4096;
  crafted->sname = "crafted";
  collector.setZodBinaryInfos({crafted});
  collector.loadBinarys();
  ASSERT_EQ(1u, collector.getAllBinarys().size());
  // Shared pointers compare by address, so this shows that the list still holds the very object
  // that was set.
  EXPECT_EQ(crafted, collector.getAllBinarys()[0]);
  EXPECT_EQ(crafted, collector.getImageByAddr(8192));  // base + size belongs to the image
  EXPECT_EQ(crafted, collector.getImageByAddr(4096));
  // Both ends of the range count: 4096 to 8192 hit, and 8193 and 4095 are the nearest misses.
  EXPECT_EQ(nullptr, collector.getImageByAddr(8193));
  EXPECT_EQ(nullptr, collector.getImageByAddr(4095));
  collector.reloadBinarys();
  const auto images = collector.getAllBinarys();
  EXPECT_GT(images.size(), 1u);
  for (const auto& image : images) EXPECT_NE("crafted", image->sname);
}

TEST_F(ZodBinaryImageCollectorTest, ImageFactsOfTheRecord) {
  auto image = [](std::string sname, std::uint64_t base, std::string uuid) {
    auto i = std::make_shared<ZodMachImageInfo>();
    i->sname = std::move(sname);
    i->base = base;
    i->size = 16;
    i->uuid = std::move(uuid);
    i->cpu = "x86_64";
    return i;
  };
  ZodCrashData record;
  collector.collectBinaryInfos(std::string("app"), record);  // no list: nothing
  EXPECT_EQ("", record.processName());
  // The two images named app differ in base and uuid, which shows which of them the record takes.
  collector.setZodBinaryInfos({image("app", 0x1000, "u1"), image("libc.so.6", 0x7f0000001000, "u2"),
                               image("libm.so.6", 0x2000, "u3"), image("app", 0x3000, "u4")});
  // Of these names app is the process itself and libz.so has no image, while libm.so.6 is an image
  // but not on a stack. That leaves libc.so.6 as the one entry expected below.
  record.setAllStackShortNames({"app", "libc.so.6", "libz.so"});
  // Without a process name the record stays empty even though the list is filled.
  collector.collectBinaryInfos(std::nullopt, record);
  EXPECT_EQ("", record.processName());
  collector.collectBinaryInfos(std::string("app"), record);
  EXPECT_EQ("app", record.processName());
  EXPECT_EQ("u4", record.processUUID());  // a later image of the same name wins
  EXPECT_EQ("x86_64", record.processArch());
  // Addresses are padded to 16 hex digits after the 0x.
  EXPECT_EQ("0x0000000000003000", record.processAddr());
  const auto entries = record.crashBinInfos();
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("libc.so.6", entries[0]->processName);
  EXPECT_EQ("u2", entries[0]->processUUID);
  EXPECT_EQ("x86_64", entries[0]->processArch);
  EXPECT_EQ("0x00007f0000001000", entries[0]->processAddr);
}

TEST(ZodBinaryImageNamesTest, CpuNamesAndHexDigits) {
  struct Case {
    std::int32_t type, subType;
    const char* name;
  } cases[] = {
      {0x0100000C, 2, "arm64_12_2"}, {0x0100000C, 0, "arm64"}, {12, 9, "cpu_12.9"},
      {7, 3, "x86"},                 {0x01000007, 0, "x86_64"}, {0x01000007, 8, "x86_64"},
      {0x0100000C, 0x102, "arm64_12_2"}, {243, 0, "cpu_243.0"},
  };
  // A type without a name of its own falls back to cpu_type.subtype in decimal, as 12 and 9 give
  // cpu_12.9. Subtype 0x102 gives the same name as 2, and both x86_64 rows agree whatever their
  // subtype.
  for (const Case& c : cases) EXPECT_EQ(c.name, ZodBinaryImageCollector::getcpu(c.type, c.subType));

  const unsigned char two[] = {0x00, 0xAB};
  EXPECT_EQ("00ab", ZodBinaryImageCollector::zod_encode16(two, 2));
  unsigned char twenty[20];
  // The bytes run from 0x10 to 0x23, but encoding stops after 16 of them, at 0x1f, which keeps the
  // result to 32 digits.
  for (int i = 0; i < 20; ++i) twenty[i] = static_cast<unsigned char>(0x10 + i);
  EXPECT_EQ("101112131415161718191a1b1c1d1e1f", ZodBinaryImageCollector::zod_encode16(twenty, 20));
  EXPECT_EQ("", ZodBinaryImageCollector::zod_encode16(two, 0));
}

}  // namespace
}  // namespace zod

// The extension exception record (its archive, lazy fields, extension types
// and image facts) and the extension store (folders, names, modes, expiry,
// hostile files).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodDeviceUtil.h"
#include "Zod/upload/internal/ZodCrashReporterLiteException.h"
#include "Zod/upload/internal/ZodExtensionSandboxManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "tests/Zod/ZodTestHome.h"

namespace zod::testing {
namespace {

using Lite = ZodCrashReporterLiteException;

// Sets the name, reason, stack, app id, CPU, image facts and time, and leaves bundle id, app
// version, process name, thread name, type and device fields unset, so tests can see what the
// record does with those. Times are milliseconds since 1970; 0 means the record has no time yet,
// and writeException then stamps it.
std::shared_ptr<Lite> sampleRecord(double timeMs = 1700000000123.0) {
  auto r = std::make_shared<Lite>();
  r->setName("NSRangeException");
  r->setReason("index 3 beyond bounds");
  r->setCallStack("0 Widget 0x1000 main + 4\n1 libc 0x2000 start + 8");
  r->setAppId("ext-app");
  r->setCpuArch("arm64");
  r->setExecUUID("00112233445566778899aabbccddeeff");
  r->setBaseAddr("0x0000000100000000");
  r->setTime(timeMs);
  return r;
}

// Keeps only the permission bits, so a result compares directly with 0700 or 0600. A path that
// cannot be examined gives 0, which fails such a comparison instead of passing unnoticed.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

class ZodExtensionStoreTest : public ::testing::Test {
 protected:
  ZodExtensionSandboxManager& store() { return ZodExtensionSandboxManager::sharedManager(); }
  ZodTestHome home_;
  // Virtual time starts at the real time: creation dates are real.
  pf::ScopedVirtualClock clock_{pf::Clock::now()};
  // Read by the failed-write test, where writeException still returns true and the log line tells
  // of the failure.
  pf::LogCapture log_;
};

TEST_F(ZodExtensionStoreTest, TheArchiveHasTheWritersKeysInOrderAndLazyFieldsFilledFromTheReader) {
  auto r = sampleRecord();
  const pf::Value coder = r->encodeWithCoder();
  // The whole key list is compared as a vector, so an added, lost or moved key fails. threadName
  // was never set and still has its key, unlike the device fields below.
  EXPECT_EQ(coder.keys(), (std::vector<std::string>{"$class", "name", "reason", "threadName", "callStack", "appId",
                                                    "bundleId", "appVersion", "time", "processName", "cpuArch",
                                                    "execUUID", "baseAddr", "typeString"}));
  // The time must stay a floating value even when it is a whole number.
  EXPECT_TRUE(coder.get("time").isFloating());
  // From here to typeString nothing was set by sampleRecord: encoding filled these from the
  // running process and its Info.plist.
  EXPECT_EQ(coder.get("bundleId").string(), "com.brenoxa.test");
  EXPECT_EQ(coder.get("appVersion").string(), "2.1(37)");
  EXPECT_EQ(coder.get("processName").string(), ZodDeviceUtil::getProcessName());
  EXPECT_EQ(coder.get("typeString").string(), "UnknownExtension");
  // Only the type's name is written, never its number, so a decoded record has to find the number
  // by itself.
  EXPECT_FALSE(coder.has("extensionType"));

  // Device fields go only when the writer filled them.
  r->setSystemName("watchOS");
  r->setScreenBoundsString("{{0, 0}, {184, 224}}");
  const pf::Value withDevice = r->encodeWithCoder();
  EXPECT_EQ(withDevice.get("systemName").string(), "watchOS");
  EXPECT_EQ(withDevice.get("screenBoundsString").string(), "{{0, 0}, {184, 224}}");
  EXPECT_FALSE(withDevice.has("model"));

  // objectAs gives null when the root is not this class, so the assertion must come before the
  // reads through back.
  auto back = Lite::unarchive(r->archivedData()).objectAs<Lite>();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name(), "NSRangeException");
  EXPECT_EQ(back->reason(), "index 3 beyond bounds");
  EXPECT_EQ(back->callStack(), r->callStack());
  EXPECT_EQ(back->appId(), "ext-app");
  EXPECT_EQ(back->execUUID(), r->execUUID());
  // Exact comparison is sound here: the value is far below 2^53, so a double holds every
  // millisecond of it without rounding.
  EXPECT_EQ(back->time(), 1700000000123.0);
  EXPECT_EQ(back->systemName(), "watchOS");
  EXPECT_FALSE(back->model());
}

TEST_F(ZodExtensionStoreTest, ADecodedRecordKeepsTheWritersTypeStringButDerivesItsTypeFromTheReader) {
  auto r = sampleRecord();
  // Setting the type also decides typeString, which is what the archive carries to the reader.
  r->setExtensionType(Lite::kTodayExtension);
  auto back = Lite::unarchive(r->archivedData()).objectAs<Lite>();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->typeString(), "TodayExtension");
  // The name came from the writer, but the number is worked out in the reading process, which has
  // no known extension point and so gives 0.
  EXPECT_EQ(back->extensionType(), 0u);

  // A foreign writer that did store a type number is read.
  pf::Value coder = r->encodeWithCoder();
  // The key is put in by hand because encodeWithCoder leaves it out. Once present, the stored 3
  // wins over the 0 the reader would derive.
  coder.set("extensionType", pf::Value(std::uint64_t{3}));
  EXPECT_EQ(Lite::initWithCoder(coder)->extensionType(), 3u);
}

// Types 7 and 8 share the name DocumentProvider, so a name cannot be turned back into a single
// number.
TEST_F(ZodExtensionStoreTest, TheExtensionTypeComesFromTheInfoPlistsExtensionPoint) {
  struct Case {
    const char* point;
    std::uint64_t type;
    const char* name;
  };
  const Case cases[] = {
      {"com.apple.watchkit", 1, "WatchExtension"},
      {"com.apple.widget-extension", 2, "TodayExtension"},
      {"com.apple.share-services", 3, "ShareExtension"},
      {"com.apple.ui-services", 4, "ActionExtension"},
      {"com.apple.photo-editing", 5, "PhotoEditingExtension"},
      {"com.apple.keyboard-service", 6, "CustomKeyboard"},
      {"com.apple.fileprovider-ui", 7, "DocumentProvider"},
      {"com.apple.fileprovider-nonui", 8, "DocumentProvider"},
      {"com.example.other", 0, "UnknownExtension"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    // The new Info.plist must be in place before the main bundle is reset, so that the next read
    // sees this row and not the one before it.
    home_.writeInfo(pf::Value::dictionary(
        {{"CFBundleIdentifier", pf::Value("com.brenoxa.test.ext")},
         {"NSExtension", pf::Value::dictionary({{"NSExtensionPointIdentifier", pf::Value(c.point)}})}}));
    pf::Bundle::resetMain();
    // A fresh record for each row, since one that had already filled in its type could keep the
    // earlier answer.
    Lite r;
    EXPECT_EQ(r.extensionType(), c.type);
    EXPECT_EQ(r.typeString(), c.name);
  }
  // A number outside the table falls back to the unknown name.
  EXPECT_EQ(Lite::typeNameOf(99), "UnknownExtension");
}

// A build number counts only beside a short version: "9" alone gives an empty string, "3.0" with
// "9" gives "3.0(9)".
TEST_F(ZodExtensionStoreTest, AppVersionIsShortVersionWithBuildOrAloneOrEmpty) {
  struct Case {
    pf::Value info;
    const char* version;
  };
  const Case cases[] = {
      {pf::Value::dictionary({{"CFBundleShortVersionString", pf::Value("3.0")}}), "3.0"},
      {pf::Value::dictionary({{"CFBundleVersion", pf::Value("9")}}), ""},
      {pf::Value::dictionary({{"CFBundleShortVersionString", pf::Value("3.0")}, {"CFBundleVersion", pf::Value("9")}}),
       "3.0(9)"},
  };
  for (const Case& c : cases) {
    home_.writeInfo(c.info);
    pf::Bundle::resetMain();
    Lite r;
    EXPECT_EQ(r.appVersion(), c.version);
  }
}

TEST_F(ZodExtensionStoreTest, ArchitectureNamesAndImageFacts) {
  EXPECT_EQ(Lite::getcpu(0x0100000C, 0), "arm64");
  EXPECT_EQ(Lite::getcpu(0x0100000C, 0x102), "arm64_12_2");
  EXPECT_EQ(Lite::getcpu(0x01000007, 3), "x86_64");
  EXPECT_EQ(Lite::getcpu(7, 3), "x86");
  // A pair without a name of its own keeps both numbers in the text: type 12 and subtype 9 become
  // cpu_12.9.
  EXPECT_EQ(Lite::getcpu(12, 9), "cpu_12.9");
  const unsigned char bytes[] = {0x00, 0xab, 0x10, 0xff};
  // Each byte becomes two lowercase digits with its leading zero kept, so 0x00 gives "00" and four
  // bytes give eight characters.
  EXPECT_EQ(Lite::zod_encode16(bytes, sizeof bytes), "00ab10ff");

  pf::ExceptionRecord e{"Boom", "went off", {"0 a", "1 b"}};
  auto r = Lite::initWithException(e);
  EXPECT_EQ(r->name(), "Boom");
  EXPECT_EQ(r->reason(), "went off");
  // Frames are joined by newlines, with none after the last.
  EXPECT_EQ(r->callStack(), "0 a\n1 b");
  // The match is exact, which relies on the virtual clock standing still between the record's
  // creation and this reading.
  EXPECT_EQ(r->time(), std::floor(pf::Clock::now() * 1000.0));
  ASSERT_TRUE(r->baseAddr());
  // "0x" and sixteen hex digits: a 64-bit address padded to full width.
  EXPECT_EQ(r->baseAddr()->size(), 18u);
  EXPECT_EQ(r->baseAddr()->rfind("0x", 0), 0u);
  EXPECT_EQ(r->cpuArch(), ZodDeviceUtil::getCPUArchName());
  ASSERT_TRUE(r->execUUID());
  // Sixteen bytes at two hex digits each.
  EXPECT_EQ(r->execUUID()->size(), 32u);
  EXPECT_NE(r->description().find("CrashReporterLiteException"), std::string::npos);
}

TEST_F(ZodExtensionStoreTest, HostileArchivesYieldNoRecordOrOnlyWellTypedFields) {
  EXPECT_TRUE(Lite::unarchive(pf::Data{'n', 'o', 't'}).isNil());
  EXPECT_TRUE(Lite::unarchive(pf::Data{}).isNil());
  EXPECT_TRUE(Lite::unarchive(pf::Data(Lite::kMaxArchiveBytes + 1, 0)).isNil());
  // Another class's root stays a plain value.
  const pf::Value other = pf::Value::dictionary({{"$class", pf::Value("Other")}, {"name", pf::Value("x")}});
  EXPECT_FALSE(Lite::unarchive(pf::KeyedArchiver::archive(other)).objectAs<Lite>());
  // Fields of the wrong kind are left unset.
  const pf::Value odd = pf::Value::dictionary({{"$class", pf::Value(Lite::kClassName)},
                                               {"name", pf::Value(42)},
                                               {"time", pf::Value("soon")},
                                               {"reason", pf::Value("kept")}});
  // One bad field does not cost the others: the number given as name stays unset, the text given
  // as time reads as 0, and the reason survives.
  auto r = Lite::unarchive(pf::KeyedArchiver::archive(odd)).objectAs<Lite>();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->name());
  EXPECT_EQ(r->time(), 0.0);
  EXPECT_EQ(r->reason(), "kept");
}

TEST_F(ZodExtensionStoreTest, WritingGivesAnUntimedRecordNowAndAFileNamedAfterItsTimeInOwnerOnlyModes) {
  auto r = sampleRecord(0);
  // The stamp goes into the caller's own object, which is why r->time() can be checked afterwards.
  EXPECT_TRUE(store().writeException(r));
  const double nowMs = std::floor(pf::Clock::now() * 1000.0);
  EXPECT_EQ(r->time(), nowMs);
  // No app group: Documents.
  const std::string folder = pf::sandbox::documentsDirectory() + "/.CrashReporterLite";
  const std::string file = folder + "/.crash_" + ZodDeviceUtil::getFullTimeFileStrBy(nowMs) + ".data";
  EXPECT_EQ(store().allExceptionFileURLFromAppGroup(false), std::vector<std::string>{file});
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
  auto back = store().exceptionFromFileURL(file);
  ASSERT_TRUE(back);
  // The stamp is in the file as well, so it was set before the record was encoded.
  EXPECT_EQ(back->time(), nowMs);

  // A second record of the same time keeps its own file.
  EXPECT_TRUE(store().writeException(sampleRecord(nowMs)));
  EXPECT_EQ(store().allExceptionFileURLFromAppGroup(false).size(), 2u);
  // Anything but a record is refused.
  EXPECT_FALSE(store().writeException(pf::Value("text")));
  // A null record is refused just like a value of another type.
  EXPECT_FALSE(store().writeException(std::shared_ptr<Lite>()));
  // A hostile time still gives a name.
  EXPECT_TRUE(store().writeException(sampleRecord(1e300)));
  EXPECT_EQ(store().allExceptionFileURLFromAppGroup(false).size(), 3u);
}

TEST_F(ZodExtensionStoreTest, AFailedWriteIsOnlyLogged) {
  // A file where the folder belongs: there is no path to write to.
  pf::testing::writeFile(pf::sandbox::documentsDirectory() + "/.CrashReporterLite", "in the way");
  // True here says that the record was accepted, not that it reached the disk.
  EXPECT_TRUE(store().writeException(sampleRecord()));
  EXPECT_TRUE(log_.contains("Ruzar : exception failed to write to path : (null)"));
  EXPECT_TRUE(store().allExceptionFileURLFromAppGroup(false).empty());
}

TEST_F(ZodExtensionStoreTest, AFileOlderThanSevenDaysIsDeletedAtTheNextListing) {
  // Record times of one and two seconds after 1970 are not what ages a file: both survive the
  // first listing, because age counts from the file's creation.
  ASSERT_TRUE(store().writeException(sampleRecord(1000)));
  ASSERT_TRUE(store().writeException(sampleRecord(2000)));
  ASSERT_EQ(store().allExceptionFileURLFromAppGroup(false).size(), 2u);
  // Six days is still within the limit; the two more below make eight, which is past seven.
  clock_.advance(6 * 86400.0);
  EXPECT_EQ(store().allExceptionFileURLFromAppGroup(false).size(), 2u);
  clock_.advance(2 * 86400.0);
  EXPECT_TRUE(store().allExceptionFileURLFromAppGroup(false).empty());
  // The listing drops expired files at once but removes them in the background, so the folder may
  // be checked only after this wait.
  ASSERT_TRUE(store().waitForPendingDeletes());
  EXPECT_TRUE(pf::FileManager::contentsOfDirectory(store().documentDirectoryPath()).empty());
}

TEST_F(ZodExtensionStoreTest, TheAppGroupIsDecidedByTheFirstCall) {
  // Asked before an identifier is set: NO for the rest of the process.
  EXPECT_FALSE(store().isAppGroupAvilable());
  store().setApplicationGroupIdentifier("group.com.brenoxa");
  EXPECT_FALSE(store().isAppGroupAvilable());
  // The path follows the identifier set later, even though the availability answer stays fixed.
  EXPECT_EQ(store().appGroupDirectoryPath(), pf::sandbox::appGroupContainer("group.com.brenoxa") + "/.CrashReporterLite");
  // No record has been written here, so the folder exists before any is stored.
  EXPECT_EQ(modeOf(store().appGroupDirectoryPath()), 0700u);
  EXPECT_EQ(store().savedExceptionsCount(), ~std::uint64_t{0});
}

TEST_F(ZodExtensionStoreTest, WithAnIdentifierFirstTheRecordsGoToTheAppGroup) {
  // Must come before the first availability question, the reverse of the test above, or the answer
  // would be fixed at no.
  store().setApplicationGroupIdentifier("group.com.brenoxa");
  EXPECT_TRUE(store().isAppGroupAvilable());
  ASSERT_TRUE(store().writeException(sampleRecord()));
  const auto files = store().allExceptionFileURLFromAppGroup(true);
  ASSERT_EQ(files.size(), 1u);
  // rfind with position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(files[0].rfind(pf::sandbox::appGroupContainer("group.com.brenoxa") + "/.CrashReporterLite/.crash_", 0),
            0u);
  // A path-like identifier names no container.
  store().setApplicationGroupIdentifier("../escape");
  EXPECT_EQ(store().appGroupDirectoryPath(), "");
  // With nothing stored in Documents, deleting there still counts as success.
  EXPECT_TRUE(store().deleteAllExceptionsInAppGroup(false));
}

}  // namespace
}  // namespace zod::testing

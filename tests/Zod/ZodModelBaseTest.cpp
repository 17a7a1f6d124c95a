// The environment record: its creation from the bundle and the clock, the
// settings file (read once, whole-file writes, a private file in a private
// folder), the version check, the persisting setters and the extras.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodModelBase.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "tests/Zod/ZodTestHome.h"

namespace zod {
namespace {

// Runs the environment record against a temporary home folder and checks both what it holds in
// memory and what lands in its settings file. A model reads the file once and answers from its
// dictionary afterwards; setters change that dictionary, and the persisting ones also write all of
// it to disk. Writes are asynchronous, so a test waits for them before parsing the file itself,
// and it builds a second model to stand for the next run of the application.
pf::Value fileDictionary(const std::string& path) {
  auto bytes = pf::FileManager::readFile(path);
  return bytes ? pf::PropertyList::read(*bytes) : pf::Value();
}

unsigned modeOf(const std::string& path) {
  // Zeroed first, so that a failed stat yields mode 0 and the comparison fails instead of reading
  // stray memory.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

struct VersionCase {
  const char* shortVersion;  // null: absent
  const char* build;
  const char* expected;
};

TEST(ZodModelBaseTest, AppVersionFromShortVersionAndBuild) {
  // An absent value and an empty one count the same. Both present give 2.1(37), one alone is used
  // as it is, and with neither the text is (null).
  const VersionCase cases[] = {
      {"2.1", "37", "2.1(37)"}, {nullptr, "37", "37"}, {"", "37", "37"},
      {"2.1", nullptr, "2.1"},  {"2.1", "", "2.1"},    {nullptr, nullptr, "(null)"},
  };
  for (const auto& c : cases) {
    pf::Value info = pf::Value::dictionary();
    if (c.shortVersion) info.set("CFBundleShortVersionString", pf::Value(c.shortVersion));
    if (c.build) info.set("CFBundleVersion", pf::Value(c.build));
    // The home must exist before the model, which takes the bundle's values when it is created.
    testing::ZodTestHome home(info);
    ZodModelBase model;
    EXPECT_EQ(c.expected, model.appVersion().value_or("nil")) << (c.shortVersion ? c.shortVersion : "-");
  }
}

TEST(ZodModelBaseTest, CreationFillsTheKnownFields) {
  testing::ZodTestHome home;
  pf::ScopedVirtualClock clock(1800000000.75);
  ZodModelBase model;
  // Milliseconds, but made from whole seconds: the .75 of the clock is dropped rather than giving
  // 1800000000750.
  EXPECT_EQ(1800000000000, model.startTime());
  EXPECT_EQ(2, model.platformId());
  EXPECT_EQ("1.4.5.1", model.sdkVersion().value_or(""));
  EXPECT_EQ("Unknown", model.userid().value_or(""));
  EXPECT_EQ("Unknown", model.gatewayIP().value_or(""));
  EXPECT_EQ("com.brenoxa.test", model.bundleId().value_or(""));
  // "%.0f" of the seconds since 2001-01-01: 821692800.75 rounds up.
  EXPECT_EQ("821692801", model.sessionId().value_or(""));
  EXPECT_FALSE(model.hardwareModel().value_or("").empty());
  EXPECT_FALSE(model.appId());
  EXPECT_FALSE(model.isATSAllowsArbitraryLoads());
}

TEST(ZodModelBaseTest, SettingsFileIsPrivateAndWrittenWhole) {
  testing::ZodTestHome home;
  ZodModelBase model;
  model.setAppId(std::string("app-1"));
  model.setKey("memory.only", pf::Value("m"));
  // This write also carries memory.only to disk, though setKey alone writes nothing.
  model.persistKey("k", pf::Value("v"));
  // A missing key or a nil value makes the call do nothing.
  model.persistKey(std::nullopt, pf::Value("ignored"));
  model.persistKey("ignored", pf::Value());
  model.waitForPendingWrites();
  const std::string path = model.settingsFilePath();
  EXPECT_EQ(home.home() + "/Documents/.vidize/.zodios.plist", path);
  EXPECT_EQ(0600u, modeOf(path));
  EXPECT_EQ(0700u, modeOf(home.home() + "/Documents/.vidize"));
  pf::Value file = fileDictionary(path);
  EXPECT_EQ("app-1", file.get("ana_appid_key").string());
  EXPECT_EQ("v", file.get("k").string());
  EXPECT_EQ("m", file.get("memory.only").string());  // the whole dictionary goes
  EXPECT_FALSE(file.has("ignored"));

  // In memory only: readable now, gone in a next run without a whole-file write.
  model.setKey("later", pf::Value("x"));
  EXPECT_EQ("x", model.getKey("later").string());
  // Removal touches memory only: the file keeps the entry, so the next run reads v again.
  model.unSetKey("k");
  EXPECT_TRUE(model.getKey("k").isNil());
  ZodModelBase nextRun;
  EXPECT_TRUE(nextRun.getKey("later").isNil());
  EXPECT_EQ("v", nextRun.getKey("k").string());
  EXPECT_EQ("app-1", nextRun.appId().value_or(""));
  EXPECT_TRUE(nextRun.getKey(std::nullopt).isNil());
}

TEST(ZodModelBaseTest, ForeignOrDamagedFileReadsEmpty) {
  testing::ZodTestHome home;
  pf::FileManager::createDirectory(home.home() + "/Documents/.vidize", true);
  const std::string path = home.home() + "/Documents/.vidize/.zodios.plist";
  // The first content cannot be parsed; the second is a valid property list whose root is an
  // array, not the dictionary the model needs. Both count as no settings.
  for (const std::string& content : {std::string("not a plist at all"),
                                    std::string("<?xml version=\"1.0\"?><plist><array><string>a</string></array></plist>")}) {
    pf::testing::writeFile(path, content);
    // Made anew for each content, because a model reads its file only once.
    ZodModelBase model;
    EXPECT_TRUE(model.getKey("ana_appid_key").isNil());
    EXPECT_FALSE(model.appId());
  }
}

TEST(ZodModelBaseTest, ResetBundlePathMovesOrKeepsTheFile) {
  testing::ZodTestHome home;
  pf::LogCapture log;
  // Level 5 lets the info and error lines checked below reach the capture.
  setConsoleLogLevel(5);
  ZodModelBase model;
  const std::string before = model.settingsFilePath();
  // Only the last folder of a path is created, so the missing parents make this fail and the old
  // path stays in force.
  model.resetBundlePath(home.home() + "/no/such/parent/dir");  // not made without its parents
  EXPECT_EQ(before, model.settingsFilePath());
  EXPECT_TRUE(log.contains("<ERROR> Ruzar: error reset bundle path"));

  model.persistKey("kept", pf::Value("yes"));
  const std::string dir = home.home() + "/moved";
  model.resetBundlePath(dir);
  EXPECT_TRUE(log.contains("<INFO> Ruzar: create dir " + dir));
  EXPECT_EQ(dir + "/.zodios.plist", model.settingsFilePath());
  EXPECT_TRUE(log.contains("<INFO> Ruzar: reset sdk data path " + dir + "/.zodios.plist"));
  // The value was persisted before the move; this writes the whole dictionary to the new location,
  // where the test then looks for it.
  model.persistAllKey();
  model.waitForPendingWrites();
  EXPECT_EQ("yes", fileDictionary(dir + "/.zodios.plist").get("kept").string());
  model.resetBundlePath(std::string());  // nothing
  EXPECT_EQ(dir + "/.zodios.plist", model.settingsFilePath());
}

TEST(ZodModelBaseTest, FirstRunCountsAsAVersionChange) {
  testing::ZodTestHome home;
  pf::LogCapture log;
  setConsoleLogLevel(5);
  {
    ZodModelBase model;
    // The flag is static and shared by all models, so it is false here only if nothing in this
    // process has set it before.
    EXPECT_FALSE(ZodModelBase::isVersionChanged());
    model.checkVer();
    EXPECT_TRUE(ZodModelBase::isVersionChanged());
    // No stored version counts as a different one, and the absent value is printed as (null).
    EXPECT_TRUE(log.contains("<WARN> Ruzar: local version (null) change to the new version 2.1(37)"));
    model.waitForPendingWrites();
    EXPECT_EQ("2.1(37)", fileDictionary(model.settingsFilePath()).get("ana_ver_hash").string());
    // Cleared so that the second check can be judged by the absence of any line.
    log.clear();
    model.checkVer();  // the same version: nothing
    EXPECT_TRUE(log.lines().empty());
    // Setting the version runs the comparison by itself, without checkVer, and stores the new
    // value.
    model.setBundleVer(std::string("3.0"));
    EXPECT_TRUE(log.contains("<WARN> Ruzar: local version 2.1(37) change to the new version 3.0"));
    EXPECT_EQ("3.0", model.getVersionHash().value_or(""));
  }
}

TEST(ZodModelBaseTest, SameVersionInANextRunIsNoChange) {
  testing::ZodTestHome home;
  {
    ZodModelBase first;
    // This is the version the default test bundle yields, so the next model finds its own version
    // already stored.
    first.saveVersionHash(std::string("2.1(37)"));
    // A missing value is ignored and does not erase the one just saved.
    first.saveVersionHash(std::nullopt);
  }
  ZodModelBase model;
  model.checkVer();
  EXPECT_FALSE(ZodModelBase::isVersionChanged());
}

TEST(ZodModelBaseTest, ADifferentAppIdIsAVersionChange) {
  testing::ZodTestHome home;
  ZodModelBase model;
  model.setAppId(std::string("app-1"));
  // The first id has nothing to differ from, unlike a first version, which does count as a change.
  EXPECT_FALSE(ZodModelBase::isVersionChanged());  // nothing stored before
  model.setAppId(std::string("app-1"));
  EXPECT_FALSE(ZodModelBase::isVersionChanged());
  model.setAppId(std::string("app-2"));
  EXPECT_TRUE(ZodModelBase::isVersionChanged());
}

TEST(ZodModelBaseTest, StrategyStatusAndZidevPersist) {
  testing::ZodTestHome home;
  ZodModelBase model;
  model.setStrategyStatus(std::string("s1"));
  model.setZidev(std::string("z1"));
  model.waitForPendingWrites();
  pf::Value file = fileDictionary(model.settingsFilePath());
  EXPECT_EQ("s1", file.get("ana_strategy_status_key").string());
  EXPECT_EQ("z1", file.get("ana_zidev").string());
  model.setStrategyStatus(std::nullopt);  // removed in memory only
  EXPECT_TRUE(model.getKey("ana_strategy_status_key").isNil());
  ZodModelBase nextRun;
  // The file still has s1, so clearing the status lasts only as long as this model.
  EXPECT_EQ("s1", nextRun.strategyStatus().value_or(""));
}

TEST(ZodModelBaseTest, ExtrasAreBoundedAndPrefixed) {
  testing::ZodTestHome home;
  ZodModelBase model;
  model.addExtraValue(std::string("v"), std::string("k"));
  EXPECT_EQ("v", model.extras().get("C04_SDK_k").string());
  // Keys may have up to 128 characters and values up to 256. This key and the next value are one
  // over, and each is refused rather than cut.
  model.addExtraValue(std::string("v"), std::string(129, 'k'));
  model.addExtraValue(std::string(257, 'v'), std::string("long"));
  model.addExtraValue(std::nullopt, std::string("nil"));
  model.addExtraValue(std::string(256, 'v'), std::string(128, 'k'));  // at the bounds: kept
  // Only k and the entry at the bounds were kept; the prefix is not counted towards the 128.
  EXPECT_EQ(2u, model.extras().size());
  // Of these 30 entries 18 are taken, which fills the two already there up to 20; the rest are
  // dropped without evicting anything.
  for (int i = 0; i < 30; ++i) model.addExtraValue(std::string("v"), "n" + std::to_string(i));
  EXPECT_EQ(20u, model.extras().size());
  model.addExtraValue(std::string("again"), std::string("k"));  // full, even for a known key
  EXPECT_EQ("v", model.extras().get("C04_SDK_k").string());
  model.removeExtraValueForKey("k");  // without the prefix: not that entry
  EXPECT_EQ(20u, model.extras().size());
  // Removal needs the key as stored, prefix included, although adding takes it without.
  model.removeExtraValueForKey("C04_SDK_k");
  EXPECT_EQ(19u, model.extras().size());
  model.removeAllExtraValues();
  EXPECT_EQ(0u, model.extras().size());
}

}  // namespace
}  // namespace zod

/*
 * Checks how a bundle turns resource names into paths under its root, answers from its Info.plist
 * and picks localized strings. The fixture lays out a new tree in a temporary directory for each
 * test, and a test may add to it before it builds its own Bundle, as the localization test does.
 * The last test does without the fixture and looks at the main bundle, whose root follows an
 * environment variable. The main bundle and the preferred languages belong to the whole process,
 * so the tests that override them drop the override as their last step.
 */
#include "platform/foundation/Bundle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/TestSupport.h"

namespace pf {
namespace {

using testing::TempDir;
using testing::writeFile;

// Serves as the Info.plist of both the fixture's root and the main bundle's override. Its
// identifier differs from the app's own, so reading it back tells which root was used.
constexpr const char* kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>com.example.test</string>
  <key>CFBundleVersion</key><string>7</string>
  <key>CFBundleURLTypes</key>
  <array><dict><key>CFBundleURLSchemes</key><array><string>exa</string></array></dict></array>
</dict>
</plist>
)";

// A resource root with a few files and some symlinks, next to a directory
// outside it that the symlinks try to reach.
class BundleTest : public ::testing::Test {
 protected:
  // The two directories are siblings, so "../outside" from the root names a directory that really
  // exists, and secret.txt is really there to be found. A path refused for that file is thus
  // refused for leaving the root and not because nothing was there.
  void SetUp() override {
    root_ = tmp_.file("bundle");
    outside_ = tmp_.file("outside");
    ASSERT_TRUE(FileManager::createDirectory(root_ + "/www/js", true));
    ASSERT_TRUE(FileManager::createDirectory(outside_, true));
    writeFile(root_ + "/Info.plist", kInfoPlist);
    writeFile(root_ + "/readme", "plain");
    writeFile(root_ + "/Settings.plist", "<plist/>");
    writeFile(root_ + "/www/index.html", "<html/>");
    writeFile(root_ + "/www/js/app.js", "1;");
    writeFile(outside_ + "/secret.txt", "secret");
    ASSERT_EQ(::symlink((outside_ + "/secret.txt").c_str(), (root_ + "/escape.txt").c_str()), 0);
    ASSERT_EQ(::symlink(outside_.c_str(), (root_ + "/outdir").c_str()), 0);
    // A relative link target is resolved from the directory that holds the link, so this one leads
    // to www/index.html inside the root.
    ASSERT_EQ(::symlink("www/index.html", (root_ + "/alias.html").c_str()), 0);
  }

  TempDir tmp_;
  std::string root_;
  std::string outside_;
};

// A type is joined to the name with a dot: "index", "html" and "www" give /www/index.html, while
// an empty type takes the name as it stands. Only the directory asked for is searched, so
// "Settings" is not found from "www". For the inner symlink the answer is the link's own path, not
// its target's.
TEST_F(BundleTest, PathForResource) {
  Bundle b(root_);
  struct Case {
    std::string name, type, directory, expected;  // expected relative to the root, "" = refused
  };
  const std::vector<Case> cases = {
      {"Settings", "plist", "", "/Settings.plist"},
      {"Settings.plist", "", "", "/Settings.plist"},
      {"readme", "", "", "/readme"},
      {"index", "html", "www", "/www/index.html"},
      {"app", "js", "www/js", "/www/js/app.js"},
      {"alias", "html", "", "/alias.html"},  // a symlink that stays inside
      {"missing", "plist", "", ""},
      {"index", "htm", "www", ""},
      {"Settings", "plist", "www", ""},
      {"", "plist", "", ""},
      // Ways out of the root.
      {"../outside/secret", "txt", "", ""},
      {"..", "", "", ""},
      {"..", "", "www", ""},
      {"/etc/passwd", "", "", ""},
      {"secret", "txt", "../outside", ""},
      {"secret", "txt", "/tmp", ""},
      {"secret", "txt", "www/../../outside", ""},
      {"index", "html", "www/..", ""},
      {"escape", "txt", "", ""},
      {"secret", "txt", "outdir", ""},
      {"Settings", "../Settings.plist", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " | " + c.type + " | " + c.directory);
    // A refusal has to be compared with a bare empty string, as root_ + "" would expect the root
    // itself.
    EXPECT_EQ(b.pathForResource(c.name, c.type, c.directory),
              c.expected.empty() ? "" : root_ + c.expected);
  }
}

TEST_F(BundleTest, InfoDictionary) {
  Bundle b(root_ + "/");
  // The bundle was opened with a slash at the end of its root, which must not show up in the path
  // it reports.
  EXPECT_EQ(b.resourcePath(), root_);
  EXPECT_EQ(b.bundleIdentifier(), "com.example.test");
  EXPECT_EQ(b.objectForInfoDictionaryKey("CFBundleVersion"), Value("7"));
  EXPECT_EQ(b.objectForInfoDictionaryKey("CFBundleURLTypes").at(0).get("CFBundleURLSchemes").at(0),
            Value("exa"));
  EXPECT_TRUE(b.objectForInfoDictionaryKey("Nope").isNil());
  // Callers get copies: changing one does not change the bundle.
  Value info = b.infoDictionary();
  info.set("CFBundleIdentifier", "changed");
  // This reaches for a nested dictionary, which must not lead back to the bundle's own data
  // either.
  b.objectForInfoDictionaryKey("CFBundleURLTypes").at(0).set("x", 1);
  EXPECT_EQ(b.bundleIdentifier(), "com.example.test");
  EXPECT_FALSE(b.objectForInfoDictionaryKey("CFBundleURLTypes").at(0).has("x"));

  // Without an Info.plist the dictionary is empty.
  Bundle empty(outside_);
  EXPECT_EQ(empty.infoDictionary().size(), 0u);
  EXPECT_EQ(empty.bundleIdentifier(), "");
}

TEST_F(BundleTest, LocalizedStringsFromTheBestFittingTable) {
  ASSERT_TRUE(FileManager::createDirectory(root_ + "/en.lproj", true));
  ASSERT_TRUE(FileManager::createDirectory(root_ + "/zh-Hans.lproj", true));
  // Binary property lists may hold zero bytes, so the string is built from the whole range and not
  // from a C string.
  auto table = [](const Value& strings) {
    Data bytes = PropertyList::write(strings, PlistFormat::Binary);
    return std::string(bytes.begin(), bytes.end());
  };
  writeFile(root_ + "/en.lproj/Localizable.strings",
            table(Value::dictionary({{"WiFi", "Wi-Fi"}, {"Only", "English"}})));
  writeFile(root_ + "/zh-Hans.lproj/Localizable.strings", table(Value::dictionary({{"WiFi", "无线"}})));
  // The same key with another value shows which table name was read.
  writeFile(root_ + "/zh-Hans.lproj/Other.strings", table(Value::dictionary({{"WiFi", "other"}})));
  writeFile(root_ + "/en.lproj/Broken.strings", "not a table");
  Bundle b(root_);
  // There is no zh-Hans-CN.lproj, so the less specific zh-Hans.lproj is the best fit.
  Locale::setPreferredLanguages(std::vector<std::string>{"zh-Hans-CN"});
  EXPECT_EQ("无线", b.localizedStringForKey("WiFi", ""));
  EXPECT_EQ("other", b.localizedStringForKey("WiFi", "", "Other"));
  // Only the best fitting localization's table is asked; then the value, then the key.
  EXPECT_EQ("Only", b.localizedStringForKey("Only", ""));
  EXPECT_EQ("fallback", b.localizedStringForKey("Missing", "fallback"));
  // The same Bundle object must follow the change, so the language cannot be fixed when it is
  // built.
  Locale::setPreferredLanguages(std::vector<std::string>{"en"});
  EXPECT_EQ("Wi-Fi", b.localizedStringForKey("WiFi", ""));
  // A table that cannot be parsed counts as having no entry; with an empty value given, the key
  // itself comes back.
  EXPECT_EQ("No Connection", b.localizedStringForKey("No Connection", "", "Broken"));
  Locale::setPreferredLanguages(std::nullopt);
}

TEST(MainBundleTest, RootFromEnvironmentElseTheAppResources) {
  ::unsetenv("BRENOXA_RESOURCES");
  // Each change of the variable is followed by a reset, so that the next main() chooses its root
  // anew.
  Bundle::resetMain();
  EXPECT_EQ(Bundle::main().bundleIdentifier(), "com.brenoxa.mobile");
  EXPECT_EQ(Bundle::main().objectForInfoDictionaryKey("CFBundleExecutable"), Value("brenoxa"));
  EXPECT_NE(Bundle::main().pathForResource("Info", "plist"), "");

  TempDir t;
  writeFile(t.file("Info.plist"), kInfoPlist);
  ::setenv("BRENOXA_RESOURCES", t.path().c_str(), 1);
  Bundle::resetMain();
  EXPECT_EQ(Bundle::main().resourcePath(), t.path());
  EXPECT_EQ(Bundle::main().bundleIdentifier(), "com.example.test");
  ::unsetenv("BRENOXA_RESOURCES");
  // Done while t still exists, so that no later test meets a main bundle rooted in this test's
  // directory.
  Bundle::resetMain();
}

}  // namespace
}  // namespace pf

/*
 * Checks where a setting's value comes from: the main bundle's Settings.plist, or an environment
 * variable named after the key, which wins over the file. The fixture points the bundle at a
 * temporary folder through BRENOXA_RESOURCES and then resets the main bundle, in that order, so
 * that lookups go to the new folder. The later tests rewrite, remove or swap the file between
 * lookups and expect the next call to notice. The variables and the main bundle are shared by the
 * whole process, so TearDown puts them back.
 */
#include "platform/foundation/Settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/foundation/Bundle.h"
#include "tests/support/TestSupport.h"

namespace pf {
namespace {

// A bundle of its own whose Settings.plist holds one text and one number.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeFile(dir_.file("Info.plist"), "<plist><dict/></plist>");
    testing::writeFile(dir_.file("Settings.plist"),
                       "<plist><dict><key>ServerKey</key><string>from-file</string>"
                       "<key>Retries</key><integer>3</integer></dict></plist>");
    ::setenv("BRENOXA_RESOURCES", dir_.path().c_str(), 1);
    // The reset has to follow setenv, so that the main bundle is looked up again with the variable
    // already in place.
    Bundle::resetMain();
  }
  void TearDown() override {
    ::unsetenv("BRENOXA_RESOURCES");
    ::unsetenv("BRENOXA_SETTING_ServerKey");
    // Without this second reset, a later test could still get a main bundle whose temporary folder
    // is gone.
    Bundle::resetMain();
  }
  testing::TempDir dir_;
};

TEST_F(SettingsTest, FileValuesAndEnvironmentOverrides) {
  EXPECT_EQ(Settings::string("ServerKey"), "from-file");
  EXPECT_EQ(Settings::value("Retries").integerValue(), 3);
  // Retries is there as the number 3, but the text getter does not convert it and answers as for a
  // missing key.
  EXPECT_EQ(Settings::string("Retries"), "");  // not a text
  EXPECT_TRUE(Settings::value("Missing").isNil());
  EXPECT_EQ(Settings::string("Missing"), "");

  EXPECT_EQ(Settings::environmentName("ServerKey"), "BRENOXA_SETTING_ServerKey");
  ::setenv("BRENOXA_SETTING_ServerKey", "from-env", 1);
  EXPECT_EQ(Settings::string("ServerKey"), "from-env");
  ::setenv("BRENOXA_SETTING_ServerKey", "", 1);
  // A variable that is set but empty still overrides: the answer is the empty text, not
  // "from-file".
  EXPECT_EQ(Settings::string("ServerKey"), "");
}

TEST_F(SettingsTest, NoFileMeansNoValues) {
  std::remove(dir_.file("Settings.plist").c_str());
  EXPECT_TRUE(Settings::value("ServerKey").isNil());
  // A file that cannot be parsed counts as no file: the value is nil.
  testing::writeFile(dir_.file("Settings.plist"), "not a plist");
  EXPECT_TRUE(Settings::value("ServerKey").isNil());
}

// A file left alone for a while is read once and kept; any change of it, or
// another bundle, is still seen at the next call.
TEST_F(SettingsTest, KeptSettingsFollowChangesOfTheFileAndTheBundle) {
  const std::string path = dir_.file("Settings.plist");
  // Writes the file and then sets its date back by ageSeconds, so a test can have an old file
  // without waiting. The lambda returns nothing, as ASSERT_EQ requires.
  const auto writeAged = [&](const std::string& server, long ageSeconds) {
    testing::writeFile(path, "<plist><dict><key>ServerKey</key><string>" + server +
                                 "</string></dict></plist>");
    timespec times[2] = {};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= ageSeconds;
    // utimensat takes the access time first and the modification time second; both get the same
    // aged date.
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  writeAged("server-1", 3600);
  EXPECT_EQ(Settings::string("ServerKey"), "server-1");
  EXPECT_EQ(Settings::string("ServerKey"), "server-1");
  // The same size, an older date.
  writeAged("server-2", 7200);
  // Both texts have eight characters, so the size gives nothing away, and the date moved back from
  // one hour ago to two. Only a check for a different date, not for a newer one, notices this
  // change.
  EXPECT_EQ(Settings::string("ServerKey"), "server-2");

  testing::TempDir other;
  testing::writeFile(other.file("Info.plist"), "<plist><dict/></plist>");
  testing::writeFile(other.file("Settings.plist"),
                     "<plist><dict><key>ServerKey</key><string>other</string></dict></plist>");
  ::setenv("BRENOXA_RESOURCES", other.path().c_str(), 1);
  Bundle::resetMain();
  EXPECT_EQ(Settings::string("ServerKey"), "other");
  std::remove(other.file("Settings.plist").c_str());
  // Removing the file must also drop what was kept from it.
  EXPECT_TRUE(Settings::value("ServerKey").isNil());
}

}  // namespace
}  // namespace pf

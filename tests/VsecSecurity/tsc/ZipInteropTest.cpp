// Our zip reader and writer against Info-ZIP's zip and unzip, with and
// without the traditional password encryption.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "VsecSecurity/tsc/zip/ZipArchive.h"
#include "tests/VsecSecurity/tsc/ZipTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/ZipFolder.h"

namespace vsec {
namespace {

using Tree = std::map<std::string, std::string>;
using testing::run;
using testing::tree;

// Every call builds the same 3000 lines, which lets SetUp and expected each make their own copy.
// The numbers go 0, 919, 838 and so on, and start over after 1000 lines, so the deflated cases
// have long repeats to compress.
std::string bigText() {
  std::string s;
  for (int i = 0; i < 3000; ++i) s += "line " + std::to_string(i * 7919 % 1000) + "\n";
  return s;
}

class ZipInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(src + "/pkg/js");
    pf::testing::writeFile(src + "/pkg/index.html", "<html><script src=js/a.js></script></html>");
    pf::testing::writeFile(src + "/pkg/js/a.js", bigText());
    pf::testing::writeFile(src + "/pkg/empty", "");
  }
  // Keys follow the form of tree(): folders end in "/" and map to "". The maps are compared whole,
  // so a missing, extra or changed entry fails the test, and so does an empty file or folder that
  // is lost.
  const Tree expected = {{"pkg/", ""},
                         {"pkg/empty", ""},
                         {"pkg/index.html", "<html><script src=js/a.js></script></html>"},
                         {"pkg/js/", ""},
                         {"pkg/js/a.js", bigText()}};

  // Must stay above src, archive and out: members are initialised in declaration order and those
  // three call dir.file().
  pf::testing::TempDir dir;
  std::string src = dir.file("src");
  std::string archive = dir.file("a.zip");
  std::string out = dir.file("out");
};

TEST_F(ZipInteropTest, InfoZipArchivesExtract) {
  struct Case {
    const char* what;
    std::string command;
    std::string password;
  };
  const std::string p = "Pa55-word_0123";
  // Each command runs inside src, so the entry names start with "pkg/" as in expected.
  const Case cases[] = {
      {"deflated", "zip -r -P " + p + " " + archive + " pkg", p},
      {"stored", "zip -r -0 -P " + p + " " + archive + " pkg", p},
      {"plain", "zip -r " + archive + " pkg", ""},
      // Written to a pipe: data descriptors, the password checked against the time.
      {"streamed", "zip -r -P " + p + " - pkg > " + archive, p},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // zip adds to an archive that already exists, and files left in out could hide a failed
    // extraction. Both go before each case, so a case is judged on its own output.
    std::filesystem::remove(archive);
    std::filesystem::remove_all(out);
    ASSERT_EQ(0, run("cd " + src + " && " + c.command));
    ZipArchive zip;
    auto delegate = std::make_shared<testing::RecordingZipDelegate>();
    zip.setDelegate(delegate);
    ASSERT_TRUE(zip.UnzipOpenFile(archive, c.password));
    EXPECT_TRUE(zip.UnzipFileTo(out, true));
    EXPECT_TRUE(zip.UnzipCloseFile());
    EXPECT_EQ(expected, tree(out));
    // With the right password the extraction must also be silent, not just leave the right files.
    EXPECT_TRUE(delegate->messages.empty());
  }
}

TEST_F(ZipInteropTest, OurArchivesExtractWithUnzip) {
  for (std::string password : {"", "Pa55-word_0123"}) {
    SCOPED_TRACE(password);
    // unzip asks before it overwrites a file, so the second pass needs an empty target. The
    // archive can stay, because zipFolder replaces it.
    std::filesystem::remove_all(out);
    ASSERT_TRUE(tools::zipFolder(src + "/pkg", archive, password, "pkg"));
    std::string flags = password.empty() ? "" : "-P " + password + " ";
    // -t checks every entry's CRC.
    EXPECT_EQ(0, run("unzip -t " + flags + archive));
    ASSERT_EQ(0, run("unzip " + flags + "-d " + out + " " + archive));
    EXPECT_EQ(expected, tree(out));
    if (!password.empty()) {
      // A wrong password has to fail. Without this check an archive that was never encrypted would
      // pass the steps above.
      EXPECT_NE(0, run("unzip -t -P wrong " + archive));
    }
  }
}

TEST_F(ZipInteropTest, FolderPackingReplacesTheArchiveOnlyWhenComplete) {
  pf::testing::writeFile(archive, "earlier");
  EXPECT_FALSE(tools::zipFolder(dir.file("missing"), archive, "pw", "pkg"));
  EXPECT_EQ("earlier", pf::testing::readFile(archive));

  // Without a top name the entries are the paths below the folder; links are
  // left out.
  std::filesystem::create_symlink(src + "/pkg/index.html", src + "/pkg/link.html");
  ASSERT_TRUE(tools::zipFolder(src + "/pkg", archive, "pw", ""));
  ASSERT_EQ(0, run("unzip -P pw -d " + out + " " + archive));
  EXPECT_EQ((Tree{{"empty", ""}, {"index.html", "<html><script src=js/a.js></script></html>"}, {"js/", ""},
                  {"js/a.js", bigText()}}),
            tree(out));
  // A temporary file left beside the archive would show up as a fourth name. The names are sorted
  // because directory_iterator gives them in no fixed order.
  EXPECT_EQ((std::vector<std::string>{"a.zip", "out", "src"}), [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }());
}

TEST_F(ZipInteropTest, PackingProgramTakesThePasswordFromTheSettingsOrEnvironment) {
  const std::string program = BRENOXA_ZIP_FOLDER;
  // Shared by the runs that name a password source. The suffix is appended to the password found,
  // so "s3cret" packs with "s3cret1" and "other" with "other1". The leading space separates it
  // from the option before it.
  const std::string args = " --top libDcEncryptSzb --password-suffix 1 " + src + "/pkg " + archive;
  // A setting's environment override stands for the Settings.plist value.
  ASSERT_EQ(0, run("BRENOXA_SETTING_TestZipPassword=s3cret " + program + " --password-setting TestZipPassword" + args));
  ASSERT_EQ(0, run("unzip -P s3cret1 -d " + out + " " + archive));
  EXPECT_EQ("<html><script src=js/a.js></script></html>", pf::testing::readFile(out + "/libDcEncryptSzb/index.html"));

  // Without this the unzip test below could read the archive of the first run.
  std::filesystem::remove(archive);
  ASSERT_EQ(0, run("ZIP_PW=other " + program + " --password-env ZIP_PW" + args));
  EXPECT_EQ(0, run("unzip -t -P other1 " + archive));

  // A missing password is an error, not an archive without one.
  EXPECT_EQ(1, run(program + " --password-setting NoSuchSetting" + args));
  // env -u takes away a ZIP_PW inherited from the caller's shell, which would otherwise supply a
  // password.
  EXPECT_EQ(1, run("env -u ZIP_PW " + program + " --password-env ZIP_PW" + args));
  // Status 2 answers a command line that cannot be used, here two password sources at once and
  // then a call with neither a source nor an archive path; status 1 above means the named source
  // held no password.
  EXPECT_EQ(2, run(program + " --password-env A --password-setting B" + args));
  EXPECT_EQ(2, run(program + " " + src + "/pkg"));
}

}  // namespace
}  // namespace vsec

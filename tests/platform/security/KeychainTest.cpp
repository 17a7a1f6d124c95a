// The keychain's generic passwords: the status codes of each operation, where
// and how the items are kept, and writers racing on one folder.
#include "platform/security/Keychain.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Log.h"
#include "tests/support/TestSupport.h"

namespace {

pf::Data bytes(const std::string& s) { return pf::Data(s.begin(), s.end()); }

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

std::vector<std::string> items(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

TEST(KeychainTest, OperationsAnswerThePlatformsStatusCodes) {
  pf::testing::TempDir dir;
  pf::Keychain keychain(dir.file("chain"));
  pf::Data secret;
  EXPECT_EQ(keychain.findGenericPassword("svc", "acct", &secret), pf::errSecItemNotFound);
  EXPECT_EQ(keychain.updateGenericPassword("svc", "acct", bytes("x")), pf::errSecItemNotFound);
  EXPECT_EQ(keychain.deleteGenericPassword("svc", "acct"), pf::errSecItemNotFound);

  EXPECT_EQ(keychain.addGenericPassword("svc", "acct", bytes("first")), pf::errSecSuccess);
  EXPECT_EQ(keychain.addGenericPassword("svc", "acct", bytes("second")), pf::errSecDuplicateItem);
  ASSERT_EQ(keychain.findGenericPassword("svc", "acct", &secret), pf::errSecSuccess);
  EXPECT_EQ(secret, bytes("first"));
  EXPECT_EQ(keychain.findGenericPassword("svc", "acct", nullptr), pf::errSecSuccess);

  EXPECT_EQ(keychain.updateGenericPassword("svc", "acct", bytes("second")), pf::errSecSuccess);
  ASSERT_EQ(keychain.findGenericPassword("svc", "acct", &secret), pf::errSecSuccess);
  EXPECT_EQ(secret, bytes("second"));

  EXPECT_EQ(keychain.deleteGenericPassword("svc", "acct"), pf::errSecSuccess);
  EXPECT_EQ(keychain.findGenericPassword("svc", "acct", &secret), pf::errSecItemNotFound);
  EXPECT_EQ(keychain.deleteGenericPassword("svc", "acct"), pf::errSecItemNotFound);

  // An item names nothing without a service or an account.
  EXPECT_EQ(keychain.addGenericPassword("", "", bytes("x")), pf::errSecParam);
  EXPECT_EQ(keychain.findGenericPassword("", "", &secret), pf::errSecParam);
}

TEST(KeychainTest, ItemsAreDistinctByServiceAndAccountAndKeepAnyBytes) {
  pf::testing::TempDir dir;
  pf::Keychain keychain(dir.file("chain"));
  const pf::Data binary{0, 1, 0xff, 0, 'a'};
  ASSERT_EQ(keychain.addGenericPassword("ab", "c", binary), pf::errSecSuccess);
  ASSERT_EQ(keychain.addGenericPassword("a", "bc", bytes("other")), pf::errSecSuccess);
  ASSERT_EQ(keychain.addGenericPassword("", "only account", pf::Data{}), pf::errSecSuccess);
  pf::Data secret;
  ASSERT_EQ(keychain.findGenericPassword("ab", "c", &secret), pf::errSecSuccess);
  EXPECT_EQ(secret, binary);
  ASSERT_EQ(keychain.findGenericPassword("a", "bc", &secret), pf::errSecSuccess);
  EXPECT_EQ(secret, bytes("other"));
  ASSERT_EQ(keychain.findGenericPassword("", "only account", &secret), pf::errSecSuccess);
  EXPECT_TRUE(secret.empty());

  // A new keychain on the same folder (the next launch) sees them.
  pf::Keychain again(dir.file("chain"));
  EXPECT_EQ(again.findGenericPassword("a", "bc", &secret), pf::errSecSuccess);
  EXPECT_EQ(again.findGenericPassword("a", "b", &secret), pf::errSecItemNotFound);
}

TEST(KeychainTest, StandardItemsArePrivateFilesOutsideDocumentsNamedByNoOutsideText) {
  pf::testing::ScopedHome home;
  pf::Keychain::resetStandard();
  auto& keychain = pf::Keychain::standard();
  const std::string dir = pf::sandbox::libraryDirectory() + "/Keychains";
  EXPECT_EQ(keychain.directory(), dir);
  ASSERT_EQ(keychain.addGenericPassword("../../Documents/x", "/etc/passwd", bytes("pw")),
            pf::errSecSuccess);
  EXPECT_EQ(modeOf(dir), 0700u);
  const auto names = items(dir);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(modeOf(dir + "/" + names[0]), 0600u);
  EXPECT_EQ(names[0].find("passwd"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(pf::sandbox::documentsDirectory()));
  pf::Keychain::resetStandard();
}

TEST(KeychainTest, AFolderOpenToOthersIsClosedAndALinkedOneRefused) {
  pf::testing::TempDir dir;
  const std::string open = dir.file("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  pf::Keychain loose(open);
  EXPECT_EQ(loose.addGenericPassword("s", "a", bytes("pw")), pf::errSecSuccess);
  EXPECT_EQ(modeOf(open), 0700u);

  // A folder that is a link could point anywhere: nothing goes through it.
  ASSERT_EQ(::mkdir(dir.file("elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("linked").c_str()), 0);
  pf::Keychain linked(dir.file("linked"));
  EXPECT_EQ(linked.addGenericPassword("s", "a", bytes("pw")), pf::errSecIO);
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("elsewhere")));
}

TEST(KeychainTest, ADamagedItemFileReadsAsUndecodable) {
  pf::testing::TempDir dir;
  pf::Keychain keychain(dir.path() + "/chain");
  ASSERT_EQ(keychain.addGenericPassword("s", "a", bytes("pw")), pf::errSecSuccess);
  const auto names = items(dir.file("chain"));
  ASSERT_EQ(names.size(), 1u);
  pf::testing::writeFile(dir.file("chain/" + names[0]), "not a property list");
  pf::Data secret;
  EXPECT_EQ(keychain.findGenericPassword("s", "a", &secret), pf::errSecDecode);
  // It can still be replaced; what it held is set aside first...
  EXPECT_EQ(keychain.updateGenericPassword("s", "a", bytes("new")), pf::errSecSuccess);
  EXPECT_EQ(keychain.findGenericPassword("s", "a", &secret), pf::errSecSuccess);
  EXPECT_EQ(secret, bytes("new"));
  const std::string aside = dir.file("chain/" + names[0] + ".corrupt");
  EXPECT_EQ(pf::testing::readFile(aside), "not a property list");
  std::vector<pf::Keychain::GenericPasswordAttributes> listed;
  EXPECT_EQ(keychain.genericPasswords("", &listed), pf::errSecSuccess);
  EXPECT_EQ(listed.size(), 1u);
  // ...and deleting the item deletes that copy too.
  EXPECT_EQ(keychain.deleteGenericPassword("s", "a"), pf::errSecSuccess);
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("chain")));
}

// Two processes update one damaged item. The one that read it a moment
// later finds it set aside and replaced by the time it sets it aside itself:
// it reads the item again and replaces that, and the damaged bytes stay in
// the copy set aside, never overwritten with the other's secret.
TEST(KeychainTest, AnItemReplacedWhileItIsBeingSetAsideIsReadAgain) {
  pf::testing::TempDir dir;
  const std::string folder = dir.file("chain");
  pf::Keychain late(folder);
  ASSERT_EQ(late.addGenericPassword("s", "a", bytes("pw")), pf::errSecSuccess);
  const std::string file = folder + "/" + items(folder)[0];
  pf::testing::writeFile(file, "not a property list");
  bool otherWent = false;
  pf::KeptFiles::setBeforeRenameHookForTesting([&](const std::string&, const std::string& target) {
    if (otherWent || target != file + ".corrupt") return;
    otherWent = true;
    EXPECT_EQ(pf::Keychain(folder).updateGenericPassword("s", "a", bytes("theirs")), pf::errSecSuccess);
  });
  EXPECT_EQ(late.updateGenericPassword("s", "a", bytes("ours")), pf::errSecSuccess);
  pf::KeptFiles::setBeforeRenameHookForTesting(nullptr);
  ASSERT_TRUE(otherWent);
  pf::Data secret;
  ASSERT_EQ(late.findGenericPassword("s", "a", &secret), pf::errSecSuccess);
  EXPECT_EQ(secret, bytes("ours"));
  EXPECT_EQ(pf::testing::readFile(file + ".corrupt"), "not a property list");
  EXPECT_EQ(items(folder).size(), 2u);  // the item and the copy set aside, no temporary
}

TEST(KeychainTest, AnItemFileThatCannotBeReadStaysAsItIsForTheRun) {
  pf::testing::TempDir dir;
  pf::Keychain keychain(dir.path() + "/chain");
  ASSERT_EQ(keychain.addGenericPassword("s", "a", bytes("pw")), pf::errSecSuccess);
  const std::string file = dir.file("chain/" + items(dir.file("chain"))[0]);
  const std::string stored = pf::testing::readFile(file);
  pf::KeptFiles::setReadFaultForTesting([&](const std::string& p) { return p == file ? EIO : 0; });
  pf::LogCapture log;
  EXPECT_EQ(keychain.findGenericPassword("s", "a", nullptr), pf::errSecIO);
  pf::KeptFiles::setReadFaultForTesting(nullptr);
  // The app's "delete, then add" and "update, else add" both leave it be.
  EXPECT_EQ(keychain.deleteGenericPassword("s", "a"), pf::errSecIO);
  EXPECT_EQ(keychain.addGenericPassword("s", "a", bytes("other")), pf::errSecDuplicateItem);
  EXPECT_EQ(keychain.updateGenericPassword("s", "a", bytes("other")), pf::errSecIO);
  EXPECT_EQ(pf::testing::readFile(file), stored);
  int lines = 0;
  for (const std::string& line : log.lines()) {
    if (line.find(file) != std::string::npos && line.find("Input/output error") != std::string::npos) ++lines;
    EXPECT_EQ(line.find("pw"), std::string::npos) << "a secret is never logged";
  }
  EXPECT_EQ(lines, 1);
  pf::KeptFiles::forgetHeldFilesForTesting();
}

// Every write of an item, killed after its temporary is written and before
// it is linked or renamed into place: the next start leaves no temporary and
// no copy of a secret outside its item, and the item is as it was.
TEST(KeychainTest, AWriterKilledBeforeItsItemLandsLeavesNoCopyAfterTheNextStart) {
  struct Case {
    const char* name;
    std::function<void(pf::Keychain&)> write;
  };
  const std::vector<Case> cases = {
      {"add", [](pf::Keychain& k) { k.addGenericPassword("s", "new", bytes("secret-2")); }},
      {"update", [](pf::Keychain& k) { k.updateGenericPassword("s", "a", bytes("secret-2")); }},
      {"add key", [](pf::Keychain& k) { k.addKey(pf::kSecAttrKeyTypeRSA, pf::kSecAttrKeyClassPublic, bytes("t"), bytes("secret-2")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pf::testing::TempDir dir;
    const std::string folder = dir.file("chain");
    pf::Keychain(folder).addGenericPassword("s", "a", bytes("secret-1"));
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(60);
      pf::KeptFiles::setBeforeRenameHookForTesting(
          [](const std::string&, const std::string&) { ::kill(::getpid(), SIGKILL); });
      pf::Keychain chain(folder);
      c.write(chain);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_EQ(items(folder).size(), 2u);  // the item and the temporary the kill left

    pf::Keychain next(folder);  // the next start
    pf::Data secret;
    EXPECT_EQ(next.findGenericPassword("s", "a", &secret), pf::errSecSuccess);
    EXPECT_EQ(secret, bytes("secret-1"));
    EXPECT_EQ(next.findGenericPassword("s", "new", nullptr), pf::errSecItemNotFound);
    EXPECT_EQ(items(folder).size(), 1u);
    for (const std::string& name : items(folder)) {
      EXPECT_EQ(pf::testing::readFile(folder + "/" + name).find("secret-2"), std::string::npos) << name;
    }
    // The deleted item leaves nothing of its secret on the disk.
    EXPECT_EQ(next.deleteGenericPassword("s", "a"), pf::errSecSuccess);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
}

TEST(KeychainTest, OfManyConcurrentAddsOfOneItemExactlyOneSucceeds) {
  pf::testing::TempDir dir;
  // Separate keychains on one folder stand for separate processes.
  std::vector<std::unique_ptr<pf::Keychain>> chains;
  for (int i = 0; i < 8; ++i) chains.push_back(std::make_unique<pf::Keychain>(dir.file("chain")));
  std::atomic<int> added{0}, duplicates{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const auto s = chains[i]->addGenericPassword("s", "a", bytes(std::to_string(i)));
      if (s == pf::errSecSuccess) ++added;
      if (s == pf::errSecDuplicateItem) ++duplicates;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(added.load(), 1);
  EXPECT_EQ(duplicates.load(), 7);
  // No temporary file is left behind.
  EXPECT_EQ(items(dir.file("chain")).size(), 1u);
}

}  // namespace

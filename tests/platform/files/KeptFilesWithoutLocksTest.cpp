// Kept files on a home whose file system keeps no locks (an NFS home with no
// lock manager answers every flock() with ENOLCK, some network and FUSE file
// systems with ENOSYS or EOPNOTSUPP): each owner's file is written as
// anywhere else, atomically and with mode 0600, its owner reads it back at
// the next start, no temporary is left behind, and the run's log says once
// that locks are not available there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/Keychain.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/SocketURLSchemeRegistry.h"
#include "tests/support/TestSupport.h"

namespace pf {
namespace {

using testing::TempDir;
using testing::readFile;

// What an owner wrote and what its next start read back.
struct Written {
  std::string file;      // the kept file
  std::string expected;  // what was written
  std::string readBack;  // what the owner found again
};

struct Owner {
  const char* name;
  // Writes the owner's kept file under `dir` and reads it back as the next
  // start would; what must outlive the call (a registry holding its claim)
  // goes into `keep`.
  std::function<Written(const std::string& dir, std::vector<std::shared_ptr<void>>& keep)> run;
};

std::string textOf(const Data& d) { return std::string(d.begin(), d.end()); }

// Every temporary a writer could have left anywhere under `dir`: the file
// manager's (".<name>.tmp-XXXXXX") and the keychain's (".item-XXXXXX").
std::vector<std::string> temporariesUnder(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (KeptFiles::isAtomicWriteTemporaryName(name) || name.starts_with(".item-")) {
      out.push_back(entry.path().string());
    }
  }
  return out;
}

const std::vector<Owner>& owners() {
  static const std::vector<Owner> table = {
      {"user defaults",
       [](const std::string& dir, std::vector<std::shared_ptr<void>>&) {
         const std::string path = dir + "/com.brenoxa.mobile.plist";
         {
           UserDefaults d(path);
           d.setString("userName", "dealer7");
           EXPECT_TRUE(d.synchronize());
         }
         return Written{path, "dealer7", UserDefaults(path).stringForKey("userName")};
       }},
      {"keychain item",
       [](const std::string& dir, std::vector<std::shared_ptr<void>>&) {
         const std::string folder = dir + "/Keychains";
         {
           Keychain k(folder);
           // Both of its writes: the add links the temporary, the update
           // renames it.
           EXPECT_EQ(k.addGenericPassword("com.brenoxa.login", "passWord", Data{'o', 'l', 'd'}), errSecSuccess);
           EXPECT_EQ(k.updateGenericPassword("com.brenoxa.login", "passWord", Data{'p', 'w'}), errSecSuccess);
         }
         Data secret;
         Keychain(folder).findGenericPassword("com.brenoxa.login", "passWord", &secret);
         std::string file;
         for (const std::string& name : FileManager::contentsOfDirectory(folder)) {
           if (name.ends_with(".item") && name[0] != '.') file = folder + "/" + name;
         }
         return Written{file, "pw", textOf(secret)};
       }},
      {"URL scheme claim",
       [](const std::string& dir, std::vector<std::shared_ptr<void>>& keep) {
         auto app = std::make_shared<SocketURLSchemeRegistry>();
         keep.push_back(app);  // its claim goes with it
         EXPECT_TRUE(app->registerScheme("yw5d1c8e27a4b09f36", "com.brenoxa.mobile",
                                         [](const std::string&, const std::string&) { return true; }));
         const std::string owner = SocketURLSchemeRegistry().ownerOfScheme("yw5d1c8e27a4b09f36");
         return Written{dir + "/URLSchemes/yw5d1c8e27a4b09f36.scheme", "com.brenoxa.mobile", owner};
       }},
      {"vendor identifier",
       [](const std::string& dir, std::vector<std::shared_ptr<void>>&) {
         const std::string id = Device::current().identifierForVendor();
         EXPECT_EQ(id.size(), 36u);
         return Written{dir + "/identifierForVendor", id, Device::current().identifierForVendor()};
       }},
      {"crash reporter's launch list",
       [](const std::string& dir, std::vector<std::shared_ptr<void>>&) {
         const std::string folder = dir + "/.vidize";
         {
           zod::ZodFilePersistHandler store(folder);
           store.setVersionChangedSource([] { return false; });
           store.loadAllDatas();
           EXPECT_TRUE(store.saveOneData(std::make_shared<zod::ZodSummaryInfo>()));
           store.waitForPendingJobs();
         }
         zod::ZodFilePersistHandler next(folder);
         next.setVersionChangedSource([] { return false; });
         next.loadAllDatas();
         return Written{folder + "/.user_info.data", "1 launch record",
                        std::to_string(next.getCurrSize()) + " launch record"};
       }},
  };
  return table;
}

class KeptFilesWithoutLocksTest : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override {
    KeptFiles::setLockFaultForTesting(nullptr);
    ::unsetenv("BRENOXA_DEVICE_DIR");
  }
};

TEST_P(KeptFilesWithoutLocksTest, EveryKeptFileIsWrittenAndReadBackWithNoTemporaryLeft) {
  const int lockError = GetParam();
  testing::ScopedHome home;
  LogCapture log;
  std::atomic<int> locks{0};
  KeptFiles::setLockFaultForTesting([&](const std::string&) {
    ++locks;
    return lockError;
  });
  for (const Owner& owner : owners()) {
    SCOPED_TRACE(owner.name);
    TempDir dir;
    ::setenv("BRENOXA_DEVICE_DIR", dir.path().c_str(), 1);
    const int locksBefore = locks;
    std::vector<std::shared_ptr<void>> keep;
    const Written w = owner.run(dir.path(), keep);
    EXPECT_GT(locks, locksBefore) << "its writes asked for a lock";
    EXPECT_EQ(w.readBack, w.expected);
    struct stat st {};
    EXPECT_EQ(::stat(w.file.c_str(), &st), 0) << "not written: " << w.file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << w.file;
    const std::vector<std::string> left = temporariesUnder(dir.path());
    EXPECT_TRUE(left.empty()) << left[0];
  }
  int said = 0;
  for (const std::string& line : log.lines()) said += line.find("file locks are not available") != std::string::npos;
  EXPECT_EQ(said, 1) << "one line a run";
}

INSTANTIATE_TEST_SUITE_P(NoLocks, KeptFilesWithoutLocksTest, ::testing::Values(ENOLCK, ENOSYS, EOPNOTSUPP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == ENOLCK ? std::string("ENOLCK")
                                  : info.param == ENOSYS ? std::string("ENOSYS")
                                                         : std::string("EOPNOTSUPP");
                         });

// A lock that fails for another reason is no file system without locks: the
// write fails as before, and nothing is left behind.
TEST(KeptFilesLockFailureTest, AnotherLockErrorStillFailsTheWrite) {
  TempDir dir;
  KeptFiles::setLockFaultForTesting([](const std::string&) { return ENOMEM; });
  ErrorPtr error;
  EXPECT_FALSE(FileManager::writeFileAtomically(dir.file("prefs.plist"), Data{1, 2}, 0600, &error));
  KeptFiles::setLockFaultForTesting(nullptr);
  ASSERT_TRUE(error);
  EXPECT_NE(error->localizedDescription().find(std::strerror(ENOMEM)), std::string::npos);
  EXPECT_TRUE(FileManager::contentsOfDirectory(dir.path()).empty());
}

}  // namespace
}  // namespace pf

// The crash reporter's runtime: a runtime put in place by reset() sees
// nothing of the one before (shared instances, levels, caches, flags), and
// the replaced one lets go of its parts, the latest made first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Zod/DOZAzidod.h"
#include "Zod/VURLog.h"
#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodDeviceUtil.h"
#include "Zod/ZodEncryptUtil.h"
#include "Zod/ZodInfo.h"
#include "Zod/ZodModelBase.h"
#include "Zod/ZodRuntime.h"
#include "Zod/ZodZipUtil.h"
#include "tests/Zod/ZodTestHome.h"

namespace zod {
namespace {

float cachedOsVersion() {
  ZodDeviceFactsCache& cache = ZodRuntime::current().deviceFacts();
  pf::MutexLock lock(cache.mutex);
  return cache.osVersion;
}

TEST(ZodRuntimeTest, AFreshRuntimeSeesNothingOfTheOneBefore) {
  testing::ZodTestHome home;
  // Twice: the second runtime is made from a replaced one as the first was
  // from the process's first.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ZodRuntime::reset();
    EXPECT_EQ(kVURLogLevelInfo, VURLog::loggerLevel());
    EXPECT_EQ(0, consoleLogLevel());
    EXPECT_FALSE(DOZAzidod::publicLogUsed());
    EXPECT_FALSE(ZodModelBase::isVersionChanged());
    EXPECT_EQ(0.0f, cachedOsVersion());
    EXPECT_EQ(1u, VURLog::loggerCountAfterPendingWork());  // the in-memory logger only
    EXPECT_FALSE(DOZAzidod::defaultLogger()->logs().has_value());

    VURLog::setLoggerLevel(kVURLogLevelDebug);
    setConsoleLogLevel(kConsoleError);
    DOZAzidod::markPublicLogUsed();
    DOZAzidod::defaultLogger()->addLog("kept line");
    VURLog::addLogger(std::make_shared<DOZAzidod>());
    ZodDeviceUtil::getOSVerFloat();
    const std::shared_ptr<DOZAzidod> logger = DOZAzidod::defaultLogger();
    const std::shared_ptr<ZodInfo> info = ZodInfo::sharedInfo();
    const std::shared_ptr<ZodEncrypt> des = ZodEncryptUtil::getEncrypt(ZodEncryptUtil::kTypeDES);
    const std::shared_ptr<ZodZip> zip = ZodZipUtil::getZodZipUtil(ZodZipUtil::kTypeGZip);
    EXPECT_EQ(2u, VURLog::loggerCountAfterPendingWork());
    EXPECT_EQ(std::optional<std::string>("kept line"), logger->logs());

    ZodRuntime::reset();
    EXPECT_EQ(kVURLogLevelInfo, VURLog::loggerLevel());
    EXPECT_EQ(0, consoleLogLevel());
    EXPECT_FALSE(DOZAzidod::publicLogUsed());
    EXPECT_EQ(0.0f, cachedOsVersion());
    EXPECT_EQ(1u, VURLog::loggerCountAfterPendingWork());
    EXPECT_NE(logger, DOZAzidod::defaultLogger());
    EXPECT_FALSE(DOZAzidod::defaultLogger()->logs().has_value());
    EXPECT_NE(info, ZodInfo::sharedInfo());
    EXPECT_NE(des, ZodEncryptUtil::getEncrypt(ZodEncryptUtil::kTypeDES));
    EXPECT_NE(zip, ZodZipUtil::getZodZipUtil(ZodZipUtil::kTypeGZip));
  }
}

// Parts that note their end in a shared list; the later made asks the runtime
// for the earlier one when it goes.
std::vector<std::string>& ends() {
  static std::vector<std::string> list;
  return list;
}
struct First {
  ~First() { ends().push_back("first"); }
};
struct Second {
  std::shared_ptr<First> first = ZodRuntime::current().existing<First>();
  ~Second() { ends().push_back(ZodRuntime::current().existing<First>() ? "second, first still there" : "second"); }
};

TEST(ZodRuntimeTest, AReplacedRuntimeLetsGoOfItsPartsLatestFirstAndStaysUsable) {
  ZodRuntime::reset();
  ends().clear();
  ZodRuntime& old = ZodRuntime::current();
  old.shared<First>();
  old.shared<Second>();
  EXPECT_EQ(old.shared<First>(), old.existing<First>());  // made once

  ZodRuntime::reset();
  EXPECT_EQ((std::vector<std::string>{"second, first still there", "first"}), ends());
  EXPECT_NE(&old, &ZodRuntime::current());
  // A reference taken before the reset still works; it is merely empty.
  EXPECT_EQ(nullptr, old.existing<First>());
  EXPECT_EQ(nullptr, ZodRuntime::current().existing<First>());

  // release() lets go of one part; the next use makes it anew.
  auto made = ZodRuntime::current().shared<First>();
  ZodRuntime::current().release<First>();
  EXPECT_EQ(nullptr, ZodRuntime::current().existing<First>());
  EXPECT_NE(made, ZodRuntime::current().shared<First>());
}

}  // namespace
}  // namespace zod

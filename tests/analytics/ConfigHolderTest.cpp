/*
 * Checks how online configuration reaches the analytics singletons. A whole reply goes in through
 * updateOnlineConfig and a single record through setConfig; the effects are then read back from
 * YWStatConfig, YWStatHelper and the store. Because those objects are shared, the fixture puts
 * known values in place before each of its tests. One case closes the store and resets the runtime
 * to show that stored records are applied again. Two plain tests at the end cover exception
 * records and version comparison.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "analytics/YWStatConfig.h"
#include "analytics/YWStatDataConfig.h"
#include "analytics/YWStatEnv.h"
#include "analytics/YWStatHelper.h"
#include "analytics/YWStatRuntime.h"
#include "analytics/YWStatStore.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"
#include "tests/analytics/AnalyticsFixture.h"

namespace analytics {
namespace {

using testing::AnalyticsEnvironment;

// A parse error is a non-fatal failure that prints the text, so a typo in a literal shows up here
// and not as a puzzling refusal later.
pf::Value json(const std::string& text) {
  pf::ErrorPtr error;
  pf::Value v = pf::JSONSerialization::read(text, &error);
  EXPECT_FALSE(error) << text;
  return v;
}

// Waits for an empty block on the store's task queue, so work queued before it is done by the time
// this returns. This relies on the queue running its blocks in order.
void drainStore() { pf::dispatch::sync(YWStatStore::getInstance().taskQueue(), [] {}); }

// Gives each stored record as "type:version:content:md5". It drains first, since a read straight
// after an update could miss a write that is still queued.
std::vector<std::string> storedConfigs() {
  drainStore();
  std::vector<std::string> out;
  YWStatStore::getInstance().loadConfig([&](const YWStatDataConfigRecord& r) {
    out.push_back(std::to_string(r.type) + ":" + std::to_string(r.version) + ":" + r.content + ":" + r.md5);
  });
  return out;
}

class ConfigHolderTest : public ::testing::Test {
 protected:
  // Strategy 4 is a value that no accepted record in these tests sets, so a 4 read back means
  // nothing was applied. Both switches start on so that a record turning one off can be seen.
  void SetUp() override {
    YWStatConfig& config = YWStatConfig::getInstance();
    config.setReportStrategy(4);
    config.setStatEnable(true);
    YWStatHelper::getInstance().setYWStatEnableFlag(true);
    holder_ = &YWStatDataConfigHolder::initSingleton([] {});
  }
  AnalyticsEnvironment env_;
  YWStatDataConfigHolder* holder_ = nullptr;
};

TEST_F(ConfigHolderTest, NewerVersionsApplyAndAreStored) {
  pf::LogCapture log;
  YWStatConfig& config = YWStatConfig::getInstance();
  config.setDebugEnable(true);
  // The "m" text is kept as the record's md5 just as it came: "d" is accepted although it is no
  // digest of the content.
  const pf::Value reply = json(R"({"cfg": {"1": {"c": {"rs": 1}, "v": 3, "m": "d"}}})");
  holder_->updateOnlineConfig(reply);
  EXPECT_EQ(1, config.reportStrategy());
  // The content is stored as compact JSON written anew, so the space in {"rs": 1} is gone.
  EXPECT_EQ((std::vector<std::string>{"1:3:{\"rs\":1}:d"}), storedConfigs());
  // Putting 4 back makes a second application visible: version 3 is not newer than the stored 3,
  // so the same reply must not bring back 1.
  config.setReportStrategy(4);
  holder_->updateOnlineConfig(reply);
  EXPECT_TRUE(log.contains("[WARN]Local has version:3 for config:1, while remote has version:3"));
  EXPECT_EQ(4, config.reportStrategy());

  // A version above 2^31 still compares as unsigned.
  holder_->updateOnlineConfig(json(R"({"cfg": {"1": {"c": {"rs": 2}, "v": 3000000000, "m": ""}}})"));
  // Read as a signed 32-bit number, 3000000000 would be -1294967296, below the stored 3, and the
  // record would be refused.
  EXPECT_EQ(2, config.reportStrategy());
  EXPECT_EQ(3000000000u, holder_->getConfig(1)->version);
}

// Runs records of type 1 through setConfig and looks at the three things they can change here: the
// report strategy, statEnable and the helper's enable flag.
TEST_F(ConfigHolderTest, SdkRecordEffects) {
  YWStatConfig& config = YWStatConfig::getInstance();
  YWStatHelper& helper = YWStatHelper::getInstance();
  std::uint32_t version = 1;
  // Each call uses a higher version than the one before, so no record can be passed over as old.
  auto apply = [&](const std::string& content) {
    auto record = std::make_shared<YWStatDataConfig>();
    record->type = 1;
    record->version = version++;
    record->content = content;
    holder_->setConfig(record);
  };
  // Zero and a number given as text both leave the strategy alone.
  for (const char* rs : {R"({"rs": 0})", R"({"rs": "2"})"}) {
    apply(rs);
    EXPECT_EQ(4, config.reportStrategy()) << rs;
  }
  apply(R"({"rs": 8})");
  EXPECT_EQ(8, config.reportStrategy());  // taken, reported as unsupported later

  struct Hibernate {
    const char* value;
    bool statEnable;
  };
  // Statistics go off when the given version is equal to or above the SDK's own 1.4.1. The parts
  // compare as numbers: 1.10 is above 1.4.1 because 10 > 4, while a plain text comparison would
  // put it below.
  for (const Hibernate& h : {Hibernate{"1.4", true}, Hibernate{"1.3.9", true}, Hibernate{"1.4.1", false},
                             Hibernate{"1.4.2", false}, Hibernate{"1.10", false}}) {
    // Switched on again each round, or the false left by one value would hide the result of the
    // next.
    config.setStatEnable(true);
    apply(std::string(R"({"__HIBERNATE__": ")") + h.value + "\"}");
    EXPECT_EQ(h.statEnable, config.statEnable()) << h.value;
  }

  std::shared_ptr<const YWStatEnv> env = helper.getEnv();
  // No entry matches, so the flag stays on. 9.9 is above the SDK version and still has no effect,
  // unlike a hibernate value.
  apply(R"({"__YWStat_KILL__": {"sv": "9.9", "md": "nope", "av": "nope"}})");
  EXPECT_TRUE(helper.YWStatEnableFlag());
  // One matching entry is enough: "sv" equals the SDK version while the other two still differ.
  apply(R"({"__YWStat_KILL__": {"sv": "1.4.1", "md": "nope", "av": "nope"}})");
  EXPECT_FALSE(helper.YWStatEnableFlag());
  helper.setYWStatEnableFlag(true);
  apply(R"({"__YWStat_KILL__": {"md": ")" + env->modulename + "\"}}");
  EXPECT_FALSE(helper.YWStatEnableFlag());
}

// Each reply differs in one place from a form that is accepted: a numeric "mid", a text version,
// an array as content, a missing or numeric "m", an array as "cfg". None may change the strategy,
// leave a record in the holder or reach the store.
TEST_F(ConfigHolderTest, RefusedReplies) {
  YWStatConfig& config = YWStatConfig::getInstance();
  for (const char* reply : {
           R"({"mid": 1, "cfg": {"1": {"c": {"rs": 1}, "v": 3, "m": "d"}}})",
           R"({"cfg": {"1": {"c": {"rs": 1}, "v": "3", "m": "d"}}})",
           R"({"cfg": {"1": {"c": [1], "v": 3, "m": "d"}}})",
           R"({"cfg": {"1": {"c": {"rs": 1}, "v": 3}}})",
           R"({"cfg": {"1": {"c": {"rs": 1}, "v": 3, "m": 5}}})",
           R"({"cfg": [1]})",
       }) {
    holder_->updateOnlineConfig(json(reply));
    EXPECT_EQ(4, config.reportStrategy()) << reply;
    EXPECT_FALSE(holder_->getConfig(1)) << reply;
  }
  EXPECT_TRUE(storedConfigs().empty());
}

// Records of type 2 feed getCustomProperty and do not touch the SDK settings. A key that the
// record lacks still gives the caller's default.
TEST_F(ConfigHolderTest, ApplicationProperties) {
  YWStatConfig& config = YWStatConfig::getInstance();
  EXPECT_EQ("def", testing::show(config.getCustomProperty("k", std::string("def"))));
  holder_->updateOnlineConfig(json(R"({"cfg": {"2": {"c": {"k": "v"}, "v": 1, "m": ""}}})"));
  EXPECT_EQ("v", testing::show(config.getCustomProperty("k", std::string("def"))));
  EXPECT_EQ("def", testing::show(config.getCustomProperty("other", std::string("def"))));
  EXPECT_EQ(4, config.reportStrategy());
}

// A type with no record encodes as an empty dictionary, not as a missing key. Encoding again into
// the same dictionary replaces the earlier "cfg" entries.
TEST_F(ConfigHolderTest, EncodeGivesVersions) {
  pf::Value dict = pf::Value::dictionary();
  holder_->encode(dict);
  EXPECT_EQ(json(R"({"cfg": {"1": {}, "2": {}}})"), dict);
  holder_->updateOnlineConfig(json(R"({"cfg": {"2": {"c": {}, "v": 7, "m": ""}}})"));
  holder_->encode(dict);
  EXPECT_EQ(7, dict.get("cfg").get("2").get("v").integerValue());
  EXPECT_EQ(0u, dict.get("cfg").get("1").size());
}

// Content that cannot be used is recorded as a runtime error and the record is not kept. The
// errors add up, so the second bad record is found at index 1.
TEST_F(ConfigHolderTest, BadContentIsReported) {
  pf::LogCapture log;
  YWStatConfig::getInstance().setDebugEnable(true);
  auto record = std::make_shared<YWStatDataConfig>();
  record->type = 1;
  record->version = 9;
  record->content = "{not json";
  holder_->setConfig(record);
  std::vector<std::string> errors = YWStatRuntime::current().recordedErrors();
  ASSERT_EQ(1u, errors.size());
  // rfind with position 0 can match only at the start, so this tests for a prefix; the parser's
  // own message follows it.
  EXPECT_EQ(0u, errors[0].rfind("Decode response config JSON error :", 0)) << errors[0];
  EXPECT_TRUE(log.containsFragment("Decode response config JSON error :"));
  EXPECT_FALSE(holder_->getConfig(1));
  // This is valid JSON but not a dictionary, which takes the second error path. Version 9 can be
  // used again because the first attempt left no record behind.
  record->content = "[1]";
  holder_->setConfig(record);
  errors = YWStatRuntime::current().recordedErrors();
  ASSERT_EQ(2u, errors.size());
  EXPECT_EQ("Not NSDictionary for decoded response config object:array", errors[1]);
}

TEST_F(ConfigHolderTest, StoredRecordsApplyFirstOnTheNextLaunch) {
  holder_->updateOnlineConfig(json(
      R"({"cfg": {"1": {"c": {"rs": 2, "__HIBERNATE__": "2.0"}, "v": 3, "m": ""},
                 "2": {"c": {"k": "v"}, "v": 1, "m": ""}}})"));
  // The writes must be finished before the store closes, or the next launch might find nothing to
  // load.
  drainStore();
  YWStatStore::getInstance().close();
  YWStatRuntime::reset();  // a new launch on the same home
  YWStatConfig& config = YWStatConfig::getInstance();
  config.setStatEnable(true);
  bool doneSeen = false;
  // The block captures locals by reference. That works because initSingleton runs it before
  // returning, as the check of doneSeen right after the call shows.
  YWStatDataConfigHolder& fresh = YWStatDataConfigHolder::initSingleton([&] {
    doneSeen = true;
    EXPECT_EQ(2, YWStatConfig::getInstance().reportStrategy());  // applied before the block
  });
  EXPECT_TRUE(doneSeen);
  EXPECT_EQ(&fresh, YWStatDataConfigHolder::getInstance());
  // The stored hibernate version 2.0 is above 1.4.1, so loading it turns off the switch set to
  // true above.
  EXPECT_FALSE(config.statEnable());
  EXPECT_EQ("v", testing::show(config.getCustomProperty("k", std::nullopt)));
  EXPECT_EQ(3u, fresh.getConfig(1)->version);
}

// ExceptionRecord::current() describes the exception being handled, so it is called inside the
// catch block. A thrown int has no what() text, yet its type name is still found.
TEST(ExceptionRecordTest, NamesTheExceptionAndItsPlace) {
  try {
    throw std::out_of_range("index 7");
  } catch (...) {
    pf::ExceptionRecord record = pf::ExceptionRecord::current();
    EXPECT_EQ("std::out_of_range", record.name);
    EXPECT_EQ("index 7", record.reason);
    EXPECT_FALSE(record.callStackSymbols.empty());
  }
  try {
    throw 42;
  } catch (...) {
    EXPECT_EQ("int", pf::ExceptionRecord::current().name);
  }
}

// Numbers compare by value, so "01" equals "1". A version that runs out of parts first is lower,
// and letters after an equal number make a version higher, as in 1.4.01a against 1.4.1.
TEST(YWStatCompareVersionsTest, ComparesNumbersByValue) {
  EXPECT_LT(YWStatCompareVersions("1.4", "1.4.1"), 0);
  EXPECT_EQ(YWStatCompareVersions("1.4.1", "1.4.1"), 0);
  EXPECT_LT(YWStatCompareVersions("1.4.1", "1.10"), 0);
  EXPECT_LT(YWStatCompareVersions("1.4.1", "1.4.01a"), 0);
  EXPECT_EQ(YWStatCompareVersions("01.4", "1.4"), 0);
}

}  // namespace
}  // namespace analytics

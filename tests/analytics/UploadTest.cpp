// The upload and its wire format, against the collection stand-in on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "analytics/YWStatDataConfig.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "tests/analytics/UploadFixture.h"

namespace analytics {
namespace {

using testing::ScopedSetting;
using testing::UploadFixture;
using Plan = sim::AnalyticsCollector::ReplyPlan;

// Follows an upload from the array text to the bytes on the wire, and from the collector's reply
// back to the sender's answer and the report strategy. The first tests call the cipher, gzip and
// body builder directly, while those on UploadTest send through the dispatcher to a loopback
// collector and compare what arrived. An Answers object gathers results under a lock, because they
// may come from another thread. Where a test looks at effects beyond the answer, it first runs an
// empty block on the dispatcher's task queue, so that work queued earlier is finished.
std::string hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += pf::text::format("%02x", c);
  return out;
}

// A completion that records each answer and can be waited for.
struct Answers {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<bool> got;
  // The callback refers to this object by bare pointer, so the Answers must live until the answer
  // has come.
  YWStatDispatcher::Callback callback() {
    return [this](bool sent) {
      std::lock_guard lock(mutex);
      got.push_back(sent);
      // The lock is still held here, so a waiter cannot leave waitFor and destroy the condition
      // variable before notify_all has returned.
      cv.notify_all();
    };
  }
  bool waitFor(std::size_t n) {
    std::unique_lock lock(mutex);
    // The condition is tested before sleeping, so an answer that came early is not missed; after
    // 60 seconds the result is false instead of a hang. More than n answers also pass, which is
    // why tests compare all() afterwards.
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return got.size() >= n; });
  }
  std::vector<bool> all() {
    std::lock_guard lock(mutex);
    return got;
  }
};

// An array text J of exactly `size` bytes holding one custom event.
std::string arrayOfSize(std::size_t size) {
  std::string event = R"({"ts":1,"si":2,"idx":3,"et":1000,"mid":"none","ei":"")";
  event += "}";
  // The bare event is 54 bytes, 56 with the brackets, so a size of 256 puts 200 letters between
  // the quotes of ei. The size must be at least 56, because the unsigned subtraction below would
  // wrap.
  const std::size_t bare = event.size() + 2;
  event.insert(event.size() - 2, std::string(size - bare, 'a'));
  return "[" + event + "]";
}

TEST(WireFormatKnownAnswers, RC4AsPublished) {
  // RFC 6229, the 256-bit key 0x0102...20.
  std::string key;
  for (int i = 1; i <= 32; ++i) key += static_cast<char>(i);
  // RC4 XORs its keystream into the data, so zero bytes come out as the keystream itself. 4112 is
  // 4096 + 16, just enough for the last block compared.
  std::string stream(4112, '\0');
  ASSERT_TRUE(pf::crypto::rc4InPlace(key.data(), key.size(), stream.data(), stream.size()));
  EXPECT_EQ("eaa6bd25880bf93d3f5d1e4ca2611d91", hex(stream.substr(0, 16)));
  EXPECT_EQ("cfa45c9f7e714b54bdfa80027cb14380", hex(stream.substr(16, 16)));
  EXPECT_EQ("f3e4c0a2e02d1d01f7f0a74618af2b48", hex(stream.substr(4096, 16)));
  std::string untouched = "abc";
  EXPECT_FALSE(pf::crypto::rc4InPlace("", 0, untouched.data(), untouched.size()));
  EXPECT_EQ("abc", untouched);

  // The collection key is used as its 32 ASCII bytes, restarted per message.
  ScopedSetting keySetting(kYWStatRC4KeySetting, "00112233445566778899aabbccddeeff");
  std::string empty = "[]";
  ASSERT_TRUE(YWStatHelper::ChiperRC4(empty));
  EXPECT_EQ("f0b3", hex(empty));
  std::string one = R"([{"et":1000,"ei":"a"}])";
  ASSERT_TRUE(YWStatHelper::ChiperRC4(one));
  EXPECT_EQ("f0958c4d3ac6ab51dfcbdfca81bf3558c1aa4ea4ded3", hex(one));
  ASSERT_TRUE(YWStatHelper::ChiperRC4(one));
  EXPECT_EQ(R"([{"et":1000,"ei":"a"}])", one);

  std::string body, encoding;
  ASSERT_TRUE(YWStatDispatcher::buildBody(arrayOfSize(256), body, encoding));
  EXPECT_EQ("rc4,gzip", encoding);
  // The body opens with the length of J as four big-endian bytes, 00 00 01 00 for 256, then the
  // gzip bytes 1f 8b 08. The keystream starts ab ee, as f0 b3 above against the plain 5b 5d shows,
  // so the two leading zeros appear as ab ee.
  EXPECT_EQ("abeeaf28516f99", hex(body.substr(0, 7)));
  // Deciphered, the rest is a gzip stream that inflates to J.
  std::string plain = body;
  ASSERT_TRUE(YWStatHelper::ChiperRC4(plain));
  std::string inflated;
  ASSERT_EQ(0, YWStatHelper::GUnzip(plain.substr(4), &inflated));
  EXPECT_EQ(arrayOfSize(256), inflated);
}

TEST(WireFormatKnownAnswers, NoKeyNoBody) {
  ScopedSetting keySetting(kYWStatRC4KeySetting, "");
  std::string body, encoding;
  EXPECT_FALSE(YWStatDispatcher::buildBody("[]", body, encoding));
}

TEST(WireFormatGzip, RoundTripsAndRefusesBadStreams) {
  // Incompressible bytes make the output grow past its first 8192 bytes.
  const pf::Data random = pf::crypto::randomBytes(40000);
  const std::string noisy(random.begin(), random.end());
  for (const std::string& input : {std::string("x"), std::string(100000, 'j'), noisy}) {
    std::string zipped = "pre";
    ASSERT_EQ(0, YWStatHelper::GZip(input, &zipped));
    ASSERT_EQ("pre", zipped.substr(0, 3));
    EXPECT_EQ("\x1f\x8b\x08", zipped.substr(3, 3));
    std::string back;
    ASSERT_EQ(0, YWStatHelper::GUnzip(zipped.substr(3), &back));
    EXPECT_EQ(input, back);
  }
  std::string out = "kept";
  EXPECT_EQ(-1, YWStatHelper::GZip("", &out));
  EXPECT_EQ(-1, YWStatHelper::GZip("x", nullptr));
  EXPECT_EQ("kept", out);
  std::string zipped;
  ASSERT_EQ(0, YWStatHelper::GZip(std::string(5000, 'q'), &zipped));
  // The half stream starts like a real one but has no end, so GUnzip must insist on reaching the
  // end of the stream.
  for (const std::string& bad :
       {std::string("x"), std::string("not a gzip stream"), zipped.substr(0, zipped.size() / 2)}) {
    EXPECT_EQ(-1, YWStatHelper::GUnzip(bad, &out)) << bad.size();
  }
  EXPECT_EQ(-1, YWStatHelper::GUnzip("", &out));
}

TEST(WireFormatHelpers, SplitSpeedStringAndTime) {
  // A semicolon ends an entry and the comma inside it becomes the colon before the port; the empty
  // entry between two semicolons is dropped.
  EXPECT_EQ((std::vector<std::string>{"http://a:1", "http://b:2"}),
            YWStatDispatcher::splitSpeedString("a,1;;b,2"));
  EXPECT_EQ((std::vector<std::string>{}), YWStatDispatcher::splitSpeedString(";;"));
  // A quarter second is exact in a double, so the milliseconds come out as 250 with no rounding.
  pf::ScopedVirtualClock clock(1'800'000'000.25);
  const std::string now = YWStatDispatcher::GetCurTime();
  const std::string shape = "dddd/dd/dd dd:dd:dd:250";
  ASSERT_EQ(shape.size(), now.size()) << now;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(now[i])) != 0 : shape[i] == now[i])
        << now;
  }
}

class UploadTest : public UploadFixture {};

TEST_F(UploadTest, BodiesBelowAndFromTheThreshold) {
  struct Case {
    std::size_t size;
    const char* encoding;
  };
  for (const Case& c : {Case{255, "rc4"}, Case{256, "rc4,gzip"}, Case{20000, "rc4,gzip"}}) {
    SCOPED_TRACE(c.size);
    const std::size_t before = collector().server().requestCount();
    // The brackets are cut off for sending, because the dispatcher puts them back when it joins
    // the texts: of 256 bytes, 254 are handed over.
    const std::string json = arrayOfSize(c.size);
    Answers answers;
    // The texts go out as they are, joined into J.
    dispatcher().send({json.substr(1, json.size() - 2)}, answers.callback());
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_EQ(std::vector<bool>{true}, answers.all());
    const auto received = collector().received();
    ASSERT_EQ(before + 1, received.size());
    const auto& r = received.back();
    EXPECT_TRUE(r.accepted) << r.reason;
    EXPECT_EQ(c.encoding, r.encoding);
    EXPECT_EQ(json, r.json);
    std::string raw = collector().server().requests().back().body;
    sim::AnalyticsCollector::rc4(key_, raw);
    if (c.size < 256) {
      EXPECT_EQ(c.size, raw.size());
      EXPECT_EQ(json, raw);
    } else {
      // The explicit length 2 keeps the zero bytes, which would otherwise end the literal. For
      // 20000 the low two bytes are 4e 20, as 78 * 256 + 32 = 20000.
      EXPECT_EQ(std::string("\x00\x00", 2) + static_cast<char>(c.size >> 8) + static_cast<char>(c.size & 255),
                raw.substr(0, 4));
      EXPECT_EQ("\x1f\x8b\x08", raw.substr(4, 3));
      std::string inflated;
      ASSERT_EQ(0, YWStatHelper::GUnzip(raw.substr(4), &inflated));
      EXPECT_EQ(json, inflated);
    }
  }
}

TEST_F(UploadTest, OversizedEvents) {
  config().setMaxReportEventLength(200);
  auto error = std::make_shared<YWStatErrorEvent>();
  error->error = std::string(300, 'e');
  auto custom = testing::customEvent(std::string(300, 'c'));
  Answers answers;
  // Answered YES at once, and never sent.
  dispatcher().sendEvent(custom, answers.callback());
  // Read without waiting: the oversized custom event must be answered before sendEvent returns.
  EXPECT_EQ(std::vector<bool>{true}, answers.all());
  dispatcher().sendEvent(error, answers.callback());
  ASSERT_TRUE(answers.waitFor(2));
  EXPECT_EQ((std::vector<bool>{true, true}), answers.all());
  ASSERT_EQ(1u, collector().events().size());
  EXPECT_EQ(3, collector().events()[0].get("et").integerValue());
  EXPECT_EQ(1u, collector().server().requestCount());
}

TEST_F(UploadTest, RepliesAndFailures) {
  ScopedSetting timeout(kYWStatReportTimeoutSetting, "1");
  runtime().initConfigHolder([] {});
  config().setDebugEnable(true);
  const std::string strategyOne = R"({"cfg":{"1":{"c":{"rs":1},"v":3,"m":"d"}}})";
  const std::string strategyFour = R"({"cfg":{"1":{"c":{"rs":4},"v":4,"m":"d"}}})";
  const std::string strategyFive = R"({"cfg":{"1":{"c":{"rs":5},"v":5,"m":"d"}}})";
  struct Case {
    const char* name;
    Plan plan;
    bool sent;
    // Carries over from case to case, so the order of the table matters: 3 at the start, then 1, 4
    // and 5 as replies are applied. The mid reply has rs 2 and a higher v but changes nothing.
    int strategyAfter;
    const char* logged;
  };
  const Case cases[] = {
      {"server error", {Plan::Kind::ServerError}, false, 3, "[ERROR]collector busy"},
      {"empty", {Plan::Kind::Empty}, true, 3, "Send stat request success"},
      {"rc4 reply", {Plan::Kind::Object, strategyOne, "rc4"}, true, 1, "online cfg is "},
      {"RC4 reply", {Plan::Kind::Object, strategyFour, "RC4"}, true, 4, nullptr},
      {"plain reply", {Plan::Kind::Object, strategyFive, ""}, true, 5, nullptr},
      {"mid", {Plan::Kind::Object, R"({"mid":1,"cfg":{"1":{"c":{"rs":2},"v":9,"m":"d"}}})", "rc4"}, true, 5,
       nullptr},
      {"garbage", {Plan::Kind::Garbage}, true, 5, "Decode JSON error :"},
      {"array", {Plan::Kind::Array}, true, 5, nullptr},
      {"dropped connection", {Plan::Kind::Drop}, false, 5, "Failed to send request for reason:"},
      {"stall past the time-out", {Plan::Kind::Stall, "", "", std::chrono::seconds(30)}, false, 5,
       "Failed to send request for reason:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pf::LogCapture log;
    collector().setReply(c.plan);
    Answers answers;
    dispatcher().send({R"({"ts":1,"si":2,"idx":3,"et":1000,"mid":"none","ei":"x"})"}, answers.callback());
    ASSERT_TRUE(answers.waitFor(1));
    // The answer alone does not show that the reply has been handled, so the queue is drained
    // before strategy and log are read.
    pf::dispatch::sync(dispatcher().taskQueue(), [] {});
    EXPECT_EQ(std::vector<bool>{c.sent}, answers.all());
    EXPECT_EQ(c.strategyAfter, config().reportStrategy());
    if (c.logged) {
      EXPECT_TRUE(log.containsFragment(c.logged));
    }
  }
  collector().setReply({});
}

TEST_F(UploadTest, EmptyListIsNeverAnswered) {
  Answers answers;
  dispatcher().send({}, answers.callback());
  // Marks the end of the wait: if the empty list were answered too, two results would be recorded
  // by the time the queue is drained.
  dispatcher().send({R"({"ts":1,"si":2,"idx":3,"et":1001,"mid":"none"})"}, answers.callback());
  ASSERT_TRUE(answers.waitFor(1));
  pf::dispatch::sync(dispatcher().taskQueue(), [] {});
  EXPECT_EQ(std::vector<bool>{true}, answers.all());
  EXPECT_EQ(1u, collector().server().requestCount());
}

TEST_F(UploadTest, BuiltInURLWhenNoneIsSet) {
  EXPECT_EQ(collector().reportURL(), dispatcher().reportURL());
  config().setStatReportURL(std::nullopt);
  EXPECT_EQ(pf::Settings::string(kYWStatReportURLSetting), dispatcher().reportURL());
  // Set after the comparison above, which needs the bundled value; from here the fallback leads to
  // the loopback collector.
  ScopedSetting builtIn(kYWStatReportURLSetting, collector().reportURL());
  Answers answers;
  dispatcher().sendEvent(testing::customEvent("built-in"), answers.callback());
  ASSERT_TRUE(answers.waitFor(1));
  EXPECT_EQ(std::vector<bool>{true}, answers.all());
  EXPECT_EQ((std::vector<std::string>{"built-in"}), receivedIds());
}

TEST(UploadSettings, DefaultsFromTheBundle) {
  testing::AnalyticsEnvironment env;
  EXPECT_EQ(10.0, YWStatDispatcher::getInstance().timeout().count());
  EXPECT_TRUE(testing::allOf(pf::Settings::string(kYWStatRC4KeySetting), 32, "0123456789abcdef"));
  EXPECT_EQ("/ystat/report", pf::URL::parse(YWStatDispatcher::getInstance().reportURL())->path());
}

TEST_F(UploadTest, ACompletionIsCalledOnceEvenWhenItThrows) {
  for (bool failing : {false, true}) {
    collector().setReply({failing ? Plan::Kind::ServerError : Plan::Kind::Empty});
    std::atomic<int> calls{0};
    // Counted before the throw. An exception leaving the completion must not be taken for a failed
    // send and answered a second time.
    dispatcher().send({R"({"ts":1,"si":2,"idx":3,"et":1001,"mid":"none"})"}, [&calls](bool) {
      ++calls;
      throw std::runtime_error("completion failed");
    });
    pf::dispatch::sync(dispatcher().taskQueue(), [] {});
    EXPECT_EQ(1, calls.load()) << failing;
  }
}

}  // namespace
}  // namespace analytics

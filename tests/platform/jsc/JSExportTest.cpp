/*
 * Exercises the bridge that lets page script call members of a native C++ object. An export table
 * ties keywords to member functions; the script name follows from the keyword unless one is given,
 * and the conversions follow from the member's signature. JSExportObject::make joins an object
 * with its tables, setObject publishes the result in a context, and the tests then call it from
 * script and look at what the probe object recorded. The probe is written on the web thread and
 * read on main after the evaluation has returned, and that order is what protects its plain
 * vectors.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "WebThreadHelpers.h"
#include "platform/foundation/RunLoop.h"
#include "platform/jsc/JSContext.h"
#include "platform/jsc/JSExport.h"
#include "platform/jsc/WebThread.h"

namespace pf {
namespace {

using testing::evaluate;
using testing::onWebThread;
using testing::pumpMain;

// The parts between colons are joined, each later part with its first letter raised: a:b:c:
// becomes aBC. Only that letter changes, so setserviceName turns into SetserviceName. An empty
// part adds nothing (a::b: gives aB), and a part that starts with an underscore is left as it is.
TEST(JSExportTest, ScriptNameRule) {
  struct Case {
    const char* keyword;
    const char* script;
  } cases[] = {
      {"getJsonAddress", "getJsonAddress"},
      {"getUserInfo:", "getUserInfo"},
      {"log:", "log"},
      {"saveUserNameAndPwd:withPwd:", "saveUserNameAndPwdWithPwd"},
      {"fetchProductByCategory:AndSearchKey:", "fetchProductByCategoryAndSearchKey"},
      {"payfinish:withPV:withFee:withPaymentStatus:withOrderId:",
       "payfinishWithPVWithFeeWithPaymentStatusWithOrderId"},
      {"fetchCacheProductList_product", "fetchCacheProductList_product"},
      {"setRegisterInfo:setNickName:setserviceName:", "setRegisterInfoSetNickNameSetserviceName"},
      {"a:b:c:", "aBC"},
      {"a::b:", "aB"},
      {"x:_y:", "x_y"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsExportScriptName(c.keyword), c.script) << c.keyword;
}

// The fraction is cut toward zero, then the value wraps modulo 2^32 into the signed range:
// 4294967296 + 5 gives 5, 2147483648 gives the smallest integer, and -2147483649 comes round to
// 2147483647. NaN and the infinities give 0.
TEST(JSExportTest, ToInt32) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    std::int32_t out;
  } cases[] = {
      {0, 0},           {3.9, 3},          {-3.9, -3},           {std::nan(""), 0},
      {inf, 0},         {-inf, 0},         {2147483647, 2147483647},
      {2147483648.0, -2147483647 - 1},     {4294967296.0 + 5, 5}, {-4294967296.0 - 5, -5},
      {-2147483649.0, 2147483647},         {1e20, 1661992960},
  };
  for (const auto& c : cases) EXPECT_EQ(jsToInt32(c.in), c.out) << c.in;
}

// A screen-like native object: a base protocol and the class's own one.
class ProbeBase {
 public:
  virtual ~ProbeBase() = default;
  // The prefix lets a test tell the base's answer from the screen's own operation.
  virtual std::string fetchProductByCategory(std::string id) { return "base:" + id; }
  virtual void log(std::optional<std::string> text) { logged.push_back(text); }
  std::string getLoginInfo() { return "base-login-info"; }
  std::vector<std::optional<std::string>> logged;
};

// Records each argument as it arrived after conversion, so the tests can compare it with what the
// script passed. It overrides `log` but not the base's fetchProductByCategory, which lets the
// tests separate C++ overriding from one table hiding another's entry.
class ProbeScreen : public ProbeBase {
 public:
  // Has its own C++ name and is published under the base operation's script name by the table
  // below.
  void fetchProductByCategoryIndex(std::string id, std::int32_t index) {
    ownFetch = id + "#" + std::to_string(index);
  }
  void log(std::optional<std::string> text) override {
    ownLog.push_back(text);
    onWebThread = WebThread::isCurrent();
  }
  void text(std::optional<std::string> t) { texts.push_back(t); }
  void integer(std::int32_t n) { integers.push_back(n); }
  void number(double n) { numbers.push_back(n); }
  // Shares `texts` with text(), but a std::string cannot express an absent value, so null has to
  // become "" here.
  void plainText(std::string t) { texts.push_back(t); }
  // A two-byte character, U+2028 and a quote, so that encoding or escaping mistakes on the way out
  // become visible.
  std::string textResult() { return "h\xC3\xA9llo\xE2\x80\xA8\""; }
  std::optional<std::string> absentText() { return std::nullopt; }
  // This is 2^40: too large for 32 bits, yet exact as a script number.
  std::int64_t integerResult() { return 1099511627776LL; }
  std::int32_t negativeResult() const { return -7; }
  void noResult() { ++noResultCalls; }

  std::string ownFetch;
  std::vector<std::optional<std::string>> ownLog;
  // Atomic because it is written on the web thread and read on main.
  std::atomic<bool> onWebThread{false};
  std::vector<std::optional<std::string>> texts;
  std::vector<std::int32_t> integers;
  std::vector<double> numbers;
  int noResultCalls = 0;
};

// The table is built on first use and deliberately has no destructor run: only the pointer is
// static, so references to the table stay valid until the process ends.
const JSExportTable<ProbeBase>& baseTable() {
  static const auto* table = [] {
    auto* t = new JSExportTable<ProbeBase>("JSExportProbeBase");
    t->add("fetchProductByCategory:", &ProbeBase::fetchProductByCategory)
        .add("log:", &ProbeBase::log)
        .add("getLoginInfo", &ProbeBase::getLoginInfo);
    return t;
  }();
  return *table;
}

const JSExportTable<ProbeScreen>& screenTable() {
  static const auto* table = [] {
    auto* t = new JSExportTable<ProbeScreen>("JSExportProbe");
    // The third argument replaces the derived name, which would have been
    // fetchProductByCategoryIndex. That makes this entry compete with the base table's entry of
    // the same script name.
    t->add("fetchProductByCategory:index:", &ProbeScreen::fetchProductByCategoryIndex,
           "fetchProductByCategory")
        .add("log:", &ProbeScreen::log)
        .add("text:", &ProbeScreen::text)
        .add("integer:", &ProbeScreen::integer)
        .add("number:", &ProbeScreen::number)
        .add("plainText:", &ProbeScreen::plainText)
        .add("textResult", &ProbeScreen::textResult)
        .add("absentText", &ProbeScreen::absentText)
        .add("integerResult", &ProbeScreen::integerResult)
        .add("negativeResult", &ProbeScreen::negativeResult)
        .add("noResult", &ProbeScreen::noResult);
    return t;
  }();
  return *table;
}

// Both members are initialized before the constructor body publishes the screen. The screen's own
// table is passed ahead of the base's, and for a name in both, the own entry is the one found.
struct Published {
  std::shared_ptr<ProbeScreen> screen = std::make_shared<ProbeScreen>();
  std::shared_ptr<JSContext> context = JSContext::create("probe");
  Published() {
    context->setObject("native", JSExportObject::make(screen, screenTable(), baseTable()));
  }
};

TEST(JSExportTest, KindsFollowTheMemberSignatures) {
  JSExportObject object =
      JSExportObject::make(std::make_shared<ProbeScreen>(), screenTable(), baseTable());
  // Lookup goes by script name; the keyword found behind it tells which table's entry won.
  const JSExportOperation* fetch = object.find("fetchProductByCategory");
  ASSERT_NE(fetch, nullptr);
  EXPECT_EQ(fetch->keyword, "fetchProductByCategory:index:");
  // The kinds come from the C++ signature: std::string maps to Text, std::int32_t to Integer and a
  // void result to None. Below, std::int64_t also counts as Integer, and double is Number.
  EXPECT_EQ(fetch->parameters,
            (std::vector<JSExportKind>{JSExportKind::Text, JSExportKind::Integer}));
  EXPECT_EQ(fetch->result, JSExportKind::None);
  EXPECT_EQ(object.find("integerResult")->result, JSExportKind::Integer);
  EXPECT_EQ(object.find("textResult")->result, JSExportKind::Text);
  EXPECT_EQ(object.find("number")->parameters, std::vector<JSExportKind>{JSExportKind::Number});
  // The base's operations that the own protocol does not shadow are there.
  ASSERT_NE(object.find("getLoginInfo"), nullptr);
  EXPECT_EQ(object.find("getLoginInfo")->keyword, "getLoginInfo");
}

// Undefined, null and a missing argument all arrive as an absent text, while '' stays a present,
// empty one. Other values go through the script's own string conversion: -0 becomes "0", nested
// arrays flatten to "1,2,3", and an object's toString is called. A surrogate pair arrives as one
// four-byte UTF-8 character.
TEST(JSExportTest, TextParameterConversions) {
  Published p;
  struct Case {
    const char* call;
    std::optional<std::string> received;
  } cases[] = {
      {"native.text(undefined)", std::nullopt},
      {"native.text(null)", std::nullopt},
      {"native.text()", std::nullopt},
      {"native.text('')", std::string()},
      {"native.text('a\\u2028\"b')", std::string("a\xE2\x80\xA8\"b")},
      {"native.text(12.5)", std::string("12.5")},
      {"native.text(-0)", std::string("0")},
      {"native.text(1e21)", std::string("1e+21")},
      {"native.text(NaN)", std::string("NaN")},
      {"native.text(true)", std::string("true")},
      {"native.text({})", std::string("[object Object]")},
      {"native.text([1,[2,3]])", std::string("1,2,3")},
      {"native.text({toString: function() { return 'custom'; }})", std::string("custom")},
      {"native.text('\\u00e9\\ud83d\\ude00')", std::string("\xC3\xA9\xF0\x9F\x98\x80")},
  };
  for (const auto& c : cases) {
    // The size before the call shows that this call, and not an earlier one, added the entry read
    // below, and that it added exactly one.
    const std::size_t before = p.screen->texts.size();
    EXPECT_TRUE(evaluate(p.context, c.call).isNil()) << c.call;  // no result: undefined
    ASSERT_EQ(p.screen->texts.size(), before + 1) << c.call;
    EXPECT_EQ(p.screen->texts.back(), c.received) << c.call;
  }
  // A std::string parameter gets "" for an absent text.
  evaluate(p.context, "native.plainText(null)");
  EXPECT_EQ(p.screen->texts.back(), std::string());
}

// An argument is first turned into a number by script rules and then into 32 bits: ' 7 ' gives 7,
// '0x10' gives 16, [7] goes through "7" to 7, and 4294967301 wraps to 5. Whatever becomes NaN,
// such as 'abc' or undefined, ends as 0.
TEST(JSExportTest, IntegerAndNumberParameterConversions) {
  Published p;
  struct Case {
    const char* argument;
    std::int32_t integer;
  } cases[] = {
      {"42", 42},          {"'42'", 42},        {"' 7 '", 7},           {"'0x10'", 16},
      {"'abc'", 0},        {"undefined", 0},    {"null", 0},            {"NaN", 0},
      {"3.9", 3},          {"-3.9", -3},        {"'-12.7'", -12},       {"true", 1},
      {"[]", 0},           {"[7]", 7},          {"Infinity", 0},        {"4294967301", 5},
      {"2147483648", -2147483647 - 1},          {"{valueOf: function() { return 9; }}", 9},
  };
  for (const auto& c : cases) {
    evaluate(p.context, std::string("native.integer(") + c.argument + ")");
    ASSERT_FALSE(p.screen->integers.empty()) << c.argument;
    EXPECT_EQ(p.screen->integers.back(), c.integer) << c.argument;
  }
  evaluate(p.context, "native.number('2.5'); native.number(null); native.number('x')");
  ASSERT_EQ(p.screen->numbers.size(), 3u);
  EXPECT_EQ(p.screen->numbers[0], 2.5);
  EXPECT_EQ(p.screen->numbers[1], 0);
  // A double parameter keeps the NaN that an integer parameter would turn into 0.
  EXPECT_TRUE(std::isnan(p.screen->numbers[2]));
}

TEST(JSExportTest, ResultConversions) {
  Published p;
  struct Case {
    const char* call;
    // JSON writes an undefined array element as null, so the typeof in front is what tells
    // undefined from a real null.
    const char* json;  // [typeof result, result]
  } cases[] = {
      {"native.textResult()", "[\"string\",\"h\xC3\xA9llo\xE2\x80\xA8\\\"\"]"},
      {"native.absentText()", "[\"undefined\",null]"},
      {"native.integerResult()", "[\"number\",1099511627776]"},
      {"native.negativeResult()", "[\"number\",-7]"},
      {"native.noResult()", "[\"undefined\",null]"},
      {"native.text('x')", "[\"undefined\",null]"},
  };
  for (const auto& c : cases) {
    // The call is passed as an argument to a wrapper function, so it runs once although its result
    // is used twice.
    pf::Value v = evaluate(p.context, std::string("(function(r) { return JSON.stringify([typeof r, r]); })(") +
                                          c.call + ")");
    EXPECT_EQ(v.stringValue(), c.json) << c.call;
  }
  // Confirms that the wrapper above did not call the native method a second time.
  EXPECT_EQ(p.screen->noResultCalls, 1);
}

// Converting an argument can run page code or fail by itself: a Symbol has no implicit string
// form, and a valueOf may throw. The exception must reach the script's catch block, and the native
// method must not run with a half-converted argument list.
TEST(JSExportTest, ConversionThatThrowsReachesTheScriptAndSkipsTheCall) {
  Published p;
  pf::Value v = evaluate(p.context,
                         "try { native.text(Symbol('s')); 'no exception' }"
                         " catch (e) { e instanceof TypeError ? 'TypeError' : String(e) }");
  EXPECT_EQ(v.stringValue(), "TypeError");
  v = evaluate(p.context,
               "try { native.integer({valueOf: function() { throw new Error('v'); }}); 'none' }"
               " catch (e) { e.message }");
  EXPECT_EQ(v.stringValue(), "v");
  // Neither method was entered, since each of them would have recorded its argument.
  EXPECT_TRUE(p.screen->texts.empty());
  EXPECT_TRUE(p.screen->integers.empty());
}

TEST(JSExportTest, OwnProtocolWinsOverTheBase) {
  Published p;
  // The purchase-page shape: the own two-argument operation, not the base's
  // one-argument operation that answers text.
  pf::Value v = evaluate(p.context, "typeof native.fetchProductByCategory('12', '3')");
  // The own operation returns void, so the script gets undefined; the base's would have returned a
  // string. The text '3' arrives as the integer 3.
  EXPECT_EQ(v.stringValue(), "undefined");
  EXPECT_EQ(p.screen->ownFetch, "12#3");

  // The same object published with only the base table gets the base's.
  auto context = JSContext::create("base only");
  context->setObject("native", JSExportObject::make(p.screen, baseTable()));
  // The base operation takes one parameter, and the extra argument from the script is ignored.
  EXPECT_EQ(evaluate(context, "native.fetchProductByCategory('12', '3')").stringValue(), "base:12");

  // Both protocols list log:, and the screen's class answers.
  evaluate(context, "native.log('x')");
  evaluate(p.context, "native.log(null)");
  // Both contexts publish the same screen. 'x' came through the base's table entry and null
  // through the own one, yet both land in the override, because a call through a pointer to a
  // virtual member still dispatches to the object's class.
  EXPECT_EQ(p.screen->ownLog,
            (std::vector<std::optional<std::string>>{std::string("x"), std::nullopt}));
  EXPECT_TRUE(p.screen->logged.empty());
  EXPECT_EQ(evaluate(p.context, "native.getLoginInfo()").stringValue(), "base-login-info");
}

TEST(JSExportTest, BridgeCallsArriveOnTheWebThread) {
  Published p;
  pf::Value result;
  bool done = false;
  // From the main thread: queued, and the completion comes back on main.
  p.context->evaluateScriptAsync("native.log('from the page'); native.textResult()",
                                 "file:///bridge.js", [&](pf::Value v) {
                                   // The native method runs on the web thread, but the completion
                                   // must come back on main, where it may write to the test's
                                   // locals.
                                   EXPECT_TRUE(RunLoop::isMainThread());
                                   result = v;
                                   done = true;
                                 });
  ASSERT_TRUE(pumpMain([&] { return done; }));
  EXPECT_TRUE(p.screen->onWebThread);
  EXPECT_EQ(p.screen->ownLog.size(), 1u);
  EXPECT_EQ(result.stringValue(), "h\xC3\xA9llo\xE2\x80\xA8\"");
}

TEST(JSExportTest, CallAfterTheNativeObjectDiedAnswersUndefined) {
  Published p;
  EXPECT_EQ(evaluate(p.context, "native.textResult()").stringValue(), "h\xC3\xA9llo\xE2\x80\xA8\"");
  // Watches the screen after the test lets go of it. Its expiry below shows that the published
  // object does not keep the screen alive.
  std::weak_ptr<ProbeScreen> weak = p.screen;
  p.screen.reset();  // the screen goes away while its page still runs
  ASSERT_TRUE(weak.expired());
  // The functions stay in place for the script, but a call finds no native object and gives
  // undefined, even for members that would return text or a number.
  pf::Value v = evaluate(p.context,
                         "JSON.stringify([typeof native.textResult, typeof native.textResult(),"
                         " typeof native.integerResult(), typeof native.text('x'),"
                         " typeof native.fetchProductByCategory('1', 2)])");
  EXPECT_EQ(v.stringValue(), "[\"function\",\"undefined\",\"undefined\",\"undefined\",\"undefined\"]");
}

TEST(JSExportTest, CallObserverSeesEachCallWithItsArgumentsAndResult) {
  Published p;
  std::vector<std::string> seen;  // written on the web thread, read after the evaluation returned
  // The observer is shared by all contexts rather than set on one. It gets the script name, not
  // the keyword, and the arguments as native values, so the script's null shows up as nil. Each
  // argument is followed by a comma, which is why one argument prints as text(a,).
  setJSExportCallObserver([&seen](const std::string& name, const std::vector<pf::Value>& args, const pf::Value& result) {
    std::string line = name + "(";
    for (const auto& a : args) line += (a.isNil() ? std::string("nil") : a.description()) + ",";
    seen.push_back(line + ")=" + (result.isNil() ? std::string("nil") : result.description()));
  });
  evaluate(p.context, "native.text('a'); native.text(null); native.integerResult(); native.fetchProductByCategory('7', 2)");
  // The observer refers to the local `seen`, so it has to be removed before this test returns;
  // later bridge calls would otherwise write to a dead vector.
  setJSExportCallObserver({});
  evaluate(p.context, "native.noResult()");
  EXPECT_EQ(seen, (std::vector<std::string>{"text(a,)=nil", "text(nil,)=nil", "integerResult()=1099511627776",
                                            "fetchProductByCategory(7,2,)=nil"}));
  // The call made after the removal did run; it is just not in the observer's list.
  EXPECT_EQ(p.screen->noResultCalls, 1);
}

// One JSExportObject is published three times. Each setObject builds a new script object around
// the same native screen, so what a page adds or overwrites stays with that page's object.
TEST(JSExportTest, EachContextGetsAFreshObject) {
  auto screen = std::make_shared<ProbeScreen>();
  JSExportObject exports = JSExportObject::make(screen, screenTable(), baseTable());
  auto first = JSContext::create("first");
  auto second = JSContext::create("second");
  first->setObject("native", exports);
  second->setObject("native", exports);
  // Adds a property and replaces an exported function, to cover both ways a page can change its
  // object.
  evaluate(first, "native.extra = 1; native.textResult = function() { return 'replaced'; }");
  EXPECT_EQ(evaluate(second, "typeof native.extra").stringValue(), "undefined");
  EXPECT_EQ(evaluate(second, "native.textResult()").stringValue(), "h\xC3\xA9llo\xE2\x80\xA8\"");
  EXPECT_EQ(evaluate(first, "native.textResult()").stringValue(), "replaced");
  // Publishing again in the same context makes a new object as well.
  evaluate(first, "var old = native;");
  // The earlier object lives on as `old`, so the comparison below can show that the new one is
  // distinct and has lost `extra`.
  first->setObject("native", exports);
  EXPECT_EQ(evaluate(first, "[old !== native, typeof native.extra].join()").stringValue(),
            "true,undefined");
}

}  // namespace
}  // namespace pf

/*
 * Checks how values become script literals and how a function name plus arguments becomes call
 * text. One case compares the text itself, one runs the calls in a live engine and compares what
 * returns, and one covers which names are accepted.
 */
#include <gtest/gtest.h>

#include <string>

#include "WebThreadHelpers.h"
#include "platform/foundation/Log.h"
#include "platform/jsc/JSContext.h"
#include "platform/jsc/ScriptCall.h"

namespace pf {
namespace {

// The explicit length 6 keeps the NUL inside its string. U+2026 shares the bytes E2 80 with the
// escaped U+2028 and U+2029 but must pass unchanged, so escaping on that prefix alone fails.
TEST(ScriptCallTest, Literals) {
  struct Case {
    pf::Value value;
    const char* literal;
  } cases[] = {
      {pf::Value(), "null"},
      {pf::Value::null(), "null"},
      {pf::Value(true), "true"},
      {pf::Value(-12), "-12"},
      {pf::Value(2.5), "2.5"},
      {pf::Value("a'b\"c\\d"), "\"a'b\\\"c\\\\d\""},
      {pf::Value("l1\nl2\rl3\tx\b\f"), "\"l1\\nl2\\rl3\\tx\\b\\f\""},
      {pf::Value(std::string("nul\0x\x1f", 6)), "\"nul\\u0000x\\u001f\""},
      {pf::Value("\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xA6"), "\"\\u2028|\\u2029|\xE2\x80\xA6\""},
      {pf::Value("</script>"), "\"</script>\""},
      {pf::Value::array({1, "x"}), "[1,\"x\"]"},
      {pf::Value::dictionary({{"k\"", pf::Value::array({})}}), "{\"k\\\"\":[]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(scriptLiteral(c.value), c.literal) << c.literal;
}

TEST(ScriptCallTest, CallsRoundTripThroughTheEngine) {
  auto context = JSContext::create();
  testing::evaluate(context, "function same(s) { return s; }");
  // The last text would close a single-quoted argument and run its throw if pasted in unescaped.
  const std::string texts[] = {
      "plain",
      "quote ' and \" and \\ and \\\"",
      "lines\n\r\n\xE2\x80\xA8\xE2\x80\xA9" "end",
      std::string("nul\0inside", 10),
      "\xF0\x9F\x98\x80 \xE4\xB8\xAD\xE6\x96\x87",
      "'); throw 1; ('",
  };
  for (const auto& t : texts) {
    pf::Value v = testing::evaluate(context, scriptCall("same", {pf::Value(t)}));
    EXPECT_EQ(v.stringValue(), t);
  }
}

TEST(ScriptCallTest, RefusesFunctionNamesThatAreNotPaths) {
  EXPECT_EQ(scriptCall("refreshProductTab", {pf::Value("a"), pf::Value("b")}),
            "refreshProductTab(\"a\",\"b\")");
  EXPECT_EQ(scriptCall("backToOrderIndex", {}), "backToOrderIndex()");
  EXPECT_EQ(scriptCall("app.$tab_2.refresh", {}), "app.$tab_2.refresh()");
  LogCapture log;
  // The first-character rule holds for each dotted part: "a.1b" is refused like "1a", while
  // "$tab_2" passes above.
  for (const char* bad : {"", "alert(1);f", "a b", "1a", "a.", ".a", "a..b", "a.1b", "f()"}) {
    EXPECT_EQ(scriptCall(bad, {}), "") << bad;
  }
  EXPECT_TRUE(log.containsFragment("refused function name"));
}

}  // namespace
}  // namespace pf

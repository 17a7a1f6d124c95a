// The script engine of its own (pf::ScriptEngine): values both ways, thrown
// errors, native functions, and promises settled on later turns of the loop.
#include "platform/jsc/ScriptEngine.h"

#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"

namespace pf {
namespace {

using Answer = ScriptEngine::Answer;

// Values without a JSON form, here undefined and a function, arrive as an empty Value. The object
// literal is parenthesised because a leading brace would start a block.
TEST(ScriptEngineTest, ValuesCrossAsTheirJsonForm) {
  ScriptEngine engine;
  struct Case {
    const char* script;
    Value expected;
  } cases[] = {
      {"1 + 2", Value(std::int64_t{3})},
      {"'a' + 'b'", Value(std::string("ab"))},
      {"null", Value::null()},
      {"undefined", Value()},
      {"[1, 'x', true]", Value::array({Value(std::int64_t{1}), Value(std::string("x")), Value(true)})},
      {"({k: {n: 0.5}})", Value::dictionary({{"k", Value::dictionary({{"n", Value(0.5)}})}})},
      {"(function () {})", Value()},
  };
  for (const auto& c : cases) {
    // A fresh Failure for each case keeps one script's message from showing up under the next.
    ScriptEngine::Failure failure;
    EXPECT_EQ(engine.evaluate(c.script, "t.js", &failure), c.expected) << c.script;
    EXPECT_EQ(failure.message, "") << c.script;
  }
}

TEST(ScriptEngineTest, ThrownErrorsComeBackAsTextWithTheirPlace) {
  ScriptEngine engine;
  ScriptEngine::Failure failure;
  EXPECT_TRUE(engine.evaluate("var a = 1;\nnull.x;", "steps.js", &failure).isNil());
  EXPECT_NE(failure.message.find("TypeError"), std::string::npos) << failure.message;
  EXPECT_NE(failure.message.find("steps.js:2"), std::string::npos) << failure.message;
}

TEST(ScriptEngineTest, NativeFunctionsGetArgumentsAndAnswerOrThrow) {
  ScriptEngine engine;
  std::vector<Value> seen;
  engine.setFunction("add", [&](const std::vector<Value>& args) {
    // Copied so that the argument count can be checked once the call is over.
    seen = args;
    return Answer::ok(Value(args.at(0).doubleValue() + args.at(1).doubleValue()));
  });
  engine.setFunction("refuse", [](const std::vector<Value>&) { return Answer::error("no such thing"); });
  EXPECT_EQ(engine.evaluate("add(2, 3.5)").doubleValue(), 5.5);
  ASSERT_EQ(seen.size(), 2u);
  // The value of the try statement is the script's result: 'went on' if refuse() returned
  // normally, the error's message if it threw.
  EXPECT_EQ(engine.evaluate("try { refuse(); 'went on' } catch (e) { e.message }"),
            Value(std::string("no such thing")));
}

TEST(ScriptEngineTest, AsyncFunctionsSettleTheirPromiseOnALaterTurn) {
  ScriptEngine engine;
  RunLoop& loop = RunLoop::main();
  // The handler returns with the promise unsettled, and the queued task settles it on a later
  // turn. That task copies p and v because the handler's locals are gone by then.
  engine.setAsyncFunction("later", [&](const std::vector<Value>& args, ScriptEngine::Deferred p) {
    Value v = args.empty() ? Value() : args[0];
    loop.perform([&engine, p, v] {
      if (v.isString() && v.string() == "bad") {
        engine.reject(p, "refused");
      } else {
        engine.resolve(p, v);
      }
    });
  });
  std::vector<Value> log;
  engine.setFunction("record", [&](const std::vector<Value>& args) {
    log.push_back(args.at(0));
    return Answer::ok();
  });
  // The script runs up to its first await before evaluate returns: later(1) has been called, but
  // no record has. Each later() call starts only after the previous promise settles, so one
  // promise is pending at a time.
  engine.evaluate(R"((async () => {
      record(await later(1));
      record(await later({a: [2]}));
      try { await later('bad'); } catch (e) { record('caught ' + e.message); }
      record('end');
    })())");
  // Nothing ran past the first wait yet.
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(engine.pendingPromises(), 1u);
  // Four entries are expected: 1, the object, the caught rejection and 'end'.
  ASSERT_TRUE(loop.runUntil([&] { return log.size() == 4; }, 30));
  EXPECT_EQ(log[0], Value(std::int64_t{1}));
  EXPECT_EQ(log[1], Value::dictionary({{"a", Value::array({Value(std::int64_t{2})})}}));
  EXPECT_EQ(log[2], Value(std::string("caught refused")));
  EXPECT_EQ(engine.pendingPromises(), 0u);
}

TEST(ScriptEngineTest, APromiseIsSettledOnce) {
  ScriptEngine engine;
  // Zero marks that the handler has not run, so the check after evaluate proves a real promise was
  // handed over.
  ScriptEngine::Deferred promise = 0;
  engine.setAsyncFunction("wait", [&](const std::vector<Value>&, ScriptEngine::Deferred p) { promise = p; });
  engine.evaluate("wait()");
  ASSERT_NE(promise, 0u);
  EXPECT_TRUE(engine.resolve(promise, Value(true)));
  // The first settlement wins; a second resolve or a late reject answers false.
  EXPECT_FALSE(engine.resolve(promise, Value(true)));
  EXPECT_FALSE(engine.reject(promise, "late"));
  EXPECT_FALSE(engine.resolve(12345));
}

}  // namespace
}  // namespace pf

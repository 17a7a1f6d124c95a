/*
 * Exercises a script context from the host's side: where exceptions end up, how work started on
 * the main thread reaches the web thread and answers back, how values and native functions cross
 * the border, and when captured native state is released. Direct calls such as evaluateScript are
 * made inside onWebThread blocks, while the Async calls are started on main and awaited with
 * pumpMain. Completions and blocks write to the test's locals by reference, so each test waits for
 * them before it reads those locals or lets them go out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WebThreadHelpers.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/jsc/JSContext.h"
#include "platform/jsc/ScriptCall.h"
#include "platform/jsc/WebThread.h"

namespace pf {
namespace {

using testing::evaluate;
using testing::onWebThread;
using testing::pumpMain;

// The exception is copied into plain strings inside the handler, so no JSValue has to outlive the
// call.
struct Caught {
  std::string handler;
  std::string message;
  std::string name;
  std::string sourceURL;
  bool onWebThread = false;
};

TEST(JSContextTest, ExceptionReachesTheHandlerWithItsSourceURL) {
  auto context = JSContext::create("page");
  auto caught = std::make_shared<std::vector<Caught>>();  // touched on the web thread only
  // Each handler made here carries its own name, so the records show which one ran. It shares
  // ownership of the vector, which therefore lives as long as the context keeps the handler.
  auto handler = [caught](std::string name) {
    return [caught, name](JSContext&, const JSValue& e) {
      caught->push_back({name, e.property("message").toString(), e.property("name").toString(),
                         e.property("sourceURL").toString(), WebThread::isCurrent()});
    };
  };
  context->setExceptionHandler(handler("first"));
  context->setExceptionHandler(handler("second"));  // replaces the first
  bool done = false;
  // Starts as something other than nil, so the isNil check below proves that the completion
  // delivered nil.
  pf::Value result = pf::Value("unset");
  // The throw sits between two assignments: `before` gets its value, while `after` is hoisted but
  // never assigned. The last check of this test reads exactly that.
  context->evaluateScriptAsync("var before = 1; throw new Error('boom'); var after = 2;",
                               "file:///bundle/HTML/html/login.html", [&](pf::Value v) {
                                 result = v;
                                 done = true;
                               });
  ASSERT_TRUE(pumpMain([&] { return done; }));
  EXPECT_TRUE(result.isNil());
  onWebThread([&] {
    // This text never starts to run, so the error comes from parsing; it must still carry the URL
    // passed here.
    context->evaluateScript("function (", "file:///broken.js");  // a syntax error
    // A missing function is reported through the same handler as a TypeError, like a script's own
    // failure.
    context->callFunction("undefinedFunction", {});
    context->evaluateScript("function failing() { null.x; } failing()");
    // One record each for the throw, the syntax error, the missing function and null.x. It is an
    // ASSERT because the lines below index the vector; on failure it leaves only this block, not
    // the whole test.
    ASSERT_EQ(caught->size(), 4u);
    EXPECT_EQ((*caught)[0].handler, "second");
    EXPECT_EQ((*caught)[0].message, "boom");
    EXPECT_EQ((*caught)[0].sourceURL, "file:///bundle/HTML/html/login.html");
    EXPECT_TRUE((*caught)[0].onWebThread);
    EXPECT_EQ((*caught)[1].name, "SyntaxError");
    EXPECT_EQ((*caught)[1].sourceURL, "file:///broken.js");
    EXPECT_EQ((*caught)[2].name, "TypeError");
    EXPECT_EQ((*caught)[3].name, "TypeError");
    // With a handler, the current exception is the handler's business.
    EXPECT_TRUE(context->exception().isEmpty());
  });
  EXPECT_EQ(evaluate(context, "[typeof before, typeof after].join()").stringValue(),
            "number,undefined");
}

// Walks one context through three states in turn: no handler, a handler that stores the exception,
// and a handler that throws. The order matters, since each step starts from the exception state
// the step before it left.
TEST(JSContextTest, WithoutAHandlerTheExceptionBecomesCurrent) {
  auto context = JSContext::create();
  onWebThread([&] {
    EXPECT_TRUE(context->exception().isEmpty());
    context->evaluateScript("throw 'plain'");
    EXPECT_EQ(context->exception().toString(), "plain");
    context->clearException();
    EXPECT_TRUE(context->exception().isEmpty());
    // The purchase pages' handler: record the exception as the current one.
    context->setExceptionHandler(
        [](JSContext& c, const JSValue& e) { c.setException(e); });
    // With this handler the exception is current only because the handler calls setException; the
    // previous test shows that a handler which doesn't leaves it empty.
    context->evaluateScript("throw new RangeError('r')");
    EXPECT_EQ(context->exception().property("name").toString(), "RangeError");
    // An exception thrown by the handler itself is kept, not handed back.
    context->setExceptionHandler([](JSContext& c, const JSValue&) {
      c.evaluateScript("throw 'from the handler'");
    });
    // 'x' goes to the handler, whose own script throws. That second exception replaces the
    // RangeError still current from the step above; handing it back to the same handler would
    // recurse without end.
    context->evaluateScript("throw 'x'");
    EXPECT_EQ(context->exception().toString(), "from the handler");
  });
}

// Shows that the calls made on main only queue their work. The web thread is held in a loop that
// ends when main reports it has come back, so a call that waited for the web thread would leave
// both sides stuck until the deadline.
TEST(JSContextTest, EvaluatingFromMainReturnsAtOnceWhileTheWebThreadIsBusy) {
  auto context = JSContext::create();
  evaluate(context, "var counter = 41;");  // the context exists and is idle
  // Shared with the web thread's task, which may outlive a failing test.
  struct Busy {
    // Set by main after its calls have returned; the web thread's loop polls it.
    std::atomic<bool> evaluateReturned{false};
    std::atomic<bool> started{false};
    std::atomic<bool> sawReturnWhileBusy{false};
  };
  auto busy = std::make_shared<Busy>();
  WebThread::shared().perform([busy] {
    busy->started = true;
    // Busy until the main thread has come back from evaluateScriptAsync.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The deadline bounds the deadlock a blocking call would cause: after 60 seconds the loop
    // gives up and the web thread is free again.
    while (!busy->evaluateReturned && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Stays false when the loop ended by its deadline, which is how a blocking call shows up in
    // the final checks.
    busy->sawReturnWhileBusy = busy->evaluateReturned.load();
  });
  // Without this wait the script could be queued and run before the web thread was occupied, and
  // the test would prove nothing.
  ASSERT_TRUE(pumpMain([&] { return busy->started.load(); }));
  pf::Value result;
  bool done = false;
  context->setObject("native", JSExportObject());
  context->evaluateScriptAsync("++counter", {}, [&](pf::Value v) {
    result = v;
    done = true;
  });
  context->callFunctionAsync("String", {pf::Value(1)});
  // Releases the web thread. The completion still needs main to pump, so `done` cannot change
  // before the pumpMain below.
  busy->evaluateReturned = true;
  EXPECT_FALSE(done);  // it cannot have run yet: the web thread is still busy
  ASSERT_TRUE(pumpMain([&] { return done; }));
  EXPECT_TRUE(busy->sawReturnWhileBusy);
  EXPECT_EQ(result.doubleValue(), 42);
}

// The native function runs on the web thread but touches `roles` only from a task on the main
// queue, so the vector needs no lock. The length picks the role: '123456' has 6 characters and
// gives Station, 'dealer-1' has 8 and 'x' has 1, so both give Dealer.
TEST(JSContextTest, NativeFunctionWithANativeCallback) {
  auto context = JSContext::create("login");
  std::vector<std::string> roles;  // main thread only
  // The login page's `login`: one text, no result; the work goes to main.
  context->setFunction("login", [&roles](JSContext& c, const JSValue&,
                                         const std::vector<JSValue>& args) {
    // Copied into the task by value, because the task runs after this call has returned.
    std::string text = args.empty() ? std::string() : args[0].toString();
    dispatch::async(dispatch::mainQueue(),
                    [&roles, text] { roles.push_back(text.size() == 6 ? "Station" : "Dealer"); });
    return c.undefinedValue();
  });
  bool done = false;
  context->evaluateScriptAsync(
      "var r = [typeof login, login('123456'), login.call(null, 'dealer-1'),"
      " login.apply(null, ['x'])]; r[0]",
      {}, [&](pf::Value v) {
        EXPECT_EQ(v.stringValue(), "function");
        done = true;
      });
  // The completion and the three role tasks reach main separately, so both conditions are awaited.
  ASSERT_TRUE(pumpMain([&] { return done && roles.size() == 3; }));
  EXPECT_EQ(roles, (std::vector<std::string>{"Station", "Dealer", "Dealer"}));
}

TEST(JSContextTest, NativeFunctionsThrowAndBuildObjects) {
  auto context = JSContext::create();
  onWebThread([&] {
    JSValue global = context->globalObject();
    global.setProperty("fail", context->makeFunction("fail", [](JSContext& c, const JSValue&,
                                                                const std::vector<JSValue>&) {
      // The pending exception wins over the returned value: the script lands in its catch block
      // and never sees "ignored".
      c.throwException(c.makeError("native failure", "TypeError"));
      return c.makeString("ignored");
    }));
    // A constructor with a native `this` and an accessor property.
    global.setProperty("Box", context->makeConstructor("Box", [](JSContext&, const JSValue& self,
                                                                 const std::vector<JSValue>& args) {
      // One string per constructed object, owned jointly by its getter and setter.
      auto stored = std::make_shared<std::string>(args.empty() ? "" : args[0].toString());
      self.defineAccessor(
          "value",
          [stored](JSContext& cc, const JSValue&, const std::vector<JSValue>&) {
            return cc.makeString(*stored);
          },
          [stored](JSContext& cc, const JSValue&, const std::vector<JSValue>& a) {
            *stored = a.empty() ? "" : a[0].toString();
            return cc.undefinedValue();
          });
      // An empty value leaves `self` as the result of `new`, so `b` is a Box with the accessor on
      // it.
      return JSValue();
    }));
    // The getter gives 'ab', the setter stores 'abc', and twice() then reads it two times for
    // 'abcabc'.
    JSValue r = context->evaluateScript(
        "Box.prototype.twice = function() { return this.value + this.value; };"
        "var b = new Box('ab'); b.value = b.value + 'c';"
        "var caught; try { fail(); } catch (e) { caught = e.name + ':' + e.message; }"
        "JSON.stringify([b.twice(), b instanceof Box, caught])");
    EXPECT_EQ(r.toString(), "[\"abcabc\",true,\"TypeError:native failure\"]");
    // An exception the script caught itself never becomes the context's current one.
    EXPECT_TRUE(context->exception().isEmpty());
  });
}

TEST(JSContextTest, CallFunctionPassesArgumentsAsValues) {
  auto context = JSContext::create();
  evaluate(context,
           "function echo(a, b) { return JSON.stringify([a, b]); }"
           "var app = { name: 'app', who: function() { return this.name; } };");
  // Holds what could end a script string literal early: a quote, a backslash, line breaks, U+2028
  // and U+2029, then text that would run as code if it got out.
  const std::string tricky = "a\"b\\c\nd\r\xE2\x80\xA8\xE2\x80\xA9');alert(1);//</script>";
  pf::Value viaCall;
  pf::Value viaText;
  pf::Value viaPath;
  int done = 0;
  context->callFunctionAsync("echo", {pf::Value(tricky), pf::Value::dictionary({{"k", 1}})},
                             [&](pf::Value v) { viaCall = v, ++done; });
  // The same call as above, but as generated script text, so the escaping done by scriptCall is
  // what gets tested here.
  context->evaluateScriptAsync(scriptCall("echo", {pf::Value(tricky), pf::Value::dictionary({{"k", 1}})}),
                               {}, [&](pf::Value v) { viaText = v, ++done; });
  // A dotted path must call the function with its owner as `this`; otherwise this.name would not
  // be 'app'.
  context->callFunctionAsync("app.who", {}, [&](pf::Value v) { viaPath = v, ++done; });
  ASSERT_TRUE(pumpMain([&] { return done == 3; }));
  pf::Value expected = evaluate(context, "JSON.stringify([" + scriptLiteral(pf::Value(tricky)) + ", {k: 1}])");
  EXPECT_EQ(viaCall.stringValue(), expected.stringValue());
  EXPECT_EQ(viaText.stringValue(), expected.stringValue());
  EXPECT_EQ(viaPath.stringValue(), "app");
  EXPECT_EQ(evaluate(context, "typeof alerted").stringValue(), "undefined");
}

TEST(JSContextTest, ValuesConvertBothWays) {
  auto context = JSContext::create();
  onWebThread([&] {
    pf::Value in = pf::Value::dictionary(
        {{"s", "t\xC3\xA9xt"}, {"n", 1.5}, {"i", 7}, {"b", true}, {"z", pf::Value::null()},
         {"a", pf::Value::array({1, "two", pf::Value::array({})})}});
    context->globalObject().setProperty("input", context->makeValue(in));
    // The script computes with the values instead of echoing them, which shows they arrived with
    // their types: 1.5 + 7 gives 8.5 and !true gives false.
    JSValue out = context->evaluateScript(
        "({s: input.s, n: input.n + input.i, b: !input.b, z: input.z, a: input.a,"
        " u: undefined, f: function() {}})");
    pf::Value v = out.toValue();
    EXPECT_EQ(v.get("s").stringValue(), "t\xC3\xA9xt");
    EXPECT_EQ(v.get("n").doubleValue(), 8.5);
    EXPECT_EQ(v.get("b").boolValue(), false);
    EXPECT_TRUE(v.get("z").isNull());
    EXPECT_EQ(v.get("a").count(), 3u);
    EXPECT_EQ(v.get("a").at(1).stringValue(), "two");
    EXPECT_TRUE(v.get("u").isNil());
    // A function has no native counterpart, so its key is left out altogether.
    EXPECT_FALSE(v.dictionaryRef()->contains("f"));
    // A cycle ends at the depth limit instead of recursing for ever.
    JSValue cyclic = context->evaluateScript("var o = {}; o.self = o; o");
    EXPECT_TRUE(cyclic.toValue().isDictionary());
  });
}

// The token stands for whatever native functions capture. It must survive while a function that
// holds it can still be called, and go once the context has gone.
TEST(JSContextTest, NativeFunctionsSurviveCollectionsAndGoWithTheirContext) {
  std::weak_ptr<int> tracker;
  {
    auto context = JSContext::create();
    auto token = std::make_shared<int>(7);
    tracker = token;
    onWebThread([&] {
      context->globalObject().setProperty(
          "make", context->makeFunction("make", [token](JSContext& c, const JSValue&,
                                                        const std::vector<JSValue>& args) {
            double n = args.empty() ? 0 : args[0].toNumber();
            return c.makeFunction("made", [n, token](JSContext& cc, const JSValue&,
                                                     const std::vector<JSValue>&) {
              return cc.makeNumber(n + *token);
            });
          }));
      // From here on only the native functions own the token, so the weak pointer tells whether
      // they are alive.
      token.reset();
      // Thousands of native functions, most of them garbage at once, and
      // enough allocation for the collector to run meanwhile.
      JSValue r = context->evaluateScript(
          "var kept = [];"
          "for (var i = 0; i < 20000; i++) { var f = make(i); if (i % 1000 == 0) kept.push(f); }"
          "for (var j = 0; j < 200000; j++) { ({x: j, y: [j]}); }"
          "kept.map(function(f) { return f(); }).join()");
      // Every 1000th function is kept and returns its index plus 7: 7, 1007, 2007, 3007. The 20
      // characters end inside 4007.
      EXPECT_EQ(r.toString().substr(0, 20), "7,1007,2007,3007,400");
    });
    // Give the engine's deferred work (collection timers) a chance to run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    pumpMain([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_FALSE(tracker.expired());  // the context's functions still hold it
  }
  // The handle is gone: its native functions are dropped on the web thread.
  onWebThread([] {});
  // An empty turn waits for the work queued before it; the second one covers work that was itself
  // queued by that work.
  onWebThread([] {});
  EXPECT_TRUE(tracker.expired());
}

}  // namespace
}  // namespace pf

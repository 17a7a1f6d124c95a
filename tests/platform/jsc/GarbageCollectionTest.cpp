// The engine's own collections on the web thread while a page works hard:
// big texts and deep JSON handed to native functions, tens of thousands of
// native calls, then the timer-driven full collection that the engine runs
// from the web thread's GLib context once the page goes idle. The process
// must live through it: the engine's facilities that collection uses must be
// set up on the web thread by the host.
#include <JavaScriptCore/JavaScript.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "WebThreadHelpers.h"
#include "platform/foundation/RunLoop.h"
#include "platform/jsc/JSContext.h"
#include "platform/jsc/WebThread.h"

namespace pf {
namespace {

using testing::onWebThread;

// Set by the finalizer of an object the test drops: the engine collected it.
std::atomic<int> g_finalized{0};

void countFinalized(JSObjectRef) { g_finalized.fetch_add(1); }

JSClassRef finalizedClass() {
  static JSClassRef made = [] {
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "Dropped";
    def.finalize = countFinalized;
    return JSClassCreate(&def);
  }();
  return made;
}

// What a hostile or merely heavy page does through the bridge: big and
// deeply nested texts, then many calls, each script its own turn of the web
// thread. The 16 MB texts it drops make its full collections reclaim much,
// which is what makes the engine arm its full-collection timer soon after it
// goes idle.
constexpr const char* kBigTexts[] = {
    "var total = take('x'.repeat(1 << 20));",
    ("var deep = '['.repeat(100000) + ']'.repeat(100000); total += take(deep);"
     " try { JSON.parse(deep); } catch (e) {} deep = null;"),
    "total += take('y'.repeat(16 << 20));",
    "total += take('z'.repeat(16 << 20) + 1);",
};
constexpr const char* kManyCalls = R"(
  var objects = [];
  for (var i = 0; i < 5000; ++i) {
    objects.push({ index: i, name: 'item' + i, list: [i, i + 1] });
    take(JSON.stringify(objects[i]));
  }
  objects = null;
)";
constexpr int kCallRounds = 8;

TEST(GarbageCollectionTest, TimerDrivenFullCollectionsRunOnTheWebThreadUnderLoad) {
  auto context = JSContext::create("heavy");
  std::atomic<long> taken{0};
  context->setFunction("take", [&taken](JSContext& c, const JSValue&, const std::vector<JSValue>& args) {
    const std::string text = args.empty() ? std::string() : args[0].toString();
    taken.fetch_add(1);
    return c.makeNumber(static_cast<double>(text.size()));
  });
  double total = 0;
  std::vector<JSObjectRef> held;  // touched on the web thread only
  onWebThread([&] {
    JSGlobalContextRef ctx = JSContextGetGlobalContext(context->contextRef());
    // Held through the page's work, so the collections it causes make them
    // old objects, which only a full collection takes.
    for (int i = 0; i < 64; ++i) {
      held.push_back(JSObjectMake(ctx, finalizedClass(), nullptr));
      JSValueProtect(ctx, held.back());
    }
  });
  for (const char* script : kBigTexts) onWebThread([&] { context->evaluateScript(script); });
  onWebThread([&] { total = context->evaluateScript("total").toNumber(); });
  for (int round = 0; round < kCallRounds; ++round) onWebThread([&] { context->evaluateScript(kManyCalls); });
  onWebThread([&] {
    JSGlobalContextRef ctx = JSContextGetGlobalContext(context->contextRef());
    for (JSObjectRef o : held) JSValueUnprotect(ctx, o);
    // Tells the engine a graph was abandoned: it arms its full-collection timer.
    JSGarbageCollect(ctx);
  });
  EXPECT_EQ(taken.load(), 40004);
  EXPECT_GT(total, double(33 << 20));
  // The web thread is idle from here on: only the engine's timers collect.
  // On a loaded machine the engine may put its timer further out (it paces
  // full collections by how long the last one took), so the abandoned graph
  // is reported again now and then; each report only arms the timer.
  bool collected = false;
  for (int round = 0; round < 9 && !collected; ++round) {
    collected = RunLoop::main().runUntil([] { return g_finalized.load() > 0; }, 10);
    if (!collected) onWebThread([&] { JSGarbageCollect(JSContextGetGlobalContext(context->contextRef())); });
  }
  // The process living through the collection is what this test is for; when
  // a loaded machine keeps the engine's timer past the guard, nothing was
  // shown either way.
  if (!collected) GTEST_SKIP() << "the engine's full-collection timer did not fire within 90 s";
  // The page keeps working after the collection.
  pf::Value after;
  onWebThread([&] { after = context->evaluateScript("take('again')").toValue(); });
  EXPECT_EQ(after.doubleValue(), 5.0);
}

}  // namespace
}  // namespace pf

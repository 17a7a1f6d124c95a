#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <thread>

#include "WebThreadHelpers.h"
#include "platform/foundation/RunLoop.h"
#include "platform/jsc/ScriptEngine.h"
#include "platform/jsc/WebThread.h"

// The engine's own notion of its thread.
namespace WTF {
bool isMainThread();
}

namespace pf {
namespace {

TEST(WebThreadTest, IsOneThreadOtherThanMain) {
  EXPECT_FALSE(WebThread::isCurrent());
  std::atomic<bool> current{false};
  std::thread::id first, second;
  testing::onWebThread([&] {
    current = WebThread::isCurrent() && &RunLoop::current() == &WebThread::shared().runLoop();
    first = std::this_thread::get_id();
  });
  std::thread([&] {
    testing::onWebThread([&] { second = std::this_thread::get_id(); });
  }).join();
  EXPECT_TRUE(current);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, std::this_thread::get_id());
}

// The engine's deferred work is GLib sources on the web thread's default
// context: a timeout must fire, and a source attached from another thread
// must wake the loop, while the web thread otherwise sleeps.
TEST(WebThreadTest, PumpsTheGlibContextOfTheWebThread) {
  GMainContext* context = nullptr;
  std::atomic<int> fired{0};
  testing::onWebThread([&] {
    context = g_main_context_ref_thread_default();
    GSource* timeout = g_timeout_source_new(20);
    g_source_set_callback(timeout, [](gpointer data) -> gboolean {
      static_cast<std::atomic<int>*>(data)->fetch_add(1);
      return G_SOURCE_REMOVE;
    }, &fired, nullptr);
    g_source_attach(timeout, context);
    g_source_unref(timeout);
  });
  ASSERT_TRUE(testing::pumpMain([&] { return fired == 1; }));
  std::atomic<bool> onWeb{false};
  struct Data {
    std::atomic<int>* fired;
    std::atomic<bool>* onWeb;
  } data{&fired, &onWeb};
  g_main_context_invoke(context, [](gpointer p) -> gboolean {
    auto* d = static_cast<Data*>(p);
    *d->onWeb = WebThread::isCurrent();
    d->fired->fetch_add(1);
    return G_SOURCE_REMOVE;
  }, &data);
  ASSERT_TRUE(testing::pumpMain([&] { return fired == 2; }));
  EXPECT_TRUE(onWeb);
  g_main_context_unref(context);
}

// The web thread sets itself up on its own loop, after shared() returned: an
// engine made on the starting thread right away must leave the engine's
// thread role to the web thread all the same.
TEST(WebThreadTest, StaysTheEnginesThreadWhenAnotherEngineIsMadeAsItStarts) {
  WebThread::shared();
  ScriptEngine tool("tool");
  std::atomic<bool> webIsEngineThread{false};
  testing::onWebThread([&] { webIsEngineThread = WTF::isMainThread(); });
  EXPECT_TRUE(webIsEngineThread);
  EXPECT_FALSE(WTF::isMainThread());
}

}  // namespace
}  // namespace pf

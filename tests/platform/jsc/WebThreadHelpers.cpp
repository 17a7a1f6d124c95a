/*
 * Lets a test's thread queue work on the web thread and block until it is done.
 */
#include "WebThreadHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "platform/foundation/RunLoop.h"
#include "platform/jsc/WebThread.h"

namespace pf::testing {

void onWebThread(const std::function<void()>& fn) {
  // Shared with the task, so the promise outlives set_value() even if the waiter wakes and returns
  // first.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  WebThread::shared().perform([fn, done] {
    fn();
    done->set_value();
  });
  if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the web thread did not run the work within 60 s";
    // Returning would leave work queued that may still refer to the caller's locals, such as `out`
    // in evaluate.
    std::abort();
  }
}

pf::Value evaluate(const std::shared_ptr<JSContext>& context, const std::string& script) {
  pf::Value out;
  onWebThread([&] { out = context->evaluateScript(script).toValue(); });
  return out;
}

bool pumpMain(const std::function<bool()>& pred) { return RunLoop::main().runUntil(pred, 60); }

}  // namespace pf::testing

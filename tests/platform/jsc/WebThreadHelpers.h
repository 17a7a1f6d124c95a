// Small helpers for tests that drive the web thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/jsc/JSContext.h"

namespace pf::testing {

// Runs `fn` on the web thread and waits for it (a 60 s guard ends the test
// program when it never runs). Tests only: the system never waits like this.
void onWebThread(const std::function<void()>& fn);

// Evaluates on the web thread and answers the result as a pf::Value.
pf::Value evaluate(const std::shared_ptr<JSContext>& context, const std::string& script);

// Pumps the main loop until `pred` holds (60 s guard).
bool pumpMain(const std::function<bool()>& pred);

}  // namespace pf::testing

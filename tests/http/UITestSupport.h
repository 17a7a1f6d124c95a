// Shared by the tests of the HTTP library's view additions: pumping the main
// loop and posting the operation and task notifications by hand.
#pragma once

#include <functional>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/OperationNotifications.h"

namespace http::testing {

// Pumps the main loop until `pred` holds (60 s real-time guard).
inline bool pumpUntil(const std::function<bool()>& pred) { return pf::RunLoop::main().runUntil(pred, 60); }
// Lets what is queued on the main queue and loop run (for "nothing
// happens" checks and for settling after a post).
inline void settle() {
  pf::RunLoop::main().runUntil([] { return false; }, 0.05);
}

// Posts `name` from `sender`, naming a request URL unless `url` is empty.
inline void postFrom(const std::string& name, const void* sender, const std::string& url = "http://h/x") {
  pf::Value info = pf::Value::dictionary();
  if (!url.empty()) info.set(pf::net::kNetworkingOperationRequestURLKey, pf::Value(url));
  pf::NotificationCenter::defaultCenter().post(name, sender, info);
}

inline constexpr const char* kStart = "com.htnetworking.networking.operation.start";
inline constexpr const char* kFinish = "com.htnetworking.networking.operation.finish";
inline constexpr const char* kResume = "com.htnetworking.networking.task.resume";
inline constexpr const char* kSuspend = "com.htnetworking.networking.task.suspend";
inline constexpr const char* kComplete = "com.htnetworking.networking.task.complete";

}  // namespace http::testing

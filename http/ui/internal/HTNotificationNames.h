// The notifications the view additions and the activity indicator listen
// to, and how they tell the request behind one.
#pragma once

#include "http/HTURLSessionManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/OperationNotifications.h"

namespace http::internal {

inline constexpr const char* kOperationStart = pf::net::kNetworkingOperationDidStartNotification;
inline constexpr const char* kOperationFinish = pf::net::kNetworkingOperationDidFinishNotification;
inline constexpr const char* kTaskResume = HTNetworkingTaskDidResumeNotification;
inline constexpr const char* kTaskSuspend = HTNetworkingTaskDidSuspendNotification;
inline constexpr const char* kTaskComplete = HTNetworkingTaskDidCompleteNotification;
inline constexpr const char* kTaskCompleteErrorKey = HTNetworkingTaskDidCompleteErrorKey;

// Whether the operation or task behind `notification` has a request with a
// URL. Senders are known by identity only, so the poster says so in the user
// info (the request's URL text).
inline bool notificationHasRequestURL(const pf::Notification& notification) {
  return notification.userInfo.get(pf::net::kNetworkingOperationRequestURLKey).isString();
}

}  // namespace http::internal

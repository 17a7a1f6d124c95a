// The notifications both HTTP stacks' connection operations post on the main
// queue, and what observers (the activity indicators) may read of them.
//
// The object is the operation, by identity only. The user info holds the
// operation's request URL text under kNetworkingOperationRequestURLKey when
// the request has a URL, so an observer can tell without touching the
// operation (which may be gone by the time a queued observer runs).
#pragma once

namespace pf::net {

inline constexpr const char* kNetworkingOperationDidStartNotification =
    "com.htnetworking.networking.operation.start";
inline constexpr const char* kNetworkingOperationDidFinishNotification =
    "com.htnetworking.networking.operation.finish";
inline constexpr const char* kNetworkingOperationRequestURLKey = "NSURLRequestURL";

}  // namespace pf::net

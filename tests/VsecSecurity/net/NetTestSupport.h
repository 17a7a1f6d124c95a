// Helpers for the security SDK's networking tests: pumping the main loop,
// recording the operation notifications, and waiting for operations.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VsecSecurity/net/SGDURLConnectionOperation.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "sim/HttpServer.h"

namespace vsec::testing {

inline sim::Reply reply(int status, std::string body, std::string contentType) {
  sim::Reply r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = std::move(contentType);
  return r;
}

// Pumps the main loop until `pred` holds (a 60 s guard).
bool pumpUntil(const std::function<bool()>& pred, double guardSeconds = 60);
// Pumps the main loop for a short while (for "nothing happens" checks).
void pumpFor(double seconds);

// Records the operation start/finish notifications posted from now on.
class NotificationRecorder {
 public:
  NotificationRecorder();
  ~NotificationRecorder();
  struct Entry {
    std::string name;
    const void* object;
  };
  std::vector<Entry> entries() const;
  std::vector<std::string> namesFor(const void* object) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace vsec::testing

// sim::SecuritySignatureChecker — how the security service checks a signed
// request, written on the service's side (it shares no code with the SDK).
//
// The service rebuilds the text to sign from what travelled: the decoded
// form body (or the decoded query for a request without a body) with every
// field once, the "x-hmac-auth-date" header in place of any field of that
// name, names in its key order (letters without regard to case, digit runs
// by value, full-width ASCII forms as their half-width ones, then the exact
// text), "name=value" joined by "&" and percent-encoded as one component
// (unreserved characters kept). The signature header "<app id>:<Base64>"
// names the key: HMAC-SHA1 under "<app key>&" must give the same digest,
// and the header time must lie within the freshness window of the service's
// clock (pf::Clock, so tests can move it).
//
// App ids and keys are set per test. Thread-safe: the servers' threads check
// while tests change keys.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/HttpServer.h"
#include "platform/foundation/Mutex.h"

namespace sim {

class SecuritySignatureChecker {
 public:
  struct Verdict {
    bool accepted = false;
    std::string appId;   // as named by the signature header ("" when missing)
    std::string reason;  // why a request was refused (never holds the key)
  };
  using Fields = std::vector<std::pair<std::string, std::string>>;

  void setKey(const std::string& appId, const std::string& appKey);
  void removeKey(const std::string& appId);
  // How far the header time may lie from the service's clock (5 minutes).
  void setWindow(std::chrono::milliseconds window);
  // The service's clock runs this far ahead of pf::Clock (behind when
  // negative), to meet a device whose clock is off.
  void setClockOffset(std::chrono::milliseconds offset);

  Verdict check(const RecordedRequest& request) const;

  // The fields of a form body or a query: split at "&" and the first "=",
  // "+" as a space, percent escapes decoded; nothing when an escape is
  // malformed.
  static std::optional<Fields> decodeForm(std::string_view text);
  // The encoded text to sign for the fields at `date` (a field named
  // "x-hmac-auth-date" gives way to `date`).
  static std::string textToSign(const Fields& fields, const std::string& date);
  // Base64 of HMAC-SHA1 of `text` under `key`.
  static std::string digest(const std::string& key, const std::string& text);

 private:
  mutable pf::Mutex mutex_;
  std::map<std::string, std::string> keys_ PF_GUARDED_BY(mutex_);
  std::chrono::milliseconds window_ PF_GUARDED_BY(mutex_){std::chrono::minutes(5)};
  std::chrono::milliseconds clockOffset_ PF_GUARDED_BY(mutex_){0};
};

}  // namespace sim

// sim::AnalyticsCollector — the analytics collection server as a local
// stand-in: POST /ystat/report on 127.0.0.1 (an ephemeral port unless one is
// given), over plain HTTP.
//
// Every body is checked as strictly as the collection server does, with a
// short RC4 routine and a call to zlib's inflate of its own: exactly the
// header fields Host, Content-Length, "Connection: keep-alive",
// "Content-Type: json" and "Content-Encoding" "rc4" (a body below 256
// bytes) or "rc4,gzip" (a 4-byte big-endian length of at least 256, equal
// to the inflated length, then one gzip member and nothing after it); the
// deciphered text a JSON array of event objects with integer "ts", "si",
// "idx" and "et", a text "mid", and each type's own keys and kinds. A bad
// body is answered 400 and its reason kept; the events of a good one are
// kept for assertions.
//
// Reply switches: 200 empty (default); 200 with a JSON object enciphered
// under "rc4" or "RC4", or plain without "Content-Encoding"; 200 with garbage
// or with an array; 500 with a body; a stall before answering; a dropped
// connection. Serves on its own threads; everything may be called from any
// thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "sim/HttpServer.h"

namespace sim {

class RequestJournal;

class AnalyticsCollector {
 public:
  static constexpr const char* kReportPath = "/ystat/report";

  struct Options {
    int port = 0;     // 0: an ephemeral one
    std::string key;  // the RC4 key text, its bytes as they stand
  };

  struct ReplyPlan {
    enum class Kind { Empty, Object, Garbage, Array, ServerError, Stall, Drop };
    Kind kind = Kind::Empty;
    std::string object = "{}";     // Kind::Object: the JSON text sent
    std::string encoding = "rc4";  // Kind::Object: "rc4", "RC4", or "" for plain
    std::chrono::milliseconds stall{30000};
  };

  struct Received {
    bool accepted = false;
    std::string reason;    // why a body was refused
    std::string encoding;  // the request's "Content-Encoding"
    std::size_t bodySize = 0;
    std::string json;      // the deciphered (and inflated) array text
  };

  static std::unique_ptr<AnalyticsCollector> start(Options options);
  ~AnalyticsCollector();
  AnalyticsCollector(const AnalyticsCollector&) = delete;
  AnalyticsCollector& operator=(const AnalyticsCollector&) = delete;

  HttpServer& server() { return *server_; }
  std::string reportURL() const;
  void setReply(const ReplyPlan& plan);

  // What each request came to, in order of arrival.
  std::vector<Received> received() const;
  // The events of the accepted bodies, in order.
  std::vector<pf::Value> events() const;
  // Waits (real time) until `count` events were accepted.
  bool waitForEvents(std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Writes each accepted body's array text (a refused one's reason) to the
  // journal under "analytics-collector".
  void setJournal(std::shared_ptr<RequestJournal> journal);

  // The stand-in's own checks of a request, for its tests: the array text,
  // or the reason for refusing it.
  static bool decode(const RecordedRequest& request, const std::string& key, std::string& json,
                     std::string& reason);
  static bool checkEvents(const std::string& json, std::vector<pf::Value>& events,
                          std::string& reason);
  // RC4 of `data` under `key` (its own routine), in place.
  static void rc4(const std::string& key, std::string& data);

  void stop();

 private:
  struct State;
  AnalyticsCollector() = default;
  std::unique_ptr<HttpServer> server_;
  std::shared_ptr<State> state_;
};

}  // namespace sim

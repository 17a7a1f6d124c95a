// sim::RequestJournal — what the stand-ins received, as one JSON object per
// line in a file, for end-to-end checks of the app against every peer:
//
//   {"peer":"app-server","method":"POST","path":"/breno-mobile/app/order/submit",
//    "query":"","body":"..."}
//
// The file is opened for appending and each line goes out in one write, so
// stand-ins in several processes (brenoxa-sim, the Yoowa app stand-in) can
// share one journal and its lines keep the order in which the requests came.
// Bodies that are not UTF-8 are written with U+FFFD for the bad bytes.
//
// Thread-safe: the HTTP stand-ins record from their serving threads.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Mutex.h"

namespace sim {

class HttpServer;
struct RecordedRequest;

class RequestJournal {
 public:
  struct Entry {
    std::string peer;    // "app-server", "yoowa-pay", "yoowa-app", ...
    std::string method;  // the HTTP method, or what an app did ("OPEN", "REPLY")
    std::string path;
    std::string query;
    std::string body;
  };

  // Opens (creating, mode 0600) `path` for appending; null when it cannot.
  static std::shared_ptr<RequestJournal> open(const std::string& path);
  ~RequestJournal();
  RequestJournal(const RequestJournal&) = delete;
  RequestJournal& operator=(const RequestJournal&) = delete;

  // Appends one line; false when the write failed.
  bool record(const Entry& entry);
  bool record(const std::string& peer, const RecordedRequest& request);

  // Records every request `server` receives under `peer`, before it is
  // answered (the server holds the journal).
  static void attach(HttpServer& server, const std::string& peer, std::shared_ptr<RequestJournal> journal);

  // The JSON line of `entry` (no newline).
  static std::string line(const Entry& entry);

 private:
  explicit RequestJournal(int fd) : fd_(fd) {}
  pf::Mutex mutex_;
  int fd_ PF_GUARDED_BY(mutex_);
};

}  // namespace sim

// sim::RawServer — a TCP server on 127.0.0.1 (ephemeral port) that records
// the exact bytes of every HTTP request it receives, for tests that must see
// what went over the wire (header order, spelling, nothing added).
//
// One connection at a time: it reads the request head and, by
// "Content-Length" or chunked framing, the body; records the bytes; then
// answers with the canned reply and closes (or closes without a word, resets
// the connection, or keeps silent until stopped). With keep-alive on, a
// reply leaves the connection open for the client's next request on it (the
// next connection is served once the client closes this one).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Mutex.h"

namespace sim {

class RawServer {
 public:
  enum class Mode {
    Reply,
    CloseWithoutReply,  // an orderly close (FIN) once the request is in
    Reset,              // a reset (RST) once the request is in
    HeldReset,          // a reset once the request is in and releaseReset()
                        // is called: a server that dies while handling it
    Silent,
  };

  static std::unique_ptr<RawServer> start();
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;

  void setMode(Mode mode);
  // The modes of the next requests, one each, in order; then setMode's.
  void setNextModes(std::vector<Mode> modes);
  // Whether a reply leaves the connection open (default: closed after it).
  void setKeepAlive(bool keepAlive);
  // The bytes sent back in Reply mode (a complete HTTP response).
  void setReply(std::string bytes);
  // Lets a connection held in HeldReset mode (now or later) be reset.
  void releaseReset();
  // The bytes a reset is sent after, as soon as the request is in: a server
  // that dies part way through its reply (none by default).
  void setReplyBeforeReset(std::string bytes);

  // The bytes of each request received, in order.
  std::vector<std::string> received() const;
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Connections accepted, and those this side has closed, so far.
  std::size_t connectionCount() const;
  std::size_t closedConnectionCount() const;
  // The accepted connections that carried at least one request. On a busy
  // machine another program may connect to the port (one that believes it
  // closed, say) and send nothing: such a connection is not among these.
  std::size_t requestConnectionCount() const;
  // Those of them this side has closed.
  std::size_t closedRequestConnectionCount() const;
  void stop();

 private:
  RawServer() = default;
  void run();
  // Serves the connection's requests; `carriedRequest` tells whether one
  // came.
  void serveConnection(int fd, bool& carriedRequest);
  Mode nextMode() PF_REQUIRES(mutex_);

  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable pf::Mutex mutex_;
  mutable pf::CondVar cv_;
  bool stopping_ PF_GUARDED_BY(mutex_) = false;
  Mode mode_ PF_GUARDED_BY(mutex_) = Mode::Reply;
  std::vector<Mode> nextModes_ PF_GUARDED_BY(mutex_);
  bool keepAlive_ PF_GUARDED_BY(mutex_) = false;
  bool resetReleased_ PF_GUARDED_BY(mutex_) = false;
  std::string replyBeforeReset_ PF_GUARDED_BY(mutex_);
  std::size_t connections_ PF_GUARDED_BY(mutex_) = 0;
  std::size_t closed_ PF_GUARDED_BY(mutex_) = 0;
  std::size_t requestConnections_ PF_GUARDED_BY(mutex_) = 0;
  std::size_t closedRequestConnections_ PF_GUARDED_BY(mutex_) = 0;
  std::string reply_ PF_GUARDED_BY(mutex_) = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  std::vector<std::string> received_ PF_GUARDED_BY(mutex_);
};

}  // namespace sim

// sim::RawServer — a TCP server on 127.0.0.1 (ephemeral port) that records
// the exact bytes of every HTTP request the test sends it, for tests that
// must see what went over the wire (header order, spelling, nothing added).
//
// Each connection is served on a thread of its own, side by side: a client
// that holds a connection delays no other. A connection's request head is
// read and, by "Content-Length" or chunked framing, its body; the bytes are
// recorded; then the server answers with the canned reply and closes (or
// closes without a word, resets the connection, or keeps silent until
// stopped). With keep-alive on, a reply leaves the connection open for the
// client's next request on it.
//
// Only the test's requests count. On a busy machine another program may
// connect to this port (one it used to own and believes it still does) and
// send nothing, bytes that are no HTTP request (a TLS ClientHello), or a
// request of its own ("GET /3.png"). So url() puts a path segment of this
// server's own, drawn at random, in front of the path, and a connection
// whose first request does not begin with it is a stranger's: it is
// answered as a web server answers an unknown path or bytes it cannot parse
// (404 or 400, then closed), or held while it sends nothing, and it is not
// recorded, counted, nor given a reply mode.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "sim/HeldPort.h"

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

  // With BRENOXA_RAW_SERVER_STRANGERS set in the environment (not "0"),
  // every server starts with a stranger connected ahead of the test, which
  // holds on until the server is destroyed: one that sends nothing, one
  // that sends a TLS ClientHello, one that sends part of a request head for
  // a path of its own, or one that sends a whole POST of its own, each kind
  // in turn from server to server ("all": every kind, to every server). A
  // test run so shows it does not depend on being the port's only client.
  static std::unique_ptr<RawServer> start();
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + target(path).
  std::string url(const std::string& path = "/") const;
  // The request target that url(path) is sent with: `path` behind this
  // server's own segment ("/raw-<random>/orders" for "/orders").
  std::string target(const std::string& path = "/") const { return prefix_ + path; }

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

  // The bytes of each of the test's requests received, in order.
  std::vector<std::string> received() const;
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // The test's connections (those that carried a request of the test's) so
  // far, and those of them this side has closed.
  std::size_t connectionCount() const;
  std::size_t closedConnectionCount() const;
  // What each other connection accepted has sent so far (its first
  // kilobyte; "" for one that sent nothing), in the order accepted: for a
  // failure message to say what else the server saw.
  std::vector<std::string> strangers() const;
  // Stops serving (also done by the destructor): open connections are
  // closed. Until the server is destroyed its port stays bound with nobody
  // listening: a client is refused there, and no socket of another program
  // can bind it, whatever options it sets (nor can one while the server
  // listens).
  void stop();

 private:
  RawServer() = default;
  void run();
  // Serves one accepted connection; true when it was the test's.
  bool serveConnection(int fd, std::uint64_t id);
  // Answers a stranger whose first bytes are `data` (and who has closed,
  // when `closed`).
  void serveStranger(int fd, std::uint64_t id, std::string data, bool closed);
  // Waits up to 200 ms for `fd` to be readable, or the server to stop:
  // false when it stops.
  bool waitReadable(int fd, bool& readable);
  void noteStranger(std::uint64_t id, const std::string& data);
  void attachStrangers(bool all);
  Mode nextMode() PF_REQUIRES(mutex_);

  // Listens, and holds the port once stopped (see stop()).
  std::unique_ptr<detail::ServerSocket> socket_;
  int wakeFd_ = -1;
  int port_ = 0;
  std::string prefix_;
  std::thread thread_;
  // The client ends of the strangers attached at start (see start()).
  std::vector<int> strangerFds_;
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
  std::string reply_ PF_GUARDED_BY(mutex_) = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  std::vector<std::string> received_ PF_GUARDED_BY(mutex_);
  // By order of acceptance, the connections not (yet) known as the test's.
  std::map<std::uint64_t, std::string> strangers_ PF_GUARDED_BY(mutex_);
};

}  // namespace sim

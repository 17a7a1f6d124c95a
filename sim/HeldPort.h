// sim::detail::ServerSocket — the listening socket of a test server on
// 127.0.0.1, which keeps its port once the server stops.
//
// The socket never sets SO_REUSEPORT, and binds its port by number, which
// locks the port as its own on 127.0.0.1 and on the wildcard address: while
// it listens no socket of any process can bind 127.0.0.1:<port>, 0.0.0.0:<port>
// or (unless it is IPv6-only) [::]:<port>, whatever options it sets. Another
// address with that port number (127.0.0.2, ::1, an IPv6-only [::]) is not
// covered and binds as usual. (It allows the address's reuse
// while it listens, so that its closed connections, which linger on the
// port for a while, let a server of this program started there by number
// once this one is gone bind over them, as this one binds over an earlier
// server's when given its port by number.) hold() drops that option and
// ends the listening but not the bind: from then on a client is refused at
// the port (connections still waiting to be accepted are reset), and still
// no socket of any process can bind it on 127.0.0.1 or the wildcard
// address, whatever its options, until the last ServerSocket that
// shares the socket is destroyed. A server of this program started on a
// held port takes the held socket over and listens on it again (with the
// segment it was given, so that the clients' addresses still reach it): a
// restart, with the port never free in between.
//
// Threads: listen() may be called from any thread; one ServerSocket's
// hold() from one thread at a time.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sim::detail {

class ServerSocket {
 public:
  // Listens on 127.0.0.1:`port`, 0 for a free port. When a stopped server of
  // this program holds `port`, its socket is taken over, with the segment
  // stored there; else `segment` is kept. Throws std::runtime_error when
  // the port cannot be had (another socket has it).
  static std::unique_ptr<ServerSocket> listen(int port, int backlog, std::string segment);
  ~ServerSocket();
  ServerSocket(const ServerSocket&) = delete;
  ServerSocket& operator=(const ServerSocket&) = delete;

  int fd() const;
  int port() const;
  // What the server told its clients to put in front of their paths ("" for
  // none).
  const std::string& segment() const;
  // Stops listening and holds the port (see above). An accept() blocked on
  // the socket returns with an error. Does nothing once the socket has been
  // taken over by a server started on the port.
  void hold();

  struct Shared;

 private:
  explicit ServerSocket(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// A path segment of a server's own: "/<kind>-" and 64 random bits in hex,
// for its clients to put in front of their paths.
std::string drawSegment(const char* kind);

// The threads that serve a server's connections, one per connection, all
// joined by joinAll() (or the destructor).
// Threads: used from the server's accepting thread only.
class ServingThreads {
 public:
  ServingThreads() = default;
  ~ServingThreads() { joinAll(); }
  ServingThreads(const ServingThreads&) = delete;
  ServingThreads& operator=(const ServingThreads&) = delete;

  // Joins the threads whose connection has ended, then runs `serve` on a
  // thread of its own; false when no thread can be had for a moment.
  bool start(std::function<void()> serve);
  void joinAll();

 private:
  struct Serving {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Serving> serving_;
};

}  // namespace sim::detail

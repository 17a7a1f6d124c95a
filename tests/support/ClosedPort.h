// A TCP port on 127.0.0.1 that refuses every connection for as long as the
// object lives: a socket bound to it that never listens. A test that needs
// a connection refused holds one of these rather than closing a listener
// (or stopping a stand-in) and connecting to the port it had: on a busy
// machine another program may be handed that port in between, and the
// connection is then made.
#pragma once

#include <string>

namespace pf::testing {

class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:PORT"
  std::string hostAndPort() const;
  // "http://127.0.0.1:PORT" + path
  std::string url(const std::string& path = "/") const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace pf::testing

#include "sim/RawServer.h"
#include "platform/foundation/Mutex.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sim {
namespace {

// Whether `data` holds a whole request (head plus its framed body).
bool complete(const std::string& data) {
  auto end = data.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::string head = data.substr(0, end + 2);
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t bodyStart = end + 4;
  auto cl = lower.find("\r\ncontent-length:");
  if (cl != std::string::npos) {
    std::size_t length = std::strtoull(head.c_str() + cl + 17, nullptr, 10);
    return data.size() >= bodyStart + length;
  }
  if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
    return data.find("\r\n0\r\n\r\n", bodyStart - 2) != std::string::npos;
  }
  return true;
}

}  // namespace

std::unique_ptr<RawServer> RawServer::start() {
  std::unique_ptr<RawServer> s(new RawServer());
  s->listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(s->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s->listenFd_, 16) != 0) {
    throw std::runtime_error("sim: raw server cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(s->listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  s->port_ = ntohs(addr.sin_port);
  s->wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  s->thread_ = std::thread([p = s.get()] { p->run(); });
  return s;
}

RawServer::~RawServer() {
  stop();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::string RawServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void RawServer::setMode(Mode mode) {
  pf::MutexLock lock(mutex_);
  mode_ = mode;
}

void RawServer::setNextModes(std::vector<Mode> modes) {
  pf::MutexLock lock(mutex_);
  nextModes_ = std::move(modes);
}

void RawServer::releaseReset() {
  {
    pf::MutexLock lock(mutex_);
    resetReleased_ = true;
  }
  cv_.notifyAll();
}

void RawServer::setReplyBeforeReset(std::string bytes) {
  pf::MutexLock lock(mutex_);
  replyBeforeReset_ = std::move(bytes);
}

void RawServer::setKeepAlive(bool keepAlive) {
  pf::MutexLock lock(mutex_);
  keepAlive_ = keepAlive;
}

RawServer::Mode RawServer::nextMode() {
  if (nextModes_.empty()) return mode_;
  Mode mode = nextModes_.front();
  nextModes_.erase(nextModes_.begin());
  return mode;
}

void RawServer::setReply(std::string bytes) {
  pf::MutexLock lock(mutex_);
  reply_ = std::move(bytes);
}

std::vector<std::string> RawServer::received() const {
  pf::MutexLock lock(mutex_);
  return received_;
}

bool RawServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pf::MutexLock lock(mutex_);
  while (!(received_.size() >= count)) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return false;
    cv_.waitFor(mutex_, left);
  }
  return true;
}

std::size_t RawServer::connectionCount() const {
  pf::MutexLock lock(mutex_);
  return connections_;
}

std::size_t RawServer::closedConnectionCount() const {
  pf::MutexLock lock(mutex_);
  return closed_;
}

std::size_t RawServer::requestConnectionCount() const {
  pf::MutexLock lock(mutex_);
  return requestConnections_;
}

std::size_t RawServer::closedRequestConnectionCount() const {
  pf::MutexLock lock(mutex_);
  return closedRequestConnections_;
}

void RawServer::stop() {
  {
    pf::MutexLock lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  cv_.notifyAll();
  std::uint64_t one = 1;
  if (::write(wakeFd_, &one, sizeof one) < 0) {
    // The thread also checks the flag every poll round.
  }
  if (thread_.joinable()) thread_.join();
}

void RawServer::run() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    ::poll(fds, 2, 200);
    {
      pf::MutexLock lock(mutex_);
      if (stopping_) return;
    }
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        {
          pf::MutexLock lock(mutex_);
          ++connections_;
        }
        bool carriedRequest = false;
        serveConnection(fd, carriedRequest);
        ::close(fd);
        pf::MutexLock lock(mutex_);
        ++closed_;
        if (carriedRequest) ++closedRequestConnections_;
      }
    }
  }
}

void RawServer::serveConnection(int fd, bool& carriedRequest) {
  std::string data;
  char buf[4096];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    ::poll(fds, 2, 200);
    {
      pf::MutexLock lock(mutex_);
      if (stopping_) return;
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // The client has closed (or reset) the connection; a request cut short
    // is recorded as far as it came.
    if (n <= 0 && data.empty()) return;
    if (n > 0) data.append(buf, static_cast<std::size_t>(n));
    if (n > 0 && !complete(data)) continue;
    Mode mode;
    std::string reply;
    std::string beforeReset;
    bool keepAlive;
    {
      pf::MutexLock lock(mutex_);
      received_.push_back(data);
      if (!carriedRequest) ++requestConnections_;
      carriedRequest = true;
      mode = nextMode();
      reply = reply_;
      beforeReset = replyBeforeReset_;
      keepAlive = keepAlive_;
    }
    data.clear();
    cv_.notifyAll();
    if (mode == Mode::CloseWithoutReply) return;
    if ((mode == Mode::Reset || mode == Mode::HeldReset) && !beforeReset.empty()) {
      if (::send(fd, beforeReset.data(), beforeReset.size(), MSG_NOSIGNAL) < 0) return;
    }
    if (mode == Mode::HeldReset) {
      pf::MutexLock lock(mutex_);
      while (!resetReleased_ && !stopping_) cv_.wait(mutex_);
      if (stopping_) return;
      resetReleased_ = false;
      mode = Mode::Reset;
    }
    if (mode == Mode::Reset) {
      // Closed with unsent data discarded: the peer gets a reset.
      linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      return;
    }
    if (mode == Mode::Silent) {
      pollfd w{wakeFd_, POLLIN, 0};
      while (true) {
        ::poll(&w, 1, 200);
        pf::MutexLock lock(mutex_);
        if (stopping_) return;
      }
    }
    std::size_t sent = 0;
    while (sent < reply.size()) {
      ssize_t w = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (w <= 0) break;
      sent += static_cast<std::size_t>(w);
    }
    if (!keepAlive || n <= 0) {
      ::shutdown(fd, SHUT_WR);
      return;
    }
  }
}

}  // namespace sim

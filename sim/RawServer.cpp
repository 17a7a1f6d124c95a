#include "sim/RawServer.h"
#include "platform/foundation/Mutex.h"
#include "sim/HeldPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace sim {
namespace {

// How much of a stranger's bytes is kept for a failure message.
constexpr std::size_t kStrangerNote = 1024;
// How much of a stranger's request head is read before it is answered.
constexpr std::size_t kStrangerHead = 64 * 1024;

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

enum class Whose { Undecided, Test, Stranger };

// Whose a connection is, by its first bytes: the test's when they begin with
// a method, a space and the server's own segment (then "/", "?" or the space
// that ends the target); undecided while they could still come to that.
Whose whose(std::string_view data, std::string_view prefix) {
  std::size_t method = 0;
  while (method < data.size() && data[method] >= 'A' && data[method] <= 'Z') ++method;
  // No method is this long; bytes that go on like that are no request.
  constexpr std::size_t kLongestMethod = 20;
  if (method > kLongestMethod) return Whose::Stranger;
  if (method == data.size()) return Whose::Undecided;
  if (method == 0 || data[method] != ' ') return Whose::Stranger;
  std::string_view target = data.substr(method + 1);
  const std::size_t common = std::min(target.size(), prefix.size());
  if (target.substr(0, common) != prefix.substr(0, common)) return Whose::Stranger;
  if (target.size() <= prefix.size()) return Whose::Undecided;
  const char after = target[prefix.size()];
  return after == '/' || after == '?' || after == ' ' ? Whose::Test : Whose::Stranger;
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t w = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (w <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The first bytes a TLS client sends: a ClientHello record of 517 bytes, as
// a client that believes this port is its HTTPS server sends it.
std::string clientHello() {
  std::string hello = {'\x16', '\x03', '\x01', '\x02', '\x00', '\x01', '\x00', '\x01', '\xfc', '\x03', '\x03'};
  hello.resize(517, '\x5a');
  return hello;
}

}  // namespace

std::unique_ptr<RawServer> RawServer::start() {
  std::unique_ptr<RawServer> s(new RawServer());
  s->socket_ = detail::ServerSocket::listen(0, 64, detail::drawSegment("raw"));
  s->port_ = s->socket_->port();
  s->prefix_ = s->socket_->segment();
  s->wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (const char* strangers = std::getenv("BRENOXA_RAW_SERVER_STRANGERS");
      strangers && *strangers && std::strcmp(strangers, "0") != 0) {
    s->attachStrangers(std::strcmp(strangers, "all") == 0);
  }
  s->thread_ = std::thread([p = s.get()] { p->run(); });
  return s;
}

void RawServer::attachStrangers(bool all) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string kinds[] = {
      "",
      clientHello(),
      "GET /3.png HTTP/1.1\r\n" + host + "Accept: */*\r\n",
      "POST /zod/sync HTTP/1.1\r\n" + host + "Content-Length: 4\r\n\r\nzod!",
  };
  // One kind for each server, in turn, unless all are asked for: a
  // program that starts hundreds of servers would otherwise hold four times
  // as many more ports of the machine's while they run.
  static std::atomic<std::size_t> turn{0};
  std::vector<std::string> sent;
  if (all) {
    sent.assign(std::begin(kinds), std::end(kinds));
  } else {
    sent.push_back(kinds[turn++ % std::size(kinds)]);
  }
  for (const auto& bytes : sent) {
    const int fd = connectTo(port_);
    if (fd < 0) throw std::runtime_error("sim: a stranger cannot connect to the raw server");
    sendAll(fd, bytes);
    strangerFds_.push_back(fd);
  }
}

RawServer::~RawServer() {
  stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  for (int fd : strangerFds_) ::close(fd);
}

std::string RawServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target(path);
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

std::vector<std::string> RawServer::strangers() const {
  pf::MutexLock lock(mutex_);
  std::vector<std::string> seen;
  for (const auto& [id, bytes] : strangers_) seen.push_back(bytes);
  return seen;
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
    // The threads also check the flag every poll round.
  }
  if (thread_.joinable()) thread_.join();
  // The port stays bound, with nobody listening, until the server is
  // destroyed. (A server whose start failed has no socket.)
  if (socket_) socket_->hold();
}

bool RawServer::waitReadable(int fd, bool& readable) {
  // The wake descriptor is never read: once stop() has written to it, it
  // wakes every thread that polls it.
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  ::poll(fds, 2, 200);
  {
    pf::MutexLock lock(mutex_);
    if (stopping_) return false;
  }
  readable = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  return true;
}

void RawServer::run() {
  detail::ServingThreads serving;
  std::uint64_t accepted = 0;
  for (bool readable = false; waitReadable(socket_->fd(), readable);) {
    if (!readable) continue;
    const int fd = ::accept4(socket_->fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const std::uint64_t id = accepted++;
    {
      pf::MutexLock lock(mutex_);
      strangers_[id];
    }
    const bool started = serving.start([this, fd, id] {
      const bool test = serveConnection(fd, id);
      ::close(fd);
      if (test) {
        pf::MutexLock lock(mutex_);
        ++closed_;
      }
    });
    // No thread to be had for a moment: the connection is refused.
    if (!started) ::close(fd);
  }
  serving.joinAll();
}

void RawServer::noteStranger(std::uint64_t id, const std::string& data) {
  pf::MutexLock lock(mutex_);
  strangers_[id] = data.substr(0, kStrangerNote);
}

bool RawServer::serveConnection(int fd, std::uint64_t id) {
  std::string data;
  Whose owner = Whose::Undecided;
  bool counted = false;
  char buf[4096];
  for (bool readable = false;;) {
    if (!waitReadable(fd, readable)) return counted;
    if (!readable) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) data.append(buf, static_cast<std::size_t>(n));
    if (owner == Whose::Undecided) {
      owner = whose(data, prefix_);
      if (owner == Whose::Stranger) {
        serveStranger(fd, id, std::move(data), n <= 0);
        return false;
      }
      if (owner == Whose::Undecided) {
        // Closed before saying whose it is: a stranger's.
        if (n <= 0) return false;
        noteStranger(id, data);
        continue;
      }
      pf::MutexLock lock(mutex_);
      strangers_.erase(id);
    }
    // The client has closed (or reset) the connection; a request cut short
    // is recorded as far as it came.
    if (n <= 0 && data.empty()) return counted;
    if (n > 0 && !complete(data)) continue;
    Mode mode;
    std::string reply;
    std::string beforeReset;
    bool keepAlive;
    {
      pf::MutexLock lock(mutex_);
      received_.push_back(data);
      if (!counted) ++connections_;
      counted = true;
      mode = nextMode();
      reply = reply_;
      beforeReset = replyBeforeReset_;
      keepAlive = keepAlive_;
    }
    data.clear();
    cv_.notifyAll();
    if (mode == Mode::CloseWithoutReply) return counted;
    if ((mode == Mode::Reset || mode == Mode::HeldReset) && !beforeReset.empty()) {
      if (::send(fd, beforeReset.data(), beforeReset.size(), MSG_NOSIGNAL) < 0) return counted;
    }
    if (mode == Mode::HeldReset) {
      pf::MutexLock lock(mutex_);
      while (!resetReleased_ && !stopping_) cv_.wait(mutex_);
      if (stopping_) return counted;
      resetReleased_ = false;
      mode = Mode::Reset;
    }
    if (mode == Mode::Reset) {
      // Closed with unsent data discarded: the peer gets a reset.
      linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      return counted;
    }
    if (mode == Mode::Silent) {
      for (bool ignored = false; waitReadable(-1, ignored);) {
      }
      return counted;
    }
    sendAll(fd, reply);
    if (!keepAlive || n <= 0) {
      ::shutdown(fd, SHUT_WR);
      return counted;
    }
  }
}

void RawServer::serveStranger(int fd, std::uint64_t id, std::string data, bool closed) {
  noteStranger(id, data);
  // Bytes that begin as a request line get their head read and a 404, as a
  // web server answers a path it does not have; others a 400.
  const bool request = data.find(' ') != std::string::npos && data[0] >= 'A' && data[0] <= 'Z';
  char buf[4096];
  while (request && !closed && data.find("\r\n\r\n") == std::string::npos && data.size() < kStrangerHead) {
    bool readable = false;
    if (!waitReadable(fd, readable)) return;
    if (!readable) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<std::size_t>(n));
    noteStranger(id, data);
  }
  if (closed) return;
  sendAll(fd, request ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                      : "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  ::shutdown(fd, SHUT_WR);
}

}  // namespace sim

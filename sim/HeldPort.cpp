#include "sim/HeldPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <system_error>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/NoDestructor.h"

namespace sim::detail {

struct ServerSocket::Shared {
  ~Shared() { ::close(fd); }
  int fd = -1;
  int port = 0;
  std::string segment;
  // The ServerSocket that listens on it, or last did (under the registry's
  // lock).
  const ServerSocket* owner = nullptr;
  bool held = false;
};

namespace {

// The ports held by stopped servers of this program.
struct Registry {
  pf::Mutex mutex;
  std::map<int, std::weak_ptr<ServerSocket::Shared>> held PF_GUARDED_BY(mutex);
};

Registry& registry() {
  static pf::NoDestructor<Registry> registry;
  return *registry;
}

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

bool bindTo(int fd, int port) {
  const sockaddr_in addr = loopback(port);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

void setReuseAddress(int fd, int on) { ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on); }

// A socket listening on 127.0.0.1:`port`, so bound that nobody can bind
// the port beside it on 127.0.0.1 or the wildcard address (another
// loopback address such as 127.0.0.2 is a different address and binds);
// -1 with errno set on failure.
//
// A port given by number may still have connections of an earlier server
// lingering after their close (TIME_WAIT, or waiting for the client's last
// acknowledgement): the socket allows the address's reuse to be bound over
// them. Every listening socket allows it while it listens, whatever its
// port: its accepted connections take the option over from it, and so
// linger the same way for a server started on the port once this one is
// gone (lingering connections that do not allow it keep anyone from
// binding the port for up to a minute). Nobody can bind 127.0.0.1 or the
// wildcard address on a port that a socket listens on, whatever the
// options; hold() drops the option before the listening ends.
//
// The port must be bound by number: only then does the kernel keep it for
// the socket once it stops listening (a socket bound to port 0 loses its
// port with its listening). So a free port is first found by a probe socket
// bound to port 0; the listening socket binds that number beside it (both
// allow reuse of the address, neither listens yet), drops the option and
// the probe, and listens: a socket that allows no reuse cannot listen
// beside another bound to its port, so should any other socket have bound
// the port in that moment, the listen fails and a next free port is tried.
// Only then is the option set again, before the server's clients learn of
// the port.
int listenLocked(int port, int backlog) {
  if (port > 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    setReuseAddress(fd, 1);
    if (!bindTo(fd, port) || ::listen(fd, backlog) != 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    return fd;
  }
  for (int attempt = 0; attempt < 32; ++attempt) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0 || fd < 0) {
      const int error = errno;
      if (probe >= 0) ::close(probe);
      if (fd >= 0) ::close(fd);
      errno = error;
      return -1;
    }
    setReuseAddress(probe, 1);
    setReuseAddress(fd, 1);
    sockaddr_in addr = loopback(0);
    socklen_t length = sizeof addr;
    bool ok = bindTo(probe, 0) && ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &length) == 0 &&
              bindTo(fd, ntohs(addr.sin_port));
    setReuseAddress(fd, 0);
    ::close(probe);
    ok = ok && ::listen(fd, backlog) == 0;
    if (ok) {
      setReuseAddress(fd, 1);
      return fd;
    }
    ::close(fd);
  }
  errno = EADDRINUSE;
  return -1;
}

}  // namespace

std::unique_ptr<ServerSocket> ServerSocket::listen(int port, int backlog, std::string segment) {
  Registry& r = registry();
  pf::MutexLock lock(r.mutex);
  if (port > 0) {
    auto entry = r.held.find(port);
    if (entry != r.held.end()) {
      std::shared_ptr<Shared> shared = entry->second.lock();
      r.held.erase(entry);
      if (shared) {
        // Its connections linger after their close as a first start's do,
        // so that a later start on the port can bind over them.
        setReuseAddress(shared->fd, 1);
        if (::listen(shared->fd, backlog) != 0) {
          throw std::runtime_error("sim: cannot listen again on held port " + std::to_string(port) + ": " +
                                   std::strerror(errno));
        }
        std::unique_ptr<ServerSocket> socket(new ServerSocket(shared));
        shared->owner = socket.get();
        shared->held = false;
        return socket;
      }
    }
  }
  const int fd = listenLocked(port, backlog);
  if (fd < 0) {
    throw std::runtime_error("sim: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             std::strerror(errno));
  }
  auto shared = std::make_shared<Shared>();
  shared->fd = fd;
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  shared->port = ntohs(addr.sin_port);
  shared->segment = std::move(segment);
  std::unique_ptr<ServerSocket> socket(new ServerSocket(shared));
  shared->owner = socket.get();
  return socket;
}

ServerSocket::~ServerSocket() {
  Registry& r = registry();
  pf::MutexLock lock(r.mutex);
  if (shared_->owner == this) shared_->owner = nullptr;
  const int port = shared_->port;
  shared_.reset();
  auto entry = r.held.find(port);
  if (entry != r.held.end() && entry->second.expired()) r.held.erase(entry);
}

int ServerSocket::fd() const { return shared_->fd; }

int ServerSocket::port() const { return shared_->port; }

const std::string& ServerSocket::segment() const { return shared_->segment; }

void ServerSocket::hold() {
  Registry& r = registry();
  pf::MutexLock lock(r.mutex);
  if (shared_->owner != this || shared_->held) return;
  // Ends the listening; the socket keeps its port, being bound by number,
  // and shares it with nobody, allowing no reuse.
  setReuseAddress(shared_->fd, 0);
  ::shutdown(shared_->fd, SHUT_RD);
  shared_->held = true;
  r.held[shared_->port] = shared_;
}

std::string drawSegment(const char* kind) {
  std::random_device entropy;
  char drawn[48];
  std::snprintf(drawn, sizeof drawn, "/%s-%08x%08x", kind, entropy(), entropy());
  return drawn;
}

bool ServingThreads::start(std::function<void()> serve) {
  std::erase_if(serving_, [](Serving& s) {
    if (!*s.done) return false;
    s.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  serving_.reserve(serving_.size() + 1);  // so that a started thread is always kept
  try {
    std::thread thread([serve = std::move(serve), done] {
      serve();
      *done = true;
    });
    serving_.push_back({std::move(thread), std::move(done)});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ServingThreads::joinAll() {
  for (auto& s : serving_) s.thread.join();
  serving_.clear();
}

}  // namespace sim::detail

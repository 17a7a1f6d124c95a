#include "platform/net/internal/Loader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/net/internal/Transfer.h"

namespace pf::net::internal {

void curlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// Loop threads live as long as their loops; the loader is kept with the
// thread and never torn down while curl may still call into it.
thread_local Loader* currentLoader = nullptr;

// The printable address and the port of a socket address, as curl prints
// them; false for a family other than IPv4 and IPv6.
bool printable(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = nullptr;
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    raw = &in.sin_addr;
    port = ntohs(in.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    raw = &in6.sin6_addr;
    port = ntohs(in6.sin6_port);
  } else {
    return false;
  }
  if (!::inet_ntop(address.ss_family, raw, text, sizeof text)) return false;
  ip = text;
  return true;
}

}  // namespace

Loader& Loader::forCurrentThread(RunLoop& loop) {
  if (!currentLoader) currentLoader = new Loader(loop);
  assert(&currentLoader->loop_ == &loop);
  return *currentLoader;
}

Loader* Loader::ofCurrentThread() { return currentLoader; }

void Loader::sendDue() {
  if (!timeoutQueued_ || inCurl_) return;
  // The queued pass would only cost the loop a turn of its own.
  loop_.cancelPerform(timeoutPerform_);
  timedOut();
}

CURL* Loader::takeEasy() {
  if (spareEasies_.empty()) return curl_easy_init();
  CURL* easy = spareEasies_.back();
  spareEasies_.pop_back();
  return easy;
}

void Loader::giveBackEasy(CURL* easy) {
  if (spareEasies_.size() >= maxConnections_) {
    curl_easy_cleanup(easy);
    return;
  }
  // Nothing of the old transfer stays set (its callbacks, their data, its
  // header list); curl keeps its buffers. The list of cookie files is
  // dropped first: the reset forgets it without freeing it. (With the
  // process's cookie share attached, that clears no stored cookie.)
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, nullptr);
  curl_easy_reset(easy);
  spareEasies_.push_back(easy);
}

std::shared_ptr<void> Loader::headerList(const std::string& lines, bool keep) {
  for (auto it = headerLists_.begin(); keep && it != headerLists_.end(); ++it) {
    if (it->first != lines) continue;
    std::shared_ptr<void> list = it->second;
    if (it + 1 != headerLists_.end()) std::rotate(it, it + 1, headerLists_.end());
    return list;
  }
  curl_slist* built = nullptr;
  std::size_t start = 0;
  for (std::size_t end = lines.find('\n'); end != std::string::npos; end = lines.find('\n', start)) {
    // Appended as a C string: the line ends where its line feed is.
    std::string line = lines.substr(start, end - start);
    built = curl_slist_append(built, line.c_str());
    start = end + 1;
  }
  std::shared_ptr<void> list(built, [](void* l) { curl_slist_free_all(static_cast<curl_slist*>(l)); });
  if (!keep) return list;
  constexpr std::size_t kKeptHeaderLists = 8;
  if (headerLists_.size() >= kKeptHeaderLists) headerLists_.erase(headerLists_.begin());
  headerLists_.emplace_back(lines, list);
  return list;
}

void Loader::socketOpened(curl_socket_t s) { sockets_[s] = OpenSocket(); }

int Loader::closeSocket(void* loader, curl_socket_t s) {
  static_cast<Loader*>(loader)->sockets_.erase(s);
  return ::close(s);
}

bool Loader::keptConnectionWasClosed(const char* localIp, int localPort, const char* peerIp, int peerPort) {
  if (!localIp || !peerIp) return false;
  for (auto& [fd, socket] : sockets_) {
    if (!socket.named) {
      // Named once connected (a socket still connecting has no peer yet).
      sockaddr_storage local{}, peer{};
      socklen_t localLength = sizeof local, peerLength = sizeof peer;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
          ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
          !printable(local, socket.localIp, socket.localPort) || !printable(peer, socket.peerIp, socket.peerPort)) {
        continue;
      }
      socket.named = true;
    }
    if (socket.localPort != localPort || socket.peerPort != peerPort || socket.localIp != localIp ||
        socket.peerIp != peerIp) {
      continue;
    }
    if (!socket.carriedRequest) {
      // A new connection: what its server sent after the handshake (TLS
      // session tickets, say) is still to be read by its first request.
      socket.carriedRequest = true;
      return false;
    }
    // Nothing waiting: the connection is open as far as anyone can tell
    // before writing to it. The server may still close it at any moment,
    // and a request that goes out as it does is the real race, which the
    // transfer's rule on sending again settles.
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
  }
  return false;
}

void Loader::add(const std::shared_ptr<Transfer>& t) {
  auto* easy = static_cast<CURL*>(t->easy_);
  running_[easy] = t;
  keepConnectionsFor(running_.size());
  curl_multi_add_handle(multi_, easy);
}

void Loader::keepConnectionsFor(std::size_t running) {
  // curl sizes its idle-connection pool by the handles added at the moment
  // a load ends, so a burst that thins out closes connections the next
  // burst opens again. The pool instead keeps as many as loads have run
  // at once on this loop (never fewer than curl's own floor).
  if (running <= maxConnections_) return;
  maxConnections_ = running;
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(maxConnections_));
}

void Loader::remove(Transfer* t) {
  auto* easy = static_cast<CURL*>(t->easy_);
  auto it = running_.find(easy);
  if (it == running_.end()) return;
  std::shared_ptr<Transfer> keep = it->second;
  if (inCurl_) {
    // curl forbids removing a handle from its own callbacks: the transfer is
    // already marked done, so its callbacks ignore whatever still arrives.
    post(loop_, [this, keep] { remove(keep.get()); });
    return;
  }
  running_.erase(it);
  curl_multi_remove_handle(multi_, easy);
}

void Loader::pause(Transfer* t, bool paused) {
  if (inCurl_) {
    std::weak_ptr<Transfer> weak = t->weak_from_this();
    post(loop_, [this, weak, paused] {
      if (auto s = weak.lock()) pause(s.get(), paused);
    });
    return;
  }
  curl_easy_pause(static_cast<CURL*>(t->easy_), paused ? CURLPAUSE_ALL : CURLPAUSE_CONT);
}

Loader::Loader(RunLoop& loop) : loop_(loop) {
  curlGlobalInit();
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Loader::socketCallback);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Loader::timerCallback);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(maxConnections_));
  // curl's own timers run on real time whatever pf::Clock says: they pace
  // the protocol, not the system's notion of time.
  timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  loop_.addFdSource(
      timerFd_, POLLIN,
      [this](short) {
        std::uint64_t expirations;
        [[maybe_unused]] ssize_t n = ::read(timerFd_, &expirations, sizeof expirations);
        armedFor_.reset();
        timedOut();
      },
      allModes());
}

void Loader::timedOut() {
  timeoutQueued_ = false;
  action(CURL_SOCKET_TIMEOUT, 0);
}

int Loader::socketCallback(CURL*, curl_socket_t s, int what, void* userp, void*) {
  auto* self = static_cast<Loader*>(userp);
  auto it = self->sources_.find(s);
  if (what == CURL_POLL_REMOVE) {
    if (it != self->sources_.end()) {
      self->loop_.removeFdSource(it->second.source);
      self->sources_.erase(it);
    }
    return 0;
  }
  short events = 0;
  if (what & CURL_POLL_IN) events |= POLLIN;
  if (what & CURL_POLL_OUT) events |= POLLOUT;
  // A socket already watched (curl turning from sending to reading, say)
  // keeps its source: only the events change.
  if (it != self->sources_.end() && self->loop_.setFdSourceEvents(it->second.source, events)) {
    it->second.events = events;
    return 0;
  }
  const std::uint64_t source = self->loop_.addFdSource(
      s, events, [self, s](short revents) { self->socketReady(s, revents); }, allModes());
  self->sources_[s] = WatchedSocket{source, events};
  return 0;
}

int Loader::curlEvents(short revents, short watched) {
  int flags = 0;
  if (revents & POLLIN) flags |= CURL_CSELECT_IN;
  if (revents & POLLOUT) flags |= CURL_CSELECT_OUT;
  if (revents & (POLLERR | POLLHUP)) {
    flags |= CURL_CSELECT_IN;
    if (watched & POLLOUT) flags |= CURL_CSELECT_OUT;
  }
  // A descriptor that is not open: no read or write would tell curl more.
  if (revents & POLLNVAL) flags |= CURL_CSELECT_ERR;
  return flags;
}

void Loader::socketReady(curl_socket_t s, short revents) {
  auto it = sources_.find(s);
  action(s, curlEvents(revents, it == sources_.end() ? 0 : it->second.events));
}

int Loader::timerCallback(CURLM*, long timeoutMs, void* userp) {
  auto* self = static_cast<Loader*>(userp);
  // No date (-1): an armed timerfd is left to fire; curl then finds nothing
  // due. Nothing is lost by a call that comes early.
  if (timeoutMs < 0) return 0;
  if (timeoutMs == 0) {
    // "As soon as possible": on the next turn, never inside this callback.
    if (!self->timeoutQueued_) {
      self->timeoutQueued_ = true;
      self->timeoutPerform_ = self->loop_.perform(
          [self] {
            if (self->timeoutQueued_) self->timedOut();
          },
          0, {allModes()});
    }
    return 0;
  }
  const double due = Clock::realMonotonic() + static_cast<double>(timeoutMs) / 1000;
  if (self->armedFor_ && *self->armedFor_ <= due) return 0;
  itimerspec spec{};
  spec.it_value.tv_sec = timeoutMs / 1000;
  spec.it_value.tv_nsec = (timeoutMs % 1000) * 1000000L;
  timerfd_settime(self->timerFd_, 0, &spec, nullptr);
  self->armedFor_ = due;
  return 0;
}

void Loader::action(curl_socket_t s, int flags) {
  int running = 0;
  inCurl_ = true;
  curl_multi_socket_action(multi_, s, flags, &running);
  inCurl_ = false;
  CURLMsg* msg;
  int left;
  std::vector<std::pair<std::shared_ptr<Transfer>, CURLcode>> done;
  while ((msg = curl_multi_info_read(multi_, &left))) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto it = running_.find(msg->easy_handle);
    if (it == running_.end()) continue;
    done.emplace_back(it->second, msg->data.result);
  }
  for (auto& [t, code] : done) {
    remove(t.get());
    t->curlDone(code);
  }
}

}  // namespace pf::net::internal

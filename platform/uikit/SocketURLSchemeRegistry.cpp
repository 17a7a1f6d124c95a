/*
 * Routes URLs between processes through files and Unix sockets in one shared folder. A claim file
 * maps a scheme to a bundle id, and that id gives the socket to connect to. A message is two
 * length-prefixed texts, URL then source, answered by one byte. One background thread accepts
 * connections, while handlers are posted to the main queue. The mutex guards the maps and the stop
 * flag, and is released before a URL is sent to another process.
 */
#include "platform/uikit/SocketURLSchemeRegistry.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SignalStack.h"
#include "platform/uikit/DeviceDirectory.h"

namespace pf {
namespace {

// Limits each single wait for a socket, not a whole message: every piece that arrives starts a new
// wait.
constexpr int kIoTimeoutMs = 5000;

std::string lower(std::string s) {
  // The cast to unsigned char matters, since tolower is undefined for negative char values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A bundle identifier as a file name: anything but letters, digits, ".",
// "-" and "_" becomes "_" (and a name of dots only cannot climb out).
std::string fileNameOf(const std::string& bundleId) {
  std::string out = bundleId.empty() ? std::string("app") : bundleId;
  for (char& c : out) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
  }
  // For example "a/b" has become "a_b" above, and ".." becomes "_.." here.
  if (out.find_first_not_of('.') == std::string::npos) out = "_" + out;
  return out;
}

std::string folder() { return device::subdirectory("URLSchemes"); }

std::string claimPath(const std::string& dir, const std::string& scheme) {
  // Lower-casing makes "Mail" and "mail" share one claim file.
  return dir + "/" + lower(scheme) + ".scheme";
}

// The bundle id a claim names; "" when there is none. A claim that exists
// but cannot be read is kept as it is for this run (the file manager logs
// it once and refuses to replace or remove it).
std::string readClaim(const std::string& scheme) {
  std::string dir = folder();
  if (dir.empty()) return {};
  KeptFiles::KeptFile kept = KeptFiles::readKeptFile(claimPath(dir, scheme));
  if (kept.status != KeptFiles::KeptFileStatus::Read) return {};
  std::string bundleId(kept.bytes.begin(), kept.bytes.end());
  // Only the first line counts as the id.
  if (auto newline = bundleId.find('\n'); newline != std::string::npos) bundleId.resize(newline);
  return bundleId;
}

bool writeClaim(const std::string& path, const std::string& bundleId) {
  ErrorPtr error;
  if (FileManager::replaceFileAtomically(path, Data(bundleId.begin(), bundleId.end()), 0600, &error)) return true;
  log("URL schemes: could not write the claim " + path + " of " + bundleId + ": " +
      (error ? error->localizedDescription() : std::string("unknown error")));
  return false;
}

// Removes a claim unless it is held for the run.
void removeClaim(const std::string& path) { FileManager::removeItem(path); }

bool fillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating zero as well, which the copy below includes; a longer
  // one is refused rather than cut to a different name.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool waitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, kIoTimeoutMs);
    // An interrupted poll starts over with the full time-out.
    if (n < 0 && errno == EINTR) continue;
    // A time-out gives false, and so does a hang-up or error reported without the wanted event.
    return n > 0 && (p.revents & events);
  }
}

bool sendAll(int fd, const void* data, std::size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    if (!waitFor(fd, POLLOUT)) return false;
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
    // process.
    ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
    // The socket does not block, so EAGAIN only means waiting again; a partial send advances the
    // pointer and continues.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

bool recvAll(int fd, void* data, std::size_t len) {
  char* p = static_cast<char*>(data);
  while (len > 0) {
    if (!waitFor(fd, POLLIN)) return false;
    ssize_t n = ::recv(fd, p, len, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero means the peer closed before all bytes came, which counts as failure.
    if (n <= 0) return false;
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

bool sendText(int fd, const std::string& s) {
  // The length travels in the host's byte order, which suits two processes on one machine.
  std::uint32_t len = static_cast<std::uint32_t>(s.size());
  return sendAll(fd, &len, sizeof len) && sendAll(fd, s.data(), s.size());
}

bool recvText(int fd, std::string& s, std::size_t budget) {
  std::uint32_t len = 0;
  // The length is checked before the string grows, so a peer cannot make this process allocate
  // more than the budget.
  if (!recvAll(fd, &len, sizeof len) || len > budget) return false;
  s.resize(len);
  return len == 0 || recvAll(fd, s.data(), len);
}

// A connected, non-blocking client socket to the app's socket; -1 when none answers.
int connectTo(const std::string& bundleId) {
  std::string dir = folder();
  sockaddr_un addr;
  if (dir.empty() || !fillAddress(dir + "/" + fileNameOf(bundleId) + ".sock", addr)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
      !(errno == EINPROGRESS && waitFor(fd, POLLOUT))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

SocketURLSchemeRegistry::SocketURLSchemeRegistry() {
  // Opening the registry's folder: claims a killed writer left half-made go.
  if (std::string dir = folder(); !dir.empty()) {
    KeptFiles::removeAbandonedTemporaries(dir, KeptFiles::isAtomicWriteTemporaryName);
  }
  // The descriptor must exist before the thread starts, because serve polls it from its first
  // turn.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { serve(); });
}

SocketURLSchemeRegistry::~SocketURLSchemeRegistry() {
  {
    MutexLock lock(mutex_);
    // Set under the mutex and followed by a wake-up, so the thread leaves its poll promptly.
    stopping_ = true;
  }
  std::uint64_t one = 1;
  if (::write(wakeFd_, &one, sizeof one) < 0) {
    // The thread still sees stopping_ on its next poll time-out.
  }
  // The join comes before the sockets are closed: until then the thread may be polling or
  // accepting on them. It also has to come before the mutex is taken again, since serve needs that
  // lock to see the flag.
  if (thread_.joinable()) thread_.join();
  MutexLock lock(mutex_);
  std::string dir = folder();
  for (auto& [scheme, local] : schemes_) {
    // Another app may have claimed the scheme since; its claim names a different id and stays.
    if (!dir.empty() && readClaim(scheme) == local.bundleId) removeClaim(claimPath(dir, scheme));
  }
  for (auto& [bundleId, fd] : listeners_) {
    ::close(fd);
    ::unlink(paths_[bundleId].c_str());
  }
  ::close(wakeFd_);
}

bool SocketURLSchemeRegistry::startListening(const std::string& bundleId) {
  // One socket serves all schemes of a bundle id, so later registrations reuse it.
  if (listeners_.count(bundleId)) return true;
  std::string dir = folder();
  if (dir.empty()) return false;
  std::string path = dir + "/" + fileNameOf(bundleId) + ".sock";
  sockaddr_un addr;
  if (!fillAddress(path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  ::unlink(path.c_str());  // a socket left by a process of this app that ended
  // The mode is narrowed before listen, and until listen no connection can succeed, so no peer
  // gets in under a wider mode.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    log("URL schemes: cannot listen on " + path + ": " + std::strerror(errno));
    ::close(fd);
    return false;
  }
  listeners_[bundleId] = fd;
  paths_[bundleId] = path;
  // Wakes the poll so that serve rebuilds its list with the new socket.
  std::uint64_t one = 1;
  if (::write(wakeFd_, &one, sizeof one) < 0) {
    // The listener picks the new socket up on its next poll time-out.
  }
  return true;
}

bool SocketURLSchemeRegistry::registerScheme(const std::string& scheme, const std::string& bundleId,
                                             Handler handler) {
  if (!isValidScheme(scheme) || !handler) return false;
  std::string dir = folder();
  if (dir.empty()) return false;
  // Held until the handler is stored: a peer that reads the new claim and connects at once has its
  // lookup in accept wait for this lock.
  MutexLock lock(mutex_);
  // The socket comes before the claim, so that a claim written here names an app that is already
  // listening.
  if (!startListening(bundleId)) return false;
  if (!writeClaim(claimPath(dir, scheme), bundleId)) return false;
  // Registering a scheme again replaces its entry; calls already queued keep the old handler
  // through their shared pointer.
  schemes_[lower(scheme)] = Local{bundleId, std::make_shared<Handler>(std::move(handler))};
  return true;
}

void SocketURLSchemeRegistry::unregisterScheme(const std::string& scheme) {
  MutexLock lock(mutex_);
  auto it = schemes_.find(lower(scheme));
  if (it == schemes_.end()) return;
  std::string dir = folder();
  // Only a claim that still names this app is removed. The socket stays open, as other schemes of
  // the app may use it.
  if (!dir.empty() && readClaim(scheme) == it->second.bundleId) removeClaim(claimPath(dir, scheme));
  schemes_.erase(it);
}

bool SocketURLSchemeRegistry::canOpenScheme(const std::string& scheme) const {
  {
    MutexLock lock(mutex_);
    if (schemes_.count(lower(scheme))) return true;
  }
  std::string owner = readClaim(scheme);
  if (owner.empty()) return false;
  // A claim can outlive its process, so a connection is tried; it is closed without sending
  // anything.
  int fd = connectTo(owner);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string SocketURLSchemeRegistry::ownerOfScheme(const std::string& scheme) const {
  {
    MutexLock lock(mutex_);
    auto it = schemes_.find(lower(scheme));
    if (it != schemes_.end()) return it->second.bundleId;
  }
  // Unlike canOpenScheme, this reports the claim's id without checking that its app is running.
  return readClaim(scheme);
}

bool SocketURLSchemeRegistry::open(const std::string& url, const std::string& sourceApp) {
  std::string scheme = schemeOf(url);
  if (scheme.empty()) return false;
  {
    MutexLock lock(mutex_);
    auto it = schemes_.find(scheme);
    if (it != schemes_.end()) {
      // The queued call shares the handler, so unregistering the scheme before it runs does not
      // destroy it.
      std::shared_ptr<Handler> handler = it->second.handler;
      dispatch::async(dispatch::mainQueue(),
                      [handler, url, sourceApp] { (*handler)(url, sourceApp); });
      // True means the call was queued, not that the handler has run.
      return true;
    }
  }
  // The receiver applies the same limit to both texts together, so an oversized message is dropped
  // before connecting.
  if (url.size() + sourceApp.size() > kMaxMessageBytes) return false;
  std::string owner = readClaim(scheme);
  if (owner.empty()) return false;
  int fd = connectTo(owner);
  if (fd < 0) return false;
  char ack = 0;
  // Success needs the peer's 'Y', sent once it has found a handler; 'N', a time-out or a lost
  // connection gives false.
  bool ok = sendText(fd, url) && sendText(fd, sourceApp) && recvAll(fd, &ack, 1) && ack == 'Y';
  ::close(fd);
  return ok;
}

void SocketURLSchemeRegistry::serve() {
  const pf::ThreadSignalStack signalStack;  // a crash handler runs even past a stack overflow
  for (;;) {
    // The list is rebuilt each turn, with the wake descriptor at index 0 and listeners from 1 on.
    std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
    {
      MutexLock lock(mutex_);
      if (stopping_) return;
      for (auto& [bundleId, fd] : listeners_) fds.push_back({fd, POLLIN, 0});
    }
    // Polling happens without the lock, so registering is not held up; the one-second limit bounds
    // the delay if a wake-up write failed.
    int n = ::poll(fds.data(), fds.size(), 1000);
    if (n <= 0) continue;
    if (fds[0].revents & POLLIN) {
      std::uint64_t drained;
      // Reading resets the counter; left unread, it would make every later poll return at once.
      while (::read(wakeFd_, &drained, sizeof drained) > 0) {
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents & POLLIN) accept(fds[i].fd);
    }
  }
}

void SocketURLSchemeRegistry::accept(int listenFd) {
  int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel supplies the peer's user id, and a different user is turned away before a byte is
  // read.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    ::close(fd);
    return;
  }
  std::string url, source;
  // Both texts share one budget: a URL of 1,000,000 bytes leaves 48,576 of the 1,048,576 for the
  // source.
  if (!recvText(fd, url, kMaxMessageBytes) ||
      !recvText(fd, source, kMaxMessageBytes - url.size())) {
    ::close(fd);  // a probe of canOpenScheme, or a peer that gave up
    return;
  }
  std::shared_ptr<Handler> handler;
  {
    MutexLock lock(mutex_);
    auto it = schemes_.find(schemeOf(url));
    if (it != schemes_.end()) handler = it->second.handler;
  }
  char ack = handler ? 'Y' : 'N';
  // The answer goes out before the handler is queued, so the sender does not wait for the main
  // thread.
  sendAll(fd, &ack, 1);
  ::close(fd);
  if (handler) {
    dispatch::async(dispatch::mainQueue(), [handler, url, source] { (*handler)(url, source); });
  }
}

}  // namespace pf

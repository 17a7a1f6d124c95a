/*
 * Serves SNTP over a loopback UDP socket from one background thread. start() binds the socket and
 * launches run(), which polls it together with an eventfd, validates each datagram with check(),
 * builds the answer with reply() and sends it at once or queues it until it is due. The setters
 * and the thread share the settings and the request log under mutex_, so a new setting applies to
 * requests handled afterwards, while a queued reply keeps the bytes it was built with. stop()
 * raises a flag, wakes the poll and joins; the destructor closes the descriptors only after that.
 */
#include "sim/SntpResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Mutex.h"

namespace sim {
namespace {

constexpr double kEra = 2208988800.0;  // 1970 in NTP seconds

// Big-endian, as NTP fields are on the wire; the caller guarantees that at + 3 is inside the
// buffer.
void put32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
  d[at] = static_cast<std::uint8_t>(v >> 24);
  d[at + 1] = static_cast<std::uint8_t>(v >> 16);
  d[at + 2] = static_cast<std::uint8_t>(v >> 8);
  d[at + 3] = static_cast<std::uint8_t>(v);
}

std::uint32_t get32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return (std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) |
         (std::uint32_t(d[at + 2]) << 8) | std::uint32_t(d[at + 3]);
}

// Seconds since 1970 as an NTP timestamp, the fraction to full precision.
void putTime(std::vector<std::uint8_t>& d, std::size_t at, double secondsSince1970) {
  double t = secondsSince1970 + kEra;
  double whole = std::floor(t);
  // Scales the fraction to units of 2^-32 s: half a second becomes 0x80000000.
  double frac = std::ldexp(t - whole, 32);
  auto f = static_cast<std::uint64_t>(std::llround(frac));
  auto s = static_cast<std::uint64_t>(whole);
  // A fraction just below 1 can round up to 2^32, which does not fit the field, so it carries into
  // the seconds.
  if (f > 0xFFFFFFFFull) {
    f = 0;
    s += 1;
  }
  put32(d, at, static_cast<std::uint32_t>(s));
  put32(d, at + 4, static_cast<std::uint32_t>(f));
}

struct Pending {
  std::vector<std::uint8_t> bytes;
  sockaddr_in to{};
  double due = 0;  // real monotonic seconds
  int copies = 1;
};

}  // namespace

std::unique_ptr<SntpResponder> SntpResponder::start() {
  std::unique_ptr<SntpResponder> s(new SntpResponder());
  // Non-blocking, because run() reads until recvfrom() fails; a blocking socket would hang there
  // with replies still queued.
  s->fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On a throw the destructor still runs, and it copes with descriptors of -1 and a thread that
  // was never started.
  if (s->fd_ < 0 || ::bind(s->fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("sim: SNTP responder cannot bind");
  }
  // Binding to port 0 let the kernel pick the port, so it has to be read back.
  socklen_t len = sizeof addr;
  ::getsockname(s->fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  s->port_ = ntohs(addr.sin_port);
  s->wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started last: run() reads the descriptors without the lock, so they must be set by now. The
  // raw pointer stays valid because the destructor joins the thread.
  s->thread_ = std::thread([p = s.get()] { p->run(); });
  return s;
}

SntpResponder::~SntpResponder() {
  stop();
  if (fd_ >= 0) ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void SntpResponder::stop() {
  {
    pf::MutexLock lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  // An eventfd takes exactly 8 bytes. Nobody reads the counter back, so the descriptor stays
  // readable and the wake-up cannot be lost.
  std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  // Joined with mutex_ released, since run() needs it to see the flag; holding it here would
  // deadlock.
  if (thread_.joinable()) thread_.join();
}

void SntpResponder::setClockOffset(double seconds) {
  pf::MutexLock lock(mutex_);
  offset_ = seconds;
}
void SntpResponder::setRootDispersion(double seconds) {
  pf::MutexLock lock(mutex_);
  dispersion_ = seconds;
}
void SntpResponder::setStratum(int stratum) {
  pf::MutexLock lock(mutex_);
  stratum_ = stratum;
}
void SntpResponder::setReferenceTime(double secondsSince1970) {
  pf::MutexLock lock(mutex_);
  haveReference_ = true;
  reference_ = secondsSince1970;
}
void SntpResponder::setFault(Fault fault) {
  pf::MutexLock lock(mutex_);
  fault_ = fault;
}
void SntpResponder::setDropEvery(int n) {
  pf::MutexLock lock(mutex_);
  dropEvery_ = n;
}
void SntpResponder::setDelay(double seconds) {
  pf::MutexLock lock(mutex_);
  delay_ = seconds;
}

std::vector<SntpResponder::Request> SntpResponder::requests() const {
  pf::MutexLock lock(mutex_);
  return requests_;
}

bool SntpResponder::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pf::MutexLock lock(mutex_);
  // Rechecked after each wake-up, which may be spurious or for an earlier request; a count of 0
  // succeeds at once.
  while (!(requests_.size() >= count)) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return false;
    cv_.waitFor(mutex_, left);
  }
  return true;
}

// What a server checks of a client request (RFC 4330 with the fields this
// client fills): "" when it is well formed.
std::string SntpResponder::check(const std::vector<std::uint8_t>& b) const {
  if (b.size() != 48 && b.size() != 64) return "length " + std::to_string(b.size());
  // 0x1B is leap indicator 0, version 3, mode 3 (client).
  if (b[0] != 0x1B) return "first byte";
  if (b[1] != 0) return "stratum";
  if (b[2] != 4) return "poll";
  // 0xFA is -6 as a signed byte, a precision of 2^-6 s; the poll value above is likewise an
  // exponent, 2^4 = 16 s.
  if (b[3] != 0xFA) return "precision";
  // Delay and dispersion are 16.16 fixed point, so 0x00010000 is one second.
  if (get32(b, 4) != 0x00010000) return "root delay";
  if (get32(b, 8) != 0x00010000) return "root dispersion";
  for (std::size_t i = 12; i < 40; ++i) {
    if (b[i] != 0) return "reference, originate or receive field";
  }
  if (get32(b, 40) == 0 && get32(b, 44) == 0) return "transmit time";
  for (std::size_t i = 48; i < b.size(); ++i) {
    if (b[i] != 0) return "trailer";
  }
  return {};
}

// Needs a request that passed check(), as it reads bytes 40 to 47 unchecked. It also updates
// previousTransmit_, so the "request before" is the last one a reply was built for, not one that
// was dropped.
std::vector<std::uint8_t> SntpResponder::reply(const std::vector<std::uint8_t>& request,
                                               double serverTime) {
  std::vector<std::uint8_t> r(48, 0);
  int li = fault_ == Fault::LeapUnsynchronised ? 3 : 0;
  int mode = fault_ == Fault::ClientMode ? 3 : 4;
  // Normally 0x1C (leap 0, version 3, mode 4); with the leap fault 0xDC.
  r[0] = static_cast<std::uint8_t>((li << 6) | (3 << 3) | mode);
  r[1] = static_cast<std::uint8_t>(fault_ == Fault::StratumZero ? 0 : stratum_);
  r[2] = request[2];
  r[3] = static_cast<std::uint8_t>(-20);
  put32(r, 4, 0x00000100);  // root delay ~3.9 ms
  // 16.16 fixed point again: the default 0.01 s gives 655.
  put32(r, 8, static_cast<std::uint32_t>(std::llround(dispersion_ * 65536.0)));
  std::memcpy(&r[12], "LOCL", 4);
  putTime(r, 16, haveReference_ ? reference_ : serverTime - 64);
  std::vector<std::uint8_t> transmit(request.begin() + 40, request.begin() + 48);
  if (fault_ == Fault::OlderOriginate) {
    std::vector<std::uint8_t> older = previousTransmit_;
    if (older.empty()) {  // no earlier request: one second before this one
      older = transmit;
      put32(older, 0, get32(older, 0) - 1);
    }
    std::memcpy(&r[24], older.data(), 8);
  } else {
    std::memcpy(&r[24], transmit.data(), 8);
  }
  // Saved only after the originate field is filled, or OlderOriginate would echo the current
  // request.
  previousTransmit_ = transmit;
  // Receive and transmit carry the same time, that of arrival, even when the reply is sent late.
  putTime(r, 32, serverTime);
  if (fault_ != Fault::ZeroTransmit) putTime(r, 40, serverTime);
  if (fault_ == Fault::ShortReply) r.resize(40);
  return r;
}

void SntpResponder::run() {
  std::deque<Pending> pending;
  for (;;) {
    int waitMs = -1;
    if (!pending.empty()) {
      double left = pending.front().due - pf::Clock::realMonotonic();
      // Rounded up so that poll() does not return early and spin: 0.2 ms left waits 1 ms. With an
      // empty queue, -1 waits for a descriptor alone.
      waitMs = left <= 0 ? 0 : static_cast<int>(std::ceil(left * 1000));
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    ::poll(fds, 2, waitMs);
    {
      pf::MutexLock lock(mutex_);
      if (stopping_) return;
    }
    while (!pending.empty() && pending.front().due <= pf::Clock::realMonotonic()) {
      Pending& p = pending.front();
      for (int i = 0; i < p.copies; ++i) {
        ::sendto(fd_, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<sockaddr*>(&p.to), sizeof p.to);
      }
      pending.pop_front();
    }
    if (!(fds[0].revents & POLLIN)) continue;
    for (;;) {
      // Larger than either valid size, so an oversized datagram is seen as a wrong length instead
      // of being cut to a valid one.
      std::vector<std::uint8_t> buf(2048);
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) break;
      buf.resize(static_cast<std::size_t>(n));
      // Taken before the lock, so waiting for mutex_ does not shift the timestamp.
      double arrival = pf::Clock::now();
      pf::MutexLock lock(mutex_);
      Request req;
      req.bytes = buf;
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
      req.host = text;
      req.port = ntohs(from.sin_port);
      req.arrival = arrival;
      req.problem = check(buf);
      bool answer = req.problem.empty() && fault_ != Fault::Silence;
      if (req.problem.empty()) {
        ++wellFormed_;
        // With n = 3 the 3rd, 6th and 9th well-formed requests go unanswered; malformed ones do
        // not advance the count.
        if (dropEvery_ > 0 && wellFormed_ % static_cast<std::uint64_t>(dropEvery_) == 0) answer = false;
      }
      if (answer) {
        Pending p;
        p.bytes = reply(buf, arrival + offset_);
        p.to = from;
        p.due = pf::Clock::realMonotonic() + delay_;
        p.copies = fault_ == Fault::Duplicate ? 2 : 1;
        if (delay_ <= 0) {
          for (int i = 0; i < p.copies; ++i) {
            ::sendto(fd_, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<sockaddr*>(&p.to), sizeof p.to);
          }
        } else {
          pending.push_back(std::move(p));
        }
      }
      // Recorded after an undelayed reply was sent, so waitForRequests() returns only once that
      // send has been attempted.
      requests_.push_back(std::move(req));
      cv_.notifyAll();
    }
  }
}

}  // namespace sim

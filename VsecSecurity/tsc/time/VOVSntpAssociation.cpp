#include "VsecSecurity/tsc/time/VOVSntpAssociation.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "VsecSecurity/tsc/time/internal/SntpPacket.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"

namespace vsec {
namespace {

// The associations' threads are the process's, not part of the SDK runtime:
// whichever runtime's clock started them, each must be joined before exit,
// and the count and the per-thread mark describe threads, not SDK state.
std::atomic<int> gRunningThreads{0};
thread_local bool tAssociationThread = false;

// The association threads not yet joined. A thread is joined once its
// association is finished (or gone), by whichever thread other than an
// association's asks; at exit every association still polling is finished
// and all threads are joined, so none of them runs on into static
// destruction.
class AssociationThreads {
 public:
  static AssociationThreads& instance() {
    // Never destroyed: association threads may look it up until they are
    // joined, and the exit step below uses it.
    static AssociationThreads* threads = [] {
      auto* t = new AssociationThreads();
      // Registered on first use, so it runs before the destructors of the
      // static objects made before it, everything the threads had touched
      // up to then included.
      std::atexit([] { instance().finishAllAndJoin(); });
      return t;
    }();
    return *threads;
  }

  // Starts `body` on a thread of its own; false, starting nothing, once the
  // process is exiting.
  template <class Body>
  bool start(std::weak_ptr<VOVSntpAssociation> association, Body body) {
    pf::MutexLock lock(mutex_);
    if (exiting_) return false;
    entries_.push_back({std::move(association), std::thread(std::move(body))});
    return true;
  }

  void joinFinished() {
    if (tAssociationThread) return;
    pf::MutexLock joining(joinMutex_);
    std::vector<Entry> done;
    {
      pf::MutexLock lock(mutex_);
      auto kept = entries_.begin();
      for (auto& e : entries_) {
        auto association = e.association.lock();
        if (!association || association->isFinished()) {
          done.push_back(std::move(e));
        } else {
          // Not onto itself: a joinable thread cannot be assigned to.
          if (&*kept != &e) *kept = std::move(e);
          ++kept;
        }
      }
      entries_.erase(kept, entries_.end());
    }
    for (auto& e : done) e.thread.join();
  }

  void finishAllAndJoin() {
    std::vector<Entry> all;
    {
      pf::MutexLock lock(mutex_);
      exiting_ = true;
      all.swap(entries_);
    }
    for (auto& e : all) {
      if (auto association = e.association.lock()) association->finish();
    }
    // Another thread may be in joinFinished(): wait for its joins too.
    pf::MutexLock joining(joinMutex_);
    for (auto& e : all) {
      // exit() called on an association's own thread: that one thread
      // cannot be waited for.
      if (e.thread.get_id() == std::this_thread::get_id()) {
        e.thread.detach();
      } else {
        e.thread.join();
      }
    }
  }

 private:
  struct Entry {
    std::weak_ptr<VOVSntpAssociation> association;
    std::thread thread;
  };

  AssociationThreads() = default;

  // Held by the thread that joins, so that joins never overlap and the
  // exit step returns only once every join has ended.
  pf::Mutex joinMutex_ PF_ACQUIRED_BEFORE(mutex_);
  pf::Mutex mutex_;
  std::vector<Entry> entries_ PF_GUARDED_BY(mutex_);
  bool exiting_ PF_GUARDED_BY(mutex_) = false;
};

std::string format(const char* fmt, auto... args) {
  int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string s(static_cast<std::size_t>(n), '\0');
  std::snprintf(s.data(), s.size() + 1, fmt, args...);
  return s;
}

}  // namespace

std::shared_ptr<VOVSntpAssociation> VOVSntpAssociation::create(const std::string& serverAddress) {
  auto self = std::make_shared<VOVSntpAssociation>(Tag{}, serverAddress);
  // A thread of its own rather than a worker of the global pool: the
  // association stays in its run loop until finished, which would starve a
  // fixed pool when a run has many servers.
  // Returns once the thread has its poll timer, so that enable() right
  // after creation takes effect.
  auto ready = std::make_shared<std::promise<void>>();
  std::future<void> started = ready->get_future();
  gRunningThreads.fetch_add(1);
  bool running = AssociationThreads::instance().start(self, [self, ready]() mutable {
    tAssociationThread = true;
    self->threadBody(*ready);
    self.reset();
    gRunningThreads.fetch_sub(1);
  });
  if (!running) {
    // The process is exiting: an association that never polls.
    gRunningThreads.fetch_sub(1);
    self->finish();
    return self;
  }
  started.wait();
  return self;
}

VOVSntpAssociation::VOVSntpAssociation(Tag, std::string serverAddress)
    : ntpServer_(std::move(serverAddress)), window_(std::make_unique<sntp::Window>()) {}

VOVSntpAssociation::~VOVSntpAssociation() = default;

int VOVSntpAssociation::runningThreads() { return gRunningThreads.load(); }

bool VOVSntpAssociation::onAssociationThread() { return tAssociationThread; }

void VOVSntpAssociation::joinFinishedThreads() { AssociationThreads::instance().joinFinished(); }

bool VOVSntpAssociation::isFinished() const {
  pf::MutexLock lock(mutex_);
  return finished_;
}

std::string VOVSntpAssociation::ntpServer() const {
  pf::MutexLock lock(mutex_);
  return ntpServer_;
}

void VOVSntpAssociation::setNtpServer(std::string server) {
  pf::MutexLock lock(mutex_);
  ntpServer_ = std::move(server);
}

void VOVSntpAssociation::threadBody(std::promise<void>& ready) {
  pf::RunLoop& loop = pf::RunLoop::current();
  {
    pf::MutexLock lock(mutex_);
    loop_ = loop.shared_from_this();
  }
  socket_ = VOVUdpSocket::initIPv4();
  socket_->setDelegate(std::weak_ptr<VOVUdpSocketDelegate>(shared_from_this()));
  std::weak_ptr<VOVSntpAssociation> weak = weak_from_this();
  (void)pollingIntervalIndex_;  // every entry of the interval table is kPollInterval
  auto timer = loop.addTimer(kPollInterval, true, [weak](pf::RunLoop::Timer&) {
    if (auto self = weak.lock()) self->queryTimeServer();
  });
  {
    pf::MutexLock lock(mutex_);
    if (finished_) {
      timer->invalidate();
    } else {
      repeatingTimer_ = timer;
    }
  }
  ready.set_value();
  for (;;) {
    {
      pf::MutexLock lock(mutex_);
      if (finished_) break;
    }
    loop.run();
  }
  if (socket_) socket_->close();
  socket_.reset();
  pf::MutexLock lock(mutex_);
  loop_.reset();
}

void VOVSntpAssociation::enable() {
  // A fresh draw from the system's source: the first poll's spread keeps
  // no state.
  const std::uint32_t drawn = std::random_device{}();
  pf::MutexLock lock(mutex_);
  if (!repeatingTimer_) return;
  auto r = static_cast<float>(drawn & 0x7FFFFFFFu);
  double delay = static_cast<double>(r) * 5.0 / 2147483648.0;
  repeatingTimer_->setFireDate(pf::Clock::monotonic() + delay);
}

void VOVSntpAssociation::finish() {
  pf::MutexLock lock(mutex_);
  if (finished_) return;
  finished_ = true;
  if (repeatingTimer_) {
    repeatingTimer_->invalidate();
    repeatingTimer_.reset();
  }
  // The loop ends its run (now, or at once when it starts one) and the
  // thread lets go of the socket on its own loop.
  if (loop_) loop_->stop();
}

void VOVSntpAssociation::queryTimeServer() {
  if (!socket_) return;
  socket_->receiveWithTimeout(kQueryTimeout, 0);
  pf::Data packet = createPacket();
  std::uint16_t port = ntpPort();
  socket_->sendData(packet, ntpServer(), port == 0 ? kDefaultPort : port, kQueryTimeout, 0);
}

pf::Data VOVSntpAssociation::createPacket() {
  ntpClientSendTime_ = VOVNtpTimestamp::fromDeviceTime(pf::Clock::now());
  return sntp::createPacket(ntpClientSendTime_, isAuth());
}

// The address replies must come from: the server text itself when it is an
// IPv4 literal, else what it stands for.
std::string VOVSntpAssociation::expectedPeerHost() const {
  std::string server = ntpServer();
  in_addr a{};
  if (::inet_pton(AF_INET, server.c_str(), &a) == 1) return server;
  if (server == "localhost" || server == "loopback") return "127.0.0.1";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(server.c_str(), nullptr, &hints, &res) != 0 || !res) return {};
  std::string text = VOVUdpSocket::addressHost(res->ai_addr);
  ::freeaddrinfo(res);
  return text;
}

bool VOVSntpAssociation::onUdpSocketDidReceiveDataWithTagFromHostPort(
    VOVUdpSocket&, const pf::Data& data, std::int64_t, const std::string& host,
    std::uint16_t port) {
  bool matched = handleDatagram(data, host, port);
  repliesHandled_.fetch_add(1);
  return matched;
}

bool VOVSntpAssociation::handleDatagram(const pf::Data& data, const std::string& host,
                                        std::uint16_t port) {
  ntpClientRecvTime_ = VOVNtpTimestamp::fromDeviceTime(pf::Clock::now());
  // A short datagram never answers the request.
  if (data.size() < sntp::kPacketSize) return false;
  // Only the queried server may answer: anything else on the network could
  // otherwise set the clock.
  std::uint16_t expectedPort = ntpPort() == 0 ? kDefaultPort : ntpPort();
  if (port != expectedPort || host != expectedPeerHost()) return false;
  sntp::Header h = sntp::parseHeader(data.data());
  li_ = h.li;
  vn_ = h.vn;
  mode_ = h.mode;
  stratum_ = h.stratum;
  poll_ = h.poll;
  prec_ = h.prec;
  root_delay_ = h.rootDelayMs;
  dispersion_.store(h.dispersionMs);
  refid_ = h.refid;
  if (!sntp::isAcceptableReply(data, ntpClientSendTime_)) return false;
  ntpServerBaseTime_ = h.reference;
  ntpServerRecvTime_ = h.receive;
  ntpServerSendTime_ = h.transmit;
  evaluatePacket();
  return true;
}

void VOVSntpAssociation::evaluatePacket() {
  el_time_ = VOVNtpTimestamp::difference(ntpClientRecvTime_, ntpClientSendTime_);
  st_time_ = VOVNtpTimestamp::difference(ntpServerSendTime_, ntpServerRecvTime_);
  skew1_ = VOVNtpTimestamp::difference(ntpClientRecvTime_, ntpServerSendTime_);
  skew2_ = VOVNtpTimestamp::difference(ntpClientSendTime_, ntpServerRecvTime_);
  double value = (skew1_ + skew2_) / 2;
  double offset = 0;
  auto judgement = window_->add(value, offset);
  offset_.store(offset);
  if (judgement == sntp::Window::Judgement::None) return;
  bool good = judgement == sntp::Window::Judgement::Trusty;
  trusty_.store(good);
  post(good ? kAssocGoodNotification : kAssocFailNotification);
}

void VOVSntpAssociation::onUdpSocketDidNotReceiveDataWithTagDueToError(VOVUdpSocket&, std::int64_t,
                                                                       const pf::ErrorPtr&) {
  post(kAssocInvalidNotification);
  finish();
}

void VOVSntpAssociation::post(const char* name) {
  pf::NotificationCenter::defaultCenter().post(name, this);
}

// ---- diagnostics ----

pf::Date VOVSntpAssociation::dateFromNetworkTime(VOVNtpTimestamp t) {
  return pf::Date{VOVNtpTimestamp::difference(t, {VOVNtpTimestamp::kEraOffset, 0})};
}

std::string VOVSntpAssociation::prettyPrintPacket() const {
  std::string s = "prettyPrintPacket\n\n";
  s += format(
      "  leap indicator: %3d\n  version number: %3d\n   protocol mode: %3d\n         stratum: "
      "%3d\n   poll interval: %3d\n   precision exp: %3d\n\n",
      li_, vn_, mode_, stratum_, poll_, prec_);
  s += format(
      "      root delay: %7.3f (mS)\n      dispersion: %7.3f (mS)\n    reference ID: "
      "%3u.%u.%u.%u\n\n",
      root_delay_, dispersion_.load(), refid_ >> 24, (refid_ >> 16) & 0xFF, (refid_ >> 8) & 0xFF,
      refid_ & 0xFF);
  auto line = [](const char* fmt, VOVNtpTimestamp t) {
    std::string date = pf::Value(dateFromNetworkTime(t)).description();
    return format(fmt, t.fullSeconds, VOVNtpTimestamp::microsecondsOfFraction(t.partSeconds),
                  date.c_str());
  };
  s += line("  clock last set: %u.%.6u (%s)\n", ntpServerBaseTime_);
  s += line("client send time: %u.%.6u (%s)\n", ntpClientSendTime_);
  s += line("server recv time: %u.%.6u (%s)\n", ntpServerRecvTime_);
  s += line("server send time: %u.%.6u (%s)\n", ntpServerSendTime_);
  s += line("client recv time: %u.%.6u (%s)\n\n", ntpClientRecvTime_);
  return s;
}

std::string VOVSntpAssociation::prettyPrintTimers() const {
  return "prettyPrintTimers\n\n" +
         format(
             "time server addr: [%s]\n round trip time: %5.3f (mS)\n     server time: %5.3f "
             "(mS)\n    network time: %5.3f (mS)\n    clock offset: %5.3f (mS)\n\n",
             ntpServer().c_str(), el_time_ * 1000, st_time_ * 1000, (el_time_ - st_time_) * 1000,
             offset() * 1000);
}

std::string VOVSntpAssociation::description() const {
  return format("[%s] stratum=%i; offset=%3.1f\u00B1%3.1fmS", ntpServer().c_str(), stratum_,
                offset() * 1000, dispersion());
}

}  // namespace vsec

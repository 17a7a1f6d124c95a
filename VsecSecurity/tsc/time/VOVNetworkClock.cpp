/*
 * Estimates how far the device clock is off by polling time hosts and averaging the offsets they
 * report. createAssociations() resolves the hosts and starts one association per address; these
 * report back through notifications, which subscribe() routes to the handlers. The first usable
 * average, or a failure from each association, ends the run and is announced on the main queue.
 * mutex_ guards the run's state, and generation_ tells a run still resolving names that it has
 * been ended meanwhile. Going to the background cancels a run, and coming back starts a new one.
 */
#include "VsecSecurity/tsc/time/VOVNetworkClock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "VsecSecurity/runtime/VsecRuntime.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/uikit/UIKitConstants.h"

namespace vsec {
namespace {

constexpr std::size_t kMaxAveraged = 8;
// Untrusty associations are dropped only while at least nine remain, so dropping leaves eight or
// more to average.
constexpr std::size_t kDropUntrustyFrom = 9;

// Two hosts that resolve to the same address are polled once, unless their port or auth setting
// differs.
struct Record {
  std::string host;
  pf::Value port;
  pf::Value auth;
  bool operator==(const Record& o) const {
    return host == o.host && port == o.port && auth == o.auth;
  }
};

// One line of the fallback list: "host [port [auth]]". A line that starts
// with a blank keeps it, so that the entry is skipped like a blank-led host.
pf::Value entryFromLine(const std::string& line) {
  pf::Value entry = pf::Value::dictionary();
  if (line.empty() || line[0] == ' ' || line[0] == '\t') {
    entry.set(SGDTSCContextTimeSynchronizeHostURL, line);
    return entry;
  }
  std::istringstream in(line);
  std::string host, port, auth;
  in >> host >> port >> auth;
  entry.set(SGDTSCContextTimeSynchronizeHostURL, host);
  if (!port.empty()) entry.set(SGDTSCContextTimeSynchronizeHostPort, port);
  if (!auth.empty()) entry.set(SGDTSCContextTimeSynchronizeIsAuth, auth);
  return entry;
}

// The IPv4 addresses of `host`, as dotted quads. The associations speak
// IPv4 only, so IPv6 results are left out.
std::vector<std::string> resolveIPv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing an address once per type. A failed
  // lookup gives an empty list, so that host simply adds nothing to the run.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  std::vector<std::string> out;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return out;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET) continue;
    std::string text = VOVNetworkClock::hostAddress(reinterpret_cast<sockaddr_in*>(ai->ai_addr));
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  }
  ::freeaddrinfo(res);
  return out;
}

}  // namespace

std::shared_ptr<VOVNetworkClock> VOVNetworkClock::sharedVOVNetworkClock() {
  // Held by the SDK runtime, which the process never destroys: association
  // threads may still post while the process exits.
  return VsecRuntime::current().shared<VOVNetworkClock>([] {
    auto clock = std::make_shared<VOVNetworkClock>(Tag{});
    // Subscribing needs weak_from_this(), which works only once a shared_ptr owns the clock, so it
    // cannot move into the constructor.
    clock->subscribe();
    return clock;
  });
}

VOVNetworkClock::VOVNetworkClock(Tag) {}

VOVNetworkClock::~VOVNetworkClock() {
  pf::NotificationCenter::defaultCenter().removeObserver(this);
  std::vector<std::shared_ptr<VOVSntpAssociation>> associations;
  {
    pf::MutexLock lock(mutex_);
    associations.swap(timeAssociations_);
  }
  for (auto& a : associations) a->finish();
  VOVSntpAssociation::joinFinishedThreads();
}

void VOVNetworkClock::subscribe() {
  auto& center = pf::NotificationCenter::defaultCenter();
  // The observers hold the clock weakly, so a subscription does not keep it alive; a running
  // handler holds it strongly until it returns.
  std::weak_ptr<VOVNetworkClock> weak = weak_from_this();
  auto bind = [weak](void (VOVNetworkClock::*handler)(const pf::Notification&)) {
    return [weak, handler](const pf::Notification& n) {
      if (auto self = weak.lock()) ((*self).*handler)(n);
    };
  };
  center.addObserver(this, kAssocGoodNotification, nullptr, bind(&VOVNetworkClock::associationTrue));
  center.addObserver(this, kAssocFailNotification, nullptr, bind(&VOVNetworkClock::associationFake));
  center.addObserver(this, kAssocInvalidNotification, nullptr,
                     bind(&VOVNetworkClock::associationFailed));
  center.addObserver(this, pf::kApplicationDidEnterBackgroundNotification, nullptr,
                     bind(&VOVNetworkClock::applicationBack));
  center.addObserver(this, pf::kApplicationWillEnterForegroundNotification, nullptr,
                     bind(&VOVNetworkClock::applicationFore));
}

pf::Value VOVNetworkClock::ntpDomains() const {
  pf::MutexLock lock(mutex_);
  return ntpDomains_;
}

void VOVNetworkClock::setNtpDomains(pf::Value domains) {
  pf::MutexLock lock(mutex_);
  ntpDomains_ = std::move(domains);
}

bool VOVNetworkClock::isLoading() const {
  pf::MutexLock lock(mutex_);
  return isLoading_;
}

bool VOVNetworkClock::isCancelled() const {
  pf::MutexLock lock(mutex_);
  return isCancelled_;
}

int VOVNetworkClock::allhostnum() const {
  pf::MutexLock lock(mutex_);
  return allhostnum_;
}

std::vector<std::shared_ptr<VOVSntpAssociation>> VOVNetworkClock::timeAssociations() const {
  pf::MutexLock lock(mutex_);
  return timeAssociations_;
}

pf::Value VOVNetworkClock::readHostsResource() const {
  pf::Value list = pf::Value::array();
  std::string path = pf::Bundle::main().pathForResource("ntp.hosts", "");
  if (path.empty()) return list;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank and # lines are kept here and skipped by createAssociations(). A missing file gives an
    // empty list, which ends the run as failed.
    list.push(entryFromLine(line));
  }
  return list;
}

void VOVNetworkClock::createAssociations(const std::function<bool()>& wanted) {
  std::uint64_t generation;
  pf::Value domains;
  std::vector<std::shared_ptr<VOVSntpAssociation>> previous;
  {
    pf::MutexLock lock(mutex_);
    // `wanted` runs under mutex_, so its answer and the start of the run are one step; it must not
    // call methods of this clock that take the lock.
    if (isLoading_ || (wanted && !wanted())) return;
    isLoading_ = true;
    failures_ = 0;
    haveSuccess_ = false;
    generation = generation_;
    previous.swap(timeAssociations_);
    domains = ntpDomains_;
  }
  // The previous run's associations go now; any still polling stops.
  for (auto& a : previous) a->finish();
  previous.clear();
  VOVSntpAssociation::joinFinishedThreads();

  // Resolving blocks, so it runs without the lock; the generation noted above shows afterwards
  // whether the run was ended in between.
  if (domains.count() == 0) domains = readHostsResource();
  std::vector<Record> records;
  for (std::size_t i = 0; i < domains.count(); ++i) {
    pf::Value entry = domains.at(i);
    std::string host = entry.get(SGDTSCContextTimeSynchronizeHostURL).stringValue();
    if (host.empty() || host[0] == ' ' || host[0] == '#') continue;
    for (const std::string& address : resolveIPv4(host)) {
      Record r{address, entry.get(SGDTSCContextTimeSynchronizeHostPort),
               entry.get(SGDTSCContextTimeSynchronizeIsAuth)};
      if (std::find(records.begin(), records.end(), r) == records.end()) records.push_back(r);
    }
  }

  pf::MutexLock lock(mutex_);
  // isLoading_ is left alone here: whoever raised generation_ has cleared it, and a newer run may
  // have set it again.
  if (generation != generation_) return;  // finished or cancelled while resolving
  if (records.empty()) {
    isLoading_ = false;
    postOnMain(false);
    return;
  }
  // The lock is held until allhostnum_ is set, so a failure reported by an association's thread is
  // not counted against the old total.
  for (const Record& r : records) {
    auto association = VOVSntpAssociation::create(r.host);
    association->setIsAuth(r.auth.boolValue());
    association->setNtpPort(static_cast<std::uint16_t>(r.port.integerValue()));
    timeAssociations_.push_back(association);
    association->enable();
  }
  allhostnum_ = static_cast<int>(timeAssociations_.size());
}

void VOVNetworkClock::finishAssociations() {
  {
    pf::MutexLock lock(mutex_);
    for (auto& a : timeAssociations_) a->finish();
    isLoading_ = false;
    // Raising the number makes a createAssociations() call that is still resolving give up instead
    // of starting associations.
    ++generation_;
  }
  // Outside the lock: a thread being joined may be waiting for it in a
  // handler. On an association's own thread (a handler finishing the run)
  // this does nothing; the threads are joined at the next finish or start.
  VOVSntpAssociation::joinFinishedThreads();
}

pf::Date VOVNetworkClock::networkTime() const {
  // A positive offset means the device clock runs ahead: at 100 with offset 2.5 the network time
  // is 97.5. The atomic offset_ is read without the lock.
  return pf::Date{pf::Clock::now() - offset_.load()};
}

pf::Date VOVNetworkClock::threadsafeNetworkTime() const {
  pf::MutexLock lock(mutex_);
  return pf::Date{pf::Clock::now() - offsetLocked_};
}

std::string VOVNetworkClock::hostAddress(const sockaddr_in* addr) {
  // Fits the longest dotted quad, 15 characters, and the closing null.
  char buf[16];
  if (!addr || !::inet_ntop(AF_INET, &addr->sin_addr, buf, sizeof buf)) {
    throw VOVUdpSocketException("Cannot convert address to string.",
                                kVOVInternalInconsistencyException);
  }
  return buf;
}

void VOVNetworkClock::offsetAverage() {
  pf::MutexLock lock(mutex_);
  double average = 0;
  std::size_t counted = 0;
  if (!timeAssociations_.empty()) {
    // A copy is sorted, so the run's own order stays. The lowest dispersions come first, and
    // untrusty ones are passed over without using up one of the eight places: trusty offsets 0.2
    // and 0.4 average to 0.3.
    auto sorted = timeAssociations_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      return a->dispersion() < b->dispersion();
    });
    double sum = 0;
    for (const auto& a : sorted) {
      if (!a->trusty()) continue;
      sum += a->offset();
      if (++counted == kMaxAveraged) break;
    }
    if (counted > 0) average = sum / static_cast<double>(counted);
  }
  // Without a trusty association the average is 0, which makes network time equal to the device
  // clock.
  offsetLocked_ = average;
  offset_.store(average);
  // The first success ends the run. Good reports still on their way update the offset but do not
  // announce it again. Clearing isCancelled_ keeps the next return to the foreground from starting
  // another run.
  if (counted > 0 && !haveSuccess_) {
    haveSuccess_ = true;
    postOnMain(true);
    isLoading_ = false;
    isCancelled_ = false;
    for (auto& a : timeAssociations_) a->finish();
    ++generation_;
  }
}

void VOVNetworkClock::postOnMain(bool success) {
  // Queued, not posted in place, because callers hold mutex_: observers may then ask the clock for
  // its state. `self` keeps the clock alive until the block has run.
  auto self = shared_from_this();
  pf::dispatch::async(pf::dispatch::mainQueue(), [self, success] {
    if (success) {
      self->postSuccessNotification();
    } else {
      self->postFailedNotification();
    }
  });
}

void VOVNetworkClock::postSuccessNotification() {
  // The offset is read when this runs, so it may be newer than the average that triggered the
  // post.
  double offset = offset_.load();
  pf::dispatch::async(pf::dispatch::mainQueue(), [offset] {
    pf::NotificationCenter::defaultCenter().post(
        kVOVNotificationTimeSyncSuccess, nullptr,
        pf::Value::dictionary({{kVOVNotificationKeyTimeOffset, pf::Value(offset)}}));
  });
}

void VOVNetworkClock::postFailedNotification() {
  pf::dispatch::async(pf::dispatch::mainQueue(), [] {
    pf::NotificationCenter::defaultCenter().post(kVOVNotificationTimeSyncFailed);
  });
}

void VOVNetworkClock::associationTrue(const pf::Notification&) { offsetAverage(); }

void VOVNetworkClock::associationFake(const pf::Notification& n) {
  std::shared_ptr<VOVSntpAssociation> dropped;
  {
    pf::MutexLock lock(mutex_);
    if (timeAssociations_.size() < kDropUntrustyFrom) return;
    auto it = std::find_if(timeAssociations_.begin(), timeAssociations_.end(),
                           [&](const auto& a) { return a.get() == n.object; });
    if (it == timeAssociations_.end()) return;
    // This reference lets finish() run after the lock is released, once the list has let go of the
    // association.
    dropped = *it;
    timeAssociations_.erase(it);
  }
  dropped->finish();
}

void VOVNetworkClock::associationFailed(const pf::Notification& n) {
  pf::MutexLock lock(mutex_);
  // Only the associations of the current run count towards its failure.
  bool ofThisRun = std::any_of(timeAssociations_.begin(), timeAssociations_.end(),
                               [&](const auto& a) { return a.get() == n.object; });
  if (!ofThisRun || !isLoading_) return;
  ++failures_;
  // With four associations the fourth failure ends the run; clearing isLoading_ stops a further
  // report from announcing it twice.
  if (failures_ == static_cast<std::uint32_t>(allhostnum_)) {
    postOnMain(false);
    isLoading_ = false;
  }
}

void VOVNetworkClock::applicationBack(const pf::Notification&) {
  bool wasLoading;
  {
    pf::MutexLock lock(mutex_);
    // Read before finishAssociations(), which clears the flag.
    wasLoading = isLoading_;
  }
  finishAssociations();
  if (wasLoading) {
    {
      pf::MutexLock lock(mutex_);
      isCancelled_ = true;
    }
    pf::NotificationCenter::defaultCenter().post(kTimeSyncCancelledNotification);
  }
}

// The resumed run resolves names, which blocks: it goes to a global queue
// rather than the main thread.
void VOVNetworkClock::applicationFore(const pf::Notification&) {
  if (!isCancelled()) return;
  auto self = shared_from_this();
  pf::dispatch::async(pf::dispatch::globalQueue(), [self] { self->createAssociations(); });
}

}  // namespace vsec

/*
 * Turns the flag bits of a reachability target into answers about the route and delivers changes
 * to blocks and observers. The factories pick a target, preferring a test source or fixed flags,
 * and wrap it; the queries then read the flags afresh through currentFlags. startNotifier installs
 * a callback that hops to the serial queue, where reachabilityChanged runs a block and queues the
 * notification. mutex_ guards the blocks, the queue, the self-reference and the scheduled loop,
 * and is released before calls into the target or a block.
 */
#include "analytics/YWStatReachability.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "analytics/YWStatRuntime.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"

namespace analytics {
namespace {

using namespace pf::net;

constexpr const char* kQueueLabel = "com.pemberlaxon.reachability";

// The flags fixed by the setting, when it holds a number.
std::optional<std::uint32_t> fixedFlags() {
  pf::Value v = pf::Settings::value(kYWStatReachabilityFlagsSetting);
  if (v.isNumber()) return static_cast<std::uint32_t>(v.unsignedLongLongValue());
  if (v.isString() && !v.string().empty()) {
    char* end = nullptr;
    // Base 0 lets the prefix choose the radix: "0x10" gives 16, "010" gives 8 and "10" gives 10.
    // Text with a leftover tail, such as "12x", fails the end check and counts as no setting.
    unsigned long long n = std::strtoull(v.string().c_str(), &end, 0);
    if (end && *end == '\0') return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

// A source installed by a test, or the fixed flags of the setting; null
// when the platform's own target is to be used.
std::shared_ptr<NetworkReachability> overriddenTarget() {
  // The test source is asked first, so it wins even when the setting also holds a number.
  if (auto source = YWStatRuntime::current().reachabilitySource()) {
    return NetworkReachability::createWithSource(std::move(source));
  }
  if (auto flags = fixedFlags()) {
    return NetworkReachability::createWithSource(std::make_shared<FakeReachabilitySource>(*flags));
  }
  return nullptr;
}

}  // namespace

// Each letter has a fixed position, so texts can be compared column by column: with only the
// reachable bit set the result is "-R -------".
std::string YWStatReachabilityFlagsString(std::uint32_t flags) {
  auto bit = [flags](std::uint32_t mask, char letter) { return (flags & mask) ? letter : '-'; };
  std::string text;
  text += bit(kReachabilityFlagIsWWAN, 'W');
  text += bit(kReachabilityFlagReachable, 'R');
  text += ' ';
  text += bit(kReachabilityFlagConnectionRequired, 'c');
  text += bit(kReachabilityFlagTransientConnection, 't');
  text += bit(kReachabilityFlagInterventionRequired, 'i');
  text += bit(kReachabilityFlagConnectionOnTraffic, 'C');
  text += bit(kReachabilityFlagConnectionOnDemand, 'D');
  text += bit(kReachabilityFlagIsLocalAddress, 'l');
  text += bit(kReachabilityFlagIsDirect, 'd');
  return text;
}

std::shared_ptr<YWStatReachability> YWStatReachability::reachabilityWithHostname(
    const std::string& hostname) {
  auto ref = overriddenTarget();
  if (!ref) ref = NetworkReachability::createWithName(hostname);
  return initWithReachabilityRef(std::move(ref));
}

std::shared_ptr<YWStatReachability> YWStatReachability::reachabilityWithAddress(
    const sockaddr_in* address) {
  auto ref = overriddenTarget();
  // A null address without an override leaves ref null, which initWithReachabilityRef passes on as
  // a null object.
  if (!ref && address) ref = NetworkReachability::createWithAddress(reinterpret_cast<const sockaddr*>(address));
  return initWithReachabilityRef(std::move(ref));
}

std::shared_ptr<YWStatReachability> YWStatReachability::reachabilityForInternetConnection() {
  sockaddr_in zero{};
  zero.sin_family = AF_INET;
  return reachabilityWithAddress(&zero);
}

std::shared_ptr<YWStatReachability> YWStatReachability::reachabilityForLocalWiFi() {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(0xA9FE0000u);  // 169.254.0.0
  return reachabilityWithAddress(&local);
}

std::shared_ptr<YWStatReachability> YWStatReachability::initWithReachabilityRef(
    std::shared_ptr<NetworkReachability> ref) {
  if (!ref) return nullptr;
  return std::make_shared<YWStatReachability>(Tag{}, std::move(ref));
}

// The private Tag steers creation to the factories: startNotifier and reachabilityChanged call
// shared_from_this, which needs an object already owned by a shared_ptr.
YWStatReachability::YWStatReachability(Tag, std::shared_ptr<NetworkReachability> ref)
    : ref_(std::move(ref)) {}

YWStatReachability::~YWStatReachability() {
  // No self-reference can be left here: it would have kept the object alive.
  ref_->setCallback(nullptr);
  pf::RunLoop* loop = nullptr;
  {
    // The loop is taken out under the lock but unscheduled after it, so the target is not called
    // with mutex_ held.
    pf::MutexLock lock(mutex_);
    loop = scheduledOn_;
    scheduledOn_ = nullptr;
  }
  if (loop) ref_->unscheduleFromRunLoop(*loop);
}

YWStatReachability::Block YWStatReachability::reachableBlock() const {
  pf::MutexLock lock(mutex_);
  return reachableBlock_;
}

void YWStatReachability::setReachableBlock(Block block) {
  pf::MutexLock lock(mutex_);
  reachableBlock_ = std::move(block);
}

YWStatReachability::Block YWStatReachability::unreachableBlock() const {
  pf::MutexLock lock(mutex_);
  return unreachableBlock_;
}

void YWStatReachability::setUnreachableBlock(Block block) {
  pf::MutexLock lock(mutex_);
  unreachableBlock_ = std::move(block);
}

pf::dispatch::QueuePtr YWStatReachability::reachabilitySerialQueue() const {
  pf::MutexLock lock(mutex_);
  return queue_;
}

std::shared_ptr<YWStatReachability> YWStatReachability::reachabilityObject() const {
  pf::MutexLock lock(mutex_);
  return self_;
}

bool YWStatReachability::currentFlags(std::uint32_t& flags) const {
  // Gives the caller's uninitialised variable a value even if the read fails without writing to
  // it.
  flags = 0;
  return ref_->getFlags(flags);
}

// Applies the rules in turn to flags the caller already has, without reading the target. A route
// that needs a connection still passes; it fails only when the transient bit is set as well, hence
// the comparison with the whole mask rather than a test for either bit.
bool YWStatReachability::isReachableWithFlags(std::uint32_t flags) const {
  if (!(flags & kReachabilityFlagReachable)) return false;
  const std::uint32_t transientRequired =
      kReachabilityFlagConnectionRequired | kReachabilityFlagTransientConnection;
  if ((flags & transientRequired) == transientRequired) return false;
  if ((flags & kReachabilityFlagIsWWAN) && !reachableOnWWAN()) return false;
  return true;
}

bool YWStatReachability::isReachable() const {
  std::uint32_t flags;
  return currentFlags(flags) && isReachableWithFlags(flags);
}

// Looks at the route alone and ignores reachableOnWWAN: with that switched off, a cellular route
// gives true here while isReachable gives false.
bool YWStatReachability::isReachableViaWWAN() const {
  std::uint32_t flags;
  return currentFlags(flags) && (flags & kReachabilityFlagReachable) &&
         (flags & kReachabilityFlagIsWWAN);
}

bool YWStatReachability::isReachableViaWiFi() const {
  std::uint32_t flags;
  return currentFlags(flags) && (flags & kReachabilityFlagReachable) &&
         !(flags & kReachabilityFlagIsWWAN);
}

bool YWStatReachability::connectionRequired() const {
  std::uint32_t flags;
  return currentFlags(flags) && (flags & kReachabilityFlagConnectionRequired);
}

// Both parts must hold: a connection is still required, and either traffic or demand would bring
// it up.
bool YWStatReachability::isConnectionOnDemand() const {
  std::uint32_t flags;
  return currentFlags(flags) && (flags & kReachabilityFlagConnectionRequired) &&
         (flags & (kReachabilityFlagConnectionOnTraffic | kReachabilityFlagConnectionOnDemand));
}

bool YWStatReachability::isInterventionRequired() const {
  std::uint32_t flags;
  return currentFlags(flags) && (flags & kReachabilityFlagConnectionRequired) &&
         (flags & kReachabilityFlagInterventionRequired);
}

int YWStatReachability::currentReachabilityStatus() const {
  // Must come first: isReachable applies the transient and cellular rules, which the Wi-Fi query
  // below leaves out.
  if (!isReachable()) return NotReachable;
  if (isReachableViaWiFi()) return ReachableViaWiFi;
  return ReachableViaWWAN;
}

std::uint32_t YWStatReachability::reachabilityFlags() const {
  std::uint32_t flags;
  return currentFlags(flags) ? flags : 0;
}

std::string YWStatReachability::currentReachabilityString() const {
  const char* key;
  switch (currentReachabilityStatus()) {
    case ReachableViaWWAN: key = "Cellular"; break;
    case ReachableViaWiFi: key = "WiFi"; break;
    default: key = "No Connection"; break;
  }
  return pf::Bundle::main().localizedStringForKey(key, "");
}

std::string YWStatReachability::currentReachabilityFlags() const {
  return YWStatReachabilityFlagsString(reachabilityFlags());
}

bool YWStatReachability::startNotifier() {
  pf::dispatch::QueuePtr queue = pf::dispatch::createSerialQueue(kQueueLabel);
  {
    pf::MutexLock lock(mutex_);
    // From here the object owns itself, so the caller may drop its reference while changes are
    // being watched; each failure path has to undo this.
    self_ = shared_from_this();
    if (!queue) {
      self_.reset();  // the caller holds the object too
      return false;
    }
    queue_ = queue;
  }
  std::weak_ptr<YWStatReachability> weak = weak_from_this();
  // The callback holds the object weakly because the object owns ref_ and ref_ holds the callback;
  // a strong capture would close a cycle. The queue is captured by value, so delivery needs
  // neither mutex_ nor queue_. The queued work then holds a strong reference, which keeps the
  // object alive until the change has been handled.
  ref_->setCallback([weak, queue](std::uint32_t flags) {
    std::shared_ptr<YWStatReachability> self = weak.lock();
    if (!self) return;
    pf::dispatch::async(queue, [self, flags] { self->reachabilityChanged(flags); });
  });
  pf::RunLoop& loop = pf::RunLoop::main();
  if (!ref_->scheduleWithRunLoop(loop)) {
    pf::logf("SCNetworkReachabilitySetDispatchQueue() failed: %s",
             "the target is already scheduled elsewhere");
    ref_->setCallback(nullptr);
    // Declared before the lock and therefore destroyed after it: if this were the last reference,
    // the object and its mutex must not go away while the mutex is held.
    std::shared_ptr<YWStatReachability> self;
    pf::MutexLock lock(mutex_);
    queue_.reset();
    self.swap(self_);
    return false;
  }
  pf::MutexLock lock(mutex_);
  scheduledOn_ = &loop;
  return true;
}

// Clears the callback first so that no further change is queued, then takes the state out under
// the lock. The local self also keeps ref_ valid for the unscheduling at the end. Work already on
// the serial queue still runs, since it has its own references. Calling this when the notifier is
// not running finds no loop and no self-reference and changes nothing else.
void YWStatReachability::stopNotifier() {
  ref_->setCallback(nullptr);
  pf::RunLoop* loop = nullptr;
  std::shared_ptr<YWStatReachability> self;  // released after the lock
  {
    pf::MutexLock lock(mutex_);
    loop = scheduledOn_;
    scheduledOn_ = nullptr;
    queue_.reset();
    self.swap(self_);
  }
  if (loop) ref_->unscheduleFromRunLoop(*loop);
}

void YWStatReachability::reachabilityChanged(std::uint32_t flags) {
  std::shared_ptr<YWStatReachability> self = shared_from_this();
  // Judges the flags delivered with the change instead of reading them again. The getter returns a
  // copy made under the lock, so the block runs unlocked and may itself replace the blocks.
  Block block = isReachableWithFlags(flags) ? reachableBlock() : unreachableBlock();
  if (block) block(self);
  // The notification carries a raw pointer, so the captured self must keep the object alive until
  // the post has returned.
  pf::dispatch::async(pf::dispatch::mainQueue(), [self] {
    pf::NotificationCenter::defaultCenter().post(kReachabilityChangedNotification, self.get());
  });
}

}  // namespace analytics

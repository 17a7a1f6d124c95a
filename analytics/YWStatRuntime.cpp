/*
 * Holds the state the SDK's parts share and builds the larger ones on first use. current returns
 * the runtime in force, and reset swaps in a fresh one, then detaches and drains the old. The
 * store, dispatcher, helper, queue and configuration holder are each guarded by a once flag, while
 * the replaceable sources and the recorded errors sit under mutex_. Reporters and property sources
 * are copied out under that lock and called after it is released.
 */
#include "analytics/YWStatRuntime.h"

#include <atomic>

#include "analytics/YWStatDataConfig.h"
#include "analytics/YWStatDispatcher.h"
#include "analytics/YWStatHelper.h"
#include "analytics/YWStatStore.h"
#include "analytics/YWStat.h"
#include "analytics/internal/FacadeState.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"

namespace analytics {
namespace {

std::atomic<YWStatRuntime*>& holder() {
  static std::atomic<YWStatRuntime*> runtime{new YWStatRuntime()};
  return runtime;
}

}  // namespace

YWStatRuntime::YWStatRuntime() : facade_(std::make_unique<internal::FacadeState>()) {}
YWStatRuntime::~YWStatRuntime() = default;

YWStatRuntime& YWStatRuntime::current() { return *holder().load(std::memory_order_acquire); }

void YWStatRuntime::reset() {
  // The old runtime stays allocated: parts of it may still be referenced.
  // Orders the swaps; `replaced` is only touched under it.
  static pf::Mutex mutex;
  // Kept on the heap without a matching delete, so the old runtimes stay allocated through static
  // destruction at exit too.
  static auto* replaced = new std::vector<YWStatRuntime*>();
  pf::MutexLock lock(mutex);
  // The swap comes before the teardown, so new callers of current already get the fresh runtime
  // while the old one drains.
  YWStatRuntime* old = holder().exchange(new YWStatRuntime(), std::memory_order_acq_rel);
  old->tearDown();
  replaced->push_back(old);
}

void YWStatRuntime::tearDown() {
  std::shared_ptr<YWStat> instance;
  {
    // Only the copy is made under the creation lock; the observer is removed after it is released,
    // with the local reference keeping the instance alive.
    pf::MutexLock lock(facade_->creationMutex);
    instance = facade_->instance;
  }
  if (instance) pf::NotificationCenter::defaultCenter().removeObserver(instance.get());
  drainQueues();
}

void YWStatRuntime::drainQueues() {
  // Each queue's work may queue work on the others: a few turns reach the
  // end of every chain the SDK makes (decision -> store -> upload -> store).
  for (int round = 0; round < 4; ++round) {
    // An empty synchronous block on a serial queue returns once the work queued before it has
    // finished. For the same reason this must not run on one of these queues, where it would wait
    // for itself.
    pf::dispatch::sync(taskQueue(), [] {});
    // Reads the published pointer instead of calling store(), which would create a store merely to
    // drain it; the dispatcher is handled the same way.
    if (YWStatStore* store = storeMade_.load()) pf::dispatch::sync(store->taskQueue(), [] {});
    if (YWStatDispatcher* dispatcher = dispatcherMade_.load()) {
      pf::dispatch::sync(dispatcher->taskQueue(), [] {});
    }
  }
}

YWStatHelper& YWStatRuntime::helper() {
  std::call_once(helperOnce_, [this] { helper_ = std::make_unique<YWStatHelper>(*this); });
  return *helper_;
}

YWStatStore& YWStatRuntime::store() {
  std::call_once(storeOnce_, [this] {
    store_ = std::make_shared<YWStatStore>(*this);
    setUserStore(store_);
    // Published last, so drainQueues sees either null or a fully constructed store.
    storeMade_.store(store_.get());
  });
  return *store_;
}

YWStatDispatcher& YWStatRuntime::dispatcher() {
  std::call_once(dispatcherOnce_, [this] {
    dispatcher_ = std::make_unique<YWStatDispatcher>(*this);
    dispatcherMade_.store(dispatcher_.get());
  });
  return *dispatcher_;
}

const pf::dispatch::QueuePtr& YWStatRuntime::taskQueue() {
  std::call_once(taskQueueOnce_,
                 [this] { taskQueue_ = pf::dispatch::createSerialQueue("DizizidAnalysis"); });
  return taskQueue_;
}

// Takes one slot of the session limit, or refuses without counting. With a limit of 3, counts 0, 1
// and 2 pass and 3 is refused; zero or a negative limit means no limit. A failed exchange reloads
// count, so the limit is tested again and racing threads cannot pass it together.
bool YWStatRuntime::countSessionReport(std::int32_t limit) {
  std::uint32_t count = sessionReportCount_.load();
  do {
    if (limit > 0 && count >= static_cast<std::uint32_t>(limit)) return false;
  } while (!sessionReportCount_.compare_exchange_weak(count, count + 1));
  return true;
}

YWStatDataConfigHolder& YWStatRuntime::initConfigHolder(const std::function<void()>& done) {
  std::call_once(holderOnce_, [this, &done] {
    holder_ = std::make_shared<YWStatDataConfigHolder>(*this);
    setAppProperties(holder_);
    // The holder is made reachable through appProperties and holderPtr_ before its initialisation
    // starts, so code run from there can find it. That code must not call initConfigHolder, which
    // would re-enter the same once flag. Only the first call's done is used.
    holderPtr_.store(holder_.get());
    holder_->initWithBlock(done);
  });
  return *holder_;
}

void YWStatRuntime::setErrorReporter(std::shared_ptr<YWStatErrorReporter> reporter) {
  pf::MutexLock lock(mutex_);
  errorReporter_ = std::move(reporter);
}

void YWStatRuntime::trackError(const std::string& error) {
  // The reporter is copied out so that it runs without mutex_ and may call back into the runtime.
  // With none installed the text is recorded instead; setting a reporter later does not replay
  // what was recorded.
  std::shared_ptr<YWStatErrorReporter> reporter;
  {
    pf::MutexLock lock(mutex_);
    reporter = errorReporter_;
    if (!reporter) recordedErrors_.push_back(error);
  }
  if (reporter) reporter->trackError(error);
}

void YWStatRuntime::trackException(const pf::ExceptionRecord& exception) {
  std::shared_ptr<YWStatErrorReporter> reporter;
  {
    pf::MutexLock lock(mutex_);
    reporter = errorReporter_;
    if (!reporter) recordedErrors_.push_back(exception.description());
  }
  if (reporter) reporter->trackException(exception);
}

std::vector<std::string> YWStatRuntime::recordedErrors() const {
  pf::MutexLock lock(mutex_);
  return recordedErrors_;
}

std::shared_ptr<YWStatUserStore> YWStatRuntime::userStore() const {
  pf::MutexLock lock(mutex_);
  return userStore_;
}

void YWStatRuntime::setUserStore(std::shared_ptr<YWStatUserStore> store) {
  pf::MutexLock lock(mutex_);
  userStore_ = std::move(store);
}

std::shared_ptr<YWStatAppProperties> YWStatRuntime::appProperties() const {
  pf::MutexLock lock(mutex_);
  return appProperties_;
}

void YWStatRuntime::setAppProperties(std::shared_ptr<YWStatAppProperties> properties) {
  pf::MutexLock lock(mutex_);
  appProperties_ = std::move(properties);
}

Text YWStatRuntime::appProperty(const std::string& key) const {
  std::shared_ptr<YWStatAppProperties> properties = appProperties();
  // Nil until initConfigHolder or setAppProperties has installed a source.
  if (!properties) return std::nullopt;
  return properties->getAppProperty(key);
}

std::shared_ptr<YWStatWiFiInfoSource> YWStatRuntime::wiFiInfoSource() const {
  pf::MutexLock lock(mutex_);
  return wiFiInfoSource_;
}

void YWStatRuntime::setWiFiInfoSource(std::shared_ptr<YWStatWiFiInfoSource> source) {
  pf::MutexLock lock(mutex_);
  wiFiInfoSource_ = std::move(source);
}

std::shared_ptr<pf::net::ReachabilitySource> YWStatRuntime::reachabilitySource() const {
  pf::MutexLock lock(mutex_);
  return reachabilitySource_;
}

// Consulted when a reachability object is made, so a new source affects later objects and not
// existing ones.
void YWStatRuntime::setReachabilitySource(std::shared_ptr<pf::net::ReachabilitySource> source) {
  pf::MutexLock lock(mutex_);
  reachabilitySource_ = std::move(source);
}

}  // namespace analytics

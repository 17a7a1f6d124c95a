/*
 * Keeps the current runtime behind an atomic pointer, which current() reads without a lock and
 * reset() swaps under one. Inside a runtime, the lazily made parts share a single mutex.
 */
#include "http/HTRuntime.h"

#include <atomic>
#include <utility>

#include "http/HTNetworkReachabilityManager.h"

namespace http {
namespace {

std::atomic<HTRuntime*>& holder() {
  // A function-local static makes the first runtime on first use, and the language guarantees that
  // concurrent first callers see one initialisation.
  static std::atomic<HTRuntime*> runtime{new HTRuntime()};
  return runtime;
}

}  // namespace

HTRuntime::HTRuntime()
    : connectionOperationQueue_(
          pf::dispatch::createConcurrentQueue("com.htnetworking.networking.operation.queue")),
      httpRequestProcessingQueue_(
          pf::dispatch::createConcurrentQueue("com.htnetworking.networking.http-request.processing")),
      sessionCreationQueue_(pf::dispatch::createSerialQueue("com.htnetworking.networking.session.manager.creation")),
      sessionProcessingQueue_(
          pf::dispatch::createConcurrentQueue("com.htnetworking.networking.session.manager.processing")) {}

HTRuntime::~HTRuntime() = default;

HTRuntime& HTRuntime::current() { return *holder().load(std::memory_order_acquire); }

void HTRuntime::reset() {
  // The old runtime stays allocated: parts of it may still be referenced,
  // and its network thread's stop is enrolled by address.
  // Orders the swaps; `replaced` is only touched under it.
  static pf::Mutex mutex;
  // The list is itself never destroyed, so replaced runtimes stay reachable through process exit.
  static auto* replaced = new std::vector<HTRuntime*>();
  pf::MutexLock lock(mutex);
  // The release half pairs with the acquire load in current(): a thread that sees the new pointer
  // also sees a fully built runtime.
  replaced->push_back(holder().exchange(new HTRuntime(), std::memory_order_acq_rel));
}

std::shared_ptr<HTNetworkReachabilityManager> HTRuntime::reachabilityManager(
    const std::function<std::shared_ptr<HTNetworkReachabilityManager>()>& make) {
  pf::MutexLock lock(mutex_);
  // `make` runs with mutex_ held, so it must not ask this runtime for a lazily made part. A null
  // result is not remembered, and the next call tries again.
  if (!reachabilityManager_) reachabilityManager_ = make();
  return reachabilityManager_;
}

const std::vector<std::string>& HTRuntime::pinnedCertificates(
    const std::function<std::vector<std::string>()>& read) {
  pf::MutexLock lock(mutex_);
  // The optional marks whether reading has happened, so an empty list is kept and not read again.
  if (!pinnedCertificates_) pinnedCertificates_ = read();
  return *pinnedCertificates_;
}

}  // namespace http

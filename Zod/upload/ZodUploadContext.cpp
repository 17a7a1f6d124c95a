/*
 * Holds, per runtime, the two links between the uploads and the crash reporter above them: the
 * context that uploads call into and the port through which stall uploads are asked for. Both sit
 * in one UploadSlots object behind one mutex and are handed out as shared pointers, so a caller
 * can go on using one after it has been replaced. It also picks the address for stall and
 * extension crash uploads.
 */
#include "Zod/upload/ZodUploadContext.h"

#include <utility>

#include "Zod/ZodRuntime.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "platform/foundation/Mutex.h"

namespace zod {

namespace {

// A crash reporter whose face has not started: nothing follows a strategy,
// no stall upload.
class NotStartedContext final : public ZodUploadContext {
 public:
  void strategyValues(const pf::Value&, bool) override {}
  void strategyApplied() override {}
  bool stallReporterEnabled() const override { return false; }
  std::uint64_t stallAllowance() const override { return 0; }
  void countStallUpload(std::int64_t, std::int64_t) override {}
};

// The installed context and stall upload port, the runtime's.
struct UploadSlots {
  pf::Mutex mutex;
  std::shared_ptr<ZodUploadContext> context PF_GUARDED_BY(mutex);
  std::shared_ptr<ZodBlockReportPort> blockReportPort PF_GUARDED_BY(mutex);
};

std::shared_ptr<UploadSlots> slots() { return ZodRuntime::current().shared<UploadSlots>(); }

}  // namespace

std::shared_ptr<ZodUploadContext> ZodUploadContext::current() {
  {
    // Declared before the lock so that the slots, and the mutex in them, outlive it.
    auto s = slots();
    pf::MutexLock lock(s->mutex);
    if (s->context) return s->context;
  }
  // Reached when nothing was installed or null was installed, so callers need no null check.
  return ZodRuntime::current().shared<NotStartedContext>();
}

void ZodUploadContext::install(std::shared_ptr<ZodUploadContext> context) {
  auto s = slots();
  pf::MutexLock lock(s->mutex);
  s->context = std::move(context);
}

std::string ZodUploadContext::targetUrlFor(const std::shared_ptr<const ZodLocalStrategy>& strategy,
                                           bool atsWithoutStrategy) {
  // A strategy's own switch wins; atsWithoutStrategy counts only when there is no strategy.
  const bool ats = strategy ? strategy->ATSEnabled() : atsWithoutStrategy;
  // With the switch off, the addresses in the strategy are not looked at.
  if (!ats) return ZodLocalStrategy::httpSyncUrl();
  const std::string fallback = ZodLocalStrategy::kSecureTransportAvailable
                                   ? ZodLocalStrategy::httpsSyncUrl()
                                   : ZodLocalStrategy::httpSyncUrl();
  if (!strategy) return fallback;
  // With an empty expUrl and a url set, the url is returned; with both empty, the fallback.
  if (!strategy->expUrl().empty()) return strategy->expUrl();
  if (!strategy->url().empty()) return strategy->url();
  return fallback;
}

std::shared_ptr<ZodBlockReportPort> ZodBlockReportPort::installed() {
  auto s = slots();
  pf::MutexLock lock(s->mutex);
  return s->blockReportPort;
}

void ZodBlockReportPort::install(std::shared_ptr<ZodBlockReportPort> port) {
  auto s = slots();
  pf::MutexLock lock(s->mutex);
  s->blockReportPort = std::move(port);
}

}  // namespace zod

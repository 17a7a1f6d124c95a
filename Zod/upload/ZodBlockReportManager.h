// The stall report upload: sends the stall records that the stall monitor
// wrote under Caches/.blockdumpdata to the collection server as one command
// 630, within the day's byte allowance of the stall configuration (asked
// through ZodUploadContext).
//
// ZodBlockReportManager decides whether an upload starts (the application's
// switch, the strategy's "B2" switch, the allowance); ZodReportTask is the
// one upload: it reads the dumps newest first up to the allowance (the first
// whatever its size), removes dumps that do not decode, sends the records to
// the upload context's targetUrl, and only after a reply with `result` 0
// deletes the sent dumps and counts the upload in the daily counters.
//
// One upload at a time: the task is claimed atomically before it reads, and
// stays claimed until the request's outcome (or until reading found nothing
// to send), so two checks never read into one task.
//
// Threads: any thread may ask for an upload; the dumps are read on a global
// queue, the request is made and started on the main queue, the outcome
// comes on the request's callback thread. The lifecycle handlers run on the
// thread that posts the application's notifications (the main thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Zod/upload/ZodUploadContext.h"
#include "Zod/protocol/ZodNetRequestDelegate.h"
#include "platform/foundation/Mutex.h"

namespace zod {

class ZodExpObj;
class ZodNetRequest;

class ZodReportTask : public ZodNetRequestDelegate, public std::enable_shared_from_this<ZodReportTask> {
 public:
  using Records = std::vector<std::shared_ptr<ZodExpObj>>;

  static std::shared_ptr<ZodReportTask> make();

  // The candidate dumps, in the order to take them.
  std::vector<std::string> files() const PF_EXCLUDES(mutex_);
  void setFiles(std::vector<std::string> files) PF_EXCLUDES(mutex_);
  // The byte allowance of this upload.
  std::int64_t sizeLimit() const PF_EXCLUDES(mutex_);
  void setSizeLimit(std::int64_t limit) PF_EXCLUDES(mutex_);
  // The request in flight, kept until its outcome.
  std::shared_ptr<ZodNetRequest> request() const PF_EXCLUDES(mutex_);
  void setRequest(std::shared_ptr<ZodNetRequest> request) PF_EXCLUDES(mutex_);
  // The dumps taken into the running upload and their bytes.
  std::vector<std::string> fileArray() const PF_EXCLUDES(mutex_);
  std::int64_t fileSize() const PF_EXCLUDES(mutex_);

  // Claimed: reading or sending.
  bool isRunning() const { return running_.load(); }
  // Claims the task; false when it is claimed already.
  bool tryClaim();
  // Gives the claim back without reading (nothing to upload after all).
  void releaseClaim();

  // Reads `files` on a global queue and sends what it took from the main
  // queue; returns at once. The caller holds the claim (tryClaim).
  void start();
  // Nothing to stop: a request in flight ends by itself.
  void cancel() {}

  // Sends `records` in one command 630 to the upload context's targetUrl. No
  // records: the upload ends here and the claim is given back.
  void sendRequest(const Records& records);

  void finishWithResponse(const std::shared_ptr<ZodResponsePackage>& response,
                          const std::shared_ptr<ZodRequestPackage>& reqPkg) override;
  void failWithResponse(const pf::ErrorPtr& error, const std::shared_ptr<ZodRequestPackage>& reqPkg) override;

 private:
  struct Tag {};

 public:
  explicit ZodReportTask(Tag) {}

 private:
  // The reading step on the global queue.
  void readFiles();
  // Forgets the taken dumps and the request and gives the claim back.
  void endUpload() PF_EXCLUDES(mutex_);

  std::atomic<bool> running_{false};
  mutable pf::Mutex mutex_;
  std::vector<std::string> files_ PF_GUARDED_BY(mutex_);
  std::int64_t sizeLimit_ PF_GUARDED_BY(mutex_) = 0;
  std::int64_t fileSize_ PF_GUARDED_BY(mutex_) = 0;
  std::vector<std::string> fileArray_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<ZodNetRequest> request_ PF_GUARDED_BY(mutex_);
};

// The stall monitor's configuration switches the manager (start, stop) and
// asks it for uploads through ZodBlockReportPort: the shared manager installs
// itself as the runtime's port when it is made.
class ZodBlockReportManager : public ZodBlockReportPort {
 public:
  // Made once, with its task; lives for the process.
  static ZodBlockReportManager& sharedManager();

  ~ZodBlockReportManager() override = default;
  ZodBlockReportManager(const ZodBlockReportManager&) = delete;
  ZodBlockReportManager& operator=(const ZodBlockReportManager&) = delete;

  // The application's upload switch.
  void enableReporter(bool enable) override { reporterEnable_.store(enable); }
  bool reporterEnable() const { return reporterEnable_.load(); }

  // Subscribes the background, foreground and terminate handlers to the
  // application's notifications (once) / drops them. Called when the
  // strategy switches the stall monitor on or off.
  void start() override PF_EXCLUDES(subscriptionMutex_);
  void stop() override PF_EXCLUDES(subscriptionMutex_);
  bool isStarted() const PF_EXCLUDES(subscriptionMutex_);

  // The application's switch and the strategy's.
  bool shouldUpload() const;
  // Starts an upload when both switches allow it; false when none started.
  bool checkLocalDataAndReport() override;
  // Starts an upload of the dumps within today's allowance; false when the
  // task is busy or the allowance is 0.
  bool doUpload();

  // The lifecycle handlers; each does nothing while the application's switch
  // is off.
  void onEnterBackground();
  void onEnterForeground();
  void onWillTerminate() PF_EXCLUDES(mutex_);

  // The upload task; null after the application's termination dropped it.
  std::shared_ptr<ZodReportTask> reportTask() const PF_EXCLUDES(mutex_);

 private:
  ZodBlockReportManager();

  std::atomic<bool> reporterEnable_{false};
  std::atomic<bool> appResumed_{false};
  mutable pf::Mutex mutex_;
  std::shared_ptr<ZodReportTask> reportTask_ PF_GUARDED_BY(mutex_);
  // Held while the handlers are added or removed; the handlers never take
  // it, so a removal that waits for a running handler cannot deadlock.
  mutable pf::Mutex subscriptionMutex_;
  bool notificationObservered_ PF_GUARDED_BY(subscriptionMutex_) = false;
};

}  // namespace zod

// ZodCrashUploadHandler — sends stored exception records to the collection
// server as command 630 and, once the server accepts them, deletes them from
// the crash store (or, when repeats are merged, keeps today's marked as
// uploaded). It runs at start-up when records wait (expExist, uploadCrashes),
// as the crash listener right after a reported exception was saved, and for
// ZodCrashManualUploader.
//
// A pass picks up to 3 records on Wi-Fi (1 otherwise) within an archived
// size of 30719 bytes (the first always goes), deletes records of another
// application version unsent, and leaves the rest to a pass 120 s later.
// Sending starts 2 s after the pass. A strategy in the reply (command 510)
// goes to the server strategy (ZodServerStrategy).
//
// A fatal crash is never sent from the dying process: its record is saved at
// the next start and sent by that start's upload.
//
// One instance per process (sharedInstance). Any thread: passes run on a
// global queue, outcomes on the request's callback thread. One upload is in
// flight at a time: a pass takes the uploading flag atomically before it
// picks records and keeps it until the upload's outcome; a pass or upload
// that finds it taken starts nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Zod/crash/ZodCrashHandler.h"
#include "Zod/protocol/ZodNetRequest.h"
#include "platform/foundation/Mutex.h"

namespace zod {

class ZodExpObj;
class ZodFilePersistHandler;
class ZodRequestPackage;
class ZodResponsePackage;

// What an embedding program hands the manual uploader, or the handler after
// a failed upload: each call is optional (the default ignores it).
class ZodCrashUploadDelegate {
 public:
  virtual ~ZodCrashUploadDelegate() = default;
  virtual void onCrashUploadSuccess() {}
  virtual void onCrashUploadFailed() {}
  // Told after a failed upload when this is the can-upload delegate; the
  // answer is not used.
  virtual bool isUploadAllowed() { return true; }
};

class ZodCrashUploadHandler : public ZodCrashListener, public ZodNetRequestDelegate {
 public:
  static constexpr std::int32_t kCommand = 630;
  static constexpr std::int32_t kWifiRecords = 3;
  static constexpr std::int32_t kOtherRecords = 1;
  static constexpr std::int64_t kSizeBudget = 30719;
  static constexpr double kFollowUpSeconds = 120.0;
  static constexpr double kSendDelaySeconds = 2.0;
  static constexpr std::int32_t kPriority = 2;

  using Records = std::vector<std::shared_ptr<ZodExpObj>>;

  static std::shared_ptr<ZodCrashUploadHandler> sharedInstance();
  ZodCrashUploadHandler(const ZodCrashUploadHandler&) = delete;
  ZodCrashUploadHandler& operator=(const ZodCrashUploadHandler&) = delete;

  // Runs doUpload on a global queue; true at once.
  bool uploadCrashes();
  // One pass over the stored records; false when nothing was started.
  bool doUpload();
  bool isUploading() const { return uploading_.load(); }

  // A record just saved: a new one is sent alone, a merged repeat waits.
  void onCrashHappened(const std::shared_ptr<ZodExpObj>& exp) override;
  bool checkAndUploadAfterCrash(const std::shared_ptr<ZodExpObj>& exp);

  // Starts one upload of `exps` (bundle id and version replace the
  // package's when given); false when there is nothing to send or an upload
  // is in flight.
  bool doUploadExps(const Records& exps, const std::optional<std::string>& bundleId,
                    const std::optional<std::string>& bundleVer, bool isManual,
                    std::shared_ptr<ZodCrashUploadDelegate> delegate);

  // Up to `count` stored records, in store order, without those of another
  // application version (deleted on the way); empty when none.
  Records getCrashToUpload(std::int32_t count);

  void finishWithResponse(const std::shared_ptr<ZodResponsePackage>& response,
                          const std::shared_ptr<ZodRequestPackage>& reqPkg) override;
  void failWithResponse(const pf::ErrorPtr& error, const std::shared_ptr<ZodRequestPackage>& reqPkg) override;

  // The store after an accepted upload; true when every change succeeded.
  bool doUploadPostProcess(const Records& uploaded);
  // Whether anything waits for the start-up upload.
  bool expExist();
  // Merge mode: removes records uploaded before today with no repeat since.
  bool cleanInvalidExp();

  void setCanUploadDelegate(std::shared_ptr<ZodCrashUploadDelegate> delegate) PF_EXCLUDES(mutex_);
  // True when no upload is in flight; otherwise `delegate` becomes the
  // can-upload delegate.
  bool isUploadCrashAllowed(std::shared_ptr<ZodCrashUploadDelegate> delegate) PF_EXCLUDES(mutex_);

  std::shared_ptr<ZodNetRequest> req() const PF_EXCLUDES(mutex_);

 private:
  ZodCrashUploadHandler() = default;
  static ZodFilePersistHandler& store();
  // Sends `exps` 2 s from now; the caller holds the uploading flag.
  void startUpload(const Records& exps, const std::optional<std::string>& bundleId,
                   const std::optional<std::string>& bundleVer, bool isManual,
                   std::shared_ptr<ZodCrashUploadDelegate> delegate);
  // Clears the flag and the request; the manual delegate to tell, if any.
  std::shared_ptr<ZodCrashUploadDelegate> endUpload() PF_EXCLUDES(mutex_);

  std::atomic<bool> uploading_{false};
  mutable pf::Mutex mutex_;
  std::shared_ptr<ZodNetRequest> req_ PF_GUARDED_BY(mutex_);
  bool manual_ PF_GUARDED_BY(mutex_) = false;
  std::shared_ptr<ZodCrashUploadDelegate> manualDelegate_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<ZodCrashUploadDelegate> canUploadDelegate_ PF_GUARDED_BY(mutex_);
};

// Uploads archived exception records that an embedding program hands over
// for a bundle id and version, and tells its delegate the outcome.
class ZodCrashManualUploader {
 public:
  static ZodCrashManualUploader& sharedInstance();
  ZodCrashManualUploader(const ZodCrashManualUploader&) = delete;
  ZodCrashManualUploader& operator=(const ZodCrashManualUploader&) = delete;

  // Each element that is bytes and decodes becomes a record; the others are
  // logged and skipped. False when no record is left or the upload does not
  // start.
  bool uploadCrashDatas(const pf::Value& datas, const std::optional<std::string>& bundleId,
                        const std::optional<std::string>& bundleVer,
                        std::shared_ptr<ZodCrashUploadDelegate> delegate);
  bool isUploadCrashAllowed(std::shared_ptr<ZodCrashUploadDelegate> delegate);

 private:
  ZodCrashManualUploader() = default;
};

}  // namespace zod

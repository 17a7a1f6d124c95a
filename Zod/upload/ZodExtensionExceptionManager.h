// ZodExtensionExceptionManager — uploads the exception records that app
// extensions and the Watch app left in the extension store
// (ZodExtensionSandboxManager): each file's record becomes an exception
// record of crash type "105" with the extension's facts under "E1"-"E12",
// all go in one command-630 request to the server strategy's targetUrl, and
// the files listed for it are deleted once the server answers result 0.
//
// One send at a time: a check while a send is under way does nothing (the
// uploading flag is taken atomically and held until the outcome, and after
// an accepted send until its files are gone), so no record goes twice.
//
// It also answers the Watch app: at its creation it joins the watch session
// when the runtime has one (ZodWCSessionRuntime.h), and it takes WatchKit
// extension requests (handleWatchKitExtensionRequest).
//
// One instance per process (sharedManager); any thread. Outcomes come on
// the request's callback queue.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Zod/upload/ZodWCSessionRuntime.h"
#include "Zod/protocol/ZodNetRequestDelegate.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace zod {

class ZodCrashReporterLiteException;
class ZodExpObj;
class ZodExtensionSandboxManager;
class ZodNetRequest;

class ZodExtensionExceptionManager : public ZodNetRequestDelegate,
                                     public ZodWCSessionDelegate,
                                     public std::enable_shared_from_this<ZodExtensionExceptionManager> {
 public:
  static constexpr std::int32_t kCommand = 630;
  static constexpr const char* kCrashType = "105";

  static std::shared_ptr<ZodExtensionExceptionManager> sharedManager();
  ZodExtensionExceptionManager(const ZodExtensionExceptionManager&) = delete;
  ZodExtensionExceptionManager& operator=(const ZodExtensionExceptionManager&) = delete;

  std::optional<std::string> appGroupIdentifier() const PF_EXCLUDES(mutex_);
  // Stores a new identifier and gives it to the store.
  void setAppGroupIdentifier(std::optional<std::string> id) PF_EXCLUDES(mutex_);
  bool isAppGroupAvailable();

  std::shared_ptr<ZodExpObj> packageDataWithException(const std::shared_ptr<ZodCrashReporterLiteException>& exception);
  pf::Value packetExtraValues(const std::shared_ptr<ZodCrashReporterLiteException>& exception);

  // Lists the stored files and sends their records; nothing while a send is
  // under way, or without an app group or watch session.
  void checkAndUpload();
  // Sends the records (bundle id: the environment's when none is given);
  // nothing for an empty list or while a send is under way.
  void upload(const std::vector<std::shared_ptr<ZodExpObj>>& exceptions,
              const std::optional<std::string>& bundleId);

  // NO for anything that is not a record.
  bool saveException(const pf::Value& exception);
  std::shared_ptr<ZodCrashReporterLiteException> exceptionFromFileURL(const std::string& path);
  std::vector<std::string> allExceptions();
  void deleteAllExceptions();

  void finishWithResponse(const std::shared_ptr<ZodResponsePackage>& response,
                          const std::shared_ptr<ZodRequestPackage>& reqPkg) override;
  void failWithResponse(const pf::ErrorPtr& error, const std::shared_ptr<ZodRequestPackage>& reqPkg) override;

  // A WatchKit extension request: one archived record under
  // "WatchExtensionExceptionDataKey" is stored and answered; no upload.
  void handleWatchKitExtensionRequest(const pf::Value& request,
                                      const std::function<void(const pf::Value&)>& reply);

  bool uploading() const { return uploading_.load(); }
  bool wcsessionExist() const { return wcsessionExist_.load(); }
  ZodExtensionSandboxManager& sandboxManager() const { return sandbox_; }
  std::vector<std::string> uploadingFiles() const PF_EXCLUDES(mutex_);
  std::shared_ptr<ZodNetRequest> httpRequest() const PF_EXCLUDES(mutex_);

 private:
  ZodExtensionExceptionManager();
  // Joins the watch session when the runtime has one.
  void joinWatchSession();
  // Sends `exceptions`; the caller holds the uploading flag.
  void startUpload(const std::vector<std::shared_ptr<ZodExpObj>>& exceptions,
                   const std::optional<std::string>& bundleId);

  ZodExtensionSandboxManager& sandbox_;
  std::atomic<bool> uploading_{false};
  std::atomic<bool> wcsessionExist_{false};
  mutable pf::Mutex mutex_;
  std::optional<std::string> appGroupIdentifier_ PF_GUARDED_BY(mutex_);
  std::vector<std::string> uploadingFiles_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<ZodNetRequest> httpRequest_ PF_GUARDED_BY(mutex_);
};

}  // namespace zod

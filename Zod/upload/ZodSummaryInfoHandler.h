// ZodSummaryInfoHandler — keeps launch records (cold starts, hot starts, user
// changes) in the crash store and sends them to the collection server as
// command 640, with a block of device facts: one package at a time, at most
// the newest 100 records, 2 s after it is asked, one retry, and on an
// accepted reply the records it carried deleted (records stored meanwhile
// stay for the next package). A strategy in the reply (command 510) goes to
// the server strategy (ZodServerStrategy).
//
// One instance per process (sharedHandler). Any thread: startReport runs on
// its caller's thread, the request starts on a global queue and the outcome
// arrives on the request's callback thread. An attempt owns the uploading
// flag from startReport to its last outcome (the retry included); a call
// while it is owned returns at once, its completion neither kept nor called.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Zod/protocol/ZodNetRequest.h"
#include "platform/foundation/Mutex.h"

namespace zod {

class ZodFilePersistHandler;
class ZodRequestPackage;
class ZodResponsePackage;
class ZodSummaryInfo;
class ZodUserInfoPackage;

class ZodSummaryInfoHandler : public ZodNetRequestDelegate {
 public:
  static constexpr std::int32_t kCommand = 640;
  static constexpr std::size_t kMaxRecords = 100;
  static constexpr double kSendDelaySeconds = 2.0;

  using Completion = std::function<void(bool)>;

  static ZodSummaryInfoHandler& sharedHandler();
  ZodSummaryInfoHandler(const ZodSummaryInfoHandler&) = delete;
  ZodSummaryInfoHandler& operator=(const ZodSummaryInfoHandler&) = delete;

  // Stores a launch record (null: nothing).
  void persistSummaryInfo(const std::shared_ptr<ZodSummaryInfo>& info);
  // Drops every stored launch record.
  void deleteInvalidSummaryInfos();

  // Packs every stored launch record (type 1 for a cold start, else 2) and
  // sends it 2 s later. A given completion replaces the kept one, which is
  // told true after an accepted reply and false after a second failed
  // exchange (a second refusal by the server tells it nothing).
  void startReport(bool coldStart, Completion completion);

  // The stored records by start time, oldest first; beyond 100 the oldest
  // are deleted from the store and left out.
  std::vector<std::shared_ptr<ZodSummaryInfo>> allSummaryInfos();

  void uploadInfo(std::shared_ptr<ZodUserInfoPackage> package);
  void startRequest();
  std::shared_ptr<ZodNetRequest> generateNetRequest();
  void restartUpload();

  void finishWithResponse(const std::shared_ptr<ZodResponsePackage>& response,
                          const std::shared_ptr<ZodRequestPackage>& reqPkg) override;
  void failWithResponse(const pf::ErrorPtr& error, const std::shared_ptr<ZodRequestPackage>& reqPkg) override;

  // Deletes the package's records from the store; false when it had none.
  bool cleanUserInfoData(const std::shared_ptr<ZodUserInfoPackage>& package);

  bool uploading() const { return uploading_.load(); }
  std::shared_ptr<ZodNetRequest> request() const PF_EXCLUDES(mutex_);
  std::shared_ptr<ZodUserInfoPackage> uploadingInfo() const PF_EXCLUDES(mutex_);
  std::shared_ptr<ZodRequestPackage> reqPkg() const PF_EXCLUDES(mutex_);
  std::uint64_t retryTimes() const PF_EXCLUDES(mutex_);

 private:
  ZodSummaryInfoHandler() = default;
  static ZodFilePersistHandler& store();
  // Ends the attempt: the flag is released.
  void endAttempt();

  std::atomic<bool> uploading_{false};
  mutable pf::Mutex mutex_;
  std::shared_ptr<ZodNetRequest> request_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<ZodUserInfoPackage> uploadingInfo_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<ZodRequestPackage> reqPkg_ PF_GUARDED_BY(mutex_);
  std::uint64_t retryTimes_ PF_GUARDED_BY(mutex_) = 0;
  Completion completion_ PF_GUARDED_BY(mutex_);
};

}  // namespace zod

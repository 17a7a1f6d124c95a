// HTURLSessionManager — runs HTTP requests as tasks of one URL session
// (pf::net::URLSession): it is the session's delegate, keeps a task delegate
// for every task it made (body bytes, progress, download destination,
// completion handler), runs the response serialiser when a task completes,
// calls the completion handler on the completion queue and posts the task
// and session notifications below.
//
// Threads: factories, accessors and setters from any thread (set the
// serialiser, policy and queues up before making tasks); the session's calls
// on `operationQueue()` (one at a time); serialisation on a shared
// concurrent processing queue; completion handlers on `completionQueue()`
// (the main queue when unset); the task notifications on the main queue.
// The task lists wait for the delegate queue: never call them from it.
//
// Task notifications carry the task as their object (by address: the
// pf::net::URLSessionTask). Their user info also holds the task's request URL
// text under pf::net::kNetworkingOperationRequestURLKey when the request has
// a URL, as the operations' notifications do, so observers need not touch
// the task.
//
// A running task keeps its manager alive until it ends, so a manager made
// for one call (`HTHTTPSessionManager::manager()->GET(...)`) still delivers.
// A task that is never resumed keeps nothing alive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/HTNetworkReachabilityManager.h"
#include "http/HTSecurityPolicy.h"
#include "http/HTURLResponseSerialization.h"
#include "http/HTURLSessionManagerTaskDelegate.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Progress.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/net/Challenge.h"
#include "platform/net/OperationNotifications.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"
#include "platform/net/URLSession.h"

namespace http {

// Posted on the main queue, object: the task.
inline constexpr const char* HTNetworkingTaskDidResumeNotification = "com.htnetworking.networking.task.resume";
inline constexpr const char* HTNetworkingTaskDidSuspendNotification = "com.htnetworking.networking.task.suspend";
// After the completion handler ran; user info: the keys below.
inline constexpr const char* HTNetworkingTaskDidCompleteNotification = "com.htnetworking.networking.task.complete";
// Posted on the delegate queue, object: the session.
inline constexpr const char* HTURLSessionDidInvalidateNotification = "com.htnetworking.networking.session.invalidate";
// Posted on the delegate queue, object: the download task; user info: the
// file manager's error's user info.
inline constexpr const char* HTURLSessionDownloadTaskDidFailToMoveFileNotification =
    "com.htnetworking.networking.session.download.file-manager-error";

// Keys of the complete notification's user info.
// The manager's response serialiser (an HTResponseSerializerReference).
inline constexpr const char* HTNetworkingTaskDidCompleteResponseSerializerKey =
    "com.htnetworking.networking.task.complete.responseserializer";
// The file URL text a download was moved to.
inline constexpr const char* HTNetworkingTaskDidCompleteAssetPathKey = "com.htnetworking.networking.task.complete.assetpath";
// The body bytes received (pf::Data), when there is no download file.
inline constexpr const char* HTNetworkingTaskDidCompleteResponseDataKey =
    "com.htnetworking.networking.complete.finish.responsedata";
// The response object: its value, or an HTResponseObjectReference for a
// parser or an image.
inline constexpr const char* HTNetworkingTaskDidCompleteSerializedResponseKey =
    "com.htnetworking.networking.task.complete.serializedresponse";
// The task's error, else the serialisation error (an HTErrorReference).
inline constexpr const char* HTNetworkingTaskDidCompleteErrorKey = "com.htnetworking.networking.task.complete.error";

// The name of every manager's lock.
inline constexpr const char* HTURLSessionManagerLockName = "com.htnetworking.networking.session.manager.lock";

// A response serialiser kept in a notification's user info.
class HTResponseSerializerReference : public pf::Object {
 public:
  explicit HTResponseSerializerReference(std::shared_ptr<HTURLResponseSerialization> s) : serializer_(std::move(s)) {}
  std::string className() const override { return "HTHTTPResponseSerializer"; }
  const std::shared_ptr<HTURLResponseSerialization>& serializer() const { return serializer_; }

 private:
  std::shared_ptr<HTURLResponseSerialization> serializer_;
};

// A response object that is no plain value (a parser, an image), kept in a
// notification's user info.
class HTResponseObjectReference : public pf::Object {
 public:
  explicit HTResponseObjectReference(HTResponseObject object) : object_(std::move(object)) {}
  const HTResponseObject& responseObject() const { return object_; }

 private:
  HTResponseObject object_;
};

class HTURLSessionManager : public pf::net::URLSessionDelegate,
                            public std::enable_shared_from_this<HTURLSessionManager> {
 protected:
  struct Tag {};

 public:
  using TaskPtr = pf::net::URLSessionTaskPtr;
  using Tasks = std::vector<TaskPtr>;
  using CompletionHandler = HTURLSessionManagerTaskDelegate::CompletionHandler;
  // (temporary file, the task's response) → where to move the file.
  using DownloadDestination =
      std::function<std::optional<pf::URL>(const pf::URL& targetPath, const std::optional<pf::net::URLResponse>&)>;

  using SessionDidBecomeInvalidBlock = std::function<void(pf::net::URLSession&, const pf::ErrorPtr&)>;
  using SessionDidReceiveAuthenticationChallengeBlock = std::function<pf::net::ChallengeDisposition(
      pf::net::URLSession&, const pf::net::AuthenticationChallenge&, std::optional<pf::net::URLCredential>* credential)>;
  using DidFinishEventsForBackgroundURLSessionBlock = std::function<void(pf::net::URLSession&)>;
  // The request to send next, or none to stop at the redirect.
  using TaskWillPerformHTTPRedirectionBlock = std::function<std::optional<pf::net::URLRequest>(
      pf::net::URLSession&, const TaskPtr&, const pf::net::URLResponse&, const pf::net::URLRequest& proposed)>;
  using TaskDidReceiveAuthenticationChallengeBlock = std::function<pf::net::ChallengeDisposition(
      pf::net::URLSession&, const TaskPtr&, const pf::net::AuthenticationChallenge&,
      std::optional<pf::net::URLCredential>* credential)>;
  using TaskNeedNewBodyStreamBlock =
      std::function<std::shared_ptr<pf::net::BodyStream>(pf::net::URLSession&, const TaskPtr&)>;
  // (session, task, bytes sent, total sent, total expected)
  using TaskDidSendBodyDataBlock =
      std::function<void(pf::net::URLSession&, const TaskPtr&, std::int64_t, std::int64_t, std::int64_t)>;
  using TaskDidCompleteBlock = std::function<void(pf::net::URLSession&, const TaskPtr&, const pf::ErrorPtr&)>;
  using DataTaskDidReceiveResponseBlock = std::function<pf::net::ResponseDisposition(
      pf::net::URLSession&, const TaskPtr&, const pf::net::URLResponse&)>;
  // (session, data task, download task)
  using DataTaskDidBecomeDownloadTaskBlock = std::function<void(pf::net::URLSession&, const TaskPtr&, const TaskPtr&)>;
  using DataTaskDidReceiveDataBlock = std::function<void(pf::net::URLSession&, const TaskPtr&, std::string_view)>;
  // The response to cache, or none.
  using DataTaskWillCacheResponseBlock = std::function<std::optional<pf::net::CachedURLResponse>(
      pf::net::URLSession&, const TaskPtr&, const pf::net::CachedURLResponse& proposed)>;
  // (session, download task, temporary file) → where to move the file.
  using DownloadTaskDidFinishDownloadingBlock = HTURLSessionManagerTaskDelegate::DestinationBlock;
  // (session, task, bytes written, total written, total expected)
  using DownloadTaskDidWriteDataBlock =
      std::function<void(pf::net::URLSession&, const TaskPtr&, std::int64_t, std::int64_t, std::int64_t)>;
  // (session, task, file offset, expected total bytes)
  using DownloadTaskDidResumeBlock = std::function<void(pf::net::URLSession&, const TaskPtr&, std::int64_t, std::int64_t)>;

  // A manager on the default session configuration.
  static std::shared_ptr<HTURLSessionManager> init();
  // None: the default configuration.
  static std::shared_ptr<HTURLSessionManager> initWithSessionConfiguration(
      std::optional<pf::net::URLSessionConfiguration> configuration);
  HTURLSessionManager(Tag, std::optional<pf::net::URLSessionConfiguration> configuration);
  ~HTURLSessionManager() override;

  // -- what it holds --
  const std::shared_ptr<pf::net::URLSession>& session() const { return session_; }
  // The session's delegate queue: one operation at a time.
  const std::shared_ptr<pf::OperationQueue>& operationQueue() const { return operationQueue_; }
  std::shared_ptr<HTURLResponseSerialization> responseSerializer() const;
  void setResponseSerializer(std::shared_ptr<HTURLResponseSerialization> serializer);
  std::shared_ptr<HTSecurityPolicy> securityPolicy() const;
  void setSecurityPolicy(std::shared_ptr<HTSecurityPolicy> policy);
  // The shared manager; held only, never read here.
  const std::shared_ptr<HTNetworkReachabilityManager>& reachabilityManager() const { return reachabilityManager_; }
  void setReachabilityManager(std::shared_ptr<HTNetworkReachabilityManager> m) { reachabilityManager_ = std::move(m); }
  // Null: the main queue.
  pf::dispatch::QueuePtr completionQueue() const;
  void setCompletionQueue(pf::dispatch::QueuePtr queue);
  // Empty: the group shared by every manager.
  std::optional<pf::dispatch::Group> completionGroup() const;
  void setCompletionGroup(std::optional<pf::dispatch::Group> group);
  bool attemptsToRecreateUploadTasksForBackgroundSessions() const { return recreateUploads_; }
  void setAttemptsToRecreateUploadTasksForBackgroundSessions(bool on) { recreateUploads_ = on; }

  // -- making tasks: each returns the task not yet started (call resume()),
  // or null when the session made none. `progress`, when given, receives
  // the task's progress object. --
  TaskPtr dataTaskWithRequest(const pf::net::URLRequest& request, CompletionHandler completionHandler);
  TaskPtr uploadTaskWithRequest(const pf::net::URLRequest& request, const pf::URL& fromFile, pf::ProgressPtr* progress,
                                CompletionHandler completionHandler);
  TaskPtr uploadTaskWithRequest(const pf::net::URLRequest& request, std::string fromData, pf::ProgressPtr* progress,
                                CompletionHandler completionHandler);
  TaskPtr uploadTaskWithStreamedRequest(const pf::net::URLRequest& request, pf::ProgressPtr* progress,
                                        CompletionHandler completionHandler);
  TaskPtr downloadTaskWithRequest(const pf::net::URLRequest& request, pf::ProgressPtr* progress,
                                  DownloadDestination destination, CompletionHandler completionHandler);
  // A download that goes on from resume data a cancelled one produced (see
  // pf::net::URLSession::downloadTaskWithResumeData); null when the data is
  // not resume data of this system or its file is gone.
  TaskPtr downloadTaskWithResumeData(const std::string& resumeData, pf::ProgressPtr* progress,
                                     DownloadDestination destination, CompletionHandler completionHandler);

  // The progress of a task this manager made (the same object for both);
  // null for any other task. A data task's stays at total 0.
  pf::ProgressPtr uploadProgressForTask(const TaskPtr& task) const;
  pf::ProgressPtr downloadProgressForTask(const TaskPtr& task) const;

  // The session's current tasks; each waits (at most 60 s) for the delegate
  // queue.
  Tasks tasks() const;
  Tasks dataTasks() const;
  Tasks uploadTasks() const;
  Tasks downloadTasks() const;
  // "tasks", "dataTasks", "uploadTasks" or "downloadTasks"; none for any
  // other key path.
  std::optional<Tasks> tasksForKeyPath(const std::string& keyPath) const;

  // Asks the session, on the main queue, to invalidate: cancelling its
  // tasks, or letting them finish first.
  void invalidateSessionCancelingTasks(bool cancelPendingTasks);

  // -- the settable blocks --
  void setSessionDidBecomeInvalidBlock(SessionDidBecomeInvalidBlock block);
  void setSessionDidReceiveAuthenticationChallengeBlock(SessionDidReceiveAuthenticationChallengeBlock block);
  void setDidFinishEventsForBackgroundURLSessionBlock(DidFinishEventsForBackgroundURLSessionBlock block);
  void setTaskWillPerformHTTPRedirectionBlock(TaskWillPerformHTTPRedirectionBlock block);
  void setTaskDidReceiveAuthenticationChallengeBlock(TaskDidReceiveAuthenticationChallengeBlock block);
  void setTaskNeedNewBodyStreamBlock(TaskNeedNewBodyStreamBlock block);
  void setTaskDidSendBodyDataBlock(TaskDidSendBodyDataBlock block);
  void setTaskDidCompleteBlock(TaskDidCompleteBlock block);
  void setDataTaskDidReceiveResponseBlock(DataTaskDidReceiveResponseBlock block);
  void setDataTaskDidBecomeDownloadTaskBlock(DataTaskDidBecomeDownloadTaskBlock block);
  void setDataTaskDidReceiveDataBlock(DataTaskDidReceiveDataBlock block);
  void setDataTaskWillCacheResponseBlock(DataTaskWillCacheResponseBlock block);
  void setDownloadTaskDidFinishDownloadingBlock(DownloadTaskDidFinishDownloadingBlock block);
  void setDownloadTaskDidWriteDataBlock(DownloadTaskDidWriteDataBlock block);
  void setDownloadTaskDidResumeBlock(DownloadTaskDidResumeBlock block);

  // Whether the manager handles a session delegate operation, named by its
  // selector ("URLSession:dataTask:willCacheResponse:completionHandler:").
  // Four optional ones count only while their block is set, so the session
  // keeps its own behaviour without them.
  virtual bool respondsToSelector(std::string_view selector) const;

  // -- the task-delegate table --
  std::shared_ptr<HTURLSessionManagerTaskDelegate> delegateForTask(const TaskPtr& task) const;
  // Observes the task's state and files the delegate under its identifier.
  void setDelegate(std::shared_ptr<HTURLSessionManagerTaskDelegate> delegate, const TaskPtr& task);
  void addDelegateForDataTask(const TaskPtr& task, CompletionHandler completionHandler);
  void addDelegateForUploadTask(const TaskPtr& task, pf::ProgressPtr* progress, CompletionHandler completionHandler);
  void addDelegateForDownloadTask(const TaskPtr& task, pf::ProgressPtr* progress, DownloadDestination destination,
                                  CompletionHandler completionHandler);
  void removeDelegateForTask(const TaskPtr& task);
  void removeAllDelegates();

  // A change of a task's state: posts the resume notification when the task
  // now runs, the suspend one when it is suspended; nothing when the state
  // did not change or the task is cancelling or completed.
  void observeTaskState(const TaskPtr& task, pf::net::URLSessionTaskState oldState,
                        pf::net::URLSessionTaskState newState);

  // -- the session's calls (on the delegate queue) --
  void didBecomeInvalid(pf::net::URLSession& session, const pf::ErrorPtr& error) override;
  bool respondsToSessionChallenge() const override { return true; }
  void didReceiveChallenge(pf::net::URLSession& session, const pf::net::AuthenticationChallenge& challenge,
                           ChallengeCompletion completion) override;
  void didReceiveChallenge(pf::net::URLSession& session, pf::net::URLSessionTask& task,
                           const pf::net::AuthenticationChallenge& challenge, ChallengeCompletion completion) override;
  void willPerformHTTPRedirection(pf::net::URLSession& session, pf::net::URLSessionTask& task,
                                  const pf::net::URLResponse& response, const pf::net::URLRequest& proposed,
                                  std::function<void(std::optional<pf::net::URLRequest>)> completion) override;
  void needNewBodyStream(pf::net::URLSession& session, pf::net::URLSessionTask& task,
                         std::function<void(std::shared_ptr<pf::net::BodyStream>)> completion) override;
  void didSendBodyData(pf::net::URLSession& session, pf::net::URLSessionTask& task, std::int64_t bytesSent,
                       std::int64_t totalBytesSent, std::int64_t totalBytesExpectedToSend) override;
  void didComplete(pf::net::URLSession& session, pf::net::URLSessionTask& task, const pf::ErrorPtr& error) override;
  void didReceiveResponse(pf::net::URLSession& session, pf::net::URLSessionTask& task,
                          const pf::net::URLResponse& response,
                          std::function<void(pf::net::ResponseDisposition)> completion) override;
  void didReceiveData(pf::net::URLSession& session, pf::net::URLSessionTask& task, std::string_view data) override;
  void didFinishDownloading(pf::net::URLSession& session, pf::net::URLSessionTask& task,
                            const pf::URL& location) override;
  void didWriteData(pf::net::URLSession& session, pf::net::URLSessionTask& task, std::int64_t bytesWritten,
                    std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite) override;
  // Calls the platform's sessions here never make; kept for sessions that do.
  void didBecomeDownloadTask(pf::net::URLSession& session, const TaskPtr& dataTask, const TaskPtr& downloadTask);
  void willCacheResponse(pf::net::URLSession& session, const TaskPtr& dataTask,
                         const pf::net::CachedURLResponse& proposed,
                         std::function<void(std::optional<pf::net::CachedURLResponse>)> completion);
  void didFinishEventsForBackgroundURLSession(pf::net::URLSession& session);
  // The platform's overload (on the task itself) stays the session delegate's.
  using pf::net::URLSessionDelegate::didResumeAtOffset;
  void didResumeAtOffset(pf::net::URLSession& session, const TaskPtr& downloadTask, std::int64_t fileOffset,
                         std::int64_t expectedTotalBytes);

  // "<Class: 0x..., session: ..., operationQueue: ...>"
  virtual std::string description() const;
  virtual const char* className() const { return "HTURLSessionManager"; }
  // A new manager on the same configuration; blocks, serialisers and queues
  // are not copied.
  virtual std::shared_ptr<HTURLSessionManager> copy() const;
  // The coded form: the session's configuration under "sessionConfiguration".
  virtual pf::Value encodeWithCoder() const;
  // A new manager on the coded configuration (the default one when the
  // archive holds none).
  static std::shared_ptr<HTURLSessionManager> initWithCoder(const pf::Value& archive);
  static bool supportsSecureCoding() { return true; }

 protected:
  // Makes the session and adopts the tasks it already has; run once, right
  // after construction, by every factory.
  void setUp();
  const pf::net::URLSessionConfiguration& sessionConfiguration() const { return sessionConfiguration_; }

 private:
  struct Table;
  struct Blocks;
  TaskPtr createTask(const std::function<TaskPtr()>& make);

  const pf::net::URLSessionConfiguration sessionConfiguration_;
  std::shared_ptr<pf::OperationQueue> operationQueue_;
  std::shared_ptr<pf::net::URLSession> session_;
  std::shared_ptr<HTNetworkReachabilityManager> reachabilityManager_;
  bool recreateUploads_ = false;
  // The task delegates; shared with the session's delegate so that tasks
  // still complete after the manager is gone.
  std::shared_ptr<Table> table_;
  std::unique_ptr<Blocks> blocks_;
  mutable pf::Mutex mutex_;
  std::shared_ptr<HTURLResponseSerialization> responseSerializer_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<HTSecurityPolicy> securityPolicy_ PF_GUARDED_BY(mutex_);
  pf::dispatch::QueuePtr completionQueue_ PF_GUARDED_BY(mutex_);
  std::optional<pf::dispatch::Group> completionGroup_ PF_GUARDED_BY(mutex_);
};

}  // namespace http

/*
 * Gathers what a session reports about one task and turns its end into a single delivery to the
 * caller. Body bytes, progress and the moved file's URL build up in the delegate through the
 * session's calls. didComplete then copies what it needs, so the later steps no longer touch the
 * delegate. A failed task goes straight to the completion queue, while any other passes through
 * the processing queue first, where the response is serialised. The completion handler runs before
 * the complete notification is posted.
 */
#include "http/HTURLSessionManagerTaskDelegate.h"

#include "http/HTRuntime.h"
#include "http/HTURLSessionManager.h"
#include "http/internal/HTSessionSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/OperationNotifications.h"

namespace http {

namespace internal {

// These three ask the current HTRuntime on every call, so nothing is cached here.
pf::dispatch::QueuePtr sessionCreationQueue() { return HTRuntime::current().sessionCreationQueue(); }

pf::dispatch::QueuePtr sessionProcessingQueue() { return HTRuntime::current().sessionProcessingQueue(); }

pf::dispatch::Group sessionCompletionGroup() { return HTRuntime::current().sessionCompletionGroup(); }

// The URL comes from the original request, so after a redirect observers still see the address
// first asked for. A userInfo that is not a dictionary is replaced by an empty one, but only when
// there is a URL to add.
void postTaskNotification(const char* name, const pf::net::URLSessionTaskPtr& task, pf::Value userInfo) {
  if (const auto& url = task->originalRequest().url()) {
    if (!userInfo.isDictionary()) userInfo = pf::Value::dictionary();
    userInfo.set(pf::net::kNetworkingOperationRequestURLKey, url->string());
  }
  std::string notification = name;
  // The block holds the task, so the address posted as the object stays valid until the observers
  // have run.
  pf::dispatch::async(pf::dispatch::mainQueue(), [notification, task, userInfo] {
    pf::NotificationCenter::defaultCenter().post(notification, task.get(), userInfo);
  });
}

}  // namespace internal

HTURLSessionManagerTaskDelegate::HTURLSessionManagerTaskDelegate()
    : progress_(pf::Progress::progressWithTotalUnitCount(0)) {}

void HTURLSessionManagerTaskDelegate::didSendBodyData(pf::net::URLSession&, const pf::net::URLSessionTaskPtr&,
                                                      std::int64_t, std::int64_t totalBytesSent,
                                                      std::int64_t totalBytesExpectedToSend) {
  // The session passes running totals, so they are set, not added: 10 and then 15 more bytes of
  // 100 arrive as 10 and 25, giving 10/100 and then 25/100.
  progress_->setTotalUnitCount(totalBytesExpectedToSend);
  progress_->setCompletedUnitCount(totalBytesSent);
}

void HTURLSessionManagerTaskDelegate::didReceiveData(pf::net::URLSession&, const pf::net::URLSessionTaskPtr&,
                                                     std::string_view data) {
  // The whole body stays in memory until the task completes.
  mutableData_.append(data);
}

void HTURLSessionManagerTaskDelegate::didWriteData(pf::net::URLSession&, const pf::net::URLSessionTaskPtr&,
                                                   std::int64_t, std::int64_t totalBytesWritten,
                                                   std::int64_t totalBytesExpectedToWrite) {
  progress_->setTotalUnitCount(totalBytesExpectedToWrite);
  progress_->setCompletedUnitCount(totalBytesWritten);
}

void HTURLSessionManagerTaskDelegate::didResumeAtOffset(pf::net::URLSession&, const pf::net::URLSessionTaskPtr&,
                                                        std::int64_t fileOffset, std::int64_t expectedTotalBytes) {
  // Progress starts from the bytes already on disk: offset 300 of 1000 shows 300/1000.
  progress_->setTotalUnitCount(expectedTotalBytes);
  progress_->setCompletedUnitCount(fileOffset);
}

void HTURLSessionManagerTaskDelegate::didFinishDownloading(pf::net::URLSession& session,
                                                           const pf::net::URLSessionTaskPtr& task,
                                                           const pf::URL& location) {
  // Without a destination block, or when it returns none, the URL stays empty and didComplete
  // reports the body bytes instead of a file.
  downloadFileURL_.reset();
  if (!downloadTaskDidFinishDownloading_) return;
  downloadFileURL_ = downloadTaskDidFinishDownloading_(session, task, location);
  if (!downloadFileURL_) return;
  pf::ErrorPtr error;
  if (!pf::FileManager::moveItem(location.path(), downloadFileURL_->path(), &error)) {
    pf::NotificationCenter::defaultCenter().post(HTURLSessionDownloadTaskDidFailToMoveFileNotification, task.get(),
                                                 error ? error->userInfo() : pf::Value());
  }
}

void HTURLSessionManagerTaskDelegate::didComplete(pf::net::URLSession&, const pf::net::URLSessionTaskPtr& task,
                                                  const pf::ErrorPtr& error) {
  // The strong reference keeps the manager alive through serialisation. If it is already gone, the
  // serialiser stays null and the queue and group fall back to the defaults below.
  std::shared_ptr<HTURLSessionManager> manager = manager_.lock();
  pf::Value userInfo = pf::Value::dictionary();
  std::shared_ptr<HTURLResponseSerialization> serializer;
  if (manager) {
    serializer = manager->responseSerializer();
    userInfo.set(HTNetworkingTaskDidCompleteResponseSerializerKey,
                 pf::Value(std::shared_ptr<pf::Object>(std::make_shared<HTResponseSerializerReference>(serializer))));
  }
  if (downloadFileURL_) {
    userInfo.set(HTNetworkingTaskDidCompleteAssetPathKey, downloadFileURL_->string());
  } else {
    userInfo.set(HTNetworkingTaskDidCompleteResponseDataKey, pf::Data(mutableData_.begin(), mutableData_.end()));
  }

  pf::dispatch::QueuePtr queue = manager ? manager->completionQueue() : nullptr;
  if (!queue) queue = pf::dispatch::mainQueue();
  pf::dispatch::Group group = (manager ? manager->completionGroup() : std::nullopt)
                                  .value_or(internal::sessionCompletionGroup());
  std::optional<pf::net::URLResponse> response = task->response();
  CompletionHandler handler = completionHandler_;

  auto finish = [task, queue, group, handler, response, userInfo](HTResponseObject object,
                                                                  pf::ErrorPtr error) mutable {
    // Waiting on the group covers the handler, but not the observers, since the notification takes
    // a further hop to the main queue.
    group.async(queue, [task, handler, response, object, error, userInfo] {
      if (handler) handler(response, object, error);
      internal::postTaskNotification(HTNetworkingTaskDidCompleteNotification, task, userInfo);
    });
  };

  // A transport error skips serialisation: the handler gets a nil object, even if part of the body
  // arrived.
  if (error) {
    userInfo.set(HTNetworkingTaskDidCompleteErrorKey,
                 pf::Value(std::shared_ptr<pf::Object>(std::make_shared<HTErrorReference>(error))));
    finish(HTResponseObject(), error);
    return;
  }
  std::optional<std::string> data = mutableData_;
  std::optional<pf::URL> fileURL = downloadFileURL_;
  // The queue is concurrent, so two tasks that end one after the other may reach their handlers in
  // either order.
  pf::dispatch::async(internal::sessionProcessingQueue(), [manager, serializer, response, data, fileURL, userInfo,
                                                           finish]() mutable {
    HTResponseObject object;
    pf::ErrorPtr serializationError;
    // A manager that is gone serialises nothing.
    if (manager && serializer) {
      object = serializer->responseObjectForResponse(response ? &*response : nullptr, data, &serializationError);
    }
    // For a moved download the file URL text replaces whatever the serialiser returned, but its
    // error is kept, so the handler can receive both an object and an error.
    if (fileURL) object = HTResponseObject(pf::Value(fileURL->string()));
    if (!object.isNil()) {
      userInfo.set(HTNetworkingTaskDidCompleteSerializedResponseKey,
                   !object.value().isNil()
                       ? object.value()
                       : pf::Value(std::shared_ptr<pf::Object>(std::make_shared<HTResponseObjectReference>(object))));
    }
    if (serializationError) {
      userInfo.set(HTNetworkingTaskDidCompleteErrorKey, pf::Value(std::shared_ptr<pf::Object>(
                                                            std::make_shared<HTErrorReference>(serializationError))));
    }
    // Let go of the manager here, not on the completion queue.
    manager.reset();
    finish(std::move(object), std::move(serializationError));
  });
}

}  // namespace http

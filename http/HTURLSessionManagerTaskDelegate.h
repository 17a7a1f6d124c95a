// HTURLSessionManagerTaskDelegate — what a session manager keeps for one of
// its tasks: the body bytes received so far, the upload or download
// progress, where a downloaded file was moved, and the caller's completion
// handler, which it calls (after running the manager's response serialiser)
// when the task completes.
//
// Threads: made and configured on the thread that makes the task, before the
// manager registers it; afterwards touched only by the session's delegate
// queue (one call at a time). progress() may be read from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/HTURLResponseSerialization.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Progress.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLResponse.h"
#include "platform/net/URLSession.h"

namespace http {

class HTURLSessionManager;

class HTURLSessionManagerTaskDelegate {
 public:
  // (the task's response, the serialised object or nil, the error)
  using CompletionHandler = std::function<void(const std::optional<pf::net::URLResponse>&, const HTResponseObject&,
                                               const pf::ErrorPtr&)>;
  // Where to move a downloaded file (session, task, temporary file); none
  // leaves it where the session put it (it is removed afterwards).
  using DestinationBlock = std::function<std::optional<pf::URL>(pf::net::URLSession&, const pf::net::URLSessionTaskPtr&,
                                                                 const pf::URL& location)>;

  HTURLSessionManagerTaskDelegate();

  std::shared_ptr<HTURLSessionManager> manager() const { return manager_.lock(); }
  void setManager(std::weak_ptr<HTURLSessionManager> manager) { manager_ = std::move(manager); }
  const std::string& mutableData() const { return mutableData_; }
  const pf::ProgressPtr& progress() const { return progress_; }
  void setProgress(pf::ProgressPtr progress) { progress_ = std::move(progress); }
  const std::optional<pf::URL>& downloadFileURL() const { return downloadFileURL_; }
  void setDownloadFileURL(std::optional<pf::URL> url) { downloadFileURL_ = std::move(url); }
  const DestinationBlock& downloadTaskDidFinishDownloading() const { return downloadTaskDidFinishDownloading_; }
  void setDownloadTaskDidFinishDownloading(DestinationBlock block) {
    downloadTaskDidFinishDownloading_ = std::move(block);
  }
  const CompletionHandler& completionHandler() const { return completionHandler_; }
  void setCompletionHandler(CompletionHandler handler) { completionHandler_ = std::move(handler); }

  // -- the session's calls, forwarded by the manager on the delegate queue --
  void didSendBodyData(pf::net::URLSession&, const pf::net::URLSessionTaskPtr& task, std::int64_t bytesSent,
                       std::int64_t totalBytesSent, std::int64_t totalBytesExpectedToSend);
  // Serialises the body (off the delegate queue), calls the completion
  // handler on the completion queue and then posts the task's complete
  // notification on the main queue.
  void didComplete(pf::net::URLSession&, const pf::net::URLSessionTaskPtr& task, const pf::ErrorPtr& error);
  void didReceiveData(pf::net::URLSession&, const pf::net::URLSessionTaskPtr& task, std::string_view data);
  void didFinishDownloading(pf::net::URLSession& session, const pf::net::URLSessionTaskPtr& task,
                            const pf::URL& location);
  void didWriteData(pf::net::URLSession&, const pf::net::URLSessionTaskPtr& task, std::int64_t bytesWritten,
                    std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite);
  void didResumeAtOffset(pf::net::URLSession&, const pf::net::URLSessionTaskPtr& task, std::int64_t fileOffset,
                         std::int64_t expectedTotalBytes);

 private:
  std::weak_ptr<HTURLSessionManager> manager_;
  std::string mutableData_;
  pf::ProgressPtr progress_;
  std::optional<pf::URL> downloadFileURL_;
  DestinationBlock downloadTaskDidFinishDownloading_;
  CompletionHandler completionHandler_;
};

}  // namespace http

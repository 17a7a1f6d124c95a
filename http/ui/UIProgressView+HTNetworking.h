// Progress views that follow the upload or download progress of a session
// task or a connection operation, set on the main queue.
//
// Task variants observe the task's byte counts until it completes; changes
// with nothing expected (an expected count of 0 or unknown) are not shown.
// Operation variants install a progress block on the operation that first
// calls the block it replaces; the view is held weakly.
#pragma once

#include <memory>

#include "http/HTURLConnectionOperation.h"
#include "platform/net/URLSession.h"
#include "platform/uikit/ProgressView.h"

namespace http::UIProgressViewHT {

void setProgressWithUploadProgressOfTask(const std::shared_ptr<pf::ProgressView>& view,
                                         const std::shared_ptr<pf::net::URLSessionTask>& task, bool animated);
void setProgressWithDownloadProgressOfTask(const std::shared_ptr<pf::ProgressView>& view,
                                           const std::shared_ptr<pf::net::URLSessionTask>& task, bool animated);
void setProgressWithUploadProgressOfOperation(const std::shared_ptr<pf::ProgressView>& view,
                                              const std::shared_ptr<HTURLConnectionOperation>& operation,
                                              bool animated);
void setProgressWithDownloadProgressOfOperation(const std::shared_ptr<pf::ProgressView>& view,
                                                const std::shared_ptr<HTURLConnectionOperation>& operation,
                                                bool animated);

// Whether task-driven changes animate (NO until set).
bool ht_uploadProgressAnimated(const pf::ProgressView& view);
void ht_setUploadProgressAnimated(const pf::ProgressView& view, bool animated);
bool ht_downloadProgressAnimated(const pf::ProgressView& view);
void ht_setDownloadProgressAnimated(const pf::ProgressView& view, bool animated);

}  // namespace http::UIProgressViewHT

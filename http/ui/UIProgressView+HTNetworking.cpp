#include "http/ui/UIProgressView+HTNetworking.h"

#include "http/ui/internal/HTAssociated.h"
#include "platform/foundation/Dispatch.h"

namespace http::UIProgressViewHT {
namespace {

constexpr const char* kUploadAnimatedKey = "ht_uploadProgressAnimated";
constexpr const char* kDownloadAnimatedKey = "ht_downloadProgressAnimated";

// A block that calls `previous` (when any), then shows total / expected on
// the view when something is expected.
HTURLConnectionOperation::ProgressBlock progressBlock(const std::shared_ptr<pf::ProgressView>& view,
                                                      HTURLConnectionOperation::ProgressBlock previous,
                                                      bool animated) {
  std::weak_ptr<pf::ProgressView> weakView = view;
  return [weakView, previous, animated](std::int64_t bytes, std::int64_t total, std::int64_t expected) {
    if (previous) previous(bytes, total, expected);
    if (expected < 1) return;
    pf::dispatch::async(pf::dispatch::mainQueue(), [weakView, total, expected, animated] {
      if (auto view = weakView.lock())
        view->setProgress(static_cast<float>(total) / static_cast<float>(expected), animated);
    });
  };
}

}  // namespace

bool ht_uploadProgressAnimated(const pf::ProgressView& view) { return internal::associated<bool>(view, kUploadAnimatedKey); }

void ht_setUploadProgressAnimated(const pf::ProgressView& view, bool animated) {
  internal::setAssociated(view, kUploadAnimatedKey, animated);
}

bool ht_downloadProgressAnimated(const pf::ProgressView& view) {
  return internal::associated<bool>(view, kDownloadAnimatedKey);
}

void ht_setDownloadProgressAnimated(const pf::ProgressView& view, bool animated) {
  internal::setAssociated(view, kDownloadAnimatedKey, animated);
}

void setProgressWithUploadProgressOfOperation(const std::shared_ptr<pf::ProgressView>& view,
                                              const std::shared_ptr<HTURLConnectionOperation>& operation,
                                              bool animated) {
  operation->setUploadProgressBlock(progressBlock(view, operation->uploadProgressBlock(), animated));
}

void setProgressWithDownloadProgressOfOperation(const std::shared_ptr<pf::ProgressView>& view,
                                                const std::shared_ptr<HTURLConnectionOperation>& operation,
                                                bool animated) {
  operation->setDownloadProgressBlock(progressBlock(view, operation->downloadProgressBlock(), animated));
}

}  // namespace http::UIProgressViewHT

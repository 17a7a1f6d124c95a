/*
 * Loads images into views, keeping each view's current operation as an associated value on the
 * view. A new load first cancels and forgets the old one, then tries the cache, and only on a miss
 * shows the placeholder and queues an operation. When that finishes, its blocks look the view's
 * current operation up again and act on the view only if the requests are equal. This association
 * is the one piece of state shared between starting, cancelling and finishing a load.
 */
#include "VsecSecurity/net/UIImageView+VSECNetworking.h"

#include "VsecSecurity/runtime/VsecRuntime.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/runtime/Runtime.h"

namespace vsec::VSECNetworking {
namespace {

constexpr const char* kOperationKey = "vsec.VSECNetworking.imageRequestOperation";

// The view's current load, held as an associated value.
class OperationHolder : public pf::Object {
 public:
  explicit OperationHolder(std::shared_ptr<VSECImageRequestOperation> op) : op(std::move(op)) {}
  std::shared_ptr<VSECImageRequestOperation> op;
};

}  // namespace

bool requestsEqual(const pf::net::URLRequest& a, const pf::net::URLRequest& b) {
  // All seven parts must agree: the same URL asked for with time-outs of 30 and 60 seconds counts
  // as two different requests.
  return a.url() == b.url() && a.httpMethod() == b.httpMethod() && a.headers() == b.headers() &&
         a.httpBody() == b.httpBody() && a.httpBodyStream() == b.httpBodyStream() &&
         a.cachePolicy() == b.cachePolicy() && a.timeoutInterval() == b.timeoutInterval();
}

std::shared_ptr<pf::OperationQueue> ht_sharedImageRequestOperationQueue() {
  return VsecRuntime::current().operationQueue("vsec.VSECNetworking.imageRequests",
                                               pf::OperationQueue::kDefaultMaxConcurrentOperationCount);
}

std::shared_ptr<VSECImageCache> ht_sharedImageCache() { return VsecRuntime::current().shared<VSECImageCache>(); }

std::shared_ptr<VSECImageRequestOperation> ht_imageRequestOperation(const pf::ImageView& view) {
  pf::Value v = pf::rt::associatedValue(view, kOperationKey);
  auto holder = v.objectAs<OperationHolder>();
  // A view that has no load yet, or whose load was cleared, has no holder and gives null.
  return holder ? holder->op : nullptr;
}

void ht_setImageRequestOperation(const pf::ImageView& view, std::shared_ptr<VSECImageRequestOperation> operation) {
  if (!operation) {
    pf::rt::setAssociatedValue(view, kOperationKey, pf::Value());
    return;
  }
  pf::rt::setAssociatedValue(view, kOperationKey,
                             pf::Value(std::static_pointer_cast<pf::Object>(
                                 std::make_shared<OperationHolder>(std::move(operation)))));
}

void cancelImageRequestOperation(const pf::ImageView& view) {
  PF_DCHECK_ON_MAIN_THREAD();
  // The operation is cancelled while the view still refers to it; after the clearing below, a late
  // block finds no current load and leaves the view alone.
  if (auto op = ht_imageRequestOperation(view)) op->cancel();
  ht_setImageRequestOperation(view, nullptr);
}

void setImageWithURL(const std::shared_ptr<pf::ImageView>& view, const pf::URL& url) {
  PF_DCHECK_ON_MAIN_THREAD();
  // With no placeholder the view keeps showing its present image until the new one arrives.
  setImageWithURL(view, url, nullptr);
}

void setImageWithURL(const std::shared_ptr<pf::ImageView>& view, const pf::URL& url,
                     const pf::ImagePtr& placeholderImage) {
  PF_DCHECK_ON_MAIN_THREAD();
  pf::net::URLRequest request(url);
  request.addValue("image/*", "Accept");
  setImageWithURLRequest(view, request, placeholderImage, nullptr, nullptr);
}

void setImageWithURLRequest(const std::shared_ptr<pf::ImageView>& view, const pf::net::URLRequest& request,
                            const pf::ImagePtr& placeholderImage, ImageSuccess success, ImageFailure failure) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Comes before the cache lookup so that a cached answer also retires the previous load, whose
  // late reply could otherwise replace the cached image.
  cancelImageRequestOperation(*view);
  if (pf::ImagePtr cached = ht_sharedImageCache()->cachedImageForRequest(request)) {
    ht_setImageRequestOperation(*view, nullptr);
    // A success block takes over the display: the view is not touched here, and the block must set
    // the image itself. On a cache hit it runs before this function returns.
    if (success) {
      success(std::nullopt, std::nullopt, cached);
    } else {
      view->setImage(cached);
    }
    return;
  }
  if (placeholderImage) view->setImage(placeholderImage);
  auto operation = VSECImageRequestOperation::create(request);
  // A plain pointer, compared but never dereferenced; capturing the shared_ptr in the operation's
  // own block would make the operation own itself.
  const VSECImageRequestOperation* self = operation.get();
  operation->setCompletionBlockWithSuccess(
      [view, success, self](const std::shared_ptr<SGDHTTPRequestOperation>& op, const std::any& value) {
        pf::ImagePtr image = std::any_cast<pf::ImagePtr>(value);
        std::shared_ptr<VSECImageRequestOperation> current = ht_imageRequestOperation(*view);
        // Suppose load A is replaced by load B with an equal request. If A still succeeds, its
        // image is accepted, but the identity test below keeps B registered as the current load.
        if (current && requestsEqual(op->request(), current->request())) {
          // Cleared before the caller's block runs, so a new load started inside that block is not
          // wiped afterwards.
          if (current.get() == self) ht_setImageRequestOperation(*view, nullptr);
          if (success) {
            success(op->request(), op->response(), image);
          } else if (image) {
            view->setImage(image);
          }
        }
        ht_sharedImageCache()->cacheImage(image, op->request());
      },
      [view, failure, self](const std::shared_ptr<SGDHTTPRequestOperation>& op, const pf::ErrorPtr& error) {
        std::shared_ptr<VSECImageRequestOperation> current = ht_imageRequestOperation(*view);
        if (current && requestsEqual(op->request(), current->request())) {
          // Nothing sets an image on failure, so the placeholder, if there was one, stays visible.
          if (current.get() == self) ht_setImageRequestOperation(*view, nullptr);
          if (failure) failure(op->request(), op->response(), error);
        }
      });
  ht_setImageRequestOperation(*view, operation);
  // The closure shares ownership, so the operation lives until it is started even if the view has
  // dropped it by then.
  ht_sharedImageRequestOperationQueue()->addOperation([operation] { operation->start(); });
}

}  // namespace vsec::VSECNetworking

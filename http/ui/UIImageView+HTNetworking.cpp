/*
 * Loads one image at a time into a view, using the operation in the view's slot to tell whose
 * result still counts. Both URL forms end in setImageWithURLRequest, which cancels the old load,
 * tries the cache, then fills the slot and queues the operation. On completion isCurrentLoad
 * checks the slot, the result goes to the caller's block or the view, and clearSlotIfHeld empties
 * the slot. The cache, serializer and queue shared by the views are reached under the
 * HTUIRuntimeParts mutex.
 */
#include "http/ui/UIImageView+HTNetworking.h"

#include <mutex>

#include "http/HTImageResponseSerializer.h"
#include "http/ui/internal/HTAssociated.h"
#include "http/ui/internal/HTUIRuntimeParts.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/UIKitConstants.h"

namespace http::UIImageViewHT {
namespace {

constexpr const char* kOperationKey = "ht_imageRequestOperation";
constexpr const char* kSerializerKey = "ht_imageResponseSerializer";

std::shared_ptr<HTHTTPResponseSerializer> sharedSerializer() {
  auto& parts = internal::HTUIRuntimeParts::current();
  pf::MutexLock l(parts.mutex);
  if (!parts.imageViewSerializer) parts.imageViewSerializer = HTImageResponseSerializer::serializer();
  return parts.imageViewSerializer;
}

}  // namespace

// The cache is made under the mutex, and later callers return early, so the memory warning
// observer is added once, by the caller that made the cache. That happens after the lock is
// released.
std::shared_ptr<HTImageCache> defaultImageCache() {
  auto& parts = internal::HTUIRuntimeParts::current();
  std::shared_ptr<HTImageCache> made;
  {
    pf::MutexLock l(parts.mutex);
    if (parts.defaultImageCache) return parts.defaultImageCache;
    made = parts.defaultImageCache = std::make_shared<HTImageCache>();
  }
  // Weak, so the observer does not keep the cache alive; once the cache is gone a warning does
  // nothing.
  std::weak_ptr<HTImageCache> weak = made;
  pf::NotificationCenter::defaultCenter().addObserverForName(pf::kApplicationDidReceiveMemoryWarningNotification,
                                                             nullptr, pf::dispatch::mainQueue(),
                                                             [weak](const pf::Notification&) {
                                                               if (auto c = weak.lock()) c->removeAllObjects();
                                                             });
  return made;
}

// The lock ends with the inner scope because defaultImageCache takes the same mutex.
std::shared_ptr<HTImageCacheProtocol> sharedImageCache() {
  {
    auto& parts = internal::HTUIRuntimeParts::current();
    pf::MutexLock l(parts.mutex);
    if (parts.imageViewCacheSetting) return parts.imageViewCacheSetting;
  }
  return defaultImageCache();
}

void setSharedImageCache(std::shared_ptr<HTImageCacheProtocol> cache) {
  auto& parts = internal::HTUIRuntimeParts::current();
  pf::MutexLock l(parts.mutex);
  parts.imageViewCacheSetting = std::move(cache);
}

std::shared_ptr<HTHTTPResponseSerializer> imageResponseSerializer(const pf::ImageView& view) {
  auto own = internal::associated<std::shared_ptr<HTHTTPResponseSerializer>>(view, kSerializerKey);
  return own ? own : sharedSerializer();
}

void setImageResponseSerializer(const pf::ImageView& view, std::shared_ptr<HTHTTPResponseSerializer> serializer) {
  internal::setAssociated(view, kSerializerKey, std::move(serializer));
}

pf::OperationQueue& ht_sharedImageRequestOperationQueue() {
  auto& parts = internal::HTUIRuntimeParts::current();
  pf::MutexLock l(parts.mutex);
  return internal::HTUIRuntimeParts::imageQueue(parts.imageViewQueue);
}

std::shared_ptr<HTHTTPRequestOperation> ht_imageRequestOperation(const pf::ImageView& view) {
  return internal::associated<std::shared_ptr<HTHTTPRequestOperation>>(view, kOperationKey);
}

// Just stores the pointer: an operation it replaces keeps running unless it was cancelled first.
void ht_setImageRequestOperation(const pf::ImageView& view, std::shared_ptr<HTHTTPRequestOperation> operation) {
  internal::setAssociated(view, kOperationKey, std::move(operation));
}

void cancelImageRequestOperation(const pf::ImageView& view) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (auto operation = ht_imageRequestOperation(view)) operation->cancel();
  // With the slot empty isCurrentLoad is false, so a block of the cancelled operation that still
  // runs leaves the view alone.
  ht_setImageRequestOperation(view, nullptr);
}

void setImageWithURL(const std::shared_ptr<pf::ImageView>& view, const pf::URL& url) {
  PF_DCHECK_ON_MAIN_THREAD();
  setImageWithURL(view, url, nullptr);
}

void setImageWithURL(const std::shared_ptr<pf::ImageView>& view, const pf::URL& url,
                     const pf::ImagePtr& placeholderImage) {
  PF_DCHECK_ON_MAIN_THREAD();
  pf::net::URLRequest request(url);
  request.addValue("image/*", "Accept");
  setImageWithURLRequest(view, request, placeholderImage, nullptr, nullptr);
}

namespace {

// Whether `request` is still what the view is loading: its URL is the URL
// of the request of the operation now in the view's slot.
bool isCurrentLoad(const pf::ImageView& view, const pf::net::URLRequest& request) {
  // Compares URLs, not operations: after a second load of the same URL, a late block of the first
  // still counts as current.
  auto current = ht_imageRequestOperation(view);
  return current && current->request().url() == request.url();
}

// Compares the operation itself, so a finished load does not wipe a newer one from the slot, such
// as one that the success block has just started on this view.
void clearSlotIfHeld(const pf::ImageView& view, const HTHTTPRequestOperation* operation) {
  if (ht_imageRequestOperation(view).get() == operation) ht_setImageRequestOperation(view, nullptr);
}

}  // namespace

void setImageWithURLRequest(const std::shared_ptr<pf::ImageView>& view, const pf::net::URLRequest& request,
                            const pf::ImagePtr& placeholderImage, Success success, Failure failure) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Done ahead of the cache lookup, so that an older load cannot later replace a cached image.
  cancelImageRequestOperation(*view);
  if (pf::ImagePtr cached = sharedImageCache()->cachedImageForRequest(request)) {
    if (success) {
      success(std::nullopt, std::nullopt, cached);
    } else {
      view->setImage(cached);
    }
    ht_setImageRequestOperation(*view, nullptr);
    return;
  }
  if (placeholderImage) view->setImage(placeholderImage);

  auto operation = HTHTTPRequestOperation::initWithRequest(request);
  // Fixed for this load; changing the view's serializer afterwards does not reach an operation
  // already made.
  operation->setResponseSerializer(imageResponseSerializer(*view));
  std::weak_ptr<pf::ImageView> weakView = view;
  operation->setCompletionBlockWithSuccess(
      [weakView, request, success](const std::shared_ptr<HTHTTPRequestOperation>& op, const HTResponseObject& object) {
        const pf::ImagePtr& image = object.image();
        // The locked pointer keeps the view alive to the end of this branch, through the caller's
        // block.
        if (auto view = weakView.lock(); view && isCurrentLoad(*view, request)) {
          if (success) {
            success(request, op->response(), image);
          } else if (image) {
            view->setImage(image);
          }
          clearSlotIfHeld(*view, op.get());
        }
        // Outside the view check, so the image is kept even when the view is gone. The key is the
        // request the lookup above uses, so loading it again can be answered from the cache.
        sharedImageCache()->cacheImage(image, request);
      },
      [weakView, request, failure](const std::shared_ptr<HTHTTPRequestOperation>& op, const pf::ErrorPtr& error) {
        // A load overtaken by one for another URL, or cancelled with nothing after it, fails
        // without calling the block.
        if (auto view = weakView.lock(); view && isCurrentLoad(*view, request)) {
          if (failure) failure(request, op->response(), error);
          clearSlotIfHeld(*view, op.get());
        }
      });
  // The slot has to be filled before the operation is queued, since the completion blocks treat a
  // load missing from it as out of date.
  ht_setImageRequestOperation(*view, operation);
  ht_sharedImageRequestOperationQueue().addOperation(operation);
}

}  // namespace http::UIImageViewHT

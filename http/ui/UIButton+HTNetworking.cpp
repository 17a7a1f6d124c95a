/*
 * Loads images for a button's control states through one routine, load, to which the image and
 * background setters pass their own slot name and pf::Button member function. A load cancels what
 * the slot holds and asks the cache; on a miss it stores a new operation in the slot and queues
 * it, and the completion block gives the image to the caller or the button. Operations and a
 * button's own serializer are associated with that button, while the shared serializer, cache
 * setting and queue sit in HTUIRuntimeParts under its mutex.
 */
#include "http/ui/UIButton+HTNetworking.h"

#include <mutex>
#include <string>

#include "http/HTImageResponseSerializer.h"
#include "http/ui/UIImageView+HTNetworking.h"
#include "http/ui/internal/HTAssociated.h"
#include "http/ui/internal/HTUIRuntimeParts.h"
#include "platform/foundation/SequenceChecker.h"

namespace http::UIButtonHT {
namespace {

constexpr const char* kSerializerKey = "ht_imageResponseSerializer";

// The slot of one kind of image for one state: the same key for every call
// with that state, so that storing, reading and cancelling meet.
std::string imageSlot(std::uint32_t state) {
  return "ht_imageRequestOperationKeyForState_" + std::to_string(static_cast<unsigned long>(state));
}
// The prefix differs from imageSlot's, so for state 1 the image and the background have separate
// slots and loading one does not cancel the other.
std::string backgroundSlot(std::uint32_t state) {
  return "ht_backgroundImageRequestOperationKeyForState_" + std::to_string(static_cast<unsigned long>(state));
}

// Made on first use under the mutex, so that two first callers get the same serializer.
std::shared_ptr<HTHTTPResponseSerializer> sharedSerializer() {
  auto& parts = internal::HTUIRuntimeParts::current();
  pf::MutexLock l(parts.mutex);
  if (!parts.buttonSerializer) parts.buttonSerializer = HTImageResponseSerializer::serializer();
  return parts.buttonSerializer;
}

std::shared_ptr<HTHTTPRequestOperation> slotOperation(const pf::Button& button, const std::string& slot) {
  return internal::associated<std::shared_ptr<HTHTTPRequestOperation>>(button, slot);
}

// The slot is emptied after the cancel, so a second cancel finds no operation to act on.
void cancelSlot(const pf::Button& button, const std::string& slot) {
  if (auto operation = slotOperation(button, slot)) operation->cancel();
  internal::setAssociated(button, slot, std::shared_ptr<HTHTTPRequestOperation>());
}

// Used by the URL forms of the setters; a request the caller passes in goes out with its own
// headers.
pf::net::URLRequest imageRequest(const pf::URL& url) {
  pf::net::URLRequest request(url);
  request.addValue("image/*", "Accept");
  return request;
}

// The load shared by the image and the background image: `slot` is where
// the state's operation is kept and `show` puts an image on the button.
void load(const std::shared_ptr<pf::Button>& button, const std::string& slot,
          void (pf::Button::*show)(pf::ImagePtr, std::uint32_t), std::uint32_t state,
          const pf::net::URLRequest& request, const pf::ImagePtr& placeholderImage, Success success, Failure failure) {
  // Comes before the cache lookup, so a cache hit ends the previous load as well. The completion
  // blocks below do not look at the slot, which leaves this cancel as the step that holds back an
  // older load for the same state.
  cancelSlot(*button, slot);
  if (pf::ImagePtr cached = sharedImageCache()->cachedImageForRequest(request)) {
    if (success) {
      // Runs before load returns, unlike the success call of a finished operation; the placeholder
      // is skipped and the slot stays empty.
      success(std::nullopt, std::nullopt, cached);
    } else {
      ((*button).*show)(cached, state);
    }
    return;
  }
  // Without a placeholder the button keeps the image it has until the load ends.
  if (placeholderImage) ((*button).*show)(placeholderImage, state);

  auto operation = HTHTTPRequestOperation::initWithRequest(request);
  // Chosen when the load starts: a serializer set on the button later applies from its next load
  // on.
  operation->setResponseSerializer(imageResponseSerializer(*button));
  // The operation is kept in the button's own slot, so a strong pointer in its blocks would tie
  // the button's lifetime to the operation.
  std::weak_ptr<pf::Button> weakButton = button;
  operation->setCompletionBlockWithSuccess(
      [weakButton, request, success, show, state](const std::shared_ptr<HTHTTPRequestOperation>& op,
                                                  const HTResponseObject& object) {
        auto button = weakButton.lock();
        if (!button || op->request().url() != request.url()) return;
        const pf::ImagePtr& image = object.image();
        // A success block takes over showing the image; the button is changed here just when there
        // is no block and an image came back.
        if (success) {
          success(op->request(), op->response(), image);
        } else if (image) {
          ((*button).*show)(image, state);
        }
      },
      [weakButton, request, failure](const std::shared_ptr<HTHTTPRequestOperation>& op, const pf::ErrorPtr& error) {
        if (!weakButton.lock()) return;
        auto response = op->response();
        if (!response || response->url() != request.url()) return;
        if (failure) failure(error);
      });
  // Stored before it is queued, so a cancel can find the operation from the moment it may run. The
  // conversion names the same type that slotOperation reads.
  internal::setAssociated(*button, slot, std::shared_ptr<HTHTTPRequestOperation>(operation));
  ht_sharedImageRequestOperationQueue().addOperation(operation);
}

}  // namespace

// The inner scope gives up the mutex before the image views' function is called, because that
// function takes the same mutex.
std::shared_ptr<HTImageCacheProtocol> sharedImageCache() {
  {
    auto& parts = internal::HTUIRuntimeParts::current();
    pf::MutexLock l(parts.mutex);
    if (parts.buttonCacheSetting) return parts.buttonCacheSetting;
  }
  return UIImageViewHT::sharedImageCache();
}

void setSharedImageCache(std::shared_ptr<HTImageCacheProtocol> cache) {
  auto& parts = internal::HTUIRuntimeParts::current();
  pf::MutexLock l(parts.mutex);
  parts.buttonCacheSetting = std::move(cache);
}

std::shared_ptr<HTHTTPResponseSerializer> imageResponseSerializer(const pf::Button& button) {
  auto own = internal::associated<std::shared_ptr<HTHTTPResponseSerializer>>(button, kSerializerKey);
  return own ? own : sharedSerializer();
}

void setImageResponseSerializer(const pf::Button& button, std::shared_ptr<HTHTTPResponseSerializer> serializer) {
  internal::setAssociated(button, kSerializerKey, std::move(serializer));
}

// The lock covers finding or making the queue; callers use the returned reference without it.
pf::OperationQueue& ht_sharedImageRequestOperationQueue() {
  auto& parts = internal::HTUIRuntimeParts::current();
  pf::MutexLock l(parts.mutex);
  return internal::HTUIRuntimeParts::imageQueue(parts.buttonQueue);
}

std::shared_ptr<HTHTTPRequestOperation> ht_imageRequestOperationForState(const pf::Button& button,
                                                                         std::uint32_t state) {
  return slotOperation(button, imageSlot(state));
}

// Replaces what the slot holds without cancelling it and without queueing the new operation;
// cancelSlot and load do those steps.
void ht_setImageRequestOperation(const pf::Button& button, std::shared_ptr<HTHTTPRequestOperation> operation,
                                 std::uint32_t state) {
  internal::setAssociated(button, imageSlot(state), std::move(operation));
}

std::shared_ptr<HTHTTPRequestOperation> ht_backgroundImageRequestOperationForState(const pf::Button& button,
                                                                                   std::uint32_t state) {
  return slotOperation(button, backgroundSlot(state));
}

void ht_setBackgroundImageRequestOperation(const pf::Button& button, std::shared_ptr<HTHTTPRequestOperation> operation,
                                           std::uint32_t state) {
  internal::setAssociated(button, backgroundSlot(state), std::move(operation));
}

void setImageForState(const std::shared_ptr<pf::Button>& button, std::uint32_t state, const pf::URL& url) {
  PF_DCHECK_ON_MAIN_THREAD();
  setImageForState(button, state, url, nullptr);
}

void setImageForState(const std::shared_ptr<pf::Button>& button, std::uint32_t state, const pf::URL& url,
                      const pf::ImagePtr& placeholderImage) {
  PF_DCHECK_ON_MAIN_THREAD();
  // With no blocks, load itself puts the image on the button, and a failed load leaves the
  // placeholder showing.
  setImageForState(button, state, imageRequest(url), placeholderImage, nullptr, nullptr);
}

void setImageForState(const std::shared_ptr<pf::Button>& button, std::uint32_t state,
                      const pf::net::URLRequest& request, const pf::ImagePtr& placeholderImage, Success success,
                      Failure failure) {
  PF_DCHECK_ON_MAIN_THREAD();
  load(button, imageSlot(state), &pf::Button::setImage, state, request, placeholderImage, std::move(success),
       std::move(failure));
}

void setBackgroundImageForState(const std::shared_ptr<pf::Button>& button, std::uint32_t state, const pf::URL& url) {
  PF_DCHECK_ON_MAIN_THREAD();
  setBackgroundImageForState(button, state, url, nullptr);
}

void setBackgroundImageForState(const std::shared_ptr<pf::Button>& button, std::uint32_t state, const pf::URL& url,
                                const pf::ImagePtr& placeholderImage) {
  PF_DCHECK_ON_MAIN_THREAD();
  setBackgroundImageForState(button, state, imageRequest(url), placeholderImage, nullptr, nullptr);
}

void setBackgroundImageForState(const std::shared_ptr<pf::Button>& button, std::uint32_t state,
                                const pf::net::URLRequest& request, const pf::ImagePtr& placeholderImage,
                                Success success, Failure failure) {
  PF_DCHECK_ON_MAIN_THREAD();
  load(button, backgroundSlot(state), &pf::Button::setBackgroundImage, state, request, placeholderImage,
       std::move(success), std::move(failure));
}

void cancelImageRequestOperationForState(const pf::Button& button, std::uint32_t state) {
  PF_DCHECK_ON_MAIN_THREAD();
  cancelSlot(button, imageSlot(state));
}

// Takes the same path as the start of a new load, and leaves whatever background the button shows
// in place.
void cancelBackgroundImageRequestOperationForState(const pf::Button& button, std::uint32_t state) {
  PF_DCHECK_ON_MAIN_THREAD();
  cancelSlot(button, backgroundSlot(state));
}

}  // namespace http::UIButtonHT

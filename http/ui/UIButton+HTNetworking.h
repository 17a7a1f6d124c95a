// Image loading into buttons, per control state: the image and the
// background image of each state load from a URL with an HTTP request
// operation on the buttons' own queue, answered at once from the buttons'
// image cache (by default the image views' cache) when they can be.
//
// Unlike image views, a button's finished load stays in its slot until the
// next load or cancel for that state, and its image is not cached; a
// success is matched by the finishing operation's own request URL, a
// failure by its response URL (so a failure without a response calls no
// block). Main thread only; the blocks run on the main queue and hold the
// button weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "http/HTHTTPRequestOperation.h"
#include "http/HTHTTPResponseSerializer.h"
#include "http/ui/HTImageCache.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/Button.h"

namespace http::UIButtonHT {

// Request, response and image; request and response are empty for an image
// answered from the cache.
using Success = std::function<void(const std::optional<pf::net::URLRequest>&,
                                   const std::optional<pf::net::URLResponse>&, const pf::ImagePtr&)>;
using Failure = std::function<void(const pf::ErrorPtr&)>;

// The buttons' cache: the image views' sharedImageCache until one is set
// here (null goes back to following the image views').
std::shared_ptr<HTImageCacheProtocol> sharedImageCache();
void setSharedImageCache(std::shared_ptr<HTImageCacheProtocol> cache);

// One HTImageResponseSerializer shared by all buttons until a button gets
// its own (null goes back to the shared one).
std::shared_ptr<HTHTTPResponseSerializer> imageResponseSerializer(const pf::Button& button);
void setImageResponseSerializer(const pf::Button& button, std::shared_ptr<HTHTTPResponseSerializer> serializer);

// The queue of every button's loads (default width); made once.
pf::OperationQueue& ht_sharedImageRequestOperationQueue();
std::shared_ptr<HTHTTPRequestOperation> ht_imageRequestOperationForState(const pf::Button& button, std::uint32_t state);
void ht_setImageRequestOperation(const pf::Button& button, std::shared_ptr<HTHTTPRequestOperation> operation,
                                 std::uint32_t state);
std::shared_ptr<HTHTTPRequestOperation> ht_backgroundImageRequestOperationForState(const pf::Button& button,
                                                                                   std::uint32_t state);
void ht_setBackgroundImageRequestOperation(const pf::Button& button, std::shared_ptr<HTHTTPRequestOperation> operation,
                                           std::uint32_t state);

void setImageForState(const std::shared_ptr<pf::Button>& button, std::uint32_t state, const pf::URL& url);
// Loads with "Accept: image/*" and no blocks.
void setImageForState(const std::shared_ptr<pf::Button>& button, std::uint32_t state, const pf::URL& url,
                      const pf::ImagePtr& placeholderImage);
void setImageForState(const std::shared_ptr<pf::Button>& button, std::uint32_t state,
                      const pf::net::URLRequest& request, const pf::ImagePtr& placeholderImage, Success success,
                      Failure failure);

void setBackgroundImageForState(const std::shared_ptr<pf::Button>& button, std::uint32_t state, const pf::URL& url);
void setBackgroundImageForState(const std::shared_ptr<pf::Button>& button, std::uint32_t state, const pf::URL& url,
                                const pf::ImagePtr& placeholderImage);
void setBackgroundImageForState(const std::shared_ptr<pf::Button>& button, std::uint32_t state,
                                const pf::net::URLRequest& request, const pf::ImagePtr& placeholderImage,
                                Success success, Failure failure);

void cancelImageRequestOperationForState(const pf::Button& button, std::uint32_t state);
void cancelBackgroundImageRequestOperationForState(const pf::Button& button, std::uint32_t state);

}  // namespace http::UIButtonHT

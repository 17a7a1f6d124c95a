// Image loading into image views: each view loads its image from a URL with
// an HTTP request operation on a shared queue, answered at once from the
// shared image cache when it can be, with a placeholder shown meanwhile.
// A new load on a view cancels the view's previous one.
//
// Main thread only (views live there); the loads' blocks run where the
// operation delivers them, the main queue. A load whose URL is no longer the
// view's current one changes nothing on the view, but its image is still
// cached. The blocks hold the view weakly.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "http/HTHTTPRequestOperation.h"
#include "http/HTHTTPResponseSerializer.h"
#include "http/ui/HTImageCache.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/ImageView.h"

namespace http::UIImageViewHT {

// Request, response and image; request and response are empty for an image
// answered from the cache.
using Success = std::function<void(const std::optional<pf::net::URLRequest>&,
                                   const std::optional<pf::net::URLResponse>&, const pf::ImagePtr&)>;
using Failure =
    std::function<void(const pf::net::URLRequest&, const std::optional<pf::net::URLResponse>&, const pf::ErrorPtr&)>;

// The image views' cache: the default HTImageCache (emptied on each memory
// warning) until one is set; setting null goes back to the default.
std::shared_ptr<HTImageCacheProtocol> sharedImageCache();
void setSharedImageCache(std::shared_ptr<HTImageCacheProtocol> cache);
// The default cache itself, made on first use.
std::shared_ptr<HTImageCache> defaultImageCache();

// The view's serialiser: one HTImageResponseSerializer shared by all image
// views until the view gets its own (null goes back to the shared one).
std::shared_ptr<HTHTTPResponseSerializer> imageResponseSerializer(const pf::ImageView& view);
void setImageResponseSerializer(const pf::ImageView& view, std::shared_ptr<HTHTTPResponseSerializer> serializer);

// The queue of every image view's loads (default width); made once.
pf::OperationQueue& ht_sharedImageRequestOperationQueue();
std::shared_ptr<HTHTTPRequestOperation> ht_imageRequestOperation(const pf::ImageView& view);
void ht_setImageRequestOperation(const pf::ImageView& view, std::shared_ptr<HTHTTPRequestOperation> operation);

void setImageWithURL(const std::shared_ptr<pf::ImageView>& view, const pf::URL& url);
// Loads with "Accept: image/*" and no blocks.
void setImageWithURL(const std::shared_ptr<pf::ImageView>& view, const pf::URL& url,
                     const pf::ImagePtr& placeholderImage);
// With a success block the block gets the image and the view is left alone.
void setImageWithURLRequest(const std::shared_ptr<pf::ImageView>& view, const pf::net::URLRequest& request,
                            const pf::ImagePtr& placeholderImage, Success success, Failure failure);
// Cancels the view's load and forgets it.
void cancelImageRequestOperation(const pf::ImageView& view);

}  // namespace http::UIImageViewHT

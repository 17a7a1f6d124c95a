// Image loading into image views: an image request operation per view, a
// placeholder meanwhile, answers from the shared image cache when it can,
// and a new load on a view cancels the view's previous one.
//
// Called on the main thread (views live there); the loads' blocks come back
// on the main queue. A load's outcome is matched to the view's current load
// by request equality: an old load of another request calls none of its
// blocks, but a successful old image is still cached.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "VsecSecurity/net/VSECImageCache.h"
#include "VsecSecurity/net/VSECImageRequestOperation.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/uikit/ImageView.h"

namespace vsec::VSECNetworking {

// Request, response and image; request and response are empty for an image
// answered from the cache.
using ImageSuccess = std::function<void(const std::optional<pf::net::URLRequest>&,
                                        const std::optional<pf::net::URLResponse>&, const pf::ImagePtr&)>;
using ImageFailure = std::function<void(const std::optional<pf::net::URLRequest>&,
                                        const std::optional<pf::net::URLResponse>&, const pf::ErrorPtr&)>;

void setImageWithURL(const std::shared_ptr<pf::ImageView>& view, const pf::URL& url);
// Loads with "Accept: image/*".
void setImageWithURL(const std::shared_ptr<pf::ImageView>& view, const pf::URL& url,
                     const pf::ImagePtr& placeholderImage);
void setImageWithURLRequest(const std::shared_ptr<pf::ImageView>& view, const pf::net::URLRequest& request,
                            const pf::ImagePtr& placeholderImage, ImageSuccess success, ImageFailure failure);
void cancelImageRequestOperation(const pf::ImageView& view);

std::shared_ptr<VSECImageRequestOperation> ht_imageRequestOperation(const pf::ImageView& view);
void ht_setImageRequestOperation(const pf::ImageView& view, std::shared_ptr<VSECImageRequestOperation> operation);

// The SDK runtime's image-load queue and image cache, made on first use.
std::shared_ptr<pf::OperationQueue> ht_sharedImageRequestOperationQueue();
std::shared_ptr<VSECImageCache> ht_sharedImageCache();

// Equal URL, method, header fields, body, cache policy and time-out.
bool requestsEqual(const pf::net::URLRequest& a, const pf::net::URLRequest& b);

}  // namespace vsec::VSECNetworking

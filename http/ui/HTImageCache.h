// Images kept in memory by the URL of the request that fetched them, for
// the image-view and button loaders.
//
// HTImageCacheProtocol is what a loader needs of a cache (the platform's
// protocol of the same name as the class); HTImageCache is the default one:
// keyed by the request URL's absolute text, bounded by a count (the least
// recently used image goes first, as the platform's cache evicts on its
// own). Requests with cache policy 1 (reload ignoring local data) or 4
// (reload ignoring local and remote data) are never answered from it.
// Thread-safe.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

#include "platform/foundation/Mutex.h"
#include "platform/graphics/Image.h"
#include "platform/net/URLRequest.h"

namespace http {

class HTImageCacheProtocol {
 public:
  virtual ~HTImageCacheProtocol() = default;
  virtual pf::ImagePtr cachedImageForRequest(const pf::net::URLRequest& request) = 0;
  virtual void cacheImage(const pf::ImagePtr& image, const pf::net::URLRequest& request) = 0;
};

class HTImageCache : public HTImageCacheProtocol {
 public:
  static constexpr std::size_t kDefaultCountLimit = 200;

  HTImageCache() = default;
  HTImageCache(const HTImageCache&) = delete;
  HTImageCache& operator=(const HTImageCache&) = delete;

  pf::ImagePtr cachedImageForRequest(const pf::net::URLRequest& request) override;
  // Stores only when there is an image and the request has a URL.
  void cacheImage(const pf::ImagePtr& image, const pf::net::URLRequest& request) override;

  // 0 keeps kDefaultCountLimit.
  void setCountLimit(std::size_t limit);
  std::size_t count() const;
  void removeAllObjects();

 private:
  struct Entry {
    std::string key;
    pf::ImagePtr image;
  };
  void evict() PF_REQUIRES(mutex_);

  mutable pf::Mutex mutex_;
  std::list<Entry> lru_ PF_GUARDED_BY(mutex_);  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_ PF_GUARDED_BY(mutex_);
  std::size_t countLimit_ PF_GUARDED_BY(mutex_) = kDefaultCountLimit;
};

}  // namespace http

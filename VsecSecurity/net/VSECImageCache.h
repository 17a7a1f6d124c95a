// vsec::VSECImageCache — images by the absolute URL text of their request,
// for the image-view loader. Bounded by a count and a total cost (an
// image's pixel bytes), dropping the least recently used first: the
// platform's cache evicts on its own, and this stands in for that.
//
// Thread-safe. Requests with cache policy 1 (reload ignoring local data) or
// 4 (reload ignoring local and remote data) are never answered from it, but
// their images are stored all the same.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

#include "platform/foundation/Mutex.h"
#include "platform/graphics/Image.h"
#include "platform/net/URLRequest.h"

namespace vsec {

class VSECImageCache {
 public:
  // Bounds used until a caller sets its own (0 there keeps these).
  static constexpr std::size_t kDefaultCountLimit = 200;
  static constexpr std::size_t kDefaultTotalCostLimit = 64u * 1024u * 1024u;

  VSECImageCache() = default;
  VSECImageCache(const VSECImageCache&) = delete;
  VSECImageCache& operator=(const VSECImageCache&) = delete;

  pf::ImagePtr cachedImageForRequest(const pf::net::URLRequest& request);
  void cacheImage(const pf::ImagePtr& image, const pf::net::URLRequest& request);

  // NSCache's limits; 0 means the default bound above.
  void setCountLimit(std::size_t limit);
  void setTotalCostLimit(std::size_t limit);
  std::size_t count() const;
  std::size_t totalCost() const;
  void removeAllObjects();

 private:
  struct Entry {
    std::string key;
    pf::ImagePtr image;
    std::size_t cost;
  };
  void evict() PF_REQUIRES(mutex_);

  mutable pf::Mutex mutex_;
  std::list<Entry> lru_ PF_GUARDED_BY(mutex_);  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_ PF_GUARDED_BY(mutex_);
  std::size_t countLimit_ PF_GUARDED_BY(mutex_) = 0;
  std::size_t costLimit_ PF_GUARDED_BY(mutex_) = 0;
  std::size_t totalCost_ PF_GUARDED_BY(mutex_) = 0;
};

}  // namespace vsec

/*
 * Keeps images in a recency list, with a hash index from URL text to list position. Lookups and
 * stores move an entry to the front, and evict() drops entries from the back. The list and the
 * index must hold the same keys, so both change under one hold of mutex_.
 */
#include "http/ui/HTImageCache.h"

namespace http {

pf::ImagePtr HTImageCache::cachedImageForRequest(const pf::net::URLRequest& request) {
  switch (request.cachePolicy()) {
    case pf::net::CachePolicy::ReloadIgnoringLocalCacheData:
    case pf::net::CachePolicy::ReloadIgnoringLocalAndRemoteCacheData:
      return nullptr;
    default:
      break;
  }
  if (!request.url()) return nullptr;
  pf::MutexLock l(mutex_);
  auto it = index_.find(request.url()->string());
  if (it == index_.end()) return nullptr;
  // splice relinks the node without copying it, so the iterator held in index_ stays valid.
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->image;
}

void HTImageCache::cacheImage(const pf::ImagePtr& image, const pf::net::URLRequest& request) {
  if (!image || !request.url()) return;
  std::string key = request.url()->string();
  pf::MutexLock l(mutex_);
  if (auto it = index_.find(key); it != index_.end()) {
    it->second->image = image;
    lru_.splice(lru_.begin(), lru_, it->second);
    return;
  }
  // The entry copies `key` before the next line moves it into the index.
  lru_.push_front(Entry{key, image});
  index_[std::move(key)] = lru_.begin();
  evict();
}

void HTImageCache::setCountLimit(std::size_t limit) {
  pf::MutexLock l(mutex_);
  countLimit_ = limit == 0 ? kDefaultCountLimit : limit;
  evict();
}

std::size_t HTImageCache::count() const {
  pf::MutexLock l(mutex_);
  return lru_.size();
}

void HTImageCache::removeAllObjects() {
  pf::MutexLock l(mutex_);
  lru_.clear();
  index_.clear();
}

void HTImageCache::evict() {
  while (lru_.size() > countLimit_) {
    // Index first: the key it needs lives in the list node that pop_back destroys.
    index_.erase(lru_.back().key);
    lru_.pop_back();
  }
}

}  // namespace http

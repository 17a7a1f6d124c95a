/*
 * Keeps images in a list ordered by last use, with a map from URL text to list position for quick
 * lookup. The list, the map and the running cost change together under one mutex. Storing an image
 * or changing a limit ends in evict, which trims from the old end.
 */
#include "VsecSecurity/net/VSECImageCache.h"

namespace vsec {
namespace {

// CachePolicy values the platform numbers 1 and 4.
bool ignoresCache(const pf::net::URLRequest& request) {
  auto policy = static_cast<int>(request.cachePolicy());
  return policy == 1 || policy == 4;
}

std::string keyFor(const pf::net::URLRequest& request) {
  // A request without a URL maps to an empty key, which cacheImage never stores.
  return request.url() ? request.url()->string() : std::string();
}

std::size_t costOf(const pf::ImagePtr& image) {
  pf::BitmapRef bitmap = image->bitmap();
  if (!bitmap) return 1;
  // A stride of 400 bytes and 50 rows cost 20000. Without a bitmap the cost is 1.
  return static_cast<std::size_t>(bitmap->stride()) * static_cast<std::size_t>(bitmap->height());
}

}  // namespace

pf::ImagePtr VSECImageCache::cachedImageForRequest(const pf::net::URLRequest& request) {
  if (ignoresCache(request)) return nullptr;
  pf::MutexLock l(mutex_);
  auto it = index_.find(keyFor(request));
  if (it == index_.end()) return nullptr;
  // splice moves the node without copying it, so the iterator held in index_ stays valid.
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->image;
}

void VSECImageCache::cacheImage(const pf::ImagePtr& image, const pf::net::URLRequest& request) {
  if (!image || !request.url()) return;
  std::string key = keyFor(request);
  std::size_t cost = costOf(image);
  pf::MutexLock l(mutex_);
  auto it = index_.find(key);
  if (it != index_.end()) {
    // Replacing an entry first takes its old cost off the total; this must precede the erase,
    // which destroys the entry.
    totalCost_ -= it->second->cost;
    lru_.erase(it->second);
    index_.erase(it);
  }
  lru_.push_front(Entry{key, image, cost});
  index_[key] = lru_.begin();
  totalCost_ += cost;
  evict();
}

void VSECImageCache::evict() {
  // Limits are resolved on each run, so setting 0 returns to the default at once.
  std::size_t countLimit = countLimit_ ? countLimit_ : kDefaultCountLimit;
  std::size_t costLimit = costLimit_ ? costLimit_ : kDefaultTotalCostLimit;
  // The newest entry stays even when it alone is over the cost bound.
  while (lru_.size() > 1 && (lru_.size() > countLimit || totalCost_ > costLimit)) {
    Entry& last = lru_.back();
    totalCost_ -= last.cost;
    // The index entry goes first, because last.key lives in the node that pop_back destroys.
    index_.erase(last.key);
    lru_.pop_back();
  }
}

void VSECImageCache::setCountLimit(std::size_t limit) {
  pf::MutexLock l(mutex_);
  countLimit_ = limit;
  evict();
}

void VSECImageCache::setTotalCostLimit(std::size_t limit) {
  pf::MutexLock l(mutex_);
  costLimit_ = limit;
  evict();
}

std::size_t VSECImageCache::count() const {
  pf::MutexLock l(mutex_);
  return lru_.size();
}

std::size_t VSECImageCache::totalCost() const {
  pf::MutexLock l(mutex_);
  return totalCost_;
}

void VSECImageCache::removeAllObjects() {
  pf::MutexLock l(mutex_);
  lru_.clear();
  index_.clear();
  totalCost_ = 0;
}

}  // namespace vsec

// pf::NotificationCenter — named broadcasts within the process.
//
// A post reaches every observer registered for its name (or for any name)
// and for its sender (or for any sender). Senders are identified by address
// (`const void*`), never dereferenced. Posting is synchronous: on return every
// matching callback observer has run on the posting thread, and every queue
// observer has had its call submitted to its queue.
//
// Removal guarantee: once removeObserver returns, the removed callbacks are
// not running on any other thread and are never called again — not by a post
// already in progress on another thread, nor by calls already submitted to a
// queue. (removeObserver waits for calls in progress on other threads, so an
// object may remove itself in its destructor and then be freed safely.)
// Removing from inside a callback — the callback itself or any other — does
// not wait for the call in progress on the removing thread. Consequently a
// callback must not block waiting for a thread that is removing that same
// callback.
//
// Observers may be added and removed from inside callbacks; an observer added
// during a post is not called by that post.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace pf {

struct Notification {
  std::string name;
  const void* object = nullptr;  // the sender, by identity
  Value userInfo;
};

class NotificationCenter {
 public:
  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  static NotificationCenter& defaultCenter();

  using Token = std::uint64_t;
  using Callback = std::function<void(const Notification&)>;

  // `observer` is an opaque owner key for removeObserver(observer); an empty
  // `name` matches every name; `object` filters by sender (nullptr = any).
  Token addObserver(const void* observer, std::string name, const void* object, Callback fn);
  // Calls `fn` on `queue` (a null queue: synchronously on the posting thread).
  Token addObserverForName(std::string name, const void* object, dispatch::QueuePtr queue,
                           Callback fn);

  void removeObserver(Token token);
  // Every registration made with this observer key.
  void removeObserver(const void* observer);
  // The observer's registrations for `name` (empty: any name) and `object`
  // (nullptr: any sender).
  void removeObserver(const void* observer, const std::string& name, const void* object);

  // True when a post of `name` by `object` would reach an observer now: a
  // poster whose user info is costly to build may skip a post nobody hears.
  bool hasObserver(const std::string& name, const void* object) PF_EXCLUDES(mutex_);
  // The same, counting only observers registered under another key than
  // `observer` (or under none): whether a post would reach someone else's
  // code.
  bool hasObserverOtherThan(const std::string& name, const void* object, const void* observer)
      PF_EXCLUDES(mutex_);
  void post(const std::string& name, const void* object = nullptr, Value userInfo = Value());
  void post(const Notification& notification);

 private:
  struct Entry;
  Token add(const void* observer, std::string name, const void* object, dispatch::QueuePtr queue,
            Callback fn);
  static void invoke(const std::shared_ptr<Entry>& entry, const Notification& n);
  void removeWhere(const std::function<bool(const Entry&)>& pred) PF_EXCLUDES(mutex_);

  Mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_ PF_GUARDED_BY(mutex_);
  Token nextToken_ PF_GUARDED_BY(mutex_) = 1;
};

}  // namespace pf

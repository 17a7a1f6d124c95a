/*
 * Keeps registrations in a list under one mutex and delivers a post by copying out the matching
 * ones, releasing that mutex, then calling each callback directly or through its queue. Both ways
 * end in invoke, which checks for removal under the entry's own mutex and records the calling
 * thread while the callback runs. removeWhere takes entries off the list first, then marks each
 * one and waits for the recorded threads other than its own. The center's mutex and an entry's are
 * not held together, and callbacks run under neither.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <thread>

#include "platform/foundation/Log.h"

namespace pf {

// One registration. Its own lock tracks the calls in progress, so that a
// removal can wait for them and a queued call can find out it was removed.
struct NotificationCenter::Entry {
  // The fields from here to `queue` are set in add before the entry joins the list and stay as
  // they are, so they are read without the entry's mutex.
  Token token = 0;
  const void* observer = nullptr;
  std::string name;
  const void* object = nullptr;
  dispatch::QueuePtr queue;

  Mutex mutex;
  CondVar idle;
  bool removed PF_GUARDED_BY(mutex) = false;
  std::shared_ptr<Callback> fn PF_GUARDED_BY(mutex);
  // A thread is listed once for each call it is in, so a callback that posts its own notification
  // again appears twice.
  std::vector<std::thread::id> active PF_GUARDED_BY(mutex);  // threads inside fn right now

  // Wildcards belong to the registration only: a post with a null sender reaches just the entries
  // that have no sender filter.
  bool matches(const Notification& n) const {
    return (name.empty() || name == n.name) && (object == nullptr || object == n.object);
  }
};

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: observers may be removed from static destructors.
  static NotificationCenter* center = new NotificationCenter();
  return *center;
}

NotificationCenter::Token NotificationCenter::add(const void* observer, std::string name,
                                                  const void* object, dispatch::QueuePtr queue,
                                                  Callback fn) {
  // Calling an empty std::function would throw during a post. 0 cannot be mistaken for a
  // registration, as tokens count up from 1.
  if (!fn) {
    log("NotificationCenter: an observer needs a callback");
    return 0;
  }
  auto e = std::make_shared<Entry>();
  e->observer = observer;
  e->name = std::move(name);
  e->object = object;
  e->queue = std::move(queue);
  {
    MutexLock entryLock(e->mutex);
    e->fn = std::make_shared<Callback>(std::move(fn));
  }
  MutexLock lock(mutex_);
  // The token is set before the entry is in the list, so a removal by token cannot meet an entry
  // still holding 0.
  e->token = nextToken_++;
  entries_.push_back(e);
  return e->token;
}

NotificationCenter::Token NotificationCenter::addObserver(const void* observer, std::string name,
                                                          const void* object, Callback fn) {
  return add(observer, std::move(name), object, nullptr, std::move(fn));
}

NotificationCenter::Token NotificationCenter::addObserverForName(std::string name,
                                                                 const void* object,
                                                                 dispatch::QueuePtr queue,
                                                                 Callback fn) {
  return add(nullptr, std::move(name), object, std::move(queue), std::move(fn));
}

void NotificationCenter::removeObserver(Token token) {
  removeWhere([token](const Entry& e) { return e.token == token; });
}

void NotificationCenter::removeObserver(const void* observer) {
  // Registrations made by addObserverForName all have a null key; without this return a null
  // argument would remove every one of them.
  if (!observer) return;
  removeWhere([observer](const Entry& e) { return e.observer == observer; });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name,
                                        const void* object) {
  if (!observer) return;
  // A given name or sender must equal the registered one: removing for sender X leaves this
  // observer's any-sender registration in place.
  removeWhere([&](const Entry& e) {
    return e.observer == observer && (name.empty() || e.name == name) &&
           (object == nullptr || e.object == object);
  });
}

void NotificationCenter::removeWhere(const std::function<bool(const Entry&)>& pred) {
  std::vector<std::shared_ptr<Entry>> removed;
  {
    MutexLock lock(mutex_);
    // The stable partition keeps the remaining entries in the order they were added, which is the
    // order post calls them in.
    auto split = std::stable_partition(entries_.begin(), entries_.end(),
                                       [&](const std::shared_ptr<Entry>& e) { return !pred(*e); });
    removed.assign(split, entries_.end());
    entries_.erase(split, entries_.end());
  }
  const auto self = std::this_thread::get_id();
  for (auto& e : removed) {
    std::shared_ptr<Callback> dropped;  // destroyed with no lock held
    MutexLock lock(e->mutex);
    // Set before the wait, so that invoke turns new calls away and `active` can only shrink while
    // this thread sleeps.
    e->removed = true;
    // Calls in progress on other threads finish first; one on this thread is
    // the caller itself (removal from inside a callback) and cannot be waited for.
    while (!std::all_of(e->active.begin(), e->active.end(),
                        [&](std::thread::id id) { return id == self; })) {
      e->idle.wait(e->mutex);
    }
    dropped = std::move(e->fn);
  }
}

void NotificationCenter::invoke(const std::shared_ptr<Entry>& entry, const Notification& n) {
  std::shared_ptr<Callback> fn;
  const auto self = std::this_thread::get_id();
  {
    MutexLock lock(entry->mutex);
    // The entry may have been removed after post copied it out or while its call sat in a queue.
    if (entry->removed || !entry->fn) return;
    fn = entry->fn;
    entry->active.push_back(self);
  }
  (*fn)(n);
  // Released before a waiting removal is let go, so that nothing of the
  // callback outlives removeObserver's return.
  fn.reset();
  MutexLock lock(entry->mutex);
  // Erases one mark only; an outer call of the same callback on this thread keeps its own.
  entry->active.erase(std::find(entry->active.begin(), entry->active.end(), self));
  if (entry->removed) entry->idle.notifyAll();
}

bool NotificationCenter::hasObserver(const std::string& name, const void* object) {
  Notification probe{name, object, Value()};
  MutexLock lock(mutex_);
  for (const auto& e : entries_) {
    if (e->matches(probe)) return true;
  }
  return false;
}

bool NotificationCenter::hasObserverOtherThan(const std::string& name, const void* object,
                                              const void* observer) {
  Notification probe{name, object, Value()};
  MutexLock lock(mutex_);
  for (const auto& e : entries_) {
    // With a null `observer` every entry counts, which gives the same answer as hasObserver.
    if ((!observer || e->observer != observer) && e->matches(probe)) return true;
  }
  return false;
}

void NotificationCenter::post(const std::string& name, const void* object, Value userInfo) {
  post(Notification{name, object, std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
  // The copied pointers keep entries alive and let callbacks add or remove observers without
  // disturbing this loop.
  std::vector<std::shared_ptr<Entry>> matching;
  {
    MutexLock lock(mutex_);
    for (auto& e : entries_) {
      if (e->matches(notification)) matching.push_back(e);
    }
  }
  for (auto& e : matching) {
    if (e->queue) {
      // The task holds its own copy of the notification, since the poster's may be gone when the
      // queue gets to it.
      dispatch::async(e->queue, [e, notification] { invoke(e, notification); });
    } else {
      invoke(e, notification);
    }
  }
}

}  // namespace pf

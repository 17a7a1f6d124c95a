// YWStatUser — the analytics user of this device: a per-device record that
// marks the first use on a new day and an application update. Kept by the
// event store; YWStatHelper::getUser updates it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace analytics {

struct YWStatUser {
  // Bits of userType.
  static constexpr int kNewDay = 1;
  static constexpr int kAppVersionChanged = 2;

  std::string uid;         // a new user takes the environment's deviceid
  int userType = 0;        // 0 for a new user
  std::string appVer;      // the application version last seen
  std::uint32_t tagTime = 0;  // seconds since 1970 of the last change of userType
};

// Where the user record lives (the event store). Both calls may come from
// any thread; storeUser must not call back into YWStatHelper.
class YWStatUserStore {
 public:
  virtual ~YWStatUserStore() = default;
  // The stored user, or a new one created and stored; null when the store
  // cannot be used.
  virtual std::shared_ptr<YWStatUser> loadUser() = 0;
  // Records `user` (asynchronously is fine: it is a copy).
  virtual void storeUser(const YWStatUser& user) = 0;
  // Whether the calling thread may wait for a loadUser running on another
  // thread: false where that load may itself be waiting for the calling
  // thread (the store's own queue).
  virtual bool mayWaitForLoad() const { return true; }
};

// The current runtime's store's user: its loadUser(), null when no store is
// installed or the store has none.
std::shared_ptr<YWStatUser> YWStatLoadCurrentUser();

}  // namespace analytics

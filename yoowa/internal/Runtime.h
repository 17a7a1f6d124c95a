// The SDK's process-wide state, in one object that tests can build fresh.
// The SDK runs on the main thread and takes no locks (as the facade's
// callers do); only the analytics hook is shared with other threads, under
// its own lock (and runtime() hands out the one runtime to any thread).
#pragma once

#include <memory>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "yoowa/YWProperty.h"

namespace yoowa {

class WapAuthHandler;
class YWStat;

struct Runtime {
  // The app id registered with the facade; nil until registration.
  Text registeredAppId;
  // The account of the conversation the last message from Yoowa belongs to.
  Text conversationAccount;
  // Cached device facts: 0 / -1 until read.
  double systemVersion = 0;
  int screenClass = -1;
  // The analytics app key of the SDK's statistics.
  Text statAppkey;
  // The background observer is added once per runtime.
  bool backgroundObserverAdded = false;
  pf::NotificationCenter::Token backgroundToken{};
  std::shared_ptr<WapAuthHandler> wapAuthHandler;
  // The analytics hook (YWStat::current / install); a recording one until
  // the app host installs its own.
  pf::Mutex statMutex;
  std::shared_ptr<YWStat> stat PF_GUARDED_BY(statMutex);
};

Runtime& runtime();

}  // namespace yoowa

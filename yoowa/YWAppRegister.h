// YWAppRegister — leaves a record of the app (app id, bundle identifier,
// name, icon, first and latest launch times, an optional description) in
// the registry on the shared pasteboard "yoowa_register", keyed by app id,
// beside the records of the other apps; the Yoowa app reads it. The same call
// starts the SDK's usage statistics (YWStatLink) and reports an event each
// time the app enters the background. Main thread.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/uikit/Pasteboard.h"
#include "yoowa/YWProperty.h"

namespace yoowa {

class YWAppRegister {
 public:
  static bool registerApp(const Text& appId);
  // True when the registry was written.
  static bool registerApp(const Text& appId, const Text& description);
  // Starts the statistics; the background observer is added once.
  static void startStat(const Text& appId);
  static void DidEnterBackground();
  static std::string getRegisterPasteboardName() { return "yoowa_register"; }
  // The registry, or nil (no item, data that does not parse, a root that is
  // not a dictionary).
  static pf::Value getRegisterDictionary(const std::shared_ptr<pf::Pasteboard>& board);
  // The icon file to read, or nil without an information dictionary.
  static Text getIconString();
  static pf::Dictionary buildAppDictionary(const Text& appId, const pf::Value& oldAppDictionary);
};

// The SDK's own statistics key ("IYWOP" + app id) and background event.
class YWStatLink {
 public:
  static Text ConvertYWappkey(const Text& appId);
  static void startWithAppkey(const Text& appId);
  static void onBackground();
  static Text appkey();
};

}  // namespace yoowa

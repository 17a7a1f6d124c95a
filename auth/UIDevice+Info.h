// Info — the device's marketing model name and a small dictionary of system
// and application facts. The device object belongs to the main thread; the
// dictionary is built once (under a once guard) and kept for the process.
#pragma once

#include <string>

#include "platform/foundation/Value.h"

namespace auth {

namespace Info {

// {"device", "systemName", "systemVersion", "appName", "appVersion",
// "appBuildVersion"}: texts, "" for a bundle key that is missing. Built on
// the first call; later calls return the same values.
pf::Value systemInfoDict();

// The model name of the machine identifier ("iPhone7,2" is "iPhone 6"); ""
// for one the table does not hold. Logs "----设备类型---" and the result.
std::string deviceName();

}  // namespace Info

}  // namespace auth

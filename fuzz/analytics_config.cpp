// The online configuration on hostile input: the bytes are read as a
// collection server's reply and handed to updateOnlineConfig, and applied
// as a stored record's content of each type through setConfig, on a runtime
// of its own (the holder asks no network). No crash, no exception leaves the holder, a
// reply is applied whole or not at all, and what is stored is what applies.

#include <cstdint>
#include <memory>
#include <string>

#include "analytics/YWStatConfig.h"
#include "analytics/YWStatDataConfig.h"
#include "analytics/YWStatHelper.h"
#include "analytics/YWStatRuntime.h"
#include "analytics/YWStatStore.h"
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/UserDefaults.h"

namespace {

struct DropConfigReports : analytics::YWStatErrorReporter {
  void trackError(const std::string&) override {}
  void trackException(const pf::ExceptionRecord&) override {}
};

void setUpConfigOnce() {
  static bool done = [] {
    fuzz::silenceLogs();
    fuzz::scratchFolder("analytics-config-fuzz-device", "BRENOXA_DEVICE_DIR");
    fuzz::scratchFolder("analytics-config-fuzz-home", "BRENOXA_HOME");
    pf::UserDefaults::resetStandard();
    analytics::YWStatRuntime::reset();
    // Reports are dropped: without a reporter the runtime keeps every one.
    analytics::YWStatRuntime::current().setErrorReporter(std::make_shared<DropConfigReports>());
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  setUpConfigOnce();
  analytics::YWStatRuntime& runtime = analytics::YWStatRuntime::current();
  analytics::YWStatConfig& config = runtime.config();
  config.init();
  config.setStatEnable(true);
  runtime.helper().setYWStatEnableFlag(true);
  const std::string text(reinterpret_cast<const char*>(data), size);

  // A holder of its own for each input: no record yet, so every version counts.
  {
    analytics::YWStatDataConfigHolder holder(runtime);
    pf::Value reply = pf::JSONSerialization::read(text);
    holder.updateOnlineConfig(reply);
    for (std::uint32_t type : {1u, 2u}) {
      std::shared_ptr<analytics::YWStatDataConfig> current = holder.getConfig(type);
      if (!current) continue;
      fuzz::check(current->type == type, "a record keeps its type");
      fuzz::check(pf::JSONSerialization::read(current->content).isDictionary(),
                  "an applied record's content is a JSON object");
    }
    pf::Value dict = pf::Value::dictionary();
    holder.encode(dict);
    fuzz::check(pf::JSONSerialization::isValidJSONObject(dict), "the versions encode");
  }
  for (std::uint32_t type : {1u, 2u}) {
    analytics::YWStatDataConfigHolder holder(runtime);
    auto record = std::make_shared<analytics::YWStatDataConfig>();
    record->type = type;
    record->version = 1;
    record->content = text;
    holder.setConfig(record);
    const bool object = pf::JSONSerialization::read(text).isDictionary();
    fuzz::check((holder.getConfig(type) != nullptr) == object, "applied exactly when an object");
    if (type == 2 && object) {
      const std::shared_ptr<analytics::YWStatDataConfig> app = holder.getConfig(2);
      fuzz::check(app && app->content == text, "the application record is kept");
    }
  }
  // What was stored is finished before the next input, and the table kept small.
  analytics::YWStatStore& store = runtime.store();
  pf::dispatch::sync(store.taskQueue(), [] {});
  store.updateDatabase("delete from config where type>=%d", 0);
  return 0;
}

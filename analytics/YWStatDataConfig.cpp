/*
 * Turns the configuration records in server replies into settings of the running SDK. A reply goes
 * through updateOnlineConfig to updateConfig, which decodes a record, checks its version and
 * applies it under the lock, then hands it to the store. At launch, initWithBlock feeds the stored
 * records through setConfig into the same apply step, without the version check. apply parses the
 * content text, makes the record current and changes the reporting settings; what failed is
 * returned to its caller and reported once the lock is released.
 */
#include "analytics/YWStatDataConfig.h"

#include <cctype>
#include <exception>

#include "analytics/YWStatConfig.h"
#include "analytics/YWStatEnv.h"
#include "analytics/YWStatHelper.h"
#include "analytics/YWStatStore.h"
#include "analytics/internal/Log.h"
#include "platform/foundation/JSONSerialization.h"

namespace analytics {
namespace {

constexpr const char* kHibernateKey = "__HIBERNATE__";
constexpr const char* kKillKey = "__YWStat_KILL__";

}  // namespace

// Walks both texts in step, comparing digit runs by value where both have one and single bytes
// elsewhere. "1.9" against "1.10" gives -1: the run 9 has one digit, the run 10 has two.
int YWStatCompareVersions(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      // Leading zeros are skipped but the last digit is kept, so "007" equals "7" and "0" remains
      // a run of one. The longer run is then the larger number, and equal lengths compare as text;
      // with no conversion to an integer, a run of any length cannot overflow.
      std::size_t is = i, js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
      const int c = a.compare(is, ie - is, b, js, je - js);
      if (c != 0) return c < 0 ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  // One text ended while everything before was equal, so the one with something left is higher:
  // "1.2.0" is above "1.2".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// All checks come before the first assignment, so a false return leaves the object as it was. The
// type is not part of the record; the caller sets it.
bool YWStatDataConfig::decode(const pf::Value& record) {
  if (!record.isDictionary()) return false;
  const pf::Value c = record.get("c");
  const pf::Value v = record.get("v");
  const pf::Value m = record.get("m");
  // A nil field is refused without a log line, while one of the wrong kind is named in the log.
  if (c.isNil() || v.isNil() || m.isNil()) return false;
  if (!c.isDictionary()) {
    internal::debugLogf("Not NSDictionary for decoded config content:%s", pf::Value::kindName(c.kind()));
    return false;
  }
  if (!v.isNumber()) {
    internal::debugLogf("Not NSNumber for decoded config version:%s", pf::Value::kindName(v.kind()));
    return false;
  }
  if (!m.isString()) {
    internal::debugLogf("Not NSString for decoded config md5:%s", pf::Value::kindName(m.kind()));
    return false;
  }
  md5 = m.string();
  // Kept as text because the store record carries text and apply parses text, so fresh and stored
  // records take the same path.
  content = YWStatHelper::getJson(c);
  version = static_cast<std::uint32_t>(v.integerValue());
  return true;
}

void YWStatDataConfig::encodeWithNoContent(const pf::Value& dict) const {
  if (dict.isDictionary()) dict.set("v", pf::Value(static_cast<std::uint64_t>(version)));
}

YWStatDataConfigHolder& YWStatDataConfigHolder::initSingleton(const std::function<void()>& done) {
  return YWStatRuntime::current().initConfigHolder(done);
}

YWStatDataConfigHolder* YWStatDataConfigHolder::getInstance() {
  return YWStatRuntime::current().configHolder();
}

YWStatDataConfigHolder::YWStatDataConfigHolder(YWStatRuntime& runtime) : runtime_(runtime) {}

// Uses setConfig rather than updateConfig, so a record that came from the store is not written
// back to it.
void YWStatDataConfigHolder::initWithBlock(const std::function<void()>& done) {
  runtime_.store().loadConfig([this](const YWStatDataConfigRecord& stored) {
    auto config = std::make_shared<YWStatDataConfig>();
    config->type = stored.type;
    config->version = stored.version;
    config->content = stored.content;
    config->md5 = stored.md5;
    setConfig(config);
  });
  if (done) done();
}

void YWStatDataConfigHolder::updateOnlineConfig(const pf::Value& reply) {
  if (!reply.isDictionary() || reply.has("mid")) return;
  const pf::Value cfg = reply.get("cfg");
  if (!cfg.isDictionary()) return;
  // The two records are independent: a reply may carry either one, and a refused "1" does not stop
  // "2".
  if (pf::Value sdk = cfg.get("1"); sdk.isDictionary()) updateConfig(sdk, 1);
  if (pf::Value app = cfg.get("2"); app.isDictionary()) updateConfig(app, 2);
}

void YWStatDataConfigHolder::updateConfig(const pf::Value& record, std::uint32_t type) {
  internal::debugLog("Start update configuration from YWStat's reponse content");
  auto config = std::make_shared<YWStatDataConfig>();
  if (!config->decode(record)) {
    internal::debugLogf("[ERROR]Failed to decode config for %s", record.description().c_str());
    return;
  }
  config->type = type;
  Failure failure;
  {
    // The version check and the change are one step: two replies racing
    // cannot both pass the check.
    pf::MutexLock lock(mutex_);
    const std::shared_ptr<YWStatDataConfig> current = type == 1 ? sdkCfg_ : type == 2 ? appCfg_ : nullptr;
    // No current record counts as version 0, so a first record needs at least version 1. With 5 in
    // place, another 5 is refused and 6 passes.
    const std::uint32_t local = current ? current->version : 0;
    if (!(local < config->version)) {
      internal::debugLogf("[WARN]Local has version:%d for config:%d, while remote has version:%d",
                          static_cast<int>(local), static_cast<int>(type),
                          static_cast<int>(config->version));
      return;
    }
    failure = apply(config);
  }
  report(failure);
  runtime_.store().storeConfig({config->type, config->content, config->md5, config->version});
}

void YWStatDataConfigHolder::setConfig(const std::shared_ptr<YWStatDataConfig>& config) {
  if (!config) return;
  Failure failure;
  {
    pf::MutexLock lock(mutex_);
    failure = apply(config);
  }
  // Reported outside the lock: the reporter builds and submits an event.
  report(failure);
}

// apply fills at most one of the two fields, and an empty Failure reports nothing.
void YWStatDataConfigHolder::report(const Failure& failure) {
  if (failure.error) runtime_.trackError(*failure.error);
  if (failure.exception) runtime_.trackException(*failure.exception);
}

// Runs under the caller's lock and turns an exception into a Failure, so the caller can still
// release the lock and report. Content that does not parse to a dictionary returns early, leaving
// the current record and the settings untouched.
YWStatDataConfigHolder::Failure YWStatDataConfigHolder::apply(
    const std::shared_ptr<YWStatDataConfig>& config) {
  internal::debugLog("start set config");
  Failure failure;
  try {
    pf::ErrorPtr error;
    pf::Value parsed = pf::JSONSerialization::read(config->content, &error);
    if (error || parsed.isNil()) {
      const std::string text = "Decode response config JSON error :" +
                               (error ? error->description() : std::string("(null)"));
      internal::debugLog(text);
      failure.error = text;
      return failure;
    }
    if (!parsed.isDictionary()) {
      const std::string text = std::string("Not NSDictionary for decoded response config object:") +
                               pf::Value::kindName(parsed.kind());
      internal::debugLog(text);
      failure.error = text;
      return failure;
    }
    YWStatConfig& settings = runtime_.config();
    if (config->type == 1) {
      internal::debugLogf("sdk cfg start type:%u version:%u", config->type, config->version);
      sdkCfg_ = config;
      if (pf::Value rs = parsed.get("rs"); rs.isNumber()) {
        const std::int32_t strategy = rs.intValue();
        // A strategy below 1 is ignored and the previous one stays.
        if (strategy >= 1) settings.setReportStrategy(strategy);
      }
      if (pf::Value hibernate = parsed.get(kHibernateKey); hibernate.isString()) {
        // The given version is itself included: for "2.0", SDK versions 1.9 and 2.0 stop reporting
        // and 2.1 goes on. apply only clears this switch, so a later record without the key does
        // not set it again.
        if (YWStatCompareVersions(YWStatEnv::kSdkVersion, hibernate.string()) <= 0) {
          settings.setStatEnable(false);
        }
      }
      if (pf::Value kill = parsed.get(kKillKey); kill.isDictionary()) {
        // The shared pointer must live as long as `fields`, which points into the strings of this
        // environment object.
        std::shared_ptr<const YWStatEnv> env = runtime_.helper().getEnv();
        const std::pair<const char*, const std::string*> fields[] = {
            {"sv", &env->sdk_version}, {"md", &env->modulename}, {"av", &env->app_version}};
        for (const auto& [key, own] : fields) {
          pf::Value value = kill.get(key);
          // One matching field is enough, and the match is exact text, not a version comparison:
          // "1.0" does not match "1.00".
          if (value.isString() && value.string() == *own) runtime_.helper().setYWStatEnableFlag(false);
        }
      }
    } else if (config->type == 2) {
      appCfg_ = config;
      // Replaced whole, not merged: a property absent from the new record is gone.
      appProperties_ = parsed;
    }
  } catch (...) {
    const pf::ExceptionRecord record = pf::ExceptionRecord::current();
    internal::debugLogf("Caught %s%s", record.name.c_str(), record.reason.c_str());
    failure.exception = record;
  }
  return failure;
}

// Copies the pointer under the lock, so the caller's record stays alive even if a newer one
// replaces it meanwhile.
std::shared_ptr<YWStatDataConfig> YWStatDataConfigHolder::getConfig(std::uint32_t type) const {
  pf::MutexLock lock(mutex_);
  if (type == 1) return sdkCfg_;
  if (type == 2) return appCfg_;
  return nullptr;
}

// Only the lookup needs the lock; the conversion works on the local value. Numbers come back as
// their text, while a nested object or array counts as no value.
Text YWStatDataConfigHolder::getAppProperty(const std::string& key) {
  pf::Value value;
  {
    pf::MutexLock lock(mutex_);
    value = appProperties_.get(key);
  }
  if (value.isString()) return value.string();
  if (value.isNumber()) return value.stringValue();
  return std::nullopt;
}

void YWStatDataConfigHolder::encode(const pf::Value& dict) const {
  pf::Value sdk = pf::Value::dictionary();
  pf::Value app = pf::Value::dictionary();
  {
    // One lock covers both reads, so the two versions belong to the same moment.
    pf::MutexLock lock(mutex_);
    if (sdkCfg_) sdkCfg_->encodeWithNoContent(sdk);
    if (appCfg_) appCfg_->encodeWithNoContent(app);
  }
  dict.set("cfg", pf::Value::dictionary({{"1", sdk}, {"2", app}}));
}

std::shared_ptr<YWStatDataConfig> YWStatDataConfigHolder::sdkCfg() const { return getConfig(1); }
std::shared_ptr<YWStatDataConfig> YWStatDataConfigHolder::appCfg() const { return getConfig(2); }

pf::Value YWStatDataConfigHolder::appProperties() const {
  pf::MutexLock lock(mutex_);
  return appProperties_;
}

sqlite3* YWStatDataConfigHolder::getDB() { return runtime_.store().getDB(); }
void YWStatDataConfigHolder::deleteDB() { runtime_.store().deleteDB(); }
void YWStatDataConfigHolder::closeDB() { runtime_.store().closeDB(); }

}  // namespace analytics

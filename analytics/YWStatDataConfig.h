// The online configuration that the collection server sends back with its
// replies: YWStatDataConfig is one versioned record (type 1 the SDK's
// configuration, 2 the application's properties); YWStatDataConfigHolder
// keeps the current record of each type, applies a newer one at once, has
// the event store keep it and applies the stored ones again at every launch.
//
// Threads: a record is applied as one step under the holder's lock, so that
// readers see either the old or the new values; the application properties
// may be read from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analytics/YWStatRuntime.h"
#include "analytics/YWStatTypes.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

struct sqlite3;

namespace analytics {

class YWStatDataConfig {
 public:
  // Fills content, version and md5 from a record object of a reply
  // ({"c": object, "v": number, "m": text}); false when it does not fit.
  bool decode(const pf::Value& record);
  // Sets "v" of `dict` (a dictionary) to the version.
  void encodeWithNoContent(const pf::Value& dict) const;

  std::uint32_t type = 0;     // 1 SDK, 2 application
  std::uint32_t version = 0;  // only a higher one replaces the current record
  std::string content;        // the configuration object as compact JSON
  std::string md5;            // kept and stored, never compared
};

class YWStatDataConfigHolder : public YWStatAppProperties {
 public:
  // Makes the current runtime's holder on the first call (applying the
  // stored records, then calling `done`); every call returns it.
  static YWStatDataConfigHolder& initSingleton(const std::function<void()>& done);
  // The current runtime's holder; null before initSingleton.
  static YWStatDataConfigHolder* getInstance();

  explicit YWStatDataConfigHolder(YWStatRuntime& runtime);
  // Applies each stored record as it is read, then calls `done`.
  void initWithBlock(const std::function<void()>& done);

  // Applies the "cfg" of a reply (nothing when it holds "mid").
  void updateOnlineConfig(const pf::Value& reply);
  // Applies and stores one record object of a reply when its version is higher.
  void updateConfig(const pf::Value& record, std::uint32_t type);
  // Applies a record (exceptions while applying are logged and reported).
  void setConfig(const std::shared_ptr<YWStatDataConfig>& config);
  // sdkCfg for 1, appCfg for 2, null otherwise.
  std::shared_ptr<YWStatDataConfig> getConfig(std::uint32_t type) const PF_EXCLUDES(mutex_);
  Text getAppProperty(const std::string& key) override PF_EXCLUDES(mutex_);
  // Adds "cfg": {"1": {"v": ...}, "2": {"v": ...}} (an empty object for a
  // missing record).
  void encode(const pf::Value& dict) const PF_EXCLUDES(mutex_);

  std::shared_ptr<YWStatDataConfig> sdkCfg() const PF_EXCLUDES(mutex_);
  std::shared_ptr<YWStatDataConfig> appCfg() const PF_EXCLUDES(mutex_);
  pf::Value appProperties() const PF_EXCLUDES(mutex_);

  // The event store's database file operations.
  sqlite3* getDB();
  void deleteDB();
  void closeDB();

 private:
  // What applying a record found to report (after the lock is released).
  struct Failure {
    std::optional<std::string> error;
    std::optional<pf::ExceptionRecord> exception;
  };
  Failure apply(const std::shared_ptr<YWStatDataConfig>& config) PF_REQUIRES(mutex_);
  void report(const Failure& failure);

  YWStatRuntime& runtime_;
  mutable pf::Mutex mutex_;
  std::shared_ptr<YWStatDataConfig> sdkCfg_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<YWStatDataConfig> appCfg_ PF_GUARDED_BY(mutex_);
  pf::Value appProperties_ PF_GUARDED_BY(mutex_);
};

// Compares version texts as the platform's numeric string comparison does
// (runs of digits by their value): <0, 0 or >0.
int YWStatCompareVersions(const std::string& a, const std::string& b);

}  // namespace analytics

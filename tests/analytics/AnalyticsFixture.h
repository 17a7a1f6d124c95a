// A fresh analytics runtime on a temporary app home and device directory,
// with the user record kept in memory.
#pragma once

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "analytics/YWStatRuntime.h"
#include "analytics/YWStatUser.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/TestSupport.h"

namespace analytics::testing {

// A text for comparisons: "nil" for nil.
inline std::string show(const Text& text) { return text ? *text : std::string("nil"); }

// Whether `text` is `count` characters each of `alphabet`.
inline bool allOf(const std::string& text, std::size_t count, const std::string& alphabet) {
  if (text.size() != count) return false;
  for (char c : text) {
    if (alphabet.find(c) == std::string::npos) return false;
  }
  return true;
}

// The store's user, in memory: loadUser hands out the record it holds (or
// null), storeUser records every call.
class MemoryUserStore : public YWStatUserStore {
 public:
  explicit MemoryUserStore(std::shared_ptr<YWStatUser> user = nullptr) : user_(std::move(user)) {}
  std::shared_ptr<YWStatUser> loadUser() override {
    pf::MutexLock lock(mutex_);
    ++loads_;
    if (!user_) return nullptr;
    return std::make_shared<YWStatUser>(*user_);
  }
  void storeUser(const YWStatUser& user) override {
    pf::MutexLock lock(mutex_);
    stored_.push_back(user);
  }
  std::vector<YWStatUser> stored() const {
    pf::MutexLock lock(mutex_);
    return stored_;
  }
  int loads() const {
    pf::MutexLock lock(mutex_);
    return loads_;
  }

 private:
  mutable pf::Mutex mutex_;
  std::shared_ptr<YWStatUser> user_ PF_GUARDED_BY(mutex_);
  std::vector<YWStatUser> stored_ PF_GUARDED_BY(mutex_);
  int loads_ PF_GUARDED_BY(mutex_) = 0;
};

class AnalyticsEnvironment {
 public:
  AnalyticsEnvironment() {
    ::setenv("BRENOXA_DEVICE_DIR", device_.path().c_str(), 1);
    YWStatRuntime::reset();
  }
  ~AnalyticsEnvironment() { ::unsetenv("BRENOXA_DEVICE_DIR"); }

  const std::string& devicePath() const { return device_.path(); }

  // Points the main bundle at a fresh folder whose Info.plist is `info`.
  void useBundle(const pf::Value& info) {
    bundle_ = std::make_unique<pf::testing::TempDir>();
    pf::Data bytes = pf::PropertyList::write(info, pf::PlistFormat::Xml);
    pf::testing::writeFile(bundle_->file("Info.plist"), std::string(bytes.begin(), bytes.end()));
    ::setenv("BRENOXA_RESOURCES", bundle_->path().c_str(), 1);
    pf::Bundle::resetMain();
  }
  const std::string& bundlePath() const { return bundle_->path(); }

 private:
  pf::testing::ScopedHome home_;
  pf::testing::TempDir device_;
  std::unique_ptr<pf::testing::TempDir> bundle_;
};

}  // namespace analytics::testing

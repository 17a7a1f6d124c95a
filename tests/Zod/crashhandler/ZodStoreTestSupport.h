// A crash store over a directory of its own, and records to put in it.
#pragma once

#include <memory>
#include <string>

#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/protocol/ZodExpObj.h"
#include "tests/support/TestSupport.h"

namespace zod::testing {

// The environment record keeps its settings file under the home: every test
// program here runs under a home of its own.
class StoreHome : public ::testing::Environment {
 public:
  void SetUp() override { home_ = std::make_unique<pf::testing::ScopedHome>(); }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<pf::testing::ScopedHome> home_;
};

inline std::shared_ptr<ZodExpObj> record(const std::string& hash, std::int64_t timeMs,
                                         std::int64_t cashTimeMs = 1700000000000) {
  auto r = std::make_shared<ZodExpObj>();
  r->hash = hash;
  r->time = timeMs;
  r->cashTime = cashTimeMs;
  r->crashType = "100";
  r->callStack = "0 main " + hash;
  return r;
}

// A store with no version change, over `dir`.
inline std::unique_ptr<ZodFilePersistHandler> openStore(const std::string& dir,
                                                        bool versionChanged = false) {
  auto store = std::make_unique<ZodFilePersistHandler>(dir);
  store->setVersionChangedSource([versionChanged] { return versionChanged; });
  return store;
}

}  // namespace zod::testing

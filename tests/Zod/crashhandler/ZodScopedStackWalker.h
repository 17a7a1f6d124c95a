// The shared collector's sample walk replaced for one test, and put back
// when the test ends (the other cases of the program sample for real).
#pragma once

#include <utility>

#include "Zod/crash/ZodThreadCollector.h"

namespace zod::testing {

class ScopedStackWalker {
 public:
  explicit ScopedStackWalker(ZodThreadCollector::StackWalker walker)
      : saved_(ZodThreadCollector::sharedInstance().stackWalker()) {
    ZodThreadCollector::sharedInstance().setStackWalker(std::move(walker));
  }
  ~ScopedStackWalker() { ZodThreadCollector::sharedInstance().setStackWalker(std::move(saved_)); }
  ScopedStackWalker(const ScopedStackWalker&) = delete;
  ScopedStackWalker& operator=(const ScopedStackWalker&) = delete;

 private:
  ZodThreadCollector::StackWalker saved_;
};

}  // namespace zod::testing

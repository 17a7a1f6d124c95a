// The state behind one message-table class: the language code handed to
// setupLanguage and the table chosen on first use. One per SDK runtime, read from
// the main thread and from network completions, hence the lock.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace vsec::internal {

class VOVMessageTable {
 public:
  // `choose` gets the stored language code (nothing when none was set) and
  // gives the table to use, a dictionary from key to text.
  explicit VOVMessageTable(std::function<pf::Value(const std::optional<std::string>&)> choose)
      : choose_(std::move(choose)) {}

  // Stores the code; with `dropTable` the table is chosen again on next use.
  void setLanguage(const std::string& code, bool dropTable);
  // Chooses and caches the table.
  void setup();
  // The text for `key`, or `key` itself when the table lacks it.
  std::string text(const std::string& key);
  // False when no table is cached; otherwise forgets the code and the table.
  bool destroy();

 private:
  void setupLocked() PF_REQUIRES(mutex_);

  const std::function<pf::Value(const std::optional<std::string>&)> choose_;
  pf::Mutex mutex_;
  std::optional<std::string> language_ PF_GUARDED_BY(mutex_);
  // Never changed once made: replaced whole, so readers may keep a reference.
  std::shared_ptr<const pf::Dictionary> table_ PF_GUARDED_BY(mutex_);
};

// A dictionary value from key/text pairs.
pf::Value makeMessageTable(std::initializer_list<std::pair<const char*, const char*>> entries);

}  // namespace vsec::internal

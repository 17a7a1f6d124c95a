/*
 * The table is chosen lazily: text() fills an empty cache through the same locked step as setup(),
 * and setLanguage() or destroy() can empty it again.
 */
#include "VsecSecurity/net/internal/VOVMessageTable.h"

namespace vsec::internal {

void VOVMessageTable::setLanguage(const std::string& code, bool dropTable) {
  pf::MutexLock lock(mutex_);
  language_ = code;
  if (dropTable) table_.reset();
}

void VOVMessageTable::setupLocked() {
  pf::Value chosen = choose_(language_);
  // Anything but a dictionary becomes an empty table, so the cache counts as filled and text()
  // answers with the keys.
  auto dict = chosen.dictionaryRef();
  table_ = std::make_shared<const pf::Dictionary>(dict ? *dict : pf::Dictionary{});
}

void VOVMessageTable::setup() {
  pf::MutexLock lock(mutex_);
  setupLocked();
}

std::string VOVMessageTable::text(const std::string& key) {
  std::shared_ptr<const pf::Dictionary> table;
  {
    pf::MutexLock lock(mutex_);
    if (!table_) setupLocked();
    // The shared reference keeps this table alive for the lookup after the lock is released, even
    // if another thread replaces it.
    table = table_;
  }
  const pf::Value* found = table->find(key);
  if (!found || !found->isString()) return key;
  return found->string();
}

bool VOVMessageTable::destroy() {
  pf::MutexLock lock(mutex_);
  if (!table_) return false;
  language_.reset();
  table_.reset();
  return true;
}

pf::Value makeMessageTable(std::initializer_list<std::pair<const char*, const char*>> entries) {
  pf::Dictionary dict;
  for (const auto& [key, text] : entries) dict.set(key, pf::Value(text));
  return pf::Value(std::move(dict));
}

}  // namespace vsec::internal

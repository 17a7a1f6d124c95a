/*
 * Makes an object's associated table on first use without a lock, and builds the default text form
 * from class name and address.
 */
#include "platform/foundation/Object.h"

#include <cstdio>

namespace pf {

AssociatedStorage::Table& AssociatedStorage::get(Table* (*make)()) const {
  Table* table = table_.load(std::memory_order_acquire);
  if (table) return *table;
  Table* made = make();
  // When the exchange fails it loads the winner's pointer into `table`, which is returned below.
  if (table_.compare_exchange_strong(table, made, std::memory_order_acq_rel)) return *made;
  delete made;  // another thread's table won
  return *table;
}

std::string Object::description() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
  return "<" + className() + ": " + buf + ">";
}

}  // namespace pf

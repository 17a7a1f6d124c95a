// pf::Object — base of every native object that a pf::Value can refer to
// (records, entities, SDK objects handed around as dynamic values).
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace pf {

namespace rt {
struct ClassInfo;
}

// Storage that the runtime keeps with one object (its associated values).
// It belongs to the object, not to its contents: a copied or moved-from
// object's storage is not carried over, the new object starts without any.
class AssociatedStorage {
 public:
  struct Table {
    virtual ~Table() = default;
  };

  AssociatedStorage() = default;
  AssociatedStorage(const AssociatedStorage&) noexcept {}
  AssociatedStorage& operator=(const AssociatedStorage&) noexcept { return *this; }
  ~AssociatedStorage() { delete table_.load(std::memory_order_acquire); }

  // The table, made by `make` on first use; when threads race, one table
  // wins and the others are dropped.
  Table& get(Table* (*make)()) const;

 private:
  mutable std::atomic<Table*> table_{nullptr};
};

class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;

  // The class name as the runtime knows it.
  virtual std::string className() const { return "NSObject"; }
  // Text form used in log lines: "<ClassName: 0x7f...>" unless overridden.
  virtual std::string description() const;
  // The registered field table of the object's class, if any.
  virtual const rt::ClassInfo* classInfo() const { return nullptr; }

  // The runtime's per-object storage (platform/runtime's associated values).
  const AssociatedStorage& associatedStorage() const { return associated_; }

 private:
  AssociatedStorage associated_;
};

}  // namespace pf

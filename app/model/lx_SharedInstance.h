// The machinery shared by the pending-order singletons (the lx_ classes).
//
// Each lx_ class has one shared instance, created by getInstance under a lock
// private to the class. Pages write the instances from their bridge calls
// while background queues read them, so the same class lock also guards every
// field: a getter hands out the value it finds, a setter replaces the whole
// value, and a container is copied on the way in and on the way out, so a
// container that an instance holds is never changed after it was stored and
// no reader sees a half-written one.
//
// A class lists its fields once, as an X-list of (name, Name, Kind, RecordClass)
// with Kind a pf::rt::FieldKind of a value member (Text, Number, Array, Dict,
// Record, Object) and RecordClass the record's class name or "":
//
//   #define LX_WAREHOUSE_FIELDS(X) X(warehouseId, WarehouseId, Text, "") X(dbType, DbType, Number, "")
//
//   class lx_WareHouse : public pf::Object {
//     PF_CLASS(lx_WareHouse, pf::Object)
//    public:
//     LX_WAREHOUSE_FIELDS(LX_ACCESSORS)          // warehouseId(), setWarehouseId(v)
//    private:
//     LX_SHARED_STATE(lx_WareHouse, LX_WAREHOUSE_FIELDS)
//   };
//
//   LX_FIELDS(lx_WareHouse, LX_WAREHOUSE_FIELDS)  // in the .cpp: the field table
//
// The field table reads and writes the members without the lock; it is used
// on snapshots (see LX_SHARED_STATE's snapshot()) that no other thread sees.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/model/NSObject+Wrapper.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Runtime.h"

namespace app {

namespace lx {

// What a container field hands out or takes in: a copy of its own, so that
// nobody else changes what the instance holds.
inline pf::Value detached(const pf::Value& v) {
  return (v.isArray() || v.isDictionary()) ? v.copy() : v;
}

// The accessors come as plain function pointers: the std::function
// wrappers below are then made once per class instead of once per field.
template <class Owner>
pf::rt::FieldInfo makeField(const char* name, pf::rt::FieldKind kind, const char* recordClass,
                            pf::Value (*get)(const Owner&),
                            void (*set)(Owner&, const pf::Value&)) {
  pf::rt::FieldInfo f;
  f.name = name;
  f.kind = kind;
  f.recordClass = recordClass;
  f.typeCode = pf::rt::typeCodeFor(kind, f.recordClass);
  f.get = [get](const pf::Object& o) -> pf::Value {
    const auto* self = dynamic_cast<const Owner*>(&o);
    return self ? get(*self) : pf::Value();
  };
  f.set = [set](pf::Object& o, const pf::Value& v) -> bool {
    auto* self = dynamic_cast<Owner*>(&o);
    if (!self) return false;
    set(*self, v);
    return true;
  };
  return f;
}

}  // namespace lx

// In the class body (public part): `name()` and `setName(v)` under the class lock.
#define LX_ACCESSORS(name, Name, Kind, RecordClass)                 \
  pf::Value name() const {                                          \
    ::pf::MutexLock lxGuard(classLock());                           \
    return ::app::lx::detached(state_.name);                             \
  }                                                                 \
  void set##Name(const pf::Value& value) {                          \
    pf::Value lxStored = ::app::lx::detached(value);                     \
    ::pf::MutexLock lxGuard(classLock());                           \
    state_.name = std::move(lxStored);                              \
  }

#define LX_STATE_MEMBER(name, Name, Kind, RecordClass) pf::Value name;

// In the class body: the fields, the class lock and the shared instance.
// Leaves the access at private.
#define LX_SHARED_STATE(Cls, FIELDS)                                \
 public:                                                            \
  /* A copy of this object's fields, taken under the class lock. */ \
  std::shared_ptr<Cls> snapshot() const {                           \
    auto copy = std::make_shared<Cls>();                            \
    ::pf::MutexLock lxGuard(classLock());                           \
    copy->state_ = state_;                                          \
    return copy;                                                    \
  }                                                                 \
  /* The fields as a page dictionary (unset ones the empty text). */\
  pf::Value toDictionary() const {                                  \
    return ::app::Wrapper::toDictionary(*snapshot());                    \
  }                                                                 \
                                                                    \
 private:                                                           \
  struct State {                                                    \
    FIELDS(LX_STATE_MEMBER)                                         \
  };                                                                \
  State state_;                                                     \
  static ::pf::Mutex& classLock() {                                 \
    static ::pf::NoDestructor<::pf::Mutex> lxLock;                  \
    return *lxLock;                                                 \
  }                                                                 \
  static std::shared_ptr<Cls>& sharedSlot() PF_REQUIRES(classLock()) { \
    static ::pf::NoDestructor<std::shared_ptr<Cls>> lxShared;       \
    return *lxShared;                                               \
  }

#define LX_FIELD_INFO(name, Name, Kind, RecordClass)                                      \
  ::app::lx::makeField<PfSelf>(                                                                \
      #name, ::pf::rt::FieldKind::Kind, RecordClass,                                      \
      +[](const PfSelf& self) -> pf::Value { return self.state_.name; },                  \
      +[](PfSelf& self, const pf::Value& value) { self.state_.name = value; }),

// In a .cpp: the class's field table, fields in list order.
#define LX_FIELDS(Cls, FIELDS)                                                            \
  const ::pf::rt::ClassInfo& Cls::classInfoStatic() {                                     \
    using PfSelf = Cls;                                                                   \
    static const ::pf::NoDestructor<::pf::rt::ClassInfo> info(                            \
        #Cls, ::pf::rt::detail::superclassInfo<typename PfSelf::PfSuperclass>(),          \
        std::vector<::pf::rt::FieldInfo>{FIELDS(LX_FIELD_INFO)},                          \
        ::pf::rt::detail::factoryFor<PfSelf>());                                          \
    return *info;                                                                         \
  }

// In a .cpp: getInstance (creates the shared instance under the class lock
// when there is none) and existingInstance (the shared instance or null,
// never creating one).
#define LX_DEFINE_INSTANCE_OPS(Cls)                                 \
  std::shared_ptr<Cls> Cls::getInstance() {                         \
    ::pf::MutexLock lxGuard(classLock());                           \
    auto& slot = sharedSlot();                                      \
    if (!slot) slot = std::make_shared<Cls>();                      \
    return slot;                                                    \
  }                                                                 \
  std::shared_ptr<Cls> Cls::existingInstance() {                    \
    ::pf::MutexLock lxGuard(classLock());                           \
    return sharedSlot();                                            \
  }

// In the class body (public part): the declarations of the above.
#define LX_DECLARE_INSTANCE_OPS(Cls)                                \
  static std::shared_ptr<Cls> getInstance();                        \
  static std::shared_ptr<Cls> existingInstance();

}  // namespace app

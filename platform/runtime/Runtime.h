// pf::rt — the object runtime: classes found by name, and the field tables
// through which records and entities are read and written by field name.
//
// A class takes part by deriving (directly or not) from pf::Object, naming
// itself with PF_CLASS in its body and listing its fields with PF_FIELDS in a
// .cpp file:
//
//   class Product : public BaseModel {
//     PF_CLASS(Product, BaseModel)
//    public:
//     pf::Value productId;      // a Value member: any value, declared kind Text
//     float price = 0;          // a native member: converts what is put in it
//     std::int64_t PV = 0;
//     pf::Value consumer;       // a record of class Person
//   };
//
//   PF_FIELDS(Product,
//     PF_FIELD(productId, Text),
//     PF_FIELD(price, Float),
//     PF_FIELD(PV, Int64),
//     PF_RECORD_FIELD(consumer, Person))
//
// A class whose superclass is pf::Object itself (no field table) is a root
// class: its ClassInfo has no superclass. Classes are found by name only once
// registered (rt::registerClass<Product>()), which later code does from an
// explicit registration function: static initialisers in static libraries are
// dropped by the linker.
//
// Field values:
//   * Value members (kinds Text, Number, Array, Dict, Date, Data, Record,
//     Object)
//     hold whatever is put in them, unchanged: the declared kind only decides
//     the type code. A number given for a text field stays a number.
//   * Native members (Int32, Int64, UInt64, Float, Double, Bool) convert what
//     is put in them with Value's accessors ("12" -> 12, 3.7 -> 3 for an
//     integer, "true" -> true; nil, null and containers -> 0). Read back, they
//     are numbers of their own kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace pf::rt {

enum class FieldKind {
  // Value members: hold any value unchanged.
  Text,
  Number,
  Array,
  Dict,
  Date,
  Data,
  Record,  // a record of a named class (FieldInfo::recordClass)
  Object,  // any object
  // Native members: convert what is put in them.
  Int32,
  Int64,
  UInt64,
  Float,
  Double,
  Bool,
};

constexpr bool isNativeKind(FieldKind kind) {
  switch (kind) {
    case FieldKind::Int32:
    case FieldKind::Int64:
    case FieldKind::UInt64:
    case FieldKind::Float:
    case FieldKind::Double:
    case FieldKind::Bool:
      return true;
    default:
      return false;
  }
}
const char* fieldKindName(FieldKind kind);
// The platform's type code of a field of that kind: "@\"NSString\"",
// "@\"NSNumber\"", "@\"NSArray\"", "@\"NSDictionary\"", "@\"NSDate\"",
// "@\"NSData\"", "@\"<recordClass>\"", "@", "i", "q", "Q", "f", "d", "B".
std::string typeCodeFor(FieldKind kind, const std::string& recordClass = "");

struct FieldInfo {
  std::string name;
  FieldKind kind = FieldKind::Object;
  std::string recordClass;  // the class name of a Record field, else ""
  std::string typeCode;
  // Reads the field of an object of the owning class (or a subclass); nil for
  // any other object.
  std::function<Value(const pf::Object&)> get;
  // Writes it (native kinds convert); false for an object of another class.
  std::function<bool(pf::Object&, const Value&)> set;

  bool isNative() const { return isNativeKind(kind); }
  // The attribute text the platform's runtime records for a declared
  // property: comma-separated, the type attribute first ("T" + type code),
  // then the ownership ("&" for object kinds), "N" (nonatomic) and the
  // backing variable ("V_" + name): `T@"NSDate",&,N,V_created`, `TB,N,V_on`.
  std::string attributes() const;
};

struct ClassInfo {
  using Factory = std::function<std::shared_ptr<pf::Object>()>;

  // `name` may be qualified ("app::Product"): only its last component is kept.
  ClassInfo(std::string name, const ClassInfo* superclass, std::vector<FieldInfo> fields,
            Factory factory);
  ClassInfo(const ClassInfo&) = delete;
  ClassInfo& operator=(const ClassInfo&) = delete;

  std::string name;
  const ClassInfo* superclass = nullptr;  // null for a root class
  std::vector<FieldInfo> fields;          // own fields, in declaration order
  Factory factory;                        // null when the class cannot be made empty

  // A new empty instance, or null when the class has no factory.
  std::shared_ptr<pf::Object> create() const;

  const FieldInfo* ownField(std::string_view fieldName) const;
  // Own fields first, then up the superclass chain.
  const FieldInfo* field(std::string_view fieldName) const;
  std::vector<std::string> ownFieldNames() const;
  // Every field, superclass first; a field declared again lower down takes
  // the place of the one it hides.
  std::vector<const FieldInfo*> allFields() const;
  // True when `other` is this class or one of its ancestors.
  bool isSubclassOf(const ClassInfo& other) const;
  bool isSubclassOf(std::string_view className) const;
};

// ---- registry (thread-safe) ----

// Registers `info` and its superclasses under their names. The ClassInfo must
// outlive the registry (the PF_FIELDS tables are never destroyed).
// Registering the same class again is harmless; a different class under a
// name already taken is refused (false, with a log line).
bool registerClass(const ClassInfo& info);
template <class T>
bool registerClass() {
  return registerClass(T::classInfoStatic());
}
const ClassInfo* classNamed(std::string_view name);
// A new instance of the named class; null when unknown or not makeable.
std::shared_ptr<pf::Object> createInstance(std::string_view className);

// ---- facets: what other libraries know of a class, under the same name ----
//
// The object store keeps a managed object's factory here and the store layer
// an entity class's hooks, so there is one registry of classes by name. A
// facet is one value per (class name, facet type); setting it again replaces
// it. The name need not belong to a registered ClassInfo.
void setClassFacet(std::string_view className, std::type_index facet,
                   std::shared_ptr<const void> value);
std::shared_ptr<const void> classFacet(std::string_view className, std::type_index facet);
template <class F>
void setClassFacet(std::string_view className, F value) {
  setClassFacet(className, std::type_index(typeid(F)), std::make_shared<const F>(std::move(value)));
}
// The facet of type F, or null.
template <class F>
std::shared_ptr<const F> classFacet(std::string_view className) {
  return std::static_pointer_cast<const F>(classFacet(className, std::type_index(typeid(F))));
}

// ---- key-value access on the field tables ----

// The field's value; nil for an unknown key or an object without a table.
Value valueForKey(const pf::Object& object, std::string_view key);
// Sets the field; false (nothing changed) for an unknown key.
bool setValueForKey(pf::Object& object, std::string_view key, const Value& value);

// The value at a dotted key path ("propertyArrayMap.items"): the first key is
// read from the object; each further key from the value reached so far, a
// dictionary's entry or an object's field. Nil as soon as a step has nothing.
Value valueForKeyPath(const pf::Object& object, std::string_view keyPath);

// ---- associated values: kept with one object for its lifetime ----
//
// Safe from any thread (each object's values sit behind a lock of their
// own). Setting nil removes the key.
Value associatedValue(const pf::Object& object, std::string_view key);
void setAssociatedValue(const pf::Object& object, std::string key, Value value);
// The value under `key`, first set to `make()` when there is none; one
// atomic step, so racing callers all get the same value.
Value associatedValue(const pf::Object& object, std::string key,
                      const std::function<Value()>& make);

// ---- machinery behind the macros ----
namespace detail {

template <class T>
const ClassInfo* superclassInfo() {
  if constexpr (requires { T::classInfoStatic(); }) {
    return &T::classInfoStatic();
  } else {
    return nullptr;
  }
}

template <class T>
ClassInfo::Factory factoryFor() {
  if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
    return [] { return std::static_pointer_cast<pf::Object>(std::make_shared<T>()); };
  } else {
    return nullptr;
  }
}

template <class M>
struct MemberPointerTraits;
template <class C, class T>
struct MemberPointerTraits<T C::*> {
  using Class = C;
  using Type = T;
};

template <class T>
constexpr bool kindMatches(FieldKind kind) {
  if constexpr (std::is_same_v<T, Value>) {
    return !isNativeKind(kind);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return kind == FieldKind::Int32;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return kind == FieldKind::Int64;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return kind == FieldKind::UInt64;
  } else if constexpr (std::is_same_v<T, float>) {
    return kind == FieldKind::Float;
  } else if constexpr (std::is_same_v<T, double>) {
    return kind == FieldKind::Double;
  } else if constexpr (std::is_same_v<T, bool>) {
    return kind == FieldKind::Bool;
  } else {
    return false;
  }
}

template <class T>
void assignConverted(T& member, const Value& v) {
  if constexpr (std::is_same_v<T, Value>) {
    member = v;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    member = v.intValue();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    member = v.integerValue();
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    member = v.unsignedLongLongValue();
  } else if constexpr (std::is_same_v<T, float>) {
    member = v.floatValue();
  } else if constexpr (std::is_same_v<T, double>) {
    member = v.doubleValue();
  } else if constexpr (std::is_same_v<T, bool>) {
    member = v.boolValue();
  }
}

// A field over the data member `Member` of `Owner`. With a `Setter` (a member
// function of Owner taking a Value), writes go through it instead of straight
// into the member.
template <class Owner, auto Member, auto Setter = nullptr>
FieldInfo makeField(const char* name, FieldKind kind, std::string recordClass = "") {
  using M = typename MemberPointerTraits<decltype(Member)>::Type;
  static_assert(std::is_same_v<M, Value> || std::is_same_v<M, std::int32_t> ||
                    std::is_same_v<M, std::int64_t> || std::is_same_v<M, std::uint64_t> ||
                    std::is_same_v<M, float> || std::is_same_v<M, double> ||
                    std::is_same_v<M, bool>,
                "a field member is a pf::Value or one of int32_t, int64_t, uint64_t, float, "
                "double, bool");
  FieldInfo f;
  f.name = name;
  f.kind = kind;
  f.recordClass = std::move(recordClass);
  f.typeCode = typeCodeFor(kind, f.recordClass);
  // Stored as plain function pointers: std::function is then instantiated
  // once per signature rather than once per field, which was most of what a
  // class's field table cost to compile.
  f.get = +[](const pf::Object& o) -> Value {
    const auto* self = dynamic_cast<const Owner*>(&o);
    if (!self) return Value();
    return Value(self->*Member);
  };
  f.set = +[](pf::Object& o, const Value& v) -> bool {
    auto* self = dynamic_cast<Owner*>(&o);
    if (!self) return false;
    if constexpr (std::is_same_v<decltype(Setter), std::nullptr_t>) {
      assignConverted(self->*Member, v);
    } else {
      (self->*Setter)(v);
    }
    return true;
  };
  return f;
}

}  // namespace detail
}  // namespace pf::rt

// In the class body: declares className(), classInfo() and the static
// classInfoStatic() (defined by PF_FIELDS). Leaves the access at private.
#define PF_CLASS(Cls, Super)                                                         \
 public:                                                                             \
  using PfSuperclass = Super;                                                        \
  static const ::pf::rt::ClassInfo& classInfoStatic();                               \
  const ::pf::rt::ClassInfo* classInfo() const override { return &classInfoStatic(); } \
  std::string className() const override { return classInfoStatic().name; }          \
                                                                                     \
 private:

// In a .cpp: the class's field table, built once on first use and never
// destroyed (another thread may read it while the process exits).
#define PF_FIELDS(Cls, ...)                                                          \
  const ::pf::rt::ClassInfo& Cls::classInfoStatic() {                                \
    using PfSelf = Cls;                                                              \
    static const ::pf::NoDestructor<::pf::rt::ClassInfo> info(                       \
        #Cls, ::pf::rt::detail::superclassInfo<typename PfSelf::PfSuperclass>(),     \
        std::vector<::pf::rt::FieldInfo>{__VA_ARGS__},                               \
        ::pf::rt::detail::factoryFor<PfSelf>());                                     \
    return *info;                                                                    \
  }

// A field of a kind other than Record. The kind must fit the member: a
// pf::Value for Text/Number/Array/Dict/Date/Object, the matching C++ type for
// the native kinds (checked at compile time).
#define PF_FIELD(member, Kind)                                                       \
  ([] {                                                                              \
    using M = decltype(PfSelf::member);                                              \
    static_assert(::pf::rt::detail::kindMatches<M>(::pf::rt::FieldKind::Kind),       \
                  "PF_FIELD kind does not fit the member's type");                   \
    static_assert(::pf::rt::FieldKind::Kind != ::pf::rt::FieldKind::Record,          \
                  "use PF_RECORD_FIELD for a record field");                         \
    return ::pf::rt::detail::makeField<PfSelf, &PfSelf::member>(                     \
        #member, ::pf::rt::FieldKind::Kind);                                         \
  }())

// A pf::Value field declared as a record of class RecordCls.
#define PF_RECORD_FIELD(member, RecordCls)                                           \
  ([] {                                                                              \
    static_assert(std::is_same_v<decltype(PfSelf::member), ::pf::Value>,             \
                  "a record field is a pf::Value member");                           \
    return ::pf::rt::detail::makeField<PfSelf, &PfSelf::member>(                     \
        #member, ::pf::rt::FieldKind::Record, #RecordCls);                           \
  }())

// A field whose writes by name go through a setter of the class
// (`void setX(const pf::Value&)`) rather than straight into the member.
#define PF_FIELD_WITH_SETTER(member, Kind, setterName)                               \
  ([] {                                                                              \
    using M = decltype(PfSelf::member);                                              \
    static_assert(::pf::rt::detail::kindMatches<M>(::pf::rt::FieldKind::Kind),       \
                  "PF_FIELD kind does not fit the member's type");                   \
    return ::pf::rt::detail::makeField<PfSelf, &PfSelf::member, &PfSelf::setterName>( \
        #member, ::pf::rt::FieldKind::Kind);                                         \
  }())

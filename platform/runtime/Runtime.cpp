/*
 * Gives objects run-time lookup of classes and fields by name, in the style of the Objective-C
 * runtime's key-value coding. Class descriptions form a chain through their superclass pointers,
 * and field lookups walk it from the most derived class upwards. A process-wide table behind one
 * mutex maps class names to those descriptions, so a class must be registered before it can be
 * found or created by name. Key access instead starts from the description the object itself hands
 * out and needs no registration. Values attached to a single object live in a table of its own
 * with its own lock.
 */
#include "platform/runtime/Runtime.h"

#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"

namespace pf::rt {

const char* fieldKindName(FieldKind kind) {
  switch (kind) {
    case FieldKind::Text: return "text";
    case FieldKind::Number: return "number";
    case FieldKind::Array: return "array";
    case FieldKind::Dict: return "dict";
    case FieldKind::Date: return "date";
    case FieldKind::Data: return "data";
    case FieldKind::Record: return "record";
    case FieldKind::Object: return "object";
    case FieldKind::Int32: return "int32";
    case FieldKind::Int64: return "int64";
    case FieldKind::UInt64: return "uint64";
    case FieldKind::Float: return "float32";
    case FieldKind::Double: return "float64";
    case FieldKind::Bool: return "bool";
  }
  return "object";
}

// The codes follow Objective-C type encodings: an object is @ with its class name in quotes, a
// scalar is one letter. A record without a class name falls back to the plain @ of an untyped
// object.
std::string typeCodeFor(FieldKind kind, const std::string& recordClass) {
  switch (kind) {
    case FieldKind::Text: return "@\"NSString\"";
    case FieldKind::Number: return "@\"NSNumber\"";
    case FieldKind::Array: return "@\"NSArray\"";
    case FieldKind::Dict: return "@\"NSDictionary\"";
    case FieldKind::Date: return "@\"NSDate\"";
    case FieldKind::Data: return "@\"NSData\"";
    case FieldKind::Record: return recordClass.empty() ? "@" : "@\"" + recordClass + "\"";
    case FieldKind::Object: return "@";
    case FieldKind::Int32: return "i";
    case FieldKind::Int64: return "q";
    case FieldKind::UInt64: return "Q";
    case FieldKind::Float: return "f";
    case FieldKind::Double: return "d";
    case FieldKind::Bool: return "B";
  }
  return "@";
}

// Builds an Objective-C style property attribute string: T and the type code, & for a retained
// object, N for nonatomic, V and the backing variable. A native field "count" with code i gives
// "Ti,N,V_count"; a non-native one also has ",&" after its type.
std::string FieldInfo::attributes() const {
  std::string text = "T" + typeCode;
  if (!isNative()) text += ",&";
  return text + ",N,V_" + name;
}

namespace {

// Keeps what follows the last "::", so "a::b::Item" becomes "Item". Classes of the same short name
// in two namespaces therefore compete for one registry entry.
std::string unqualified(std::string name) {
  auto pos = name.rfind("::");
  if (pos != std::string::npos) name.erase(0, pos + 2);
  return name;
}

}  // namespace

ClassInfo::ClassInfo(std::string className, const ClassInfo* super, std::vector<FieldInfo> ownFields,
                     Factory make)
    : name(unqualified(std::move(className))),
      superclass(super),
      fields(std::move(ownFields)),
      factory(std::move(make)) {}

std::shared_ptr<pf::Object> ClassInfo::create() const {
  return factory ? factory() : nullptr;
}

// The result points into the fields vector, so it holds only while this ClassInfo lives and its
// fields are not changed.
const FieldInfo* ClassInfo::ownField(std::string_view fieldName) const {
  for (const auto& f : fields) {
    if (f.name == fieldName) return &f;
  }
  return nullptr;
}

const FieldInfo* ClassInfo::field(std::string_view fieldName) const {
  for (const ClassInfo* c = this; c; c = c->superclass) {
    if (const FieldInfo* f = c->ownField(fieldName)) return f;
  }
  return nullptr;
}

std::vector<std::string> ClassInfo::ownFieldNames() const {
  std::vector<std::string> names;
  names.reserve(fields.size());
  for (const auto& f : fields) names.push_back(f.name);
  return names;
}

// Lists inherited fields first, from the root class down. A redeclared field takes the place of
// the inherited one rather than being added again: a base with id and title and a subclass with
// title and url give id, the subclass's title, url.
std::vector<const FieldInfo*> ClassInfo::allFields() const {
  std::vector<const ClassInfo*> chain;
  for (const ClassInfo* c = this; c; c = c->superclass) chain.push_back(c);
  std::vector<const FieldInfo*> out;
  // Maps a field name to its index in the result. The views point at names held by the ClassInfo
  // objects, which stay put during the walk.
  std::unordered_map<std::string_view, std::size_t> at;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (const auto& f : (*it)->fields) {
      auto found = at.find(f.name);
      if (found != at.end()) {
        out[found->second] = &f;
      } else {
        at.emplace(f.name, out.size());
        out.push_back(&f);
      }
    }
  }
  return out;
}

// Compares descriptions by address, and a class counts as a subclass of itself.
bool ClassInfo::isSubclassOf(const ClassInfo& other) const {
  for (const ClassInfo* c = this; c; c = c->superclass) {
    if (c == &other) return true;
  }
  return false;
}

// Matches the stored short name, so a name passed with its namespace finds nothing.
bool ClassInfo::isSubclassOf(std::string_view className) const {
  for (const ClassInfo* c = this; c; c = c->superclass) {
    if (c->name == className) return true;
  }
  return false;
}

namespace {

struct Registry {
  pf::Mutex mutex;
  std::unordered_map<std::string, const ClassInfo*> byName PF_GUARDED_BY(mutex);
  std::map<std::pair<std::string, std::type_index>, std::shared_ptr<const void>> facets PF_GUARDED_BY(mutex);
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: lookups may run during exit
  return *r;
}

}  // namespace

// Registers the whole superclass chain too. The first description under a name stays; a different
// one is logged and makes the result false, but the walk goes on to the remaining superclasses.
// Registering the same description again is harmless. Only the pointer is stored, so a description
// must outlive its use through the registry.
bool registerClass(const ClassInfo& info) {
  Registry& r = registry();
  pf::MutexLock lock(r.mutex);
  bool ok = true;
  for (const ClassInfo* c = &info; c; c = c->superclass) {
    auto [it, inserted] = r.byName.emplace(c->name, c);
    if (!inserted && it->second != c) {
      pf::log("Runtime: a different class is already registered as " + c->name);
      ok = false;
    }
  }
  return ok;
}

const ClassInfo* classNamed(std::string_view name) {
  Registry& r = registry();
  pf::MutexLock lock(r.mutex);
  auto it = r.byName.find(std::string(name));
  return it == r.byName.end() ? nullptr : it->second;
}

// Facets are keyed by class name and type alone: the class need not be registered, and a subclass
// does not inherit them. Storing null reads back the same as having no facet.
void setClassFacet(std::string_view className, std::type_index facet,
                   std::shared_ptr<const void> value) {
  Registry& r = registry();
  std::shared_ptr<const void> old;  // released after the lock
  // Locals are destroyed in reverse order, so taking the lock after declaring the old value lets
  // the mutex go before that value's destructor runs.
  pf::MutexLock lock(r.mutex);
  auto& slot = r.facets[{std::string(className), facet}];
  old = std::move(slot);
  slot = std::move(value);
}

// The caller shares ownership, so the facet stays alive for it even if another thread replaces the
// entry.
std::shared_ptr<const void> classFacet(std::string_view className, std::type_index facet) {
  Registry& r = registry();
  pf::MutexLock lock(r.mutex);
  auto it = r.facets.find({std::string(className), facet});
  return it == r.facets.end() ? nullptr : it->second;
}

std::shared_ptr<pf::Object> createInstance(std::string_view className) {
  // The registry lock is already released when the factory runs, so a factory may itself look up
  // classes.
  const ClassInfo* info = classNamed(className);
  return info ? info->create() : nullptr;
}

// Nil can mean no class description, an unknown key, a field without a getter, or a field that is
// itself nil.
Value valueForKey(const pf::Object& object, std::string_view key) {
  const ClassInfo* info = object.classInfo();
  if (!info) return Value();
  const FieldInfo* f = info->field(key);
  if (!f || !f->get) return Value();
  return f->get(object);
}

bool setValueForKey(pf::Object& object, std::string_view key, const Value& value) {
  const ClassInfo* info = object.classInfo();
  if (!info) return false;
  const FieldInfo* f = info->field(key);
  if (!f || !f->set) return false;
  return f->set(object, value);
}

// Follows a dotted path one key at a time. For "owner.name" it reads owner from the object, then
// name from that result. A nil on the way ends the walk with nil.
Value valueForKeyPath(const pf::Object& object, std::string_view keyPath) {
  std::size_t dot = keyPath.find('.');
  // Without a dot, the position is npos and substr takes the whole path as one key.
  Value current = valueForKey(object, keyPath.substr(0, dot));
  while (dot != std::string_view::npos && !current.isNil()) {
    keyPath.remove_prefix(dot + 1);
    dot = keyPath.find('.');
    std::string_view key = keyPath.substr(0, dot);
    if (current.isDictionary()) {
      current = current.get(key);
    } else if (auto next = current.object()) {
      current = valueForKey(*next, key);
    } else {
      // Neither a dictionary nor an object has keys to follow, so the nil set here also ends the
      // loop.
      current = Value();
    }
  }
  return current;
}

namespace {

struct Associations : pf::AssociatedStorage::Table {
  pf::Mutex mutex;
  pf::Dictionary values PF_GUARDED_BY(mutex);
};

Associations& associationsOf(const pf::Object& object) {
  // The cast relies on the table in this storage having been made by the lambda below.
  return static_cast<Associations&>(object.associatedStorage().get(
      []() -> pf::AssociatedStorage::Table* { return new Associations(); }));
}

}  // namespace

Value associatedValue(const pf::Object& object, std::string_view key) {
  Associations& table = associationsOf(object);
  pf::MutexLock lock(table.mutex);
  return table.values.get(key);
}

void setAssociatedValue(const pf::Object& object, std::string key, Value value) {
  Associations& table = associationsOf(object);
  Value old;  // released after the lock: it may hold the last reference to an object
  pf::MutexLock lock(table.mutex);
  old = table.values.get(key);
  table.values.set(std::move(key), std::move(value));
}

// Returns the value under the key, making and storing it on first use. The lock is held while make
// runs, so two threads cannot both create it; for the same reason make must not use associated
// values of this same object. A nil result does not count as made, and the next call runs make
// again.
Value associatedValue(const pf::Object& object, std::string key,
                      const std::function<Value()>& make) {
  Associations& table = associationsOf(object);
  pf::MutexLock lock(table.mutex);
  Value current = table.values.get(key);
  if (current.isNil()) {
    current = make();
    table.values.set(std::move(key), current);
  }
  return current;
}

}  // namespace pf::rt

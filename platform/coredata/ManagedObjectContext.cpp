#include "platform/coredata/ManagedObjectContext.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "platform/coredata/ContextImpl.h"
#include "platform/coredata/ValueConversion.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"

#if __has_include("platform/runtime/Runtime.h")
#include "platform/runtime/Runtime.h"
#define PF_COREDATA_HAS_RUNTIME 1
#endif

namespace pf {

using coredata::makeError;
using coredata::Statement;

namespace {

std::atomic<std::uint64_t> g_objectSequence{0};
// Moves on whenever some context gives objects permanent ids; a context only
// looks for permanent ids to adopt when it has moved since its last look.
std::atomic<std::uint64_t> g_idGeneration{1};

ObjState& S(const ManagedObject& o) { return ObjectAccess::state(o); }
ManagedObjectContext::Impl& I(const ManagedObjectContext& c) { return ObjectAccess::impl(c); }

bool sameID(const ManagedObjectIDPtr& a, const ManagedObjectIDPtr& b) {
  if (!a || !b) return !a && !b;
  return a->isEqual(*b);
}

bool containsID(const std::vector<ManagedObjectIDPtr>& ids, const ManagedObjectIDPtr& id) {
  return std::any_of(ids.begin(), ids.end(), [&](const auto& x) { return sameID(x, id); });
}

// The columns every row read selects, in this order: key, version, attributes,
// to-one foreign keys.
std::string selectColumns(const EntityDescription& e) {
  std::string cols = "Z_PK, Z_OPT";
  for (const auto& a : e.attributes()) cols += ", " + coredata::columnName(*a);
  for (const auto& r : e.relationships()) {
    if (!r->isToMany()) cols += ", " + coredata::foreignKeyColumn(*r);
  }
  return cols;
}

// Reads a row selected with selectColumns into a snapshot.
void readRow(const Statement& st, const EntityDescription& e, const std::string& storeId,
             ManagedObjectIDPtr* id, Snapshot* snap) {
  auto entity = e.managedObjectModel()->entityNamed(e.name());
  *id = ManagedObjectID::makePermanent(entity, storeId, st.int64(0));
  snap->exists = true;
  snap->opt = st.int64(1);
  auto attrs = e.attributes();
  auto rels = e.relationships();
  snap->attrs.assign(attrs.size(), Value());
  snap->rels.assign(rels.size(), RelSlot{});
  int col = 2;
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    snap->attrs[i] = st.value(col++, attrs[i]->attributeType());
  }
  for (std::size_t i = 0; i < rels.size(); ++i) {
    if (rels[i]->isToMany()) continue;
    snap->rels[i].loaded = true;
    if (!st.isNull(col)) {
      snap->rels[i].ids.push_back(
          ManagedObjectID::makePermanent(rels[i]->destinationEntity(), storeId, st.int64(col)));
    }
    ++col;
  }
}

// True when every operand of the predicate is an attribute of `e` or a constant.
bool onlyAttributes(const Predicate& p, const EntityDescription& e) {
  if (p.kind() == Predicate::Kind::Comparison) {
    for (const auto* side : {&p.lhs(), &p.rhs()}) {
      switch (side->kind()) {
        case PredicateExpression::Kind::Constant:
          break;
        case PredicateExpression::Kind::KeyPath:
          if (!e.attributeNamed(side->key())) return false;
          break;
        default:
          return false;
      }
    }
    return true;
  }
  for (const auto& sub : p.subpredicates()) {
    if (sub && !onlyAttributes(*sub, e)) return false;
  }
  return true;
}

// Recognises "key == constant" on a text or number attribute where the
// constant needs no judgement (a text or number for a text attribute, a
// number for a number attribute), and gives the attribute's index and the
// constant in the attribute's type. Anything else goes through evaluate().
bool fastEquality(const Predicate& p, const EntityDescription& e, std::size_t* index, Value* value) {
  if (p.kind() != Predicate::Kind::Comparison || p.op() != Predicate::Operator::Equal ||
      p.options() != Predicate::kNoOptions) {
    return false;
  }
  const PredicateExpression* key = &p.lhs();
  const PredicateExpression* constant = &p.rhs();
  if (key->kind() != PredicateExpression::Kind::KeyPath) std::swap(key, constant);
  if (key->kind() != PredicateExpression::Kind::KeyPath ||
      constant->kind() != PredicateExpression::Kind::Constant) {
    return false;
  }
  auto a = e.attributeNamed(key->key());
  if (!a) return false;
  const Value& c = constant->value();
  switch (a->attributeType()) {
    case AttributeType::String:
      if (!c.isString() && !(c.isNumber() && !c.isBool())) return false;
      break;
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
      if (!c.isInteger()) return false;
      break;
    case AttributeType::Double:
    case AttributeType::Float:
      if (!c.isNumber() || c.isBool()) return false;
      break;
    default:
      return false;
  }
  if (!coredata::convertToAttributeType(c, a->attributeType(), value)) return false;
  *index = a->index();
  return true;
}

bool hasAggregate(const Predicate& p) {
  if (p.kind() == Predicate::Kind::Comparison) {
    return p.lhs().isAggregate() || p.rhs().isAggregate();
  }
  for (const auto& sub : p.subpredicates()) {
    if (sub && hasAggregate(*sub)) return true;
  }
  return false;
}

// The predicate compiler's view of an entity's table. Columns are not
// qualified, so inside an aggregate subquery they name the inner table.
class EntitySchema final : public PredicateSchema {
 public:
  EntitySchema(const EntityDescription& e, std::string storeId, ManagedObjectContext::Impl& ctx)
      : entity_(e), storeId_(std::move(storeId)), ctx_(ctx) {}

  std::optional<AttributeType> attributeType(const std::string& key) const override {
    auto a = entity_.attributeNamed(key);
    if (!a) return std::nullopt;
    return a->attributeType();
  }
  std::string columnFor(const std::string& key) const override {
    auto a = entity_.attributeNamed(key);
    return a ? coredata::columnName(*a) : coredata::quote("Z" + key);
  }
  std::string selfColumn() const override { return "Z_PK"; }
  std::string tableName() const override { return coredata::tableName(entity_); }
  std::optional<std::int64_t> rowIdOf(const Value& ref) const override {
    auto id = ctx_.idOf(ref);
    if (!id) return std::nullopt;
    id = ctx_.canonicalID(id);
    if (id->isTemporaryID() || !id->entity() || id->entity()->name() != entity_.name() ||
        id->storeIdentifier() != storeId_) {
      return std::nullopt;
    }
    return id->primaryKey();
  }

 private:
  const EntityDescription& entity_;
  std::string storeId_;
  ManagedObjectContext::Impl& ctx_;
};

Value objectsValue(const std::vector<ManagedObjectPtr>& objects) {
  Array a;
  a.reserve(objects.size());
  for (const auto& o : objects) a.push_back(Value(std::static_pointer_cast<Object>(o)));
  return Value(std::move(a));
}

std::string normalizedFunction(std::string f) {
  if (!f.empty() && f.back() == ':') f.pop_back();
  return f;
}

}  // namespace

const char* mergePolicyName(MergePolicy policy) {
  switch (policy) {
    case MergePolicy::Error:
      return "NSErrorMergePolicy";
    case MergePolicy::MergeByPropertyObjectTrump:
      return "NSMergeByPropertyObjectTrumpMergePolicy";
  }
  return "NSErrorMergePolicy";
}

bool ObjState::anyDirty() const {
  return std::any_of(dirtyAttr.begin(), dirtyAttr.end(), [](char c) { return c != 0; }) ||
         std::any_of(dirtyRel.begin(), dirtyRel.end(), [](char c) { return c != 0; });
}

// ===========================================================================
// Impl: chain and registry

ManagedObjectContextPtr ManagedObjectContext::Impl::selfPtr() const {
  return std::static_pointer_cast<ManagedObjectContext>(self->shared_from_this());
}

std::vector<ManagedObjectContextPtr> ManagedObjectContext::Impl::ancestors() const {
  std::vector<ManagedObjectContextPtr> out;
  auto p = parent;
  while (p) {
    out.push_back(p);
    ContextLock g(*I(*p).lock);
    p = I(*p).parent;
    if (out.size() > 64) break;  // a cycle would be a programming error; never loop forever
  }
  return out;
}

PersistentStoreCoordinatorPtr ManagedObjectContext::Impl::rootCoordinator() const {
  if (coordinator) return coordinator;
  auto anc = ancestors();
  if (anc.empty()) return nullptr;
  ContextLock g(*I(*anc.back()).lock);
  return I(*anc.back()).coordinator;
}

ManagedObjectModelPtr ManagedObjectContext::Impl::model() const {
  auto c = rootCoordinator();
  return c ? c->managedObjectModel() : nullptr;
}

EntityDescriptionPtr ManagedObjectContext::Impl::entityNamed(const std::string& n) const {
  auto m = model();
  return m ? m->entityNamed(n) : nullptr;
}

ManagedObjectPtr ManagedObjectContext::Impl::registered(const ManagedObjectIDPtr& id) {
  if (!id) return nullptr;
  auto it = registry.find(id->hashKey());
  if (it == registry.end()) return nullptr;
  auto o = it->second.lock();
  if (!o) registry.erase(it);
  return o;
}

void ManagedObjectContext::Impl::registerUnder(const ManagedObjectPtr& o,
                                               const ManagedObjectIDPtr& id) {
  registry[id->hashKey()] = o;
  if (registry.size() > sweepThreshold) {
    for (auto it = registry.begin(); it != registry.end();) {
      if (it->second.expired()) {
        it = registry.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = aliasKeys.begin(); it != aliasKeys.end();) {
      if (!registry.count(it->second)) {
        it = aliasKeys.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = temporaries.begin(); it != temporaries.end();) {
      if (it->second.expired()) {
        it = temporaries.erase(it);
      } else {
        ++it;
      }
    }
    sweepThreshold = std::max<std::size_t>(256, registry.size() * 2);
  }
}

void ManagedObjectContext::Impl::unregister(const ManagedObjectPtr& o) {
  auto id = S(*o).currentID();
  if (id) {
    auto it = registry.find(id->hashKey());
    if (it != registry.end() && it->second.lock() == o) registry.erase(it);
  }
  auto alias = aliasKeys.find(o.get());
  if (alias != aliasKeys.end()) {
    auto it = registry.find(alias->second);
    if (it != registry.end() && it->second.lock() == o) registry.erase(it);
    aliasKeys.erase(alias);
  }
  temporaries.erase(o.get());
  inserted.erase(o);
  updated.erase(o);
  deleted.erase(o);
}

void ManagedObjectContext::Impl::detach(const ManagedObjectPtr& o) {
  unregister(o);
  auto& st = S(*o);
  st.context.reset();
  st.inserted = st.updated = st.deleted = false;
  std::fill(st.dirtyAttr.begin(), st.dirtyAttr.end(), 0);
  std::fill(st.dirtyRel.begin(), st.dirtyRel.end(), 0);
}

void ManagedObjectContext::Impl::changeID(const ManagedObjectPtr& o,
                                          const ManagedObjectIDPtr& newID) {
  auto& st = S(*o);
  auto old = st.currentID();
  if (old && old->isEqual(*newID)) return;
  st.setID(newID);
  registerUnder(o, newID);
  if (old) aliasKeys[o.get()] = old->hashKey();  // the old key keeps finding the object
  if (!newID->isTemporaryID()) temporaries.erase(o.get());
}

void ManagedObjectContext::Impl::rewriteIDs(
    const std::unordered_map<std::string, ManagedObjectIDPtr>& newIDs) {
  if (newIDs.empty()) return;
  auto rewrite = [&](std::vector<RelSlot>& slots) {
    for (auto& slot : slots) {
      for (auto& id : slot.ids) {
        if (!id || !id->isTemporaryID()) continue;
        auto it = newIDs.find(id->hashKey());
        if (it != newIDs.end()) id = it->second;
      }
    }
  };
  for (auto& [key, weak] : registry) {
    auto o = weak.lock();
    if (!o) continue;
    rewrite(S(*o).rels);
    rewrite(S(*o).committedRels);
  }
}

ManagedObjectPtr ManagedObjectContext::Impl::attachNew(const EntityDescriptionPtr& e,
                                                       const ManagedObjectIDPtr& id) {
  ManagedObjectPtr o;
  if (auto factory = ManagedObject::factoryForClass(e->managedObjectClassName())) o = factory();
#ifdef PF_COREDATA_HAS_RUNTIME
  if (!o) {
    o = std::dynamic_pointer_cast<ManagedObject>(rt::createInstance(e->managedObjectClassName()));
  }
#endif
  if (!o) o = std::make_shared<ManagedObject>();
  auto& st = S(*o);
  st.lock = lock;
  st.context = selfPtr();
  st.entity = e;
  st.setID(id);
  st.sequence = ++g_objectSequence;
  st.attrs.assign(e->attributeCount(), Value());
  st.committedAttrs = st.attrs;
  st.rels.assign(e->relationshipCount(), RelSlot{});
  auto rels = e->relationships();
  for (std::size_t i = 0; i < rels.size(); ++i) st.rels[i].loaded = !rels[i]->isToMany();
  st.committedRels = st.rels;
  st.dirtyAttr.assign(st.attrs.size(), 0);
  st.dirtyRel.assign(st.rels.size(), 0);
  registerUnder(o, id);
  if (id->isTemporaryID()) temporaries[o.get()] = o;
  return o;
}

ManagedObjectPtr ManagedObjectContext::Impl::objectFor(const ManagedObjectIDPtr& id) {
  if (!id) return nullptr;
  if (auto o = registered(id)) return o;
  auto canonical = canonicalID(id);
  if (canonical != id) {
    if (auto o = registered(canonical)) return o;
  }
  auto m = model();
  auto e = m && canonical->entity() ? m->entityNamed(canonical->entity()->name()) : nullptr;
  if (!e) e = canonical->entity();
  return attachNew(e, canonical);
}

void ManagedObjectContext::Impl::adoptPermanentIDs() {
  std::uint64_t generation = g_idGeneration.load();
  if (temporaries.empty() || !parent || generation == adoptedGeneration) return;
  adoptedGeneration = generation;
  auto anc = ancestors();
  std::vector<std::pair<ManagedObjectPtr, ManagedObjectIDPtr>> changes;
  for (auto it = temporaries.begin(); it != temporaries.end();) {
    auto o = it->second.lock();
    if (!o) {
      it = temporaries.erase(it);
      continue;
    }
    ++it;
    auto id = S(*o).currentID();
    for (const auto& a : anc) {
      ContextLock g(*I(*a).lock);
      auto other = I(*a).registered(id);
      if (!other) continue;
      auto otherID = S(*other).currentID();
      if (!otherID->isTemporaryID()) {
        changes.emplace_back(o, otherID);
        break;
      }
    }
  }
  std::unordered_map<std::string, ManagedObjectIDPtr> rewritten;
  for (auto& [o, id] : changes) {
    rewritten[S(*o).currentID()->hashKey()] = id;
    changeID(o, id);
  }
  rewriteIDs(rewritten);
}

ManagedObjectIDPtr ManagedObjectContext::Impl::canonicalID(const ManagedObjectIDPtr& id) {
  if (!id || !id->isTemporaryID()) return id;
  if (auto o = registered(id)) {
    auto cur = S(*o).currentID();
    if (!cur->isTemporaryID()) return cur;
  }
  for (const auto& a : ancestors()) {
    ContextLock g(*I(*a).lock);
    if (auto o = I(*a).registered(id)) {
      auto cur = S(*o).currentID();
      if (!cur->isTemporaryID()) return cur;
    }
  }
  return id;
}

std::vector<ManagedObjectPtr> ManagedObjectContext::Impl::sorted(
    const std::unordered_set<ManagedObjectPtr>& set) const {
  std::vector<ManagedObjectPtr> out(set.begin(), set.end());
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return S(*a).sequence < S(*b).sequence; });
  return out;
}

// ===========================================================================
// Impl: loading

ManagedObjectContext::Impl::DirtyKind ManagedObjectContext::Impl::dirtyState(
    const ManagedObjectIDPtr& id, Snapshot* snap) {
  ContextLock g(*lock);
  auto o = registered(id);
  if (!o) return kNone;
  auto& st = S(*o);
  if (st.deleted) return kDeleted;
  if (!st.inserted && !st.updated) return kNone;
  snap->exists = true;
  snap->opt = st.opt;
  snap->attrs = st.attrs;
  snap->rels = st.rels;
  return kPresent;
}

std::size_t ManagedObjectContext::Impl::collectDirty(
    const EntityDescription& e, std::vector<std::pair<ManagedObjectIDPtr, Snapshot>>* candidates,
    const std::function<bool(const std::vector<Value>& attrs)>& filter) {
  ContextLock g(*lock);
  adoptPermanentIDs();
  std::size_t n = 0;
  auto visit = [&](const std::unordered_set<ManagedObjectPtr>& set, bool present) {
    for (const auto& o : set) {
      auto& st = S(*o);
      if (st.entity.get() != &e && st.entity->name() != e.name()) continue;
      ++n;
      if (!present || (filter && !filter(st.attrs))) continue;
      Snapshot snap;
      snap.exists = true;
      snap.opt = st.opt;
      snap.attrs = st.attrs;
      snap.rels = st.rels;
      candidates->emplace_back(st.currentID(), std::move(snap));
    }
  };
  visit(deleted, false);
  visit(inserted, true);
  visit(updated, true);
  return n;
}

bool ManagedObjectContext::Impl::isDirty(const ManagedObjectIDPtr& id) {
  ContextLock g(*lock);
  auto o = registered(id);
  if (!o) return false;
  auto& st = S(*o);
  return st.inserted || st.updated || st.deleted;
}

bool ManagedObjectContext::Impl::slotFromDirty(const ManagedObjectIDPtr& id, std::size_t rel,
                                               RelSlot* slot, bool* deletedHere) {
  ContextLock g(*lock);
  auto o = registered(id);
  if (!o) return false;
  auto& st = S(*o);
  if (st.deleted) {
    *deletedHere = true;
    return true;
  }
  if ((st.inserted || st.updated) && rel < st.rels.size() && st.rels[rel].loaded) {
    *slot = st.rels[rel];
    return true;
  }
  return false;
}

Snapshot ManagedObjectContext::Impl::emptySnapshot(const EntityDescription& e) const {
  Snapshot snap;
  snap.attrs.assign(e.attributeCount(), Value());
  snap.rels.assign(e.relationshipCount(), RelSlot{});
  auto rels = e.relationships();
  for (std::size_t i = 0; i < rels.size(); ++i) snap.rels[i].loaded = !rels[i]->isToMany();
  return snap;
}

void ManagedObjectContext::Impl::resolve(const ManagedObjectIDPtr& id, const EntityDescription& e,
                                         Snapshot* snap) {
  for (const auto& a : ancestors()) {
    auto kind = I(*a).dirtyState(id, snap);
    if (kind == kDeleted) {
      *snap = emptySnapshot(e);
      return;
    }
    if (kind == kPresent) return;
  }
  auto canonical = canonicalID(id);
  if (!storeRow(canonical, e, snap)) *snap = emptySnapshot(e);
}

bool ManagedObjectContext::Impl::storeRow(const ManagedObjectIDPtr& id, const EntityDescription& e,
                                          Snapshot* snap) {
  if (!id || id->isTemporaryID()) return false;
  auto coord = rootCoordinator();
  if (!coord) return false;
  std::lock_guard<std::recursive_mutex> g(StoreAccess::mutex(*coord));
  sqlite3* db = StoreAccess::db(*coord);
  auto statements = StoreAccess::statements(*coord);
  std::string storeId = StoreAccess::storeIdentifier(*coord);
  if (!db || id->storeIdentifier() != storeId) return false;
  Statement st(statements, "SELECT " + selectColumns(e) + " FROM " + coredata::tableName(e) +
                       " WHERE Z_PK = ?");
  if (!st.ok()) return false;
  st.bind(1, Value(id->primaryKey()));
  if (st.step() != SQLITE_ROW) return false;
  ManagedObjectIDPtr rowID;
  readRow(st, e, storeId, &rowID, snap);
  return true;
}

void ManagedObjectContext::Impl::applySnapshot(ObjState& st, const Snapshot& snap) {
  st.loaded = true;
  st.opt = snap.opt;
  if (snap.attrs.size() == st.attrs.size()) st.attrs = snap.attrs;
  st.committedAttrs = st.attrs;
  auto rels = st.entity->relationships();
  for (std::size_t i = 0; i < rels.size() && i < snap.rels.size(); ++i) {
    if (!rels[i]->isToMany() || snap.rels[i].loaded) {
      st.rels[i] = snap.rels[i];
      st.rels[i].loaded = true;
    } else {
      st.rels[i] = RelSlot{};
    }
  }
  st.committedRels = st.rels;
  std::fill(st.dirtyAttr.begin(), st.dirtyAttr.end(), 0);
  std::fill(st.dirtyRel.begin(), st.dirtyRel.end(), 0);
}

void ManagedObjectContext::Impl::fulfill(ManagedObject& o) {
  auto& st = S(o);
  if (st.loaded) return;
  Snapshot snap;
  auto id = st.currentID();
  resolve(id, *st.entity, &snap);
  if (!snap.exists && !st.inserted) {
    log("CoreData: the object " + id->URIRepresentation() +
        " no longer exists in the store; its values read as empty");
  }
  applySnapshot(st, snap);
}

RelSlot ManagedObjectContext::Impl::resolveToMany(const ManagedObjectIDPtr& owner,
                                                  const RelationshipDescription& r) {
  RelSlot slot;
  slot.loaded = true;
  auto dest = r.destinationEntity();
  if (coredata::isDerivedToMany(r)) {
    // Members are the destination objects whose inverse points here, as this
    // context sees them (its own and its ancestors' changes included).
    QuerySpec q;
    q.entity = dest;
    q.fkRelationship = r.inverseRelationship().get();
    q.fkOwner = owner;
    std::vector<QueryRow> rows;
    bool hadDirty = false;
    ErrorPtr err;
    if (runQuery(q, &rows, nullptr, &hadDirty, &err)) {
      for (auto& row : rows) slot.ids.push_back(row.id);
    }
    return slot;
  }
  for (const auto& a : ancestors()) {
    bool deletedThere = false;
    RelSlot found;
    if (I(*a).slotFromDirty(owner, r.index(), &found, &deletedThere)) {
      if (deletedThere) return slot;
      found.loaded = true;
      return found;
    }
  }
  auto canonical = canonicalID(owner);
  if (canonical->isTemporaryID()) return slot;
  auto coord = rootCoordinator();
  if (!coord) return slot;
  std::lock_guard<std::recursive_mutex> g(StoreAccess::mutex(*coord));
  sqlite3* db = StoreAccess::db(*coord);
  auto statements = StoreAccess::statements(*coord);
  std::string storeId = StoreAccess::storeIdentifier(*coord);
  if (!db || canonical->storeIdentifier() != storeId) return slot;
  Statement st(statements, "SELECT Z_DST FROM " + coredata::joinTableName(r) +
                       " WHERE Z_SRC = ? ORDER BY Z_ORDER");
  if (!st.ok()) return slot;
  st.bind(1, Value(canonical->primaryKey()));
  while (st.step() == SQLITE_ROW) {
    slot.ids.push_back(ManagedObjectID::makePermanent(dest, storeId, st.int64(0)));
  }
  return slot;
}

void ManagedObjectContext::Impl::ensureSlot(ManagedObject& o, std::size_t rel) {
  fulfill(o);
  auto& st = S(o);
  if (rel >= st.rels.size() || st.rels[rel].loaded) return;
  auto r = st.entity->relationships()[rel];
  st.rels[rel] = resolveToMany(st.currentID(), *r);
  st.committedRels[rel] = st.rels[rel];
}

// ===========================================================================
// Impl: queries

ManagedObjectIDPtr ManagedObjectContext::Impl::idOf(const Value& v) {
  if (!v.isObject()) return nullptr;
  if (auto id = v.objectAs<ManagedObjectID>()) return id;
  if (auto o = v.objectAs<ManagedObject>()) return S(*o).currentID();
  return nullptr;
}

bool ManagedObjectContext::Impl::sameObject(const Value& a, const Value& b) {
  if (a.isObject() && b.isObject() && a.object() == b.object()) return true;
  auto x = idOf(a);
  auto y = idOf(b);
  if (!x || !y) return false;
  return canonicalID(x)->isEqual(*canonicalID(y));
}

Value ManagedObjectContext::Impl::snapshotValue(const Snapshot& snap, const EntityDescription& e,
                                                const std::string& key) {
  auto dot = key.find('.');
  std::string head = dot == std::string::npos ? key : key.substr(0, dot);
  if (auto a = e.attributeNamed(head)) {
    return dot == std::string::npos && a->index() < snap.attrs.size() ? snap.attrs[a->index()]
                                                                      : Value();
  }
  auto r = e.relationshipNamed(head);
  if (!r || r->index() >= snap.rels.size()) return Value();
  const auto& slot = snap.rels[r->index()];
  if (!r->isToMany()) {
    if (slot.ids.empty()) return Value();
    auto target = objectFor(slot.ids[0]);
    if (dot == std::string::npos) return Value(std::static_pointer_cast<Object>(target));
    return target->valueForKeyPath(key.substr(dot + 1));
  }
  if (dot != std::string::npos || !slot.loaded) return Value();
  Array a;
  for (const auto& id : slot.ids) a.push_back(Value(std::static_pointer_cast<Object>(objectFor(id))));
  return Value(std::move(a));
}

bool ManagedObjectContext::Impl::runQuery(const QuerySpec& q, std::vector<QueryRow>* rows,
                                          std::uint64_t* count, bool* hadDirty, ErrorPtr* error) {
  const EntityDescription& e = *q.entity;
  auto coord = rootCoordinator();
  if (!coord || !StoreAccess::db(*coord)) {
    if (error) {
      *error = makeError(CoreDataError::CoreData,
                         "This NSPersistentStoreCoordinator has no persistent stores. It cannot "
                         "perform a fetch.");
    }
    return false;
  }
  std::string storeId = StoreAccess::storeIdentifier(*coord);

  // Unsaved changes of this context and its ancestors, nearest first. A
  // predicate on attributes alone is tried on them in place, so that only the
  // matching ones are copied.
  bool aggregates = q.predicate && hasAggregate(*q.predicate);
  std::function<bool(const std::vector<Value>&)> filter;
  std::size_t fastIndex = 0;
  Value fastValue;
  if (q.predicate && !q.fkRelationship && fastEquality(*q.predicate, e, &fastIndex, &fastValue)) {
    // "key == constant": the constant already has the attribute's type.
    filter = [&](const std::vector<Value>& attrs) {
      const Value& v = fastIndex < attrs.size() ? attrs[fastIndex] : Value();
      if (v.isNilOrNull() || fastValue.isNil()) return v.isNilOrNull() && fastValue.isNil();
      return coredata::compareValues(v, fastValue) == 0;
    };
  } else if (q.predicate && !q.fkRelationship && !aggregates && onlyAttributes(*q.predicate, e)) {
    filter = [&](const std::vector<Value>& attrs) {
      PredicateEvaluation ev;
      ev.valueOf = [&](const std::string& key) {
        auto a = e.attributeNamed(key);
        return a && a->index() < attrs.size() ? attrs[a->index()] : Value();
      };
      return q.predicate->evaluate(ev);
    };
  }
  // The chain, nearest first; a changed object's values come from the
  // nearest context that changed it.
  std::vector<Impl*> chain{this};
  auto anc = ancestors();
  for (const auto& a : anc) chain.push_back(&I(*a));
  std::vector<std::pair<ManagedObjectIDPtr, Snapshot>> present;
  std::size_t dirtyCount = 0;
  for (std::size_t level = 0; level < chain.size(); ++level) {
    std::vector<std::pair<ManagedObjectIDPtr, Snapshot>> found;
    dirtyCount += chain[level]->collectDirty(e, &found, filter);
    for (auto& candidate : found) {
      bool nearer = false;
      for (std::size_t l = 0; l < level && !nearer; ++l) nearer = chain[l]->isDirty(candidate.first);
      if (!nearer) present.push_back(std::move(candidate));
    }
  }
  *hadDirty = dirtyCount > 0;
  auto changedInChain = [&](const ManagedObjectIDPtr& id) {
    if (!*hadDirty) return false;
    for (auto* ctx : chain) {
      if (ctx->isDirty(id)) return true;
    }
    return false;
  };

  // With unsaved changes an aggregate must see them too: then every row is
  // tested in memory.
  bool predicateInSQL = q.predicate && !(aggregates && *hadDirty);
  bool pushLimit = !*hadDirty;

  std::map<std::pair<int, std::string>, Value> aggregateCache;
  auto aggregateOf = [&](PredicateExpression::Kind kind, const std::string& key) -> Value {
    auto cacheKey = std::make_pair(static_cast<int>(kind), key);
    auto it = aggregateCache.find(cacheKey);
    if (it != aggregateCache.end()) return it->second;
    auto attr = e.attributeNamed(key);
    Value best;
    if (attr) {
      QuerySpec all;
      all.entity = q.entity;
      std::vector<QueryRow> allRows;
      bool d = false;
      ErrorPtr ignored;
      if (runQuery(all, &allRows, nullptr, &d, &ignored)) {
        for (const auto& row : allRows) {
          const Value& v = row.snap.attrs[attr->index()];
          if (v.isNilOrNull()) continue;
          int c = best.isNil() ? 0 : coredata::compareValues(v, best);
          if (best.isNil() || (kind == PredicateExpression::Kind::Min ? c < 0 : c > 0)) best = v;
        }
      }
    }
    aggregateCache[cacheKey] = best;
    return best;
  };
  auto matchesInMemory = [&](const ManagedObjectIDPtr& id, const Snapshot& snap) {
    if (q.fkRelationship) {
      const auto& slot = snap.rels[q.fkRelationship->index()];
      if (!containsID(slot.ids, q.fkOwner)) {
        bool found = false;
        for (const auto& x : slot.ids) {
          if (canonicalID(x)->isEqual(*canonicalID(q.fkOwner))) found = true;
        }
        if (!found) return false;
      }
    }
    if (!q.predicate) return true;
    PredicateEvaluation ev;
    ev.valueOf = [&](const std::string& key) { return snapshotValue(snap, e, key); };
    ev.self = Value(std::static_pointer_cast<Object>(objectFor(id)));
    ev.sameObject = [&](const Value& a, const Value& b) { return sameObject(a, b); };
    ev.aggregate = aggregateOf;
    return q.predicate->evaluate(ev);
  };

  // The store's rows.
  std::string where = " WHERE 1";
  std::vector<Value> bindings;
  bool skipStore = false;
  if (predicateInSQL) {
    EntitySchema schema(e, storeId, *this);
    ErrorPtr perr;
    auto frag = q.predicate->toSQL(schema, &perr);
    if (!frag) {
      if (error) *error = perr;
      return false;
    }
    where += " AND (" + frag->sql + ")";
    bindings = frag->bindings;
  }
  if (q.fkRelationship) {
    auto owner = canonicalID(q.fkOwner);
    if (!owner || owner->isTemporaryID() || owner->storeIdentifier() != storeId) {
      skipStore = true;
    } else {
      where += " AND " + coredata::foreignKeyColumn(*q.fkRelationship) + " = ?";
      bindings.push_back(Value(owner->primaryKey()));
    }
  }
  std::string order = " ORDER BY ";
  for (const auto& [attr, asc] : q.sort) {
    order += coredata::columnName(*attr) + (asc ? " ASC, " : " DESC, ");
  }
  order += "Z_PK ASC";
  std::string limit;
  if (pushLimit && (q.limit || q.offset)) {
    limit = " LIMIT ? OFFSET ?";
  }

  // The predicate's values, then the limit and offset when the query has them.
  auto bindQuery = [&](Statement& st) {
    st.bindAll(bindings);
    if (!limit.empty()) {
      st.bind(static_cast<int>(bindings.size()) + 1,
              Value(q.limit ? static_cast<std::int64_t>(q.limit) : std::int64_t{-1}));
      st.bind(static_cast<int>(bindings.size()) + 2, Value(static_cast<std::int64_t>(q.offset)));
    }
  };

  if (count && pushLimit && !skipStore) {
    // Nothing unsaved: the database counts.
    std::lock_guard<std::recursive_mutex> g(StoreAccess::mutex(*coord));
    sqlite3* db = StoreAccess::db(*coord);
    auto statements = StoreAccess::statements(*coord);
    Statement st(statements, "SELECT count(*) FROM (SELECT 1 FROM " + coredata::tableName(e) + where +
                         limit + ")");
    if (!st.ok()) {
      if (error) *error = coredata::sqliteError(db, st.prepareCode(), CoreDataError::SQLite,
                                                "The count could not be prepared");
      return false;
    }
    bindQuery(st);
    int rc = st.step();
    if (rc != SQLITE_ROW) {
      if (error) *error = coredata::sqliteError(db, rc, CoreDataError::SQLite, "The count failed");
      return false;
    }
    *count = static_cast<std::uint64_t>(st.int64(0));
    return true;
  }

  std::vector<QueryRow> out;
  if (!skipStore) {
    std::lock_guard<std::recursive_mutex> g(StoreAccess::mutex(*coord));
    sqlite3* db = StoreAccess::db(*coord);
    auto statements = StoreAccess::statements(*coord);
    Statement st(statements, "SELECT " + selectColumns(e) + " FROM " + coredata::tableName(e) + where +
                         order + limit);
    if (!st.ok()) {
      if (error) *error = coredata::sqliteError(db, st.prepareCode(), CoreDataError::SQLite,
                                                "The fetch could not be prepared");
      return false;
    }
    bindQuery(st);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
      QueryRow row;
      readRow(st, e, storeId, &row.id, &row.snap);
      out.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
      if (error) *error = coredata::sqliteError(db, rc, CoreDataError::SQLite, "The fetch failed");
      return false;
    }
  }
  // Rows of objects changed in the chain are replaced by the changed versions
  // (checked without the coordinator's lock: context locks come first).
  if (*hadDirty) {
    std::vector<QueryRow> kept;
    kept.reserve(out.size());
    for (auto& row : out) {
      if (!changedInChain(row.id)) kept.push_back(std::move(row));
    }
    out.swap(kept);
  }
  // Rows the store gave are tested in memory only when the predicate could
  // not go into the SQL.
  if (q.predicate && !predicateInSQL) {
    std::vector<QueryRow> kept;
    for (auto& row : out) {
      if (matchesInMemory(row.id, row.snap)) kept.push_back(std::move(row));
    }
    out.swap(kept);
  }
  bool merged = false;
  for (auto& [id, snap] : present) {
    if (!matchesInMemory(id, snap)) continue;
    out.push_back(QueryRow{id, std::move(snap)});
    merged = true;
  }
  if (merged) {
    std::stable_sort(out.begin(), out.end(), [&](const QueryRow& a, const QueryRow& b) {
      for (const auto& [attr, asc] : q.sort) {
        int c = coredata::compareValues(a.snap.attrs[attr->index()], b.snap.attrs[attr->index()]);
        if (c != 0) return asc ? c < 0 : c > 0;
      }
      if (a.id->isTemporaryID() != b.id->isTemporaryID()) return !a.id->isTemporaryID();
      return a.id->ordinal() < b.id->ordinal();
    });
  }
  if (!pushLimit) {
    std::size_t from = std::min<std::size_t>(out.size(), q.offset);
    std::size_t n = out.size() - from;
    if (q.limit) n = std::min<std::size_t>(n, q.limit);
    std::vector<QueryRow> window;
    window.reserve(n);
    for (std::size_t i = from; i < from + n; ++i) window.push_back(std::move(out[i]));
    out.swap(window);
  }
  if (count) *count = out.size();
  if (rows) *rows = std::move(out);
  return true;
}

ManagedObjectPtr ManagedObjectContext::Impl::materialize(const QueryRow& row, bool applyValues) {
  auto o = registered(row.id);
  if (o) {
    auto& st = S(*o);
    // Objects with unsaved changes keep them; the others are refreshed.
    if (applyValues && !st.inserted && !st.updated && !st.deleted) applySnapshot(st, row.snap);
    return o;
  }
  o = objectFor(row.id);
  if (applyValues) applySnapshot(S(*o), row.snap);
  return o;
}

// ===========================================================================
// Impl: changes

void ManagedObjectContext::Impl::markChanged(ManagedObject& o) {
  auto& st = S(o);
  if (st.inserted || st.deleted || st.updated) return;
  st.updated = true;
  updated.insert(std::static_pointer_cast<ManagedObject>(o.shared_from_this()));
}

void ManagedObjectContext::Impl::setAttribute(ManagedObject& o, std::size_t attr,
                                              const Value& converted) {
  fulfill(o);
  auto& st = S(o);
  if (st.attrs[attr] == converted && st.attrs[attr].kind() == converted.kind()) return;
  st.attrs[attr] = converted;
  st.dirtyAttr[attr] = 1;
  markChanged(o);
}

void ManagedObjectContext::Impl::setSlotToOne(ManagedObject& o, std::size_t rel,
                                              const ManagedObjectIDPtr& target) {
  fulfill(o);
  auto& st = S(o);
  auto& slot = st.rels[rel];
  ManagedObjectIDPtr current = slot.ids.empty() ? nullptr : slot.ids[0];
  if (sameID(current, target)) return;
  slot.ids.clear();
  if (target) slot.ids.push_back(target);
  st.dirtyRel[rel] = 1;
  markChanged(o);
}

void ManagedObjectContext::Impl::slotAdd(ManagedObject& o, std::size_t rel,
                                         const ManagedObjectIDPtr& target) {
  ensureSlot(o, rel);
  auto& st = S(o);
  if (containsID(st.rels[rel].ids, target)) return;
  st.rels[rel].ids.push_back(target);
  st.dirtyRel[rel] = 1;
  markChanged(o);
}

void ManagedObjectContext::Impl::slotRemove(ManagedObject& o, std::size_t rel,
                                            const ManagedObjectIDPtr& target) {
  ensureSlot(o, rel);
  auto& st = S(o);
  auto& ids = st.rels[rel].ids;
  auto it = std::find_if(ids.begin(), ids.end(), [&](const auto& x) { return sameID(x, target); });
  if (it == ids.end()) return;
  ids.erase(it);
  st.dirtyRel[rel] = 1;
  markChanged(o);
}

void ManagedObjectContext::Impl::inverseAdd(ManagedObject& o, const RelationshipDescription& inv,
                                            const ManagedObjectIDPtr& id) {
  if (!inv.isToMany()) {
    setSlotToOne(o, inv.index(), id);
    return;
  }
  fulfill(o);
  if (coredata::isDerivedToMany(inv) && !S(o).rels[inv.index()].loaded) return;
  slotAdd(o, inv.index(), id);
}

void ManagedObjectContext::Impl::inverseRemove(ManagedObject& o, const RelationshipDescription& inv,
                                               const ManagedObjectIDPtr& id) {
  fulfill(o);
  auto& st = S(o);
  if (!inv.isToMany()) {
    const auto& ids = st.rels[inv.index()].ids;
    if (!ids.empty() && sameID(ids[0], id)) setSlotToOne(o, inv.index(), nullptr);
    return;
  }
  if (coredata::isDerivedToMany(inv) && !st.rels[inv.index()].loaded) return;
  slotRemove(o, inv.index(), id);
}

void ManagedObjectContext::Impl::setToOne(ManagedObject& o, const RelationshipDescription& r,
                                          const ManagedObjectPtr& target) {
  fulfill(o);
  auto& st = S(o);
  auto selfID = st.currentID();
  ManagedObjectIDPtr oldID = st.rels[r.index()].ids.empty() ? nullptr : st.rels[r.index()].ids[0];
  ManagedObjectIDPtr newID = target ? S(*target).currentID() : nullptr;
  if (sameID(oldID, newID)) return;
  setSlotToOne(o, r.index(), newID);
  auto inv = r.inverseRelationship();
  if (!inv) return;
  if (oldID) {
    if (auto old = objectFor(oldID)) inverseRemove(*old, *inv, selfID);
  }
  if (target) {
    if (!inv->isToMany()) {
      // One-to-one: the target's previous partner lets go of it.
      fulfill(*target);
      const auto& prev = S(*target).rels[inv->index()].ids;
      if (!prev.empty() && !sameID(prev[0], selfID)) {
        if (auto p = objectFor(prev[0])) setSlotToOne(*p, r.index(), nullptr);
      }
    }
    inverseAdd(*target, *inv, selfID);
  }
}

void ManagedObjectContext::Impl::addToMany(ManagedObject& o, const RelationshipDescription& r,
                                           const ManagedObjectPtr& target) {
  ensureSlot(o, r.index());
  auto selfID = S(o).currentID();
  auto targetID = S(*target).currentID();
  if (containsID(S(o).rels[r.index()].ids, targetID)) return;
  slotAdd(o, r.index(), targetID);
  auto inv = r.inverseRelationship();
  if (!inv) return;
  if (!inv->isToMany()) {
    // The target leaves its previous owner.
    fulfill(*target);
    const auto& prev = S(*target).rels[inv->index()].ids;
    if (!prev.empty() && !sameID(prev[0], selfID)) {
      if (auto p = objectFor(prev[0])) inverseRemove(*p, r, targetID);
    }
  }
  inverseAdd(*target, *inv, selfID);
}

void ManagedObjectContext::Impl::removeToMany(ManagedObject& o, const RelationshipDescription& r,
                                              const ManagedObjectPtr& target) {
  auto selfID = S(o).currentID();
  auto targetID = S(*target).currentID();
  slotRemove(o, r.index(), targetID);
  if (auto inv = r.inverseRelationship()) inverseRemove(*target, *inv, selfID);
}

void ManagedObjectContext::Impl::deleteObject(const ManagedObjectPtr& o) {
  auto& st = S(*o);
  if (st.deleted) return;
  fulfill(*o);
  auto selfID = st.currentID();
  // Relationships: the other sides forget this object.
  auto rels = st.entity->relationships();
  for (const auto& r : rels) {
    auto inv = r->inverseRelationship();
    if (!inv) continue;
    if (r->isToMany()) ensureSlot(*o, r->index());
    auto ids = st.rels[r->index()].ids;
    for (const auto& id : ids) {
      if (auto target = objectFor(id)) inverseRemove(*target, *inv, selfID);
    }
  }
  if (st.inserted) {
    // Never saved: it simply goes.
    detach(o);
  } else {
    updated.erase(o);
    st.updated = false;
    st.deleted = true;
    deleted.insert(o);
  }
}

void ManagedObjectContext::Impl::followDerived(const ManagedObjectIDPtr& member,
                                               const RelationshipDescription& toOne,
                                               const ManagedObjectIDPtr& oldOwner,
                                               const ManagedObjectIDPtr& newOwner) {
  auto inv = toOne.inverseRelationship();
  if (!inv || !coredata::isDerivedToMany(*inv) || sameID(oldOwner, newOwner)) return;
  auto adjust = [&](const ManagedObjectIDPtr& owner, bool add) {
    if (!owner) return;
    auto o = registered(owner);
    if (!o) return;
    auto& st = S(*o);
    auto& slot = st.rels[inv->index()];
    if (!slot.loaded) return;
    auto& ids = slot.ids;
    auto it = std::find_if(ids.begin(), ids.end(), [&](const auto& x) { return sameID(x, member); });
    if (add && it == ids.end()) ids.push_back(member);
    if (!add && it != ids.end()) ids.erase(it);
    if (!st.dirtyRel[inv->index()]) st.committedRels[inv->index()] = slot;
  };
  adjust(oldOwner, false);
  adjust(newOwner, true);
}

// ===========================================================================
// Impl: saving

bool ManagedObjectContext::Impl::validate(const std::vector<ManagedObjectPtr>& objects,
                                          ErrorPtr* error) {
  for (const auto& o : objects) {
    auto& st = S(*o);
    for (const auto& a : st.entity->attributes()) {
      if (!a->isOptional() && st.attrs[a->index()].isNilOrNull()) {
        if (error) {
          Value info = Value::dictionary(
              {{kValidationKeyErrorKey, Value(a->name())},
               {kAffectedObjectsErrorKey,
                Value::array({Value(std::static_pointer_cast<Object>(o))})}});
          *error = makeError(CoreDataError::ValidationMissingMandatoryProperty,
                             a->name() + " is a required value.", info);
        }
        return false;
      }
    }
    for (const auto& r : st.entity->relationships()) {
      if (!r->isOptional() && !r->isToMany() && st.rels[r->index()].ids.empty()) {
        if (error) {
          Value info = Value::dictionary({{kValidationKeyErrorKey, Value(r->name())}});
          *error = makeError(CoreDataError::ValidationMissingMandatoryProperty,
                             r->name() + " is a required value.", info);
        }
        return false;
      }
    }
  }
  return true;
}

void ManagedObjectContext::Impl::markSaved(const ManagedObjectPtr& o) {
  auto& st = S(*o);
  st.inserted = st.updated = false;
  st.committedAttrs = st.attrs;
  st.committedRels = st.rels;
  std::fill(st.dirtyAttr.begin(), st.dirtyAttr.end(), 0);
  std::fill(st.dirtyRel.begin(), st.dirtyRel.end(), 0);
}

bool ManagedObjectContext::Impl::saveToParent(SaveResult* result, ErrorPtr* error) {
  auto ins = sorted(inserted);
  auto upd = sorted(updated);
  auto del = sorted(deleted);
  std::vector<ManagedObjectPtr> all = ins;
  all.insert(all.end(), upd.begin(), upd.end());
  if (!validate(all, error)) return false;

  auto& p = I(*parent);
  ContextLock g(*p.lock);
  p.adoptPermanentIDs();
  for (const auto& o : ins) {
    auto& st = S(*o);
    auto id = st.currentID();
    auto po = p.registered(id);
    if (!po) {
      auto pe = p.entityNamed(st.entity->name());
      po = p.attachNew(pe ? pe : st.entity, id);
    }
    auto& ps = S(*po);
    ps.loaded = true;
    ps.attrs = st.attrs;
    auto rels = st.entity->relationships();
    for (std::size_t i = 0; i < st.rels.size(); ++i) {
      ManagedObjectIDPtr before = ps.rels[i].ids.empty() ? nullptr : ps.rels[i].ids[0];
      ps.rels[i] = st.rels[i];
      ps.rels[i].loaded = true;
      ps.dirtyRel[i] = 1;
      if (!rels[i]->isToMany()) {
        p.followDerived(id, *rels[i], before, st.rels[i].ids.empty() ? nullptr : st.rels[i].ids[0]);
      }
    }
    std::fill(ps.dirtyAttr.begin(), ps.dirtyAttr.end(), 1);
    if (ps.deleted) {
      p.deleted.erase(po);
      ps.deleted = false;
    }
    if (!ps.inserted) {
      p.updated.erase(po);
      ps.updated = false;
      ps.inserted = true;
      p.inserted.insert(po);
    }
  }
  for (const auto& o : upd) {
    auto& st = S(*o);
    auto po = p.objectFor(st.currentID());
    auto& ps = S(*po);
    if (ps.deleted) continue;
    p.fulfill(*po);
    for (std::size_t i = 0; i < st.attrs.size(); ++i) {
      if (!st.dirtyAttr[i]) continue;
      ps.attrs[i] = st.attrs[i];
      ps.dirtyAttr[i] = 1;
    }
    auto rels = st.entity->relationships();
    for (std::size_t i = 0; i < st.rels.size(); ++i) {
      if (!st.dirtyRel[i]) continue;
      ManagedObjectIDPtr before = ps.rels[i].ids.empty() ? nullptr : ps.rels[i].ids[0];
      ps.rels[i] = st.rels[i];
      ps.rels[i].loaded = true;
      ps.dirtyRel[i] = 1;
      if (!rels[i]->isToMany()) {
        p.followDerived(ps.currentID(), *rels[i], before,
                        st.rels[i].ids.empty() ? nullptr : st.rels[i].ids[0]);
      }
    }
    p.markChanged(*po);
  }
  for (const auto& o : del) {
    auto id = S(*o).currentID();
    auto po = p.registered(id);
    if (!po) po = p.objectFor(p.canonicalID(id));
    auto& ps = S(*po);
    p.fulfill(*po);
    auto rels = ps.entity->relationships();
    for (std::size_t i = 0; i < rels.size(); ++i) {
      if (!rels[i]->isToMany() && !ps.rels[i].ids.empty()) {
        p.followDerived(ps.currentID(), *rels[i], ps.rels[i].ids[0], nullptr);
      }
    }
    if (ps.inserted) {
      p.detach(po);
    } else if (!ps.deleted) {
      p.updated.erase(po);
      ps.updated = false;
      ps.deleted = true;
      p.deleted.insert(po);
    }
  }

  for (const auto& o : ins) markSaved(o);
  for (const auto& o : upd) markSaved(o);
  for (const auto& o : del) detach(o);
  inserted.clear();
  updated.clear();
  deleted.clear();
  result->inserted = std::move(ins);
  result->updated = std::move(upd);
  result->deleted = std::move(del);
  return true;
}

bool ManagedObjectContext::Impl::saveToStore(SaveResult* result, ErrorPtr* error) {
  auto coord = coordinator;
  if (!coord || !StoreAccess::db(*coord)) {
    if (error) {
      *error = makeError(CoreDataError::CoreData,
                         "This NSPersistentStoreCoordinator has no persistent stores. It cannot "
                         "perform a save operation.");
    }
    return false;
  }
  auto ins = sorted(inserted);
  auto upd = sorted(updated);
  auto del = sorted(deleted);
  std::vector<ManagedObjectPtr> all = ins;
  all.insert(all.end(), upd.begin(), upd.end());
  if (!validate(all, error)) return false;

  std::lock_guard<std::recursive_mutex> cg(StoreAccess::mutex(*coord));
  sqlite3* db = StoreAccess::db(*coord);
  auto statements = StoreAccess::statements(*coord);
  std::string storeId = StoreAccess::storeIdentifier(*coord);
  auto fail = [&](ErrorPtr e) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (error) *error = std::move(e);
    return false;
  };
  auto dbFail = [&](const std::string& what) {
    return fail(coredata::sqliteError(db, sqlite3_errcode(db), CoreDataError::PersistentStoreSave,
                                      what));
  };
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    if (error) {
      *error = coredata::sqliteError(db, sqlite3_errcode(db), CoreDataError::PersistentStoreSave,
                                     "The store could not be locked for the save");
    }
    return false;
  }

  // Rows for new objects that still have temporary ids.
  std::unordered_map<std::string, ManagedObjectIDPtr> newIDs;  // temporary key -> permanent id
  std::map<std::string, std::vector<ManagedObjectPtr>> byEntity;
  for (const auto& o : ins) {
    if (S(*o).currentID()->isTemporaryID()) byEntity[S(*o).entity->name()].push_back(o);
  }
  for (auto& [name, objects] : byEntity) {
    auto entity = S(*objects[0]).entity;
    ErrorPtr kerr;
    auto first = StoreAccess::reserveKeys(*coord, *entity, static_cast<std::int64_t>(objects.size()),
                                          &kerr);
    if (first == 0) return fail(kerr);
    for (std::size_t i = 0; i < objects.size(); ++i) {
      newIDs[S(*objects[i]).currentID()->hashKey()] =
          ManagedObjectID::makePermanent(entity, storeId, first + static_cast<std::int64_t>(i));
    }
  }
  std::string unresolved;
  auto pkOf = [&](const ManagedObjectIDPtr& id) -> std::optional<std::int64_t> {
    if (!id) return std::nullopt;
    if (!id->isTemporaryID()) {
      if (id->storeIdentifier() != storeId) {
        unresolved = id->URIRepresentation();
        return std::nullopt;
      }
      return id->primaryKey();
    }
    auto it = newIDs.find(id->hashKey());
    if (it != newIDs.end()) return it->second->primaryKey();
    auto canonical = canonicalID(id);
    if (!canonical->isTemporaryID()) return canonical->primaryKey();
    unresolved = id->URIRepresentation();
    return std::nullopt;
  };
  auto ownPk = [&](const ManagedObjectPtr& o) { return pkOf(S(*o).currentID()).value_or(0); };
  auto relFail = [&](const ManagedObjectPtr& o, const RelationshipDescription& r) {
    return fail(makeError(CoreDataError::PersistentStoreSave,
                          "The relationship " + S(*o).entity->name() + "." + r.name() +
                              " refers to an object that is not saved (" + unresolved + ")."));
  };

  // Join-table relationships of an object: rewritten whole when changed.
  auto writeJoins = [&](const ManagedObjectPtr& o, bool isNew) -> bool {
    auto& st = S(*o);
    for (const auto& r : st.entity->relationships()) {
      if (!coredata::usesJoinTable(*r)) continue;
      const auto& slot = st.rels[r->index()];
      if (isNew ? (!slot.loaded || slot.ids.empty()) : !st.dirtyRel[r->index()]) continue;
      auto jt = coredata::joinTableName(*r);
      Statement clear(statements, "DELETE FROM " + jt + " WHERE Z_SRC = ?");
      clear.bind(1, Value(ownPk(o)));
      if (!clear.ok() || clear.step() != SQLITE_DONE) return dbFail("Writing a relationship failed");
      Statement add(statements, "INSERT INTO " + jt + " (Z_SRC, Z_DST, Z_ORDER) VALUES (?, ?, ?)");
      if (!add.ok()) return dbFail("Writing a relationship failed");
      std::int64_t position = 0;
      for (const auto& id : slot.ids) {
        auto pk = pkOf(id);
        if (!pk) return relFail(o, *r);
        add.reset();
        add.bindAll({Value(ownPk(o)), Value(*pk), Value(position++)});
        if (add.step() != SQLITE_DONE) return dbFail("Writing a relationship failed");
      }
    }
    return true;
  };

  for (const auto& o : ins) {
    auto& st = S(*o);
    const auto& e = *st.entity;
    std::string cols = "Z_PK, Z_OPT";
    std::string marks = "?, 1";
    std::vector<Value> values{Value(ownPk(o))};
    for (const auto& a : e.attributes()) {
      cols += ", " + coredata::columnName(*a);
      marks += ", ?";
      values.push_back(st.attrs[a->index()]);
    }
    for (const auto& r : e.relationships()) {
      if (r->isToMany()) continue;
      cols += ", " + coredata::foreignKeyColumn(*r);
      marks += ", ?";
      const auto& ids = st.rels[r->index()].ids;
      if (ids.empty()) {
        values.push_back(Value());
      } else {
        auto pk = pkOf(ids[0]);
        if (!pk) return relFail(o, *r);
        values.push_back(Value(*pk));
      }
    }
    Statement st2(statements, "INSERT INTO " + coredata::tableName(e) + " (" + cols + ") VALUES (" +
                          marks + ")");
    if (!st2.ok()) return dbFail("Inserting a row failed");
    st2.bindAll(values);
    if (st2.step() != SQLITE_DONE) return dbFail("Inserting a row failed");
    if (!writeJoins(o, true)) return false;
  }

  std::vector<ManagedObjectPtr> conflicts;
  std::unordered_map<const ManagedObject*, std::int64_t> newOpt;
  for (const auto& o : upd) {
    auto& st = S(*o);
    const auto& e = *st.entity;
    std::string set = "Z_OPT = Z_OPT + 1";
    std::vector<Value> values;
    for (const auto& a : e.attributes()) {
      if (!st.dirtyAttr[a->index()]) continue;
      set += ", " + coredata::columnName(*a) + " = ?";
      values.push_back(st.attrs[a->index()]);
    }
    for (const auto& r : e.relationships()) {
      if (r->isToMany() || !st.dirtyRel[r->index()]) continue;
      set += ", " + coredata::foreignKeyColumn(*r) + " = ?";
      const auto& ids = st.rels[r->index()].ids;
      if (ids.empty()) {
        values.push_back(Value());
      } else {
        auto pk = pkOf(ids[0]);
        if (!pk) return relFail(o, *r);
        values.push_back(Value(*pk));
      }
    }
    std::string sql = "UPDATE " + coredata::tableName(e) + " SET " + set + " WHERE Z_PK = ?";
    values.push_back(Value(ownPk(o)));
    // The platform's default policy refuses to overwrite a row that changed
    // since this context read it.
    if (policy == MergePolicy::Error && st.opt > 0) {
      sql += " AND Z_OPT = ?";
      values.push_back(Value(st.opt));
    }
    Statement up(statements, sql + " RETURNING Z_OPT");
    if (!up.ok()) return dbFail("Updating a row failed");
    up.bindAll(values);
    int rc = up.step();
    if (rc == SQLITE_ROW) {
      newOpt[o.get()] = up.int64(0);
      while ((rc = up.step()) == SQLITE_ROW) {
      }
    } else if (rc == SQLITE_DONE) {
      conflicts.push_back(o);
      continue;
    }
    if (rc != SQLITE_DONE) return dbFail("Updating a row failed");
    if (!writeJoins(o, false)) return false;
  }
  if (!conflicts.empty()) {
    Value list = Value::array();
    for (const auto& o : conflicts) list.push(Value(std::static_pointer_cast<Object>(o)));
    Value info = Value::dictionary({{"conflictList", list}});
    return fail(makeError(CoreDataError::ManagedObjectMerge,
                          "Could not merge changes: " + std::to_string(conflicts.size()) +
                              " object(s) changed or deleted in the store since they were read.",
                          info));
  }

  auto model = coord->managedObjectModel();
  for (const auto& o : del) {
    auto& st = S(*o);
    const auto& e = *st.entity;
    auto pk = pkOf(st.currentID());
    if (!pk) continue;  // never stored
    std::vector<std::string> sqls;
    sqls.push_back("DELETE FROM " + coredata::tableName(e) + " WHERE Z_PK = ?");
    for (const auto& r : e.relationships()) {
      if (coredata::usesJoinTable(*r)) {
        sqls.push_back("DELETE FROM " + coredata::joinTableName(*r) + " WHERE Z_SRC = ?");
      }
    }
    // Whatever points at the row forgets it, loaded or not.
    for (const auto& other : model->entities()) {
      for (const auto& r : other->relationships()) {
        if (r->destinationEntityName() != e.name()) continue;
        if (!r->isToMany()) {
          sqls.push_back("UPDATE " + coredata::tableName(*other) + " SET " +
                         coredata::foreignKeyColumn(*r) + " = NULL WHERE " +
                         coredata::foreignKeyColumn(*r) + " = ?");
        } else if (coredata::usesJoinTable(*r)) {
          sqls.push_back("DELETE FROM " + coredata::joinTableName(*r) + " WHERE Z_DST = ?");
        }
      }
    }
    for (const auto& sql : sqls) {
      Statement st2(statements, sql);
      if (!st2.ok()) return dbFail("Deleting a row failed");
      st2.bind(1, Value(*pk));
      if (st2.step() != SQLITE_DONE) return dbFail("Deleting a row failed");
    }
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return dbFail("Committing the save failed");
  }

  // Committed: the objects take their permanent ids and become clean.
  for (const auto& o : ins) {
    auto it = newIDs.find(S(*o).currentID()->hashKey());
    if (it != newIDs.end()) changeID(o, it->second);
    S(*o).opt = 1;
  }
  rewriteIDs(newIDs);
  if (!newIDs.empty()) ++g_idGeneration;
  for (const auto& o : ins) markSaved(o);
  for (const auto& o : upd) {
    auto it = newOpt.find(o.get());
    if (it != newOpt.end()) S(*o).opt = it->second;
    markSaved(o);
  }
  for (const auto& o : del) detach(o);
  inserted.clear();
  updated.clear();
  deleted.clear();
  result->inserted = std::move(ins);
  result->updated = std::move(upd);
  result->deleted = std::move(del);
  return true;
}

bool ManagedObjectContext::Impl::obtainPermanentIDs(const std::vector<ManagedObjectPtr>& objects,
                                                    ErrorPtr* error) {
  auto coord = rootCoordinator();
  if (!coord || !StoreAccess::db(*coord)) {
    if (error) {
      *error = makeError(CoreDataError::CoreData,
                         "There is no persistent store to give the objects permanent ids.");
    }
    return false;
  }
  std::string storeId = StoreAccess::storeIdentifier(*coord);
  std::map<std::string, std::vector<ManagedObjectPtr>> byEntity;
  for (const auto& o : objects) {
    if (!o || S(*o).context.lock().get() != self) continue;
    if (S(*o).currentID()->isTemporaryID()) byEntity[S(*o).entity->name()].push_back(o);
  }
  auto anc = ancestors();
  std::unordered_map<std::string, ManagedObjectIDPtr> rewritten;
  for (auto& [name, list] : byEntity) {
    auto entity = S(*list[0]).entity;
    auto first = StoreAccess::reserveKeys(*coord, *entity, static_cast<std::int64_t>(list.size()),
                                          error);
    if (first == 0) return false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      auto oldID = S(*list[i]).currentID();
      auto newID =
          ManagedObjectID::makePermanent(entity, storeId, first + static_cast<std::int64_t>(i));
      rewritten[oldID->hashKey()] = newID;
      changeID(list[i], newID);
      // Ancestors that hold the same object under its temporary id follow.
      for (const auto& a : anc) {
        ContextLock g(*I(*a).lock);
        if (auto other = I(*a).registered(oldID)) {
          if (S(*other).currentID()->isTemporaryID()) I(*a).changeID(other, newID);
        }
      }
    }
  }
  rewriteIDs(rewritten);
  for (const auto& a : anc) {
    ContextLock g(*I(*a).lock);
    I(*a).rewriteIDs(rewritten);
  }
  if (!rewritten.empty()) ++g_idGeneration;
  return true;
}

// ===========================================================================
// ManagedObjectContext

ManagedObjectContext::ManagedObjectContext(ConcurrencyType type)
    : type_(type), userInfo_(Value::dictionary()), impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  if (type == ConcurrencyType::MainQueue) {
    queue_ = dispatch::mainQueue();
  } else {
    queue_ = dispatch::createSerialQueue(
        text::format("NSManagedObjectContext %p", static_cast<const void*>(this)));
  }
}

ManagedObjectContext::~ManagedObjectContext() {
  // Objects that outlive the context keep their values but have no context.
  // The lock is shared with them, so their own readers are kept out meanwhile.
  ContextLock g(*impl_->lock);
  for (auto& [key, weak] : impl_->registry) {
    if (auto o = weak.lock()) S(*o).context.reset();
  }
}

ManagedObjectContextPtr ManagedObjectContext::create(ConcurrencyType type) {
  return ManagedObjectContextPtr(new ManagedObjectContext(type));
}

void ManagedObjectContext::setPersistentStoreCoordinator(PersistentStoreCoordinatorPtr c) {
  ContextLock g(*impl_->lock);
  impl_->coordinator = std::move(c);
  if (impl_->coordinator) impl_->parent.reset();
}

PersistentStoreCoordinatorPtr ManagedObjectContext::persistentStoreCoordinator() const {
  ContextLock g(*impl_->lock);
  return impl_->rootCoordinator();
}

void ManagedObjectContext::setParentContext(ManagedObjectContextPtr parent) {
  if (parent.get() == this) {
    log("CoreData: a context cannot be its own parent");
    return;
  }
  ContextLock g(*impl_->lock);
  impl_->parent = std::move(parent);
  if (impl_->parent) impl_->coordinator.reset();
}

ManagedObjectContextPtr ManagedObjectContext::parentContext() const {
  ContextLock g(*impl_->lock);
  return impl_->parent;
}

MergePolicy ManagedObjectContext::mergePolicy() const {
  ContextLock g(*impl_->lock);
  return impl_->policy;
}

void ManagedObjectContext::setMergePolicy(MergePolicy policy) {
  ContextLock g(*impl_->lock);
  impl_->policy = policy;
}

std::string ManagedObjectContext::name() const {
  ContextLock g(*impl_->lock);
  return impl_->name;
}

void ManagedObjectContext::setName(std::string name) {
  ContextLock g(*impl_->lock);
  impl_->name = std::move(name);
}

void ManagedObjectContext::perform(std::function<void()> block) {
  if (!block) return;
  dispatch::async(queue_, std::move(block));
}

void ManagedObjectContext::performAndWait(const std::function<void()>& block) {
  if (!block) return;
  // A main-queue context's queue is the main thread's: there the block runs
  // inline, even from inside another queue's block that the main thread runs.
  bool onQueue = type_ == ConcurrencyType::MainQueue ? RunLoop::isMainThread()
                                                     : dispatch::isCurrent(queue_);
  if (onQueue) {
    block();
    return;
  }
  dispatch::sync(queue_, block);
}

ManagedObjectPtr ManagedObjectContext::insertNewObject(const std::string& entityName) {
  ContextLock g(*impl_->lock);
  auto e = impl_->entityNamed(entityName);
  if (!e) {
    log("CoreData: no entity named \"" + entityName + "\" in the context's model");
    return nullptr;
  }
  auto o = impl_->attachNew(e, ManagedObjectID::makeTemporary(e));
  auto& st = S(*o);
  st.loaded = true;
  for (const auto& a : e->attributes()) st.attrs[a->index()] = a->defaultValue();
  for (auto& slot : st.rels) slot.loaded = true;
  st.committedRels = st.rels;
  st.inserted = true;
  impl_->inserted.insert(o);
  return o;
}

void ManagedObjectContext::deleteObject(const ManagedObjectPtr& object) {
  if (!object) return;
  ContextLock g(*impl_->lock);
  if (S(*object).context.lock().get() != this) {
    log("CoreData: deleteObject: the object belongs to another context");
    return;
  }
  impl_->deleteObject(object);
}

ManagedObjectPtr ManagedObjectContext::objectWithID(const ManagedObjectIDPtr& objectID) {
  if (!objectID) return nullptr;
  ContextLock g(*impl_->lock);
  return impl_->objectFor(objectID);
}

ManagedObjectPtr ManagedObjectContext::existingObjectWithID(const ManagedObjectIDPtr& objectID,
                                                            ErrorPtr* error) {
  if (!objectID) {
    if (error) *error = makeError(CoreDataError::ManagedObjectReferentialIntegrity, "No object id.");
    return nullptr;
  }
  ContextLock g(*impl_->lock);
  auto o = impl_->registered(objectID);
  if (o) {
    auto& st = S(*o);
    if (st.inserted || st.updated || st.deleted) return o;
  }
  auto e = impl_->entityNamed(objectID->entity() ? objectID->entity()->name() : "");
  Snapshot snap;
  if (e) impl_->resolve(objectID, *e, &snap);
  if (!snap.exists) {
    if (error) {
      *error = makeError(CoreDataError::ManagedObjectReferentialIntegrity,
                         "The object " + objectID->URIRepresentation() + " does not exist.");
    }
    return nullptr;
  }
  if (!o) o = impl_->objectFor(objectID);
  impl_->applySnapshot(S(*o), snap);
  return o;
}

ManagedObjectPtr ManagedObjectContext::objectRegisteredForID(const ManagedObjectIDPtr& objectID) const {
  ContextLock g(*impl_->lock);
  return impl_->registered(objectID);
}

bool ManagedObjectContext::obtainPermanentIDsForObjects(const std::vector<ManagedObjectPtr>& objects,
                                                        ErrorPtr* error) {
  ContextLock g(*impl_->lock);
  return impl_->obtainPermanentIDs(objects, error);
}

bool ManagedObjectContext::hasChanges() const {
  ContextLock g(*impl_->lock);
  return !impl_->inserted.empty() || !impl_->updated.empty() || !impl_->deleted.empty();
}

std::vector<ManagedObjectPtr> ManagedObjectContext::insertedObjects() const {
  ContextLock g(*impl_->lock);
  return impl_->sorted(impl_->inserted);
}

std::vector<ManagedObjectPtr> ManagedObjectContext::updatedObjects() const {
  ContextLock g(*impl_->lock);
  return impl_->sorted(impl_->updated);
}

std::vector<ManagedObjectPtr> ManagedObjectContext::deletedObjects() const {
  ContextLock g(*impl_->lock);
  return impl_->sorted(impl_->deleted);
}

bool ManagedObjectContext::save(ErrorPtr* error) {
  if (!hasChanges()) return true;
  auto keepAlive = std::static_pointer_cast<ManagedObjectContext>(shared_from_this());
  NotificationCenter::defaultCenter().post(kManagedObjectContextWillSaveNotification, this);
  SaveResult result;
  bool ok;
  {
    ContextLock g(*impl_->lock);
    if (impl_->inserted.empty() && impl_->updated.empty() && impl_->deleted.empty()) return true;
    if (impl_->parent) {
      ok = impl_->saveToParent(&result, error);
    } else {
      ok = impl_->saveToStore(&result, error);
    }
  }
  if (!ok) return false;
  Value info = Value::dictionary({{kInsertedObjectsKey, objectsValue(result.inserted)},
                                  {kUpdatedObjectsKey, objectsValue(result.updated)},
                                  {kDeletedObjectsKey, objectsValue(result.deleted)}});
  NotificationCenter::defaultCenter().post(kManagedObjectContextDidSaveNotification, this, info);
  return true;
}

void ManagedObjectContext::reset() {
  ContextLock g(*impl_->lock);
  std::vector<ManagedObjectPtr> all;
  for (const auto& [key, weak] : impl_->registry) {
    if (auto o = weak.lock()) all.push_back(o);
  }
  for (const auto& o : all) impl_->detach(o);
  impl_->registry.clear();
  impl_->aliasKeys.clear();
  impl_->temporaries.clear();
  impl_->inserted.clear();
  impl_->updated.clear();
  impl_->deleted.clear();
}

void ManagedObjectContext::mergeChangesFromContextDidSave(const Value& userInfo) {
  if (!userInfo.isDictionary()) return;
  ContextLock g(*impl_->lock);
  auto refresh = [&](const Value& list) {
    for (std::size_t i = 0; i < list.count(); ++i) {
      auto id = impl_->idOf(list.at(i));
      auto o = impl_->registered(id);
      if (!o) continue;
      auto& st = S(*o);
      if (st.inserted || st.updated || st.deleted) continue;
      // Unloaded again: the next use reads the saved values.
      st.loaded = false;
      for (auto& slot : st.rels) slot = RelSlot{};
    }
  };
  refresh(userInfo.get(kUpdatedObjectsKey));
  refresh(userInfo.get(kInsertedObjectsKey));
  Value gone = userInfo.get(kDeletedObjectsKey);
  for (std::size_t i = 0; i < gone.count(); ++i) {
    auto o = impl_->registered(impl_->idOf(gone.at(i)));
    if (o && !S(*o).inserted) impl_->detach(o);
  }
}

std::optional<Array> ManagedObjectContext::executeFetchRequest(const FetchRequest& request,
                                                               ErrorPtr* error) {
  ContextLock g(*impl_->lock);
  auto fail = [&](std::int64_t code, const std::string& message) -> std::optional<Array> {
    if (error) *error = makeError(code, message);
    return std::nullopt;
  };
  std::string entityName = request.entity() ? request.entity()->name() : request.entityName();
  if (entityName.empty()) return fail(CoreDataError::CoreData, "A fetch request must have an entity.");
  auto e = impl_->entityNamed(entityName);
  if (!e) {
    if (!impl_->rootCoordinator()) {
      return fail(CoreDataError::CoreData,
                  "The context has no persistent store coordinator; it cannot fetch.");
    }
    return fail(CoreDataError::CoreData, "There is no entity named \"" + entityName + "\".");
  }
  QuerySpec q;
  q.entity = e;
  q.predicate = request.predicate();
  q.limit = request.fetchLimit();
  q.offset = request.fetchOffset();
  for (const auto& sd : request.sortDescriptors()) {
    auto a = e->attributeNamed(sd.key());
    if (!a) {
      return fail(CoreDataError::CoreData,
                  "keypath " + sd.key() + " not found in entity " + e->name());
    }
    q.sort.emplace_back(a, sd.ascending());
  }

  bool hadDirty = false;
  switch (request.resultType()) {
    case FetchRequestResultType::Count: {
      std::uint64_t n = 0;
      if (!impl_->runQuery(q, nullptr, &n, &hadDirty, error)) return std::nullopt;
      return Array{Value(n)};
    }
    case FetchRequestResultType::Dictionary: {
      std::vector<ExpressionDescriptionPtr> expressions;
      std::vector<std::string> plain;
      for (const auto& p : request.propertiesToFetch()) {
        if (p.expression()) {
          expressions.push_back(p.expression());
        } else {
          if (!e->propertyNamed(p.name())) {
            return fail(CoreDataError::CoreData,
                        "Invalid property " + p.name() + " for entity " + e->name());
          }
          plain.push_back(p.name());
        }
      }
      if (!expressions.empty() && !plain.empty()) {
        return fail(CoreDataError::CoreData,
                    "Aggregates and plain properties cannot be fetched together.");
      }
      if (expressions.empty()) {
        if (plain.empty()) {
          for (const auto& a : e->attributes()) plain.push_back(a->name());
        }
        std::vector<QueryRow> rows;
        if (!impl_->runQuery(q, &rows, nullptr, &hadDirty, error)) return std::nullopt;
        Array out;
        for (const auto& row : rows) {
          Dictionary d;
          for (const auto& name : plain) {
            if (auto a = e->attributeNamed(name)) {
              const Value& v = row.snap.attrs[a->index()];
              if (!v.isNilOrNull()) d.set(name, v);
            } else if (auto r = e->relationshipNamed(name); r && !r->isToMany()) {
              const auto& ids = row.snap.rels[r->index()].ids;
              if (!ids.empty()) d.set(name, Value(std::const_pointer_cast<ManagedObjectID>(ids[0])));
            }
          }
          out.push_back(Value(std::move(d)));
        }
        return out;
      }
      // Aggregates over the matching objects: one dictionary.
      struct Agg {
        std::string name;
        std::string function;
        AttributeDescriptionPtr attr;
        AttributeType resultType;
      };
      std::vector<Agg> aggs;
      for (const auto& ed : expressions) {
        const auto& ex = ed->expression();
        if (!ex || ex->kind() != Expression::Kind::Function || ex->arguments().size() != 1 ||
            !ex->arguments()[0] || ex->arguments()[0]->kind() != Expression::Kind::KeyPath) {
          return fail(CoreDataError::CoreData,
                      "Unsupported expression " + (ex ? ex->description() : std::string("nil")));
        }
        std::string fn = normalizedFunction(ex->function());
        if (fn != "sum" && fn != "min" && fn != "max" && fn != "average" && fn != "count") {
          return fail(CoreDataError::CoreData, "Unsupported function " + ex->function());
        }
        auto a = e->attributeNamed(ex->arguments()[0]->keyPath());
        if (!a) {
          return fail(CoreDataError::CoreData, "keypath " + ex->arguments()[0]->keyPath() +
                                                   " not found in entity " + e->name());
        }
        aggs.push_back({ed->name(), fn, a, ed->expressionResultType()});
      }
      // An aggregate fetch has one result row: limit and offset apply to it,
      // never to the objects the aggregates run over.
      bool skipped = q.offset > 0;
      q.limit = 0;
      q.offset = 0;
      std::vector<QueryRow> rows;
      if (!impl_->runQuery(q, &rows, nullptr, &hadDirty, error)) return std::nullopt;
      if (skipped) return Array{};
      Dictionary d;
      for (const auto& ag : aggs) {
        Value result;
        std::int64_t n = 0;
        double sum = 0;
        bool integral = true;
        std::int64_t isum = 0;
        for (const auto& row : rows) {
          const Value& v = row.snap.attrs[ag.attr->index()];
          if (v.isNilOrNull()) continue;
          ++n;
          if (ag.function == "min" || ag.function == "max") {
            int c = result.isNil() ? 0 : coredata::compareValues(v, result);
            if (result.isNil() || (ag.function == "min" ? c < 0 : c > 0)) result = v;
          } else {
            double x = v.isDate() ? v.date().sinceReferenceDate() : v.doubleValue();
            sum += x;
            if (v.isInteger() || v.isBool()) {
              isum += v.integerValue();
            } else {
              integral = false;
            }
          }
        }
        if (ag.function == "count") {
          result = Value(n);
        } else if (ag.function == "sum") {
          result = integral ? Value(isum) : Value(sum);
        } else if (ag.function == "average") {
          result = n ? Value(sum / static_cast<double>(n)) : Value();
        }
        if (ag.resultType != AttributeType::Undefined && !result.isNil()) {
          Value converted;
          if (coredata::convertToAttributeType(result, ag.resultType, &converted)) {
            result = converted;
          }
        }
        if (!result.isNil()) d.set(ag.name, result);
      }
      return Array{Value(std::move(d))};
    }
    case FetchRequestResultType::ManagedObjectID: {
      std::vector<QueryRow> rows;
      if (!impl_->runQuery(q, &rows, nullptr, &hadDirty, error)) return std::nullopt;
      Array out;
      for (const auto& row : rows) {
        out.push_back(Value(std::const_pointer_cast<ManagedObjectID>(row.id)));
      }
      return out;
    }
    case FetchRequestResultType::ManagedObject:
    default: {
      std::vector<QueryRow> rows;
      if (!impl_->runQuery(q, &rows, nullptr, &hadDirty, error)) return std::nullopt;
      Array out;
      out.reserve(rows.size());
      for (const auto& row : rows) {
        auto o = impl_->materialize(row, request.includesPropertyValues());
        out.push_back(Value(std::static_pointer_cast<Object>(o)));
      }
      return out;
    }
  }
}

std::optional<std::vector<ManagedObjectPtr>> ManagedObjectContext::fetchObjects(
    const FetchRequest& request, ErrorPtr* error) {
  FetchRequest copy = request;
  copy.setResultType(FetchRequestResultType::ManagedObject);
  auto results = executeFetchRequest(copy, error);
  if (!results) return std::nullopt;
  std::vector<ManagedObjectPtr> out;
  out.reserve(results->size());
  for (const auto& v : *results) {
    if (auto o = v.objectAs<ManagedObject>()) out.push_back(o);
  }
  return out;
}

std::uint64_t ManagedObjectContext::countForFetchRequest(const FetchRequest& request,
                                                         ErrorPtr* error) {
  FetchRequest copy = request;
  copy.setResultType(FetchRequestResultType::Count);
  auto results = executeFetchRequest(copy, error);
  if (!results || results->empty()) return kNotFound;
  return results->front().unsignedLongLongValue();
}

std::string ManagedObjectContext::description() const {
  return text::format("<%s: %p>", className().c_str(), static_cast<const void*>(this));
}

// ---- EntityDescription helpers that need a context ----

EntityDescriptionPtr EntityDescription::entityForName(const std::string& name,
                                                      const ManagedObjectContext& context) {
  ContextLock g(*I(context).lock);
  return I(context).entityNamed(name);
}

std::shared_ptr<ManagedObject> EntityDescription::insertNewObjectForEntityForName(
    const std::string& name, const std::shared_ptr<ManagedObjectContext>& context) {
  if (!context) return nullptr;
  return context->insertNewObject(name);
}

}  // namespace pf

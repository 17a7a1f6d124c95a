// Loading: what a context, its ancestors or the store know of an object, and
// filling faults and to-many relationships from it.
#include "platform/coredata/ManagedObjectContext.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "platform/coredata/internal/ContextShared.h"
#include "platform/coredata/ValueConversion.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/Runtime.h"

namespace pf {

using namespace coredata;

// Answers reads by asking the nearest context first and the store last. dirtyState, slotFromDirty
// and collectDirty report a context's unsaved state; resolve and resolveToMany walk the ancestors
// with them and fall back to the store's rows. fulfill and ensureSlot put the answer into the
// object, setting current and committed values together so that loading is not taken for an edit.
// To-many lists stay unloaded until ensureSlot needs them. The key lookups rest on these two,
// except snapshotValue, which reads a given snapshot instead of the live object.
ManagedObjectContext::Impl::DirtyKind ManagedObjectContext::Impl::dirtyState(
    const ManagedObjectIDPtr& id, Snapshot* snap) {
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
  adoptPermanentIDs();
  std::size_t n = 0;
  auto visit = [&](const std::unordered_set<ManagedObjectPtr>& set, bool present) {
    for (const auto& o : set) {
      auto& st = S(*o);
      // Entities match by identity or by name, so two descriptions of the same name count as one.
      if (st.entity.get() != &e && st.entity->name() != e.name()) continue;
      // Counted before the filter on purpose. If a stored name "A" was changed to "B", a query for
      // "A" rejects the object here, yet the count tells queryChain that its stale row must be
      // dropped.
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
  auto o = registered(id);
  if (!o) return false;
  auto& st = S(*o);
  return st.inserted || st.updated || st.deleted;
}

bool ManagedObjectContext::Impl::slotFromDirty(const ManagedObjectIDPtr& id, std::size_t rel,
                                               RelSlot* slot, bool* deletedHere) {
  auto o = registered(id);
  if (!o) return false;
  auto& st = S(*o);
  if (st.deleted) {
    *deletedHere = true;
    return true;
  }
  // An updated object whose list was never loaded knows nothing about its members, so the search
  // goes on to the next context.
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
  // To-one slots count as loaded and empty, while to-many slots stay unloaded, so that ensureSlot
  // still asks for their members.
  for (std::size_t i = 0; i < rels.size(); ++i) snap.rels[i].loaded = !rels[i]->isToMany();
  return snap;
}

void ManagedObjectContext::Impl::resolve(const ManagedObjectIDPtr& id, const EntityDescription& e,
                                         Snapshot* snap) {
  // The call repeats itself once the chain is held; needsChainHold() must answer false by then, or
  // this would not end.
  if (needsChainHold()) {
    withChainHeld([&] {
      assumeHeld();
      resolve(id, e, snap);
    });
    return;
  }
  for (const auto& a : ancestors()) {
    Impl& ai = I(*a);
    ai.assumeChainHeld();
    auto kind = ai.dirtyState(id, snap);
    // A deletion in an ancestor hides the row that the store still has, so the walk stops with
    // empty values.
    if (kind == kDeleted) {
      *snap = emptySnapshot(e);
      return;
    }
    // The nearest changed version wins; farther ancestors and the store are not asked.
    if (kind == kPresent) return;
  }
  auto canonical = canonicalID(id);
  if (!storeRow(canonical, e, snap)) *snap = emptySnapshot(e);
}

bool ManagedObjectContext::Impl::storeRow(const ManagedObjectIDPtr& id, const EntityDescription& e,
                                          Snapshot* snap) {
  // A temporary ID has no row to read. This and the other refusals below make resolve fall back to
  // an empty snapshot.
  if (!id || id->isTemporaryID()) return false;
  auto coord = rootCoordinator();
  if (!coord) return false;
  // The coordinator's mutex is held from fetching the handle until the row is read.
  RecursiveMutexLock g(StoreAccess::mutex(*coord));
  sqlite3* db = StoreAccess::db(*coord);
  auto statements = StoreAccess::statements(*coord);
  std::string storeId = StoreAccess::storeIdentifier(*coord);
  if (!db || id->storeIdentifier() != storeId) return false;
  return coredata::readRowByKey(statements, e, storeId, id->primaryKey(), snap);
}

// Replaces the object's whole state and clears its dirty flags, so it must not run on an object
// with unsaved edits. fulfill calls it for unloaded objects, and materialize checks the flags
// first.
void ManagedObjectContext::Impl::applySnapshot(ObjState& st, const Snapshot& snap) {
  st.loaded = true;
  st.opt = snap.opt;
  // With a different attribute count the indexes would not line up, so the present values are
  // kept.
  if (snap.attrs.size() == st.attrs.size()) st.attrs = snap.attrs;
  st.committedAttrs = st.attrs;
  auto rels = st.entity->relationships();
  for (std::size_t i = 0; i < rels.size() && i < snap.rels.size(); ++i) {
    if (!rels[i]->isToMany() || snap.rels[i].loaded) {
      st.rels[i] = snap.rels[i];
      st.rels[i].loaded = true;
    } else {
      // The snapshot brought no members, so the slot is reset and ensureSlot loads it on first
      // use.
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
  // An inserted object may rightly have no row, so only others are reported. The object counts as
  // loaded afterwards, and the message is not repeated at every access.
  if (!snap.exists && !st.inserted) {
    log("CoreData: the object " + id->URIRepresentation() +
        " no longer exists in the store; its values read as empty");
  }
  applySnapshot(st, snap);
}

// Finds the members in one of two ways: a derived relationship is answered by a query on the
// inverse to-one, any other by the nearest changed list or the join rows in the store.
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
  if (needsChainHold()) {
    withChainHeld([&] {
      assumeHeld();
      slot = resolveToMany(owner, r);
    });
    return slot;
  }
  for (const auto& a : ancestors()) {
    Impl& ai = I(*a);
    ai.assumeChainHeld();
    bool deletedThere = false;
    RelSlot found;
    if (ai.slotFromDirty(owner, r.index(), &found, &deletedThere)) {
      // An owner deleted in an ancestor has no members: the slot goes back empty but loaded.
      if (deletedThere) return slot;
      found.loaded = true;
      return found;
    }
  }
  auto canonical = canonicalID(owner);
  // Join rows are keyed by the primary key, which a temporary ID does not have yet.
  if (canonical->isTemporaryID()) return slot;
  auto coord = rootCoordinator();
  if (!coord) return slot;
  RecursiveMutexLock g(StoreAccess::mutex(*coord));
  sqlite3* db = StoreAccess::db(*coord);
  auto statements = StoreAccess::statements(*coord);
  std::string storeId = StoreAccess::storeIdentifier(*coord);
  if (!db || canonical->storeIdentifier() != storeId) return slot;
  for (auto key : coredata::readJoinMembers(statements, r, canonical->primaryKey())) {
    slot.ids.push_back(ManagedObjectID::makePermanent(dest, storeId, key));
  }
  return slot;
}

void ManagedObjectContext::Impl::ensureSlot(ManagedObject& o, std::size_t rel) {
  // Comes first, because applySnapshot would otherwise reset the slot filled below.
  fulfill(o);
  auto& st = S(o);
  if (rel >= st.rels.size() || st.rels[rel].loaded) return;
  auto r = st.entity->relationships()[rel];
  st.rels[rel] = resolveToMany(st.currentID(), *r);
  // Setting the baseline to the same list keeps a plain load from looking like an edit.
  st.committedRels[rel] = st.rels[rel];
}

Value ManagedObjectContext::Impl::valueForKey(ManagedObject& o, const std::string& key) {
  auto& st = S(o);
  if (!st.entity) return Value();
  fulfill(o);
  // Attributes are tried before relationships, and an unknown key gives an empty value instead of
  // an error.
  if (auto a = st.entity->attributeNamed(key)) return st.attrs[a->index()];
  auto r = st.entity->relationshipNamed(key);
  if (!r) return Value();
  if (!r->isToMany()) {
    const auto& ids = st.rels[r->index()].ids;
    if (ids.empty()) return Value();
    return Value(std::static_pointer_cast<Object>(objectFor(ids[0])));
  }
  ensureSlot(o, r->index());
  Array a;
  for (const auto& id : st.rels[r->index()].ids) {
    a.push_back(Value(std::static_pointer_cast<Object>(objectFor(id))));
  }
  return Value(std::move(a));
}

Value ManagedObjectContext::Impl::valueForKeyPath(ManagedObject& o, const std::string& keyPath) {
  auto dot = keyPath.find('.');
  if (dot == std::string::npos) return valueForKey(o, keyPath);
  auto next = valueForKey(o, keyPath.substr(0, dot)).objectAs<ManagedObject>();
  if (!next) return Value();
  // For "owner.address.city" the first round fetches owner, then the rest, "address.city", is read
  // from that object. A step that gives no managed object ends the path with an empty value.
  return valueForKeyPath(*next, keyPath.substr(dot + 1));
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
  // Canonical forms are compared, since the same object may be named by two different IDs.
  return canonicalID(x)->isEqual(*canonicalID(y));
}

Value ManagedObjectContext::Impl::snapshotValue(const Snapshot& snap, const EntityDescription& e,
                                                const std::string& key) {
  auto dot = key.find('.');
  std::string head = dot == std::string::npos ? key : key.substr(0, dot);
  if (auto a = e.attributeNamed(head)) {
    // An attribute has nothing beneath it, so a dotted path starting at one gives an empty value.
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
    // Only the first step comes from the snapshot; beyond it the target's values are read as this
    // context sees them.
    return valueForKeyPath(*target, key.substr(dot + 1));
  }
  if (dot != std::string::npos || !slot.loaded) return Value();
  Array a;
  for (const auto& id : slot.ids) a.push_back(Value(std::static_pointer_cast<Object>(objectFor(id))));
  return Value(std::move(a));
}

}  // namespace pf

// Changes: attribute and relationship edits with their inverses, deletions.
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

// Edits objects and keeps both ends of a relationship in step. The slot methods change one
// object's ID list, flag it dirty and go through markChanged, which adds the object to the updated
// set once and leaves inserted and deleted objects where they are. setToOne, addToMany,
// removeToMany and deleteObject build on them and hand the other side to inverseAdd or
// inverseRemove, which never call back, so an edit cannot bounce between the two ends. Objects are
// loaded before they are edited, because applySnapshot overwrites values and clears dirty flags.
// followDerived alone corrects lists without marking a change.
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
  // Equality alone is not enough: a value that compares equal but has another kind still counts as
  // a change and is stored.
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
  // A to-one slot holds no ID or exactly one, so an empty list stands for nil.
  ManagedObjectIDPtr current = slot.ids.empty() ? nullptr : slot.ids[0];
  if (sameID(current, target)) return;
  slot.ids.clear();
  if (target) slot.ids.push_back(target);
  st.dirtyRel[rel] = 1;
  markChanged(o);
}

void ManagedObjectContext::Impl::slotAdd(ManagedObject& o, std::size_t rel,
                                         const ManagedObjectIDPtr& target) {
  // The members must be loaded first; adding to an unloaded slot would leave a list holding only
  // the new member.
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
  // An unloaded derived list needs no edit: when it is loaded later, the query finds this member
  // through its changed to-one side.
  if (coredata::isDerivedToMany(inv) && !S(o).rels[inv.index()].loaded) return;
  slotAdd(o, inv.index(), id);
}

void ManagedObjectContext::Impl::inverseRemove(ManagedObject& o, const RelationshipDescription& inv,
                                               const ManagedObjectIDPtr& id) {
  fulfill(o);
  auto& st = S(o);
  if (!inv.isToMany()) {
    const auto& ids = st.rels[inv.index()].ids;
    // Cleared only while it still points at the given object, so a newer partner set in the
    // meantime is kept.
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
  // The old ID is taken before the slot is overwritten, since the old partner still has to be
  // told.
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
        // Example: A was paired with X and now B takes X. X's slot still names A, so A's side is
        // cleared here before inverseAdd points X at B.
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
      // Passing r, the to-many side, takes the target out of the previous owner's list. The
      // target's own slot is overwritten by inverseAdd below.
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
  const auto& rels = st.entity->relationshipList();
  for (const auto& r : rels) {
    auto inv = r->inverseRelationship();
    if (!inv) continue;
    // A to-many that was never read has to be loaded now, or its members would keep pointing at
    // the deleted object.
    if (r->isToMany()) ensureSlot(*o, r->index());
    // A copy, because an object related to itself through a self-inverse relationship would have
    // this very list edited during the loop.
    auto ids = st.rels[r->index()].ids;
    for (const auto& id : ids) {
      if (auto target = objectFor(id)) inverseRemove(*target, *inv, selfID);
    }
  }
  if (st.inserted) {
    // Never saved: it simply goes.
    detach(o);
  } else {
    // Done after the inverse edits, which may have put this same object into the updated set.
    updated.erase(o);
    st.updated = false;
    st.deleted = true;
    deleted.insert(o);
  }
}

// Moves a member between the derived lists of its old and new owner after its to-one side changed.
// Only owners registered here with a loaded list are touched; the others find the member when they
// load.
void ManagedObjectContext::Impl::followDerived(const ManagedObjectIDPtr& member,
                                               const RelationshipDescription& toOne,
                                               const ManagedObjectIDPtr& oldOwner,
                                               const ManagedObjectIDPtr& newOwner) {
  auto inv = toOne.inverseRelationship();
  if (!inv || !coredata::isDerivedToMany(*inv) || sameID(oldOwner, newOwner)) return;
  auto adjust = [&](const ManagedObjectIDPtr& owner, bool add) {
    assumeHeld();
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
    // The committed copy follows the list, so that the correction does not look like an edit. A
    // list with edits of its own keeps its earlier baseline.
    if (!st.dirtyRel[inv->index()]) st.committedRels[inv->index()] = slot;
  };
  adjust(oldOwner, false);
  adjust(newOwner, true);
}

// ===========================================================================
// Impl: saving

}  // namespace pf

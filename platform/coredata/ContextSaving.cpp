// Saving: validation, pushing changes into the parent context, writing them to
// the store, and permanent ids.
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

// Checks mandatory attributes and mandatory to-one relationships, stopping at the first one
// missing. Both save paths call it before they touch the parent or the store, so a failure leaves
// every pending change in place. The error pointer may be null.
bool ManagedObjectContext::Impl::validate(const std::vector<ManagedObjectPtr>& objects,
                                          ErrorPtr* error) {
  for (const auto& o : objects) {
    auto& st = S(*o);
    for (const auto& a : st.entity->attributeList()) {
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
    for (const auto& r : st.entity->relationshipList()) {
      // A to-one target counts as missing when its id list is empty. To-many relationships are not
      // checked here.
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

// Makes the current values the committed baseline and clears the change flags. Whoever needs the
// dirty flags must read them before this runs.
void ManagedObjectContext::Impl::markSaved(const ManagedObjectPtr& o) {
  auto& st = S(*o);
  st.inserted = st.updated = false;
  st.committedAttrs = st.attrs;
  st.committedRels = st.rels;
  std::fill(st.dirtyAttr.begin(), st.dirtyAttr.end(), 0);
  std::fill(st.dirtyRel.begin(), st.dirtyRel.end(), 0);
}

// The end of a saved change set, to the parent or the store alike: deleted
// objects leave the context, the pending sets empty, and the caller learns
// what was saved.
void ManagedObjectContext::Impl::finishSave(std::vector<ManagedObjectPtr> ins,
                                             std::vector<ManagedObjectPtr> upd,
                                             std::vector<ManagedObjectPtr> del,
                                             SaveResult* result) {
  // detach also erases from the pending sets. The loop runs over a separate vector, so those
  // erasures do not disturb it.
  for (const auto& o : del) detach(o);
  inserted.clear();
  updated.clear();
  deleted.clear();
  result->inserted = std::move(ins);
  result->updated = std::move(upd);
  result->deleted = std::move(del);
}

// Copies the pending changes into the parent's objects in memory, where they become pending
// changes of the parent; nothing is written to a store until a context with a coordinator saves.
// Inserts go first, then updates, then deletes, and only after that does this context mark its own
// objects clean.
bool ManagedObjectContext::Impl::saveToParent(SaveResult* result, ErrorPtr* error) {
  // The parent takes the changes between two tasks of its queue.
  if (needsChainHold()) {
    // The work runs again inside the hold, where needsChainHold must be false. The outcome comes
    // back through ok.
    bool ok = false;
    withChainHeld([&] {
      assumeHeld();
      ok = saveToParent(result, error);
    });
    return ok;
  }
  auto ins = sorted(inserted);
  auto upd = sorted(updated);
  auto del = sorted(deleted);
  std::vector<ManagedObjectPtr> all = ins;
  all.insert(all.end(), upd.begin(), upd.end());
  if (!validate(all, error)) return false;

  auto parentCtx = parentPtr();
  auto& p = I(*parentCtx);
  p.assumeChainHeld();
  // The parent takes over permanent ids from its own ancestors before its objects are matched with
  // the child's.
  p.adoptPermanentIDs();
  for (const auto* list : {&ins, &upd}) {
    for (const auto& o : *list) {
      // From here on an ancestor can know the object by its temporary id. obtainPermanentIDs reads
      // this flag to decide whether it must hold the chain.
      if (S(*o).currentID()->isTemporaryID()) S(*o).sharedTemporaryID = true;
    }
  }
  for (const auto& o : ins) {
    auto& st = S(*o);
    auto id = st.currentID();
    // The parent may already have an object for this id; it is then reused, so that the parent
    // keeps one object per id.
    auto po = p.registered(id);
    if (!po) {
      auto pe = p.entityNamed(st.entity->name());
      po = p.attachNew(pe ? pe : st.entity, id);
    }
    auto& ps = S(*po);
    ps.loaded = true;
    ps.attrs = st.attrs;
    const auto& rels = st.entity->relationshipList();
    for (std::size_t i = 0; i < st.rels.size(); ++i) {
      // The old target has to be read before the slot is overwritten, because followDerived is
      // given both the old and the new one.
      ManagedObjectIDPtr before = ps.rels[i].ids.empty() ? nullptr : ps.rels[i].ids[0];
      ps.rels[i] = st.rels[i];
      // Set after the copy, which would otherwise bring along the child's own loaded flag.
      ps.rels[i].loaded = true;
      ps.dirtyRel[i] = 1;
      if (!rels[i]->isToMany()) {
        p.followDerived(id, *rels[i], before, st.rels[i].ids.empty() ? nullptr : st.rels[i].ids[0]);
      }
    }
    // The whole object is new to the parent, so every attribute counts as changed.
    std::fill(ps.dirtyAttr.begin(), ps.dirtyAttr.end(), 1);
    // An insert arriving for an object that the parent was about to delete cancels that deletion.
    if (ps.deleted) {
      p.deleted.erase(po);
      ps.deleted = false;
    }
    // An object pending as an update moves to the inserted set, so that it is not in both.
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
    // A deletion pending in the parent wins, and the child's update is dropped.
    if (ps.deleted) continue;
    p.fulfill(*po);
    for (std::size_t i = 0; i < st.attrs.size(); ++i) {
      // Only fields changed in the child are copied, so other pending changes in the parent
      // survive. If the child changed attribute 2 of 5, only value 2 and its dirty flag are set in
      // the parent.
      if (!st.dirtyAttr[i]) continue;
      ps.attrs[i] = st.attrs[i];
      ps.dirtyAttr[i] = 1;
    }
    const auto& rels = st.entity->relationshipList();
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
    // The parent may know the object by another id, or not at all. The canonical id finds or
    // creates the right one.
    if (!po) po = p.objectFor(p.canonicalID(id));
    auto& ps = S(*po);
    p.fulfill(*po);
    const auto& rels = ps.entity->relationshipList();
    for (std::size_t i = 0; i < rels.size(); ++i) {
      if (!rels[i]->isToMany() && !ps.rels[i].ids.empty()) {
        // A null new target tells followDerived that the deleted object no longer points anywhere.
        p.followDerived(ps.currentID(), *rels[i], ps.rels[i].ids[0], nullptr);
      }
    }
    // An object that is still only a pending insert in the parent just leaves it: the insert and
    // the delete cancel out. Any other object moves from the updated set to the deleted set and
    // waits for the parent's save.
    if (ps.inserted) {
      p.detach(po);
    } else if (!ps.deleted) {
      p.updated.erase(po);
      ps.updated = false;
      ps.deleted = true;
      p.deleted.insert(po);
    }
  }

  // This comes after the copying above, since the update loop depends on the dirty flags that
  // markSaved clears.
  for (const auto& o : ins) markSaved(o);
  for (const auto& o : upd) markSaved(o);
  finishSave(std::move(ins), std::move(upd), std::move(del), result);
  return true;
}

// Writes the pending changes in one transaction: keys for new objects, inserts, updates, deletes,
// commit. Ids, versions and change flags of the objects are altered only after the commit, so a
// failed save leaves the change set pending and it can be tried again. The coordinator must belong
// to this context itself; a parent's is not used.
bool ManagedObjectContext::Impl::saveToStore(SaveResult* result, ErrorPtr* error) {
  auto coord = ownCoordinator();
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

  // Held until the method returns, so that saves through the same coordinator do not mix their
  // statements on the shared connection.
  RecursiveMutexLock cg(StoreAccess::mutex(*coord));
  sqlite3* db = StoreAccess::db(*coord);
  auto statements = StoreAccess::statements(*coord);
  std::string storeId = StoreAccess::storeIdentifier(*coord);
  // Every failure after the transaction has begun goes through here: it rolls back, hands over the
  // error and returns false, so callers can return its result directly.
  auto fail = [&](ErrorPtr e) {
    coredata::rollback(db);
    if (error) *error = std::move(e);
    return false;
  };
  // The SQLite error is built as an argument, before fail rolls back; the rollback could replace
  // the connection's error code.
  auto dbFail = [&](const std::string& what) {
    return fail(coredata::sqliteError(db, sqlite3_errcode(db), CoreDataError::PersistentStoreSave,
                                      what));
  };
  // No transaction is open if this fails, so the error is reported without a rollback.
  if (coredata::beginWrite(statements) != SQLITE_OK) {
    if (error) {
      *error = coredata::sqliteError(db, sqlite3_errcode(db), CoreDataError::PersistentStoreSave,
                                     "The store could not be locked for the save");
    }
    return false;
  }

  // Rows for new objects that still have temporary ids.
  std::unordered_map<std::string, ManagedObjectIDPtr> newIDs;  // temporary key -> permanent id
  // Grouping by entity lets each entity reserve its keys in one call. Objects that already have
  // permanent ids, for instance from obtainPermanentIDs, are left out and keep them.
  std::map<std::string, std::vector<ManagedObjectPtr>> byEntity;
  for (const auto& o : ins) {
    if (S(*o).currentID()->isTemporaryID()) byEntity[S(*o).entity->name()].push_back(o);
  }
  for (auto& [name, objects] : byEntity) {
    auto entity = S(*objects[0]).entity;
    ErrorPtr kerr;
    auto first = StoreAccess::reserveKeys(*coord, *entity, static_cast<std::int64_t>(objects.size()),
                                          &kerr);
    // Zero means the reservation failed. Otherwise the keys are consecutive: with first at 41,
    // three objects get 41, 42 and 43.
    if (first == 0) return fail(kerr);
    for (std::size_t i = 0; i < objects.size(); ++i) {
      newIDs[S(*objects[i]).currentID()->hashKey()] =
          ManagedObjectID::makePermanent(entity, storeId, first + static_cast<std::int64_t>(i));
    }
  }
  // Remembers the id that pkOf could not resolve, for relFail to name in its message.
  std::string unresolved;
  // Turns an id into a row key. A permanent id must belong to this store; a temporary one is
  // looked up among the keys reserved for this save, then through canonicalID for an object saved
  // earlier under that id. No value means that a reference to it cannot be written.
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
    assumeHeld();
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
    for (const auto& r : st.entity->relationshipList()) {
      if (!coredata::usesJoinTable(*r)) continue;
      const auto& slot = st.rels[r->index()];
      // A new object has no join rows yet, so an unloaded or empty slot needs no work. An existing
      // object is written whenever the slot is dirty, even if it is now empty, since its old rows
      // must go.
      if (isNew ? (!slot.loaded || slot.ids.empty()) : !st.dirtyRel[r->index()]) continue;
      // Rows are cleared and then inserted again. A change from members 3 and 5 to 5 and 8 removes
      // both rows and adds 5 and 8. If a member cannot be resolved after the clearing, the
      // rollback in relFail restores the old rows.
      if (!coredata::clearJoinRows(statements, *r, ownPk(o))) {
        return dbFail("Writing a relationship failed");
      }
      std::vector<std::int64_t> members;
      members.reserve(slot.ids.size());
      for (const auto& id : slot.ids) {
        auto pk = pkOf(id);
        if (!pk) return relFail(o, *r);
        members.push_back(*pk);
      }
      if (!coredata::insertJoinRows(statements, *r, ownPk(o), members)) {
        return dbFail("Writing a relationship failed");
      }
    }
    return true;
  };

  // All keys were reserved beforehand, so a row can name another new object whose own row is
  // written later, and two new objects can refer to each other.
  for (const auto& o : ins) {
    auto& st = S(*o);
    const auto& e = *st.entity;
    // Bound in the column order of the entity's INSERT (EntitySQL).
    Statement st2(statements, statements ? statements->entitySQL(e)->insert : std::string());
    if (!st2.ok()) return dbFail("Inserting a row failed");
    int column = 1;
    // The key is bound first, then the attributes, then the to-one targets. With two attributes
    // and one to-one these are parameter 1, parameters 2 and 3, and parameter 4.
    st2.bind(column++, Value(ownPk(o)));
    for (const auto& a : e.attributeList()) st2.bind(column++, st.attrs[a->index()]);
    for (const auto& r : e.relationshipList()) {
      if (r->isToMany()) continue;
      const auto& ids = st.rels[r->index()].ids;
      if (ids.empty()) {
        // An empty to-one still uses up its parameter; skipping it would shift every later value
        // by one column.
        st2.bind(column++, Value());
      } else {
        auto pk = pkOf(ids[0]);
        if (!pk) return relFail(o, *r);
        st2.bind(column++, Value(*pk));
      }
    }
    if (st2.step() != SQLITE_DONE) return dbFail("Inserting a row failed");
    // writeJoins has already rolled back and set the error when it returns false.
    if (!writeJoins(o, true)) return false;
  }

  // Conflicts are collected over all updates instead of stopping at the first, so that the error
  // can list every object concerned.
  std::vector<ManagedObjectPtr> conflicts;
  // New versions wait here until the commit succeeds. Stored in the objects at once, they would be
  // wrong after a rollback.
  std::unordered_map<const ManagedObject*, std::int64_t> newOpt;
  for (const auto& o : upd) {
    auto& st = S(*o);
    const auto& e = *st.entity;
    // Only changed columns are written. The values must follow the order of the two lists given to
    // updateRowSQL: attributes, to-ones, then the key and, if checked, the version. An object with
    // only a to-many change still runs the statement with both lists empty, so the row is checked
    // before its join rows are rewritten.
    std::vector<const AttributeDescription*> changedAttributes;
    std::vector<const RelationshipDescription*> changedToOnes;
    std::vector<Value> values;
    for (const auto& a : e.attributeList()) {
      if (!st.dirtyAttr[a->index()]) continue;
      changedAttributes.push_back(a.get());
      values.push_back(st.attrs[a->index()]);
    }
    for (const auto& r : e.relationshipList()) {
      if (r->isToMany() || !st.dirtyRel[r->index()]) continue;
      changedToOnes.push_back(r.get());
      const auto& ids = st.rels[r->index()].ids;
      if (ids.empty()) {
        values.push_back(Value());
      } else {
        auto pk = pkOf(ids[0]);
        if (!pk) return relFail(o, *r);
        values.push_back(Value(*pk));
      }
    }
    values.push_back(Value(ownPk(o)));
    // The platform's default policy refuses to overwrite a row that changed
    // since this context read it.
    bool checkVersion = policy == MergePolicy::Error && st.opt > 0;
    // The version is the last parameter and is added only when the statement is built to check it;
    // otherwise the number of values would not fit.
    if (checkVersion) values.push_back(Value(st.opt));
    Statement up(statements,
                 coredata::updateRowSQL(e, changedAttributes, changedToOnes, checkVersion));
    if (!up.ok()) return dbFail("Updating a row failed");
    up.bindAll(values);
    int rc = up.step();
    // A result row means the update matched, and its first column is the new version. The
    // statement is then stepped to its end before the code goes on.
    if (rc == SQLITE_ROW) {
      newOpt[o.get()] = up.int64(0);
      while ((rc = up.step()) == SQLITE_ROW) {
      }
    } else if (rc == SQLITE_DONE) {
      // Finishing without a result row means that no row matched: it is gone or, when the version
      // is checked, has a different one. The join rows are left alone.
      conflicts.push_back(o);
      continue;
    }
    if (rc != SQLITE_DONE) return dbFail("Updating a row failed");
    if (!writeJoins(o, false)) return false;
  }
  // One conflict undoes the whole save, including inserts and updates that had succeeded.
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
    if (!coredata::deleteRow(statements, *model, e, *pk)) return dbFail("Deleting a row failed");
  }
  if (coredata::commit(statements) != SQLITE_OK) {
    return dbFail("Committing the save failed");
  }

  // Committed: the objects take their permanent ids and become clean.
  for (const auto& o : ins) {
    // The lookup needs the temporary key, so it comes before changeID replaces the current id.
    auto it = newIDs.find(S(*o).currentID()->hashKey());
    if (it != newIDs.end()) changeID(o, it->second);
    // A value above zero turns on the version check for later updates under the Error policy.
    S(*o).opt = 1;
  }
  rewriteIDs(newIDs);
  // Raised after the objects have their new ids. A child context that saw the new number earlier
  // could scan, find only temporary ids and record that generation as done.
  if (!newIDs.empty()) ++g_idGeneration;
  for (const auto& o : ins) markSaved(o);
  for (const auto& o : upd) {
    auto it = newOpt.find(o.get());
    if (it != newOpt.end()) S(*o).opt = it->second;
    markSaved(o);
  }
  finishSave(std::move(ins), std::move(upd), std::move(del), result);
  return true;
}

// Gives objects permanent ids ahead of a save. Keys are reserved but no rows are written, and the
// objects stay in their pending sets; a later saveToStore sees the permanent ids and reserves
// nothing more for them.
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
  std::map<std::string, std::vector<ManagedObjectPtr>> byEntity;
  bool shared = false;
  for (const auto& o : objects) {
    // Null entries and objects of other contexts are passed over without an error.
    if (!o || S(*o).context.lock().get() != self) continue;
    if (S(*o).currentID()->isTemporaryID()) {
      byEntity[S(*o).entity->name()].push_back(o);
      shared = shared || S(*o).sharedTemporaryID;
    }
  }
  // Everything asked for is already permanent, so there is nothing to reserve.
  if (byEntity.empty()) return true;
  // The ancestors that hold the same objects follow the new ids between two
  // tasks of their queues. Objects new to this context that no ancestor can
  // know by their temporary ids need no ancestor's turn: the common case of a
  // background import, where each such turn may wait for the main thread.
  bool followAncestors = true;
  if (needsChainHold()) {
    if (shared || ancestorsHoldTemporaryIDs()) {
      bool ok = false;
      withChainHeld([&] {
        assumeHeld();
        ok = obtainPermanentIDs(objects, error);
      });
      return ok;
    }
    // The chain is not held on this path, so the ancestor list below stays empty and no ancestor's
    // registry is touched.
    followAncestors = false;
  }
  std::string storeId = StoreAccess::storeIdentifier(*coord);
  std::vector<ManagedObjectContextPtr> anc;
  if (followAncestors) anc = ancestors();
  std::unordered_map<std::string, ManagedObjectIDPtr> rewritten;
  for (auto& [name, list] : byEntity) {
    auto entity = S(*list[0]).entity;
    auto first = StoreAccess::reserveKeys(*coord, *entity, static_cast<std::int64_t>(list.size()),
                                          error);
    if (first == 0) return false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // The old id is kept because it is the key for the rewrite map and for finding the object in
      // the ancestors, and changeID replaces it here.
      auto oldID = S(*list[i]).currentID();
      auto newID =
          ManagedObjectID::makePermanent(entity, storeId, first + static_cast<std::int64_t>(i));
      rewritten[oldID->hashKey()] = newID;
      changeID(list[i], newID);
      // Ancestors that hold the same object under its temporary id follow.
      for (const auto& a : anc) {
        Impl& ai = I(*a);
        ai.assumeChainHeld();
        if (auto other = ai.registered(oldID)) {
          // An ancestor's object that is already permanent keeps its id.
          if (S(*other).currentID()->isTemporaryID()) ai.changeID(other, newID);
        }
      }
    }
  }
  rewriteIDs(rewritten);
  // Ancestors may also name these objects in relationship slots, so their slots are rewritten with
  // the same map.
  for (const auto& a : anc) {
    Impl& ai = I(*a);
    ai.assumeChainHeld();
    ai.rewriteIDs(rewritten);
  }
  // Lets contexts outside this upward chain, such as children, notice the change at their next
  // adoptPermanentIDs.
  if (!rewritten.empty()) ++g_idGeneration;
  return true;
}

// Asks whether any ancestor has entries in temporaries, whichever objects they stand for. It is a
// cautious answer: a yes may only cost an unneeded hold on the chain.
bool ManagedObjectContext::Impl::ancestorsHoldTemporaryIDs() const {
  for (const auto& a : ancestors()) {
    Impl& ai = I(*a);
    // One this thread holds already is answered as if it had some: the
    // caller then takes the usual way.
    if (ai.heldHere()) return true;
    // Each ancestor is locked only for this one check and released before the next, so the method
    // does not wait for a turn on their queues.
    MutexLock g(ai.mutex);
    if (!ai.temporaries.empty()) return true;
  }
  return false;
}

// ===========================================================================
// ManagedObjectContext

}  // namespace pf

// A context's chain and its registry of objects by id.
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

// ===========================================================================
// Impl: chain and registry

ManagedObjectContextPtr ManagedObjectContext::Impl::selfPtr() const {
  // The context must already be owned by a shared pointer, since shared_from_this relies on that
  // owner; a constructor therefore cannot call this.
  return std::static_pointer_cast<ManagedObjectContext>(self->shared_from_this());
}

// Returns a copy taken under linkMutex, so the caller keeps the parent alive even if the link
// changes after the lock is released.
ManagedObjectContextPtr ManagedObjectContext::Impl::parentPtr() const {
  MutexLock g(linkMutex);
  return parent;
}

PersistentStoreCoordinatorPtr ManagedObjectContext::Impl::ownCoordinator() const {
  MutexLock g(linkMutex);
  return coordinator;
}

// Lists the chain upward, nearest parent first and root last. Each step takes one context's link
// lock and releases it before the next, so no two link locks are held together.
std::vector<ManagedObjectContextPtr> ManagedObjectContext::Impl::ancestors() const {
  std::vector<ManagedObjectContextPtr> out;
  auto p = parentPtr();
  while (p) {
    out.push_back(p);
    p = I(*p).parentPtr();
    // The check comes after the push, so a chain is cut at 65 entries.
    if (out.size() > 64) break;  // a cycle would be a programming error; never loop forever
  }
  return out;
}

// A context's own coordinator wins over its parent's. The inner block releases linkMutex before
// ancestors() runs, because that call takes the same mutex again through parentPtr().
PersistentStoreCoordinatorPtr ManagedObjectContext::Impl::rootCoordinator() const {
  {
    MutexLock g(linkMutex);
    if (coordinator || !parent) return coordinator;
  }
  auto anc = ancestors();
  // The parent can be unlinked between the locked check and the walk, which leaves an empty list
  // here.
  if (anc.empty()) return nullptr;
  return I(*anc.back()).ownCoordinator();
}

ManagedObjectModelPtr ManagedObjectContext::Impl::model() const {
  auto c = rootCoordinator();
  return c ? c->managedObjectModel() : nullptr;
}

// Yields null when the chain has no coordinator or the coordinator has no model, so callers need a
// fallback entity.
EntityDescriptionPtr ManagedObjectContext::Impl::entityNamed(const std::string& n) const {
  auto m = model();
  return m ? m->entityNamed(n) : nullptr;
}

// The registry holds weak references and does not keep objects alive. A lookup that meets an
// expired entry erases it, which is why this method is not const. The key may also be an old
// temporary one that changeID left in place.
ManagedObjectPtr ManagedObjectContext::Impl::registered(const ManagedObjectIDPtr& id) {
  if (!id) return nullptr;
  auto it = registry.find(id->hashKey());
  if (it == registry.end()) return nullptr;
  auto o = it->second.lock();
  if (!o) registry.erase(it);
  return o;
}

// Adds or replaces the entry for one key, then sweeps expired entries once the registry outgrows
// its threshold. The threshold is reset to twice what survives, at least 256, so the cost is
// spread over many registrations: 300 survivors give 600, 100 give 256.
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
    // This pass must follow the registry sweep: an alias is dropped when its old key no longer
    // appears there.
    for (auto it = aliasKeys.begin(); it != aliasKeys.end();) {
      if (!registry.count(it->second)) {
        it = aliasKeys.erase(it);
      } else {
        ++it;
      }
    }
    // Both maps are keyed by raw address and hold weak references, so entries of destroyed objects
    // have to be removed explicitly.
    for (auto* weakSet : {&temporaries, &related}) {
      for (auto it = weakSet->begin(); it != weakSet->end();) {
        if (it->second.expired()) {
          it = weakSet->erase(it);
        } else {
          ++it;
        }
      }
    }
    sweepThreshold = std::max<std::size_t>(256, registry.size() * 2);
  }
}

// Removes the object from every index of the context: its current key, its old key, the weak maps
// and the pending sets.
void ManagedObjectContext::Impl::unregister(const ManagedObjectPtr& o) {
  auto id = S(*o).currentID();
  if (id) {
    auto it = registry.find(id->hashKey());
    // The entry is erased only if it still refers to this object, because registerUnder may have
    // given the key to another one.
    if (it != registry.end() && it->second.lock() == o) registry.erase(it);
  }
  auto alias = aliasKeys.find(o.get());
  if (alias != aliasKeys.end()) {
    auto it = registry.find(alias->second);
    if (it != registry.end() && it->second.lock() == o) registry.erase(it);
    aliasKeys.erase(alias);
  }
  temporaries.erase(o.get());
  related.erase(o.get());
  inserted.erase(o);
  updated.erase(o);
  deleted.erase(o);
}

// Cuts the object off from the context and clears its change flags. Its id and values stay, so
// code that still holds the object can read them.
void ManagedObjectContext::Impl::detach(const ManagedObjectPtr& o) {
  unregister(o);
  auto& st = S(*o);
  st.context.reset();
  st.inserted = st.updated = st.deleted = false;
  std::fill(st.dirtyAttr.begin(), st.dirtyAttr.end(), 0);
  std::fill(st.dirtyRel.begin(), st.dirtyRel.end(), 0);
}

// Gives an object a new id and leaves it reachable under both keys. After a change from temporary
// key T to permanent key P, the registry finds it under either and aliasKeys maps it to T.
// Relationship slots that name the old id are not touched here; callers pass the change to
// rewriteIDs.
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

// Replaces temporary ids inside relationship slots. The map is keyed by the hash key of the
// temporary id, and ids it does not contain stay as they are. Current and committed slots are both
// rewritten, so the two states keep naming the same targets.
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
  // Objects without relationships hold no ids: only the others are visited,
  // so that a save of many plain objects does not walk the whole registry.
  for (auto& [object, weak] : related) {
    auto o = weak.lock();
    if (!o) continue;
    rewrite(S(*o).rels);
    rewrite(S(*o).committedRels);
  }
}

// Creates and registers the object for an id. The class is tried through its registered factory,
// then the runtime, and finally a plain ManagedObject is used. An existing entry under the same
// key would be replaced, so look the id up first, as objectFor does.
ManagedObjectPtr ManagedObjectContext::Impl::attachNew(const EntityDescriptionPtr& e,
                                                       const ManagedObjectIDPtr& id) {
  ManagedObjectPtr o;
  if (auto factory = ManagedObject::factoryForClass(e->managedObjectClassName())) o = factory();
  if (!o) {
    o = std::dynamic_pointer_cast<ManagedObject>(rt::createInstance(e->managedObjectClassName()));
  }
  if (!o) o = std::make_shared<ManagedObject>();
  auto& st = S(*o);
  st.lock = sharedLock;
  st.context = selfPtr();
  st.entity = e;
  st.setID(id);
  // The rising number records creation order, which sorted() relies on.
  st.sequence = ++g_objectSequence;
  st.attrs.assign(e->attributeCount(), Value());
  st.committedAttrs = st.attrs;
  st.rels.assign(e->relationshipCount(), RelSlot{});
  const auto& rels = e->relationshipList();
  // A to-one slot starts as loaded and a to-many slot as not loaded. The committed copy is taken
  // after this loop so that it carries the same flags.
  for (std::size_t i = 0; i < rels.size(); ++i) st.rels[i].loaded = !rels[i]->isToMany();
  st.committedRels = st.rels;
  st.dirtyAttr.assign(st.attrs.size(), 0);
  st.dirtyRel.assign(st.rels.size(), 0);
  registerUnder(o, id);
  if (id->isTemporaryID()) temporaries[o.get()] = o;
  if (!rels.empty()) related[o.get()] = o;
  return o;
}

// Finds the object under the given id, then under its canonical id, and creates one only if both
// lookups fail. The second lookup prevents two objects for one row when a caller still holds a
// temporary id.
ManagedObjectPtr ManagedObjectContext::Impl::objectFor(const ManagedObjectIDPtr& id) {
  if (!id) return nullptr;
  if (auto o = registered(id)) return o;
  auto canonical = canonicalID(id);
  if (canonical != id) {
    if (auto o = registered(canonical)) return o;
  }
  // The entity of this chain's model is preferred, matched by name; the id's own entity is the
  // fallback.
  auto m = model();
  auto e = m && canonical->entity() ? m->entityNamed(canonical->entity()->name()) : nullptr;
  if (!e) e = canonical->entity();
  return attachNew(e, canonical);
}

// Brings temporary ids up to date with ancestors that have since made them permanent. The global
// generation rises whenever new permanent ids are given out, so an unchanged number means there is
// nothing to look for.
void ManagedObjectContext::Impl::adoptPermanentIDs() {
  std::uint64_t generation = g_idGeneration.load();
  if (temporaries.empty() || generation == adoptedGeneration || !parentPtr()) return;
  if (needsChainHold()) {
    withChainHeld([&] {
      assumeHeld();
      adoptPermanentIDs();
    });
    return;
  }
  // The number was read before the scan. If another thread raises it meanwhile, the stored value
  // is already behind and the next call scans again.
  adoptedGeneration = generation;
  auto anc = ancestors();
  // Changes are collected first because changeID erases from temporaries, which would disturb the
  // loop over that map.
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
      Impl& ai = I(*a);
      ai.assumeChainHeld();
      // An ancestor whose object already has a permanent id is still found by the temporary one,
      // through the old key that changeID keeps. The nearest ancestor with a permanent id decides.
      auto other = ai.registered(id);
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

// Maps a temporary id to the permanent id that replaced it, if this context or an ancestor knows
// one. Otherwise the same pointer comes back, which objectFor uses to skip its second lookup. The
// own registry is asked first, so a hit there needs no hold on the chain.
ManagedObjectIDPtr ManagedObjectContext::Impl::canonicalID(const ManagedObjectIDPtr& id) {
  if (!id || !id->isTemporaryID()) return id;
  if (auto o = registered(id)) {
    auto cur = S(*o).currentID();
    if (!cur->isTemporaryID()) return cur;
  }
  if (needsChainHold()) {
    ManagedObjectIDPtr found;
    withChainHeld([&] {
      assumeHeld();
      found = canonicalID(id);
    });
    return found;
  }
  for (const auto& a : ancestors()) {
    Impl& ai = I(*a);
    ai.assumeChainHeld();
    if (auto o = ai.registered(id)) {
      auto cur = S(*o).currentID();
      if (!cur->isTemporaryID()) return cur;
    }
  }
  return id;
}

// An unordered set has no dependable order; sorting by sequence makes saves handle objects in the
// order they were created.
std::vector<ManagedObjectPtr> ManagedObjectContext::Impl::sorted(
    const std::unordered_set<ManagedObjectPtr>& set) const {
  std::vector<ManagedObjectPtr> out(set.begin(), set.end());
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return S(*a).sequence < S(*b).sequence; });
  return out;
}

// ===========================================================================
// Impl: loading

}  // namespace pf

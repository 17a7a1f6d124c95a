// Small helpers shared by the context's source files (internal to pf_coredata).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/coredata/internal/ContextImpl.h"

namespace pf::coredata {

// Creation order of objects, for stable output.
inline std::atomic<std::uint64_t> g_objectSequence{0};
// Moves on whenever some context gives objects permanent ids; a context only
// looks for permanent ids to adopt when it has moved since its last look.
inline std::atomic<std::uint64_t> g_idGeneration{1};

// Called (when set) just before a chain pass waits for an ancestor's queue;
// lets a test see that a reader is waiting without timing it.
inline std::atomic<void (*)()> g_beforeAncestorWait{nullptr};

inline ObjState& S(const ManagedObject& o) { return ObjectAccess::state(o); }
inline ManagedObjectContext::Impl& I(const ManagedObjectContext& c) { return ObjectAccess::impl(c); }

inline bool sameID(const ManagedObjectIDPtr& a, const ManagedObjectIDPtr& b) {
  if (!a || !b) return !a && !b;
  return a->isEqual(*b);
}

inline bool containsID(const std::vector<ManagedObjectIDPtr>& ids, const ManagedObjectIDPtr& id) {
  return std::any_of(ids.begin(), ids.end(), [&](const auto& x) { return sameID(x, id); });
}

}  // namespace pf::coredata

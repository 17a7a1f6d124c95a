// Queries: fetch requests run against the store and the unsaved changes of the
// context and its ancestors.
#include "platform/coredata/ManagedObjectContext.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "platform/coredata/internal/ContextShared.h"
#include "platform/coredata/internal/PredicateSQL.h"
#include "platform/coredata/ValueConversion.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/Runtime.h"

namespace pf {

using namespace coredata;

namespace {

// True when every operand of the predicate is an attribute of `e` or a constant.
bool onlyAttributes(const Predicate& p, const EntityDescription& e) {
  // Both sides have to pass. A key that names a relationship, or nothing at all, fails the lookup,
  // and so does every operand kind other than a constant or a key path.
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
  // One failing part at any depth is enough to refuse the whole. Null parts are skipped, and a
  // compound without parts passes.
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
  // The operands may come in either order: "5 == age" is turned round here and then checked like
  // "age == 5".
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
      // Booleans are kept out for text attributes, although they may count as numbers.
      if (!c.isString() && !(c.isNumber() && !c.isBool())) return false;
      break;
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
      // A fraction is refused, so "age == 2.5" on an integer attribute is judged by evaluate()
      // instead of being converted first.
      if (!c.isInteger()) return false;
      break;
    case AttributeType::Double:
    case AttributeType::Float:
      if (!c.isNumber() || c.isBool()) return false;
      break;
    default:
      return false;
  }
  // A constant that does not fit the attribute's type also falls back to evaluate().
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
  // The entity and the context are kept by reference, so a schema must not outlive them.
  // queryChain makes one as a local just for compiling the predicate.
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
  // Gives the primary key that a reference has in this entity's table. There is none when the ID
  // is still temporary or belongs to another entity or store; a key from elsewhere could match an
  // unrelated row with the same number.
  std::optional<std::int64_t> rowIdOf(const Value& ref) const override {
    // Compiled inside runQuery, which holds the context's lock.
    ctx_.assumeHeld();
    auto id = ctx_.idOf(ref);
    if (!id) return std::nullopt;
    // Done before the checks, which have to judge the canonical ID and not the one the caller
    // happened to hold.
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


std::string normalizedFunction(std::string f) {
  // A function name may carry a trailing colon: "sum:" becomes "sum", and "sum" stays as it is.
  if (!f.empty() && f.back() == ':') f.pop_back();
  return f;
}

}  // namespace

// Decides how much of the chain must be held and leaves the work to queryChain. Without a need for
// a hold it goes straight there; a plain query over unchanged ancestors skips them; anything else
// runs again inside withChainHeld. The caller holds this context's lock. rows and count may each
// be null, but hadDirty is written without a check.
bool ManagedObjectContext::Impl::runQuery(const QuerySpec& q, std::vector<QueryRow>* rows,
                                          std::uint64_t* count, bool* hadDirty, ErrorPtr* error) {
  // One fetch reads the whole chain at one moment: every ancestor is held
  // between tasks of its queue from the first dirty set to the store's rows.
  if (needsChainHold()) {
    // Ancestors without unsaved changes add nothing to what the store has:
    // with their locks held (no change can begin meanwhile) the store's rows
    // are the chain's at that moment, and no ancestor's queue needs to give a
    // turn (for the main context, a wait for the main thread). Only for a
    // query that needs nothing else of the ancestors: no object references to
    // resolve, no aggregate subqueries.
    bool plain = !q.fkRelationship &&
                 (!q.predicate || (onlyAttributes(*q.predicate, *q.entity) &&
                                   !hasAggregate(*q.predicate)));
    if (plain) {
      // This object lives until the return below has finished, so the ancestors stay locked while
      // the store is read.
      CleanAncestors clean(*this);
      // Passing false leaves the ancestors out of the chain, as they have no changes to add.
      if (clean.held()) return queryChain(q, rows, count, hadDirty, error, false);
    }
    bool ok = false;
    withChainHeld([&] {
      assumeHeld();
      // The second round finds the chain held, passes the test above and reaches queryChain with
      // the ancestors included.
      ok = runQuery(q, rows, count, hadDirty, error);
    });
    return ok;
  }
  return queryChain(q, rows, count, hadDirty, error, true);
}

// Builds the result in steps whose order matters: collect the unsaved objects, read the store,
// drop rows that were changed in the chain, test what SQL could not, merge the unsaved matches,
// sort, and only then cut to the limit and offset. With nothing unsaved, SQL does the filtering,
// sorting and cutting.
bool ManagedObjectContext::Impl::queryChain(const QuerySpec& q, std::vector<QueryRow>* rows,
                                            std::uint64_t* count, bool* hadDirty, ErrorPtr* error,
                                            bool withAncestors) {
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
      // Empty values are settled before compareValues: an empty attribute matches only an empty
      // constant.
      if (v.isNilOrNull() || fastValue.isNil()) return v.isNilOrNull() && fastValue.isNil();
      return coredata::compareValues(v, fastValue) == 0;
    };
  } else if (q.predicate && !q.fkRelationship && !aggregates && onlyAttributes(*q.predicate, e)) {
    filter = [&](const std::vector<Value>& attrs) {
      PredicateEvaluation ev;
      ev.valueOf = [&](const std::string& key) {
        auto a = e.attributeNamed(key);
        // Values come from the attribute list itself, so no snapshot has to be copied for objects
        // that fail.
        return a && a->index() < attrs.size() ? attrs[a->index()] : Value();
      };
      return q.predicate->evaluate(ev);
    };
  }
  // The chain, nearest first; a changed object's values come from the
  // nearest context that changed it. Every level is held: this one by the
  // caller, the ancestors by the chain pass.
  std::vector<Impl*> chain{this};
  if (withAncestors) {
    for (const auto& a : ancestors()) chain.push_back(&I(*a));
  }
  // Tells whether one level of the chain has unsaved changes to the object. A deletion counts, as
  // does a change that the filter rejected.
  auto dirtyAt = [&](std::size_t level, const ManagedObjectIDPtr& id) {
    Impl& c = *chain[level];
    c.assumeHeldFrom(*this);
    return c.isDirty(id);
  };
  std::vector<std::pair<ManagedObjectIDPtr, Snapshot>> present;
  std::size_t dirtyCount = 0;
  for (std::size_t level = 0; level < chain.size(); ++level) {
    std::vector<std::pair<ManagedObjectIDPtr, Snapshot>> found;
    Impl& c = *chain[level];
    c.assumeHeldFrom(*this);
    dirtyCount += c.collectDirty(e, &found, filter);
    for (auto& candidate : found) {
      bool nearer = false;
      // An object changed both here and in the parent turns up at level 0 and at level 1, and the
      // level 1 version is dropped. That holds even when the nearer version was deleted or did not
      // match, since dirtyAt looks at the object's state and not at the candidates.
      for (std::size_t l = 0; l < level && !nearer; ++l) nearer = dirtyAt(l, candidate.first);
      if (!nearer) present.push_back(std::move(candidate));
    }
  }
  *hadDirty = dirtyCount > 0;
  auto changedInChain = [&](const ManagedObjectIDPtr& id) {
    // Spares a lookup for each row when nothing in the chain is unsaved.
    if (!*hadDirty) return false;
    for (std::size_t level = 0; level < chain.size(); ++level) {
      if (dirtyAt(level, id)) return true;
    }
    return false;
  };

  // With unsaved changes an aggregate must see them too: then every row is
  // tested in memory.
  bool predicateInSQL = q.predicate && !(aggregates && *hadDirty);
  // With unsaved changes SQL must not cut the rows. Take stored rows A, B, C, a limit of 2 and an
  // unsaved deletion of A: cut in SQL, the fetch reads A and B and ends with B alone; read in
  // full, it drops A and gives B and C.
  bool pushLimit = !*hadDirty;

  // Kept for this query only, so a minimum or maximum is worked out once for each key and not
  // again for every row tested.
  std::map<std::pair<int, std::string>, Value> aggregateCache;
  auto aggregateOf = [&](PredicateExpression::Kind kind, const std::string& key) -> Value {
    assumeHeld();
    auto cacheKey = std::make_pair(static_cast<int>(kind), key);
    auto it = aggregateCache.find(cacheKey);
    if (it != aggregateCache.end()) return it->second;
    auto attr = e.attributeNamed(key);
    Value best;
    if (attr) {
      // The inner query has no predicate: the aggregate covers all objects of the entity, unsaved
      // ones included, and cannot lead back into another aggregate.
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
          // The first value found is taken as it is, then smaller ones win for Min and larger ones
          // for every other kind. Empty values were skipped, so a key without values gives an
          // empty result.
          if (best.isNil() || (kind == PredicateExpression::Kind::Min ? c < 0 : c > 0)) best = v;
        }
      }
    }
    // An empty result is stored too, which saves a second search that would find nothing.
    aggregateCache[cacheKey] = best;
    return best;
  };
  // Tests one object in full: first that its to-one side points at the wanted owner, then the
  // predicate. It serves unsaved objects, and also stored rows when the predicate stayed out of
  // the SQL.
  auto matchesInMemory = [&](const ManagedObjectIDPtr& id, const Snapshot& snap) {
    assumeHeld();
    if (q.fkRelationship) {
      const auto& slot = snap.rels[q.fkRelationship->index()];
      if (!containsID(slot.ids, q.fkOwner)) {
        bool found = false;
        for (const auto& x : slot.ids) {
          // The direct comparison failed, but the slot and the query may name the same owner by
          // different IDs, so the canonical forms are compared as well.
          if (canonicalID(x)->isEqual(*canonicalID(q.fkOwner))) found = true;
        }
        if (!found) return false;
      }
    }
    if (!q.predicate) return true;
    PredicateEvaluation ev;
    ev.valueOf = [&](const std::string& key) {
      assumeHeld();
      // Read from the snapshot and not from the registered object, because the version under test
      // may be an ancestor's.
      return snapshotValue(snap, e, key);
    };
    ev.self = Value(std::static_pointer_cast<Object>(objectFor(id)));
    ev.sameObject = [&](const Value& a, const Value& b) {
      assumeHeld();
      return sameObject(a, b);
    };
    ev.aggregate = aggregateOf;
    return q.predicate->evaluate(ev);
  };

  // The store's rows.
  coredata::RowQuery storeQuery;
  storeQuery.entity = &e;
  std::vector<Value> bindings;
  bool skipStore = false;
  if (predicateInSQL) {
    EntitySchema schema(e, storeId, *this);
    ErrorPtr perr;
    auto frag = coredata::toSQL(*q.predicate, schema, &perr);
    // A predicate that cannot be put into SQL fails the fetch with the compiler's error; there is
    // no fallback to testing in memory.
    if (!frag) {
      if (error) *error = perr;
      return false;
    }
    storeQuery.predicateSQL = frag->sql;
    bindings = frag->bindings;
  }
  if (q.fkRelationship) {
    auto owner = canonicalID(q.fkOwner);
    if (!owner || owner->isTemporaryID() || owner->storeIdentifier() != storeId) {
      // No stored row can refer to an owner without a key in this store, so reading the table is
      // pointless. Unsaved objects may still point at it and are tested below.
      skipStore = true;
    } else {
      storeQuery.foreignKey = q.fkRelationship;
      // Added after the predicate's values, because bindAll goes by position and the owner's key
      // follows them.
      bindings.push_back(Value(owner->primaryKey()));
    }
  }
  storeQuery.sort = q.sort;
  // Without a limit or an offset there are no such parameters, and bindQuery must not bind them.
  storeQuery.limited = pushLimit && (q.limit || q.offset);

  // The predicate's values, then the limit and offset when the query has them.
  auto bindQuery = [&](Statement& st) {
    st.bindAll(bindings);
    if (storeQuery.limited) {
      // SQLite numbers parameters from 1. With three bindings the limit is number 4 and the offset
      // number 5. A limit of -1 means no limit, which lets an offset stand alone: an offset of 10
      // without a limit binds -1 and 10.
      st.bind(static_cast<int>(bindings.size()) + 1,
              Value(q.limit ? static_cast<std::int64_t>(q.limit) : std::int64_t{-1}));
      st.bind(static_cast<int>(bindings.size()) + 2, Value(static_cast<std::int64_t>(q.offset)));
    }
  };

  // pushLimit means nothing is unsaved, and then a predicate is always in the SQL, so no row needs
  // a test in memory. This path fills count and leaves rows untouched.
  if (count && pushLimit && !skipStore) {
    // Nothing unsaved: the database counts.
    RecursiveMutexLock g(StoreAccess::mutex(*coord));
    sqlite3* db = StoreAccess::db(*coord);
    auto statements = StoreAccess::statements(*coord);
    Statement st(statements, coredata::countRowsSQL(storeQuery));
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
    RecursiveMutexLock g(StoreAccess::mutex(*coord));
    sqlite3* db = StoreAccess::db(*coord);
    auto statements = StoreAccess::statements(*coord);
    Statement st(statements,
                 statements ? coredata::selectRowsSQL(*statements, storeQuery) : std::string());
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
    // The loop ends at any code other than a row. Only SQLITE_DONE means that all were read;
    // otherwise the rows gathered so far are thrown away and the fetch fails.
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
      // A changed object loses its stored row whether or not its new version matches. If it does
      // match, it comes back from the present list below.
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
    // The filter used while collecting covers attribute predicates only, so owners, relationships
    // and aggregates are checked here.
    if (!matchesInMemory(id, snap)) continue;
    out.push_back(QueryRow{id, std::move(snap)});
    merged = true;
  }
  // Rows from the store arrive sorted and dropping some keeps their order, so sorting again is
  // needed only after unsaved objects were appended.
  if (merged) {
    std::stable_sort(out.begin(), out.end(), [&](const QueryRow& a, const QueryRow& b) {
      for (const auto& [attr, asc] : q.sort) {
        // The sort attributes are compared in turn, and the first difference decides. With a sort
        // on name and then age, two rows named "A" with ages 30 and 20 are ordered by age.
        int c = coredata::compareValues(a.snap.attrs[attr->index()], b.snap.attrs[attr->index()]);
        if (c != 0) return asc ? c < 0 : c > 0;
      }
      // Ties put saved objects before those with temporary IDs, then go by ordinal, which gives
      // equal rows a definite order.
      if (a.id->isTemporaryID() != b.id->isTemporaryID()) return !a.id->isTemporaryID();
      return a.id->ordinal() < b.id->ordinal();
    });
  }
  if (!pushLimit) {
    // With 5 results, an offset of 3 and a limit of 4, from is 3 and n is 2, so the last two
    // remain. An offset of 9 is held to 5 and leaves nothing, where a plain subtraction would wrap
    // around. A limit of 0 means no limit.
    std::size_t from = std::min<std::size_t>(out.size(), q.offset);
    std::size_t n = out.size() - from;
    if (q.limit) n = std::min<std::size_t>(n, q.limit);
    std::vector<QueryRow> window;
    window.reserve(n);
    for (std::size_t i = from; i < from + n; ++i) window.push_back(std::move(out[i]));
    out.swap(window);
  }
  // Taken after the cut, so a count obeys the limit and offset too.
  if (count) *count = out.size();
  if (rows) *rows = std::move(out);
  return true;
}

// Turns a row into the context's object for that ID, reusing the registered one if there is one.
// applyValues says whether the row's values are put into it.
ManagedObjectPtr ManagedObjectContext::Impl::materialize(const QueryRow& row, bool applyValues) {
  auto o = registered(row.id);
  if (o) {
    auto& st = S(*o);
    // Objects with unsaved changes keep them; the others are refreshed.
    if (applyValues && !st.inserted && !st.updated && !st.deleted) applySnapshot(st, row.snap);
    return o;
  }
  o = objectFor(row.id);
  // Without values the object is left as it is, and fulfill loads it when a value is first needed.
  if (applyValues) applySnapshot(S(*o), row.snap);
  return o;
}

// ===========================================================================
// Impl: changes


std::optional<Array> ManagedObjectContext::executeFetchRequest(const FetchRequest& request,
                                                               ErrorPtr* error) {
  // Held for the whole fetch, from the entity lookup to the finished objects, since runQuery and
  // materialize work on the context's own sets.
  MutexLock g(impl_->mutex);
  auto fail = [&](std::int64_t code, const std::string& message) -> std::optional<Array> {
    if (error) *error = makeError(code, message);
    return std::nullopt;
  };
  // An entity set on the request takes precedence over its entity name.
  std::string entityName = request.entity() ? request.entity()->name() : request.entityName();
  if (entityName.empty()) return fail(CoreDataError::CoreData, "A fetch request must have an entity.");
  auto e = impl_->entityNamed(entityName);
  if (!e) {
    // A missing coordinator is reported as such, because without one the message about an unknown
    // entity would mislead.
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
    // Sorting works on the entity's own attributes. A key that is not one of them fails the fetch
    // before anything is read.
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
      // The number travels as the single element of the array, where countForFetchRequest picks it
      // up.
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
      // Plain properties give one dictionary for each object and aggregates give one in total, so
      // the two cannot share a result.
      if (!expressions.empty() && !plain.empty()) {
        return fail(CoreDataError::CoreData,
                    "Aggregates and plain properties cannot be fetched together.");
      }
      if (expressions.empty()) {
        // A request that names no properties gets all attributes of the entity.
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
              // Empty values are left out, so a missing key in the dictionary stands for nil.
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
        // The one supported form is a function with a single key path argument, such as the sum of
        // an attribute. Everything is checked before the query runs, so a bad expression costs no
        // read.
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
      // Returned only after the query has run, so its errors are still reported.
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
          // Empty values take no part at all. Of four objects with one lacking the value, count
          // gives 3 and average divides by 3.
          if (v.isNilOrNull()) continue;
          ++n;
          if (ag.function == "min" || ag.function == "max") {
            int c = result.isNil() ? 0 : coredata::compareValues(v, result);
            if (result.isNil() || (ag.function == "min" ? c < 0 : c > 0)) result = v;
          } else {
            // Dates enter the sum as their distance from the reference date, so they can be
            // averaged like numbers.
            double x = v.isDate() ? v.date().sinceReferenceDate() : v.doubleValue();
            sum += x;
            // Two sums run side by side, because a double cannot hold every large integer exactly.
            // For 1, 2 and 3 the integer sum 6 is used; for 1, 2 and 2.5 the last value clears
            // integral and the result is the double 5.5.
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
          // Without any values integral is still true, so the sum is the integer 0, while average,
          // min and max have no result and are left out of the dictionary.
          result = integral ? Value(isum) : Value(sum);
        } else if (ag.function == "average") {
          result = n ? Value(sum / static_cast<double>(n)) : Value();
        }
        if (ag.resultType != AttributeType::Undefined && !result.isNil()) {
          Value converted;
          // If the declared result type cannot take the value, the unconverted result is kept.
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
        // Objects follow the order of the rows. When the request leaves out property values, they
        // are not filled from the rows here.
        auto o = impl_->materialize(row, request.includesPropertyValues());
        out.push_back(Value(std::static_pointer_cast<Object>(o)));
      }
      return out;
    }
  }
}

std::optional<std::vector<ManagedObjectPtr>> ManagedObjectContext::fetchObjects(
    const FetchRequest& request, ErrorPtr* error) {
  // A copy is changed, so the caller's request keeps its own result type.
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
  // Failure is told by kNotFound and not by 0, which is a valid count. Callers have to compare
  // with it before using the number.
  if (!results || results->empty()) return kNotFound;
  return results->front().unsignedLongLongValue();
}

}  // namespace pf

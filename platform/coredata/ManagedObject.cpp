/*
 * Implements object identities and the managed object, whose values live in a State guarded by the
 * lock it shares with its context. While the context is alive, property reads and writes go
 * through the context's Impl under that lock; without one, attributes are read and written
 * directly in State and the relationship setters refuse. Setters check the property, the value and
 * the contexts first and take the lock for the change itself last, so a refused call changes
 * nothing. The dirty flags and committed values in State are what changedValues compares.
 */
#include "platform/coredata/ManagedObject.h"
#include "platform/runtime/Runtime.h"

#include <atomic>
#include <map>

#include "platform/coredata/internal/ContextImpl.h"
#include "platform/coredata/ValueConversion.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"

namespace pf {

namespace {

std::atomic<std::int64_t> g_temporaryCounter{0};

using Guard = MutexLock;

}  // namespace

// ---- ManagedObjectID ----

ManagedObjectID::ManagedObjectID(EntityDescriptionPtr entity, bool temporary, std::string storeId,
                                 std::int64_t key)
    : entity_(std::move(entity)), temporary_(temporary), storeId_(std::move(storeId)), key_(key) {
  hashKey_ = URIRepresentation();
}

ManagedObjectIDPtr ManagedObjectID::makeTemporary(EntityDescriptionPtr entity) {
  return std::make_shared<const ManagedObjectID>(std::move(entity), true, "", ++g_temporaryCounter);
}

ManagedObjectIDPtr ManagedObjectID::makePermanent(EntityDescriptionPtr entity,
                                                  std::string storeIdentifier,
                                                  std::int64_t primaryKey) {
  return std::make_shared<const ManagedObjectID>(std::move(entity), false,
                                                 std::move(storeIdentifier), primaryKey);
}

std::string ManagedObjectID::URIRepresentation() const {
  std::string entity = entity_ ? entity_->name() : "";
  if (temporary_) return "x-coredata:///" + entity + "/t" + std::to_string(key_);
  return "x-coredata://" + storeId_ + "/" + entity + "/p" + std::to_string(key_);
}

std::string ManagedObjectID::description() const {
  return text::format("%s <%s>", Object::description().c_str(), URIRepresentation().c_str());
}

bool ManagedObjectID::isEqual(const ManagedObjectID& other) const {
  if (this == &other) return true;
  // Entities are compared by name below, not by pointer, so ids that hold separate descriptions of
  // one entity still match. A missing entity counts as an empty name, just as in
  // URIRepresentation, which keeps equality in step with hashKey().
  if (temporary_ != other.temporary_ || key_ != other.key_) return false;
  std::string a = entity_ ? entity_->name() : "";
  std::string b = other.entity_ ? other.entity_->name() : "";
  return a == b && storeId_ == other.storeId_;
}


// ---- ManagedObject ----

ManagedObject::ManagedObject() : state_(std::make_unique<State>()) {}
ManagedObject::~ManagedObject() = default;

// Factories are a facet of the one class registry (pf::rt).
void ManagedObject::registerClass(const std::string& className, Factory factory) {
  rt::setClassFacet<Factory>(className, std::move(factory));
}

ManagedObject::Factory ManagedObject::factoryForClass(const std::string& className) {
  auto factory = rt::classFacet<Factory>(className);
  // The empty function must be tested before use; calling it would throw std::bad_function_call.
  return factory ? *factory : Factory();
}

std::string ManagedObject::className() const {
  Guard g(*state_->lock);
  return state_->entity ? state_->entity->managedObjectClassName() : "NSManagedObject";
}

EntityDescriptionPtr ManagedObject::entity() const {
  Guard g(*state_->lock);
  return state_->entity;
}

ManagedObjectIDPtr ManagedObject::objectID() const { return state_->currentID(); }

std::shared_ptr<ManagedObjectContext> ManagedObject::managedObjectContext() const {
  Guard g(*state_->lock);
  return state_->context.lock();
}

Value ManagedObject::valueForKey(const std::string& key) const {
  Guard g(*state_->lock);
  auto& st = *state_;
  if (!st.entity) return Value();
  auto ctx = st.context.lock();
  if (!ctx) {
    // No context: the attributes keep their last values; relationships read nil.
    auto a = st.entity->attributeNamed(key);
    return a ? st.attrs[a->index()] : Value();
  }
  auto& impl = ObjectAccess::impl(*ctx);
  // The Guard above locked through the object's State. This states that the same lock covers the
  // context's Impl, whose valueForKey is called with the lock already held.
  impl.assumeHeldVia(*st.lock);
  return impl.valueForKey(const_cast<ManagedObject&>(*this), key);
}

// Splits at the first dot and lets the object found there resolve the rest:
// "category.categoryName" reads category here, then "categoryName" on that object. If the head
// gives no managed object, for example an empty to-one, the result is nil. Each step takes and
// releases the lock on its own, so the path is not read as one atomic step.
Value ManagedObject::valueForKeyPath(const std::string& keyPath) const {
  auto dot = keyPath.find('.');
  if (dot == std::string::npos) return valueForKey(keyPath);
  Value head = valueForKey(keyPath.substr(0, dot));
  auto next = head.objectAs<ManagedObject>();
  if (!next) return Value();
  return next->valueForKeyPath(keyPath.substr(dot + 1));
}

bool ManagedObject::setValueForKey(const std::string& key, const Value& value) {
  EntityDescriptionPtr entity = this->entity();
  if (!entity) return false;
  if (auto a = entity->attributeNamed(key)) {
    Value converted;
    // Converts into a local before the lock is taken, so a value that does not fit never reaches
    // the stored attribute.
    if (!coredata::convertToAttributeType(value, a->attributeType(), &converted)) {
      log("CoreData: " + entity->name() + "." + key + " (" + attributeTypeName(a->attributeType()) +
          ") cannot hold a " + Value::kindName(value.kind()) + " value; it is left unchanged");
      return false;
    }
    Guard g(*state_->lock);
    auto ctx = state_->context.lock();
    if (!ctx) {
      // Without a context the value is stored directly and no dirty flag is set here, so this
      // write does not by itself make the attribute appear in changedValues().
      state_->attrs[a->index()] = converted;
      return true;
    }
    auto& impl = ObjectAccess::impl(*ctx);
    impl.assumeHeldVia(*state_->lock);
    impl.setAttribute(*this, a->index(), converted);
    return true;
  }
  if (auto r = entity->relationshipNamed(key)) {
    if (!r->isToMany()) {
      // Nil and null pass this test and reach the setter as a null pointer, which clears the
      // relationship.
      if (!value.isNilOrNull() && !value.objectAs<ManagedObject>()) {
        log("CoreData: " + entity->name() + "." + key + " takes an object, not a " +
            Value::kindName(value.kind()));
        return false;
      }
      return setObjectForRelationship(key, value.objectAs<ManagedObject>());
    }
    // The whole array is read before anything is changed, so one unsuitable element refuses the
    // call and keeps the old members. Nil or null leaves this list empty, which removes all
    // members.
    std::vector<ManagedObjectPtr> objects;
    if (!value.isNilOrNull()) {
      if (!value.isArray()) {
        log("CoreData: " + entity->name() + "." + key + " takes an array of objects");
        return false;
      }
      for (std::size_t i = 0; i < value.count(); ++i) {
        auto o = value.at(i).objectAs<ManagedObject>();
        if (!o) {
          log("CoreData: " + entity->name() + "." + key + " takes an array of objects");
          return false;
        }
        objects.push_back(o);
      }
    }
    return setObjectsForRelationship(key, objects);
  }
  log("CoreData: " + entity->name() + " has no property \"" + key + "\"");
  return false;
}

ManagedObjectPtr ManagedObject::objectForRelationship(const std::string& name) const {
  auto entity = this->entity();
  auto r = entity ? entity->relationshipNamed(name) : nullptr;
  if (!r || r->isToMany()) return nullptr;
  return valueForKey(name).objectAs<ManagedObject>();
}

std::vector<ManagedObjectPtr> ManagedObject::objectsForRelationship(const std::string& name) const {
  std::vector<ManagedObjectPtr> out;
  auto entity = this->entity();
  auto r = entity ? entity->relationshipNamed(name) : nullptr;
  if (!r || !r->isToMany()) return out;
  Value v = valueForKey(name);
  for (std::size_t i = 0; i < v.count(); ++i) {
    if (auto o = v.at(i).objectAs<ManagedObject>()) out.push_back(o);
  }
  return out;
}

namespace {

// The context both objects must share for a relationship between them.
bool sameContext(const ManagedObject& a, const ManagedObjectPtr& b,
                 const std::shared_ptr<ManagedObjectContext>& ctx, const std::string& what) {
  // A null object passes, because clearing a to-one needs no second context. The to-many callers
  // reject null before they get here. Callers pass a live ctx, so an object that has lost its
  // context fails the next test.
  if (!b) return true;
  if (b->managedObjectContext() == ctx) return true;
  log("CoreData: " + what + ": the objects belong to different contexts");
  (void)a;
  return false;
}

}  // namespace

bool ManagedObject::setObjectForRelationship(const std::string& name, const ManagedObjectPtr& object) {
  auto entity = this->entity();
  auto r = entity ? entity->relationshipNamed(name) : nullptr;
  if (!r || r->isToMany()) {
    log("CoreData: " + (entity ? entity->name() : std::string("?")) + " has no to-one \"" + name + "\"");
    return false;
  }
  // The entity is matched by name. An object that has no entity passes here and is left to the
  // context test below.
  if (object && object->entity() && object->entity()->name() != r->destinationEntityName()) {
    log("CoreData: " + entity->name() + "." + name + " takes a " + r->destinationEntityName());
    return false;
  }
  // Declared before the Guard, so it is released after the unlock. If this were the last
  // reference, the context's destructor would take the same lock.
  auto ctx = managedObjectContext();
  if (!ctx) return false;
  if (!sameContext(*this, object, ctx, entity->name() + "." + name)) return false;
  Guard g(*state_->lock);
  auto& impl = ObjectAccess::impl(*ctx);
  impl.assumeHeldVia(*state_->lock);
  impl.setToOne(*this, *r, object);
  return true;
}

bool ManagedObject::setObjectsForRelationship(const std::string& name,
                                              const std::vector<ManagedObjectPtr>& objects) {
  auto entity = this->entity();
  auto r = entity ? entity->relationshipNamed(name) : nullptr;
  if (!r || !r->isToMany()) {
    log("CoreData: " + (entity ? entity->name() : std::string("?")) + " has no to-many \"" + name + "\"");
    return false;
  }
  auto ctx = managedObjectContext();
  if (!ctx) return false;
  // All objects are checked before the first change, so a single bad one leaves the relationship
  // as it was. The checks call getters that take the objects' lock, which is why they come before
  // the Guard.
  for (const auto& o : objects) {
    if (!o || !sameContext(*this, o, ctx, entity->name() + "." + name)) return false;
    if (o->entity() && o->entity()->name() != r->destinationEntityName()) return false;
  }
  Guard g(*state_->lock);
  auto& impl = ObjectAccess::impl(*ctx);
  impl.assumeHeldVia(*state_->lock);
  impl.ensureSlot(*this, r->index());
  // Remove what is no longer wanted, add what is new, then put them in order.
  std::vector<ManagedObjectIDPtr> wanted;
  // For an ordered relationship holding A, B, C and a request for C, A, D, C, wanted becomes C, A,
  // D. B is then removed and D added at the end, giving A, C, D, and the order test below replaces
  // that with C, A, D.
  for (const auto& o : objects) {
    auto id = o->objectID();
    bool dup = false;
    for (const auto& w : wanted) dup = dup || w->isEqual(*id);
    if (!dup) wanted.push_back(id);
  }
  // A copy, because removeToMany may alter the slot's own list while this loop walks over it.
  auto current = state_->rels[r->index()].ids;
  for (const auto& id : current) {
    bool keep = false;
    for (const auto& w : wanted) keep = keep || w->isEqual(*id);
    if (!keep) impl.removeToMany(*this, *r, impl.objectFor(id));
  }
  for (const auto& o : objects) impl.addToMany(*this, *r, o);
  auto& slot = state_->rels[r->index()];
  bool sameOrder = slot.ids.size() == wanted.size();
  for (std::size_t i = 0; sameOrder && i < wanted.size(); ++i) {
    sameOrder = slot.ids[i]->isEqual(*wanted[i]);
  }
  // A change of order alone is neither an addition nor a removal, so it is flagged here. Without
  // the flag changedValues() would leave the relationship out.
  if (!sameOrder) {
    slot.ids = wanted;
    state_->dirtyRel[r->index()] = 1;
    impl.markChanged(*this);
  }
  return true;
}

bool ManagedObject::addObjectToRelationship(const std::string& name, const ManagedObjectPtr& object) {
  auto entity = this->entity();
  auto r = entity ? entity->relationshipNamed(name) : nullptr;
  // Unlike the set methods, this refuses a wrong name, a null object or a wrong entity without a
  // log line; a context mismatch is still logged.
  if (!r || !r->isToMany() || !object) return false;
  if (object->entity() && object->entity()->name() != r->destinationEntityName()) return false;
  auto ctx = managedObjectContext();
  if (!ctx || !sameContext(*this, object, ctx, entity->name() + "." + name)) return false;
  Guard g(*state_->lock);
  auto& impl = ObjectAccess::impl(*ctx);
  impl.assumeHeldVia(*state_->lock);
  impl.addToMany(*this, *r, object);
  return true;
}

bool ManagedObject::removeObjectFromRelationship(const std::string& name,
                                                 const ManagedObjectPtr& object) {
  auto entity = this->entity();
  auto r = entity ? entity->relationshipNamed(name) : nullptr;
  if (!r || !r->isToMany() || !object) return false;
  auto ctx = managedObjectContext();
  if (!ctx || !sameContext(*this, object, ctx, entity->name() + "." + name)) return false;
  Guard g(*state_->lock);
  auto& impl = ObjectAccess::impl(*ctx);
  impl.assumeHeldVia(*state_->lock);
  impl.removeToMany(*this, *r, object);
  // True means the request was acceptable, not that the object was a member before.
  return true;
}

bool ManagedObject::isInserted() const {
  Guard g(*state_->lock);
  return state_->inserted;
}

bool ManagedObject::isUpdated() const {
  Guard g(*state_->lock);
  return state_->updated;
}

bool ManagedObject::isDeleted() const {
  Guard g(*state_->lock);
  return state_->deleted;
}

bool ManagedObject::hasChanges() const {
  Guard g(*state_->lock);
  // Reads the three flags under one lock rather than through the three getters, so that they
  // belong to the same moment.
  return state_->inserted || state_->updated || state_->deleted;
}

bool ManagedObject::isFault() const {
  Guard g(*state_->lock);
  // An object whose context is gone is not reported as a fault, since there is nothing left to
  // load it through and it simply keeps its last values.
  return state_->entity && !state_->loaded && !state_->context.expired();
}

Value ManagedObject::changedValues() const {
  Guard g(*state_->lock);
  Dictionary d;
  auto& st = *state_;
  if (!st.entity) return Value(std::move(d));
  for (const auto& a : st.entity->attributes()) {
    if (!st.dirtyAttr[a->index()]) continue;
    const Value& v = st.attrs[a->index()];
    // The dirty flag alone is not enough: an attribute set from "a" to "b" and back to "a" is left
    // out. The kind is compared too, so a change of kind counts even when the values compare
    // equal.
    if (v == st.committedAttrs[a->index()] && v.kind() == st.committedAttrs[a->index()].kind()) {
      continue;
    }
    d.set(a->name(), v.isNil() ? Value::null() : v);
  }
  // Relationships read through the context, under the lock already held.
  auto ctx = st.context.lock();
  // Relationships are not compared with a committed state: a flagged one is listed even if its
  // members are back to what they were. Without a context it appears as null.
  for (const auto& r : st.entity->relationships()) {
    if (!st.dirtyRel[r->index()]) continue;
    Value v;
    if (ctx) {
      auto& impl = ObjectAccess::impl(*ctx);
      impl.assumeHeldVia(*st.lock);
      v = impl.valueForKey(const_cast<ManagedObject&>(*this), r->name());
    }
    d.set(r->name(), v.isNil() ? Value::null() : v);
  }
  return Value(std::move(d));
}

std::string ManagedObject::description() const {
  Guard g(*state_->lock);
  auto& st = *state_;
  std::string head = Object::description();
  if (!st.entity) return head;
  auto id = st.currentID();
  std::string s = head + " (entity: " + st.entity->name() + "; id: " +
                  (id ? id->URIRepresentation() : std::string("nil")) + "; data: ";
  // A fault is printed as such instead of being loaded, so logging an object does not cause a
  // fetch. Loaded objects show their attributes but not their relationships.
  if (!st.loaded && !st.context.expired()) return s + "<fault>)";
  Dictionary d;
  for (const auto& a : st.entity->attributes()) {
    const Value& v = st.attrs[a->index()];
    d.set(a->name(), v.isNil() ? Value::null() : v);
  }
  return s + Value(std::move(d)).description() + ")";
}

}  // namespace pf

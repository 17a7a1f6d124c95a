/*
 * Turns JSON text into a linked, in-memory description of entities, attributes and relationships,
 * and refuses a description that breaks its rules. Text goes from the loaders through a JSON parse
 * to the builder, which checks and creates the entities one by one, then links them by pointer and
 * hashes each. Merging copies the entities of several models into a new one and runs the same
 * linking step again. The descriptions refer to each other by raw pointers into the model that
 * owns them, so the getters give out pointers through the model's share.
 */
#include "platform/coredata/ManagedObjectModel.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/ValueConversion.h"
#include "platform/foundation/Text.h"

namespace pf {

namespace {

// Pairs a type with one accepted spelling. A type may have several rows, and lookups take the
// first that matches, so the order of the rows matters.
struct TypeName {
  AttributeType type;
  const char* name;
};

// The platform's names first (used for output), then accepted spellings.
constexpr TypeName kTypeNames[] = {
    {AttributeType::Undefined, "Undefined"},   {AttributeType::Integer16, "Integer 16"},
    {AttributeType::Integer32, "Integer 32"},  {AttributeType::Integer64, "Integer 64"},
    {AttributeType::Decimal, "Decimal"},       {AttributeType::Double, "Double"},
    {AttributeType::Float, "Float"},           {AttributeType::String, "String"},
    {AttributeType::Boolean, "Boolean"},       {AttributeType::Date, "Date"},
    {AttributeType::BinaryData, "Binary"},     {AttributeType::Transformable, "Transformable"},
    {AttributeType::ObjectID, "ObjectID"},     {AttributeType::Integer16, "Integer16"},
    {AttributeType::Integer32, "Integer32"},   {AttributeType::Integer64, "Integer64"},
    {AttributeType::BinaryData, "BinaryData"}, {AttributeType::BinaryData, "Binary Data"},
};

// Entity, attribute and relationship names become SQL identifiers (always
// quoted) and must therefore be plain identifiers.
bool isIdentifier(const std::string& s) {
  // Accepts 1 to 120 characters: a letter or underscore first, then letters, digits or
  // underscores. The casts to unsigned char are needed because the cctype functions are undefined
  // for negative char values.
  if (s.empty() || s.size() > 120) return false;
  if (!(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// Folds case byte by byte, so that names differing only in case can be found to clash: "Title" and
// "title" both become "title".
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Converts a JSON tree recursively, containers included. The parser types integers by sign, so 5
// arrives as unsigned and -5 as signed; both cases are needed to keep the full 64-bit range of
// each.
Value jsonToValue(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return Value::null();
    case nlohmann::json::value_t::boolean:
      return Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Value(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return Value(j.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return Value(j.get<double>());
    case nlohmann::json::value_t::string:
      return Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      Array a;
      for (const auto& e : j) a.push_back(jsonToValue(e));
      return Value(std::move(a));
    }
    case nlohmann::json::value_t::object: {
      Dictionary d;
      for (auto it = j.begin(); it != j.end(); ++it) d.set(it.key(), jsonToValue(it.value()));
      return Value(std::move(d));
    }
    // Reached only for kinds that JSON text itself cannot produce, such as the library's binary or
    // discarded values.
    default:
      return Value();
  }
}

// Writes two lowercase digits per byte, high half first: the byte 0xA7 gives "a7".
std::string hex(const Data& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// The buffer must already have its 32 bytes before the call, since EVP_Digest writes straight into
// it; len then sets the final size.
Data sha256(const std::string& text) {
  Data out(32);
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), out.data(), &len, EVP_sha256(), nullptr);
  out.resize(len);
  return out;
}

// Used for content that was read but breaks the rules. Files that are missing or cannot be opened
// are reported with code 260 by the loaders instead.
ErrorPtr modelError(const std::string& message) {
  return Error::withMessage(CoreDataError::kDomain, CoreDataError::FileReadCorruptFile,
                            "The model is not valid: " + message);
}

}  // namespace

// The first row for a type wins, which is why the platform's names must stay ahead of the other
// spellings: Integer16 gives "Integer 16", not "Integer16".
std::string attributeTypeName(AttributeType type) {
  for (const auto& t : kTypeNames) {
    if (t.type == type) return t.name;
  }
  return "Undefined";
}

// Tries the spellings first, by exact and case-sensitive comparison, then a numeric type code
// written in digits. Returns nullopt when neither matches.
std::optional<AttributeType> attributeTypeFromName(const std::string& name) {
  for (const auto& t : kTypeNames) {
    if (name == t.name) return t.type;
  }
  // Only a non-empty string made wholly of digits counts as a code, so "-1" or "12a" goes straight
  // to nullopt.
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      })) {
    auto code = text::integerValue(name);
    // Going through the table rather than casting the number means that a code without a row is
    // refused instead of becoming an invalid enum value.
    for (const auto& t : kTypeNames) {
      if (static_cast<std::int64_t>(t.type) == code) return t.type;
    }
  }
  return std::nullopt;
}

// Builds a model from its parsed description; the only writer of the
// descriptions' fields.
class ModelBuilder {
 public:
  // Returns null and fills error, when given, at the first rule broken; no partly built model is
  // returned.
  static ManagedObjectModelPtr build(const nlohmann::json& root, ErrorPtr* error);
  static ManagedObjectModelPtr merge(const std::vector<ManagedObjectModelPtr>& models,
                                     ErrorPtr* error);

 private:
  // Needs all entities in place, because it resolves names to pointers across the whole model. It
  // may stop half-way on failure, so callers drop the model then.
  static bool link(ManagedObjectModel& model, ErrorPtr* error);
  static void computeHash(EntityDescription& entity);
  // Copies only an entity's own data. The pointers to other descriptions and the hash are left for
  // link to set.
  static void copyEntity(const EntityDescription& from, EntityDescription& to);
};

// Reads each entity in full before adding it to the model, and links only after the last one, so
// an entity may refer to another that comes later in the text.
ManagedObjectModelPtr ModelBuilder::build(const nlohmann::json& root, ErrorPtr* error) {
  auto fail = [&](const std::string& message) -> ManagedObjectModelPtr {
    if (error) *error = modelError(message);
    return nullptr;
  };
  if (!root.is_object() || !root.contains("entities") || !root["entities"].is_array()) {
    return fail("no \"entities\" array");
  }
  auto model = std::shared_ptr<ManagedObjectModel>(new ManagedObjectModel());
  for (const auto& je : root["entities"]) {
    if (!je.is_object() || !je.contains("name") || !je["name"].is_string()) {
      return fail("an entity without a name");
    }
    auto entity = std::make_unique<EntityDescription>();
    entity->name_ = je["name"].get<std::string>();
    if (!isIdentifier(entity->name_)) return fail("bad entity name \"" + entity->name_ + "\"");
    entity->className_ = je.value("className", entity->name_);
    // An empty class name counts as none given, so the class name falls back to the entity's name.
    if (entity->className_.empty()) entity->className_ = entity->name_;
    if (je.contains("userInfo")) {
      Value ui = jsonToValue(je["userInfo"]);
      if (!ui.isDictionary()) return fail(entity->name_ + ": userInfo is not a dictionary");
      entity->userInfo_ = ui;
    }
    std::set<std::string> names;  // case-insensitively unique (SQL columns)
    if (je.contains("attributes")) {
      if (!je["attributes"].is_array()) return fail(entity->name_ + ": attributes not an array");
      for (const auto& ja : je["attributes"]) {
        if (!ja.is_object() || !ja.contains("name") || !ja["name"].is_string()) {
          return fail(entity->name_ + ": an attribute without a name");
        }
        auto attr = std::make_unique<AttributeDescription>();
        attr->name_ = ja["name"].get<std::string>();
        // The rfind call with position 0 tests for a prefix: a name starting with "Z_" is refused
        // even though it is a plain identifier.
        if (!isIdentifier(attr->name_) || attr->name_.rfind("Z_", 0) == 0) {
          return fail(entity->name_ + ": bad attribute name \"" + attr->name_ + "\"");
        }
        // insert reports false when the folded name is already in the set, so "Title" after
        // "title" is refused within the same entity.
        if (!names.insert(lower(attr->name_)).second) {
          return fail(entity->name_ + ": duplicate property \"" + attr->name_ + "\"");
        }
        // Stays empty when the type is absent, is neither a string nor an integer, or is not
        // recognised; the single check below refuses all of these.
        std::optional<AttributeType> type;
        if (ja.contains("type")) {
          const auto& jt = ja["type"];
          if (jt.is_string()) type = attributeTypeFromName(jt.get<std::string>());
          // An integer code is turned into text to share the lookup with string types, so 5 and
          // "5" give the same result. A negative code fails the digits test there and is refused.
          if (jt.is_number_integer()) type = attributeTypeFromName(std::to_string(jt.get<int>()));
        }
        // Undefined and ObjectID have names in the table, so the lookup finds them, but an
        // attribute may not be declared with either.
        if (!type || *type == AttributeType::Undefined || *type == AttributeType::ObjectID) {
          return fail(entity->name_ + "." + attr->name_ + ": missing or unsupported type");
        }
        attr->type_ = *type;
        // An attribute that does not say otherwise is optional and not indexed.
        attr->optional_ = ja.value("optional", true);
        attr->indexed_ = ja.value("indexed", false);
        if (ja.contains("userInfo")) {
          Value ui = jsonToValue(ja["userInfo"]);
          if (!ui.isDictionary()) return fail(attr->name_ + ": userInfo is not a dictionary");
          attr->userInfo_ = ui;
        }
        // An explicit null is treated like a missing default, so it is never passed to the
        // conversion.
        if (ja.contains("defaultValue") && !ja["defaultValue"].is_null()) {
          Value raw = jsonToValue(ja["defaultValue"]);
          Value converted;
          // A number for a date is handled before the general conversion: 86400 becomes one day
          // after the reference date. Any other kind of value for a date goes through the
          // conversion below.
          if (attr->type_ == AttributeType::Date && raw.isNumber()) {
            // Dates are given as seconds since the reference date (2001).
            converted = Value(Date::fromReferenceDate(raw.doubleValue()));
          } else if (!coredata::convertToAttributeType(raw, attr->type_, &converted)) {
            return fail(attr->name_ + ": default value does not fit its type");
          }
          attr->defaultValue_ = converted;
        }
        // Taken before the push, so the index equals the position in attributes_: 0 for the first,
        // 1 for the second. The raw pointer in the name index must also be taken before the move;
        // it stays valid when the vector grows, because the description itself stays where it is
        // on the heap.
        attr->index_ = entity->attributes_.size();
        entity->attributeIndex_[attr->name_] = attr.get();
        entity->attributes_.push_back(std::move(attr));
      }
    }
    if (je.contains("relationships")) {
      if (!je["relationships"].is_array()) return fail(entity->name_ + ": bad relationships");
      for (const auto& jr : je["relationships"]) {
        if (!jr.is_object() || !jr.contains("name") || !jr["name"].is_string() ||
            !jr.contains("destination") || !jr["destination"].is_string()) {
          return fail(entity->name_ + ": a relationship without name or destination");
        }
        auto rel = std::make_unique<RelationshipDescription>();
        rel->name_ = jr["name"].get<std::string>();
        if (!isIdentifier(rel->name_) || rel->name_.rfind("Z_", 0) == 0) {
          return fail(entity->name_ + ": bad relationship name \"" + rel->name_ + "\"");
        }
        // Uses the same set as the attributes, so a relationship "Owner" clashes with an attribute
        // "owner" too. propertyNamed and propertiesByName rely on this, as they put both kinds
        // under one set of names.
        if (!names.insert(lower(rel->name_)).second) {
          return fail(entity->name_ + ": duplicate property \"" + rel->name_ + "\"");
        }
        // Kept only as a name here, since the destination entity may not have been read yet; link
        // looks it up.
        rel->destinationName_ = jr["destination"].get<std::string>();
        rel->toMany_ = jr.value("toMany", false);
        // Ordering applies only to to-many relationships. "ordered" on a to-one relationship is
        // dropped, so it does not reach the hash either.
        rel->ordered_ = rel->toMany_ && jr.value("ordered", false);
        rel->optional_ = jr.value("optional", true);
        // An empty name stands for no inverse, and link skips its inverse check for such a
        // relationship.
        rel->inverseName_ = jr.value("inverse", std::string());
        // Deleting always nullifies; a model asking for another rule would
        // be silently misread, so it is refused.
        if (lower(jr.value("deleteRule", std::string("nullify"))) != "nullify") {
          return fail(rel->name_ + ": only the \"nullify\" delete rule is supported");
        }
        if (jr.contains("userInfo")) {
          Value ui = jsonToValue(jr["userInfo"]);
          if (!ui.isDictionary()) return fail(rel->name_ + ": userInfo is not a dictionary");
          rel->userInfo_ = ui;
        }
        // Numbered separately from the attributes, so the first relationship has index 0 as well.
        rel->index_ = entity->relationships_.size();
        entity->relationshipIndex_[rel->name_] = rel.get();
        entity->relationships_.push_back(std::move(rel));
      }
    }
    // The exact lookup is a quick first test; the scan then also catches names that differ only in
    // case, such as "Note" and "note". The current entity is not in the list yet, so it cannot
    // match itself.
    if (model->entityIndex_.count(entity->name_) ||
        std::any_of(model->entities_.begin(), model->entities_.end(),
                    [&](const auto& e) { return lower(e->name_) == lower(entity->name_); })) {
      return fail("duplicate entity \"" + entity->name_ + "\"");
    }
    model->entityIndex_[entity->name_] = entity.get();
    model->entities_.push_back(std::move(entity));
  }
  // Must come after the loop, when every entity that a destination may name is in entityIndex_.
  if (!link(*model, error)) return nullptr;
  return model;
}

// Works in separate passes because checking an inverse reads the destination pointer of another
// relationship, possibly in a later entity. All destinations must therefore be set before the
// first inverse is checked.
bool ModelBuilder::link(ManagedObjectModel& model, ErrorPtr* error) {
  for (auto& entity : model.entities_) {
    entity->model_ = &model;
    for (auto& a : entity->attributes_) a->entity_ = entity.get();
    for (auto& r : entity->relationships_) {
      r->entity_ = entity.get();
      auto it = model.entityIndex_.find(r->destinationName_);
      if (it == model.entityIndex_.end()) {
        if (error) *error = modelError(entity->name_ + "." + r->name_ + ": no entity \"" +
                                       r->destinationName_ + "\"");
        return false;
      }
      r->destination_ = it->second;
    }
  }
  for (auto& entity : model.entities_) {
    for (auto& r : entity->relationships_) {
      // Having no inverse is allowed, and inverse_ is not set then.
      if (r->inverseName_.empty()) continue;
      auto inv = r->destination_->relationshipIndex_.find(r->inverseName_);
      // Both sides must name each other: if Folder.notes leads to Note with inverse "folder", then
      // Note.folder must lead to Folder with inverse "notes". A relationship may be its own
      // inverse, as with Person.friend leading to Person with inverse "friend", since the lookup
      // then finds the relationship itself and all three tests hold.
      if (inv == r->destination_->relationshipIndex_.end() ||
          inv->second->destination_ != entity.get() ||
          (inv->second->inverseName_ != r->name_)) {
        if (error) {
          *error = modelError(entity->name_ + "." + r->name_ + ": inverse \"" + r->inverseName_ +
                              "\" does not point back");
        }
        return false;
      }
      r->inverse_ = inv->second;
    }
  }
  // Hashes are computed here so that built and merged models both get them, and only once every
  // relationship has passed the checks.
  for (auto& entity : model.entities_) computeHash(*entity);
  return true;
}

// Builds a text with one line per property and hashes it. Any change to the format of these lines
// changes the hashes of existing models.
void ModelBuilder::computeHash(EntityDescription& entity) {
  // Only what decides the store's layout and rules goes in: names, types,
  // optionality, relationship kinds. Class names, user info, defaults and
  // indexes do not change what a store holds.
  std::ostringstream s;
  s << "entity:" << entity.name_ << '\n';
  std::vector<const AttributeDescription*> attrs;
  for (auto& a : entity.attributes_) attrs.push_back(a.get());
  // Sorted by name so that reordering the attributes in the model text leaves the hash as it was.
  // The sort is on a list of pointers, because attributes_ must keep its order to match index_.
  std::sort(attrs.begin(), attrs.end(), [](auto* a, auto* b) { return a->name_ < b->name_; });
  for (auto* a : attrs) {
    s << "attribute:" << a->name_ << ':' << static_cast<int>(a->type_) << ':' << a->optional_
      << '\n';
  }
  std::vector<const RelationshipDescription*> rels;
  for (auto& r : entity.relationships_) rels.push_back(r.get());
  std::sort(rels.begin(), rels.end(), [](auto* a, auto* b) { return a->name_ < b->name_; });
  // An optional, unordered to-many relationship "notes" to Note with inverse "folder" gives
  // "relationship:notes:Note:1:0:folder:1". The destination goes in by name, so changes inside the
  // Note entity do not alter this entity's hash.
  for (auto* r : rels) {
    s << "relationship:" << r->name_ << ':' << r->destinationName_ << ':' << r->toMany_ << ':'
      << r->ordered_ << ':' << r->inverseName_ << ':' << r->optional_ << '\n';
  }
  entity.versionHash_ = sha256(s.str());
}

void ModelBuilder::copyEntity(const EntityDescription& from, EntityDescription& to) {
  to.name_ = from.name_;
  to.className_ = from.className_;
  // User info goes through copy() rather than plain assignment, here and for the properties below.
  to.userInfo_ = from.userInfo_.copy();
  for (const auto& a : from.attributes_) {
    auto c = std::make_unique<AttributeDescription>();
    c->name_ = a->name_;
    c->userInfo_ = a->userInfo_.copy();
    c->optional_ = a->optional_;
    c->type_ = a->type_;
    c->defaultValue_ = a->defaultValue_;
    c->indexed_ = a->indexed_;
    // The old index stays right because the properties are copied in their original order.
    c->index_ = a->index_;
    to.attributeIndex_[c->name_] = c.get();
    to.attributes_.push_back(std::move(c));
  }
  for (const auto& r : from.relationships_) {
    auto c = std::make_unique<RelationshipDescription>();
    c->name_ = r->name_;
    c->userInfo_ = r->userInfo_.copy();
    c->optional_ = r->optional_;
    // The names have to be copied because link uses them to find the destination and inverse among
    // the new entities; the source's pointers lead into the source model.
    c->destinationName_ = r->destinationName_;
    c->inverseName_ = r->inverseName_;
    c->toMany_ = r->toMany_;
    c->ordered_ = r->ordered_;
    c->index_ = r->index_;
    to.relationshipIndex_[c->name_] = c.get();
    to.relationships_.push_back(std::move(c));
  }
}

// Leaves the source models as they are and works on copies, since a description belongs to one
// model and points back to it. Null entries are skipped, and a list without any model gives a
// model with no entities.
ManagedObjectModelPtr ModelBuilder::merge(const std::vector<ManagedObjectModelPtr>& models,
                                          ErrorPtr* error) {
  auto model = std::shared_ptr<ManagedObjectModel>(new ManagedObjectModel());
  for (const auto& m : models) {
    if (!m) continue;
    for (const auto& e : m->entities_) {
      // Two models may not share an entity name, even when the two definitions are identical.
      if (model->entityIndex_.count(e->name_)) {
        if (error) *error = modelError("entity \"" + e->name_ + "\" is in two models");
        return nullptr;
      }
      auto copy = std::make_unique<EntityDescription>();
      copyEntity(*e, *copy);
      model->entityIndex_[copy->name_] = copy.get();
      model->entities_.push_back(std::move(copy));
    }
  }
  if (!link(*model, error)) return nullptr;
  return model;
}

// ---- PropertyDescription / AttributeDescription / RelationshipDescription ----

EntityDescriptionPtr PropertyDescription::entity() const {
  // Both pointers are set by link, so this gives null for a description that has not been linked.
  if (!entity_ || !entity_->model_) return nullptr;
  return entity_->model_->share(entity_);
}

std::string AttributeDescription::attributeValueClassName() const {
  // The numeric types and Boolean share one class, except Decimal, which has its own. The empty
  // string is left for Undefined and ObjectID, which build refuses for attributes.
  switch (type_) {
    case AttributeType::String:
      return "NSString";
    case AttributeType::Date:
      return "NSDate";
    case AttributeType::BinaryData:
    case AttributeType::Transformable:
      return "NSData";
    case AttributeType::Decimal:
      return "NSDecimalNumber";
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
    case AttributeType::Double:
    case AttributeType::Float:
    case AttributeType::Boolean:
      return "NSNumber";
    default:
      return "";
  }
}

std::string AttributeDescription::description() const {
  return "(<NSAttributeDescription: " + text::format("%p", static_cast<const void*>(this)) +
         ">), name " + name_ + ", isOptional " + (optional_ ? "1" : "0") + ", attributeType " +
         std::to_string(static_cast<int>(type_)) + ", attributeValueClassName " +
         attributeValueClassName() + ", defaultValue " + defaultValue_.description();
}

EntityDescriptionPtr RelationshipDescription::destinationEntity() const {
  if (!destination_ || !destination_->model_) return nullptr;
  return destination_->model_->share(destination_);
}

RelationshipDescriptionPtr RelationshipDescription::inverseRelationship() const {
  // The inverse belongs to the destination entity, so it is shared through that entity's model.
  // Null when the relationship names no inverse.
  if (!inverse_ || !destination_ || !destination_->model_) return nullptr;
  return destination_->model_->share(inverse_);
}

// Prints the destination and inverse by name, so it does not depend on the linked pointers.
std::string RelationshipDescription::description() const {
  return "(<NSRelationshipDescription: " + text::format("%p", static_cast<const void*>(this)) +
         ">), name " + name_ + ", isOptional " + (optional_ ? "1" : "0") +
         ", destination entity " + destinationName_ + ", inverse relationship " +
         (inverseName_.empty() ? "(null)" : inverseName_) + ", isToMany " +
         (toMany_ ? "1" : "0") + ", isOrdered " + (ordered_ ? "1" : "0");
}

// ---- EntityDescription ----

ManagedObjectModelPtr EntityDescription::managedObjectModel() const {
  if (!model_) return nullptr;
  return model_->share(model_);
}

std::vector<AttributeDescriptionPtr> EntityDescription::attributes() const {
  std::vector<AttributeDescriptionPtr> out;
  // Keeps the order of definition, so the element at position i is the attribute whose index is i.
  // The maps by name are ordered by name instead.
  for (const auto& a : attributes_) out.push_back(model_->share(a.get()));
  return out;
}

std::vector<RelationshipDescriptionPtr> EntityDescription::relationships() const {
  std::vector<RelationshipDescriptionPtr> out;
  for (const auto& r : relationships_) out.push_back(model_->share(r.get()));
  return out;
}

std::map<std::string, AttributeDescriptionPtr> EntityDescription::attributesByName() const {
  std::map<std::string, AttributeDescriptionPtr> out;
  for (const auto& [name, a] : attributeIndex_) out[name] = model_->share(a);
  return out;
}

std::map<std::string, RelationshipDescriptionPtr> EntityDescription::relationshipsByName() const {
  std::map<std::string, RelationshipDescriptionPtr> out;
  for (const auto& [name, r] : relationshipIndex_) out[name] = model_->share(r);
  return out;
}

std::map<std::string, PropertyDescriptionPtr> EntityDescription::propertiesByName() const {
  std::map<std::string, PropertyDescriptionPtr> out;
  // The two loops cannot overwrite each other's entries, because build refuses an attribute and a
  // relationship with the same name in one entity.
  for (const auto& [name, a] : attributeIndex_) out[name] = model_->share(a);
  for (const auto& [name, r] : relationshipIndex_) out[name] = model_->share(r);
  return out;
}

AttributeDescriptionPtr EntityDescription::attributeNamed(const std::string& name) const {
  // Names are compared exactly here, case included, although build treats names differing only in
  // case as duplicates. Null when there is no such attribute.
  auto it = attributeIndex_.find(name);
  return it == attributeIndex_.end() ? nullptr : model_->share(it->second);
}

RelationshipDescriptionPtr EntityDescription::relationshipNamed(const std::string& name) const {
  auto it = relationshipIndex_.find(name);
  return it == relationshipIndex_.end() ? nullptr : model_->share(it->second);
}

PropertyDescriptionPtr EntityDescription::propertyNamed(const std::string& name) const {
  // The order of the two lookups does not affect the result, as a name belongs to at most one of
  // the two kinds.
  if (auto a = attributeNamed(name)) return a;
  return relationshipNamed(name);
}

std::string EntityDescription::description() const {
  std::string s = "(<NSEntityDescription: " +
                  text::format("%p", static_cast<const void*>(this)) + ">) name " + name_ +
                  ", managedObjectClassName " + className_ + ", attributes {";
  bool first = true;
  for (const auto& a : attributes_) {
    // The separator goes before each name but the first, so an empty list prints as "{}".
    s += (first ? "" : ", ") + a->name();
    first = false;
  }
  s += "}, relationships {";
  first = true;
  for (const auto& r : relationships_) {
    s += (first ? "" : ", ") + r->name();
    first = false;
  }
  return s + "}";
}

// ---- ManagedObjectModel ----

ManagedObjectModelPtr ManagedObjectModel::fromJSON(const std::string& text, ErrorPtr* error) {
  // With exceptions turned off, a syntax error gives a discarded value instead of a throw, which
  // the next test turns into an error for the caller.
  auto root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) {
    if (error) *error = modelError("the model file is not JSON text");
    return nullptr;
  }
  return ModelBuilder::build(root, error);
}

ManagedObjectModelPtr ManagedObjectModel::modelWithContentsOfFile(const std::string& path,
                                                                  ErrorPtr* error) {
  std::string p = path;
  if (p.rfind("file://", 0) == 0) p = p.substr(7);
  std::error_code ec;
  // With the error code overload, a path that does not exist gives false rather than a throw, and
  // is then reported as unreadable by the file branch below.
  if (std::filesystem::is_directory(p, ec)) {
    // A compiled-model directory: the one model file in it.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(p, ec)) {
      if (entry.path().extension() == ".mom") files.push_back(entry.path().string());
    }
    // The order of directory iteration is unspecified. Sorting gives the merged entities, and the
    // choice of which bad file is reported first, the same order on each run.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
      if (error) {
        *error = Error::withMessage(CoreDataError::kDomain, 260, "No model file in " + p);
      }
      return nullptr;
    }
    std::vector<ManagedObjectModelPtr> models;
    for (const auto& f : files) {
      // Calls itself for each entry found, and one that fails makes the whole directory fail with
      // that entry's error.
      auto m = modelWithContentsOfFile(f, error);
      if (!m) return nullptr;
      models.push_back(m);
    }
    // A single model is returned as it is, without copying; several are merged, which fails if
    // they share an entity name.
    return models.size() == 1 ? models[0] : modelByMergingModels(models, error);
  }
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    if (error) {
      *error = Error::withMessage(CoreDataError::kDomain, 260, "The model file " + p +
                                                                   " could not be read.");
    }
    return nullptr;
  }
  std::stringstream buf;
  // Reads the whole file before parsing. An empty file gives empty text, which fromJSON refuses as
  // not being JSON.
  buf << in.rdbuf();
  return fromJSON(buf.str(), error);
}

ManagedObjectModelPtr ManagedObjectModel::mergedModelFromDirectories(
    const std::vector<std::string>& dirs, ErrorPtr* error) {
  std::vector<ManagedObjectModelPtr> models;
  for (const auto& dir : dirs) {
    std::error_code ec;
    std::vector<std::string> files;
    // A directory that cannot be opened gives an empty iteration through the error code, so it
    // adds nothing and the remaining directories are still searched.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      auto ext = entry.path().extension();
      // Collects both single model files and model directories; modelWithContentsOfFile tells them
      // apart by looking at the path itself.
      if (ext == ".mom" || ext == ".momd") files.push_back(entry.path().string());
    }
    // Sorted within each directory only, so the order of dirs given by the caller decides which
    // directory's models come first.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      auto m = modelWithContentsOfFile(f, error);
      if (!m) return nullptr;
      models.push_back(m);
    }
  }
  // Finding nothing at all is an error, unlike one directory among several having no model.
  if (models.empty()) {
    if (error) {
      *error = Error::withMessage(CoreDataError::kDomain, 260, "No model file was found.");
    }
    return nullptr;
  }
  if (models.size() == 1) return models[0];
  return modelByMergingModels(models, error);
}

ManagedObjectModelPtr ManagedObjectModel::modelByMergingModels(
    const std::vector<ManagedObjectModelPtr>& models, ErrorPtr* error) {
  return ModelBuilder::merge(models, error);
}

std::vector<EntityDescriptionPtr> ManagedObjectModel::entities() const {
  std::vector<EntityDescriptionPtr> out;
  // Gives the entities in the order they were read or merged, while entitiesByName orders them by
  // name.
  for (const auto& e : entities_) out.push_back(share(e.get()));
  return out;
}

std::map<std::string, EntityDescriptionPtr> ManagedObjectModel::entitiesByName() const {
  std::map<std::string, EntityDescriptionPtr> out;
  for (const auto& [name, e] : entityIndex_) out[name] = share(e);
  return out;
}

EntityDescriptionPtr ManagedObjectModel::entityNamed(const std::string& name) const {
  auto it = entityIndex_.find(name);
  return it == entityIndex_.end() ? nullptr : share(it->second);
}

// Gives a dictionary from entity name to the raw hash bytes, as computed when the model was
// linked.
Value ManagedObjectModel::entityVersionHashesByName() const {
  Dictionary d;
  for (const auto& [name, e] : entityIndex_) d.set(name, Value(e->versionHash_));
  return Value(std::move(d));
}

std::string ManagedObjectModel::description() const {
  std::string s = "(<NSManagedObjectModel: " +
                  text::format("%p", static_cast<const void*>(this)) + ">) isEditable 0, entities {";
  bool first = true;
  for (const auto& [name, e] : entityIndex_) {
    // Shows only the first 16 hex digits, that is 8 of the 32 bytes, to keep the text short. It is
    // for reading; comparisons need the full hash.
    s += (first ? "" : ", ") + name + " = " + hex(e->versionHash_).substr(0, 16);
    first = false;
  }
  return s + "}";
}

}  // namespace pf

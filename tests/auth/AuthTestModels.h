// Model classes for the mapper's tests.
#pragma once

#include <atomic>
#include <cstdint>

#include "auth/NSObject+ObjectMap.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Runtime.h"

namespace auth::testing {

// B : root, counting the objects made of it.
class Base : public pf::Object {
  PF_CLASS(Base, pf::Object)
 public:
  Base() { ++made; }
  static inline std::atomic<int> made{0};
  pf::Value baseName;  // Text
  pf::Value shared;    // Text, declared again by Derived
};

class Item : public pf::Object {
  PF_CLASS(Item, pf::Object)
 public:
  pf::Value name;  // Text
  double price = 0;
};

// C : B : root, with one field of every kind.
class Derived : public Base {
  PF_CLASS(Derived, Base)
 public:
  pf::Value title;      // Text
  std::int32_t count = 0;
  double ratio = 0;
  bool flag = false;
  pf::Value anything;   // Object (id)
  pf::Value created;    // Date
  pf::Value payload;    // Data
  pf::Value tags;       // Array
  pf::Value amount;     // Number
  pf::Value child;      // Item
  pf::Value description_mine;  // Text
  pf::Value shared;     // Text
  pf::Value meta;       // Dict
};

// Arrays of nested objects, by propertyArrayMap; itself nestable.
class Holder : public pf::Object {
  PF_CLASS(Holder, pf::Object)
 public:
  Holder()
      : propertyArrayMap(pf::Value::dictionary(
            {{"items", "Item"}, {"ArrayOfItem", "Item"}})) {}
  pf::Value items;             // Array
  pf::Value names;             // Array, no entry in propertyArrayMap
  pf::Value ArrayOfItem;       // Array
  pf::Value propertyArrayMap;  // Dict
  pf::Value item;              // Item
  pf::Value next;              // Holder
  pf::Value label;             // Text
  pf::Value description_mine;  // Text
  pf::Value when;              // Date
};

// Maps the input key "full_name" to the property name.
class Renamed : public pf::Object, public ObjectMap::PropertyMapping {
  PF_CLASS(Renamed, pf::Object)
 public:
  pf::Value name;
  pf::Value other;
  pf::Value propertyDictionary() const override {
    return pf::Value::dictionary({{"full_name", "name"}});
  }
};

class LoginRequest : public pf::Object {
  PF_CLASS(LoginRequest, pf::Object)
 public:
  pf::Value user;  // Text
};

class LoginHeader : public pf::Object {
  PF_CLASS(LoginHeader, pf::Object)
 public:
  pf::Value token;  // Text
};

// The XML reader's kinds.
class Document : public pf::Object {
  PF_CLASS(Document, pf::Object)
 public:
  pf::Value id;       // Text
  pf::Value text;     // Text
  pf::Value number;   // Number
  pf::Value when;     // Date
  pf::Value blob;     // Data
  pf::Value tags;     // Array
  pf::Value ArrayOfItem;  // Array
  std::int32_t level = 7;
  pf::Value anything;  // Object
};

class Person : public pf::Object {
  PF_CLASS(Person, pf::Object)
 public:
  pf::Value name;  // Text
};

// Registers every class above.
void registerTestModels();

}  // namespace auth::testing

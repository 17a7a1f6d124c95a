// An unordered set of parameter values, the form a set takes inside the
// parameters given to a request serialiser. pf::Value has no set kind (no
// other part of the system holds sets as dynamic values), so a set travels
// as an object reference; the query-string flattening recognises it and
// writes its elements in ascending order of their text form, each under the
// set's own key.
//
// Not thread-safe: built by the caller before the request is made.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace http {

class HTParameterSet : public pf::Object {
 public:
  HTParameterSet() = default;
  // Equal elements (by value) are kept once.
  HTParameterSet(std::initializer_list<pf::Value> elements);

  // A set wrapped as a parameter value.
  static pf::Value value(std::initializer_list<pf::Value> elements);

  // Adds `element` unless an equal one is already there.
  void addObject(const pf::Value& element);
  std::size_t count() const { return elements_.size(); }
  // The elements in the order they were first added.
  const pf::Array& allObjects() const { return elements_; }

  std::string className() const override { return "NSSet"; }

 private:
  pf::Array elements_;
};

}  // namespace http

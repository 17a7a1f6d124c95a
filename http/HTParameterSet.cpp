/*
 * Collects distinct parameter values in a list and wraps it as an object inside a pf::Value.
 */
#include "http/HTParameterSet.h"

#include <algorithm>

namespace http {

HTParameterSet::HTParameterSet(std::initializer_list<pf::Value> elements) {
  for (const auto& e : elements) addObject(e);
}

pf::Value HTParameterSet::value(std::initializer_list<pf::Value> elements) {
  return pf::Value(std::shared_ptr<pf::Object>(std::make_shared<HTParameterSet>(elements)));
}

void HTParameterSet::addObject(const pf::Value& element) {
  if (element.isNil()) return;
  // A linear search keeps first-added order: adding 2, 1, 2 leaves 2, 1.
  if (std::find(elements_.begin(), elements_.end(), element) != elements_.end()) return;
  elements_.push_back(element);
}

}  // namespace http

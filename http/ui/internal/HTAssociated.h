// Per-view state of the view additions, kept with the view object (the
// runtime's associated values) so it lives and dies with the view.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/foundation/Object.h"
#include "platform/runtime/Runtime.h"

namespace http::internal {

template <class T>
class Associated : public pf::Object {
 public:
  explicit Associated(T v) : value(std::move(v)) {}
  T value;
};

// The value under `key`, or T{} when unset.
template <class T>
T associated(const pf::Object& owner, std::string_view key) {
  auto holder = pf::rt::associatedValue(owner, key).objectAs<Associated<T>>();
  return holder ? holder->value : T{};
}

// Stores `value` under `key`; an empty value (T{}) removes the key.
template <class T>
void setAssociated(const pf::Object& owner, std::string key, T value) {
  if (value == T{}) {
    pf::rt::setAssociatedValue(owner, std::move(key), pf::Value());
    return;
  }
  pf::rt::setAssociatedValue(
      owner, std::move(key),
      pf::Value(std::static_pointer_cast<pf::Object>(std::make_shared<Associated<T>>(std::move(value)))));
}

}  // namespace http::internal

// Field declarations shared by the SDK's value objects: a getter named as
// the field and a setter, nothing else. Texts and data keep nil apart from
// empty (std::nullopt is nil), as the peers' formats do.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace yoowa {

using Text = std::optional<std::string>;
using Bytes = std::optional<pf::Data>;

// A text that is present and not empty.
inline bool hasText(const Text& t) { return t.has_value() && !t->empty(); }

}  // namespace yoowa

// Declares field `name` of type `Type` with getter name() and setter Setter().
#define YW_FIELD(Type, name, Setter, init)            \
 public:                                               \
  const Type& name() const { return name##_; }         \
  void Setter(Type value) { name##_ = std::move(value); } \
                                                       \
 private:                                              \
  Type name##_ = init;

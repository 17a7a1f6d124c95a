// Pieces that the mapper's readers and writers share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"
#include "platform/runtime/Runtime.h"

namespace auth::ObjectMap::internal {

// The root of every mapped class: the walk up a class's superclasses stops
// below it (its properties are no mapped object's own).
inline constexpr const char* kRootClassName = "NSObject";

// The declared property (own or inherited) of the object's class; null when
// the object has no table or no such property.
const pf::rt::FieldInfo* declaredProperty(const pf::Object& object, std::string_view name);

// Assignment by name, as the readers do it: a native (scalar) property keeps
// its value when given nil, null or a container; everything else goes
// through the field's setter.
void assignByName(pf::Object& object, std::string_view name, const pf::Value& value);

// Date text in kDatePattern, UTC; and back (nothing when it does not parse).
std::string utcDateText(pf::Date date);
std::optional<pf::Date> parseUtcDateText(std::string_view text);

// The five standard entities back to their characters (writing escapes
// with pf::xml).
std::string unescapeText(std::string_view text);

}  // namespace auth::ObjectMap::internal

// Attribute types of the object store's model, with the platform's numeric
// codes (they appear in model files and in fetch results' type checks).
#pragma once

#include <cstdint>

namespace pf {

enum class AttributeType : std::uint16_t {
  Undefined = 0,
  Integer16 = 100,
  Integer32 = 200,
  Integer64 = 300,
  Decimal = 400,
  Double = 500,
  Float = 600,
  String = 700,
  Boolean = 800,
  Date = 900,
  BinaryData = 1000,
  Transformable = 1800,
  ObjectID = 2000,
};

}  // namespace pf

#include "platform/foundation/Object.h"

#include <cstdio>

namespace pf {

std::string Object::description() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
  return "<" + className() + ": " + buf + ">";
}

}  // namespace pf

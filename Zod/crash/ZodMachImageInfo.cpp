/*
 * Renders an image's fields as one line of text, with both addresses in decimal; the debug form
 * wraps the plain one, so the two cannot drift apart.
 */
#include "Zod/crash/ZodMachImageInfo.h"

#include "platform/foundation/Text.h"

namespace zod {

std::string ZodMachImageInfo::description() const {
  return pf::text::format("%llu - %llu %s %s <%s> %s", static_cast<unsigned long long>(base),
                          static_cast<unsigned long long>(base + size), sname.c_str(), cpu.c_str(),
                          uuid.c_str(), name.c_str());
}

std::string ZodMachImageInfo::debugDescription() const { return "Image Info: [" + description() + "]"; }

}  // namespace zod

// Builds the crash reporter's errors (domain "RuzarErrorDomain").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace zod {

inline constexpr const char* kRuzarErrorDomain = "RuzarErrorDomain";

class ZodErrorPopulator {
 public:
  // Stores an error with `code` whose user info holds `description` as the
  // localized description (an empty user info for nullopt). Returns false,
  // storing nothing, when `error` is null.
  static bool populateError(pf::ErrorPtr* error, std::int64_t code,
                            const std::optional<std::string>& description);
};

}  // namespace zod

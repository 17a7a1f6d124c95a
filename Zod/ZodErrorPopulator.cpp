/*
 * Fills a caller's error slot with an error in the reporter's own domain, carrying a code and,
 * when given, a readable text.
 */
#include "Zod/ZodErrorPopulator.h"

namespace zod {

bool ZodErrorPopulator::populateError(pf::ErrorPtr* error, std::int64_t code,
                                      const std::optional<std::string>& description) {
  if (!error) return false;
  pf::Value info = pf::Value::dictionary();
  if (description) info.set(pf::kLocalizedDescriptionKey, pf::Value(*description));
  *error = pf::Error::make(kRuzarErrorDomain, code, info);
  return true;
}

}  // namespace zod

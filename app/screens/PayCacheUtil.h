// PayCacheUtil — the pending payment document, kept in the standard user
// defaults under "pay_cache_key" from one startPay or invokeYwPay to the
// next (it outlasts the process). The Yoowa payment reads it back. Any thread.
#pragma once

#include <optional>
#include <string>

namespace app {

class PayCacheUtil {
 public:
  PayCacheUtil() = delete;

  static constexpr const char* kKey = "pay_cache_key";

  // Stores the text and writes the defaults out at once.
  static void saveValue(const std::string& text);
  // The stored text; nothing when none is stored.
  static std::optional<std::string> getValue();
  // Removes the text and writes the defaults out.
  static void clearCache();
};

}  // namespace app

// Compiled by clang (not linked) as the test "clang_value_header": with
// libstdc++'s constexpr std::vector members, clang instantiates them where
// they are defined, so pf::Dictionary's members that touch its entries must
// not be defined while pf::Value is still incomplete.
#include "platform/foundation/Value.h"

std::size_t useEveryDictionaryMember(pf::Dictionary& d, const pf::Dictionary& c) {
  std::size_t n = d.size() + c.size() + (d.empty() ? 1 : 0);
  for (auto& entry : d) n += entry.first.size();
  for (const auto& entry : c) n += entry.first.size();
  return n + c.entries().size();
}

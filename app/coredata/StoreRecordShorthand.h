// The names without the "SR_" prefix.
//
// Every SR_ operation on the store's classes (objects, contexts, models, stores
// and coordinators) also answers to its name without the prefix, with the
// same behaviour: SR_findFirst and findFirst, SR_contextForCurrentThread and
// contextForCurrentThread. The short name is a function object declared next
// to the SR_ functions that forwards any call — every overload, every argument
// list — to the SR_ name. (A braced list cannot pass through it: spell its
// type out, std::vector<std::string>{...}.)
#pragma once

#include <utility>

// In a namespace, after the SR_ functions of that name are declared.
#define SR_SHORTHAND(name)                                           \
  inline constexpr auto name = [](auto&&... args) -> decltype(auto) { \
    return SR_##name(std::forward<decltype(args)>(args)...);         \
  };

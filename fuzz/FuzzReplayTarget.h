// One fuzz target of the replay program: its name on the command line and
// its entry point. The table of them (kFuzzReplayTargets, ending with a null
// name) is written by fuzz/CMakeLists.txt.
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzReplayTarget {
  const char* name;
  int (*run)(const std::uint8_t*, std::size_t);
};

extern const FuzzReplayTarget kFuzzReplayTargets[];

// pf::startup — the process's start-up trace: with BRENOXA_STARTUP_TRACE=1 in
// the environment, each start-up step is written to standard error as it is
// reached, as one line "startup <ms> <step>", the milliseconds counted from
// the start of main() (the origin the program's entry sets). Without the
// variable a mark costs one relaxed load.
//
// begin() once from main() before any other thread starts; mark() from any
// thread.
#pragma once

#include <string_view>

namespace pf::startup {

// Sets the origin (pf::Clock::realMonotonic() seconds at the start of main)
// and reads the environment. Also writes the CPU time the process spent
// before main (the loader and static initialisers) as the step "before-main".
void begin(double originMonotonic);

// Whether the trace is on.
bool enabled();

// Writes "startup <ms> <step>" when the trace is on.
void mark(std::string_view step);

}  // namespace pf::startup

// The release build's sequence checks, compiled with NDEBUG in a unit of
// their own (SequenceCheckerRelease.cpp).
#pragma once

namespace pf::testing_release {

// Runs every check macro with arguments that count their evaluation, from
// wherever it is called; returns how many were evaluated.
int runReleaseChecks();

}  // namespace pf::testing_release

// Runs a test program's cases one process each, without paying a process
// start for each.
#pragma once

#include <optional>

namespace pf::testing {

// Which of a program's cases a run takes: those whose index in the
// program's list, modulo `count`, is `index`.
struct Shard {
  int index = 0;
  int count = 1;
};

// What main() reads off its arguments before GoogleTest sees them:
//   --brenoxa_shard=I/N         run shard I of N, each case in a child process
//   --brenoxa_case_timeout=S    a case still running after S seconds is killed
//                               and fails (default 300)
struct CaseRunnerOptions {
  std::optional<Shard> shard;
  double caseTimeoutSeconds = 300;
};

// Takes the runner's own flags out of argv (GoogleTest would reject them).
// Exits with a message on a malformed one.
CaseRunnerOptions takeCaseRunnerFlags(int& argc, char** argv);

// Runs the shard's cases, each in a child forked from this process after
// GoogleTest's initialisation, so every case starts from the state a fresh
// process would be in and none sees what another one left behind, while
// the program is loaded and set up only once. The child's output is kept
// and shown only when its case fails. Returns main()'s status: 0 when every
// case passed.
//
// Must run before any test and before anything starts a thread; if a thread
// runs already (a sanitizer's own, say), each case is run by executing the
// program afresh with a filter naming it instead.
int runShardInChildren(const CaseRunnerOptions& options, const char* program);

}  // namespace pf::testing

// Entry point of every test program.
#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopThread.h"
#include "tests/support/CaseRunner.h"

int main(int argc, char** argv) {
  const pf::testing::CaseRunnerOptions options = pf::testing::takeCaseRunnerFlags(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // How ctest runs the programs: each case in a process of its own.
  if (options.shard) return pf::testing::runShardInChildren(options, argv[0]);
  // The test body runs on this thread: it owns the main run loop, on which the
  // main dispatch queue drains while a test pumps it.
  pf::RunLoop::markMainThread();
  const int status = RUN_ALL_TESTS();
  // As the app host does: the libraries' threads end before exit() tears down
  // what they use, or, when one cannot be stopped, the process ends without
  // that teardown.
  pf::exitAfterStoppingThreads(status);
}

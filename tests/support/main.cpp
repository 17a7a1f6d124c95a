// Entry point of every test program.
#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopThread.h"

int main(int argc, char** argv) {
  // The test body runs on this thread: it owns the main run loop, on which the
  // main dispatch queue drains while a test pumps it.
  pf::RunLoop::markMainThread();
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // As the app host does: the libraries' threads end before exit() destroys
  // what they use.
  pf::stopProcessThreads();
  return status;
}

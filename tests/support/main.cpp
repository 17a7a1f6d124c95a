// Entry point of every test program.
#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"

int main(int argc, char** argv) {
  // The test body runs on this thread: it owns the main run loop, on which the
  // main dispatch queue drains while a test pumps it.
  pf::RunLoop::markMainThread();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

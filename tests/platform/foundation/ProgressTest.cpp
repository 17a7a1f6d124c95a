// pf::Progress: the fraction done, and pause, resume and cancel calling their
// handlers once per change, without holding a lock the handler needs.
#include <gtest/gtest.h>

#include "platform/foundation/Progress.h"

namespace pf {
namespace {

TEST(Progress, FractionIsZeroUntilTheTotalIsKnown) {
  auto p = Progress::progressWithTotalUnitCount(-1);
  p->setCompletedUnitCount(10);
  EXPECT_EQ(p->fractionCompleted(), 0.0);
  p->setTotalUnitCount(0);
  EXPECT_EQ(p->fractionCompleted(), 0.0);
  p->setTotalUnitCount(40);
  EXPECT_DOUBLE_EQ(p->fractionCompleted(), 0.25);
}

TEST(Progress, HandlersRunOncePerChangeAndMayUseTheProgress) {
  auto p = Progress::progressWithTotalUnitCount(4);
  int paused = 0, resumed = 0, cancelled = 0;
  p->setPausingHandler([&] {
    ++paused;
    EXPECT_TRUE(p->isPaused());  // no lock held while it runs
  });
  p->setResumingHandler([&] { ++resumed; });
  p->setCancellationHandler([&] {
    ++cancelled;
    p->pause();  // ignored once cancelled
  });
  p->pause();
  p->pause();
  p->resume();
  p->resume();
  p->cancel();
  p->cancel();
  p->resume();
  EXPECT_EQ(paused, 1);
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(cancelled, 1);
  EXPECT_TRUE(p->isCancelled());
  EXPECT_FALSE(p->isPaused());
}

}  // namespace
}  // namespace pf

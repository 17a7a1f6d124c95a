// What the stall monitor costs the main thread, in one run:
//   * 10^6 turns of the main run loop, each running one small perform,
//     without and with the monitor (its run-loop observer, which stamps the
//     time of every activity, and its thread), in rounds that alternate
//     which side goes first: the throughput ratio of the best round of each
//     side (target >= 0.9), and the median and range of the rounds' own
//     ratios;
//   * the time the main thread stays stopped for one sample of its stack,
//     the stall monitor's own sample, taken while the loop turns: median and
//     longest over the samples (target: median <= 1 ms).
// It runs in a home and device folder of its own under $TMPDIR, removed at
// its end.
//
// Measured with 300000 turns and 50 samples, pinned to two cores
// (taskset -c 2,3) of a shared 8-core VM at load 10-15, alternating with
// the same bench built on the run loop that read the clock afresh for every
// activity (7 runs each): best-round ratio 0.89-1.04 (0.60-0.72 before),
// rounds' medians 0.91-1.06 (0.65-0.71 before); a bare turn takes
// 0.35-0.40 us there. Three earlier runs at load 6-8: 0.87-0.95. The spread
// comes from the machine: single rounds range from 0.74 to 1.09.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target zod_block_monitor_bench
//   build-bench/bench/zod_block_monitor_bench [turns] [samples]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BenchHome.h"
#include "Zod/crashhandler/internal/ZodBlockMonitorConfigManager.h"
#include "Zod/crashhandler/internal/ZodBlockMonitorManager.h"
#include "Zod/crash/ZodThreadCollector.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopThread.h"
#include "platform/system/Threads.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

// Runs `turns` turns of the main loop, one small perform each (a perform
// queued from a perform runs on the next turn); returns the seconds taken.
double runTurns(long turns) {
  pf::RunLoop& loop = pf::RunLoop::main();
  long left = turns;
  std::uint64_t sum = 0;
  std::function<void()> work;
  work = [&] {
    sum += static_cast<std::uint64_t>(left);
    if (--left > 0) loop.perform(work);
  };
  const auto begin = Clock::now();
  loop.perform(work);
  loop.runUntil([&] { return left <= 0; }, 600);
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  if (sum == 0) std::printf("(no work)\n");
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const long turns = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 500;
  pf::RunLoop::markMainThread();
  const bench::ScopedTemporaryHome home;
  if (home.path().empty()) return 1;

  zod::ZodBlockMonitorConfigManager::sharedManager().updateStrategy(
      pf::Value::dictionary({{"B1", pf::Value("1")}}), false);
  zod::ZodBlockMonitorManager& monitor = zod::ZodBlockMonitorManager::sharedManager();
  monitor.setMonitor(true);

  // Rounds without and with the monitor alternate, and so does which side
  // goes first, so a machine busy with other work weighs on both alike; the
  // best round of each counts, and each round's own ratio is kept.
  // Warm-up, both ways. The monitor's run leaves the process with threads
  // behind it, as an application always has: before the first thread,
  // glibc and libstdc++ take single-threaded shortcuts (locks, reference
  // counts) that would make only the first round without the monitor fast.
  runTurns(turns / 10);
  monitor.start();
  runTurns(turns / 10);
  monitor.stop();
  double without = 1e300;
  double with = 1e300;
  std::vector<double> roundRatios;
  for (int round = 0; round < kRounds; ++round) {
    const auto withMonitor = [&] {
      monitor.start();
      const double seconds = runTurns(turns);
      monitor.stop();
      return seconds;
    };
    double off = 0;
    double on = 0;
    if (round % 2 == 0) {
      off = runTurns(turns);
      on = withMonitor();
    } else {
      on = withMonitor();
      off = runTurns(turns);
    }
    without = std::min(without, off);
    with = std::min(with, on);
    roundRatios.push_back(off / on);
  }
  monitor.start();

  // The monitor's sample of the main thread, taken from another thread while
  // the main loop turns; the capture statistics give the time the main
  // thread spent stopped in its handler for each one.
  std::atomic<bool> sampled{false};
  std::vector<double> stoppedMicros;
  std::vector<double> callMicros;
  std::thread sampler([&] {
    for (int i = 0; i < samples; ++i) {
      pf::system::resetCaptureStatistics();
      int frames = 0;
      const auto begin = Clock::now();
      zod::ZodThreadCollector::dumpMainThreadStack([&](std::uint64_t) { ++frames; });
      callMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
      if (frames > 0) stoppedMicros.push_back(static_cast<double>(pf::system::longestCaptureHandlerNanos()) / 1000.0);
    }
    sampled = true;
  });
  std::function<void()> spin;
  spin = [&] {
    if (!sampled) pf::RunLoop::main().perform(spin);
  };
  pf::RunLoop::main().perform(spin);
  pf::RunLoop::main().runUntil([&] { return sampled.load(); }, 600);
  sampler.join();
  monitor.stop();

  const auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const auto longest = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
  std::printf("main-loop turns: %ld (best of %d rounds each)\n", turns, kRounds);
  std::printf("  without monitor: %.3f s (%.0f turns/s)\n", without, static_cast<double>(turns) / without);
  std::printf("  with monitor:    %.3f s (%.0f turns/s)\n", with, static_cast<double>(turns) / with);
  std::printf("  throughput ratio (with / without): %.3f (target >= 0.9)\n", without / with);
  std::printf("  rounds' own ratios: median %.3f, range %.3f-%.3f\n", median(roundRatios),
              *std::min_element(roundRatios.begin(), roundRatios.end()),
              *std::max_element(roundRatios.begin(), roundRatios.end()));
  std::printf("main-thread samples: %d taken, %zu with frames\n", samples, stoppedMicros.size());
  std::printf("  main thread stopped per sample: median %.1f us, longest %.1f us (target: median <= 1000 us)\n",
              median(stoppedMicros), longest(stoppedMicros));
  std::printf("  sampler's call per sample:      median %.1f us, longest %.1f us\n", median(callMicros),
              longest(callMicros));
  pf::stopProcessThreads();
  return 0;
}

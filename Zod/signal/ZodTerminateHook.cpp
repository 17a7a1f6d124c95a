// Handler context: the terminate hook runs as the process dies by an
// exception nobody caught; it copies what the record needs into the stage's
// fixed areas (no allocation, no lock, no stdio) and chains the hook it
// replaced.
#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "Zod/signal/ZodSignalStage.h"
#include "platform/system/Threads.h"

namespace zod {
namespace {

std::atomic<std::terminate_handler> gPreviousTerminate{nullptr};
std::atomic<bool> gTerminateHandling{false};
std::uint64_t gTerminateFrames[pf::system::kMaxWalkFrames];
std::uint64_t gLateTerminateFrames[pf::system::kMaxWalkFrames];

// The frames of the terminate hook's thread from where the exception was
// thrown (or terminate was called) outwards: the hook's caller and the C++
// runtime's throw and terminate frames are left out.
__attribute__((always_inline)) inline int throwSite(std::uint64_t* frames) {
  return pf::system::unwindCurrentThread(frames, pf::system::kMaxWalkFrames, 0, pf::system::LeadingFrames{0, true})
      .count;
}

}  // namespace

namespace stage {

void setPreviousTerminate(std::terminate_handler previous) { gPreviousTerminate.store(previous); }
std::terminate_handler previousTerminate() { return gPreviousTerminate.load(); }

}  // namespace stage
}  // namespace zod

using namespace zod;

extern "C" void zod_objc_uncaught_handler() {
  // The frames from here inwards (this hook, a chained handler, abort) are
  // not where the app died: the crash stage leaves them out.
  stage::noteTerminateHook(reinterpret_cast<std::uint64_t>(__builtin_frame_address(0)));
  if (gTerminateHandling.exchange(true)) {
    std::set_terminate(nullptr);
    std::abort();
  }
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type != nullptr && stage::crashInProgress()) {
    // A crash is being handled already: this thread's frames become the
    // SDK's own crash stack of the record.
    const int count = throwSite(gLateTerminateFrames);
    stage::noteTerminateDuringCrash(gLateTerminateFrames, count);
    std::abort();
  }
  if (type != nullptr) {
    const int count = throwSite(gTerminateFrames);
    const char* reason = "";
    try {
      throw;
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
    }
    const char* name = type->name();
    stage::linef(stage::kLineAlways, "Ruzar: Catch uncaught exception:\n\n%s %s \n %s\n", name, reason,
                   "(frames in the crash record)");
    stage::notePendingException(name, reason, gTerminateFrames, count);
    stage::linef(stage::kLineAlways, "*** Terminating app due to uncaught exception '%s', reason: %s", name,
                   reason);
  }
  const std::terminate_handler previous = gPreviousTerminate.load();
  if (previous != nullptr && previous != zod_objc_uncaught_handler) {
    stage::line(stage::kLineWarn, "<WARN> Ruzar: Note: there is another uncaught exception handler exist");
    previous();
  }
  std::abort();
}

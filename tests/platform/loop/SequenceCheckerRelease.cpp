// Compiled with NDEBUG (tests/platform/loop/CMakeLists.txt): what the
// sequence checks cost a release build.
#ifndef NDEBUG
#error "this unit checks the release build's sequence checks: compile it with NDEBUG"
#endif

#include "tests/platform/loop/SequenceCheckerRelease.h"

#include <type_traits>

#include "platform/foundation/SequenceChecker.h"

namespace pf::testing_release {
namespace {

struct Plain {
  int value;
};
struct Checked {
  int value;
  PF_SEQUENCE_CHECKER(sequence);
};

static_assert(std::is_same_v<SequenceChecker, SequenceCheckerDoNothing>);
static_assert(std::is_empty_v<SequenceChecker>);
// Emptiness alone would not give this equality: an ordinary member of an empty class still takes
// at least one byte, and with a 4-byte int alignment would then round Checked up from 4 to 8.
static_assert(sizeof(Checked) == sizeof(Plain), "the member adds nothing to its class");

}  // namespace

int runReleaseChecks() {
  int evaluated = 0;
  // May go unreferenced once the macros drop their arguments, hence the attribute. The false
  // result lets the call stand as a condition.
  [[maybe_unused]] auto count = [&evaluated] {
    ++evaluated;
    return false;
  };
  Checked checked{0, {}};
  // The extra parentheses keep the comma expression a single macro argument.
  PF_BIND_SEQUENCE_TO_QUEUE(checked.sequence, (count(), nullptr));
  PF_BIND_SEQUENCE_TO_MAIN_THREAD((count(), checked.sequence));
  PF_DCHECK_CALLED_ON_VALID_SEQUENCE((count(), checked.sequence));
  PF_UNBIND_SEQUENCE((count(), checked.sequence));
  PF_DCHECK_ON_QUEUE(count());
  PF_DCHECK_ON_MAIN_THREAD();
  return evaluated + checked.value;
}

}  // namespace pf::testing_release

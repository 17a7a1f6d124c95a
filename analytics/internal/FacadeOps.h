// The facade's operations on a given runtime, for the parts of the facade
// that act on their own runtime rather than the current one (the lifecycle
// observers, the configuration holder's error reports).
#pragma once

#include "analytics/YWStatTypes.h"
#include "platform/foundation/Exception.h"

namespace analytics {

class YWStatRuntime;

namespace internal {

void trackError(YWStatRuntime& runtime, const Text& error, const Text& appkey, bool isRealTime);
void trackException(YWStatRuntime& runtime, const pf::ExceptionRecord* exception,
                    const Text& appkey, bool isRealTime);
void directPageViewBegin(YWStatRuntime& runtime, const Text& page, const Text& appkey);
void directPageViewEnd(YWStatRuntime& runtime, const Text& page, const Text& appkey,
                       bool isRealTime);

}  // namespace internal
}  // namespace analytics

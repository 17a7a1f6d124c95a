// Main-thread affinity of the UI layer.
//
// Every view, layer, controller and window is main-thread only. In debug
// builds a mutation from another thread aborts with a message naming the
// operation; release builds do not check.
#pragma once

namespace pf {

// Aborts (debug builds) when not called on the main thread.
void assertMainThread(const char* operation);

}  // namespace pf

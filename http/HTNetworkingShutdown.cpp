/*
 * Forwards the public shutdown call to the internal network thread code.
 */
#include "http/HTNetworkingShutdown.h"

#include "http/internal/HTNetworkingThread.h"

namespace http {

bool stopNetworkThread() { return internal::stopNetworkThread(); }

}  // namespace http

// The library's step in the app host's shutdown order: stops and joins its
// network thread "HTNetworking" before exit, so no connection of the
// library runs on into the teardown of TLS and of static objects.
#pragma once

namespace http {

// Once the thread's current work is done; nothing when it never started.
// False when it did not end in time (it is then left running).
bool stopNetworkThread();

}  // namespace http

// What ProcessOwner reads of this machine and its processes: the host name,
// the machine id, the boot id, this process's pid and time namespaces, and
// whether a process id names a live process (and since when). Each read
// answers "unknown" (an empty string, or nothing) where the fact cannot be
// read; the callers then prove nothing from it. Any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace pf::owner_internal {

std::string hostName();
// /proc/sys/kernel/random/boot_id.
std::string bootId();
// The machine's id as systemd and D-Bus keep it (/etc/machine-id, else
// /var/lib/dbus/machine-id): 32 lower-case hex digits; "" where neither
// holds one (a container without it, an image not yet booted).
std::string machineId();

// This process's pid namespace and time namespace (the inodes of
// /proc/self/ns/pid and /proc/self/ns/time, in decimal). The pid namespace is
// known only where /proc is that namespace's own (/proc/self names
// getpid()), since the processes /proc shows are judged in it; the time
// namespace is "" on a kernel without them.
struct Namespaces {
  std::string pid;   // "" when unknown: nothing is then judged by pid
  std::string time;
};
Namespaces ownNamespaces();

// This process's start: field 22 of /proc/self/stat ("" when unreadable).
std::string ownStart();

// The start of the live process `pid` as this process's /proc shows it
// ("" when its start cannot be read); nothing when no process has that id,
// or only one that has ended and is not yet reaped. A process lives while
// any of its threads does: a thread-group leader that has ended (a zombie)
// while other threads of it run is alive.
std::optional<std::string> liveStartOf(pid_t pid);

}  // namespace pf::owner_internal

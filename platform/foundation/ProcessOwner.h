#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pf {

// The process that owns a file it leaves in a shared folder (a database's
// lock file, a probe's temporary), recorded so that a later process can
// prove the owner has ended: the machine (its id, /etc/machine-id; the host
// name only for people), that machine's boot (/proc/sys/kernel/random/
// boot_id), the process's pid namespace and time namespace, its id in that
// pid namespace and its start (field 22 of /proc/self/stat, clock ticks
// since the boot as its time namespace shows them).
//
// An owner is proven ended only where the facts show it:
// - on this running kernel (the same boot) and in this process's pid
//   namespace: no process has its id any more (or only an ended one, none
//   of whose threads runs), or, seen through the same time namespace,
//   another process has its id (another start);
// - on this machine (the same machine id) but in an earlier boot.
// An owner in another pid namespace, on another machine (whatever its host
// name), or whose facts (or this machine's) cannot be read is taken as
// alive. So is an owner of the older form that recorded only the host name,
// boot, pid and start: a host name does not tell machines apart, and a pid
// of an unknown namespace names no process here.
//
// A value type; the functions read /proc and may be called from any thread.
struct ProcessOwner {
  std::string host;       // the host name, for people; "#" and 16 hex digits in an older tag
  std::string machineId;  // 32 hex digits; "" when unreadable
  std::string boot;       // boot id, as /proc gives it ("" when unreadable)
  std::string pidNamespace;   // inode of its pid namespace; "" when unknown
  std::string timeNamespace;  // inode of its time namespace; "" on a kernel without them
  pid_t pid = 0;
  std::string start;  // "" when unreadable
  // Recorded by an earlier version without the machine id and namespaces:
  // it never proves its owner ended.
  bool olderForm = false;

  // This process, now (a forked child is its own owner).
  static ProcessOwner current();

  // The stamp written into an owner's file: a few "key=value" lines. Its
  // keys differ from the older form's, whose readers take it as no stamp
  // and honour it.
  std::string stamp() const;
  // The owner a stamp (of either form) names; nothing for text that is not
  // a whole stamp.
  static std::optional<ProcessOwner> fromStamp(const std::string& text);

  // A short form for file names (letters, digits and dots only), and back;
  // the older form's tags are read as such.
  std::string tag() const;
  static std::optional<ProcessOwner> fromTag(const std::string& tag);

  bool operator==(const ProcessOwner&) const = default;
};

// What became of an owner, as seen from one machine.
enum class OwnerFate {
  Alive,           // running, or not provably ended
  OtherMachine,    // another machine's, or one not known to be this one: honoured
  OtherNamespace,  // this kernel's, in a pid namespace not seen here: honoured
  Unproven,        // an older stamp, or facts that cannot be read: honoured
  NoSuchProcess,   // no process (or only an ended one) has its id
  IdTaken,         // another process has its id now
  BootSince,       // the machine has booted since
};
// Whether `fate` proves the owner ended.
bool hasEnded(OwnerFate fate);
// A few words for the log ("it has ended", "its id is another process's now", ...).
std::string describe(OwnerFate fate);

// The facts of the machine an owner is judged on.
struct MachineFacts {
  std::string machineId;      // "" when unreadable
  std::string boot;           // "" when unreadable
  std::string pidNamespace;   // "" when unknown (then no pid is judged)
  std::string timeNamespace;
  // The start of the live process `pid` in that pid namespace ("" when it
  // could not be read); nothing when no process, or only an ended one, has
  // that id.
  std::function<std::optional<std::string>(pid_t pid)> startOf;

  // This machine, now, as this process sees it.
  static MachineFacts current();
};

// Judges `owner` against `here`.
OwnerFate judgeOwner(const ProcessOwner& owner, const MachineFacts& here);
// Judges `owner` against this machine.
OwnerFate judgeOwner(const ProcessOwner& owner);

// Files named `prefix` + an owner's tag + "-" + six letters or digits (a
// temporary made with mkostemp from such a pattern) belong to that owner.
// The pattern for this process's next such file in `directory`.
std::string ownedFilePattern(const std::string& directory, const std::string& prefix);
// The owner of such a file name; nothing for another name.
std::optional<ProcessOwner> ownerOfFileName(const std::string& name, const std::string& prefix);
// Removes from `directory` the files of that form whose owner has ended
// (judged on this machine); the number removed. Nothing else is touched.
std::size_t removeFilesOfEndedOwners(const std::string& directory, const std::string& prefix);

}  // namespace pf

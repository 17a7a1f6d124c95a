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
// prove the owner has ended: the machine (its host name), that machine's
// boot (/proc/sys/kernel/random/boot_id), the process id and the process's
// start (field 22 of /proc/<pid>/stat, clock ticks since the boot).
//
// An owner is proven ended only from this machine: no process has its id
// any more (or only a zombie), another process has its id (another start),
// or the machine has booted since. An owner on another machine, or one whose
// facts cannot be read, is taken as alive. An empty boot or start means it
// could not be read; it never proves anything.
//
// A value type; the functions read /proc and may be called from any thread.
struct ProcessOwner {
  std::string machine;  // host name; "#" and 16 hex digits: its hash (a file-name tag)
  std::string boot;     // boot id, as /proc gives it
  pid_t pid = 0;
  std::string start;  // field 22 of /proc/<pid>/stat

  // This process, now (a forked child is its own owner).
  static ProcessOwner current();

  // The stamp written into an owner's file: a few "key=value" lines.
  std::string stamp() const;
  // The owner a stamp names; nothing for text that is not a whole stamp.
  static std::optional<ProcessOwner> fromStamp(const std::string& text);

  // A short form for file names ("<pid>.<start>.<boot>.<machine hash>",
  // letters, digits and dots only), and back.
  std::string tag() const;
  static std::optional<ProcessOwner> fromTag(const std::string& tag);

  bool operator==(const ProcessOwner&) const = default;
};

// What became of an owner, as seen from one machine.
enum class OwnerFate {
  Alive,          // running, or not provably ended
  OtherMachine,   // recorded on another machine: honoured
  NoSuchProcess,  // no process (or a zombie) has its id
  IdTaken,        // another process has its id now
  BootSince,      // the machine has booted since
};
// Whether `fate` proves the owner ended.
bool hasEnded(OwnerFate fate);
// A few words for the log ("it has ended", "its id is another process's now", ...).
std::string describe(OwnerFate fate);

// The facts of the machine an owner is judged on.
struct MachineFacts {
  std::string machine;
  std::string boot;
  // The start of the live process `pid` ("" when it could not be read);
  // nothing when no process, or only a zombie, has that id.
  std::function<std::optional<std::string>(pid_t pid)> startOf;

  // This machine, now.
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

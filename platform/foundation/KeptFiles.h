// The rules for the files the app keeps: what it reads at start and rewrites
// later (user defaults, the keychain, the crash reporter's store, ...).
//
// Reading them (a file that cannot be read is held for the run), setting a
// damaged one aside, the temporaries of atomic writes and the sweep of those
// a killed writer left, and whether a folder's file system keeps locks at
// all. FileManager's changes of files honour them (a held file is not
// replaced, moved or removed; atomic writes make their temporaries here).
//
// Static and stateless apart from the files held for the run, the answers of
// fileLocksAvailable and the test hooks; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace pf {

class KeptFiles {
 public:
  // Only "no such file" means that nothing is saved yet. A kept file that
  // exists but cannot be read (no permission, an I/O error, no descriptor
  // left…) is held for the rest of the run: it is logged once, with the
  // error, and every later replace, move or removal of it through
  // FileManager fails, so what is on disk outlives a run that could not see
  // it. The owner works on what it has in memory.
  enum class KeptFileStatus { Read, Missing, Unreadable };
  // Which file a path named when it was read: the same file, not the same
  // name. Every atomic write renames a new file (a new inode) over the
  // path; size and modification time also tell a file rewritten in place.
  struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  // The identity of the file open as `fd` (symbolic links were followed
  // when it was opened); nullopt when it cannot be asked.
  static std::optional<FileIdentity> identityOf(int fd);
  struct KeptFile {
    KeptFileStatus status = KeptFileStatus::Missing;
    Data bytes;             // when Read
    ErrorPtr error;         // when Unreadable
    FileIdentity identity;  // when Read: the file the bytes came from
  };
  static KeptFile readKeptFile(const std::string& path);
  // Holds `path` for the rest of the run (for owners that read their files
  // themselves), logging `reason` the first time.
  static void holdForRun(const std::string& path, const std::string& reason);
  static bool isHeldForRun(const std::string& path);
  // A kept file that was read but cannot be parsed is set aside before
  // anything new is written in its place: renamed to path + kCorruptSuffix
  // (an older copy there is replaced: the newest is kept) and logged with
  // `what` (the kind of file). Only the file that was read (`read`, as
  // readKeptFile gave it) is moved: when another one is at the path by now
  // (another process set the damaged one aside and wrote anew) or none is,
  // nothing is touched and the answer is Changed: the owner reads the path
  // again. When the file cannot be moved it is held instead (Held).
  static constexpr const char* kCorruptSuffix = ".corrupt";
  enum class SetAsideResult { SetAside, Changed, Held };
  static SetAsideResult setAsideCorruptFile(const std::string& path, const FileIdentity& read,
                                            const std::string& what);
  // Puts a file moved from `path` to `taken` (a name mkostemp made) back at
  // `path`, never over a file made there meanwhile: that newer one is kept
  // and `taken` removed. It is renamed back without replacing or, on a file
  // system without such a rename, linked back (link() never replaces).
  // Where the file itself may not be linked (another user's, under
  // fs.protected_hardlinks), a copy of it is: its bytes and permission bits
  // in a file of this process's user, made under a name of taken's form so
  // that whatever sweeps taken's sweeps it, and removed once linked. The
  // copy is this user's: in a sticky folder, a user who may remove only
  // its own files there (the moved file's owner, say) cannot remove it.
  // Only where the file system has no hard links at all, or no copy can be
  // written or linked (no room, an I/O error, a file it cannot read), does
  // it look first and rename after, which replaces a file made between the
  // two. Where it can do nothing, the file stays at `taken`.
  //
  // All of this happens while the file is away from `path`, the copy's
  // read, write and flush included. None of it can be readied before the
  // move where that time matters: a caller that finds it moved a file other
  // than the one it meant (one made at `path` meanwhile) puts that one
  // back, and could not know it before the move; a copy or a link of the
  // file it meant is of no use then. And the copy is flushed before it is
  // linked, so that a network file system's other clients never find a
  // part of it at `path`.
  static void putBack(const std::string& taken, const std::string& path);
  // How often an owner reads a kept file again because it changed while a
  // damaged copy of it was being set aside; past that the file is held for
  // the run (something keeps putting damaged files there).
  static constexpr int kReadAgainLimit = 8;
  // readKeptFile for an owner that parses the file: bytes that `parses`
  // refuses are set aside (above) and the file read again whenever it
  // changed meanwhile. Read: bytes `parses` accepted (its last call was for
  // them); Missing: nothing saved, or the damaged file was set aside;
  // Unreadable: the file is held for the run.
  static KeptFile readParsedKeptFile(const std::string& path, const std::string& what,
                                     const std::function<bool(const Data& bytes)>& parses);

  // ---- temporaries of atomic writes ----
  //
  // A writer's temporary file is created next to its target and locked
  // (flock, exclusive) until the writer is done with it, so a temporary that
  // no one holds was left by a writer that was killed. Some file systems
  // keep no locks (an NFS mount without a lock manager, some network and
  // FUSE file systems: ENOLCK, ENOSYS, EOPNOTSUPP): there temporaries are
  // written without a lock, the sweep below removes none, since nothing
  // proves one abandoned, and one line of the run's log says so.
  //
  // Creates a temporary from `pathTemplate` (ending in "XXXXXX"; receives the
  // name), mode 0600, locked where the file system has locks; the
  // descriptor, or -1 with errno set. Closing the descriptor ends the lock.
  static int createWriterTemporary(std::string* pathTemplate);
  // Whether `name` is one of the temporaries this class's atomic writes make
  // (".<target name>.tmp-" and six letters or digits).
  static bool isAtomicWriteTemporaryName(const std::string& name);
  // Removes, from `directory` (not its subfolders), the regular files whose
  // name `isTemporary` accepts and that no writer holds; nothing else. The
  // number removed. Whatever opens a folder of kept files calls this.
  static std::size_t removeAbandonedTemporaries(
      const std::string& directory, const std::function<bool(const std::string& name)>& isTemporary);

  // Whether the file system of `directory` takes POSIX record locks (fcntl),
  // the locks SQLite's databases use: false where locking a file there fails
  // with ENOLCK, ENOSYS or EOPNOTSUPP (as flock() above; the run's log then
  // says so, once). Found with a file of its own in `directory` that has no
  // name (O_TMPFILE), or, where the file system makes none, a name that
  // carries its owner (ProcessOwner) and is unlinked once the file is open:
  // a kill at any step leaves nothing, or a file that the next probe there
  // removes once its owner has ended. Kept for the run; true where no such
  // file can be made there. Any thread.
  static bool fileLocksAvailable(const std::string& directory);

  // Test hooks (process-wide; null/0 restores the normal behaviour).
  // Consulted by every read with the path: a non-zero errno fails the read
  // with it.
  static void setReadFaultForTesting(std::function<int(const std::string& path)> fault);
  // The errno that fault gives `path` (0: none); for readers of their own.
  static int readFaultForTesting(const std::string& path);
  // Consulted by every flock() made here (writers' temporaries, the
  // sweep, setting aside) and by fileLocksAvailable's lock (which keeps no
  // answer while a fault is set) with the locked file's path (the probe's:
  // "<folder>/.lock-probe-"): a non-zero errno fails the lock with it.
  static void setLockFaultForTesting(std::function<int(const std::string& path)> fault);
  // Called by fileLocksAvailable at each step of its probe: "created" (the
  // file is open), "unlinked" (its name is gone; a named file only),
  // "locked" (the lock was tried); a test may end the process there.
  static void setLockProbeHookForTesting(std::function<void(const std::string& step)> hook);
  // Called by the atomic writers (FileManager's and the keychain's) once the
  // temporary is written, before it is renamed or linked into place; by
  // setAsideCorruptFile with the kept file and its set-aside name before it
  // looks at what is at the path; and by putBack, where the file itself was
  // not linked back, with the copy before it is linked at the path (or,
  // after the look, with the file before it is renamed there).
  static void setBeforeRenameHookForTesting(
      std::function<void(const std::string& temporary, const std::string& target)> hook);
  static void beforeRenameForTesting(const std::string& temporary, const std::string& target);
  // Forgets every held file (a test that plays a second run in-process).
  static void forgetHeldFilesForTesting();
};

}  // namespace pf

// Files and the app's sandbox directories.
//
// The app lives in one home directory ($BRENOXA_HOME, default
// ~/.local/share/brenoxa, mode 0700) laid out as the phone lays out an app's
// container: Documents/, Library/Preferences/, Library/Caches/,
// Library/Application Support/, tmp/ and the app-group containers. Every
// directory is created on demand.
//
// FileManager holds static helpers over std::filesystem and POSIX calls. None
// of them throws: failures are reported as false / an empty optional plus, when
// asked for, a pf::Error in the "NSCocoaErrorDomain" with the platform's codes
// (see FileError below).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace pf {

inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
// The user-info key of the path an error is about.
inline constexpr const char* kFilePathErrorKey = "NSFilePath";

// Codes of file errors, as the platform numbers them.
namespace FileError {
inline constexpr std::int64_t NoSuchFile = 4;             // the item does not exist
inline constexpr std::int64_t ReadUnknown = 256;          // reading failed for another reason
inline constexpr std::int64_t ReadNoPermission = 257;     // reading is not allowed
inline constexpr std::int64_t ReadInvalidFileName = 258;  // empty or unusable name
inline constexpr std::int64_t ReadNoSuchFile = 260;       // the file to read does not exist
inline constexpr std::int64_t WriteUnknown = 512;         // writing failed for another reason
inline constexpr std::int64_t WriteNoPermission = 513;    // writing is not allowed
inline constexpr std::int64_t WriteInvalidFileName = 514; // empty or unusable name
inline constexpr std::int64_t WriteFileExists = 516;      // the destination already exists
inline constexpr std::int64_t WriteOutOfSpace = 640;      // the disk is full
inline constexpr std::int64_t WriteVolumeReadOnly = 642;  // read-only file system
}  // namespace FileError

enum class SearchPathDirectory { Documents, ApplicationSupport, Caches, Library, Temporary };

namespace sandbox {
// $BRENOXA_HOME, default ~/.local/share/brenoxa; created with mode 0700.
std::string home();
std::string documentsDirectory();           // home()/Documents
std::string libraryDirectory();             // home()/Library
std::string preferencesDirectory();         // home()/Library/Preferences
std::string cachesDirectory();              // home()/Library/Caches
std::string applicationSupportDirectory();  // home()/Library/Application Support
std::string temporaryDirectory();           // home()/tmp
// home()/AppGroup/<groupId>; "" when groupId is empty or is not a single
// plain path component.
std::string appGroupContainer(const std::string& groupId);
// The directory, created on demand, like the platform's URLForDirectory.
std::string directory(SearchPathDirectory d);
// Forgets the cached home (tests change BRENOXA_HOME).
void reset();
}  // namespace sandbox

class FileManager {
 public:
  // True when something exists at `path` (symlinks followed). `isDirectory`
  // receives whether it is a directory.
  static bool fileExists(const std::string& path, bool* isDirectory = nullptr);
  // Creates a directory (mode 0755 less the umask). With intermediates, missing
  // parents are made too and an existing directory is success; without, the
  // parent must exist and an existing item is WriteFileExists.
  static bool createDirectory(const std::string& path, bool withIntermediates,
                              ErrorPtr* error = nullptr);
  // Removes a file, a symlink (not its target) or a whole directory tree.
  static bool removeItem(const std::string& path, ErrorPtr* error = nullptr);
  // Copies a file or a directory tree; fails with WriteFileExists when `to`
  // already exists, like the platform.
  static bool copyItem(const std::string& from, const std::string& to, ErrorPtr* error = nullptr);
  // Moves (renames, or copies and removes across file systems); fails with
  // WriteFileExists when `to` already exists.
  static bool moveItem(const std::string& from, const std::string& to, ErrorPtr* error = nullptr);
  static std::optional<Data> readFile(const std::string& path, ErrorPtr* error = nullptr);
  // Writes through a temporary file in the same directory, fsyncs it, applies
  // `mode`, then renames it over `path`: a reader sees the old content or the
  // new, never a part. On failure the temporary file is removed and the old
  // content stays.
  static bool writeFileAtomically(const std::string& path, const Data& bytes, unsigned mode = 0644,
                                  ErrorPtr* error = nullptr);
  // The same replacement without the syncs: readers, and this process dying
  // at any point, still see the old content or the new, never a part; only a
  // crash of the whole system may lose the new content until syncFile().
  static bool replaceFileAtomically(const std::string& path, const Data& bytes, unsigned mode = 0644,
                                    ErrorPtr* error = nullptr);
  // Makes a file's content and its name durable: fsyncs the file, then its
  // directory (best effort, as above). False when the file cannot be opened
  // or synced.
  static bool syncFile(const std::string& path, ErrorPtr* error = nullptr);
  // Names of the entries (not "." / ".."), sorted.
  static std::vector<std::string> contentsOfDirectory(const std::string& path,
                                                      ErrorPtr* error = nullptr);
  static std::optional<std::uint64_t> fileSize(const std::string& path);
  // When the item was created: its birth time where the file system keeps
  // one, else its last modification time (symlinks followed).
  static std::optional<Date> creationDate(const std::string& path);
  // The item's "excluded from backup" resource value, kept as the extended
  // attribute kExcludedFromBackupAttribute. Setting fails (with an error)
  // where the file system refuses extended attributes.
  static constexpr const char* kExcludedFromBackupAttribute = "user.brenoxa.excluded-from-backup";
  static bool setExcludedFromBackup(const std::string& path, bool excluded,
                                    ErrorPtr* error = nullptr);
  static bool isExcludedFromBackup(const std::string& path);

  // ---- kept files: what the app reads at start and rewrites later ----
  //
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

  // Opens a new file without a name in `directory` (O_TMPFILE), read and
  // write, close-on-exec, with `mode`; it goes with its last descriptor
  // unless linked to a name. -1 with errno set where the file system makes
  // none (EOPNOTSUPP, EISDIR, ...).
  static int openUnnamedFile(const std::string& directory, unsigned mode);

  // Test hooks (process-wide; null/0 restores the normal behaviour).
  // Consulted by every read with the path: a non-zero errno fails the read
  // with it.
  static void setReadFaultForTesting(std::function<int(const std::string& path)> fault);
  // The errno that fault gives `path` (0: none); for readers of their own.
  static int readFaultForTesting(const std::string& path);
  // Consulted by every flock() FileManager makes (writers' temporaries, the
  // sweep, setting aside) and by fileLocksAvailable's lock (which keeps no
  // answer while a fault is set) with the locked file's path (the probe's:
  // "<folder>/.lock-probe-"): a non-zero errno fails the lock with it.
  static void setLockFaultForTesting(std::function<int(const std::string& path)> fault);
  // Called by fileLocksAvailable at each step of its probe: "created" (the
  // file is open), "unlinked" (its name is gone; a named file only),
  // "locked" (the lock was tried); a test may end the process there.
  static void setLockProbeHookForTesting(std::function<void(const std::string& step)> hook);
  // Makes openUnnamedFile fail with EOPNOTSUPP, as where the file system
  // makes no files without a name.
  static void setUnnamedFilesUnavailableForTesting(bool unavailable);
  // Called by the atomic writers (FileManager's and the keychain's) once the
  // temporary is written, before it is renamed or linked into place; and by
  // setAsideCorruptFile with the kept file and its set-aside name before it
  // looks at what is at the path.
  static void setBeforeRenameHookForTesting(
      std::function<void(const std::string& temporary, const std::string& target)> hook);
  static void beforeRenameForTesting(const std::string& temporary, const std::string& target);
  // Forgets every held file (a test that plays a second run in-process).
  static void forgetHeldFilesForTesting();

  // Path strings, as the platform's NSString path methods.
  static std::string joinPath(const std::string& a, const std::string& b);  // stringByAppendingPathComponent
  static std::string lastPathComponent(const std::string& p);
  static std::string deletingLastPathComponent(const std::string& p);
  static std::string pathExtension(const std::string& p);
  static std::string deletingPathExtension(const std::string& p);

 private:
  static bool replaceFile(const std::string& path, const Data& bytes, unsigned mode, ErrorPtr* error, bool durable);
};

}  // namespace pf

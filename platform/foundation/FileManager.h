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
// (see FileError below). Its changes of files honour the rules for the files
// the app keeps (KeptFiles.h): a file held for the run is not replaced, moved
// or removed, and atomic writes make their temporaries there.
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
  // Opens a new file without a name in `directory` (O_TMPFILE), read and
  // write, close-on-exec, with `mode`; it goes with its last descriptor
  // unless linked to a name. -1 with errno set where the file system makes
  // none (EOPNOTSUPP, EISDIR, ...).
  static int openUnnamedFile(const std::string& directory, unsigned mode);
  // Test hook: makes openUnnamedFile fail with EOPNOTSUPP, as where the file
  // system makes no files without a name.
  static void setUnnamedFilesUnavailableForTesting(bool unavailable);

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

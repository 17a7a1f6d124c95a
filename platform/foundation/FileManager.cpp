/*
 * Carries out the app's file work on POSIX calls and std::filesystem: finding and creating the
 * sandbox directories, reading, copying, moving, removing and replacing files, and taking path
 * strings apart. Failures go through failErrno() or fail(), which choose a platform error code and
 * fill the caller's ErrorPtr when there is one. The sandbox paths start at home(), whose cached
 * value is shared under gHomeMutex until reset() clears it. Removing, moving and replacing ask
 * KeptFiles whether the path is held for the run before they change anything. A replacement fills
 * a temporary beside the target and renames it over the target, with or without syncing to disk.
 */
#include "platform/foundation/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/internal/FileCalls.h"

namespace fs = std::filesystem;

namespace pf {

using files_internal::lexists;
using files_internal::standardizeSlashes;

namespace {

// What a failing call was doing; decides which family of codes errno maps to.
enum class Op { Read, Write };

// The same errno gives a different code in each family: ENOENT is ReadNoSuchFile (260) for a read
// but NoSuchFile (4) for a write. An errno without a case of its own, such as EIO, ends in the
// family's Unknown code.
std::int64_t codeFor(Op op, int err) {
  if (op == Op::Read) {
    switch (err) {
      case ENOENT: return FileError::ReadNoSuchFile;
      case EACCES:
      case EPERM: return FileError::ReadNoPermission;
      case ENAMETOOLONG:
      case EINVAL: return FileError::ReadInvalidFileName;
      default: return FileError::ReadUnknown;
    }
  }
  switch (err) {
    case ENOENT: return FileError::NoSuchFile;
    case EEXIST:
    case ENOTEMPTY: return FileError::WriteFileExists;
    case EACCES:
    case EPERM: return FileError::WriteNoPermission;
    case ENAMETOOLONG:
    case EINVAL: return FileError::WriteInvalidFileName;
    // A used-up quota counts as a full disk: in both cases no more bytes fit.
    case ENOSPC:
    case EDQUOT: return FileError::WriteOutOfSpace;
    case EROFS: return FileError::WriteVolumeReadOnly;
    default: return FileError::WriteUnknown;
  }
}

// A null `error` means the caller does not want the details, so nothing is built. The path goes
// into the user info beside the message, so that a caller can get at it without parsing text.
void fail(ErrorPtr* error, std::int64_t code, const std::string& path, const std::string& message) {
  if (!error) return;
  Value info = Value::dictionary();
  info.set(kLocalizedDescriptionKey, message);
  info.set(kFilePathErrorKey, path);
  *error = Error::make(kCocoaErrorDomain, code, info);
}

// `err` is a value the caller took from errno, because later calls (close, unlink) may overwrite
// errno itself. The system's text is added after `what`, as in "Could not read /a: No such file or
// directory".
void failErrno(ErrorPtr* error, Op op, int err, const std::string& path, const std::string& what) {
  fail(error, codeFor(op, err), path, what + ": " + std::strerror(err));
}

// Called at the start of an operation, so that an error left from an earlier call is not taken for
// this one's after a success.
void clearError(ErrorPtr* error) {
  if (error) error->reset();
}

// The error of a change refused because `path` is held for the run.
bool failHeld(ErrorPtr* error, const std::string& path) {
  // No system call has failed here, so there is no errno to map and the general write code is
  // used.
  fail(error, FileError::WriteUnknown, path,
       "Could not change " + path + ": it could not be read in this run and is kept as it is");
  // The constant result lets a caller refuse and report in one statement: return failHeld(error,
  // path).
  return false;
}

// Makes `path` and its missing parents; true when it is a directory afterwards.
bool ensureDirectory(const std::string& path) {
  // The outcome of create_directories is not looked at: what counts is whether a directory is
  // there afterwards, so one that existed already is a success too.
  std::error_code ec;
  fs::create_directories(path, ec);
  return fs::is_directory(path, ec);
}

// ---- the sandbox home ----

Mutex gHomeMutex;
// Never destroyed, as every static: another thread may ask while the process
// exits.
std::string& gHome PF_GUARDED_BY(gHomeMutex) = *new std::string();  // "" until first asked for

// Tries $HOME, then the user database, then /tmp, so the result is an absolute base even for a
// process started without an environment. An empty $HOME counts as unset; otherwise the path would
// start at the root.
std::string defaultHome() {
  const char* base = std::getenv("HOME");
  std::string home = base && *base ? base : "";
  if (home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  if (home.empty()) home = "/tmp";
  return home + "/.local/share/brenoxa";
}

// Calls sandbox::home(), which takes gHomeMutex, so it must not be called with that mutex held.
// The directory is checked on each call, not cached, so one deleted during the run is made again.
// A failure is only logged: the path is returned all the same, and the caller's own file operation
// then reports the error.
std::string subdirectory(const std::string& relative) {
  std::string dir = sandbox::home() + "/" + relative;
  if (!ensureDirectory(dir)) pf::log("Sandbox: could not create directory " + dir);
  return dir;
}

}  // namespace

namespace files_internal {

// Device and inode together name the file, while size and modification time change with its
// content. The casts bring the system's types to the fixed widths of FileIdentity.
KeptFiles::FileIdentity identityFrom(const struct stat& st) {
  KeptFiles::FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::int64_t>(st.st_size);
  id.modifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  id.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return id;
}

// Uses lstat, so a symlink whose target is gone still counts as existing: its name is taken. A
// failing lstat of another kind, such as a parent that may not be searched, also gives false.
bool lexists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Turns "//a///b/" into "/a/b", while "/" and "" stay as they are. "." and ".." components are
// left in place, and the file system is not asked.
std::string standardizeSlashes(const std::string& p) {
  std::string out;
  out.reserve(p.size());
  for (char c : p) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// `err` must not be null: it receives 0 or the errno of the failure, for callers that need more
// than the mapped code. `identity` may be null, and is written only once the file is open and
// known not to be a directory; the earlier failures leave it untouched.
std::optional<Data> readWhole(const std::string& path, int* err, ErrorPtr* error,
                              KeptFiles::FileIdentity* identity) {
  clearError(error);
  *err = 0;
  if (path.empty()) {
    *err = EINVAL;
    fail(error, FileError::ReadInvalidFileName, path, "No file name given");
    return std::nullopt;
  }
  // A test can make the read of this path fail with a chosen errno; the result then looks like
  // that of a real failure.
  if (int injected = KeptFiles::readFaultForTesting(path); injected != 0) {
    *err = injected;
    failErrno(error, Op::Read, injected, path, "Could not read " + path);
    return std::nullopt;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    failErrno(error, Op::Read, *err, path, "Could not read " + path);
    return std::nullopt;
  }
  // Asks about the open descriptor, not the path, so type and identity belong to the very file
  // that is read, even if the name is given to another file meanwhile.
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  // open() with O_RDONLY succeeds on a directory, so it has to be recognised here to get a message
  // that says what is wrong.
  if (known && S_ISDIR(st.st_mode)) {
    ::close(fd);
    *err = EISDIR;
    fail(error, FileError::ReadUnknown, path, "Could not read " + path + ": it is a directory");
    return std::nullopt;
  }
  if (identity) *identity = known ? identityFrom(st) : KeptFiles::FileIdentity{};
  Data bytes;
  // The size is only a hint for the allocation. The loop below reads until end of file, so a file
  // that grows, or one that reports size 0 but has content (as under /proc), is still read whole.
  if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the call before any byte came; nothing is lost by asking again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = errno;
      ::close(fd);
      failErrno(error, Op::Read, *err, path, "Could not read " + path);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace files_internal

namespace sandbox {

std::string home() {
  // The lock is held through the whole first setup, so that threads asking at the same time get
  // one home, prepared once.
  pf::MutexLock lock(gHomeMutex);
  if (gHome.empty()) {
    const char* env = std::getenv("BRENOXA_HOME");
    // An empty BRENOXA_HOME counts as unset. The slashes are tidied before caching, because the
    // other sandbox paths are made by appending "/" and a name.
    std::string h = env && *env ? std::string(env) : defaultHome();
    h = standardizeSlashes(h);
    if (!ensureDirectory(h)) pf::log("Sandbox: could not create home directory " + h);
    // The app's data is nobody else's business.
    ::chmod(h.c_str(), 0700);
    gHome = h;
  }
  return gHome;
}

std::string documentsDirectory() { return subdirectory("Documents"); }
std::string libraryDirectory() { return subdirectory("Library"); }
std::string preferencesDirectory() { return subdirectory("Library/Preferences"); }
std::string cachesDirectory() { return subdirectory("Library/Caches"); }
std::string applicationSupportDirectory() { return subdirectory("Library/Application Support"); }
std::string temporaryDirectory() { return subdirectory("tmp"); }

std::string appGroupContainer(const std::string& groupId) {
  // The id names one directory: nothing that could climb out or nest.
  if (groupId.empty() || groupId == "." || groupId == ".." ||
      groupId.find('/') != std::string::npos || groupId.find('\0') != std::string::npos) {
    // Refused before subdirectory() runs, so a bad id creates nothing on disk. A NUL byte is
    // refused too, because system calls would see the path end there.
    return "";
  }
  return subdirectory("AppGroup/" + groupId);
}

std::string directory(SearchPathDirectory d) {
  switch (d) {
    case SearchPathDirectory::Documents: return documentsDirectory();
    case SearchPathDirectory::ApplicationSupport: return applicationSupportDirectory();
    case SearchPathDirectory::Caches: return cachesDirectory();
    case SearchPathDirectory::Library: return libraryDirectory();
    case SearchPathDirectory::Temporary: return temporaryDirectory();
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "";
}

// Forgets only the cached string; the directories on disk stay. The next home() reads the
// environment again, while paths handed out earlier still point to the old home.
void reset() {
  pf::MutexLock lock(gHomeMutex);
  gHome.clear();
}

}  // namespace sandbox

// ---- FileManager ----

bool FileManager::fileExists(const std::string& path, bool* isDirectory) {
  // stat follows symlinks, so a link whose target is gone is reported as not existing, although
  // lexists() sees it. `isDirectory` is written in both outcomes and needs no preset value.
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    if (isDirectory) *isDirectory = false;
    return false;
  }
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

bool FileManager::createDirectory(const std::string& path, bool withIntermediates,
                                  ErrorPtr* error) {
  clearError(error);
  if (path.empty()) {
    fail(error, FileError::WriteInvalidFileName, path, "No directory name given");
    return false;
  }
  // One plain mkdir: an existing item of whatever kind gives EEXIST, which becomes
  // WriteFileExists, and a missing parent gives ENOENT, which becomes NoSuchFile.
  if (!withIntermediates) {
    if (::mkdir(path.c_str(), 0755) != 0) {
      failErrno(error, Op::Write, errno, path, "Could not create directory " + path);
      return false;
    }
    return true;
  }
  // Looks first, so that an existing directory is a success and a file in its place gets a message
  // of its own.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    fail(error, FileError::WriteFileExists, path,
         "Could not create directory " + path + ": a file is in the way");
    return false;
  }
  // Only `ec` decides here: create_directories returns false also when there was nothing left to
  // make, which is no failure.
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) {
    failErrno(error, Op::Write, ec.value(), path, "Could not create directory " + path);
    return false;
  }
  return true;
}

bool FileManager::setExcludedFromBackup(const std::string& path, bool excluded, ErrorPtr* error) {
  clearError(error);
  int rc = 0;
  if (excluded) {
    // The value is the single byte '1' without a terminator, which is what isExcludedFromBackup()
    // compares with. Flags 0 creates the attribute or replaces it, so setting it twice succeeds.
    rc = ::setxattr(path.c_str(), kExcludedFromBackupAttribute, "1", 1, 0);
  } else {
    rc = ::removexattr(path.c_str(), kExcludedFromBackupAttribute);
    // ENODATA means the attribute was not there, so the item is already in the wanted state.
    if (rc != 0 && errno == ENODATA) rc = 0;
  }
  if (rc != 0) {
    failErrno(error, Op::Write, errno, path, "Could not set the backup exclusion of " + path);
    return false;
  }
  return true;
}

bool FileManager::isExcludedFromBackup(const std::string& path) {
  // One byte of room is enough: a longer value makes getxattr fail with ERANGE. That, a missing
  // attribute and a missing file all read as not excluded.
  char value = 0;
  return ::getxattr(path.c_str(), kExcludedFromBackupAttribute, &value, 1) == 1 && value == '1';
}

bool FileManager::removeItem(const std::string& path, ErrorPtr* error) {
  clearError(error);
  if (KeptFiles::isHeldForRun(path)) return failHeld(error, path);
  // lstat looks at the item itself, so a symlink to a directory takes the unlink branch below and
  // its target keeps its content.
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
    // For an empty path lstat was not called and errno holds something unrelated, so ENOENT is
    // given instead.
    int err = path.empty() ? ENOENT : errno;
    failErrno(error, Op::Write, err, path, "Could not remove " + path);
    return false;
  }
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    fs::remove_all(path, ec);
  } else if (::unlink(path.c_str()) != 0) {
    ec = std::error_code(errno, std::generic_category());
  }
  if (ec) {
    failErrno(error, Op::Write, ec.value(), path, "Could not remove " + path);
    return false;
  }
  return true;
}

// Copies by the kind of the source itself: a tree recursively, a symlink as a link, another item
// through copy_file. The source is checked before the destination, so when both are unfit the
// error is about `from`. Source errors use the write family: a missing source is NoSuchFile, not
// ReadNoSuchFile.
bool FileManager::copyItem(const std::string& from, const std::string& to, ErrorPtr* error) {
  clearError(error);
  struct stat st {};
  if (from.empty() || ::lstat(from.c_str(), &st) != 0) {
    failErrno(error, Op::Write, from.empty() ? ENOENT : errno, from, "Could not copy " + from);
    return false;
  }
  if (to.empty()) {
    fail(error, FileError::WriteInvalidFileName, to, "No destination given");
    return false;
  }
  if (lexists(to)) {
    fail(error, FileError::WriteFileExists, to,
         "Could not copy " + from + " to " + to + ": the destination exists");
    return false;
  }
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    // Without copy_symlinks, links inside the tree would be followed and their targets' content
    // copied in their place.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  } else if (S_ISLNK(st.st_mode)) {
    fs::copy_symlink(from, to, ec);
  } else {
    fs::copy_file(from, to, fs::copy_options::none, ec);
  }
  if (ec) {
    // The code is taken before the cleanup, which reports into an error_code of its own, so the
    // caller learns why the copy failed and not how the cleanup went.
    int err = ec.value();
    // Leave nothing half-copied behind (the destination did not exist before).
    std::error_code ignored;
    if (lexists(to)) fs::remove_all(to, ignored);
    failErrno(error, Op::Write, err, to, "Could not copy " + from + " to " + to);
    return false;
  }
  return true;
}

bool FileManager::moveItem(const std::string& from, const std::string& to, ErrorPtr* error) {
  clearError(error);
  if (from.empty() || !lexists(from)) {
    failErrno(error, Op::Write, ENOENT, from, "Could not move " + from);
    return false;
  }
  if (to.empty()) {
    fail(error, FileError::WriteInvalidFileName, to, "No destination given");
    return false;
  }
  // Only the source needs this check: an existing destination is refused below whether held or
  // not.
  if (KeptFiles::isHeldForRun(from)) return failHeld(error, from);
  if (lexists(to)) {
    fail(error, FileError::WriteFileExists, to,
         "Could not move " + from + " to " + to + ": the destination exists");
    return false;
  }
  // Refuses to replace something that appeared in the meantime.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Saved at once, because the calls below may change errno.
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // The file system cannot do a no-replace rename: the check above has to do.
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    err = errno;
  }
  if (err == EXDEV) {
    // Another file system: copy, then remove the original.
    ErrorPtr copyError;
    if (!copyItem(from, to, &copyError)) {
      if (error) *error = copyError;
      return false;
    }
    // The copy is complete by now. If the removal fails, the copy stays at `to` and the move
    // reports false with the removal's error.
    return removeItem(from, error);
  }
  failErrno(error, Op::Write, err, to, "Could not move " + from + " to " + to);
  return false;
}

namespace {

// setUnnamedFilesUnavailableForTesting's switch.
std::atomic<bool> gNoUnnamedFiles{false};

}  // namespace

// Returns a descriptor the caller must close, or -1 with errno set. There is no ErrorPtr here, so
// errno is the only reason a caller gets.
int FileManager::openUnnamedFile(const std::string& directory, unsigned mode) {
  // Sets errno as the system would, so that callers go the same way as on a file system without
  // unnamed files.
  if (gNoUnnamedFiles.load()) {
    errno = EOPNOTSUPP;
    return -1;
  }
  int fd = -1;
  do {
    fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void FileManager::setUnnamedFilesUnavailableForTesting(bool unavailable) { gNoUnnamedFiles.store(unavailable); }

std::optional<Data> FileManager::readFile(const std::string& path, ErrorPtr* error) {
  // readWhole needs a place for the errno; callers of this function get the mapped code through
  // `error` instead.
  int err = 0;
  return files_internal::readWhole(path, &err, error);
}

namespace {

// The names of files are kept in the directory, so a new or renamed entry needs this sync besides
// the one of the file. It returns nothing, so a failure here does not fail the write.
void syncDirectory(const std::string& dir) {
  // Best effort: not every file system allows it.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

bool FileManager::writeFileAtomically(const std::string& path, const Data& bytes, unsigned mode,
                                      ErrorPtr* error) {
  return replaceFile(path, bytes, mode, error, true);
}

bool FileManager::replaceFileAtomically(const std::string& path, const Data& bytes, unsigned mode,
                                        ErrorPtr* error) {
  return replaceFile(path, bytes, mode, error, false);
}

bool FileManager::syncFile(const std::string& path, ErrorPtr* error) {
  clearError(error);
  // A descriptor opened for reading is enough for fsync, so files without write permission can be
  // synced too. Failures are reported with the write codes, since what is in doubt is the written
  // data.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    failErrno(error, Op::Write, errno, path, "Could not write " + path);
    return false;
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    failErrno(error, Op::Write, err, path, "Could not write " + path);
    return false;
  }
  ::close(fd);
  std::string dir = deletingLastPathComponent(path);
  // A bare name such as "notes.txt" has the parent "", which open() would refuse; "." is the
  // directory it lies in.
  syncDirectory(dir.empty() ? "." : dir);
  return true;
}

// Does the work of both public variants; `durable` only adds the two syncs, of the temporary
// before the rename and of the directory after it. Until the rename succeeds the target is not
// touched, so each failure leaves the old content in place.
bool FileManager::replaceFile(const std::string& path, const Data& bytes, unsigned mode, ErrorPtr* error,
                              bool durable) {
  clearError(error);
  std::string name = lastPathComponent(path);
  // The trailing slash is tested on the raw path, because lastPathComponent() drops it: "docs/"
  // would otherwise pass as the file name "docs".
  if (path.empty() || path.back() == '/' || name.empty() || name == "/" || name == "." ||
      name == "..") {
    fail(error, FileError::WriteInvalidFileName, path, "Not a file name: " + path);
    return false;
  }
  if (KeptFiles::isHeldForRun(path)) return failHeld(error, path);
  std::string dir = deletingLastPathComponent(path);
  if (dir.empty()) dir = ".";
  // The temporary file sits next to the target so that rename() is atomic.
  std::string tmp = dir + "/." + name + ".tmp-XXXXXX";
  // Takes the name by pointer, because unlink and rename below use `tmp` as this call leaves it.
  // For /a/notes.txt the pattern is "/a/.notes.txt.tmp-XXXXXX".
  int fd = KeptFiles::createWriterTemporary(&tmp);
  if (fd < 0) {
    failErrno(error, Op::Write, errno, path, "Could not write " + path);
    return false;
  }
  // The lock on the temporary lives as long as any descriptor of it: this
  // one keeps it until the rename is done, while `fd` is closed (and its
  // errors seen) before.
  const int lockFd = ::dup(fd);
  if (lockFd < 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    failErrno(error, Op::Write, err, path, "Could not write " + path);
    return false;
  }
  // The shared way out after a failure. The caller's errno arrives by value, before close and
  // unlink can change it, and an `fd` of -1 means that it is closed already.
  auto abandon = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    ::close(lockFd);
    failErrno(error, Op::Write, err, path, "Could not write " + path);
    return false;
  };
  // write() may take fewer bytes than asked. With 10 bytes, of which the first call takes 4,
  // `done` is 4 and the next call offers the remaining 6.
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(errno);
    done += static_cast<std::size_t>(n);
  }
  // Done on the descriptor before the rename, so the file has its mode from the moment it appears
  // under its name. Unlike the mode given to open(), this one is not reduced by the umask; the
  // mask keeps only permission and special bits.
  if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) return abandon(errno);
  // Must come before the rename. Otherwise a system crash could keep the new name but not the
  // bytes behind it.
  if (durable && ::fsync(fd) != 0) return abandon(errno);
  // close() can report a write error that was held back until now, so its result counts. `fd`
  // becomes -1 first, so that abandon() does not close the number a second time.
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon(errno);
  // Lets a test step in at the point where the temporary is complete and the target still old.
  KeptFiles::beforeRenameForTesting(tmp, path);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(errno);
  ::close(lockFd);
  // Make the rename itself durable.
  if (durable) syncDirectory(dir);
  return true;
}

// A failure and an empty directory both give an empty list; only `error` tells them apart.
std::vector<std::string> FileManager::contentsOfDirectory(const std::string& path, ErrorPtr* error) {
  clearError(error);
  std::vector<std::string> names;
  DIR* d = path.empty() ? nullptr : ::opendir(path.c_str());
  if (!d) {
    failErrno(error, Op::Read, path.empty() ? ENOENT : errno, path,
              "Could not list directory " + path);
    return names;
  }
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    names.push_back(std::move(n));
  }
  ::closedir(d);
  // readdir gives the names in no fixed order. This sorts by bytes, so "B" comes before "a".
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::uint64_t> FileManager::fileSize(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<Date> FileManager::creationDate(const std::string& path) {
  if (path.empty()) return std::nullopt;
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) != 0) return std::nullopt;
  // The mask says which times the file system really filled in. Without this test, a missing birth
  // time would be read as if it were one.
  const struct statx_timestamp& t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
  // Seconds with the nanoseconds as a fraction: 100 s and 500000000 ns give 100.5.
  return Date{static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9};
}

// ---- path strings ----

std::string FileManager::joinPath(const std::string& a, const std::string& b) {
  // An empty side adds no slash, so joining "" and "b" gives "b" and not "/b". A leading slash in
  // `b` does not make it replace `a`: "/a" and "/b" give "/a/b".
  if (a.empty()) return standardizeSlashes(b);
  if (b.empty()) return standardizeSlashes(a);
  return standardizeSlashes(a + "/" + b);
}

// "/a/b/" gives "b", since the trailing slash is dropped first; "/" and "" come back unchanged.
std::string FileManager::lastPathComponent(const std::string& p) {
  std::string s = standardizeSlashes(p);
  if (s == "/" || s.empty()) return s;
  auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

// "/a/b" gives "/a", "/a" gives "/" and "a" gives "". Callers that open the result must turn ""
// into ".".
std::string FileManager::deletingLastPathComponent(const std::string& p) {
  std::string s = standardizeSlashes(p);
  if (s == "/" || s.empty()) return s;
  auto slash = s.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return s.substr(0, slash);
}

std::string FileManager::pathExtension(const std::string& p) {
  std::string last = lastPathComponent(p);
  auto dot = last.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot == 0 || last == "/") return "";
  // Only the part after the last dot counts: "a.tar.gz" gives "gz", and "a." gives "".
  return last.substr(dot + 1);
}

std::string FileManager::deletingPathExtension(const std::string& p) {
  std::string s = standardizeSlashes(p);
  std::string last = lastPathComponent(s);
  auto dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0 || last == "/") return s;
  // The dot is searched in the last component only, so "/v1.2/notes" stays whole. For
  // "/x/a.tar.gz" the component has 8 characters and its dot is at 5, so 3 of the 11 characters go
  // and "/x/a.tar" remains.
  return s.substr(0, s.size() - (last.size() - dot));
}

}  // namespace pf

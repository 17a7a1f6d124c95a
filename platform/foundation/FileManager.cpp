#include "platform/foundation/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/ProcessOwner.h"

namespace fs = std::filesystem;

namespace pf {

namespace {

// What a failing call was doing; decides which family of codes errno maps to.
enum class Op { Read, Write };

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
    case ENOSPC:
    case EDQUOT: return FileError::WriteOutOfSpace;
    case EROFS: return FileError::WriteVolumeReadOnly;
    default: return FileError::WriteUnknown;
  }
}

void fail(ErrorPtr* error, std::int64_t code, const std::string& path, const std::string& message) {
  if (!error) return;
  Value info = Value::dictionary();
  info.set(kLocalizedDescriptionKey, message);
  info.set(kFilePathErrorKey, path);
  *error = Error::make(kCocoaErrorDomain, code, info);
}

void failErrno(ErrorPtr* error, Op op, int err, const std::string& path, const std::string& what) {
  fail(error, codeFor(op, err), path, what + ": " + std::strerror(err));
}

void clearError(ErrorPtr* error) {
  if (error) error->reset();
}

// ---- kept files held for the run, and the test hooks ----

Mutex gKeptMutex;
struct KeptState {
  // Kept files that exist but could not be read in this run, by path.
  std::set<std::string> heldFiles PF_GUARDED_BY(gKeptMutex);
  std::function<int(const std::string&)> readFault PF_GUARDED_BY(gKeptMutex);
  std::function<int(const std::string&)> lockFault PF_GUARDED_BY(gKeptMutex);
  std::function<void(const std::string&, const std::string&)> beforeRename PF_GUARDED_BY(gKeptMutex);
};
// Never destroyed: a writer on another thread may still ask it while the
// process exits.
NoDestructor<KeptState> gKept;

int injectedReadError(const std::string& path) {
  std::function<int(const std::string&)> fault;
  {
    pf::MutexLock lock(gKeptMutex);
    fault = gKept->readFault;
  }
  return fault ? fault(path) : 0;
}

int injectedLockError(const std::string& path) {
  std::function<int(const std::string&)> fault;
  {
    pf::MutexLock lock(gKeptMutex);
    fault = gKept->lockFault;
  }
  return fault ? fault(path) : 0;
}

// flock() on `fd`, the file at `path`; 0, or -1 with errno set.
int lockFile(int fd, int operation, const std::string& path) {
  if (int injected = injectedLockError(path); injected != 0) {
    errno = injected;
    return -1;
  }
  int rc = 0;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// The errors of flock() that say the file system keeps no locks at all (an
// NFS mount without a lock manager, some network and FUSE file systems), as
// opposed to a lock that someone else holds.
bool locksUnavailable(int err) {
  switch (err) {
    case ENOLCK:
    case ENOSYS:
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
      return true;
    default: return false;
  }
}

// Said once a run: where the file system has no locks, writes go on without
// them, the sweep of killed writers' temporaries leaves them, and databases
// lock with lock files (SQLiteFile).
std::atomic<bool> gNoLocksLogged{false};

void noteNoLocks(const std::string& directory, int err) {
  if (gNoLocksLogged.exchange(true)) return;
  pf::log("FileManager: file locks are not available in " + directory + " (" + std::strerror(err) +
          "): files there are written without them, temporaries of interrupted writes there are kept, "
          "and databases there lock with lock files");
}

// fileLocksAvailable's answers, by directory, and its test hooks.
Mutex gProbeMutex;
NoDestructor<std::map<std::string, bool>> gProbed PF_GUARDED_BY(gProbeMutex);
struct ProbeHooks {
  std::function<void(const std::string&)> step;
};
NoDestructor<ProbeHooks> gProbeHooks PF_GUARDED_BY(gProbeMutex);

void probeStep(const std::string& step) {
  std::function<void(const std::string&)> hook;
  {
    pf::MutexLock lock(gProbeMutex);
    hook = gProbeHooks->step;
  }
  if (hook) hook(step);
}

// setUnnamedFilesUnavailableForTesting's switch.
std::atomic<bool> gNoUnnamedFiles{false};

// The probe's files that have a name: ".lock-probe-" + owner tag + "-XXXXXX".
constexpr const char* kProbePrefix = ".lock-probe-";

// Opens a file of the probe's own in `dir` that leaves nothing behind
// however the process ends: one without a name (O_TMPFILE) where the file
// system makes such files; elsewhere one named after its owner and unlinked
// at once (the lock is probed on the descriptor), so that only a kill
// between the two leaves it, for a later probe to remove. -1 where no file
// can be made.
int openProbeFile(const std::string& dir) {
  removeFilesOfEndedOwners(dir, kProbePrefix);
  if (const int fd = FileManager::openUnnamedFile(dir, 0600); fd >= 0) {
    probeStep("created");
    return fd;
  }
  const std::string pattern = ownedFilePattern(dir, kProbePrefix);
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  probeStep("created");
  ::unlink(name.data());
  probeStep("unlinked");
  return fd;
}

bool lockFaultInstalled() {
  pf::MutexLock lock(gKeptMutex);
  return static_cast<bool>(gKept->lockFault);
}

std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

FileManager::FileIdentity identityFrom(const struct stat& st) {
  FileManager::FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::int64_t>(st.st_size);
  id.modifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  id.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return id;
}

// The error of a change refused because `path` is held for the run.
bool failHeld(ErrorPtr* error, const std::string& path) {
  fail(error, FileError::WriteUnknown, path,
       "Could not change " + path + ": it could not be read in this run and is kept as it is");
  return false;
}

bool lexists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string stripTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Collapses runs of "/" and drops a trailing one (the root stays "/").
std::string standardizeSlashes(const std::string& p) {
  std::string out;
  out.reserve(p.size());
  for (char c : p) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return stripTrailingSlashes(out);
}

// Makes `path` and its missing parents; true when it is a directory afterwards.
bool ensureDirectory(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return fs::is_directory(path, ec);
}

// ---- the sandbox home ----

Mutex gHomeMutex;
// Never destroyed, as every static: another thread may ask while the process
// exits.
std::string& gHome PF_GUARDED_BY(gHomeMutex) = *new std::string();  // "" until first asked for

std::string defaultHome() {
  const char* base = std::getenv("HOME");
  std::string home = base && *base ? base : "";
  if (home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  if (home.empty()) home = "/tmp";
  return home + "/.local/share/brenoxa";
}

std::string subdirectory(const std::string& relative) {
  std::string dir = sandbox::home() + "/" + relative;
  if (!ensureDirectory(dir)) pf::log("Sandbox: could not create directory " + dir);
  return dir;
}

}  // namespace

namespace sandbox {

std::string home() {
  pf::MutexLock lock(gHomeMutex);
  if (gHome.empty()) {
    const char* env = std::getenv("BRENOXA_HOME");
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
  return "";
}

void reset() {
  pf::MutexLock lock(gHomeMutex);
  gHome.clear();
}

}  // namespace sandbox

// ---- FileManager ----

bool FileManager::fileExists(const std::string& path, bool* isDirectory) {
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
  if (!withIntermediates) {
    if (::mkdir(path.c_str(), 0755) != 0) {
      failErrno(error, Op::Write, errno, path, "Could not create directory " + path);
      return false;
    }
    return true;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    fail(error, FileError::WriteFileExists, path,
         "Could not create directory " + path + ": a file is in the way");
    return false;
  }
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
    rc = ::setxattr(path.c_str(), kExcludedFromBackupAttribute, "1", 1, 0);
  } else {
    rc = ::removexattr(path.c_str(), kExcludedFromBackupAttribute);
    if (rc != 0 && errno == ENODATA) rc = 0;
  }
  if (rc != 0) {
    failErrno(error, Op::Write, errno, path, "Could not set the backup exclusion of " + path);
    return false;
  }
  return true;
}

bool FileManager::isExcludedFromBackup(const std::string& path) {
  char value = 0;
  return ::getxattr(path.c_str(), kExcludedFromBackupAttribute, &value, 1) == 1 && value == '1';
}

bool FileManager::removeItem(const std::string& path, ErrorPtr* error) {
  clearError(error);
  if (isHeldForRun(path)) return failHeld(error, path);
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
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
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  } else if (S_ISLNK(st.st_mode)) {
    fs::copy_symlink(from, to, ec);
  } else {
    fs::copy_file(from, to, fs::copy_options::none, ec);
  }
  if (ec) {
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
  if (isHeldForRun(from)) return failHeld(error, from);
  if (lexists(to)) {
    fail(error, FileError::WriteFileExists, to,
         "Could not move " + from + " to " + to + ": the destination exists");
    return false;
  }
  // Refuses to replace something that appeared in the meantime.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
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
    return removeItem(from, error);
  }
  failErrno(error, Op::Write, err, to, "Could not move " + from + " to " + to);
  return false;
}

namespace {

// The file's bytes; on failure the errno in *err and the error in *error.
// `identity`, when given, receives which file they came from.
std::optional<Data> readWhole(const std::string& path, int* err, ErrorPtr* error,
                              FileManager::FileIdentity* identity = nullptr) {
  clearError(error);
  *err = 0;
  if (path.empty()) {
    *err = EINVAL;
    fail(error, FileError::ReadInvalidFileName, path, "No file name given");
    return std::nullopt;
  }
  if (int injected = injectedReadError(path); injected != 0) {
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
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    ::close(fd);
    *err = EISDIR;
    fail(error, FileError::ReadUnknown, path, "Could not read " + path + ": it is a directory");
    return std::nullopt;
  }
  if (identity) *identity = known ? identityFrom(st) : FileManager::FileIdentity{};
  Data bytes;
  if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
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

}  // namespace

std::optional<Data> FileManager::readFile(const std::string& path, ErrorPtr* error) {
  int err = 0;
  return readWhole(path, &err, error);
}

FileManager::KeptFile FileManager::readKeptFile(const std::string& path) {
  KeptFile kept;
  int err = 0;
  std::optional<Data> bytes = readWhole(path, &err, &kept.error, &kept.identity);
  if (bytes) {
    kept.status = KeptFileStatus::Read;
    kept.bytes = std::move(*bytes);
  } else if (err == ENOENT) {
    kept.status = KeptFileStatus::Missing;
    kept.error.reset();
  } else {
    kept.status = KeptFileStatus::Unreadable;
    holdForRun(path, std::strerror(err));
  }
  return kept;
}

void FileManager::holdForRun(const std::string& path, const std::string& reason) {
  bool added = false;
  {
    pf::MutexLock lock(gKeptMutex);
    added = gKept->heldFiles.insert(standardizeSlashes(path)).second;
  }
  if (added) {
    pf::log("FileManager: cannot read kept file " + path + ": " + reason +
            "; it stays as it is for this run");
  }
}

bool FileManager::isHeldForRun(const std::string& path) {
  if (path.empty()) return false;
  pf::MutexLock lock(gKeptMutex);
  return !gKept->heldFiles.empty() && gKept->heldFiles.count(standardizeSlashes(path)) != 0;
}

std::optional<FileManager::FileIdentity> FileManager::identityOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return identityFrom(st);
}

namespace {

// Puts a file taken from `path` (now at `taken`) back, unless a newer one
// has been written there meanwhile: that one would have replaced it anyway,
// so it goes.
void putBack(const std::string& taken, const std::string& path) {
  if (::renameat2(AT_FDCWD, taken.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // No no-replace rename on this file system: link() never replaces either,
    // and where there are no links, a look first has to do.
    if (::link(taken.c_str(), path.c_str()) == 0) {
      ::unlink(taken.c_str());
      return;
    }
    err = errno;
    if (err != EEXIST) {
      if (lexists(path)) {
        err = EEXIST;
      } else if (::rename(taken.c_str(), path.c_str()) == 0) {
        return;
      }
    }
  }
  // Anything else: the temporary's name keeps it until the next start's sweep.
  if (err == EEXIST) ::unlink(taken.c_str());
}

}  // namespace

FileManager::SetAsideResult FileManager::setAsideCorruptFile(const std::string& path, const FileIdentity& read,
                                                             const std::string& what) {
  const std::string aside = path + kCorruptSuffix;
  beforeRenameForTesting(path, aside);
  auto hold = [&](int err) {
    holdForRun(path, std::string("it cannot be parsed and cannot be set aside as ") + aside + ": " +
                         std::strerror(err));
    return SetAsideResult::Held;
  };
  auto changed = [&] {
    pf::log(what + ": " + path + " changed since it was read; it is read again");
    return SetAsideResult::Changed;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? changed() : hold(errno);
  if (identityOf(fd) != read) {
    ::close(fd);
    return changed();
  }
  // Between this look and the rename another writer may still put a new file
  // at the path: the file is first moved to a name of its own and looked at
  // there, so that only the damaged file ever reaches the set-aside name.
  // It is locked meanwhile, so that a sweep of temporaries leaves it.
  lockFile(fd, LOCK_EX | LOCK_NB, path);
  std::string taken = directoryOf(path) + "/." + lastPathComponent(path) + ".tmp-XXXXXX";
  std::vector<char> name(taken.begin(), taken.end());
  name.push_back('\0');
  const int placeholder = ::mkostemp(name.data(), O_CLOEXEC);
  if (placeholder < 0) {
    const int err = errno;
    ::close(fd);
    return hold(err);
  }
  ::close(placeholder);
  taken = name.data();
  if (::rename(path.c_str(), taken.c_str()) != 0) {
    const int err = errno;
    ::unlink(taken.c_str());
    ::close(fd);
    return err == ENOENT ? changed() : hold(err);
  }
  struct stat st {};
  if (::stat(taken.c_str(), &st) != 0 || identityFrom(st) != read) {
    putBack(taken, path);
    ::close(fd);
    return changed();
  }
  // rename() replaces an older copy: the newest one is kept.
  if (::rename(taken.c_str(), aside.c_str()) != 0) {
    const int err = errno;
    putBack(taken, path);
    ::close(fd);
    return hold(err);
  }
  ::close(fd);
  pf::log(what + ": " + path + " cannot be parsed; set aside as " + aside);
  return SetAsideResult::SetAside;
}

FileManager::KeptFile FileManager::readParsedKeptFile(const std::string& path, const std::string& what,
                                                      const std::function<bool(const Data& bytes)>& parses) {
  for (int attempt = 0; attempt <= kReadAgainLimit; ++attempt) {
    KeptFile kept = readKeptFile(path);
    if (kept.status != KeptFileStatus::Read || parses(kept.bytes)) return kept;
    switch (setAsideCorruptFile(path, kept.identity, what)) {
      case SetAsideResult::SetAside: return KeptFile{};  // nothing saved any more
      case SetAsideResult::Held: return KeptFile{KeptFileStatus::Unreadable, {}, nullptr, {}};
      case SetAsideResult::Changed: break;
    }
  }
  holdForRun(path, "it cannot be parsed and keeps being replaced while it is set aside");
  return KeptFile{KeptFileStatus::Unreadable, {}, nullptr, {}};
}

int FileManager::createWriterTemporary(std::string* pathTemplate) {
  // A cleaner may take a new temporary for an abandoned one between
  // mkostemp() and flock(); it removes only what it has locked, so a
  // temporary that is still linked once locked here is this writer's.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<char> name(pathTemplate->begin(), pathTemplate->end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return -1;
    if (lockFile(fd, LOCK_EX, name.data()) != 0) {
      const int err = errno;
      if (!locksUnavailable(err)) {
        ::close(fd);
        ::unlink(name.data());
        errno = err;
        return -1;
      }
      // No locks on this file system: no sweep can lock the temporary
      // either, so none takes it, and it is written without one.
      noteNoLocks(directoryOf(name.data()), err);
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    *pathTemplate = name.data();
    return fd;
  }
  errno = EAGAIN;
  return -1;
}

bool FileManager::isAtomicWriteTemporaryName(const std::string& name) {
  // "." + target + ".tmp-" + the six characters mkostemp() picks.
  constexpr std::size_t kTail = 5 + 6;
  if (name.size() < 2 + kTail || name[0] != '.') return false;
  if (name.compare(name.size() - kTail, 5, ".tmp-") != 0) return false;
  for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

std::size_t FileManager::removeAbandonedTemporaries(
    const std::string& directory, const std::function<bool(const std::string& name)>& isTemporary) {
  std::size_t removed = 0;
  DIR* d = directory.empty() ? nullptr : ::opendir(directory.c_str());
  if (!d) return 0;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && isTemporary(n)) names.push_back(std::move(n));
  }
  ::closedir(d);
  for (const std::string& name : names) {
    const std::string path = directory + "/" + name;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    struct stat named {};
    // A writer still holds its temporary locked: only what nobody holds goes,
    // and only the very file that was locked.
    const bool regular = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode);
    const bool locked = regular && lockFile(fd, LOCK_EX | LOCK_NB, path) == 0;
    const int lockError = regular && !locked ? errno : 0;
    if (locked && ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino && ::unlink(path.c_str()) == 0) {
      ++removed;
    }
    ::close(fd);
    if (locksUnavailable(lockError)) {
      // Without locks nothing tells a killed writer's temporary from a
      // live one's (on another machine too, for a network home): all stay.
      noteNoLocks(directory, lockError);
      break;
    }
  }
  if (removed > 0) {
    pf::log("FileManager: removed " + std::to_string(removed) +
            " temporary file(s) an interrupted write left in " + directory);
  }
  return removed;
}

bool FileManager::fileLocksAvailable(const std::string& directory) {
  const std::string dir = directory.empty() ? std::string(".") : standardizeSlashes(directory);
  // An injected fault answers for itself at every call; only real answers
  // are kept.
  const bool injecting = lockFaultInstalled();
  if (!injecting) {
    pf::MutexLock lock(gProbeMutex);
    if (auto it = gProbed->find(dir); it != gProbed->end()) return it->second;
  }
  const int fd = openProbeFile(dir);
  // A folder that takes no new file keeps no database either: the normal
  // way stays, and the question is asked again next time.
  if (fd < 0) return true;
  int err = injectedLockError(dir + "/" + kProbePrefix);
  if (err == 0) {
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    int rc = 0;
    do {
      rc = ::fcntl(fd, F_SETLK, &region);
    } while (rc != 0 && errno == EINTR);
    err = rc == 0 ? 0 : errno;
  }
  probeStep("locked");
  ::close(fd);  // ends the lock; the file has no name left
  const bool available = !locksUnavailable(err);
  if (!available) noteNoLocks(dir, err);
  if (!injecting) {
    pf::MutexLock lock(gProbeMutex);
    gProbed->emplace(dir, available);
  }
  return available;
}

void FileManager::setLockProbeHookForTesting(std::function<void(const std::string& step)> hook) {
  pf::MutexLock lock(gProbeMutex);
  gProbeHooks->step = std::move(hook);
}

int FileManager::openUnnamedFile(const std::string& directory, unsigned mode) {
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

void FileManager::setReadFaultForTesting(std::function<int(const std::string& path)> fault) {
  pf::MutexLock lock(gKeptMutex);
  gKept->readFault = std::move(fault);
}

int FileManager::readFaultForTesting(const std::string& path) { return injectedReadError(path); }

void FileManager::setLockFaultForTesting(std::function<int(const std::string& path)> fault) {
  pf::MutexLock lock(gKeptMutex);
  gKept->lockFault = std::move(fault);
}

void FileManager::setBeforeRenameHookForTesting(
    std::function<void(const std::string& temporary, const std::string& target)> hook) {
  pf::MutexLock lock(gKeptMutex);
  gKept->beforeRename = std::move(hook);
}

void FileManager::beforeRenameForTesting(const std::string& temporary, const std::string& target) {
  std::function<void(const std::string&, const std::string&)> hook;
  {
    pf::MutexLock lock(gKeptMutex);
    hook = gKept->beforeRename;
  }
  if (hook) hook(temporary, target);
}

void FileManager::forgetHeldFilesForTesting() {
  pf::MutexLock lock(gKeptMutex);
  gKept->heldFiles.clear();
}

namespace {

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
  syncDirectory(dir.empty() ? "." : dir);
  return true;
}

bool FileManager::replaceFile(const std::string& path, const Data& bytes, unsigned mode, ErrorPtr* error,
                              bool durable) {
  clearError(error);
  std::string name = lastPathComponent(path);
  if (path.empty() || path.back() == '/' || name.empty() || name == "/" || name == "." ||
      name == "..") {
    fail(error, FileError::WriteInvalidFileName, path, "Not a file name: " + path);
    return false;
  }
  if (isHeldForRun(path)) return failHeld(error, path);
  std::string dir = deletingLastPathComponent(path);
  if (dir.empty()) dir = ".";
  // The temporary file sits next to the target so that rename() is atomic.
  std::string tmp = dir + "/." + name + ".tmp-XXXXXX";
  int fd = createWriterTemporary(&tmp);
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
  auto abandon = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    ::close(lockFd);
    failErrno(error, Op::Write, err, path, "Could not write " + path);
    return false;
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) return abandon(errno);
  if (durable && ::fsync(fd) != 0) return abandon(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon(errno);
  beforeRenameForTesting(tmp, path);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(errno);
  ::close(lockFd);
  // Make the rename itself durable.
  if (durable) syncDirectory(dir);
  return true;
}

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
  const struct statx_timestamp& t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
  return Date{static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9};
}

// ---- path strings ----

std::string FileManager::joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return standardizeSlashes(b);
  if (b.empty()) return standardizeSlashes(a);
  return standardizeSlashes(a + "/" + b);
}

std::string FileManager::lastPathComponent(const std::string& p) {
  std::string s = standardizeSlashes(p);
  if (s == "/" || s.empty()) return s;
  auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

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
  return last.substr(dot + 1);
}

std::string FileManager::deletingPathExtension(const std::string& p) {
  std::string s = standardizeSlashes(p);
  std::string last = lastPathComponent(s);
  auto dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0 || last == "/") return s;
  return s.substr(0, s.size() - (last.size() - dot));
}

}  // namespace pf

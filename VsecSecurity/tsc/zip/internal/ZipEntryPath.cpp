/*
 * Turns an entry name into path segments and opens folders one below the other. entryPath works on
 * the text alone, without touching the disk. openFolders resolves each name against the descriptor
 * of the folder before it, and Fd closes the descriptors it passes, on early returns too.
 */
#include "VsecSecurity/tsc/zip/internal/ZipEntryPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vsec::zip {

std::optional<EntryPath> entryPath(const std::string& rawName) {
  EntryPath p;
  p.isFolder = !rawName.empty() && (rawName.back() == '/' || rawName.back() == '\\');
  p.name = rawName;
  for (char& c : p.name) {
    if (c == '\\') c = '/';
  }
  if (!p.name.empty() && p.name.front() == '/') return std::nullopt;
  std::size_t start = 0;
  while (start <= p.name.size()) {
    std::size_t end = p.name.find('/', start);
    if (end == std::string::npos) end = p.name.size();
    std::string segment = p.name.substr(start, end - start);
    // Compares whole segments, so "a..b" passes while "a/../b" is refused; "a//./b/" yields "a"
    // and "b".
    if (segment == "..") return std::nullopt;
    if (!segment.empty() && segment != ".") p.segments.push_back(std::move(segment));
    start = end + 1;
  }
  return p;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

bool isLink(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

WalkResult openFolders(int root, const std::vector<std::string>& folders, Fd& out) {
  // Works on a duplicate, so the caller's root stays open when `current` moves on.
  Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return WalkResult::Failed;
  for (const std::string& name : folders) {
    if (::mkdirat(current.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return WalkResult::Failed;
    Fd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The open itself has already refused the link; isLink only picks which result to report.
    if (!next.valid()) return isLink(current.get(), name) ? WalkResult::Link : WalkResult::Failed;
    current = std::move(next);
  }
  out = std::move(current);
  return WalkResult::Ok;
}

}  // namespace vsec::zip

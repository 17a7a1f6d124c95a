// Where a zip entry goes: its name made safe to join to the target folder,
// and the folder walk that makes its parents without following links.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vsec::zip {

struct EntryPath {
  // The name with every backslash as "/" (the full path is the folder
  // joined with it).
  std::string name;
  // The name's segments, without empty and "." ones.
  std::vector<std::string> segments;
  // The name ended in "/" or a backslash.
  bool isFolder = false;
};

// Nothing when the name is absolute or has a ".." segment (after backslashes
// became "/"): such an entry would land outside the folder.
std::optional<EntryPath> entryPath(const std::string& rawName);

// An open folder descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

enum class WalkResult {
  Ok,      // `out` is the last folder, open
  Failed,  // a folder could not be made or opened (the entry is skipped)
  Link,    // a symbolic link stood where a folder was needed
};

// Makes (when missing) and opens each of `folders` in turn below `root`,
// never through a symbolic link.
WalkResult openFolders(int root, const std::vector<std::string>& folders, Fd& out);

// Whether the item `name` in the folder `dir` is a symbolic link.
bool isLink(int dir, const std::string& name);

}  // namespace vsec::zip

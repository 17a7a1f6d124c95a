// Fixtures shared by the tests.
#pragma once

#include <string>

namespace pf::testing {

// A fresh directory made with mkdtemp under $TMPDIR (or /tmp), removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole content of a file ("" when it cannot be read).
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// Points the app's home ($BRENOXA_HOME) at a fresh temporary directory for
// the object's lifetime, and makes the sandbox and the standard user defaults
// forget what they cached; the previous home comes back afterwards.
class ScopedHome {
 public:
  ScopedHome();
  ~ScopedHome();
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool hadPrevious_ = false;
  std::string previous_;
};

}  // namespace pf::testing

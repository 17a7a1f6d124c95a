/*
 * Builds archives from in-memory entries, reads extracted folders back into a map and runs shell
 * commands, so that tests can compare whole trees by value. Failures come back as results: false
 * from the writer, a map cut short from the folder walk, and a status other than 0 from a command.
 */
#include "tests/VsecSecurity/tsc/ZipTestSupport.h"

#include <cstdlib>
#include <filesystem>

#include "tests/support/TestSupport.h"

namespace vsec::testing {

namespace fs = std::filesystem;

bool writeArchive(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& entries,
                  const std::string& password, const std::string& scratch) {
  ZipArchive zip;
  if (!zip.CreateZipFile2(archive, password)) return false;
  int n = 0;
  for (const auto& [name, content] : entries) {
    // Numbered scratch names let entry names repeat or contain folders, since the entry name goes
    // only to addFileToZip.
    std::string file = scratch + "/entry" + std::to_string(n++);
    pf::testing::writeFile(file, content);
    if (!zip.addFileToZip(file, name)) return false;
  }
  return zip.CloseZipFile2();
}

std::map<std::string, std::string> tree(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = it->path().lexically_relative(folder).generic_string();
    // Tested first because is_directory() follows links and would report a link to a folder as a
    // folder.
    if (it->is_symlink()) {
      out[rel] = "->" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel + "/"] = "";
    } else {
      out[rel] = pf::testing::readFile(it->path().string());
    }
  }
  return out;
}

int run(const std::string& command) {
  // The parentheses make the redirection cover all of a command such as "cd x && zip y", and keep
  // its cd in a subshell.
  int status = std::system(("( " + command + " ) >/dev/null 2>&1").c_str());
  // A command ended by a signal has no exit status and gives -1, which equals no real one.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vsec::testing

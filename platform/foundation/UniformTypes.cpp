#include "platform/foundation/UniformTypes.h"
#include "platform/foundation/NoDestructor.h"

#include <fstream>
#include <sstream>
#include <unordered_map>

namespace pf {
namespace {

constexpr const char* kMediaTypesFile = "/etc/mime.types";

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Lines read "type ext ext …"; "#" starts a comment.
std::unordered_map<std::string, std::string> loadTable() {
  std::unordered_map<std::string, std::string> table;
  std::ifstream in(kMediaTypesFile);
  std::string line;
  while (std::getline(in, line)) {
    auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream fields(line);
    std::string type;
    if (!(fields >> type)) continue;
    std::string extension;
    while (fields >> extension) table.emplace(lowerASCII(extension), type);
  }
  return table;
}

}  // namespace

std::optional<std::string> preferredMIMETypeForFilenameExtension(std::string_view extension) {
  static const NoDestructor<std::unordered_map<std::string, std::string>> table(loadTable());
  if (extension.empty()) return std::nullopt;
  auto found = table->find(lowerASCII(extension));
  if (found == table->end()) return std::nullopt;
  return found->second;
}

}  // namespace pf

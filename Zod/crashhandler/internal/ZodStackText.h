// Call-stack texts as the reporters receive them: frames separated by "\n".
#pragma once

#include <string>
#include <vector>

namespace zod {

// The frames of `text`, split at every "\n"; an empty text is one empty
// frame, and a trailing "\n" leaves an empty last frame, as a plain split
// does.
inline std::vector<std::string> splitStackText(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace zod

/*
 * Renders one thread's frames as text for the stall record and the text dump, reading threadStacks
 * in order without changing it. Its entries must be non-null, since they are dereferenced
 * directly.
 */
#include "Zod/crash/ZodThreadInfo.h"

#include <algorithm>

#include "platform/foundation/Text.h"

namespace zod {

std::vector<std::string> ZodThreadInfo::getAllShortNames() const {
  std::vector<std::string> names;
  for (const auto& frame : threadStacks) {
    // Keeps the order of first appearance: modules A, B, A give A, B.
    if (std::find(names.begin(), names.end(), frame->moduleName) == names.end()) {
      names.push_back(frame->moduleName);
    }
  }
  return names;
}

std::string ZodThreadInfo::getCurrThreadUUID() const {
  std::string text;
  // Offsets are joined without a separator: 12 and 345 give "12345".
  for (const auto& frame : threadStacks) text += std::to_string(frame->offset);
  return text;
}

std::string ZodThreadInfo::getCurrThreadStackLines() const {
  std::string text;
  for (const auto& frame : threadStacks) {
    text += frame->getFullStackLine();
    text += '\n';
  }
  return text;
}

std::string ZodThreadInfo::description() const {
  return pf::text::format("Thread %d name: %s", threadIndex,
                          threadName ? threadName->c_str() : "(null)");
}

std::string ZodThreadInfo::debugDescription() const {
  std::string frames;
  for (std::size_t i = 0; i < threadStacks.size(); ++i) {
    // Newlines go only between frames, so " \nCrashed:" follows the last one directly.
    if (i > 0) frames += '\n';
    frames += threadStacks[i]->description();
  }
  return "\n" + description() + pf::text::format("\nThread %d:\n", threadIndex) + frames +
         " \nCrashed:" + (isCrashThread ? "YES" : "NO");
}

}  // namespace zod

/*
 * Formats one stack frame as text, in a column layout for reports and in a shorter one for a
 * warning.
 */
#include "Zod/crash/ZodCrashAddrInfo.h"

#include "platform/foundation/Text.h"

namespace zod {

std::string ZodCrashAddrInfo::getFullStackLine() const {
  std::string line = pf::text::format("%-2d", index);
  if (!moduleName.empty()) {
    line += ' ';
    line += moduleName;
    // Counted in UTF-16 units, not bytes. "libc.so.6" has 9 and gets 21 blanks; a name of 30 or
    // more is neither padded nor cut.
    const std::size_t length = pf::text::utf16Length(moduleName);
    if (length < 30) line.append(30 - length, ' ');
  } else {
    line.append(30, ' ');
  }
  line += pf::text::format(" %#018llx ", static_cast<unsigned long long>(addr));
  line += lineStr;
  return line;
}

std::string ZodCrashAddrInfo::description() const {
  return pf::text::format("%-2d %-37s %llu %s", index, moduleName.c_str(),
                          static_cast<unsigned long long>(addr),
                          lineStr.empty() ? "(null)" : lineStr.c_str());
}

}  // namespace zod

// ZodCrashAddrInfo — one stack frame of a crash report: its position in the
// stack (0 = innermost), the address as collected, the image that holds it,
// the symbol line and the offset of the looked-up address in its image.
// A plain value; the collector makes it, the record and reports read it.
#pragma once

#include <cstdint>
#include <string>

namespace zod {

class ZodCrashAddrInfo {
 public:
  std::int32_t index = 0;
  std::uint64_t addr = 0;
  std::string moduleName;  // "" = none
  std::string lineStr;     // "" = none
  std::uint64_t offset = 0;

  // The frame line of crash reports: index ("%-2d"), the module column (a
  // blank and the name padded to 30, or 30 blanks), " %#018llx " of the
  // address, then the symbol line.
  std::string getFullStackLine() const;
  // "%-2d %-37s %llu %s": the form of the crashed-thread warning.
  std::string description() const;
};

}  // namespace zod

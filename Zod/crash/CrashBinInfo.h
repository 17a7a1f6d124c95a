// CrashBinInfo — one image entry of a crash report: an image other than the
// program that occurs in some collected stack.
#pragma once

#include <string>

namespace zod {

class CrashBinInfo {
 public:
  std::string processName;  // short name
  std::string processUUID;  // 32 lower-case hex digits
  std::string processArch;  // architecture name
  std::string processAddr;  // "%#018llx" of the load address
};

}  // namespace zod

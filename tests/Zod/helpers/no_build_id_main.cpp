// Prints the executable facts of a program linked without a build id.
#include <cstdio>

#include "Zod/ZodDeviceUtil.h"

int main() {
  pf::Value info = zod::ZodDeviceUtil::executableInfo();
  for (const char* key : {"UUID", "Arch", "BaseAddress"}) {
    std::printf("%s=[%s]\n", key, info.get(key).string().c_str());
  }
  return info.isDictionary() ? 0 : 1;
}

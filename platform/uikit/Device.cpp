#include "platform/uikit/Device.h"

#include <unistd.h>

namespace pf {

Device::Device() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0]) {
    name_ = host;
  } else {
    name_ = "iPhone";
  }
}

Device& Device::current() {
  static Device* device = new Device();  // never destroyed: read until process exit
  return *device;
}

}  // namespace pf

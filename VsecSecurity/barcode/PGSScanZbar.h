// The zbar C interface under the readers' namespace. In C++ zbar declares
// its C functions and types inside namespace zbar; the readers use them by
// their C names.
#pragma once

#include <zbar.h>

namespace vsec {

using zbar::zbar_image_scanner_t;
using zbar::zbar_image_t;
using zbar::zbar_symbol_set_t;
using zbar::zbar_symbol_t;
using namespace zbar;  // the zbar_* functions; zbar's C++ classes are not used here

}  // namespace vsec

// The price text the app shows: no decimals for a whole amount, one for an
// amount in tenths, two otherwise (compared in single precision, as the
// phone's CGFloat code did).
#pragma once

#include <string>

namespace app {

std::string priceText(double value);

}  // namespace app

// The authorisation client's diagnostics with secrets hidden: a reply's
// "status" and "message" are shown, every other value is written as "***"
// (the values carry one-time codes, accounts, device ids and cookies).
#pragma once

#include <string>

#include "platform/foundation/Value.h"

namespace auth::internal {

std::string maskedDescription(const pf::Value& value);
// One line to the system log in the client's format "%s(%d): %@".
void logLine(const char* function, int line, const std::string& text);

}  // namespace auth::internal

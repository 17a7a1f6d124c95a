/*
 * Turns values into log text that keeps the layout of a reply but hides most of its contents.
 */
#include "auth/internal/HUELogMask.h"

#include "platform/foundation/Log.h"

namespace auth::internal {

std::string maskedDescription(const pf::Value& value) {
  if (value.isNil()) return "(null)";
  if (value.isDictionary()) {
    std::string text = "{";
    for (const std::string& key : value.keys()) {
      text += "\n    " + key + " = ";
      // The key stays readable even when its value is hidden: a "code" of 1234 is written as "code
      // = ***;".
      text += (key == "status" || key == "message") ? value.get(key).description() : std::string("***");
      text += ";";
    }
    return text + "\n}";
  }
  if (value.isArray()) return "(" + std::to_string(value.count()) + " items ***)";
  return "***";
}

void logLine(const char* function, int line, const std::string& text) {
  pf::logf("%s(%d): %s", function, line, text.c_str());
}

}  // namespace auth::internal

// Script texts that call page functions, built only from literals.
//
// Where native code must hand a page a call as script text (a web view's
// "evaluate this string"), it builds the text here and nowhere else: every
// argument becomes a literal (strings as JSON string literals with quotes,
// backslashes, control characters and U+2028/U+2029 escaped), so no text
// from outside can change what the script does. Where a context is at hand,
// JSContext::callFunction(Async) passes the arguments as values instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace pf {

// The script literal of `value`: nil and null -> null, booleans, numbers
// (NaN and the infinities by name), strings as above, arrays and
// dictionaries as array and object literals; other kinds -> null.
std::string scriptLiteral(const pf::Value& value);

// "functionPath(arg1,arg2)" with every argument a literal. `functionPath`
// must be a dotted path of identifiers ("refreshProductTab", "app.refresh");
// anything else answers "" (which evaluates to nothing) and logs the refusal.
std::string scriptCall(std::string_view functionPath, const std::vector<pf::Value>& arguments);

// Whether `path` is a dotted path of script identifiers (ASCII letters,
// digits, '_' and '$'; no part starting with a digit).
bool isScriptFunctionPath(std::string_view path);

}  // namespace pf

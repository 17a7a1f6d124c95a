// XSX — the app's JSON text conversions, the empty-value test, and the
// validators and code mappings for form input.
#pragma once

#include <string>

#include "platform/foundation/Value.h"

namespace app {

namespace XSX {

// True for nil, null, and a value whose text is empty once spaces (any
// Unicode space separator) and tabs are trimmed from both ends. Line breaks
// are not trimmed.
bool isEmply(const pf::Value& value);

// Each validator matches its pattern against the whole text (ICU syntax).
// An empty text is never an identity card number.
bool validateIdentityCard(const std::string& text);
bool validateMobile(const std::string& text);
// True when any of the four carrier number patterns matches.
bool isMobileNumber(const std::string& text);
bool isValidateEmail(const std::string& text);
bool examinePassWord(const std::string& text);
// Exactly six ASCII digits.
bool isValidZipcode(const std::string& text);

// "女" <-> "0", "男" <-> "1"; anything else "".
std::string isSex(const std::string& text);
std::string isSexToH(const std::string& text);
// "移动" <-> "1", "联通" <-> "2", "电信" <-> "3"; anything else "".
std::string isOperator(const std::string& text);
std::string isOperatorToH(const std::string& text);

// JSON text -> the dictionary or array it holds (mutable); nil when the text
// is not JSON or holds a bare value.
pf::Value stringToDictionaryJson(const std::string& json);
// A dictionary or array -> compact JSON text; "" when it cannot be written.
std::string dictToJsonString(const pf::Value& object);
// JSON text -> whatever it holds, bare values included; nil when broken.
pf::Value toArrayOrNSDictionary(const std::string& json);

}  // namespace XSX

}  // namespace app

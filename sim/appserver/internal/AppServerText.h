// Text helpers of the app-server stand-in: envelopes, form and query
// decoding, and safe embedding of values into its HTML pages.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace sim::appserver_internal {

using Json = nlohmann::ordered_json;

// {"resCode":0,"resData":data}
std::string success(const Json& data);
// {"resCode":code,"resData":null,"resMsg":message}
std::string failure(int code, const std::string& message);

// Percent-decoding; `plusIsSpace` for form fields. Nullopt for a broken escape.
std::optional<std::string> percentDecode(const std::string& text, bool plusIsSpace);
// The raw (still encoded) value of `name` in a query or form text.
std::optional<std::string> rawField(const std::string& text, const std::string& name);

// A JSON string literal that is safe inside a <script> element (no "<", ">",
// "&", U+2028 or U+2029 left as such).
std::string scriptString(const std::string& text);
// Text safe inside HTML element content and quoted attributes.
std::string htmlText(const std::string& text);

// A number or a numeric text as a double; nullopt otherwise.
std::optional<double> number(const Json& value);
// A whole number (or whole numeric text); nullopt otherwise.
std::optional<std::int64_t> wholeNumber(const Json& value);
// A non-empty text, or a number written as text; nullopt otherwise.
std::optional<std::string> identifier(const Json& value);

}  // namespace sim::appserver_internal

// YWUtil — the digests and the one HTTP exchange of the Yoowa Pay road.
// Stateless; any thread (httpSend blocks its caller).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace app {

class YWUtil {
 public:
  YWUtil() = delete;

  // The unified order's time-out.
  static constexpr std::chrono::seconds kTimeout{5};

  // MD5 of the text's bytes up to the first zero byte, as 32 upper-case
  // hexadecimal digits.
  static std::string md5(const std::string& text);
  // SHA-1 of the text's bytes, as 40 lower-case hexadecimal digits.
  static std::string sha1(const std::string& text);
  // Sends `data` (UTF-8) to `url` with `method`, "Content-Type: text/xml"
  // and "charset: UTF-8", ignoring cached data, with a 5 s time-out; blocks
  // until the reply or the failure. The reply body, or nothing when no reply
  // came (no connection, time-out, not a URL).
  static std::optional<std::string> httpSend(const std::string& url, const std::string& method,
                                             const std::string& data);
};

}  // namespace app

// pf::net::URLResponse — what came back: the URL, and for HTTP the status and
// header fields; MIME type, text encoding name and expected length are worked
// out from "Content-Type" and "Content-Length" (for files: from the file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/URL.h"
#include "platform/net/URLRequest.h"

namespace pf::net {

class URLResponse {
 public:
  static constexpr std::int64_t kUnknownLength = -1;

  // An HTTP response; MIME type, encoding and length come from the headers.
  // With `bodyDecoded` the body handed on is the decoding of a content coding
  // ("Content-Encoding" stays in the header fields): its length is unknown.
  static URLResponse http(URL url, int statusCode, HeaderFields headers, bool bodyDecoded = false);
  // A non-HTTP response (files).
  static URLResponse plain(URL url, std::string mimeType, std::int64_t expectedLength,
                           std::optional<std::string> textEncodingName);

  const URL& url() const { return url_; }
  bool isHTTP() const { return isHTTP_; }
  // 0 for a non-HTTP response.
  int statusCode() const { return status_; }
  const HeaderFields& allHeaderFields() const;
  std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const {
    return allHeaderFields().get(name);
  }
  // Lower-cased media type without parameters ("text/html"); empty when the
  // server named none.
  const std::optional<std::string>& mimeType() const { return mimeType_; }
  // The "charset" parameter, lower-cased and unquoted, when given.
  const std::optional<std::string>& textEncodingName() const { return encoding_; }
  // -1 when unknown.
  std::int64_t expectedContentLength() const { return expected_; }
  // The last path component of the URL ("index.html"), "" when none.
  std::string suggestedFilename() const;

 private:
  explicit URLResponse(URL url) : url_(std::move(url)) {}
  URL url_;
  bool isHTTP_ = false;
  int status_ = 0;
  // Shared by the copies of a response: its fields never change once it is
  // made, and a reply may carry thousands of them. Null: none.
  std::shared_ptr<const HeaderFields> headers_;
  std::optional<std::string> mimeType_;
  std::optional<std::string> encoding_;
  std::int64_t expected_ = kUnknownLength;
};

// The setting that caps a reply's header block, in bytes (status line, fields
// and line ends): a reply over it fails with -1103 and the reason. Read once
// per process.
inline constexpr const char* kURLMaximumHeaderBlockBytesSetting = "URLMaximumHeaderBlockBytes";
inline constexpr std::size_t kURLDefaultMaximumHeaderBlockBytes = 256 * 1024;

// A response with its body, as a URL cache would keep it.
struct CachedURLResponse {
  URLResponse response;
  std::string data;
};

// The platform's reason phrase for a status code ("not found" for 404), as
// NSHTTPURLResponse localizedStringForStatusCode: gives it.
std::string localizedStringForStatusCode(int statusCode);

}  // namespace pf::net

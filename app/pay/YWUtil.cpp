/*
 * Turns text into hexadecimal digests and performs one blocking HTTP exchange. The two digests
 * share a formatting helper and differ in letter case and in how the input's length is found. The
 * exchange folds an unusable URL and a transport error into the same empty result, so a caller
 * cannot tell them apart.
 */
#include "app/pay/YWUtil.h"

#include <cstring>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"

namespace app {

namespace {

template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& digest, const char* byteFormat) {
  std::string out;
  // Two characters per byte: the 16 bytes of an MD5 become 32 digits, the 20 of a SHA-1 become 40.
  out.reserve(2 * N);
  for (std::uint8_t b : digest) out += pf::text::format(byteFormat, b);
  return out;
}

}  // namespace

std::string YWUtil::md5(const std::string& text) {
  // The text is read as a C string: a zero byte ends it.
  const std::size_t length = std::strlen(text.c_str());
  return hex(pf::crypto::md5(text.data(), length), "%02X");
}

std::string YWUtil::sha1(const std::string& text) {
  return hex(pf::crypto::sha1(text.data(), text.size()), "%02x");
}

std::optional<std::string> YWUtil::httpSend(const std::string& url, const std::string& method,
                                            const std::string& data) {
  std::optional<pf::URL> target = pf::URL::parse(url);
  if (!target) return std::nullopt;
  pf::net::URLRequest request(*target, pf::net::CachePolicy::ReloadIgnoringLocalCacheData, kTimeout);
  request.setHTTPMethod(method);
  request.addValue("text/xml", "Content-Type");
  request.setValue("UTF-8", "charset");
  request.setHTTPBody(data);
  pf::ErrorPtr error;
  std::optional<std::string> body = pf::net::URLConnection::sendSynchronousRequest(request, nullptr, &error);
  // The error decides, not the body: an exchange that reports one yields nothing even if some body
  // came with it.
  if (error) return std::nullopt;
  return body;
}

}  // namespace app

/*
 * Checks a request's signature by computing it again: HMAC-SHA1 over the sorted parameters and the
 * date header, in Base64. check() splits the app id from the signature, copies the key and time
 * settings under mutex_, tests the time, decodes the parameters, and passes them through
 * textToSign() and digest(). Both sides must put the names in the same order: keyLess() ignores
 * letter case and full-width forms, takes digit runs as numbers, and breaks ties by UTF-16 units.
 */
#include "sim/security/SecuritySignatureChecker.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Mutex.h"

namespace sim {
namespace {

constexpr const char* kDateHeader = "x-hmac-auth-date";
constexpr const char* kSignatureHeader = "x-hmac-auth-signature";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> formDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // Two more characters must follow: "%41" gives 4 * 16 + 1 = 65, 'A', while a trailing "%4"
      // refuses the whole text.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexValue(s[i + 1]);
      const int lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// One character of a name as the key order sees it: full-width ASCII forms
// (U+FF01..U+FF5E) and the ideographic space become their ASCII selves,
// ASCII letters lower case. Reads one UTF-8 sequence at `i`.
// One code point of UTF-8 text at `i` (a stray byte stands for itself).
char32_t nextCodePoint(const std::string& s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  // A sequence cut off by the end of the text is read as single bytes, which keeps the loop below
  // inside the string.
  if (i + len > s.size()) len = 1;
  // Keeps the payload bits of the lead byte. For E4 BD A0 the mask is 0x0F, and cp goes from 4 to
  // 0x13D to 0x4F60.
  char32_t cp = len > 1 ? (b & (0xFF >> (len + 1))) : b;
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// One character of a name as the key order sees it: full-width ASCII forms
// (U+FF01..U+FF5E) and the ideographic space become their ASCII selves,
// ASCII letters lower case.
char32_t nextOrderChar(const std::string& s, std::size_t& i) {
  char32_t cp = nextCodePoint(s, i);
  if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
  if (cp == 0x3000) cp = ' ';
  if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
  return cp;
}

bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }

// Compares names without regard to case, width or leading zeros, so 0 does not mean identical
// text. "item2" sorts before "item10": the letters match, then the runs "2" and "10" differ in
// length.
int primaryCompare(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    std::size_t i2 = i, j2 = j;
    char32_t ca = nextOrderChar(a, i2), cb = nextOrderChar(b, j2);
    if (isDigit(ca) && isDigit(cb)) {
      // Whole digit runs by value: leading zeros dropped, then length, then digits.
      std::string da, db;
      // Reads from i, not i2, so the run includes the digit just seen; both runs hold at least one
      // digit, so the outer loop moves on.
      while (i < a.size()) {
        std::size_t k = i;
        char32_t c = nextOrderChar(a, k);
        if (!isDigit(c)) break;
        if (!(da.empty() && c == '0')) da += static_cast<char>(c);
        i = k;
      }
      while (j < b.size()) {
        std::size_t k = j;
        char32_t c = nextOrderChar(b, k);
        if (!isDigit(c)) break;
        if (!(db.empty() && c == '0')) db += static_cast<char>(c);
        j = k;
      }
      // Without leading zeros a longer run is the larger number, and equal lengths compare as
      // text, so long runs cannot overflow.
      if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
      if (int c = da.compare(db)) return c < 0 ? -1 : 1;
      continue;
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    i = i2;
    j = j2;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// The exact text as UTF-16 units would order it.
std::u16string utf16(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = nextCodePoint(s, i);
    if (cp > 0xFFFF) {
      // U+1F600 leaves 0xF600, giving 0xD83D and 0xDE00. Such pairs sort below U+E000 to U+FFFF,
      // unlike in UTF-8 byte order.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

bool keyLess(const std::string& a, const std::string& b) {
  if (int c = primaryCompare(a, b)) return c < 0;
  // Names that tie above, such as "A1" and "a01", still need a fixed order, or the signed text
  // would depend on how the sort left them.
  return utf16(a) < utf16(b);
}

std::string componentEncode(const std::string& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so bytes of 0x80 and up give a table index from 0 to 15. A space becomes %20, not
  // '+'.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

void SecuritySignatureChecker::setKey(const std::string& appId, const std::string& appKey) {
  pf::MutexLock lock(mutex_);
  keys_[appId] = appKey;
}

void SecuritySignatureChecker::removeKey(const std::string& appId) {
  pf::MutexLock lock(mutex_);
  keys_.erase(appId);
}

void SecuritySignatureChecker::setWindow(std::chrono::milliseconds window) {
  pf::MutexLock lock(mutex_);
  window_ = window;
}

void SecuritySignatureChecker::setClockOffset(std::chrono::milliseconds offset) {
  pf::MutexLock lock(mutex_);
  clockOffset_ = offset;
}

std::optional<SecuritySignatureChecker::Fields> SecuritySignatureChecker::decodeForm(std::string_view text) {
  Fields fields;
  if (text.empty()) return fields;
  std::size_t start = 0;
  // The last item sets start to size + 1, which ends the loop; a trailing '&' still adds an empty
  // field.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    // Splits at the first '=', so "a=b=c" has the value "b=c"; without one the whole item is the
    // name and the value is empty.
    const std::size_t eq = item.find('=');
    auto name = formDecode(item.substr(0, eq));
    auto value = formDecode(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    fields.emplace_back(std::move(*name), std::move(*value));
    start = end + 1;
  }
  return fields;
}

std::string SecuritySignatureChecker::textToSign(const Fields& fields, const std::string& date) {
  Fields entries;
  for (const auto& field : fields) {
    // A date parameter gives way to the header's value, so the name occurs once in the signed
    // text.
    if (field.first != kDateHeader) entries.push_back(field);
  }
  entries.emplace_back(kDateHeader, date);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return keyLess(a.first, b.first); });
  std::string text;
  for (const auto& [name, value] : entries) {
    if (!text.empty()) text += '&';
    text += name + "=" + value;
  }
  // Joined decoded, then encoded as a whole: a=1 with date 1000 becomes
  // "a%3D1%26x-hmac-auth-date%3D1000".
  return componentEncode(text);
}

std::string SecuritySignatureChecker::digest(const std::string& key, const std::string& text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  static const unsigned char kEmpty = 0;
  HMAC(EVP_sha1(), key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data()),
       static_cast<int>(key.size()),
       text.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &macLen);
  // For the 20 bytes of SHA-1 this is 4 * 7 + 1 = 29: 28 characters and the terminator
  // EVP_EncodeBlock writes, which resize() then drops.
  std::string b64(4 * ((macLen + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), mac, static_cast<int>(macLen));
  b64.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return b64;
}

SecuritySignatureChecker::Verdict SecuritySignatureChecker::check(const RecordedRequest& request) const {
  Verdict verdict;
  const std::optional<std::string> signature = request.header(kSignatureHeader);
  const std::optional<std::string> date = request.header(kDateHeader);
  if (!signature || !date) {
    verdict.reason = "signature headers missing";
    return verdict;
  }
  const std::size_t colon = signature->find(':');
  if (colon == std::string::npos) {
    verdict.reason = "signature header without app id";
    return verdict;
  }
  verdict.appId = signature->substr(0, colon);
  const std::string given = signature->substr(colon + 1);

  std::string key;
  std::chrono::milliseconds window;
  std::chrono::milliseconds offset;
  {
    pf::MutexLock lock(mutex_);
    auto it = keys_.find(verdict.appId);
    if (it == keys_.end()) {
      verdict.reason = "unknown app id";
      return verdict;
    }
    key = it->second;
    window = window_;
    offset = clockOffset_;
  }

  // Digits alone keep strtod from taking signs, fractions or exponents. The empty test is needed
  // because all_of is true for no characters.
  if (date->empty() || date->size() > 18 ||
      !std::all_of(date->begin(), date->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    verdict.reason = "malformed time";
    return verdict;
  }
  const double sentMs = std::strtod(date->c_str(), nullptr);
  const double nowMs = pf::Clock::now() * 1000.0 + static_cast<double>(offset.count());
  // Both directions count, and a difference equal to the window still passes. A positive offset
  // puts this clock ahead.
  if (std::fabs(nowMs - sentMs) > static_cast<double>(window.count())) {
    verdict.reason = "time outside the window";
    return verdict;
  }

  // The parameters travel in the body, or in the query when there is none.
  const std::string& carried = request.body.empty() ? request.query : request.body;
  std::optional<Fields> fields = decodeForm(carried);
  if (!fields) {
    verdict.reason = "malformed parameters";
    return verdict;
  }
  std::set<std::string> seen;
  for (const auto& field : *fields) {
    // Repeats are refused before signing, since std::sort does not fix the order of equal names.
    if (!seen.insert(field.first).second) {
      verdict.reason = "field given twice: " + field.first;
      return verdict;
    }
  }

  const std::string expected = digest(key + "&", textToSign(*fields, *date));
  // The sizes come first because CRYPTO_memcmp reads the same length from both; its time does not
  // depend on where they differ.
  if (expected.size() != given.size() || CRYPTO_memcmp(expected.data(), given.data(), expected.size()) != 0) {
    verdict.reason = "signature does not match";
    return verdict;
  }
  verdict.accepted = true;
  return verdict;
}

}  // namespace sim

/*
 * Maps charset names to encoding numbers and decodes bytes by way of one table that pairs each
 * number with an ICU converter. A name is matched by reducing it and the table's converter names
 * to ICU's canonical form. The number found can be handed to decodeText, which goes from bytes to
 * UTF-16 to UTF-8, except that UTF-8 input is checked and returned as it is.
 */
#include "VsecSecurity/net/internal/VSECStringEncoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

namespace vsec::internal {
namespace {

struct Known {
  std::uint64_t encoding;
  const char* converter;  // ICU converter name
};

// The encodings the platform converts IANA names to, with the ICU converter
// that reads them. NSStringEncoding values: the named constants, and for the
// others the Core Foundation encoding with the 0x80000000 bit.
constexpr Known kKnown[] = {
    {1, "US-ASCII"},         {3, "EUC-JP"},          {4, "UTF-8"},
    {5, "ISO-8859-1"},       {8, "Shift_JIS"},       {9, "ISO-8859-2"},
    {10, "UTF-16"},          {11, "windows-1251"},   {12, "windows-1252"},
    {13, "windows-1253"},    {14, "windows-1254"},   {15, "windows-1250"},
    {21, "ISO-2022-JP"},     {30, "macintosh"},      {0x90000100, "UTF-16BE"},
    {0x94000100, "UTF-16LE"}, {0x8c000100, "UTF-32"}, {0x98000100, "UTF-32BE"},
    {0x9c000100, "UTF-32LE"}, {0x80000203, "ISO-8859-3"}, {0x80000204, "ISO-8859-4"},
    {0x80000205, "ISO-8859-5"}, {0x80000206, "ISO-8859-6"}, {0x80000207, "ISO-8859-7"},
    {0x80000208, "ISO-8859-8"}, {0x80000209, "ISO-8859-9"}, {0x8000020F, "ISO-8859-15"},
    {0x80000930, "GB2312"},  {0x80000631, "GBK"},     {0x80000632, "GB18030"},
    {0x80000A03, "Big5"},    {0x80000940, "EUC-KR"},  {0x80000A02, "KOI8-R"},
};

std::string canonical(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  std::string n(name);
  const char* c = ucnv_getCanonicalName(n.c_str(), "IANA", &status);
  if (U_FAILURE(status) || c == nullptr) {
    // ICU calls return at once when status already holds a failure, so it is reset before the
    // second lookup.
    status = U_ZERO_ERROR;
    c = ucnv_getCanonicalName(n.c_str(), "MIME", &status);
  }
  if (U_FAILURE(status) || c == nullptr) return std::string();
  return c;
}

const Known* knownFor(std::uint64_t encoding) {
  for (const auto& k : kKnown) {
    if (k.encoding == encoding) return &k;
  }
  return nullptr;
}

}  // namespace

std::optional<std::uint64_t> encodingForIANACharSetName(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string wanted = canonical(name);
  if (wanted.empty()) return std::nullopt;
  for (const auto& k : kKnown) {
    // Both sides are canonical, so aliases and letter case fall away; the first matching row wins.
    if (canonical(k.converter) == wanted) return k.encoding;
  }
  return std::nullopt;
}

std::optional<std::string> decodeText(std::string_view bytes, std::uint64_t encoding) {
  const Known* k = knownFor(encoding);
  if (k == nullptr) return std::nullopt;
  if (encoding == 4) {
    // UTF-8 only has to be valid.
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strFromUTF8(nullptr, 0, &needed, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    // With no destination buffer an overflow status is expected for non-empty text, so just the
    // two bad-character codes count as failure.
    if (status == U_INVALID_CHAR_FOUND || status == U_ILLEGAL_CHAR_FOUND) return std::nullopt;
    return std::string(bytes);
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(k->converter, &status), ucnv_close);
  if (U_FAILURE(status)) return std::nullopt;
  // ICU's default callback would put a substitute character for bad bytes; stopping turns them
  // into a failure status.
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::vector<UChar> utf16(bytes.size() * 2 + 4);
  int32_t len = ucnv_toUChars(conv.get(), utf16.data(), static_cast<int32_t>(utf16.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &status);
  // On overflow len is the full length needed, so a second try with one more unit for the
  // terminator fits.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    utf16.resize(static_cast<std::size_t>(len) + 1);
    len = ucnv_toUChars(conv.get(), utf16.data(), static_cast<int32_t>(utf16.size()), bytes.data(),
                        static_cast<int32_t>(bytes.size()), &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  // One UTF-16 unit takes at most 3 bytes of UTF-8, and the extra byte leaves room for the
  // terminator: the windows-1252 byte 0x80 is one unit, U+20AC, and fills 3 of 4 bytes. The final
  // resize cuts off the rest.
  std::string out(static_cast<std::size_t>(len) * 3 + 1, '\0');
  int32_t outLen = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &outLen, utf16.data(), len, &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(outLen));
  return out;
}

}  // namespace vsec::internal

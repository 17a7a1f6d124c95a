/*
 * Maps numeric encoding codes to IANA names and glibc iconv names, and converts bytes to and from
 * UTF-8. Two constant tables drive it: a name is looked up in the main table and then among the
 * aliases, while a code is looked up through find() in the main table alone. decodeText and
 * encodeText answer UTF-8 (and, when decoding, ASCII) without iconv and hand the other known codes
 * to convert(). An unknown code and a failed conversion both come back as an empty optional, so a
 * caller cannot tell them apart.
 */
#include "platform/foundation/StringEncoding.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>

#include "platform/foundation/Text.h"

namespace pf::encoding {
namespace {

struct Known {
  std::uint64_t encoding;
  const char* iana;   // the name we give out
  const char* iconv;  // glibc's name
};

// The encodings a web server is likely to name.
constexpr Known kKnown[] = {
    {1, "us-ascii", "ASCII"},
    {3, "euc-jp", "EUC-JP"},
    {4, "utf-8", "UTF-8"},
    {5, "iso-8859-1", "ISO-8859-1"},
    {8, "shift_jis", "SHIFT_JIS"},
    {9, "iso-8859-2", "ISO-8859-2"},
    {10, "utf-16", "UTF-16"},
    {11, "windows-1251", "CP1251"},
    {12, "windows-1252", "CP1252"},
    {13, "windows-1253", "CP1253"},
    {14, "windows-1254", "CP1254"},
    {15, "windows-1250", "CP1250"},
    {21, "iso-2022-jp", "ISO-2022-JP"},
    {30, "macintosh", "MACINTOSH"},
    {0x90000100, "utf-16be", "UTF-16BE"},
    {0x94000100, "utf-16le", "UTF-16LE"},
    {0x8c000100, "utf-32", "UTF-32"},
    {0x80000631, "gbk", "GBK"},
    {0x80000632, "gb18030", "GB18030"},
    {0x80000930, "gb2312", "GB2312"},
    {0x80000a03, "big5", "BIG5"},
    {0x80000940, "euc-kr", "EUC-KR"},
};

// Other names servers use for the same sets.
struct Alias {
  const char* name;
  // Must be a code listed in kKnown: find() looks only there, so an alias to any other code would
  // resolve by name and then fail to convert.
  std::uint64_t encoding;
};
constexpr Alias kAliases[] = {
    {"ascii", 1},       {"utf8", 4},          {"latin1", 5},     {"iso_8859-1", 5},
    {"iso8859-1", 5},   {"x-sjis", 8},        {"cp1252", 12},    {"cp1251", 11},
    {"x-mac-roman", 30}, {"gb_2312-80", 0x80000930}, {"euc-cn", 0x80000930},
};

const Known* find(std::uint64_t encoding) {
  for (const auto& k : kKnown)
    if (k.encoding == encoding) return &k;
  return nullptr;
}

// Opens a descriptor for this call alone, so no shift state carries over between texts or threads.
// Every path after a successful open must reach iconv_close.
std::optional<std::string> convert(std::string_view in, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  char buf[4096];
  bool ok = true;
  while (true) {
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    // With no input left (empty text, or a full buffer on the last turn) the null-input form
    // writes out what the converter still holds.
    std::size_t r = srcLeft ? iconv(cd, &src, &srcLeft, &dst, &dstLeft) : iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    if (r == static_cast<std::size_t>(-1)) {
      // Only the buffer was full: iconv has moved src and srcLeft past what it converted, so the
      // next turn goes on from there.
      if (errno == E2BIG) continue;
      ok = false;  // invalid or incomplete input, or no form in the target
      break;
    }
    if (srcLeft == 0) {
      // Flush any shift state once, then stop.
      dst = buf;
      dstLeft = sizeof buf;
      iconv(cd, nullptr, nullptr, &dst, &dstLeft);
      out.append(buf, static_cast<std::size_t>(dst - buf));
      break;
    }
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::uint64_t> encodingForIANACharSetName(std::string_view name) {
  // strcasecmp needs a terminating NUL, which a string_view does not promise.
  std::string n(name);
  for (const auto& k : kKnown)
    if (strcasecmp(n.c_str(), k.iana) == 0) return k.encoding;
  for (const auto& a : kAliases)
    if (strcasecmp(n.c_str(), a.name) == 0) return a.encoding;
  return std::nullopt;
}

std::string ianaCharSetNameOfEncoding(std::uint64_t encoding) {
  const Known* k = find(encoding);
  return k ? k->iana : "";
}

std::optional<std::string> decodeText(std::string_view bytes, std::uint64_t encoding) {
  if (encoding == kUTF8StringEncoding) {
    if (!pf::text::isValidUtf8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  if (encoding == kASCIIStringEncoding) {
    for (unsigned char c : bytes)
      if (c > 0x7F) return std::nullopt;
    // ASCII bytes read the same in UTF-8, so they are returned unchanged.
    return std::string(bytes);
  }
  const Known* k = find(encoding);
  if (!k) return std::nullopt;
  return convert(bytes, "UTF-8", k->iconv);
}

std::optional<std::string> encodeText(std::string_view text, std::uint64_t encoding) {
  if (encoding == kUTF8StringEncoding) return std::string(text);
  const Known* k = find(encoding);
  if (!k) return std::nullopt;
  return convert(text, k->iconv, "UTF-8");
}

}  // namespace pf::encoding

/*
 * Maps platform encoding numbers to iconv names and converts UTF-8 text through iconv. The
 * conversion is all or nothing: output is gathered in rounds through a fixed buffer, and one
 * refused or replaced character discards it. The handle is closed on success and failure alike.
 */
#include "VsecSecurity/barcode/PGSBCStringEncoding.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace vsec {

const char* iconvNameOfEncoding(StringEncoding e) {
  using namespace encoding;
  switch (e) {
    case kASCII: return "ASCII";
    case kUTF8: return "UTF-8";
    case kISOLatin1: return "ISO-8859-1";
    case kShiftJIS: return "SHIFT_JIS";
    case kISOLatin2: return "ISO-8859-2";
    case kWindowsCP1251: return "CP1251";
    case kWindowsCP1252: return "CP1252";
    case kWindowsCP1250: return "CP1250";
    case kUTF16BigEndian: return "UTF-16BE";
    case kCP437: return "CP437";
    case kEUCCN: return "EUC-CN";
    case fromCoreFoundation(0x0203): return "ISO-8859-3";
    case fromCoreFoundation(0x0204): return "ISO-8859-4";
    case fromCoreFoundation(0x0205): return "ISO-8859-5";
    case fromCoreFoundation(0x0206): return "ISO-8859-6";
    case fromCoreFoundation(0x0207): return "ISO-8859-7";
    case fromCoreFoundation(0x0208): return "ISO-8859-8";
    case fromCoreFoundation(0x0209): return "ISO-8859-9";
    case fromCoreFoundation(0x020A): return "ISO-8859-10";
    case fromCoreFoundation(0x020B): return "ISO-8859-11";
    case fromCoreFoundation(0x020D): return "ISO-8859-13";
    case fromCoreFoundation(0x020E): return "ISO-8859-14";
    case fromCoreFoundation(0x020F): return "ISO-8859-15";
    case fromCoreFoundation(0x0210): return "ISO-8859-16";
    case fromCoreFoundation(0x0505): return "CP1256";
    case fromCoreFoundation(0x0A03): return "BIG5";
    case fromCoreFoundation(0x0632): return "GB18030";
    case fromCoreFoundation(0x0940): return "EUC-KR";
    default: return nullptr;
  }
}

std::optional<std::string> convertFromUtf8(std::string_view utf8, StringEncoding e) {
  const char* name = iconvNameOfEncoding(e);
  // Checked before the empty text, so an unknown encoding fails even with nothing to convert.
  if (!name) return std::nullopt;
  if (utf8.empty()) return std::string();
  iconv_t cd = iconv_open(name, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  // Sized so that one round normally suffices; the loop still copes with a full buffer.
  std::vector<char> buffer(utf8.size() * 4 + 16);
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  bool ok = true;
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    std::size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
    // E2BIG only means the buffer is full: iconv has advanced `in` and `inLeft`, so the next round
    // goes on from there with the buffer reused. Malformed or cut-off UTF-8 ends the conversion.
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
    // glibc counts characters it replaced rather than refused in r; a text
    // that cannot be represented exactly is refused as a whole.
    if (r != static_cast<std::size_t>(-1) && r > 0) {
      ok = false;
      break;
    }
  }
  if (ok) {
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    // A null input makes iconv write out what it still holds, such as the bytes that return a
    // stateful encoding to its initial state.
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace vsec

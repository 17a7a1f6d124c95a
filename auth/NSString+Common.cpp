/*
 * Free functions over UTF-8 text that hold no state of their own. Those that trim, scan numbers or
 * look for emoji first convert to UTF-16, so the positions they work with count units, not bytes.
 * Small functions stand on larger ones: isEmpty on trimWhitespace, the two number tests on
 * scanNumber, height and width on getSizeWithFont, the string trims on the range trims. The one
 * shared object is the transliterator in the runtime's parts, which transformToPinyin makes when
 * first needed and uses under its mutex.
 */
#include "auth/NSString+Common.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "auth/HUEGlobalConf.h"
#include "auth/HUERuntime.h"
#include "auth/internal/RuntimeParts.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Text.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Screen.h"

namespace auth {

namespace Common {

namespace {

// The platform's whitespace-and-newline set: separators, tab to carriage
// return, next line.
bool isWhitespaceOrNewline(char32_t c) {
  // These are control characters by Unicode category, so the switch below would miss them.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return true;
    default: return false;
  }
}

std::string hex(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  out.reserve(count * 2);
  char two[3];
  for (std::size_t i = 0; i < count; ++i) {
    // Two digits and the terminator fill the buffer exactly. Zero padding keeps each byte at two
    // characters: 10 becomes "0a", and a 16-byte MD5 digest gives 32 characters.
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

std::string infoText(const char* key) {
  pf::Value value = pf::Bundle::main().objectForInfoDictionaryKey(key);
  // A value that is not a text gives "", which userAgentStr takes as its cue to fall back to
  // another key.
  return value.isString() ? value.string() : std::string();
}

// Skips blanks and line breaks from `pos` of a UTF-16 text.
std::size_t skipBlanks(const std::u16string& text, std::size_t pos) {
  while (pos < text.size() && isWhitespaceOrNewline(text[pos])) ++pos;
  return pos;
}

std::size_t scanDigits(const std::u16string& text, std::size_t pos) {
  while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') ++pos;
  return pos;
}

// The scanner's number at the start of the text (after blanks): the end of
// what it reads, or nothing when it reads no number.
std::optional<std::size_t> scanNumber(const std::u16string& text, bool fraction) {
  std::size_t pos = skipBlanks(text, 0);
  if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) ++pos;
  std::size_t digitsStart = pos;
  pos = scanDigits(text, pos);
  bool digits = pos > digitsStart;
  if (fraction) {
    if (pos < text.size() && text[pos] == u'.') {
      std::size_t after = scanDigits(text, pos + 1);
      // Digits on one side of the point are enough, so "5." and ".5" both count; a lone "." leaves
      // this false and reads as no number.
      digits = digits || after > pos + 1;
      pos = after;
    }
    if (digits && pos < text.size() && (text[pos] == u'e' || text[pos] == u'E')) {
      std::size_t exp = pos + 1;
      if (exp < text.size() && (text[exp] == u'+' || text[exp] == u'-')) ++exp;
      std::size_t end = scanDigits(text, exp);
      // An exponent is taken only when it has digits. "1e5" is read to its end, while for "1e" pos
      // stays at the "e", which isPureNumber then rejects as leftover text.
      if (end > exp) pos = end;
    }
  }
  if (!digits) return std::nullopt;
  return pos;
}

bool isPureNumber(std::string_view text, bool fraction) {
  std::u16string units = pf::text::toUtf16(text);
  std::optional<std::size_t> end = scanNumber(units, fraction);
  // Only blanks may follow the number: "12 " passes, "12a" stops after two of its three units and
  // fails. The magnitude is not checked, so a digit run too long for an integer type still passes.
  return end && skipBlanks(units, *end) == units.size();
}

bool isEmojiSequence(const char16_t* units, std::size_t count) {
  // Needs at least one unit; containsEmoji passes the span between two successive breaks, which is
  // not empty.
  char16_t first = units[0];
  if (first >= 0xD800 && first <= 0xDBFF) {
    if (count < 2) return false;
    // Joins a surrogate pair into its code point: D83D DE00 gives 0x3D * 0x400 + 0x200 + 0x10000 =
    // 0x1F600, which lies in the range below.
    char32_t cp = (first - 0xD800) * 0x400 + (units[1] - 0xDC00) + 0x10000;
    return cp >= 0x1D000 && cp <= 0x1F77F;
  }
  if (count >= 2) return units[1] == 0x20E3;
  return (first >= 0x2100 && first <= 0x27FF) || (first >= 0x2B05 && first <= 0x2B07) ||
         (first >= 0x2934 && first <= 0x2935) || (first >= 0x3297 && first <= 0x3299) ||
         first == 0xA9 || first == 0xAE || first == 0x303D || first == 0x3030 ||
         first == 0x2B55 || first == 0x2B1C || first == 0x2B1B || first == 0x2B50;
}

}  // namespace

CharacterSet whitespaceCharacterSet() {
  // Testing single units is enough: Unicode's space separators lie in the basic plane, and half of
  // a surrogate pair has a category of its own, so it is not a member.
  return [](char16_t c) { return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR; };
}

CharacterSet whitespaceAndNewlineCharacterSet() {
  return [](char16_t c) { return isWhitespaceOrNewline(c); };
}

std::string userAgentStr() {
  std::string executable = infoText("CFBundleExecutable");
  if (executable.empty()) executable = infoText("CFBundleIdentifier");
  const pf::Device& device = pf::Device::current();
  return pf::text::format("%s/%s (%s; iOS %s; Scale/%0.2f)", executable.c_str(),
                          infoText("CFBundleVersion").c_str(), device.machine().c_str(),
                          device.systemVersion().c_str(), pf::Screen::main().scale());
}

std::string URLEncoding(std::string_view text) {
  // The listed characters have a meaning of their own in a URL. With them escaped, a value such as
  // "a&b=c" can stand inside a query without splitting it.
  return pf::url::addPercentEscapes(text, "", "!*'();:@&=+$,/?%#[]");
}

std::optional<std::string> URLDecoding(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    // Done before the escapes are decoded, so that an escaped plus survives: "a+b%2Bc" becomes "a
    // b+c".
    if (c == '+') c = ' ';
  }
  return pf::url::percentDecode(spaced);
}

std::string md5Str(std::string_view text) {
  // Without a zero byte find gives npos, and substr then keeps the whole text.
  text = text.substr(0, text.find('\0'));
  auto digest = pf::crypto::md5(text.data(), text.size());
  return hex(digest.data(), digest.size());
}

std::string sha1Str(std::string_view text) {
  auto digest = pf::crypto::sha1(text.data(), text.size());
  return hex(digest.data(), digest.size());
}

std::optional<pf::URL> urlWithCodePath(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (pf::text::startsWith(text, "http")) return pf::URL::parse(text);
  // Base and path are joined as they are, with no slash put between them.
  return pf::URL::parse(HUEGlobalConf::sharedInstance().kNetPath_Code_Base() + std::string(text));
}

pf::Size getSizeWithFont(std::string_view text, const pf::Font& font, pf::Size maxSize) {
  if (text.empty()) return pf::Size{0, 0};
  pf::TextAttributes attributes;
  attributes.font = font;
  // Line-fragment origin and font leading (options value 3).
  pf::Rect box = pf::boundingRectForText(
      text, maxSize, pf::StringDrawing::UsesLineFragmentOrigin | pf::StringDrawing::UsesFontLeading,
      attributes);
  // Narrowing to float first drops tiny layout excess: 20.00000001 becomes 20 and stays 20, where
  // ceil on the double would give 21.
  double width = std::ceil(static_cast<float>(box.size.width));
  double height = std::ceil(static_cast<float>(box.size.height));
  // The cap comes after the rounding, so a fractional maximum can be the result: a width of 100.2
  // rounds to 101 and is cut to a maximum of 100.5.
  return pf::Size{std::min(width, maxSize.width), std::min(height, maxSize.height)};
}

double getHeightWithFont(std::string_view text, const pf::Font& font, pf::Size maxSize) {
  return getSizeWithFont(text, font, maxSize).height;
}

double getWidthWithFont(std::string_view text, const pf::Font& font, pf::Size maxSize) {
  return getSizeWithFont(text, font, maxSize).width;
}

bool containsEmoji(std::string_view text) {
  if (text.empty()) return false;
  std::u16string units = pf::text::toUtf16(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return false;
  // This constructor aliases the buffer instead of copying it, so units must outlive unicode.
  // Break positions are UTF-16 offsets and serve directly as indexes into units.
  icu::UnicodeString unicode(false, units.data(), static_cast<int32_t>(units.size()));
  characters->setText(unicode);
  bool found = false;
  for (int32_t start = characters->first(), end = characters->next(); end != icu::BreakIterator::DONE;
       start = end, end = characters->next()) {
    if (isEmojiSequence(units.data() + start, static_cast<std::size_t>(end - start))) found = true;
  }
  return found;
}

std::string sizeDisplayWithByte(double bytes) {
  if (bytes < 1024) return pf::text::format("%.2f bytes", bytes);
  double k = bytes / 1024;
  if (k < 1024) return pf::text::format("%.2f KB", k);
  double m = k / 1024;
  if (m < 1024) return pf::text::format("%.2f M", m);
  return pf::text::format("%.2f G", m / 1024);
}

std::string trimWhitespace(std::string_view text) {
  std::u16string units = pf::text::toUtf16(text);
  std::size_t start = 0, end = units.size();
  while (start < end && isWhitespaceOrNewline(units[start])) ++start;
  while (end > start && isWhitespaceOrNewline(units[end - 1])) --end;
  return pf::text::fromUtf16(std::u16string_view(units).substr(start, end - start));
}

bool isEmpty(std::string_view text) { return trimWhitespace(text).empty(); }

bool isPureInt(std::string_view text) { return isPureNumber(text, false); }

bool isPureFloat(std::string_view text) { return isPureNumber(text, true); }

Range rangeByTrimmingLeftCharactersInSet(std::string_view text, const CharacterSet& set) {
  std::u16string units = pf::text::toUtf16(text);
  std::size_t count = 0;
  while (count < units.size() && set(units[count])) ++count;
  // When every unit is a member, location equals the text's size and length is 0, so the trimmed
  // string is empty.
  return Range{count, units.size() - count};
}

Range rangeByTrimmingRightCharactersInSet(std::string_view text, const CharacterSet& set) {
  std::u16string units = pf::text::toUtf16(text);
  std::size_t end = units.size();
  while (end > 0 && set(units[end - 1])) --end;
  return Range{0, end};
}

std::string stringByTrimmingLeftCharactersInSet(std::string_view text, const CharacterSet& set) {
  Range range = rangeByTrimmingLeftCharactersInSet(text, set);
  // The range counts UTF-16 units, so it cannot index the UTF-8 text directly: a leading U+3000 is
  // one unit but three bytes.
  return pf::text::utf16Substring(text, range.location, range.length);
}

std::string stringByTrimmingRightCharactersInSet(std::string_view text, const CharacterSet& set) {
  Range range = rangeByTrimmingRightCharactersInSet(text, set);
  return pf::text::utf16Substring(text, range.location, range.length);
}

std::string transformToPinyin(std::string_view text) {
  if (text.empty()) return std::string(text);
  // One transliterator for the SDK's runtime; ICU's are not made for use
  // from two threads at once.
  internal::RuntimeParts& parts = HUERuntime::current().parts();
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  {
    // Covers both the lazy creation and the use, since all callers share this transliterator; the
    // text being changed is local and needs no lock afterwards.
    pf::MutexLock lock(parts.pinyinMutex);
    if (!parts.toLatin) {
      UErrorCode status = U_ZERO_ERROR;
      // The order matters: NFD splits an accented letter into base and mark, the mark can then be
      // removed, and NFC recomposes what is left. The o with macron in "zhōng" thus becomes a
      // plain o.
      parts.toLatin.reset(icu::Transliterator::createInstance(
          "Any-Latin; NFD; [:Nonspacing Mark:] Remove; NFC", UTRANS_FORWARD, status));
      // A failed creation leaves the pointer null, so this call returns the text unchanged, not
      // even capitalised, and the next call tries again.
      if (U_FAILURE(status)) parts.toLatin.reset();
    }
    if (!parts.toLatin) return std::string(text);
    parts.toLatin->transliterate(unicode);
  }
  unicode.toUpper(icu::Locale::getDefault());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace Common

}  // namespace auth

/*
 * Two names are compared in up to two passes. Both are converted to UTF-16 and folded for width
 * and case, then walked in step with digit runs weighed as numbers; a tie falls through to a plain
 * comparison of the unfolded units. No locale or collation table takes part, so the result depends
 * on the texts and ICU's character data.
 */
#include "VsecSecurity/net/internal/HMSignatureKeyOrder.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include "platform/foundation/Text.h"

namespace vsec::internal {
namespace {

// The half-width form of a full-width character and the other way round for
// the half-width forms (U+FF00 to U+FFEF), through their compatibility
// decomposition; the ideographic space is a space.
std::u16string widthFolded(char32_t cp) {
  std::u16string out;
  if (cp == 0x3000) {
    out.push_back(u' ');
    return out;
  }
  if (cp >= 0xFF00 && cp <= 0xFFEF) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
    if (U_SUCCESS(status)) {
      const UChar in[1] = {static_cast<UChar>(cp)};
      UChar buf[8];
      const int32_t n = unorm2_normalize(nfkc, in, 1, buf, 8, &status);
      if (U_SUCCESS(status) && n > 0) return std::u16string(buf, buf + n);
    }
  }
  if (cp > 0xFFFF) {
    out.push_back(static_cast<char16_t>(U16_LEAD(cp)));
    out.push_back(static_cast<char16_t>(U16_TRAIL(cp)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
  return out;
}

// The text with widths and case folded, as UTF-16 units.
std::u16string folded(const std::string& text) {
  const std::u16string units = pf::text::toUtf16(text);
  std::u16string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size();) {
    char32_t cp = 0;
    U16_NEXT(units.data(), i, units.size(), cp);
    for (char16_t u : widthFolded(cp)) {
      // Half of a surrogate pair is no character that could be folded, so it is copied; letters
      // above U+FFFF keep their case here.
      if (U16_IS_SURROGATE(u)) {
        out.push_back(u);
      } else {
        out.push_back(static_cast<char16_t>(u_foldCase(u, U_FOLD_CASE_DEFAULT)));
      }
    }
  }
  return out;
}

bool isDigit(char16_t u) { return u >= u'0' && u <= u'9'; }

// Compares two runs of digits by value: leading zeros do not count.
int compareDigitRuns(const std::u16string& a, std::size_t& i, const std::u16string& b, std::size_t& j) {
  while (i < a.size() && a[i] == u'0') ++i;
  while (j < b.size() && b[j] == u'0') ++j;
  const std::size_t aStart = i, bStart = j;
  while (i < a.size() && isDigit(a[i])) ++i;
  while (j < b.size() && isDigit(b[j])) ++j;
  const std::size_t aLen = i - aStart, bLen = j - bStart;
  // With leading zeros skipped the longer run is the larger number, so nothing is converted and
  // nothing can overflow: k2 against k10 is 1 digit against 2 and gives -1.
  if (aLen != bLen) return aLen < bLen ? -1 : 1;
  for (std::size_t k = 0; k < aLen; ++k) {
    if (a[aStart + k] != b[bStart + k]) return a[aStart + k] < b[bStart + k] ? -1 : 1;
  }
  return 0;
}

int comparePrimary(const std::u16string& a, const std::u16string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      if (int c = compareDigitRuns(a, i, b, j)) return c;
      continue;
    }
    // A digit against a non-digit lands here as well. The digits are contiguous, so a non-digit
    // sorts on the same side of each of them and the order stays transitive.
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

int compareSignatureKeys(const std::string& a, const std::string& b) {
  if (int c = comparePrimary(folded(a), folded(b))) return c;
  const std::u16string ua = pf::text::toUtf16(a);
  const std::u16string ub = pf::text::toUtf16(b);
  // "K02" and "k2" tie above; here 'K' (0x4B) sorts before 'k' (0x6B).
  return ua.compare(ub);
}

}  // namespace vsec::internal

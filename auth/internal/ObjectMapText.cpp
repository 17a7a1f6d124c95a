// Date texts and entity unescaping of the mapper.
#include <memory>

#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "auth/HUERuntime.h"
#include "auth/NSObject+ObjectMap.h"
#include "auth/internal/ICUGuards.h"
#include "auth/internal/ObjectMapInternal.h"
#include "auth/internal/RuntimeParts.h"
#include "platform/foundation/Mutex.h"

namespace auth::ObjectMap::internal {

namespace {

// The formatter for kDatePattern in UTC, one for the SDK's runtime (making
// one per value is slow), used under its lock. The POSIX locale keeps the
// digits and the calendar fixed whatever the device's settings. Null when
// ICU cannot make it.
icu::SimpleDateFormat* utcFormatter(auth::internal::RuntimeParts& parts) PF_REQUIRES(parts.utcMutex) {
  // The caller must hold utcMutex for as long as it uses the returned pointer, not just for this
  // call, because the formatter is shared.
  if (!parts.utcFormatter) {
    UErrorCode status = U_ZERO_ERROR;
    auto made = std::make_unique<icu::SimpleDateFormat>(
        icu::UnicodeString::fromUTF8(kDatePattern), icu::Locale("en_US_POSIX"), status);
    // Nothing is stored on failure, so the next call tries again.
    if (U_FAILURE(status)) return nullptr;
    // The formatter takes ownership of the zone. Without this it would use the device's default
    // zone.
    made->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
    // Out-of-range fields are refused instead of rolled over, so month 13 does not become January
    // of the next year.
    made->setLenient(false);
    parts.utcFormatter = std::move(made);
  }
  return parts.utcFormatter.get();
}

}  // namespace

std::string utcDateText(pf::Date date) {
  auth::internal::RuntimeParts& parts = HUERuntime::current().parts();
  icu::UnicodeString text;
  {
    pf::MutexLock lock(parts.utcMutex);
    icu::SimpleDateFormat* formatter = utcFormatter(parts);
    if (!formatter) return "";
    // ICU counts dates in milliseconds, pf::Date in seconds: 1.5 s goes in as 1500.
    formatter->format(date.secondsSince1970 * 1000.0, text);
  }
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::optional<pf::Date> parseUtcDateText(std::string_view text) {
  // Nine digits in a row still pass; a tenth ends the parse before ICU sees the text.
  if (auth::internal::hasOverlongDigitRun(text)) return std::nullopt;
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::ParsePosition position(0);
  UDate date = 0;
  {
    auth::internal::RuntimeParts& parts = HUERuntime::current().parts();
    pf::MutexLock lock(parts.utcMutex);
    icu::SimpleDateFormat* formatter = utcFormatter(parts);
    if (!formatter) return std::nullopt;
    date = formatter->parse(input, position);
  }
  // ICU may stop early and still report success, so the position must also reach the end: a valid
  // date followed by "x" is refused. The error index is -1 when parsing succeeded.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  return pf::Date{date / 1000.0};
}

std::string unescapeText(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text.size());
  // A single pass that never rereads its output, so "&amp;lt;" becomes "&lt;" and not "<".
  // Replacing one entity after another over the whole text could unescape twice.
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        // substr shortens at the end of the text, so a cut-off "&am" simply fails to match.
        if (text.substr(i, entity.size()) == entity) {
          out += c;
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    // A lone "&" or an unknown entity is copied as it stands, one byte at a time, which also
    // leaves UTF-8 sequences intact.
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace auth::ObjectMap::internal

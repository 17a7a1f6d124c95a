/*
 * Offers date parts, day counts, parsing and display texts on top of one calendar and one
 * formatter kept in the current runtime's parts. The functions reach that pair through
 * sharedCalendar and sharedDateFormatter, which create it when needed, so no set-up call has to
 * come first. Parsing and writing without a given pattern both use dbFormatString, and the display
 * texts choose a pattern first and format once at the end.
 */
#include "auth/NSDate+Helper.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "auth/HUERuntime.h"
#include "auth/internal/RuntimeParts.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Text.h"

namespace auth {

namespace Helper {

namespace {

internal::RuntimeParts::DateHelpers& dateHelpers() {
  internal::RuntimeParts& parts = HUERuntime::current().parts();
  // The flag sits beside the pointer in the runtime's parts, so each set of parts gets one pair.
  // Threads arriving together wait here until the pointer is set; if construction throws, the next
  // call tries again.
  std::call_once(parts.dateHelpersOnce,
                 [&parts] { parts.dateHelpers = std::make_unique<internal::RuntimeParts::DateHelpers>(); });
  return *parts.dateHelpers;
}

pf::Date now() { return pf::Date{pf::Clock::now()}; }

// The bundle has no string tables for these texts: each stands for itself.
std::string localized(const char* text) { return text; }

}  // namespace

// The calendar and formatter live in the SDK's runtime, made on first use.
void initializeStatics() { dateHelpers(); }

// Hands out the shared object itself: changing a setting through this reference, such as the first
// weekday, affects later users of it too.
Calendar& sharedCalendar() { return dateHelpers().calendar; }

DateFormatter& sharedDateFormatter() { return dateHelpers().formatter; }

std::uint64_t daysAgo(pf::Date date) {
  return static_cast<std::uint64_t>(sharedCalendar().difference(Calendar::Unit::Day, date, now()));
}

// Moves the date to its day's start, then counts spans of 86400 seconds up to now. At 01:00, a
// date of 23:00 yesterday has its midnight 90000 seconds back, and -90000 / -86400 gives 1; at
// 10:00, a date of today gives -36000 / -86400 = 0.
std::uint64_t daysAgoAgainstMidnight(pf::Date date) {
  std::optional<pf::Date> midnight = dateFromString(stringWithFormat(date, "yyyy-MM-dd"), "yyyy-MM-dd");
  double seconds = midnight.value_or(date).secondsSince1970 - pf::Clock::now();
  // Converting a double outside the 32-bit range would be undefined, so it is clamped first; the
  // count therefore stops at 24855 days.
  auto whole = static_cast<std::int32_t>(std::clamp(std::trunc(seconds), -2147483648.0, 2147483647.0));
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(whole / -86400));
}

std::string stringDaysAgo(pf::Date date) { return stringDaysAgoAgainstMidnight(date, true); }

std::string stringDaysAgoAgainstMidnight(pf::Date date, bool againstMidnight) {
  std::uint64_t n = againstMidnight ? daysAgoAgainstMidnight(date) : daysAgo(date);
  if (n == 0) return localized("今天");
  if (n == 1) return localized("昨天");
  return pf::text::format("%ld天前", static_cast<long>(n));
}

std::uint64_t hour(pf::Date date) {
  return static_cast<std::uint64_t>(sharedCalendar().components(date).hour);
}
std::uint64_t minute(pf::Date date) {
  return static_cast<std::uint64_t>(sharedCalendar().components(date).minute);
}
std::uint64_t year(pf::Date date) {
  return static_cast<std::uint64_t>(sharedCalendar().components(date).year);
}
std::uint64_t weekday(pf::Date date) {
  return static_cast<std::uint64_t>(sharedCalendar().components(date).weekday);
}
std::uint64_t weekNumber(pf::Date date) {
  return static_cast<std::uint64_t>(sharedCalendar().components(date).weekOfYear);
}

std::int64_t utcTimeStamp(pf::Date date) {
  // Floor, not a plain cast, matters before 1970: -0.5 gives -1, where a cast would give 0.
  return static_cast<std::int64_t>(std::floor(date.secondsSince1970));
}

std::optional<pf::Date> dateFromString(std::string_view text) {
  // Uses the same pattern as string(date), so its text reads back to the same second; fractions
  // are lost. Changing dbFormatString changes both.
  return dateFromString(text, dbFormatString());
}

std::optional<pf::Date> dateFromString(std::string_view text, std::string_view format) {
  return sharedDateFormatter().parse(format, text);
}

std::string stringFromDate(pf::Date date, std::string_view format) {
  return stringWithFormat(date, format);
}

std::string stringFromDate(pf::Date date) { return string(date); }

std::string stringWithFormat(pf::Date date, std::string_view format) {
  return sharedDateFormatter().format(format, date);
}

std::string string(pf::Date date) { return stringWithFormat(date, dbFormatString()); }

std::string stringWithDateStyle(pf::Date date, DateFormatter::Style dateStyle,
                                DateFormatter::Style timeStyle) {
  return sharedDateFormatter().format(dateStyle, timeStyle, date);
}

pf::Date beginningOfWeek(pf::Date date) { return sharedCalendar().startOfWeek(date); }

pf::Date beginningOfDay(pf::Date date) { return sharedCalendar().startOfDay(date); }

pf::Date endOfWeek(pf::Date date) {
  // Saturday is 7, so Wednesday (4) moves 3 days and Saturday none, whatever first weekday the
  // calendar has.
  return sharedCalendar().adding(Calendar::Unit::Day,
                                 7 - static_cast<std::int64_t>(weekday(date)), date);
}

std::string stringForDisplayFromDate(pf::Date date, bool prefixed, bool alwaysDisplayTime) {
  Calendar& calendar = sharedCalendar();
  // Read once, so today's start and the week's limit below refer to the same moment.
  const pf::Date current = now();
  Calendar::Components today = calendar.components(current);
  pf::Date todayStart = calendar.date(today.year, today.month, today.day).value_or(current);
  std::string pattern;
  // Strictly later, so exactly 00:00 today falls to the branches below.
  if (date.secondsSince1970 > todayStart.secondsSince1970) {
    pattern = prefixed ? "'at' h:mm a" : "h:mm a";
  } else {
    // The limit keeps now's time of day: on Wednesday at 15:00, last Wednesday 16:00 still shows
    // its weekday but 14:00 shows a date. It is tested before the year, so on 3 January a date of
    // 30 December shows its weekday.
    pf::Date weekAgo = calendar.adding(Calendar::Unit::Day, -7, current);
    if (date.secondsSince1970 > weekAgo.secondsSince1970) {
      pattern = alwaysDisplayTime ? "EEEE h:mm a" : "EEEE";
    } else if (calendar.components(date).year < today.year) {
      pattern = alwaysDisplayTime ? "MMM d, yyyy h:mm a" : "MMM d, yyyy";
    } else {
      pattern = alwaysDisplayTime ? "MMM d h:mm a" : "MMM d";
    }
    // The quotes make the formatter print the word as it stands instead of reading its letters as
    // date fields.
    if (prefixed) pattern = "'on' " + pattern;
  }
  return stringWithFormat(date, pattern);
}

std::string stringForDisplayFromDate(pf::Date date, bool prefixed) {
  return stringForDisplayFromDate(date, prefixed, false);
}

std::string stringForDisplayFromDate(pf::Date date) { return stringForDisplayFromDate(date, false); }

std::string dateFormatString() { return "yyyy-MM-dd"; }
std::string timeFormatString() { return "HH:mm:ss"; }
std::string timestampFormatString() { return "yyyy-MM-dd HH:mm:ss"; }
std::string dbFormatString() { return timestampFormatString(); }

}  // namespace Helper

}  // namespace auth

// Helper — date helpers over one shared calendar and one shared formatter:
// fixed format strings, calendar components, relative day counts and
// English-pattern display texts. The shared pair is made once per process
// (the user's current calendar as it is then); the formatter is used under
// its lock, so the helpers may be called from any thread. "Now" is
// pf::Clock's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/DateServices.h"
#include "platform/foundation/Value.h"

namespace auth {

namespace Helper {

void initializeStatics();
Calendar& sharedCalendar();
DateFormatter& sharedDateFormatter();

// Whole days from the date to now (calendar days).
std::uint64_t daysAgo(pf::Date date);
// Whole days from the start of the date's day to now: 0 earlier today, 1
// any time yesterday.
std::uint64_t daysAgoAgainstMidnight(pf::Date date);
// "今天", "昨天" or "<n>天前", counted against midnight (or not).
std::string stringDaysAgo(pf::Date date);
std::string stringDaysAgoAgainstMidnight(pf::Date date, bool againstMidnight);

std::uint64_t hour(pf::Date date);
std::uint64_t minute(pf::Date date);
std::uint64_t year(pf::Date date);
std::uint64_t weekday(pf::Date date);  // 1 = Sunday ... 7 = Saturday
std::uint64_t weekNumber(pf::Date date);
// Whole seconds since 1970, rounded down.
std::int64_t utcTimeStamp(pf::Date date);

// The text read in dbFormatString() / in `format`.
std::optional<pf::Date> dateFromString(std::string_view text);
std::optional<pf::Date> dateFromString(std::string_view text, std::string_view format);
std::string stringFromDate(pf::Date date, std::string_view format);
std::string stringFromDate(pf::Date date);
std::string stringWithFormat(pf::Date date, std::string_view format);
// The date in dbFormatString().
std::string string(pf::Date date);
std::string stringWithDateStyle(pf::Date date, DateFormatter::Style dateStyle,
                                DateFormatter::Style timeStyle);

pf::Date beginningOfWeek(pf::Date date);
pf::Date beginningOfDay(pf::Date date);
// The date plus (7 - weekday) days, same time of day.
pf::Date endOfWeek(pf::Date date);

// "h:mm a" today (prefixed "'at' "), "EEEE" within the last seven days,
// "MMM d" this year, "MMM d, yyyy" before (with " h:mm a" when
// alwaysDisplayTime, prefixed "'on' ").
std::string stringForDisplayFromDate(pf::Date date, bool prefixed, bool alwaysDisplayTime);
std::string stringForDisplayFromDate(pf::Date date, bool prefixed);
std::string stringForDisplayFromDate(pf::Date date);

std::string dateFormatString();       // "yyyy-MM-dd"
std::string timeFormatString();       // "HH:mm:ss"
std::string timestampFormatString();  // "yyyy-MM-dd HH:mm:ss"
std::string dbFormatString();         // timestampFormatString()

}  // namespace Helper

}  // namespace auth

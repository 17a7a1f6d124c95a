// Common — Chinese relative-time and day-name texts of dates, on the shared
// calendar and formatter of Helper (NSDate+Helper.h). "Now" is pf::Clock's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace auth {

namespace Common {

// Same year, month and day in the user's current calendar.
bool isSameDay(pf::Date date, pf::Date other);

// The calendar difference from the date to now in that one unit.
std::int64_t secondsAgo(pf::Date date);
std::int64_t minutesAgo(pf::Date date);
std::int64_t hoursAgo(pf::Date date);
std::int64_t monthsAgo(pf::Date date);
std::int64_t yearsAgo(pf::Date date);

// "刚刚", "<n>个月前", "<n>天前", "<n>小时前", "<n>分钟前", "<n>秒前".
std::string stringTimesAgo(pf::Date date);
// "yyyy-MM-dd EEE", with "（今天）" or "（昨天）".
std::string string_yyyy_MM_dd_EEE(pf::Date date);
// "今天", "昨天" or "MM-dd", a blank, then string_a_HH_mm.
std::string stringTimeDisplay(pf::Date date);
std::string string_yyyy_MM_dd(pf::Date date);
// The period word of the hour ("凌晨", "上午", "中午", "下午", "晚上"), a blank,
// then "hh:mm".
std::string string_a_HH_mm(pf::Date date);
// A "yyyy-MM-dd" text as "前天" ... "后天", "MM月dd日" this year, or
// "yyyy年MM月dd日"; "" for an empty or unreadable text.
std::string convertStr_yyyy_MM_ddToDisplay(std::string_view text);
// Whole days from today's start to the date.
std::int64_t leftDayCount(pf::Date date);

}  // namespace Common

}  // namespace auth

/*
 * Builds Chinese relative-time and day texts by taking day counts, calendar differences and
 * formatted text from Helper and choosing words by the result. Each helper reads the clock anew,
 * so two steps of one call can see slightly different moments. Nothing is kept here between calls.
 */
#include "auth/NSDate+Common.h"

#include "auth/NSDate+Helper.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Text.h"

namespace auth {

namespace Common {

namespace {

pf::Date now() { return pf::Date{pf::Clock::now()}; }

// The date goes first and now second, so a past date counts positive and a future one negative.
std::int64_t ago(Calendar::Unit unit, pf::Date date) {
  return Helper::sharedCalendar().difference(unit, date, now());
}

// Today's start: now written and read back in "yyyy-MM-dd".
pf::Date todayStart() {
  pf::Date current = now();
  // The pattern has no time fields, so reading the text back drops the time of day.
  return Helper::dateFromString(Helper::stringWithFormat(current, "yyyy-MM-dd"), "yyyy-MM-dd")
      .value_or(current);
}

// Each test leans on the one before it: 0 to 2, 3 to 11, 12, 13 to 17, then 18 and later.
const char* periodWord(std::uint64_t hour) {
  if (hour <= 2) return "凌晨";
  if (hour <= 11) return "上午";
  if (hour == 12) return "中午";
  if (hour <= 17) return "下午";
  return "晚上";
}

}  // namespace

bool isSameDay(pf::Date date, pf::Date other) {
  Calendar calendar = Calendar::current();
  Calendar::Components a = calendar.components(date), b = calendar.components(other);
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

std::int64_t secondsAgo(pf::Date date) { return ago(Calendar::Unit::Second, date); }
std::int64_t minutesAgo(pf::Date date) { return ago(Calendar::Unit::Minute, date); }
std::int64_t hoursAgo(pf::Date date) { return ago(Calendar::Unit::Hour, date); }
std::int64_t monthsAgo(pf::Date date) { return ago(Calendar::Unit::Month, date); }
std::int64_t yearsAgo(pf::Date date) { return ago(Calendar::Unit::Year, date); }

// Tries the units from the largest down and stops at the first that reaches its threshold. Days
// count from midnight, so 23:00 seen at 01:00 the next day reads "1天前", not two hours. There is no
// year step: 14 months read "14个月前".
std::string stringTimesAgo(pf::Date date) {
  if (date.secondsSince1970 > pf::Clock::now()) return "刚刚";
  if (std::int64_t months = monthsAgo(date); months >= 1) {
    return pf::text::format("%ld个月前", static_cast<long>(months));
  }
  if (auto days = static_cast<std::int64_t>(Helper::daysAgoAgainstMidnight(date)); days >= 1) {
    return pf::text::format("%ld天前", static_cast<long>(days));
  }
  if (std::int64_t hours = hoursAgo(date); hours >= 1) {
    return pf::text::format("%ld小时前", static_cast<long>(hours));
  }
  if (std::int64_t minutes = minutesAgo(date); minutes >= 1) {
    return pf::text::format("%ld分钟前", static_cast<long>(minutes));
  }
  if (std::int64_t seconds = secondsAgo(date); seconds >= 16) {
    return pf::text::format("%ld秒前", static_cast<long>(seconds));
  }
  return "刚刚";
}

std::string string_yyyy_MM_dd_EEE(pf::Date date) {
  std::string text = Helper::stringWithFormat(date, "yyyy-MM-dd EEE");
  std::uint64_t days = Helper::daysAgoAgainstMidnight(date);
  if (days == 0) return text + "（今天）";
  if (days == 1) return text + "（昨天）";
  return text;
}

std::string stringTimeDisplay(pf::Date date) {
  std::uint64_t days = Helper::daysAgoAgainstMidnight(date);
  std::string day = days == 0   ? std::string("今天")
                    : days == 1 ? std::string("昨天")
                                : Helper::stringWithFormat(date, "MM-dd");
  return day + " " + string_a_HH_mm(date);
}

std::string string_yyyy_MM_dd(pf::Date date) {
  return Helper::stringWithFormat(date, "yyyy-MM-dd");
}

std::string string_a_HH_mm(pf::Date date) {
  // "hh" is the 12-hour clock, so the period word is what tells 03:05 from 15:05, which gives "下午
  // 03:05".
  return std::string(periodWord(Helper::hour(date))) + " " +
         Helper::stringWithFormat(date, "hh:mm");
}

std::string convertStr_yyyy_MM_ddToDisplay(std::string_view text) {
  if (text.empty()) return "";
  std::optional<pf::Date> date = Helper::dateFromString(text, "yyyy-MM-dd");
  if (!date) return "";
  pf::Date today = todayStart();
  // Runs before the day names, so on 1 January the text for 31 December gives the full date, not
  // "昨天".
  if (Helper::year(*date) != Helper::year(today)) {
    return Helper::stringWithFormat(*date, "yyyy年MM月dd日");
  }
  // Both ends are day starts, so the difference is exact. Counted from 15:00 today, tomorrow's
  // 00:00 would be only nine hours off, not a whole day.
  switch (Helper::sharedCalendar().difference(Calendar::Unit::Day, today, *date)) {
    case -2: return "前天";
    case -1: return "昨天";
    case 0: return "今天";
    case 1: return "明天";
    case 2: return "后天";
    default: return Helper::stringWithFormat(*date, "MM月dd日");
  }
}

std::int64_t leftDayCount(pf::Date date) {
  return Helper::sharedCalendar().difference(Calendar::Unit::Day, todayStart(), date);
}

}  // namespace Common

}  // namespace auth

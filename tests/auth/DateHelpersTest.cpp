/*
 * Pins the texts and calendar arithmetic of the three date helper groups, Common, Helper and
 * Convenience, against a fixed zone, locale and current time. The fixture sets the environment and
 * a virtual clock, and the cases then state dates as offsets from a few named moments around one
 * midnight. Many cases turn on the difference between calendar days and elapsed time, which shows
 * best just after midnight.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/NSDate+Common.h"
#include "auth/NSDate+Convenience.h"
#include "auth/NSDate+Helper.h"
#include "platform/foundation/Clock.h"

namespace auth::testing {
namespace {

// Local times in Asia/Shanghai (UTC+8), as seconds since 1970.
constexpr double kWed0001 = 1773158460;   // Wednesday 2026-03-11 00:01:00
// Midnight in Shanghai is 16:00 UTC of the day before, so these values are not multiples of 86400.
constexpr double kWed0000 = 1773158400;   // its midnight
constexpr double kTue2359 = 1773158340;   // Tuesday 2026-03-10 23:59:00
constexpr double kSun1000 = 1773540000;   // Sunday 2026-03-15 10:00:00
constexpr double kMon0000 = 1772985600;   // Monday 2026-03-09 00:00:00
constexpr double kSat0000 = 1774022400;   // Saturday 2026-03-21 00:00:00
constexpr double kNewYear0001 = 1767196860;  // Thursday 2026-01-01 00:01:00
// Adding kDay keeps the local time of day, since the zone has no clock changes on the dates used
// here.
constexpr double kHour = 3600, kDay = 86400;

pf::Date at(double seconds) { return pf::Date{seconds}; }

// A fixed zone, locale and "now" for every case (each runs in a process of
// its own, so the shared calendar is made after these are set).
class DateHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
  }
  // Moves "now" for the rest of the running test; the next test has a new fixture and starts at
  // kWed0001 again.
  void setNow(double seconds) { clock_.clock().setWall(seconds); }
  pf::ScopedVirtualClock clock_{kWed0001};
};

TEST_F(DateHelpers, TimesAgo) {
  using Common::stringTimesAgo;
  // Up to 15 seconds back, and for a time slightly ahead, the text is "just now"; counting starts
  // at 16 seconds.
  EXPECT_EQ(stringTimesAgo(at(kWed0001 - 15)), "刚刚");
  EXPECT_EQ(stringTimesAgo(at(kWed0001 - 16)), "16秒前");
  EXPECT_EQ(stringTimesAgo(at(kWed0001 + 5)), "刚刚");
  EXPECT_EQ(stringTimesAgo(at(kWed0001 - 45)), "45秒前");
  // Yesterday 23:59 seen at 00:01: the day count comes before the hours.
  EXPECT_EQ(stringTimesAgo(at(kTue2359)), "1天前");
  EXPECT_EQ(Helper::stringDaysAgo(at(kTue2359)), "昨天");
  // The same moment, 120 seconds back, is "yesterday" by calendar days in the line above, but
  // "today" here, where false makes the count go by elapsed time: no full 24 hours have passed.
  EXPECT_EQ(Helper::stringDaysAgoAgainstMidnight(at(kTue2359), false), "今天");
  EXPECT_EQ(Common::stringTimeDisplay(at(kTue2359)), "昨天 晚上 11:59");
  EXPECT_EQ(Common::stringTimeDisplay(at(kWed0000 + 30 * 60)), "今天 凌晨 12:30");
  EXPECT_EQ(Common::stringTimeDisplay(at(kWed0000 - 3 * kDay)), "03-08 凌晨 12:00");
  EXPECT_EQ(stringTimesAgo(at(kWed0001 - 40 * kDay)), "1个月前");
  EXPECT_EQ(Helper::stringDaysAgo(at(kWed0001 - 5 * kDay)), "5天前");
  // At 05:00 there is room for hours and minutes within the same day. Parts are cut, not rounded:
  // 125 seconds read as 2 minutes.
  setNow(kWed0000 + 5 * kHour);
  EXPECT_EQ(stringTimesAgo(at(kWed0000 + 3 * kHour)), "2小时前");
  EXPECT_EQ(stringTimesAgo(at(kWed0000 + 5 * kHour - 125)), "2分钟前");
  // Two hours and 300 seconds are 7500 seconds, so 125 minutes.
  EXPECT_EQ(Common::minutesAgo(at(kWed0000 + 5 * kHour - 2 * kHour - 300)), 125);
}

TEST_F(DateHelpers, PeriodWords) {
  struct Case {
    double hours;
    const char* text;
  };
  // The hours are on a 12-hour clock, so 00:30 and 12:30 both read 12:30 and the period word alone
  // tells them apart.
  for (const Case& c : std::vector<Case>{{0.5, "凌晨 12:30"},
                                         {2.5, "凌晨 02:30"},
                                         {3.5, "上午 03:30"},
                                         {12.5, "中午 12:30"},
                                         {13.5, "下午 01:30"},
                                         {18.5, "晚上 06:30"},
                                         {23.5, "晚上 11:30"}}) {
    EXPECT_EQ(Common::string_a_HH_mm(at(kWed0000 + c.hours * kHour)), c.text) << c.hours;
  }
  // The weekday is English because of the fixture's locale, while the day name in brackets is
  // fixed Chinese text.
  EXPECT_EQ(Common::string_yyyy_MM_dd_EEE(at(kTue2359)), "2026-03-10 Tue（昨天）");
  EXPECT_EQ(Common::string_yyyy_MM_dd_EEE(at(kWed0001)), "2026-03-11 Wed（今天）");
  EXPECT_EQ(Common::string_yyyy_MM_dd(at(kWed0001)), "2026-03-11");
}

TEST_F(DateHelpers, DayNamesOfDateTexts) {
  using Common::convertStr_yyyy_MM_ddToDisplay;
  struct Case {
    const char* text;
    const char* display;
  };
  // Text that is not a date gives an empty string, and so does February 30th, which is not rolled
  // over into March. Day names reach two days either way from March 11th; beyond that the month
  // and day are shown, with the year added when it is not the current one.
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"soon", ""},
                                         {"2026-02-30", ""},
                                         {"2026-03-09", "前天"},
                                         {"2026-03-10", "昨天"},
                                         {"2026-03-11", "今天"},
                                         {"2026-03-12", "明天"},
                                         {"2026-03-13", "后天"},
                                         {"2026-03-20", "03月20日"},
                                         {"2025-03-11", "2025年03月11日"}}) {
    EXPECT_EQ(convertStr_yyyy_MM_ddToDisplay(c.text), c.display) << c.text;
  }
  setNow(kNewYear0001);
  EXPECT_EQ(convertStr_yyyy_MM_ddToDisplay("2025-12-31"), "2025年12月31日")
      << "another year, even yesterday";
  EXPECT_EQ(Common::leftDayCount(at(kNewYear0001 + 3 * kDay)), 3);
}

TEST_F(DateHelpers, EnglishDisplay) {
  using Helper::stringForDisplayFromDate;
  EXPECT_EQ(stringForDisplayFromDate(at(kWed0001)), "12:01 AM");
  EXPECT_EQ(stringForDisplayFromDate(at(kWed0001), true), "at 12:01 AM");
  // Exactly today's start is not later than it: the weekday form.
  EXPECT_EQ(stringForDisplayFromDate(at(kWed0000)), "Wednesday");
  // The third argument adds the time to the weekday or date form; the second adds the leading "at"
  // or "on".
  EXPECT_EQ(stringForDisplayFromDate(at(kTue2359), true, true), "on Tuesday 11:59 PM");
  EXPECT_EQ(stringForDisplayFromDate(at(kWed0000 - 10 * kDay)), "Mar 1");
  // One hundred days before March 11th is December 1st: 69 days back to January 1st and 31 more.
  // The year appears because it is not the current one.
  EXPECT_EQ(stringForDisplayFromDate(at(kWed0000 - 100 * kDay), false, true), "Dec 1, 2025 12:00 AM");
}

TEST_F(DateHelpers, SharedFormatterAndCalendar) {
  // The extra 0.75 s shows which helpers drop the fraction (the texts and utcTimeStamp) and which
  // keep it (endOfWeek).
  pf::Date date = at(kTue2359 + 0.75);
  EXPECT_EQ(Helper::string(date), "2026-03-10 23:59:00");
  EXPECT_EQ(Helper::stringFromDate(date, Helper::timeFormatString()), "23:59:00");
  // The formatter is shared, so the pattern given to one call is still set after it; code that
  // uses the formatter directly must set its own pattern first.
  EXPECT_EQ(Helper::sharedDateFormatter().pattern(), "HH:mm:ss") << "the last pattern stays";
  EXPECT_EQ(Helper::dateFromString("2026-03-10 23:59:00"), at(kTue2359));
  // The default pattern wants a time as well, so a date alone does not parse.
  EXPECT_EQ(Helper::dateFromString("2026-03-10"), std::nullopt);
  // A fraction of 68 digits must be refused, not read as some number.
  EXPECT_EQ(Helper::dateFromString("00." + std::string(60, '0') + "12810238", "ss.SSS"),
            std::nullopt);
  EXPECT_EQ(Helper::utcTimeStamp(date), static_cast<std::int64_t>(kTue2359));
  EXPECT_EQ(Helper::hour(date), 23u);
  EXPECT_EQ(Helper::minute(date), 59u);
  EXPECT_EQ(Helper::year(date), 2026u);
  // Counted from Sunday as 1, so Tuesday is 3.
  EXPECT_EQ(Helper::weekday(date), 3u);
  EXPECT_EQ(Helper::daysAgo(at(kWed0001 - 2 * kDay - 60)), 2u);
  EXPECT_EQ(Helper::beginningOfDay(date), at(kWed0000 - kDay));
  EXPECT_EQ(Helper::beginningOfWeek(date), at(kMon0000 - kDay)) << "weeks from Sunday";
  // Only the day moves, from Tuesday to Saturday; the time of day stays 23:59:00.75 and is not set
  // to the day's end.
  EXPECT_EQ(Helper::endOfWeek(date), at(kTue2359 + 0.75 + 4 * kDay));
  EXPECT_EQ(&Helper::sharedCalendar(), &Helper::sharedCalendar());
  EXPECT_FALSE(Helper::stringWithDateStyle(date, DateFormatter::Style::Short,
                                           DateFormatter::Style::None).empty());
  // Calendar days decide, not distance: the pair in the next line is two minutes apart and still
  // on different days.
  EXPECT_TRUE(Common::isSameDay(at(kWed0000), at(kWed0001)));
  EXPECT_FALSE(Common::isSameDay(at(kTue2359), at(kWed0001)));
}

TEST_F(DateHelpers, GregorianConveniences) {
  pf::Date date = at(kWed0001);
  EXPECT_EQ(Convenience::year(date), 2026);
  EXPECT_EQ(Convenience::month(date), 3);
  EXPECT_EQ(Convenience::day(date), 11);
  // Counted from Monday as 1, unlike Helper::weekday, so a Sunday is 7.
  EXPECT_EQ(Convenience::firstWeekDayInMonth(date), 7) << "March 2026 begins on a Sunday";
  EXPECT_EQ(Convenience::numDaysInMonth(at(1707537600)), 29) << "February 2024";
  EXPECT_EQ(Convenience::offsetDay(date, -1), at(kWed0001 - kDay));
  EXPECT_EQ(Convenience::offsetHours(date, 2), at(kWed0001 + 2 * kHour));
  // Thirty-nine days before March 11th is January 31st. February 2026 has no 31st, so the result
  // is held at its last day, the 28th.
  EXPECT_EQ(Convenience::day(Convenience::offsetMonth(at(kWed0000 - 39 * kDay), 1)), 28)
      << "January 31st plus a month";
  EXPECT_EQ(Convenience::year(Convenience::offsetYear(date, -3)), 2023);
  EXPECT_EQ(Convenience::dateStartOfDay(date), at(kWed0000));
}

TEST_F(DateHelpers, WeekStartAndEndOnASunday) {
  setNow(kSun1000);
  EXPECT_EQ(Convenience::dateStartOfWeek(), at(kMon0000)) << "the Monday six days earlier";
  // With the calendar's own first weekday (Sunday here), today is its first
  // day: six days on is Saturday.
  EXPECT_EQ(Convenience::dateEndOfWeek(), at(kSat0000));
  // From a Wednesday the same Monday is two days back.
  setNow(kWed0001);
  EXPECT_EQ(Convenience::dateStartOfWeek(), at(kMon0000));
}

}  // namespace
}  // namespace auth::testing

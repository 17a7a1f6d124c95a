/*
 * Answers Gregorian date questions and finds week bounds by turning a weekday number into a count
 * of days to move. The first weekday is set on a local calendar, so that setting does not carry
 * over to later calls.
 */
#include "auth/NSDate+Convenience.h"

#include "auth/DateServices.h"
#include "platform/foundation/Clock.h"

namespace auth {

namespace Convenience {

namespace {

// Weekdays are numbered from 1 for Sunday.
constexpr int kMonday = 2;

pf::Date now() { return pf::Date{pf::Clock::now()}; }

}  // namespace

int year(pf::Date date) { return Calendar::gregorian().components(date).year; }
int month(pf::Date date) { return Calendar::gregorian().components(date).month; }
int day(pf::Date date) { return Calendar::gregorian().components(date).day; }

int firstWeekDayInMonth(pf::Date date) {
  Calendar calendar = Calendar::gregorian();
  calendar.setFirstWeekday(kMonday);
  Calendar::Components parts = calendar.components(date);
  std::optional<pf::Date> first = calendar.date(parts.year, parts.month, 1);
  int weekday = calendar.components(first.value_or(date)).weekday;
  // Adding 7 keeps the left side of % from going negative: Sunday gives (1 - 2 + 7) % 7 + 1 = 7,
  // Wednesday (4 - 2 + 7) % 7 + 1 = 3.
  return (weekday - kMonday + 7) % 7 + 1;
}

pf::Date offsetYear(pf::Date date, int n) {
  return Calendar::gregorian().adding(Calendar::Unit::Year, n, date);
}
pf::Date offsetMonth(pf::Date date, int n) {
  return Calendar::gregorian().adding(Calendar::Unit::Month, n, date);
}
pf::Date offsetDay(pf::Date date, int n) {
  return Calendar::gregorian().adding(Calendar::Unit::Day, n, date);
}
pf::Date offsetHours(pf::Date date, int n) {
  return Calendar::gregorian().adding(Calendar::Unit::Hour, n, date);
}

int numDaysInMonth(pf::Date date) { return Calendar::current().daysInMonth(date); }

pf::Date dateStartOfDay(pf::Date date) { return Calendar::gregorian().startOfDay(date); }

pf::Date dateStartOfWeek() {
  const pf::Date current = now();
  int w = Calendar::current().components(current).weekday;
  Calendar calendar = Calendar::gregorian();
  calendar.setFirstWeekday(kMonday);
  // Steps back by the days since Monday: 0 on Monday, 2 on Wednesday (9 % 7), 6 on Sunday (6 % 7).
  // The time of day is still now's, hence startOfDay afterwards.
  pf::Date monday = calendar.adding(Calendar::Unit::Day, -((w + 7 - kMonday) % 7), current);
  return calendar.startOfDay(monday);
}

pf::Date dateEndOfWeek() {
  const pf::Date current = now();
  int w = Calendar::current().components(current).weekday;
  Calendar calendar = Calendar::gregorian();
  int f = calendar.firstWeekday();
  return calendar.startOfDay(calendar.adding(Calendar::Unit::Day, (w + 7 - f) % 7 + 6, current));
}

}  // namespace Convenience

}  // namespace auth

// Convenience — Gregorian year, month and day, date offsets, days in a month,
// start and end of the week. Each call makes a calendar of its own; "now" is
// pf::Clock's.
#pragma once

#include "platform/foundation/Value.h"

namespace auth {

namespace Convenience {

int year(pf::Date date);
int month(pf::Date date);
int day(pf::Date date);
// With weeks from Monday: the place (1 = Monday ... 7 = Sunday) of the
// first day of the date's month in its week.
int firstWeekDayInMonth(pf::Date date);
pf::Date offsetYear(pf::Date date, int n);
pf::Date offsetMonth(pf::Date date, int n);
pf::Date offsetDay(pf::Date date, int n);
pf::Date offsetHours(pf::Date date, int n);
// Days of the date's month in the user's current calendar.
int numDaysInMonth(pf::Date date);
pf::Date dateStartOfDay(pf::Date date);
// Monday 00:00 of the current week.
pf::Date dateStartOfWeek();
// The start of the day ((w + 7 - f) mod 7) + 6 days from now, w being
// today's weekday and f the Gregorian calendar's first weekday: the last day
// of the week when today is its first day.
pf::Date dateEndOfWeek();

}  // namespace Convenience

}  // namespace auth

// The calendar and date-formatter services the date helpers stand on (the
// platform's NSCalendar and NSDateFormatter), over ICU. Time zone and
// calendar come from the platform: the zone of $TZ (the host's otherwise)
// and the default locale's calendar.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace auth {

// A calendar in the platform's time zone. A value: copies are independent,
// and every operation works on a copy of its own, so one calendar may be
// read from several threads.
class Calendar {
 public:
  // The user's current calendar.
  static Calendar current();
  // A new Gregorian calendar, with the locale's first weekday.
  static Calendar gregorian();

  Calendar(const Calendar& other);
  Calendar& operator=(const Calendar& other);
  ~Calendar();

  // 1 = Sunday ... 7 = Saturday.
  int firstWeekday() const;
  void setFirstWeekday(int weekday);

  struct Components {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int weekday = 0;     // 1 = Sunday ... 7 = Saturday
    int weekOfYear = 0;
  };
  Components components(pf::Date date) const;

  enum class Unit { Year, Month, Day, Hour, Minute, Second };
  // The difference from `from` to `to` in that one unit, whole units only
  // (truncated toward zero).
  std::int64_t difference(Unit unit, pf::Date from, pf::Date to) const;
  // The date `n` units later (earlier for negative n), by calendar arithmetic.
  pf::Date adding(Unit unit, std::int64_t n, pf::Date date) const;
  // Midnight of the given day; nothing when the day does not exist.
  std::optional<pf::Date> date(int year, int month, int day) const;
  pf::Date startOfDay(pf::Date date) const;
  // The first moment of the week (by firstWeekday()) holding the date.
  pf::Date startOfWeek(pf::Date date) const;
  int daysInMonth(pf::Date date) const;

 private:
  struct Impl;
  explicit Calendar(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A date formatter in the platform's zone and locale. The pattern (or the
// styles) stay as the last call set them; each call sets what it needs and
// uses it in one step under the formatter's lock, so one formatter may be
// shared between threads.
class DateFormatter {
 public:
  // The platform's date and time styles.
  enum class Style { None = 0, Short = 1, Medium = 2, Long = 3, Full = 4 };

  DateFormatter();
  ~DateFormatter();
  DateFormatter(const DateFormatter&) = delete;
  DateFormatter& operator=(const DateFormatter&) = delete;

  std::string format(std::string_view pattern, pf::Date date);
  // Nothing when the whole text does not read in the pattern.
  std::optional<pf::Date> parse(std::string_view pattern, std::string_view text);
  std::string format(Style dateStyle, Style timeStyle, pf::Date date);
  // The pattern in force.
  std::string pattern();

 private:
  struct Impl;
  pf::Mutex mutex_;
  std::unique_ptr<Impl> impl_ PF_GUARDED_BY(mutex_);
};

}  // namespace auth

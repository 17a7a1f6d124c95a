/*
 * Wraps ICU calendars and one ICU date formatter behind types that speak pf::Date, which counts
 * seconds where ICU counts milliseconds. Calendar queries clone the stored ICU calendar, set the
 * clone and read from it, so the stored one changes only through assignment or setFirstWeekday.
 * The day and week helpers build on components(), adding() and date(). The formatter is a single
 * shared object whose pattern is replaced by each format or parse call, so pattern and use must
 * stay under one lock.
 */
#include "auth/DateServices.h"

#include <cmath>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "auth/internal/ICUGuards.h"

namespace auth {

namespace {

constexpr double kMillis = 1000.0;

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Day maps to the day of the month and Hour to the 24-hour field; UCAL_HOUR would be the 12-hour
// one.
UCalendarDateFields fieldOf(Calendar::Unit unit) {
  switch (unit) {
    case Calendar::Unit::Year: return UCAL_YEAR;
    case Calendar::Unit::Month: return UCAL_MONTH;
    case Calendar::Unit::Day: return UCAL_DATE;
    case Calendar::Unit::Hour: return UCAL_HOUR_OF_DAY;
    case Calendar::Unit::Minute: return UCAL_MINUTE;
    case Calendar::Unit::Second: return UCAL_SECOND;
  }
  return UCAL_DATE;
}

}  // namespace

struct Calendar::Impl {
  std::unique_ptr<icu::Calendar> calendar;

  // A copy to work on, set to `date`.
  std::unique_ptr<icu::Calendar> at(pf::Date date) const {
    // ICU's get, add and fieldDifference may change the calendar they are called on, so they need
    // this clone even in const methods.
    std::unique_ptr<icu::Calendar> c(calendar->clone());
    UErrorCode status = U_ZERO_ERROR;
    c->setTime(date.secondsSince1970 * kMillis, status);
    return c;
  }
};

Calendar::Calendar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Calendar::Calendar(const Calendar& other)
    : impl_(std::make_unique<Impl>(Impl{std::unique_ptr<icu::Calendar>(other.impl_->calendar->clone())})) {}
Calendar& Calendar::operator=(const Calendar& other) {
  // Assigning a calendar to itself is skipped; otherwise the other's ICU calendar is cloned, so
  // the two share nothing afterwards.
  if (this != &other) impl_->calendar.reset(other.impl_->calendar->clone());
  return *this;
}
Calendar::~Calendar() = default;

Calendar Calendar::current() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> c(
      icu::Calendar::createInstance(icu::TimeZone::detectHostTimeZone(), icu::Locale::getDefault(), status));
  // If ICU cannot build the default locale's calendar, a Gregorian one takes its place, so impl_
  // holds a calendar.
  if (U_FAILURE(status) || !c) return gregorian();
  return Calendar(std::make_unique<Impl>(Impl{std::move(c)}));
}

Calendar Calendar::gregorian() {
  UErrorCode status = U_ZERO_ERROR;
  auto c = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::detectHostTimeZone(),
                                                    icu::Locale::getDefault(), status);
  return Calendar(std::make_unique<Impl>(Impl{std::move(c)}));
}

int Calendar::firstWeekday() const {
  UErrorCode status = U_ZERO_ERROR;
  return impl_->calendar->getFirstDayOfWeek(status);
}

void Calendar::setFirstWeekday(int weekday) {
  impl_->calendar->setFirstDayOfWeek(static_cast<UCalendarDaysOfWeek>(weekday));
}

Calendar::Components Calendar::components(pf::Date date) const {
  auto c = impl_->at(date);
  UErrorCode status = U_ZERO_ERROR;
  Components out;
  // The extended year is one running count without eras. date() sets the same field, so a year
  // read here can be handed back to it.
  out.year = c->get(UCAL_EXTENDED_YEAR, status);
  // ICU counts months from 0, so January is 0 there and 1 here; date() takes the 1 off again.
  out.month = c->get(UCAL_MONTH, status) + 1;
  out.day = c->get(UCAL_DATE, status);
  out.hour = c->get(UCAL_HOUR_OF_DAY, status);
  out.minute = c->get(UCAL_MINUTE, status);
  out.second = c->get(UCAL_SECOND, status);
  out.weekday = c->get(UCAL_DAY_OF_WEEK, status);
  out.weekOfYear = c->get(UCAL_WEEK_OF_YEAR, status);
  return out;
}

// Seconds, minutes and hours come from elapsed time: 90 seconds is 1 minute, and -90 seconds is
// -1. Days, months and years follow the calendar instead, so noon to noon across a 23-hour day
// still counts as 1 day, where dividing by 86400 would give 0. An ICU failure gives 0.
std::int64_t Calendar::difference(Unit unit, pf::Date from, pf::Date to) const {
  double seconds = to.secondsSince1970 - from.secondsSince1970;
  switch (unit) {
    case Unit::Second: return static_cast<std::int64_t>(std::trunc(seconds));
    case Unit::Minute: return static_cast<std::int64_t>(std::trunc(seconds / 60));
    case Unit::Hour: return static_cast<std::int64_t>(std::trunc(seconds / 3600));
    default: break;
  }
  auto c = impl_->at(from);
  UErrorCode status = U_ZERO_ERROR;
  std::int64_t n = c->fieldDifference(to.secondsSince1970 * kMillis, fieldOf(unit), status);
  return U_FAILURE(status) ? 0 : n;
}

pf::Date Calendar::adding(Unit unit, std::int64_t n, pf::Date date) const {
  auto c = impl_->at(date);
  UErrorCode status = U_ZERO_ERROR;
  // ICU pins the day when the target month is shorter: 31 January plus one month gives the last
  // day of February.
  c->add(fieldOf(unit), static_cast<int32_t>(n), status);
  return pf::Date{c->getTime(status) / kMillis};
}

std::optional<pf::Date> Calendar::date(int year, int month, int day) const {
  std::unique_ptr<icu::Calendar> c(impl_->calendar->clone());
  // Clearing drops the clone's time of day, so the fields set below mean midnight.
  c->clear();
  // Without this, 30 February would roll over into March. The flag is set on the clone alone, so
  // other operations stay lenient.
  c->setLenient(false);
  c->set(UCAL_EXTENDED_YEAR, year);
  c->set(UCAL_MONTH, month - 1);
  c->set(UCAL_DATE, day);
  UErrorCode status = U_ZERO_ERROR;
  // set() only records the fields; they are checked and combined here, so this is where a day that
  // does not exist shows up.
  UDate ms = c->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return pf::Date{ms / kMillis};
}

pf::Date Calendar::startOfDay(pf::Date date) const {
  Components parts = components(date);
  // When date() finds no such midnight, the input comes back unchanged, time of day included.
  return this->date(parts.year, parts.month, parts.day).value_or(date);
}

pf::Date Calendar::startOfWeek(pf::Date date) const {
  // Days since the week began, with 7 added to keep the remainder from going negative. With Monday
  // (2) first, a Sunday (1) gives (1 - 2 + 7) % 7 = 6, and a Monday gives 0.
  int back = (components(date).weekday - firstWeekday() + 7) % 7;
  return startOfDay(adding(Unit::Day, -back, date));
}

int Calendar::daysInMonth(pf::Date date) const {
  auto c = impl_->at(date);
  UErrorCode status = U_ZERO_ERROR;
  // The maximum for this very month, so February gives 28 or 29 by its year.
  return c->getActualMaximum(UCAL_DATE, status);
}

struct DateFormatter::Impl {
  std::unique_ptr<icu::SimpleDateFormat> formatter;
};

DateFormatter::DateFormatter() : impl_(std::make_unique<Impl>()) {
  UErrorCode status = U_ZERO_ERROR;
  // The empty pattern is a placeholder until the first format call or accepted parse sets one.
  impl_->formatter = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(), icu::Locale::getDefault(), status);
  // The formatter takes ownership of the new time zone object.
  impl_->formatter->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
  impl_->formatter->setLenient(false);
}

DateFormatter::~DateFormatter() = default;

std::string DateFormatter::format(std::string_view pattern, pf::Date date) {
  pf::MutexLock lock(mutex_);
  impl_->formatter->applyPattern(unicode(pattern));
  icu::UnicodeString text;
  impl_->formatter->format(date.secondsSince1970 * kMillis, text);
  return utf8(text);
}

std::optional<pf::Date> DateFormatter::parse(std::string_view pattern, std::string_view text) {
  // Runs before the lock and before ICU sees the text, so a text refused here leaves the pattern
  // in force as it was.
  if (internal::hasOverlongDigitRun(text)) return std::nullopt;
  pf::MutexLock lock(mutex_);
  impl_->formatter->applyPattern(unicode(pattern));
  icu::UnicodeString input = unicode(text);
  icu::ParsePosition position(0);
  UDate ms = impl_->formatter->parse(input, position);
  // ICU stops quietly at the first character it does not need, so the end position is checked too.
  // With "yyyy-MM-dd", the text "2024-01-02x" stops at 10 of 11 and gives nothing.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  return pf::Date{ms / kMillis};
}

std::string DateFormatter::format(Style dateStyle, Style timeStyle, pf::Date date) {
  auto style = [](Style s) {
    switch (s) {
      case Style::None: return icu::DateFormat::kNone;
      case Style::Short: return icu::DateFormat::kShort;
      case Style::Medium: return icu::DateFormat::kMedium;
      case Style::Long: return icu::DateFormat::kLong;
      case Style::Full: return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
  };
  // This formatter serves only to look up the locale's pattern for the styles, and being local it
  // needs no lock. The text itself comes from the shared formatter, so pattern() reports the
  // styled pattern afterwards.
  std::unique_ptr<icu::DateFormat> styled(
      icu::DateFormat::createDateTimeInstance(style(dateStyle), style(timeStyle), icu::Locale::getDefault()));
  icu::UnicodeString pattern;
  if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(styled.get())) simple->toPattern(pattern);
  // Two None styles must print nothing, whatever pattern ICU supplied for them.
  if (dateStyle == Style::None && timeStyle == Style::None) pattern.remove();
  pf::MutexLock lock(mutex_);
  impl_->formatter->applyPattern(pattern);
  icu::UnicodeString text;
  impl_->formatter->format(date.secondsSince1970 * kMillis, text);
  return utf8(text);
}

std::string DateFormatter::pattern() {
  pf::MutexLock lock(mutex_);
  icu::UnicodeString text;
  impl_->formatter->toPattern(text);
  return utf8(text);
}

}  // namespace auth

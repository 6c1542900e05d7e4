// RFC 3339 date-times to Unix seconds and back, over the proleptic Gregorian calendar.
#include "commands/updater/publication_time.hpp"

#include <fmt/format.h>

namespace vexorant::commands::updater {

namespace {

// Converts between date-time text and Unix seconds by way of a day count. Parsing walks one
// position through the text with small readers, checks the field ranges only after the whole text
// has matched, then turns the date into days and subtracts the zone offset. Formatting splits the
// seconds into a day and a rest and turns the day back into a date. The two date conversions are
// inverses and must keep the same epoch shift and March-based year.
constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end of a year.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so a negative year is shifted first to round down: year -1
  // gives era -1 and year_of_era 399. Parsing reaches this with January or February of year 0000.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  // With March as month 0, (153 * m + 2) / 5 gives the days before month m: 0 for March, 31 for
  // April, 61 for May.
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01. For
  // 2025-03-01: era 5, day_of_era 9131, so 730485 + 9131 - 719468 = 20148.
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  // Rounds down for negative days too, so day_of_era stays within 0 to 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999 gives year 399, where a plain division would give 400.
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned month_index = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const unsigned month = month_index < 10 ? month_index + 3 : month_index - 9;
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(std::int64_t year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1 to 12, as it indexes the table unchecked.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Reads exactly `count` decimal digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, std::size_t count, unsigned& out) {
  // On failure the position stays where it was, though `out` may hold a partial number; callers
  // give up on the first false.
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  pos += count;
  return true;
}

bool literal(std::string_view text, std::size_t& pos, char expected) {
  if (pos >= text.size() || text[pos] != expected) return false;
  ++pos;
  return true;
}

}  // namespace

std::expected<std::int64_t, std::string> parse_rfc3339_seconds(std::string_view text) {
  const auto invalid = [] { return std::unexpected(std::string("not an RFC 3339 date-time")); };
  std::size_t pos = 0;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(text, pos, 4, year) || !literal(text, pos, '-') || !digits(text, pos, 2, month) ||
      !literal(text, pos, '-') || !digits(text, pos, 2, day)) {
    return invalid();
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return invalid();
  ++pos;
  if (!digits(text, pos, 2, hour) || !literal(text, pos, ':') || !digits(text, pos, 2, minute) ||
      !literal(text, pos, ':') || !digits(text, pos, 2, second)) {
    return invalid();
  }
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t fraction_start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    // A dot must be followed by at least one digit, so "16:30:00.Z" is refused.
    if (pos == fraction_start) return invalid();
  }
  std::int64_t offset_seconds = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    ++pos;
    unsigned offset_hours = 0, offset_minutes = 0;
    if (!digits(text, pos, 2, offset_hours) || !literal(text, pos, ':') || !digits(text, pos, 2, offset_minutes) ||
        offset_hours > 23 || offset_minutes > 59) {
      return invalid();
    }
    offset_seconds = (static_cast<std::int64_t>(offset_hours) * 60 + offset_minutes) * 60;
    // The sign covers hours and minutes together: "-03:30" is -12600 seconds.
    if (negative) offset_seconds = -offset_seconds;
  } else {
    return invalid();
  }
  if (pos != text.size()) return invalid();
  // The month test comes first because the short circuit keeps days_in_month from indexing outside
  // its table.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return invalid();
  }
  const std::int64_t local = days_from_civil(year, month, day) * kSecondsPerDay +
                             (static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second;
  // Local time runs ahead of UTC by the offset, hence the subtraction: 16:30 at +08:00 is
  // 1740846600 - 28800 = 1740817800.
  return local - offset_seconds;
}

std::string format_utc_rfc3339(std::int64_t unix_seconds) {
  std::int64_t days = unix_seconds / kSecondsPerDay;
  std::int64_t rest = unix_seconds % kSecondsPerDay;
  // Before 1970 the remainder is negative, so a day is borrowed: -1 becomes day -1 with rest
  // 86399, which prints as 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", date.year, date.month, date.day, rest / 3600,
                     rest % 3600 / 60, rest % 60);
}

}  // namespace vexorant::commands::updater

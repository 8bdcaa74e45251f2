// The publish time: a local date and time of day written in one of four styles and for one of six
// selections of fields, following the user's choice of a 12-hour or a 24-hour clock.
//
// A date-time travels as an automation date: days since 30 December 1899 at midnight, with the
// time of day as the fraction. Before 1899-12-30 the value is negative and its fraction still
// counts forward from midnight of the day named by the whole part (-1.25 is 1899-12-29 06:00).
// Texts are code page 936.
#pragma once

#include <optional>
#include <string_view>

#include "text/text.h"

namespace qv {

struct CalendarTime {
  int year = 0;  // 100 to 9999
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;

  friend bool operator==(const CalendarTime&, const CalendarTime&) = default;
};

// Calendar fields of an automation date, rounded to the nearest second (half a second or more
// moves on to the next second, and on to the next day). Nothing for a value outside the years
// 100 to 9999, or not a number.
std::optional<CalendarTime> AutomationDateToCalendar(double date);

// The automation date of calendar fields; nothing when a field is out of range (the year outside
// 100 to 9999, a day the month does not have, an hour above 23, ...).
std::optional<double> CalendarToAutomationDate(const CalendarTime& time);

// The current local time, to the second.
double NowAsAutomationDate();

// Whether the user's locale is set to a 24-hour clock, read from the locale's own time format
// (LC_TIME of the environment; the "C" locale and an unreadable locale count as 24-hour).
bool Uses24HourClock();

// The rule behind Uses24HourClock for one strftime time format ("%H:%M:%S" -> true,
// "%r" or "%I:%M:%S %p" -> false): the first conversion that names an hour decides; a format
// with none counts as 24-hour.
bool TimeFormatUses24HourClock(std::string_view strftimeFormat);

// style: 0 Chinese characters, 1 dashes and colons, 2 slashes, 3 digits only (others: 0).
// part: 0 date and time (also every value not listed), 1 date, 2 month and day, 3 time,
// 4 hour and minute, 5 minute and second. time: the current local time when not given.
// Empty when the time cannot be converted.
Text FormatDateTime(std::optional<double> time = std::nullopt, int style = 0, int part = 0);
// The same with the clock choice given instead of read from the locale.
Text FormatDateTime(std::optional<double> time, int style, int part, bool use24HourClock);

// The date-time written with a date picture (yyyy, yy, y, MM, M, dd, d) and a time picture
// (HH, H, hh, h, mm, m, ss, s), joined by one space and trimmed of ASCII and full-width spaces.
// Any other character, a double-byte character, and text in single quotes is copied unchanged.
// A picture shorter than 3 bytes, or one whose output would not fit in 49 bytes, gives an empty
// half. Empty when the time cannot be converted.
Text FormatWithPictures(double time, std::string_view datePicture, std::string_view timePicture);

}  // namespace qv

#include "backend/publish_time.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <langinfo.h>
#include <locale.h>
#endif

namespace qv {

namespace {

// Code page 936 bytes of the characters in the style 0 pictures. Kept as separate literals so
// that a following letter is never read as part of a hex escape.
#define QV_YEAR "\xC4\xEA"    // 年
#define QV_MONTH "\xD4\xC2"   // 月
#define QV_DAY "\xC8\xD5"     // 日
#define QV_HOUR "\xCA\xB1"    // 时
#define QV_MINUTE "\xB7\xD6"  // 分
#define QV_SECOND "\xC3\xEB"  // 秒

struct StylePictures {
  std::string_view date;
  std::string_view time;
  std::string_view monthDay;
  std::string_view hourMinute;
  std::string_view minuteSecond;
};

constexpr StylePictures kStyles[4] = {
    {"yyyy" QV_YEAR "MM" QV_MONTH "dd" QV_DAY, "hh" QV_HOUR "mm" QV_MINUTE "ss" QV_SECOND,
     "MM" QV_MONTH "dd" QV_DAY, "hh" QV_HOUR "mm" QV_MINUTE, "mm" QV_MINUTE "ss" QV_SECOND},
    {"yyyy-MM-dd", "hh:mm:ss", "MM-dd", "hh:mm", "mm:ss"},
    {"yyyy/MM/dd", "hh/mm/ss", "MM/dd", "hh/mm", "mm/ss"},
    {"yyyyMMdd", "hhmmss", "MMdd", "hhmm", "mmss"},
};

#undef QV_YEAR
#undef QV_MONTH
#undef QV_DAY
#undef QV_HOUR
#undef QV_MINUTE
#undef QV_SECOND

constexpr long long kSecondsPerDay = 86400;
// The platform writes a picture into a buffer of 50 bytes, the last one for the ending zero.
constexpr std::size_t kMaxHalfLength = 49;

bool IsLeadByte(unsigned char c) { return c >= 0x80; }

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
constexpr long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, long long& year, unsigned& month, unsigned& day) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<long long>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

constexpr long long kEpochDays = DaysFromCivil(1899, 12, 30);

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

void AppendNumber(Text& out, int value, int minDigits) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < minDigits) out.append(minDigits - digits.size(), '0');
  out += digits;
}

// Writes one picture; nothing when the result would not fit the platform's buffer.
std::optional<Text> FormatPicture(const CalendarTime& t, std::string_view picture, bool isDate) {
  Text out;
  std::size_t i = 0;
  const std::size_t n = picture.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(picture[i]);
    if (IsLeadByte(c)) {  // a double-byte character is copied whole; its second byte is no letter
      out += picture.substr(i, i + 1 < n ? 2 : 1);
      i += 2;
      continue;
    }
    if (c == '\'') {  // quoted text is copied; '' inside it stands for one quote
      ++i;
      while (i < n) {
        if (picture[i] == '\'') {
          if (i + 1 < n && picture[i + 1] == '\'') {
            out += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        const std::size_t width =
            IsLeadByte(static_cast<unsigned char>(picture[i])) && i + 1 < n ? 2 : 1;
        out += picture.substr(i, width);
        i += width;
      }
      continue;
    }
    std::size_t run = 1;
    while (i + run < n && picture[i + run] == picture[i]) ++run;
    const int count = static_cast<int>(run);
    bool written = true;
    if (isDate) {
      switch (c) {
        case 'd':
          if (count <= 2)
            AppendNumber(out, t.day, count);
          else
            written = false;
          break;
        case 'M':
          if (count <= 2)
            AppendNumber(out, t.month, count);
          else
            written = false;
          break;
        case 'y':
          if (count <= 2)
            AppendNumber(out, t.year % 100, count);
          else
            AppendNumber(out, t.year, 4);
          break;
        default:
          written = false;
      }
    } else {
      const int digits = count >= 2 ? 2 : 1;
      switch (c) {
        case 'H':
          AppendNumber(out, t.hour, digits);
          break;
        case 'h':
          AppendNumber(out, t.hour % 12 == 0 ? 12 : t.hour % 12, digits);
          break;
        case 'm':
          AppendNumber(out, t.minute, digits);
          break;
        case 's':
          AppendNumber(out, t.second, digits);
          break;
        default:
          written = false;
      }
    }
    if (!written) out += picture.substr(i, run);
    i += run;
  }
  if (out.size() > kMaxHalfLength) return std::nullopt;
  return out;
}

// Removes ASCII spaces and full-width spaces (A1 A1) from both ends, stepping over double-byte
// characters whole.
Text TrimSpaces(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last byte that is not a space
  bool seenText = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t width = IsLeadByte(c) && i + 1 < s.size() ? 2 : 1;
    const bool space =
        c == ' ' || (width == 2 && c == 0xA1 && static_cast<unsigned char>(s[i + 1]) == 0xA1);
    if (!space) {
      if (!seenText) begin = i;
      seenText = true;
      end = i + width;
    }
    i += width;
  }
  return seenText ? Text(s.substr(begin, end - begin)) : Text();
}

// Every "hh" becomes "HH", stepping over double-byte characters.
Text To24HourPicture(std::string_view picture) {
  Text out;
  std::size_t i = 0;
  while (i < picture.size()) {
    const auto c = static_cast<unsigned char>(picture[i]);
    if (IsLeadByte(c)) {
      out += picture.substr(i, 2);
      i += 2;
    } else if (c == 'h' && i + 1 < picture.size() && picture[i + 1] == 'h') {
      out += "HH";
      i += 2;
    } else {
      out += picture[i];
      ++i;
    }
  }
  return out;
}

}  // namespace

std::optional<CalendarTime> AutomationDateToCalendar(double date) {
  // Far outside the years 100 to 9999; also keeps the conversions below in range.
  if (!std::isfinite(date) || std::fabs(date) > 1e8) return std::nullopt;
  const double whole = std::trunc(date);
  long long day = static_cast<long long>(whole);
  // Before 1899-12-30 the fraction still counts forward from midnight of that day.
  long long seconds = std::llround(std::fabs(date - whole) * kSecondsPerDay);
  if (seconds >= kSecondsPerDay) {
    seconds -= kSecondsPerDay;
    ++day;
  }
  long long year;
  unsigned month;
  unsigned dayOfMonth;
  CivilFromDays(day + kEpochDays, year, month, dayOfMonth);
  if (year < 100 || year > 9999) return std::nullopt;
  CalendarTime t;
  t.year = static_cast<int>(year);
  t.month = static_cast<int>(month);
  t.day = static_cast<int>(dayOfMonth);
  t.hour = static_cast<int>(seconds / 3600);
  t.minute = static_cast<int>(seconds / 60 % 60);
  t.second = static_cast<int>(seconds % 60);
  return t;
}

std::optional<double> CalendarToAutomationDate(const CalendarTime& t) {
  if (t.year < 100 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > DaysInMonth(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
      t.minute > 59 || t.second < 0 || t.second > 59) {
    return std::nullopt;
  }
  const long long days =
      DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) -
      kEpochDays;
  const double fraction =
      static_cast<double>(t.hour * 3600 + t.minute * 60 + t.second) / kSecondsPerDay;
  return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

double NowAsAutomationDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  CalendarTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second stays in its minute
  return CalendarToAutomationDate(t).value_or(0.0);
}

bool TimeFormatUses24HourClock(std::string_view format) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    // glibc flags and field width, then the E and O modifiers.
    while (i < format.size() &&
           (std::string_view("_-0^#").find(format[i]) != std::string_view::npos ||
            (format[i] >= '0' && format[i] <= '9'))) {
      ++i;
    }
    if (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;
    if (i >= format.size()) break;
    switch (format[i]) {
      case 'H':
      case 'k':
      case 'T':
      case 'R':
        return true;
      case 'I':
      case 'l':
      case 'r':
        return false;
      default:
        break;  // "%%" and conversions without an hour
    }
  }
  return true;
}

bool Uses24HourClock() {
#if defined(_WIN32)
  char value[4] = {};
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, value, 4) == 0) return false;
  return std::atoi(value) == 1;
#else
  // The user's locale is what the environment names, whatever the program set for itself. The
  // answer is kept for as long as those variables stay the same: glibc's newlocale loses a little
  // memory on every call while LOCPATH is set, and the publishing run asks once per article.
  std::string environment;
  for (const char* name : {"LOCPATH", "LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(name);
    environment += value == nullptr ? std::string(1, '\x01') : std::string(value);
    environment += '\0';
  }
  static std::mutex cacheMutex;
  static std::string cachedEnvironment;
  static bool cachedAnswer = true;
  std::lock_guard lock(cacheMutex);
  if (!cachedEnvironment.empty() && cachedEnvironment == environment) return cachedAnswer;
  bool answer = true;  // an unusable locale counts as the "C" locale
  locale_t userLocale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  if (userLocale != static_cast<locale_t>(nullptr)) {
    answer = TimeFormatUses24HourClock(nl_langinfo_l(T_FMT, userLocale));
    freelocale(userLocale);
  }
  cachedEnvironment = environment;
  cachedAnswer = answer;
  return answer;
#endif
}

Text FormatDateTime(std::optional<double> time, int style, int part) {
  return FormatDateTime(time, style, part, Uses24HourClock());
}

Text FormatDateTime(std::optional<double> time, int style, int part, bool use24HourClock) {
  const double value = time ? *time : NowAsAutomationDate();
  if (style < 0 || style > 3) style = 0;
  const StylePictures& pictures = kStyles[style];
  std::string_view datePicture;
  std::string_view timePicture;
  switch (part) {
    case 1:
      datePicture = pictures.date;
      break;
    case 2:
      datePicture = pictures.monthDay;
      break;
    case 3:
      timePicture = pictures.time;
      break;
    case 4:
      timePicture = pictures.hourMinute;
      break;
    case 5:
      timePicture = pictures.minuteSecond;
      break;
    default:
      datePicture = pictures.date;
      timePicture = pictures.time;
      break;
  }
  if (use24HourClock) return FormatWithPictures(value, datePicture, To24HourPicture(timePicture));
  return FormatWithPictures(value, datePicture, timePicture);
}

Text FormatWithPictures(double time, std::string_view datePicture, std::string_view timePicture) {
  const std::optional<CalendarTime> fields = AutomationDateToCalendar(time);
  if (!fields) return Text();
  Text date;
  Text timeText;
  if (datePicture.size() >= 3) date = FormatPicture(*fields, datePicture, true).value_or(Text());
  if (timePicture.size() >= 3) {
    timeText = FormatPicture(*fields, timePicture, false).value_or(Text());
  }
  return TrimSpaces(date + " " + timeText);
}

}  // namespace qv

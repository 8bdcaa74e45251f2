#include "backend/publish_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

// glibc's newlocale loses its copy of LOCPATH on every call while LOCPATH is set; the 12-hour
// test has to set it to reach a locale of its own.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:__argz_create_sep\nleak:__argz_add_sep\n";
}

namespace qv {
namespace {

// Code page 936 bytes of the style 0 characters (checked against iconv -t CP936).
#define NIAN "\xC4\xEA"  // 年
#define YUE "\xD4\xC2"   // 月
#define RI "\xC8\xD5"    // 日
#define SHI "\xCA\xB1"   // 时
#define FEN "\xB7\xD6"   // 分
#define MIAO "\xC3\xEB"  // 秒

double At(int year, int month, int day, int hour, int minute, int second) {
  const std::optional<double> date =
      CalendarToAutomationDate(CalendarTime{year, month, day, hour, minute, second});
  EXPECT_TRUE(date.has_value()) << year << "-" << month << "-" << day;
  return date.value_or(std::numeric_limits<double>::quiet_NaN());
}

// 7 March 2021, 14:05:09.
const double kMoment = 44262.0 + (14 * 3600 + 5 * 60 + 9) / 86400.0;

TEST(PublishTime, TheMomentConvertsBothWays) {
  EXPECT_DOUBLE_EQ(At(2021, 3, 7, 14, 5, 9), kMoment);
  EXPECT_EQ(AutomationDateToCalendar(kMoment), (CalendarTime{2021, 3, 7, 14, 5, 9}));
}

struct Row {
  int style;
  int part;
  const char* expected;
};

TEST(PublishTime, StylesAndPartsOnA24HourClock) {
  const std::vector<Row> table = {
      {1, 0, "2021-03-07 14:05:09"},
      {0, 0, "2021" NIAN "03" YUE "07" RI " 14" SHI "05" FEN "09" MIAO},
      {2, 0, "2021/03/07 14/05/09"},
      {3, 0, "20210307 140509"},
      {1, 1, "2021-03-07"},
      {1, 2, "03-07"},
      {1, 3, "14:05:09"},
      {1, 4, "14:05"},
      {1, 5, "05:09"},
      {3, 4, "1405"},
      {4, 0, "2021" NIAN "03" YUE "07" RI " 14" SHI "05" FEN "09" MIAO},
      {1, 9, "2021-03-07 14:05:09"},
      // More of the same rules.
      {0, 1, "2021" NIAN "03" YUE "07" RI},
      {0, 2, "03" YUE "07" RI},
      {0, 3, "14" SHI "05" FEN "09" MIAO},
      {0, 4, "14" SHI "05" FEN},
      {0, 5, "05" FEN "09" MIAO},
      {2, 2, "03/07"},
      {2, 4, "14/05"},
      {3, 1, "20210307"},
      {3, 2, "0307"},
      {3, 3, "140509"},
      {3, 5, "0509"},
      {-1, 0, "2021" NIAN "03" YUE "07" RI " 14" SHI "05" FEN "09" MIAO},
      {100, 1, "2021" NIAN "03" YUE "07" RI},
      {1, -1, "2021-03-07 14:05:09"},
      {1, 6, "2021-03-07 14:05:09"},
  };
  for (const Row& row : table) {
    EXPECT_EQ(FormatDateTime(kMoment, row.style, row.part, true), row.expected)
        << "style " << row.style << " part " << row.part;
  }
}

TEST(PublishTime, TwelveHourClock) {
  EXPECT_EQ(FormatDateTime(kMoment, 1, 0, false), "2021-03-07 02:05:09");
  EXPECT_EQ(FormatDateTime(At(2021, 3, 7, 12, 0, 0), 1, 0, false), "2021-03-07 12:00:00");
  EXPECT_EQ(FormatDateTime(At(2021, 3, 7, 0, 0, 0), 1, 0, false), "2021-03-07 12:00:00");
  EXPECT_EQ(FormatDateTime(At(2021, 3, 7, 0, 0, 0), 1, 0, true), "2021-03-07 00:00:00");
  EXPECT_EQ(FormatDateTime(At(2021, 3, 7, 23, 59, 59), 1, 3, false), "11:59:59");
  EXPECT_EQ(FormatDateTime(At(2021, 3, 7, 1, 2, 3), 1, 3, false), "01:02:03");
  EXPECT_EQ(FormatDateTime(kMoment, 0, 0, false),
            "2021" NIAN "03" YUE "07" RI " 02" SHI "05" FEN "09" MIAO);
  EXPECT_EQ(FormatDateTime(kMoment, 3, 4, false), "0205");
  // Part 5 holds no hour: the clock changes nothing.
  for (int style = 0; style < 4; ++style) {
    EXPECT_EQ(FormatDateTime(kMoment, style, 5, false), FormatDateTime(kMoment, style, 5, true));
    EXPECT_EQ(FormatDateTime(kMoment, style, 1, false), FormatDateTime(kMoment, style, 1, true));
  }
}

TEST(PublishTime, ValuesBefore1900) {
  struct Case {
    double date;
    CalendarTime fields;
  };
  const std::vector<Case> table = {
      {0.0, {1899, 12, 30, 0, 0, 0}},     {-1.0, {1899, 12, 29, 0, 0, 0}},
      {-1.25, {1899, 12, 29, 6, 0, 0}},   {-2.75, {1899, 12, 28, 18, 0, 0}},
      {1.5, {1899, 12, 31, 12, 0, 0}},    {2.0, {1900, 1, 1, 0, 0, 0}},
      {60.0, {1900, 2, 28, 0, 0, 0}},     {61.0, {1900, 3, 1, 0, 0, 0}},
      {-36522.0, {1800, 1, 1, 0, 0, 0}},  {-657434.0, {100, 1, 1, 0, 0, 0}},
      {-657434.5, {100, 1, 1, 12, 0, 0}}, {2958465.0, {9999, 12, 31, 0, 0, 0}},
  };
  for (const Case& c : table) {
    EXPECT_EQ(AutomationDateToCalendar(c.date), c.fields) << c.date;
    EXPECT_EQ(CalendarToAutomationDate(c.fields), c.date) << c.date;
  }
  // Between -1 and 0 the day is 1899-12-30 itself, as between 0 and 1.
  EXPECT_EQ(AutomationDateToCalendar(-0.5), (CalendarTime{1899, 12, 30, 12, 0, 0}));
  EXPECT_EQ(FormatDateTime(-1.25, 1, 0, true), "1899-12-29 06:00:00");
  EXPECT_EQ(FormatDateTime(-657434.0, 3, 0, true), "01000101 000000");
}

TEST(PublishTime, RoundsToTheNearestSecondAndCarriesIntoTheNextDay) {
  const double second = 1.0 / 86400.0;
  EXPECT_EQ(AutomationDateToCalendar(kMoment + 0.49 * second),
            (CalendarTime{2021, 3, 7, 14, 5, 9}));
  EXPECT_EQ(AutomationDateToCalendar(kMoment + 0.51 * second),
            (CalendarTime{2021, 3, 7, 14, 5, 10}));
  EXPECT_EQ(AutomationDateToCalendar(44262.0 - 0.2 * second), (CalendarTime{2021, 3, 7, 0, 0, 0}));
  EXPECT_EQ(AutomationDateToCalendar(At(2021, 12, 31, 23, 59, 59) + 0.6 * second),
            (CalendarTime{2022, 1, 1, 0, 0, 0}));
  // Before 1899-12-30 the fraction is a time of day counted forward, so it carries forward too.
  // -1.9999977 is 1899-12-29 at 23:59:59.8, which rounds to midnight of 1899-12-30.
  EXPECT_EQ(AutomationDateToCalendar(-1.0 - (1.0 - 0.2 * second)),
            (CalendarTime{1899, 12, 30, 0, 0, 0}));
  EXPECT_EQ(AutomationDateToCalendar(-1.0 - (1.0 - 0.6 * second)),
            (CalendarTime{1899, 12, 29, 23, 59, 59}));
}

TEST(PublishTime, OutsideTheYears100To9999FormatsNothing) {
  const double second = 1.0 / 86400.0;
  // 2958466 - 0.1 s rounds up into the year 10000.
  for (double date :
       {-657435.0, -657435.5, 2958466.0, 2958466.0 - 0.1 * second, -1e9, 1e9, 1e300,
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(AutomationDateToCalendar(date).has_value()) << date;
    EXPECT_EQ(FormatDateTime(date, 1, 0, true), "") << date;
    EXPECT_EQ(FormatWithPictures(date, "yyyy", "HH:mm"), "") << date;
  }
  // The last second of 9999 is still inside.
  EXPECT_EQ(FormatDateTime(2958465.0 + 86399 * second, 1, 0, true), "9999-12-31 23:59:59");
}

TEST(PublishTime, CalendarFieldsAreChecked) {
  EXPECT_TRUE(CalendarToAutomationDate({2020, 2, 29, 0, 0, 0}).has_value());
  EXPECT_TRUE(CalendarToAutomationDate({2000, 2, 29, 0, 0, 0}).has_value());
  const std::vector<CalendarTime> bad = {
      {2021, 2, 29, 0, 0, 0}, {1900, 2, 29, 0, 0, 0}, {2021, 13, 1, 0, 0, 0},
      {2021, 0, 1, 0, 0, 0},  {2021, 4, 31, 0, 0, 0}, {2021, 1, 0, 0, 0, 0},
      {2021, 1, 1, 24, 0, 0}, {2021, 1, 1, 0, 60, 0}, {2021, 1, 1, 0, 0, 60},
      {2021, 1, 1, -1, 0, 0}, {99, 12, 31, 0, 0, 0},  {10000, 1, 1, 0, 0, 0},
  };
  for (const CalendarTime& t : bad) {
    EXPECT_FALSE(CalendarToAutomationDate(t).has_value())
        << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute << ":"
        << t.second;
  }
}

TEST(PublishTime, RoundTripAcrossTheWholeRange) {
  int checked = 0;
  for (int year = 100; year <= 9999; year += 37) {
    for (int month = 1; month <= 12; month += 5) {
      for (int day : {1, 15, 28}) {
        const CalendarTime t{year, month, day, (year + day) % 24, (month * 7) % 60, year % 60};
        const std::optional<double> date = CalendarToAutomationDate(t);
        ASSERT_TRUE(date.has_value());
        EXPECT_EQ(AutomationDateToCalendar(*date), t) << year << "-" << month << "-" << day;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 2000);
  // Consecutive days are one apart across month, year and century ends (1900 and 2100 are not
  // leap years, 2000 is).
  for (const auto& [a, b] : std::vector<std::pair<CalendarTime, CalendarTime>>{
           {{1900, 2, 28, 0, 0, 0}, {1900, 3, 1, 0, 0, 0}},
           {{2000, 2, 28, 0, 0, 0}, {2000, 2, 29, 0, 0, 0}},
           {{2100, 2, 28, 0, 0, 0}, {2100, 3, 1, 0, 0, 0}},
           {{1999, 12, 31, 0, 0, 0}, {2000, 1, 1, 0, 0, 0}},
       }) {
    EXPECT_EQ(*CalendarToAutomationDate(b) - *CalendarToAutomationDate(a), 1.0);
  }
}

TEST(PublishTime, PicturesShorterThanThreeBytesGiveAnEmptyHalf) {
  EXPECT_EQ(FormatWithPictures(kMoment, "yyyy-MM-dd", "HH:mm:ss"), "2021-03-07 14:05:09");
  EXPECT_EQ(FormatWithPictures(kMoment, "yy", "HH:mm:ss"), "14:05:09");
  EXPECT_EQ(FormatWithPictures(kMoment, "yyyy-MM-dd", "ss"), "2021-03-07");
  EXPECT_EQ(FormatWithPictures(kMoment, "", ""), "");
  EXPECT_EQ(FormatWithPictures(kMoment, "yyy", "HHm"), "2021 145");
}

TEST(PublishTime, PictureLetters) {
  const double early = At(2021, 3, 7, 4, 5, 9);
  EXPECT_EQ(FormatWithPictures(early, "d/M/y", "H:m:s"), "7/3/21 4:5:9");
  EXPECT_EQ(FormatWithPictures(early, "dd.MM.yy", "HH.mm.ss"), "07.03.21 04.05.09");
  EXPECT_EQ(FormatWithPictures(kMoment, "yyyy", "h:mm"), "2021 2:05");
  EXPECT_EQ(FormatWithPictures(kMoment, "yyyy", "hh:mm"), "2021 02:05");
  // Letters of the other half, and letters with no meaning, are copied.
  EXPECT_EQ(FormatWithPictures(kMoment, "yyyy hh", "HH dd"), "2021 hh 14 dd");
  EXPECT_EQ(FormatWithPictures(kMoment, "ddd MMM", "tt x"), "ddd MMM tt x");
  // Quoted text is copied; two quotes inside it stand for one.
  EXPECT_EQ(FormatWithPictures(kMoment, "'yyyy' yyyy", "'It''s' HH"), "yyyy 2021 It's 14");
  // Year 100 has four digits.
  EXPECT_EQ(FormatWithPictures(-657434.0, "yyyy", "HHmm"), "0100 0000");
}

TEST(PublishTime, DoubleByteCharactersAreNeverReadAsLetters) {
  // 乨 (81 64), 乵 (81 6D), 亂 (81 79), 乭 (81 68): second bytes that are the letters d, m, y, h.
  EXPECT_EQ(FormatWithPictures(kMoment, "yyyy\x81\x64\x81\x79", "HH\x81\x6D\x81\x68"),
            "2021\x81\x64\x81\x79 14\x81\x6D\x81\x68");
  EXPECT_EQ(FormatDateTime(kMoment, 0, 4, true), "14" SHI "05" FEN);
}

TEST(PublishTime, HalvesAreTrimmedOfAsciiAndFullWidthSpaces) {
  EXPECT_EQ(FormatWithPictures(kMoment, " \xA1\xA1yyyy", "HH \xA1\xA1 "), "2021 14");
  EXPECT_EQ(FormatWithPictures(kMoment, "yyyy\xA1\xA1MM", "  "),
            "2021\xA1\xA1"
            "03");
  // 啊 (B0 A1) ends in the byte A1; only the full-width space after it goes.
  EXPECT_EQ(FormatWithPictures(kMoment, "yyyy\xB0\xA1\xA1\xA1", ""), "2021\xB0\xA1");
  EXPECT_EQ(FormatWithPictures(kMoment, "   ", "\xA1\xA1 \xA1\xA1"), "");
}

TEST(PublishTime, AHalfTooLongForThePlatformBufferIsEmpty) {
  const std::string fits = "yyyy" + std::string(45, 'x');     // 49 bytes written
  const std::string tooLong = "yyyy" + std::string(46, 'x');  // 50 bytes written
  EXPECT_EQ(FormatWithPictures(kMoment, fits, "HH"), "2021" + std::string(45, 'x'));
  EXPECT_EQ(FormatWithPictures(kMoment, tooLong, "HH:mm"), "14:05");
  EXPECT_EQ(FormatWithPictures(kMoment, "yyyy", tooLong), "2021");
}

TEST(PublishTime, TimeFormatsOfLocales) {
  struct Case {
    const char* format;
    bool twentyFour;
  };
  const std::vector<Case> table = {
      {"%H:%M:%S", true},  // C, de_DE
      {"%T", true},        // many locales
      {"%R", true},
      {"%k:%M", true},
      {"%H\xE6\x97\xB6%M\xE5\x88\x86%S\xE7\xA7\x92", true},  // zh_CN.UTF-8
      {"%r", false},                                         // en_US
      {"%I:%M:%S %p", false},                                // en_AU and others
      {"%l:%M:%S %p", false},
      {"%p %I:%M:%S", false},  // ko_KR style
      {"%-I:%M %p", false},
      {"%_H:%M", true},
      {"%OI:%M", false},
      {"%EH", true},
      {"%%I %H", true},  // "%%" is a percent sign, not a conversion
      {"%p", true},
      {"", true},
      {"%", true},
  };
  for (const Case& c : table) {
    EXPECT_EQ(TimeFormatUses24HourClock(c.format), c.twentyFour) << c.format;
  }
}

// The locale tests set POSIX locales (LC_ALL, LOCPATH, localedef); Windows takes the clock from
// the user's regional settings instead.
#ifndef _WIN32
// Sets (or, for nullptr, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

TEST(PublishTime, TheCLocaleIsA24HourClock) {
  for (const char* name : {"C", "POSIX", "no_SUCH.locale"}) {  // an unusable one counts as "C"
    ScopedEnv lc("LC_ALL", name);
    EXPECT_TRUE(Uses24HourClock()) << name;
    EXPECT_EQ(FormatDateTime(kMoment, 1), "2021-03-07 14:05:09") << name;
    EXPECT_EQ(FormatDateTime(kMoment), FormatDateTime(kMoment, 0, 0, true)) << name;
  }
}

TEST(PublishTime, AUserLocaleWithA12HourClock) {
  // A locale of our own whose time format is "%r", as en_US has; built with the system's
  // localedef, so the test does not depend on which locales are installed.
  char pattern[] = "/tmp/qv_locale_XXXXXX";
  const char* dir = mkdtemp(pattern);
  ASSERT_NE(dir, nullptr);
  const std::filesystem::path root(dir);
  {
    std::ofstream source(root / "source");
    source << "LC_TIME\n"
              "abday \"Sun\";\"Mon\";\"Tue\";\"Wed\";\"Thu\";\"Fri\";\"Sat\"\n"
              "day \"Sunday\";\"Monday\";\"Tuesday\";\"Wednesday\";\"Thursday\";\"Friday\";"
              "\"Saturday\"\n"
              "abmon \"Jan\";\"Feb\";\"Mar\";\"Apr\";\"May\";\"Jun\";\"Jul\";\"Aug\";\"Sep\";"
              "\"Oct\";\"Nov\";\"Dec\"\n"
              "mon \"January\";\"February\";\"March\";\"April\";\"May\";\"June\";\"July\";"
              "\"August\";\"September\";\"October\";\"November\";\"December\"\n"
              "d_t_fmt \"%a %d %b %Y %r\"\nd_fmt \"%m/%d/%Y\"\nt_fmt \"%r\"\n"
              "am_pm \"AM\";\"PM\"\nt_fmt_ampm \"%I:%M:%S %p\"\nEND LC_TIME\n";
  }
  const std::string command = "localedef -c -i " + (root / "source").string() +
                              " -f ANSI_X3.4-1968 " + (root / "twelvehour").string() +
                              " >/dev/null 2>&1";
  (void)std::system(command.c_str());  // -c: warnings about the other categories are fine
  if (!std::filesystem::exists(root / "twelvehour" / "LC_TIME")) {
    std::filesystem::remove_all(root);
    GTEST_SKIP() << "localedef could not build a test locale";
  }
  {
    ScopedEnv path("LOCPATH", root.c_str());
    ScopedEnv lc("LC_ALL", "twelvehour");
    EXPECT_FALSE(Uses24HourClock());
    EXPECT_EQ(FormatDateTime(kMoment, 1), "2021-03-07 02:05:09");
    EXPECT_EQ(FormatDateTime(kMoment, 1, 5), "05:09");
  }
  {
    // LC_TIME alone decides, whatever the other categories say.
    ScopedEnv path("LOCPATH", root.c_str());
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv lang("LANG", "C");
    ScopedEnv time("LC_TIME", "twelvehour");
    EXPECT_FALSE(Uses24HourClock());
  }
  {
    // The answer follows the environment back.
    ScopedEnv all("LC_ALL", "C");
    EXPECT_TRUE(Uses24HourClock());
  }
  std::filesystem::remove_all(root);
}
#endif

TEST(PublishTime, OmittedTimeIsNow) {
  const double before = NowAsAutomationDate();
  const Text text = FormatDateTime(std::nullopt, 1, 0, true);
  const double after = NowAsAutomationDate();
  EXPECT_TRUE(text == FormatDateTime(before, 1, 0, true) ||
              text == FormatDateTime(after, 1, 0, true))
      << text;
  // NowAsAutomationDate is the local calendar time of the system clock.
  auto local = [](std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return CalendarTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                        tm.tm_hour,        tm.tm_min,     tm.tm_sec};
  };
  const std::time_t first = std::time(nullptr);
  const std::optional<CalendarTime> fields = AutomationDateToCalendar(NowAsAutomationDate());
  const std::time_t last = std::time(nullptr);
  ASSERT_TRUE(fields.has_value());
  EXPECT_TRUE(*fields == local(first) || *fields == local(last));
}

}  // namespace
}  // namespace qv

/*
 * Tests Regional, which takes date and time formats, separators, day names and decimal formatting
 * from the locale or from POSIX format strings. It also tests DateTimePattern, which compiles a Qt
 * format string and must format exactly as Qt does. Locale tests switch the process locale through
 * TestEnvironment and reset it to C.UTF-8 afterwards. Two-digit POSIX years become yyyy, parsing
 * accepts unpadded fields and two-digit years, and formats with names, time zones or fractions of
 * seconds are refused by DateTimePattern.
 */
#include "platform/DateTimePattern.h"
#include "platform/Regional.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {
// Short day names starting with Sunday, as expected for German or unset locales.
const QStringList germanDays = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};

class RegionalLocale : public ::testing::Test {
protected:
    // Every test of this fixture changes the locale, and resetting it here keeps the change from
    // reaching later tests even after a failed expectation.
    void TearDown() override { TestEnvironment::useLocale("C.UTF-8"); }
};
} // namespace

TEST_F(RegionalLocale, GermanAndCLocalesGiveTheGermanFormats)
{
    // The C and POSIX locales bring no regional settings, so they must give the same German
    // formats as de_DE.
    for (const char* name : {"de_DE.UTF-8", "C", "C.UTF-8", "POSIX"}) {
        TestEnvironment::useLocale(name);
        const Regional& r = Regional::current();
        EXPECT_EQ(r.shortDateFormat(), "dd.MM.yyyy") << name;
        EXPECT_EQ(r.longTimeFormat(), "HH:mm:ss") << name;
        EXPECT_EQ(r.dateSeparator(), '.') << name;
        EXPECT_EQ(r.timeSeparator(), ':') << name;
        EXPECT_EQ(r.shortDayNames(), germanDays) << name;
        // Fields are zero-padded: 5 March 2026 at 7:08:09 becomes 05.03.2026 07:08:09.
        EXPECT_EQ(r.formatDateTime(QDateTime(QDate(2026, 3, 5), QTime(7, 8, 9))), "05.03.2026 07:08:09") << name;
    }
}

TEST(Regional, PosixFormatsTranslateWithFourDigitYears)
{
    struct Case {
        const char* date;
        const char* time;
        const char* qtDate;
        const char* qtTime;
        char dateSep;
    } cases[] = {
        {"%d.%m.%Y", "%T", "dd.MM.yyyy", "HH:mm:ss", '.'},
        {"%m/%d/%y", "%r", "MM/dd/yyyy", "hh:mm:ss AP", '/'},
        {"%d.%m.%y", "%H:%M:%S", "dd.MM.yyyy", "HH:mm:ss", '.'},
        {"%Y-%m-%d", "%H.%M.%S", "yyyy-MM-dd", "HH.mm.ss", '-'},
        {"%D", "%R", "MM/dd/yyyy", "HH:mm", '/'},
        {"%Y. %m. %d.", "%H:%M:%S", "yyyy. MM. dd.", "HH:mm:ss", '.'}, // blanks inside the date
    };
    // %y widens to yyyy, and %T and %R expand to HH:mm:ss and HH:mm. %D becomes MM/dd/yyyy, and %r
    // becomes a 12-hour time with an AP marker.
    for (const Case& c : cases) {
        Regional r = Regional::fromPosix(c.date, c.time, germanDays);
        EXPECT_EQ(r.shortDateFormat(), c.qtDate) << c.date;
        EXPECT_EQ(r.longTimeFormat(), c.qtTime) << c.time;
        EXPECT_EQ(r.dateSeparator(), c.dateSep) << c.date;
        // Whatever the format, a date-time written and read back agrees to the second.
        const QDateTime when(QDate(2031, 12, 24), QTime(23, 59, c.qtTime == QString("HH:mm") ? 0 : 58));
        // An HH:mm format cannot keep seconds, so the time uses 0 seconds there. Otherwise 58
        // checks that the seconds round-trip.
        EXPECT_EQ(r.parseDateTime(r.formatDateTime(when)), when) << c.date << " " << c.time;
    }
}

TEST(Regional, ParsesLenientlyAndRejectsNonsense)
{
    // Day first, dots between the date parts, 24-hour time.
    Regional r = Regional::fromPosix("%d.%m.%Y", "%H:%M:%S", germanDays);
    EXPECT_EQ(r.parseDate("5.3.2026"), QDate(2026, 3, 5));
    // The two-digit year 26 is read as 2026.
    EXPECT_EQ(r.parseDate("05.03.26"), QDate(2026, 3, 5));
    EXPECT_EQ(r.parseTime("7:05"), QTime(7, 5));
    // Each string fails for its own reason: empty, 31 February, too few date parts, letters,
    // minute 61, hour 25, a time with only an hour, and too many date parts.
    for (const char* bad : {"", "31.02.2026", "1.2", "a.b.c", "12:61", "25:00:00", "05.03.2026 7", "1.2.3.4"}) {
        EXPECT_FALSE(r.parseDateTime(bad).has_value()) << bad;
    }
    // The separate date and time parsers refuse the impossible date and hour as well.
    EXPECT_FALSE(r.parseDate("31.02.2026").has_value());
    EXPECT_FALSE(r.parseTime("25:00:00").has_value());
}

TEST_F(RegionalLocale, TwoDigitYearLocaleGetsFourDigitsAndItsOwnNames)
{
    TestEnvironment::useLocale("en_GB.UTF-8");
    const Regional& r = Regional::current();
    // The year is widened to yyyy for this locale too.
    EXPECT_EQ(r.shortDateFormat(), "dd/MM/yyyy");
    EXPECT_EQ(r.dateSeparator(), '/');
    // Day names come from the locale here, not from the German list.
    EXPECT_EQ(r.shortDayNames(), QStringList({"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}));
    const QDateTime when(QDate(2026, 3, 5), QTime(14, 7, 0));
    EXPECT_EQ(r.formatDateTime(when), "05/03/2026 14:07:00");
    EXPECT_EQ(r.parseDateTime("05/03/2026 14:07:00"), when);
}

TEST_F(RegionalLocale, DecimalSeparatorFollowsTheNumericLocale)
{
    const struct {
        const char* locale;
        QString oneAndAHalf;
    } cases[] = {
        {"de_DE.UTF-8", "1,5"}, {"fi_FI.UTF-8", "1,5"}, {"hu_HU.UTF-8", "1,5"},
        {"en_US.UTF-8", "1.5"}, {"en_GB.UTF-8", "1.5"}, {"C.UTF-8", "1,5"}, // no settings made: German
    };
    for (const auto& c : cases) {
        TestEnvironment::useLocale(c.locale);
        // 1.46 rounds to 1.5, written with the locale's decimal separator. C.UTF-8 has no numeric
        // settings and gets the German comma.
        EXPECT_EQ(Regional::current().formatOneDecimal(1.46), c.oneAndAHalf) << c.locale;
        // Whole numbers keep one decimal, so 12.0 gives "12,0" or "12.0". The separator is taken
        // from the second character of the expected string.
        EXPECT_EQ(Regional::current().formatOneDecimal(12.0), QString("12") + c.oneAndAHalf[1] + "0") << c.locale;
    }
}

// The formats read once give what Qt gives for them, for every field and the edges of each.
TEST(DateTimePattern, FormatsAsQtDoes)
{
    // Padded and unpadded fields, two-digit years and quoted literals.
    const QStringList dateFormats = {"dd.MM.yyyy", "d.M.yyyy", "MM/dd/yyyy", "yyyy-MM-dd", "dd.MM.yy",
                                     "yyyy'.'MM'.'dd", "d'd' M'M'"};
    // Single-digit day and month, a leap day and a year below 1000, to probe padding.
    const QList<QDate> dates = {QDate(2026, 12, 5), QDate(1999, 1, 9), QDate(2000, 2, 29), QDate(2007, 10, 31),
                                QDate(987, 7, 4)};
    // Midnight, noon and the hour after noon test both switch points of the 12-hour formats, and
    // h:m:s tests unpadded minutes and seconds.
    const QStringList timeFormats = {"HH:mm:ss", "H:mm:ss", "hh:mm:ss AP", "h:mm AP", "HH'h'mm", "HH.mm.ss",
                                     "h:mm:ss", "h:m:s"};
    const QList<QTime> times = {QTime(0, 0), QTime(0, 7, 9), QTime(9, 5, 3), QTime(12, 0), QTime(12, 30, 5),
                                QTime(13, 1, 2), QTime(23, 59, 59)};
    // Each format must compile and give the same text as toString for every value, and an empty
    // string for an invalid value.
    const auto check = [](const QStringList& formats, const auto& values, const auto& invalid) {
        for (const QString& format : formats) {
            const auto pattern = DateTimePattern::compile(format);
            ASSERT_TRUE(pattern) << qPrintable(format);
            for (const auto& value : values)
                EXPECT_EQ(pattern->format(value), value.toString(format)) << qPrintable(format);
            EXPECT_EQ(pattern->format(invalid), QString());
        }
    };
    check(dateFormats, dates, QDate());
    check(timeFormats, times, QTime());
    // Names, time zones and the like are left to Qt.
    for (const char* format : {"ddd dd.MM.yyyy", "dd. MMMM yyyy", "HH:mm:ss t", "HH:mm:ss.zzz", "y"})
        EXPECT_FALSE(DateTimePattern::compile(format)) << format;
}

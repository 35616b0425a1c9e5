/*
 * Tests conversion between TDateTime and text: ISO-8601 with an offset, read into and written from
 * the local time of a zone that ScopedTimeZone sets with a POSIX TZ string. It also covers the
 * user's regional formats under ScopedLocale, the empty value, rejected text and the window for
 * two-digit years. Show prints a value as fixed UTC-labelled text with milliseconds, so
 * comparisons see every field and no zone shift.
 */
#include "KvXmlUtils.h"

#include "KvExceptions.h"
#include "ScopedLocale.h"
#include "ScopedTimeZone.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace Kv;

namespace {

// POSIX TZ strings give the offset with the sign reversed, so "MSK-3" is UTC+3 and "<-0330>3:30"
// is UTC−3:30.
constexpr const char* kMoscow = "MSK-3";  // UTC+3, no daylight saving
constexpr const char* kUtc = "UTC0";

std::string Show(TDateTime value) {
    // Qt::UTC keeps toString from shifting the fields, and "zzz" shows any milliseconds left in
    // the value.
    return QDateTime(DateOf(value), TimeOf(value), Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
        .toStdString();
}

std::string Show(const QDate& date, const QTime& time) {
    return Show(EncodeDateTime(date, time));
}

}  // namespace

// The bias is measured in days, as UTC minus local: UTC+3 gives −3/24, and UTC−3:30 gives +3.5/24.
// The QDateTime also shows that Qt notices each change of zone within the process.
TEST(KvXmlUtils, QtLocalTimeFollowsTheTestTimeZone) {
    const QDateTime winter(QDate(2014, 12, 18), QTime(6, 0), Qt::LocalTime);
    {
        ScopedTimeZone zone(kMoscow);
        EXPECT_EQ(winter.offsetFromUtc(), 3 * 3600);
        EXPECT_DOUBLE_EQ(GetLocalTimeZoneBias(), -3.0 / 24);
    }
    {
        ScopedTimeZone zone(kUtc);
        EXPECT_EQ(winter.offsetFromUtc(), 0);
        EXPECT_DOUBLE_EQ(GetLocalTimeZoneBias(), 0.0);
    }
    {
        ScopedTimeZone zone("<-0330>3:30");
        EXPECT_DOUBLE_EQ(GetLocalTimeZoneBias(), 3.5 / 24);
    }
}

// An offset in the text is applied and the result is shifted into the test zone. In Moscow,
// "06:27:07-03:30" is 09:57:07 UTC, and so 12:57:07 local. Text without an offset is taken as
// local time as it stands.
TEST(KvXmlUtils, ReadsIsoTextIntoLocalTime) {
    struct Case {
        const char* zone;
        const char* text;
        QDate date;
        QTime time;
    };
    const QDate day(2014, 12, 18);
    const Case cases[] = {
        {kMoscow, "2014-12-18T06:27:07+03:00", day, QTime(6, 27, 7)},
        {kMoscow, "2014-12-18T06:27:07Z", day, QTime(9, 27, 7)},
        {kMoscow, "2014-12-18T06:27:07-03:30", day, QTime(12, 57, 7)},
        {kMoscow, "2014-12-18T06:27:07", day, QTime(6, 27, 7)},
        {kMoscow, "2014-12-18T06:27:07.999+03:00", day, QTime(6, 27, 7)},
        {kMoscow, "2014-12-18T06:27:07.5", day, QTime(6, 27, 7)},
        {kMoscow, "2014-12-31T23:30:00Z", QDate(2015, 1, 1), QTime(2, 30)},
        {kMoscow, "2014-12-18T06:27:07-00:30", day, QTime(9, 57, 7)},
        {kMoscow, "1850-03-01T01:00:00+03:00", QDate(1850, 3, 1), QTime(1, 0)},
        {kMoscow, "1850-03-01T01:00:00+05:00", QDate(1850, 2, 28), QTime(23, 0)},
        {kUtc, "2014-12-18T06:27:07+03:00", day, QTime(3, 27, 7)},
        {kUtc, "2014-12-18T06:27:07Z", day, QTime(6, 27, 7)},
        {kUtc, "2014-12-18T06:27:07-03:30", day, QTime(9, 57, 7)},
        {kUtc, "2014-12-18T06:27:07", day, QTime(6, 27, 7)},
        {kUtc, "2014-12-18T06:27:07-00:00", day, QTime(6, 27, 7)},
    };
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(Show(XmlStrToDateTime(QString::fromLatin1(c.text))), Show(c.date, c.time))
            << c.zone << " " << c.text;
    }
}

// The value has 999 ms, which must be dropped rather than rounded up to 08. A zero offset is
// written as "-00:00", not as "Z" or "+00:00".
TEST(KvXmlUtils, WritesTheCurrentOffset) {
    struct Case {
        const char* zone;
        const char* text;
    };
    const Case cases[] = {
        {kMoscow, "2014-12-18T06:27:07+03:00"},
        {kUtc, "2014-12-18T06:27:07-00:00"},
        {"<-0330>3:30", "2014-12-18T06:27:07-03:30"},
        {"<+0545>-5:45", "2014-12-18T06:27:07+05:45"},
    };
    const TDateTime value = EncodeDateTime(QDate(2014, 12, 18), QTime(6, 27, 7, 999));
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(DateTimeToXmlStr(value).toStdString(), c.text) << c.zone;
    }
}

// Each value is written and read back under the same zone and must come back whole to the second,
// including the last day of year 9999.
TEST(KvXmlUtils, RoundTripsToTheSecondUnderTheSameBias) {
    const TDateTime values[] = {
        EncodeDateTime(QDate(2014, 12, 18), QTime(6, 27, 7)),
        EncodeDateTime(QDate(2015, 1, 1), QTime(0, 30)),
        EncodeDateTime(QDate(1850, 3, 1), QTime(1, 2, 3)),
        EncodeDateTime(QDate(9999, 12, 31), QTime(23, 59, 59)),
        EncodeDateTime(QDate(1899, 12, 30), QTime(12, 0)),
    };
    for (const char* tz : {kMoscow, kUtc, "<-0330>3:30"}) {
        ScopedTimeZone zone(tz);
        for (const TDateTime value : values) {
            const QString text = DateTimeToXmlStr(value);
            EXPECT_EQ(Show(XmlStrToDateTime(text)), Show(value)) << tz << " " << text.toStdString();
        }
    }
}

// kNoDate and the empty text stand for each other in both directions, instead of producing an
// error.
TEST(KvXmlUtils, ZeroIsTheEmptyText) {
    EXPECT_EQ(DateTimeToXmlStr(kNoDate), QString());
    EXPECT_EQ(XmlStrToDateTime(QString()), kNoDate);
}

// Out-of-range fields, year 0, missing seconds and a space in place of "T" each throw
// EConvertError, rather than being normalised or read as kNoDate.
TEST(KvXmlUtils, ImpossibleOrUnreadableValuesRaiseConversionErrors) {
    const char* texts[] = {
        "2014-13-18T06:27:07",       "2014-02-30T00:00:00",  "2014-12-18T24:00:00",
        "2014-12-18T06:60:07+03:00", "0000-01-01T00:00:00",  "not a date",
        "2014-12-18T06:27",          "2014-12-18 06:27:07Z",
    };
    for (const char* text : texts) {
        EXPECT_THROW(XmlStrToDateTime(QString::fromLatin1(text)), EConvertError) << text;
    }
}

// Text that is not ISO falls back to the system locale's short format, and a date alone reads as
// midnight.
TEST(KvXmlUtils, ReadsTheRegionalFormatWhenTheTextIsNotIso) {
    ScopedTimeZone zone(kMoscow);
    const QLocale locale = QLocale::system();
    const QDateTime moment(QDate(1997, 5, 6), QTime(14, 35), Qt::LocalTime);

    const QString dateAndTime = locale.toString(moment, QLocale::ShortFormat);
    EXPECT_EQ(Show(XmlStrToDateTime(dateAndTime)), Show(moment.date(), moment.time()))
        << dateAndTime.toStdString();

    const QString dateOnly = locale.toString(moment.date(), QLocale::ShortFormat);
    EXPECT_EQ(Show(XmlStrToDateTime(dateOnly)), Show(moment.date(), QTime(0, 0)))
        << dateOnly.toStdString();
}

// What other programs of the system write in the user's regional format: short and long
// forms, with and without seconds and leading zeros. A two-digit year is read in the window
// around the current year, which holds 2014 and 1999 until 2049.
TEST(KvXmlUtils, ReadsEveryRegionalFormOfTheLocale) {
    ScopedTimeZone zone(kMoscow);
    const struct {
        const char* locale;
        const char* text;  // UTF-8
        QDateTime expected;
    } cases[] = {
        {"ru_RU", "18.12.2014 6:27:07", QDateTime(QDate(2014, 12, 18), QTime(6, 27, 7))},
        {"ru_RU", "18.12.2014 06:27:07", QDateTime(QDate(2014, 12, 18), QTime(6, 27, 7))},
        {"ru_RU", "18.12.2014 6:27", QDateTime(QDate(2014, 12, 18), QTime(6, 27))},
        {"ru_RU", "8.5.2014 16:05", QDateTime(QDate(2014, 5, 8), QTime(16, 5))},
        {"ru_RU", "18.12.14 6:27:07", QDateTime(QDate(2014, 12, 18), QTime(6, 27, 7))},
        {"ru_RU", "18.12.2014", QDateTime(QDate(2014, 12, 18), QTime(0, 0))},
        {"ru_RU", "6:27:07", QDateTime(QDate(1899, 12, 30), QTime(6, 27, 7))},
        {"ru_RU", "четверг, 18 декабря 2014 г. 6:27:07",
         QDateTime(QDate(2014, 12, 18), QTime(6, 27, 7))},
        {"en_US", "12/18/2014 6:27:07 AM", QDateTime(QDate(2014, 12, 18), QTime(6, 27, 7))},
        {"en_US", "12/18/14 6:27 AM", QDateTime(QDate(2014, 12, 18), QTime(6, 27))},
        {"en_US", "12/18/99 6:27 PM", QDateTime(QDate(1999, 12, 18), QTime(18, 27))},
        {"en_US", "12/18/2014", QDateTime(QDate(2014, 12, 18), QTime(0, 0))},
        {"en_US", "Thursday, December 18, 2014 6:27:07 AM",
         QDateTime(QDate(2014, 12, 18), QTime(6, 27, 7))},
        {"de_DE", "18.12.14 06:27", QDateTime(QDate(2014, 12, 18), QTime(6, 27))},
    };
    // Each case sets its own locale for the parse only, and the trace names the locale and text in
    // any failure.
    for (const auto& c : cases) {
        ScopedLocale locale(c.locale);
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(std::string(c.locale) + " " + text.toStdString());
        const QDateTime& e = c.expected;
        EXPECT_EQ(Show(XmlStrToDateTime(text)), Show(e.date(), e.time()));
    }
    // An hour of 25, 31 February and trailing text each throw, even though the rest of the text
    // matches the locale.
    for (const char* text : {"18.12.2014 25:00", "31.02.2014 6:27", "18.12.2014 6:27:07 x"}) {
        ScopedLocale locale("ru_RU");
        EXPECT_THROW(XmlStrToDateTime(QString::fromLatin1(text)), EConvertError) << text;
    }
}

// The window runs from reference − 50 to reference + 49. With 2026 that is 1976 to 2075, so 75
// gives 2075 and 76 gives 1976. With 2099 it is 2049 to 2148, so 14 gives 2114.
TEST(KvXmlUtils, TwoDigitYearsFallInTheHundredYearsAroundTheReferenceYear) {
    const struct {
        int twoDigits, reference, expected;
    } cases[] = {
        {14, 2026, 2014}, {75, 2026, 2075}, {76, 2026, 1976}, {99, 2026, 1999},
        {0, 2026, 2000},  {49, 2000, 2049}, {50, 2000, 1950}, {14, 2099, 2114},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExpandTwoDigitYear(c.twoDigits, c.reference), c.expected)
            << c.twoDigits << " in " << c.reference;
    }
}

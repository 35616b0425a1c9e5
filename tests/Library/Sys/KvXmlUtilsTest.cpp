#include "KvXmlUtils.h"

#include "KvExceptions.h"
#include "ScopedTimeZone.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace Kv;

namespace {

constexpr const char* kMoscow = "MSK-3";  // UTC+3, no daylight saving
constexpr const char* kUtc = "UTC0";

std::string Show(TDateTime value) {
    return QDateTime(DateOf(value), TimeOf(value), Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
        .toStdString();
}

std::string Show(const QDate& date, const QTime& time) {
    return Show(EncodeDateTime(date, time));
}

}  // namespace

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

TEST(KvXmlUtils, ZeroIsTheEmptyText) {
    EXPECT_EQ(DateTimeToXmlStr(kNoDate), QString());
    EXPECT_EQ(XmlStrToDateTime(QString()), kNoDate);
}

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

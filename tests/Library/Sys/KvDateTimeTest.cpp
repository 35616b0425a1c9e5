/*
 * Checks the day-count date encoding. Day 0 is midnight on 30 December 1899 and the fraction gives
 * the time of day. DateOf and TimeOf split a value back, rounding to the millisecond.
 */
#include "KvDateTime.h"

#include <gtest/gtest.h>

using namespace Kv;

TEST(KvDateTime, DayCountsOfKnownDates)
{
    struct Case {
        QDate date;
        QTime time;
        double value;
    };
    // For negative values the integer part is the day and the fraction's magnitude is the time:
    // -1.25 is day -1, 29 December, at 06:00.
    const Case cases[] = {
        {QDate(1899, 12, 30), QTime(0, 0), 0.0},
        {QDate(1899, 12, 31), QTime(12, 0), 1.5},
        {QDate(1899, 12, 29), QTime(6, 0), -1.25},
        {QDate(1900, 1, 1), QTime(0, 0), 2.0},
        {QDate(2014, 12, 18), QTime(6, 0), 41991.25},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(EncodeDateTime(c.date, c.time), c.value) << c.date.toString().toStdString();
        EXPECT_EQ(DateOf(c.value), c.date);
        EXPECT_EQ(TimeOf(c.value), c.time);
    }
}

TEST(KvDateTime, RoundsToTheMillisecondAcrossMidnight)
{
    // 0.999999999 of a day is 86399999.9 ms, which rounds to 86400000, a full day, so the date
    // moves on to the 19th.
    EXPECT_EQ(DateOf(41991.999999999), QDate(2014, 12, 19));
    EXPECT_EQ(TimeOf(41991.999999999), QTime(0, 0));
    const QDateTime moment(QDate(2014, 12, 18), QTime(6, 27, 7, 123), Qt::LocalTime);
    EXPECT_EQ(DateTimeToQDateTime(QDateTimeToDateTime(moment)), moment);
}

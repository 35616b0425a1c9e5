#pragma once

// The design's date-time: a count of days since 30 December 1899 whose fraction is the time
// of day, in local time; 0 means "no date". Every conversion between it and Qt's types lives
// here. A value before the epoch keeps its time of day as an absolute fraction, as stored
// values from other programs expect: -1.25 is 29 December 1899, 06:00.

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace Kv {

using TDateTime = double;

constexpr TDateTime kNoDate = 0.0;
constexpr double kMSecsPerDay = 86400000.0;

// Builds a day count from a calendar date and a time of day (milliseconds kept).
TDateTime EncodeDateTime(const QDate& date, const QTime& time = QTime(0, 0));
// The local date-time of a day count, rounded to the millisecond.
QDateTime DateTimeToQDateTime(TDateTime value);
// The day count of a date-time, taken in local time.
TDateTime QDateTimeToDateTime(const QDateTime& value);

QDate DateOf(TDateTime value);
QTime TimeOf(TDateTime value);

// Now, in local time.
TDateTime Now();

}  // namespace Kv

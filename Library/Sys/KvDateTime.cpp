/*
 * Converts between the day count and Qt's date and time types, always in local time. DateOf and
 * TimeOf both go through Split, so a fraction that rounds up to a whole day moves the date forward
 * and resets the time to midnight together.
 */
#include "KvDateTime.h"

#include <cmath>

namespace Kv {

namespace {

const qint64 kEpochJulianDay = QDate(1899, 12, 30).toJulianDay();

// Splits a value into whole days and milliseconds of the day, rounding to the nearest
// millisecond as stored values expect, so 0.99999999 is the next midnight rather than
// 23:59:59.999.
void Split(TDateTime value, qint64& days, qint64& msecs) {
    double whole = std::trunc(value);
    double fraction = std::fabs(value - whole);
    msecs = std::llround(fraction * kMSecsPerDay);
    days = static_cast<qint64>(whole);
    // For -0.99999999, whole is zero and msecs rounds to a full day, so msecs drops to 0 and days
    // steps away from zero to -1.
    if (msecs >= static_cast<qint64>(kMSecsPerDay)) {
        msecs -= static_cast<qint64>(kMSecsPerDay);
        days += value < 0 ? -1 : 1;
    }
}

}  // namespace

TDateTime EncodeDateTime(const QDate& date, const QTime& time) {
    const double days = static_cast<double>(date.toJulianDay() - kEpochJulianDay);
    // An invalid time counts as midnight. Before the epoch the fraction is subtracted, keeping the
    // day part whole.
    const double fraction = time.isValid() ? time.msecsSinceStartOfDay() / kMSecsPerDay : 0.0;
    return days >= 0 ? days + fraction : days - fraction;
}

QDate DateOf(TDateTime value) {
    qint64 days = 0;
    qint64 msecs = 0;
    Split(value, days, msecs);
    return QDate::fromJulianDay(kEpochJulianDay + days);
}

QTime TimeOf(TDateTime value) {
    qint64 days = 0;
    qint64 msecs = 0;
    Split(value, days, msecs);
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs));
}

QDateTime DateTimeToQDateTime(TDateTime value) {
    return QDateTime(DateOf(value), TimeOf(value), Qt::LocalTime);
}

TDateTime QDateTimeToDateTime(const QDateTime& value) {
    const QDateTime local = value.toLocalTime();
    return EncodeDateTime(local.date(), local.time());
}

TDateTime Now() {
    return QDateTimeToDateTime(QDateTime::currentDateTime());
}

}  // namespace Kv

#pragma once

// The date-time codec of XML values: ISO 8601 with the writer's current UTC offset, read
// back into local time; texts without the ISO form fall back to the user's regional format.

#include "KvDateTime.h"

#include <QString>

namespace Kv {

// Reads an ISO 8601 date-time ("2014-12-18T06:27:07+03:00", fraction ignored, offset
// optional) as local time, or a date-time in the user's regional format (the default
// QLocale's short or long date and time forms, with or without seconds and leading zeros, a
// two-digit year read by ExpandTwoDigitYear). The empty text gives 0; anything else that does
// not convert raises EConvertError.
TDateTime XmlStrToDateTime(const QString& text);
// The year of a year written with two digits: the one from 50 years before the reference
// year to 49 years after it (referenceYear 2026: 76 is 1976, 75 is 2075).
int ExpandTwoDigitYear(int twoDigitYear, int referenceYear);
// Writes "yyyy-mm-ddThh:nn:ss" with the current offset ("+03:00"; UTC itself is "-00:00");
// 0 gives the empty text.
QString DateTimeToXmlStr(TDateTime value);

// UTC minus local time now, in days (positive west of Greenwich), daylight saving included.
// Follows the TZ environment variable.
double GetLocalTimeZoneBias();

}  // namespace Kv

#include "KvXmlUtils.h"

#include "KvExceptions.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QLocale>
#include <QStringView>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

namespace Kv {

namespace {

const char16_t kIsoDateTimePattern[] =
    u"^(\\d{4})\\-(\\d{2})\\-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(\\.\\d+)?"
    u"(Z|([+-]\\d{2}):(\\d{2}))?$";

struct Pcre2CodeFree {
    void operator()(pcre2_code_16* code) const { pcre2_code_free_16(code); }
};
struct Pcre2MatchDataFree {
    void operator()(pcre2_match_data_16* data) const { pcre2_match_data_free_16(data); }
};
using Pcre2Code = std::unique_ptr<pcre2_code_16, Pcre2CodeFree>;
using Pcre2MatchData = std::unique_ptr<pcre2_match_data_16, Pcre2MatchDataFree>;

const pcre2_code_16& IsoDateTimeRegex() {
    static const Pcre2Code code = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        Pcre2Code compiled(pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(kIsoDateTimePattern),
                                            PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr));
        KvAssert(compiled != nullptr, QStringLiteral("Date-time pattern does not compile"),
                 QStringLiteral("Library\\Sys\\KvXmlUtils"));
        return compiled;
    }();
    return *code;
}

QString Group(const QString& text, const PCRE2_SIZE* ovector, int group, int matched) {
    if (group >= matched || ovector[2 * group] == PCRE2_UNSET) {
        return {};
    }
    return text.mid(static_cast<qsizetype>(ovector[2 * group]),
                    static_cast<qsizetype>(ovector[2 * group + 1] - ovector[2 * group]));
}

[[noreturn]] void RaiseNotADateTime(const QString& text) {
    throw EConvertError(QStringLiteral("\"%1\" is not a valid date and time").arg(text));
}

qint64 LocalTimeZoneBiasSeconds() {
    // tzset makes a TZ changed since start-up count, as Qt's own local time does.
    tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) {
        const int error = errno;
        throw EOSError(QStringLiteral("Time zone query failed: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    return -static_cast<qint64>(local.tm_gmtoff);
}

// A date or time format of QLocale cut into its fields (a run of one letter, such as "dd")
// and the literal text between them, kept as written (quotes included).
struct TFormatPart {
    QString Text;
    QChar Field;  // the letter of a field; null for literal text
    qsizetype Width = 0;
};
using TFormat = QList<TFormatPart>;

TFormat SplitFormat(const QString& format) {
    TFormat parts;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        qsizetype next = i + 1;
        if (c == u'\'') {
            while (next < format.size() && format[next] != u'\'') {
                ++next;
            }
            next = std::min(next + 1, format.size());
        } else if (c.isLetter()) {
            while (next < format.size() && format[next] == c) {
                ++next;
            }
            parts.append(TFormatPart{format.mid(i, next - i), c, next - i});
            i = next;
            continue;
        }
        if (!parts.isEmpty() && parts.back().Field.isNull()) {
            parts.back().Text += format.mid(i, next - i);
        } else {
            parts.append(TFormatPart{format.mid(i, next - i), QChar(), 0});
        }
        i = next;
    }
    return parts;
}

QString JoinFormat(const TFormat& parts) {
    QString format;
    for (const TFormatPart& part : parts) {
        format += part.Text;
    }
    return format.trimmed();
}

qsizetype FieldAt(const TFormat& parts, QChar field) {
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts[i].Field == field) {
            return i;
        }
    }
    return -1;
}

void SetWidth(TFormatPart& part, qsizetype width) {
    part.Width = width;
    part.Text = QString(width, part.Field);
}

// Day, month and hour with or without a leading zero: people and programs write "6:27" where
// the locale shows "06:27".
TFormat WithoutLeadingZeros(TFormat parts) {
    for (TFormatPart& part : parts) {
        if (part.Width == 2 && QStringView(u"dMHh").contains(part.Field)) {
            SetWidth(part, 1);
        }
    }
    return parts;
}

// The field and the literal before it ("HH:mm:ss t" without the zone is "HH:mm:ss").
TFormat WithoutField(TFormat parts, QChar field) {
    const qsizetype at = FieldAt(parts, field);
    if (at >= 0) {
        parts.remove(at);
        if (at > 0 && parts[at - 1].Field.isNull()) {
            parts.remove(at - 1);
        }
    }
    return parts;
}

struct TDateFormat {
    QString Text;
    bool TwoDigitYear = false;
    bool operator==(const TDateFormat&) const = default;
};

// The date formats of the locale's short and long forms, each with a two- and a four-digit
// year, whatever the locale itself shows.
QList<TDateFormat> RegionalDateFormats(const QLocale& locale) {
    QList<TDateFormat> formats;
    auto add = [&formats](const TFormat& format, bool twoDigitYear) {
        const TDateFormat added{JoinFormat(format), twoDigitYear};
        if (!formats.contains(added)) {
            formats.append(added);
        }
    };
    for (const auto form : {QLocale::ShortFormat, QLocale::LongFormat}) {
        TFormat format = WithoutLeadingZeros(SplitFormat(locale.dateFormat(form)));
        const qsizetype year = FieldAt(format, u'y');
        if (year >= 0) {
            SetWidth(format[year], 2);
            add(format, true);
            SetWidth(format[year], 4);
        }
        add(format, false);
    }
    return formats;
}

// The time formats of the locale's short and long forms, each with and without seconds. The
// zone of the long form is left out: a regional date-time is local time.
QStringList RegionalTimeFormats(const QLocale& locale) {
    QStringList formats;
    for (const auto form : {QLocale::ShortFormat, QLocale::LongFormat}) {
        const TFormat format = WithoutField(
            WithoutLeadingZeros(WithoutField(SplitFormat(locale.timeFormat(form)), u't')), u's');
        formats.append(JoinFormat(format));
        const qsizetype minute = FieldAt(format, u'm');
        if (minute >= 0) {
            TFormat withSeconds = format;
            const QString separator = minute > 0 && format[minute - 1].Field.isNull()
                                          ? format[minute - 1].Text
                                          : QStringLiteral(":");
            withSeconds.insert(minute + 1, TFormatPart{QStringLiteral("ss"), QLatin1Char('s'), 2});
            withSeconds.insert(minute + 1, TFormatPart{separator, QChar(), 0});
            formats.append(JoinFormat(withSeconds));
        }
    }
    formats.removeDuplicates();
    return formats;
}

// QLocale reads a two-digit year as 19yy.
QDate WithYearInWindow(const QDate& date, const TDateFormat& format) {
    if (!date.isValid() || !format.TwoDigitYear) {
        return date;
    }
    const int expanded = ExpandTwoDigitYear(date.year() % 100, QDate::currentDate().year());
    return QDate(expanded, date.month(), date.day());
}

// The regional fallback accepts what the user's locale writes and what people type in it:
// date and time, date alone, or time alone, each in its short or long form, with or without
// seconds and leading zeros, the year in two or four digits.
bool TryRegionalDateTime(const QString& text, TDateTime& value) {
    // The default locale is the user's; tests set another one.
    const QLocale locale;
    const QList<TDateFormat> dates = RegionalDateFormats(locale);
    const QStringList times = RegionalTimeFormats(locale);
    for (const TDateFormat& date : dates) {
        for (const QString& time : times) {
            const QDateTime dateTime = locale.toDateTime(text, date.Text + QLatin1Char(' ') + time);
            const QDate day = WithYearInWindow(dateTime.date(), date);
            if (dateTime.isValid() && day.isValid()) {
                value = EncodeDateTime(day, dateTime.time());
                return true;
            }
        }
    }
    for (const TDateFormat& date : dates) {
        const QDate day = WithYearInWindow(locale.toDate(text, date.Text), date);
        if (day.isValid()) {
            value = EncodeDateTime(day);
            return true;
        }
    }
    for (const QString& time : times) {
        const QTime moment = locale.toTime(text, time);
        if (moment.isValid()) {
            value = moment.msecsSinceStartOfDay() / kMSecsPerDay;
            return true;
        }
    }
    return false;
}

}  // namespace

int ExpandTwoDigitYear(int twoDigitYear, int referenceYear) {
    const int earliest = referenceYear - 50;
    int year = earliest - earliest % 100 + twoDigitYear;
    if (year < earliest) {
        year += 100;
    }
    return year;
}

double GetLocalTimeZoneBias() {
    return static_cast<double>(LocalTimeZoneBiasSeconds()) / 86400.0;
}

TDateTime XmlStrToDateTime(const QString& text) {
    if (text.isEmpty()) {
        return kNoDate;
    }
    const pcre2_code_16& regex = IsoDateTimeRegex();
    const Pcre2MatchData match(pcre2_match_data_create_from_pattern_16(&regex, nullptr));
    if (!match) {
        throw std::bad_alloc();
    }
    const int matched =
        pcre2_match_16(&regex, reinterpret_cast<PCRE2_SPTR16>(text.utf16()),
                       static_cast<PCRE2_SIZE>(text.size()), 0, 0, match.get(), nullptr);
    if (matched < 0) {
        TDateTime value = kNoDate;
        if (!TryRegionalDateTime(text, value)) {
            RaiseNotADateTime(text);
        }
        return value;
    }

    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer_16(match.get());
    const auto number = [&](int group) { return Group(text, ovector, group, matched).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    if (!date.isValid() || !time.isValid()) {
        RaiseNotADateTime(text);
    }

    const QString zone = Group(text, ovector, 8, matched);
    if (zone.isEmpty()) {
        return EncodeDateTime(date, time);
    }
    qint64 offsetSeconds = 0;
    if (zone != u"Z") {
        // The minutes take the sign written before the hours, so "-00:30" is west of UTC.
        const QString hours = Group(text, ovector, 9, matched);
        const qint64 magnitude = hours.mid(1).toLongLong() * 3600 + number(10) * 60;
        offsetSeconds = hours.startsWith(u'-') ? -magnitude : magnitude;
    }
    // The shift is done on a calendar value, not on the day count, whose negative values keep
    // the time of day as an absolute fraction.
    const QDateTime local =
        QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds - LocalTimeZoneBiasSeconds());
    return EncodeDateTime(local.date(), local.time());
}

QString DateTimeToXmlStr(TDateTime value) {
    if (value == kNoDate) {
        return {};
    }
    const QDate date = DateOf(value);
    const QTime time = TimeOf(value);
    const qint64 biasSeconds = LocalTimeZoneBiasSeconds();
    const qint64 biasMinutes = std::llabs(biasSeconds) / 60;
    const QChar fill(u'0');
    return QStringLiteral("%1-%2-%3T%4:%5:%6%7%8:%9")
        .arg(date.year(), 4, 10, fill)
        .arg(date.month(), 2, 10, fill)
        .arg(date.day(), 2, 10, fill)
        .arg(time.hour(), 2, 10, fill)
        .arg(time.minute(), 2, 10, fill)
        .arg(time.second(), 2, 10, fill)
        .arg(QChar(biasSeconds < 0 ? u'+' : u'-'))
        .arg(biasMinutes / 60, 2, 10, fill)
        .arg(biasMinutes % 60, 2, 10, fill);
}

}  // namespace Kv

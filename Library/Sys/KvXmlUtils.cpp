#include "KvXmlUtils.h"

#include "KvExceptions.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QLocale>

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

// The regional fallback accepts what the user's locale writes: date and time, date alone,
// or time alone, each in its short or long form.
bool TryRegionalDateTime(const QString& text, TDateTime& value) {
    const QLocale locale = QLocale::system();
    const QLocale::FormatType forms[] = {QLocale::ShortFormat, QLocale::LongFormat};
    for (const auto dateForm : forms) {
        for (const auto timeForm : forms) {
            const QString format =
                locale.dateFormat(dateForm) + QLatin1Char(' ') + locale.timeFormat(timeForm);
            const QDateTime dateTime = locale.toDateTime(text, format);
            if (dateTime.isValid()) {
                value = EncodeDateTime(dateTime.date(), dateTime.time());
                return true;
            }
        }
    }
    for (const auto form : forms) {
        const QDate date = locale.toDate(text, form);
        if (date.isValid()) {
            value = EncodeDateTime(date);
            return true;
        }
    }
    for (const auto form : forms) {
        const QTime time = locale.toTime(text, form);
        if (time.isValid()) {
            value = time.msecsSinceStartOfDay() / kMSecsPerDay;
            return true;
        }
    }
    return false;
}

}  // namespace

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

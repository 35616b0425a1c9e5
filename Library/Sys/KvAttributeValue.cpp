/*
 * Implements the attribute value as a std::variant whose alternative index is the value's kind.
 * Each factory wraps its argument in one alternative, and Kind() maps the index to TKvValueKind.
 * Each As accessor switches on that kind and returns the value or an allowed widening; any other
 * kind throws EConvertError through RaiseConvertError, whose message shows the value by DebugText.
 * Floating point goes to and from text through the regional helpers here, which build a fresh copy
 * of the system locale for each call.
 */
#include "KvAttributeValue.h"

#include "KvExceptions.h"

#include <QLocale>

#include <cmath>

namespace Kv {

namespace {

// Each call starts from the system locale, so the decimal separator follows the user's settings:
// 2.5 is written "2,5" under a locale with a comma.
QLocale RegionalNumberLocale() {
    QLocale locale = QLocale::system();
    // Numbers are written without grouping, and a grouped text would be a different reading
    // of the same digits, so grouping is refused on input too.
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

}  // namespace

QString FloatToRegionalStr(double value) {
    // Plain digits over the range people type, exponents beyond it, as other programs of the
    // document-management system write numbers; either form reads back to the same double.
    const double magnitude = std::fabs(value);
    // Zero and magnitudes in [1e-5, 1e15) get 'f', the rest 'e': 0.00001 is written as plain
    // digits, while 0.000001 and 1e15 get an exponent. FloatingPointShortest then keeps only the
    // digits the round trip needs, so 0.1 gives "0.1" rather than seventeen digits.
    const char format = value == 0 || (magnitude >= 1e-5 && magnitude < 1e15) ? 'f' : 'e';
    return RegionalNumberLocale().toString(value, format, QLocale::FloatingPointShortest);
}

bool TryRegionalStrToFloat(const QString& text, double& value) {
    bool ok = false;
    // Blanks around the number are dropped before parsing. Because of RejectGroupSeparator,
    // "1,234" under an English locale fails rather than reading as 1234.
    const double parsed = RegionalNumberLocale().toDouble(text.trimmed(), &ok);
    // Infinity and NaN are refused as well; on any failure `value` keeps whatever the caller put
    // there.
    if (ok && std::isfinite(parsed)) {
        value = parsed;
        return true;
    }
    return false;
}

TKvAttributeValue TKvAttributeValue::Null() {
    return TKvAttributeValue(TData(TNull{}));
}

TKvAttributeValue TKvAttributeValue::FromString(const QString& value) {
    return TKvAttributeValue(TData(value));
}

TKvAttributeValue TKvAttributeValue::FromInteger(std::int32_t value) {
    return TKvAttributeValue(TData(value));
}

TKvAttributeValue TKvAttributeValue::FromFloat(double value) {
    return TKvAttributeValue(TData(value));
}

TKvAttributeValue TKvAttributeValue::FromDateTime(TDateTime value) {
    // Wrapped in TDate so the value lands in its own alternative and reports DateTime, whatever
    // alternative the bare TDateTime type would otherwise select.
    return TKvAttributeValue(TData(TDate{value}));
}

TKvAttributeValue TKvAttributeValue::FromBoolean(bool value) {
    return TKvAttributeValue(TData(value));
}

TKvAttributeValue TKvAttributeValue::FromObject(std::shared_ptr<IKvObject> value) {
    // A null pointer becomes Null rather than an Object holding nothing, so Kind() == Object
    // always comes with a live object and FromObject(nullptr) == Null().
    if (!value) {
        return Null();
    }
    return TKvAttributeValue(TData(std::move(value)));
}

TKvValueKind TKvAttributeValue::Kind() const {
    // Indexed by the variant's alternative index, so this order must follow TData's alternatives
    // one for one: monostate is Empty, TNull is Null, and so on. Reordering one without the other
    // misreports every kind.
    static constexpr TKvValueKind kinds[] = {
        TKvValueKind::Empty, TKvValueKind::Null,     TKvValueKind::String,  TKvValueKind::Integer,
        TKvValueKind::Float, TKvValueKind::DateTime, TKvValueKind::Boolean, TKvValueKind::Object};
    return kinds[FData.index()];
}

void TKvAttributeValue::RaiseConvertError(const char* target) const {
    // The value is shown through DebugText: converting the string "abc" to an integer reads Cannot
    // convert the value "abc" to an integer.
    throw EConvertError(QStringLiteral("Cannot convert the value %1 to %2")
                            .arg(DebugText(), QLatin1String(target)));
}

QString TKvAttributeValue::AsString() const {
    switch (Kind()) {
        case TKvValueKind::Empty:
        case TKvValueKind::Null:
            return QString();
        case TKvValueKind::String:
            return std::get<QString>(FData);
        case TKvValueKind::Integer:
            return QString::number(std::get<std::int32_t>(FData));
        case TKvValueKind::Float:
            return FloatToRegionalStr(std::get<double>(FData));
        case TKvValueKind::Boolean:
            return std::get<bool>(FData) ? QStringLiteral("true") : QStringLiteral("false");
        case TKvValueKind::DateTime:
        case TKvValueKind::Object:
            break;
    }
    // Reached for DateTime and Object, which have no text form here.
    RaiseConvertError("a string");
}

std::int32_t TKvAttributeValue::AsInteger() const {
    // Strict: a Float 3.0 or the string "3" raises instead of converting.
    if (Kind() != TKvValueKind::Integer) {
        RaiseConvertError("an integer");
    }
    return std::get<std::int32_t>(FData);
}

double TKvAttributeValue::AsFloat() const {
    switch (Kind()) {
        case TKvValueKind::Float:
            return std::get<double>(FData);
        case TKvValueKind::Integer:
            // Every int32 is exactly representable in a double, so this widening loses nothing.
            return std::get<std::int32_t>(FData);
        case TKvValueKind::DateTime:
            return std::get<TDate>(FData).Value;
        default:
            break;
    }
    RaiseConvertError("a number");
}

TDateTime TKvAttributeValue::AsDateTime() const {
    switch (Kind()) {
        case TKvValueKind::DateTime:
            return std::get<TDate>(FData).Value;
        case TKvValueKind::Float:
            // The stored double is handed back as a date-time unchanged, with no range check.
            return std::get<double>(FData);
        default:
            break;
    }
    RaiseConvertError("a date-time");
}

bool TKvAttributeValue::AsBoolean() const {
    if (Kind() != TKvValueKind::Boolean) {
        RaiseConvertError("a Boolean");
    }
    return std::get<bool>(FData);
}

std::shared_ptr<IKvObject> TKvAttributeValue::AsObject() const {
    switch (Kind()) {
        case TKvValueKind::Empty:
        case TKvValueKind::Null:
            // Empty and Null give nullptr; every kind other than these and Object raises.
            return nullptr;
        case TKvValueKind::Object:
            return std::get<std::shared_ptr<IKvObject>>(FData);
        default:
            break;
    }
    RaiseConvertError("an object");
}

bool operator==(const TKvAttributeValue& a, const TKvAttributeValue& b) {
    // Alternatives are compared first, then values. So Integer 1 and Float 1.0 are unequal, and
    // two Object values are equal only when they hold the same pointer, since shared_ptr compares
    // addresses.
    return a.FData == b.FData;
}

QString TKvAttributeValue::DebugText() const {
    switch (Kind()) {
        case TKvValueKind::Empty:
            return QStringLiteral("(empty)");
        case TKvValueKind::Null:
            return QStringLiteral("(null)");
        case TKvValueKind::String:
            return QStringLiteral("\"%1\"").arg(std::get<QString>(FData));
        case TKvValueKind::Integer:
            return QString::number(std::get<std::int32_t>(FData));
        case TKvValueKind::Float:
            // Seventeen significant digits show the exact double, and QString::number ignores the
            // regional format, so messages read the same on every machine.
            return QString::number(std::get<double>(FData), 'g', 17);
        case TKvValueKind::DateTime:
            return QStringLiteral("date-time ") +
                   DateTimeToQDateTime(std::get<TDate>(FData).Value).toString(Qt::ISODate);
        case TKvValueKind::Boolean:
            return std::get<bool>(FData) ? QStringLiteral("true") : QStringLiteral("false");
        case TKvValueKind::Object:
            return QStringLiteral("(object)");
    }
    return QString();
}

}  // namespace Kv

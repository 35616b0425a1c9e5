#pragma once

// The value an attribute holds: nothing yet (empty), an explicit null, or one typed value.
// Each accessor gives its own kind, with only the widenings that lose nothing (integer to
// floating point, a date-time's day count); any other mix raises EConvertError rather than
// guessing.

#include "KvDateTime.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <variant>

namespace Kv {

// An object of the document-management system that a value refers to. Shared: the last
// holder releases it.
class IKvObject {
public:
    virtual ~IKvObject() = default;
};

// Floating point in the user's regional number format (decimal separator included, no digit
// grouping), as the document-management system writes numbers. Written in the shortest form
// that reads back to the same double.
QString FloatToRegionalStr(double value);
// False for text that is not a number in that format.
bool TryRegionalStrToFloat(const QString& text, double& value);

enum class TKvValueKind { Empty, Null, String, Integer, Float, DateTime, Boolean, Object };

class TKvAttributeValue {
public:
    // Empty.
    TKvAttributeValue() = default;

    static TKvAttributeValue Null();
    static TKvAttributeValue FromString(const QString& value);
    static TKvAttributeValue FromInteger(std::int32_t value);
    static TKvAttributeValue FromFloat(double value);
    static TKvAttributeValue FromDateTime(TDateTime value);
    static TKvAttributeValue FromBoolean(bool value);
    static TKvAttributeValue FromObject(std::shared_ptr<IKvObject> value);

    TKvValueKind Kind() const;
    bool IsEmpty() const { return Kind() == TKvValueKind::Empty; }
    bool IsNull() const { return Kind() == TKvValueKind::Null; }
    bool IsNullOrEmpty() const { return IsEmpty() || IsNull(); }

    // Empty and null give the empty text; integers, floating point (in the user's regional
    // format) and Booleans ("true"/"false") give their text.
    QString AsString() const;
    std::int32_t AsInteger() const;
    // Integers and date-times widen.
    double AsFloat() const;
    TDateTime AsDateTime() const;
    bool AsBoolean() const;
    // Empty and null give no object.
    std::shared_ptr<IKvObject> AsObject() const;

    friend bool operator==(const TKvAttributeValue& a, const TKvAttributeValue& b);
    friend bool operator!=(const TKvAttributeValue& a, const TKvAttributeValue& b) {
        return !(a == b);
    }

    // For messages and test output.
    QString DebugText() const;

private:
    struct TNull {
        friend bool operator==(TNull, TNull) { return true; }
    };
    struct TDate {
        TDateTime Value;
        friend bool operator==(TDate a, TDate b) { return a.Value == b.Value; }
    };
    using TData = std::variant<std::monostate, TNull, QString, std::int32_t, double, TDate, bool,
                               std::shared_ptr<IKvObject>>;

    explicit TKvAttributeValue(TData data) : FData(std::move(data)) {}
    [[noreturn]] void RaiseConvertError(const char* target) const;

    TData FData;
};

}  // namespace Kv

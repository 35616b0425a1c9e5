#pragma once

// The one exception hierarchy of the system. Every exception carries the message meant for
// its reader and its class name: the failure log writes the name, and the abort rules
// ("nothing is logged for EAbort") compare it, so descendants must report their own name.

#include <QString>

#include <exception>
#include <string>

namespace Kv {

class Exception : public std::exception {
public:
    explicit Exception(QString message);
    ~Exception() override;

    const QString& Message() const noexcept { return FMessage; }
    void SetMessage(const QString& message);

    // The class name as the failure log writes it ("EInOutError", "EKvInvalidFileFormat" ...).
    virtual QString ClassName() const { return QStringLiteral("Exception"); }
    // True when this exception is of the named class or derives from it.
    virtual bool InheritsFrom(const QString& className) const;

    const char* what() const noexcept override { return FWhat.c_str(); }

private:
    QString FMessage;
    std::string FWhat;
};

}  // namespace Kv

// Declares an exception class that adds nothing but its own name to its base.
#define KV_DECLARE_EXCEPTION(Name, Base)                                                    \
    class Name : public Base {                                                              \
    public:                                                                                 \
        using Base::Base;                                                                   \
        QString ClassName() const override { return QStringLiteral(#Name); }               \
        bool InheritsFrom(const QString& className) const override                         \
        {                                                                                   \
            return className == QLatin1String(#Name) || Base::InheritsFrom(className);     \
        }                                                                                   \
    }

namespace Kv {

// The platform's silent abort: cancels an operation without any message. Its raise point is
// never kept for the failure log, so it leaves the trace of the thread's last real failure.
class EAbort : public Exception {
public:
    explicit EAbort(QString message);

    QString ClassName() const override { return QStringLiteral("EAbort"); }
    bool InheritsFrom(const QString& className) const override;
};
// A value that does not convert (a date, a number).
KV_DECLARE_EXCEPTION(EConvertError, Exception);
// A file that cannot be found, read or written.
KV_DECLARE_EXCEPTION(EInOutError, Exception);
// An operating-system call failed.
KV_DECLARE_EXCEPTION(EOSError, Exception);
KV_DECLARE_EXCEPTION(EInvalidArgument, Exception);
KV_DECLARE_EXCEPTION(EInvalidOperation, Exception);

// A programming error inside the framework; names the source unit it was raised in.
class EAssertionFailed : public Exception {
public:
    EAssertionFailed(const QString& message, const QString& sourceUnit, int line = 0);

    QString ClassName() const override { return QStringLiteral("EAssertionFailed"); }
    bool InheritsFrom(const QString& className) const override;

    const QString& SourceUnit() const noexcept { return FSourceUnit; }
    const QString& AssertMessage() const noexcept { return FAssertMessage; }

private:
    QString FAssertMessage;
    QString FSourceUnit;
};

// Raises EAssertionFailed with the message and unit when the condition does not hold.
void KvAssert(bool condition, const QString& message, const QString& sourceUnit, int line = 0);

}  // namespace Kv

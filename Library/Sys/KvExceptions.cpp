/*
 * Builds each exception's message together with the std::what text that mirrors it, and hands
 * every new exception to StackTrace, which EAbort then cancels. Class-name questions are answered
 * by walking from a class up to Exception. EAssertionFailed folds the source unit, and the line
 * when it is positive, into its message.
 */
#include "KvExceptions.h"

#include "KvStackTrace.h"

namespace Kv {

Exception::Exception(QString message)
    : FMessage(std::move(message)), FWhat(FMessage.toStdString()) {
    // Runs for every exception, EAbort included; EAbort's own constructor then calls CancelRaise
    // for it.
    StackTrace::CaptureRaise(this);
}

Exception::~Exception() = default;

// Converts the message again so that what() stays in step with it.
void Exception::SetMessage(const QString& message) {
    FMessage = message;
    FWhat = message.toStdString();
}

EAbort::EAbort(QString message) : Exception(std::move(message)) {
    StackTrace::CancelRaise(this);
}

bool EAbort::InheritsFrom(const QString& className) const {
    return className == QLatin1String("EAbort") || Exception::InheritsFrom(className);
}

bool Exception::InheritsFrom(const QString& className) const {
    return className == QLatin1String("Exception");
}

EAssertionFailed::EAssertionFailed(const QString& message, const QString& sourceUnit, int line)
    : Exception(line > 0 ? QStringLiteral("%1 (%2, line %3)").arg(message, sourceUnit).arg(line)
                         : QStringLiteral("%1 (%2)").arg(message, sourceUnit)),
      FAssertMessage(message),
      FSourceUnit(sourceUnit) {}

bool EAssertionFailed::InheritsFrom(const QString& className) const {
    return className == QLatin1String("EAssertionFailed") || Exception::InheritsFrom(className);
}

void KvAssert(bool condition, const QString& message, const QString& sourceUnit, int line) {
    if (!condition) {
        throw EAssertionFailed(message, sourceUnit, line);
    }
}

}  // namespace Kv

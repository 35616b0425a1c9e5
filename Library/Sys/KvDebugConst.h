#pragma once

// The framework's exception base with a category, and the user abort.

#include "KvExceptions.h"

#include <cstdint>

namespace Kv {

enum class TKvExceptionCategory : std::uint8_t { ecException = 0, ecWarning = 1, ecInformation = 2 };

class EKvCustomException : public Exception {
public:
    explicit EKvCustomException(QString message,
                                TKvExceptionCategory category = TKvExceptionCategory::ecException);

    QString ClassName() const override { return QStringLiteral("EKvCustomException"); }
    bool InheritsFrom(const QString& className) const override;

    TKvExceptionCategory Category() const noexcept { return FCategory; }

    // The category of any exception: its own for ours, ecException for every other.
    static TKvExceptionCategory GetExceptionCategory(const std::exception& e);
    static QString GetExceptionCategoryStr(const std::exception& e);
    // The number of a category name; unknown names give ecException.
    static TKvExceptionCategory GetExceptionCategory(const QString& exceptionCategory);
    static QString CategoryName(TKvExceptionCategory category);

private:
    TKvExceptionCategory FCategory;
};

// Cancels an operation at the user's wish: never logged, never shown.
KV_DECLARE_EXCEPTION(EKvUserAbort, EAbort);

}  // namespace Kv

#include "KvDebugConst.h"

namespace Kv {

EKvCustomException::EKvCustomException(QString message, TKvExceptionCategory category)
    : Exception(std::move(message)), FCategory(category)
{
}

bool EKvCustomException::InheritsFrom(const QString& className) const
{
    return className == QLatin1String("EKvCustomException") || Exception::InheritsFrom(className);
}

TKvExceptionCategory EKvCustomException::GetExceptionCategory(const std::exception& e)
{
    if (const auto* custom = dynamic_cast<const EKvCustomException*>(&e)) {
        return custom->Category();
    }
    return TKvExceptionCategory::ecException;
}

QString EKvCustomException::GetExceptionCategoryStr(const std::exception& e)
{
    return CategoryName(GetExceptionCategory(e));
}

TKvExceptionCategory EKvCustomException::GetExceptionCategory(const QString& exceptionCategory)
{
    for (auto category : {TKvExceptionCategory::ecException, TKvExceptionCategory::ecWarning,
                          TKvExceptionCategory::ecInformation}) {
        if (CategoryName(category) == exceptionCategory) {
            return category;
        }
    }
    return TKvExceptionCategory::ecException;
}

QString EKvCustomException::CategoryName(TKvExceptionCategory category)
{
    switch (category) {
    case TKvExceptionCategory::ecWarning:
        return QStringLiteral("ecWarning");
    case TKvExceptionCategory::ecInformation:
        return QStringLiteral("ecInformation");
    case TKvExceptionCategory::ecException:
        break;
    }
    return QStringLiteral("ecException");
}

}  // namespace Kv

/*
 * Checks the exception classes. A thrown exception reports its message and its own class name, and
 * answers ancestry questions by class name. An assertion carries its text and its source unit.
 * Custom exceptions map their category to and from its name.
 */
#include "KvDebugConst.h"
#include "KvExceptions.h"

#include <gtest/gtest.h>

using namespace Kv;

TEST(KvExceptions, CarryMessageAndTheirOwnClassName)
{
    try {
        throw EKvUserAbort(QStringLiteral("stopped"));
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), QStringLiteral("EKvUserAbort"));
        EXPECT_EQ(e.Message(), QStringLiteral("stopped"));
        EXPECT_STREQ(e.what(), "stopped");
        // Ancestry is asked by name: EKvUserAbort counts as an EAbort and as the root Exception,
        // but not as an unrelated I/O error class.
        EXPECT_TRUE(e.InheritsFrom(QStringLiteral("EAbort")));
        EXPECT_TRUE(e.InheritsFrom(QStringLiteral("Exception")));
        EXPECT_FALSE(e.InheritsFrom(QStringLiteral("EInOutError")));
    }
}

TEST(KvExceptions, AssertionNamesItsUnit)
{
    try {
        KvAssert(false, QStringLiteral("Cannot use write-methods for settings in read-only mode"),
                 QStringLiteral("Library\\Sys\\KvUserSettings"));
        FAIL() << "no assertion raised";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.AssertMessage(),
                  QStringLiteral("Cannot use write-methods for settings in read-only mode"));
        EXPECT_EQ(e.SourceUnit(), QStringLiteral("Library\\Sys\\KvUserSettings"));
        // Message holds more than the assertion text, so only its start is pinned.
        EXPECT_TRUE(e.Message().startsWith(e.AssertMessage()));
    }
    EXPECT_NO_THROW(KvAssert(true, QStringLiteral("x"), QStringLiteral("y")));
}

TEST(KvExceptions, CategoriesByExceptionAndByName)
{
    const EKvCustomException warning(QStringLiteral("w"), TKvExceptionCategory::ecWarning);
    const EConvertError plain(QStringLiteral("p"));
    // A custom exception reports its own category, while any other exception falls back to
    // ecException.
    EXPECT_EQ(EKvCustomException::GetExceptionCategoryStr(warning), QStringLiteral("ecWarning"));
    EXPECT_EQ(EKvCustomException::GetExceptionCategoryStr(plain), QStringLiteral("ecException"));
    EXPECT_EQ(EKvCustomException::GetExceptionCategory(QStringLiteral("ecInformation")),
              TKvExceptionCategory::ecInformation);
    // Name lookup is case-sensitive. A wrongly cased name does not raise; it gives ecException,
    // the same category a non-custom exception reports.
    EXPECT_EQ(EKvCustomException::GetExceptionCategory(QStringLiteral("ecinformation")),
              TKvExceptionCategory::ecException);
}

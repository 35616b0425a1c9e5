#include "KvDebugConst.h"
#include "KvHdlExp.h"
#include "KvVersion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Kv;

namespace {

QString ReadLog() {
    QFile file(TExceptionHandler::LogFileName(TKvLogFileNameType::ltDefaultPath));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromLatin1(file.readAll());
}

// The log's lines written since the fixture started.
class KvHdlExp : public ::testing::Test {
protected:
    void SetUp() override { FStart = ReadLog().size(); }

    QStringList NewLines() const {
        QStringList lines = ReadLog().mid(FStart).split(QStringLiteral("\r\n"));
        lines.removeAll(QString());
        return lines;
    }

    QStringList OnlyRecord() const {
        const QStringList lines = NewLines();
        EXPECT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
        return lines.isEmpty() ? QStringList() : lines.first().split(QLatin1Char('\t'));
    }

    qsizetype FStart = 0;
};

[[gnu::noinline]] void RaiseFromDepth() {
    throw EInOutError(QStringLiteral("disk gone"));
}

}  // namespace

TEST_F(KvHdlExp, WritesOneRecordOfFourteenFieldsIntoTheDefaultFolder) {
    const EKvCustomException e(QStringLiteral("first line\r\nsecond\tline\nthird"),
                               TKvExceptionCategory::ecWarning);
    TExceptionHandler::Instance().WriteAndShowMessage(e, false,
                                                      QStringLiteral("TerminateProc: Unit"));

    const QStringList fields = OnlyRecord();
    ASSERT_EQ(fields.size(), 14);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4}$"))
                    .match(fields[0])
                    .hasMatch())
        << fields[0].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"))
                    .match(fields[1])
                    .hasMatch())
        << fields[1].toStdString();
    EXPECT_EQ(fields[2], QStringLiteral("Main(%1)").arg(::getpid()));
    EXPECT_EQ(fields[3], QString());
    EXPECT_EQ(fields[4], QString());
    EXPECT_EQ(fields[5], QStringLiteral("EKvCustomException"));
    EXPECT_EQ(fields[6], QStringLiteral("TerminateProc: Unit"));
    EXPECT_EQ(fields[7], QStringLiteral("first line second line third"));
    EXPECT_EQ(fields[8], QFileInfo(ExecutableFileName()).fileName());
    EXPECT_EQ(fields[9], QStringLiteral(VELUMIX_VERSION ".0"));
    EXPECT_EQ(fields[10], QString::number(::getpid()));
    EXPECT_EQ(fields[11], QString());
    EXPECT_EQ(fields[12], QStringLiteral("N/A"));
    EXPECT_EQ(fields[13], QStringLiteral("False"));
}

TEST_F(KvHdlExp, LogFileIsNamedAfterHostAndExecutableInLowerCase) {
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
    const QString expected = UserConfigurationFolder() + QString::fromLatin1(host).toLower() +
                             QStringLiteral(".tarnevolde.kvhdlexptest.log");
    EXPECT_EQ(TExceptionHandler::LogFileName(TKvLogFileNameType::ltDefaultPath), expected);
    EXPECT_TRUE(UserConfigurationFolder().startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
    EXPECT_TRUE(UserConfigurationFolder().endsWith(QStringLiteral("/Hestranworks/Tarnevolde/")));
}

TEST_F(KvHdlExp, AbortsAndUserExceptionsWriteNothing) {
    TExceptionHandler::Instance().WriteAndShowMessage(EAbort(QStringLiteral("quiet")), true, {});
    TExceptionHandler::Instance().WriteAndShowMessage(EKvUserAbort(QStringLiteral("user")), true,
                                                      {});
    TExceptionHandler::Instance().WriteAndShowMessage(
        EConvertError(QStringLiteral("stop {4AFB2AB8-BDFD-4094-B27E-D105C8A89EFB} here")), true,
        {});
    TExceptionHandler::Instance().WriteAndShowMessage(QStringLiteral("EAbort"),
                                                      QStringLiteral("by name"), false, {});
    EXPECT_TRUE(NewLines().isEmpty());
}

TEST_F(KvHdlExp, DescendantsOfAbortClassesAreLoggedByTheirOwnName) {
    TExceptionHandler::Instance().WriteAndShowMessage(
        QStringLiteral("EMyAbort"), QStringLiteral("descends from EAbort"), false, {});
    const QStringList fields = OnlyRecord();
    ASSERT_EQ(fields.size(), 14);
    EXPECT_EQ(fields[5], QStringLiteral("EMyAbort"));
}

TEST_F(KvHdlExp, ForeignExceptionsAreLoggedByTheirTypeName) {
    TExceptionHandler::Instance().WriteAndShowMessage(std::runtime_error("plain"), false, {});
    const QStringList fields = OnlyRecord();
    ASSERT_EQ(fields.size(), 14);
    EXPECT_EQ(fields[5], QStringLiteral("std::runtime_error"));
    EXPECT_EQ(fields[7], QStringLiteral("plain"));
}

TEST_F(KvHdlExp, LogSpaceMarkerBecomesABlankInTheLog) {
    TExceptionHandler::Instance().WriteAndShowMessage(
        QStringLiteral("EInOutError"), QStringLiteral("a{3B2FD151-D9B7-4872-BC76-850223CADEDB}b"),
        false, {});
    const QStringList fields = OnlyRecord();
    ASSERT_EQ(fields.size(), 14);
    EXPECT_EQ(fields[7], QStringLiteral("a b"));
}

TEST_F(KvHdlExp, ShowsOnlyWhenAskedWithMarkersResolved) {
    struct TShown {
        QString Display, Full, Class;
        TKvExceptionCategory Category;
    };
    QList<TShown> shown;
    TExceptionHandler::Instance().SetShowExceptionProc([&](const QString& display,
                                                           const QString& full, const QString& cls,
                                                           TKvExceptionCategory category) {
        shown.append({display, full, cls, category});
    });

    TExceptionHandler::Instance().WriteAndShowMessage(
        EKvCustomException(QStringLiteral("quiet"), TKvExceptionCategory::ecInformation), false,
        {});
    EXPECT_TRUE(shown.isEmpty());

    TExceptionHandler::Instance().WriteAndShowMessage(
        EKvCustomException(QStringLiteral("Seen{70DFAFFF-1635-423C-8CB6-694E1C45D59A}\nnext"),
                           TKvExceptionCategory::ecInformation),
        true, {});
    TExceptionHandler::Instance().SetShowExceptionProc({});

    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].Display, QStringLiteral("Seen\r\nnext"));
    EXPECT_EQ(shown[0].Class, QStringLiteral("EKvCustomException"));
    EXPECT_EQ(shown[0].Category, TKvExceptionCategory::ecInformation);
    const QStringList lines = NewLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("\tFalse")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\tTrue")));
}

TEST(KvHdlExpMessages, ExtractErrorMessageResolvesMarkers) {
    const struct {
        const char* Source;
        const char* Expected;
    } cases[] = {
        {"plain", "plain"},
        {"a{4AFB2AB8-BDFD-4094-B27E-D105C8A89EFB}b", "aExecution is interruptedb"},
        {"a{70DFAFFF-1635-423C-8CB6-694E1C45D59A}b", "ab"},
        {"{4AFB2AB8-BDFD-4094-B27E-D105C8A89EFB}{70DFAFFF-1635-423C-8CB6-694E1C45D59A}",
         "Execution is interrupted{70DFAFFF-1635-423C-8CB6-694E1C45D59A}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TExceptionHandler::Instance().ExtractErrorMessage(QString::fromLatin1(c.Source)),
                  QString::fromLatin1(c.Expected))
            << c.Source;
    }
    EXPECT_TRUE(TExceptionHandler::IsUserException(
        QStringLiteral("x{4AFB2AB8-BDFD-4094-B27E-D105C8A89EFB}")));
    EXPECT_FALSE(TExceptionHandler::IsUserException(QStringLiteral("x")));
}

TEST_F(KvHdlExp, UnwritableLogFolderDisturbsNothing) {
    // A folder in place of the log file makes every write fail, even for root.
    const QString fileName = TExceptionHandler::LogFileName(TKvLogFileNameType::ltDefaultPath);
    const QString saved = fileName + QStringLiteral(".saved");
    QFile::remove(saved);
    const bool hadLog = QFile::exists(fileName);
    if (hadLog) {
        ASSERT_TRUE(QFile::rename(fileName, saved));
    }
    ASSERT_TRUE(QDir().mkpath(fileName));

    int result = 0;
    EXPECT_NO_THROW({
        TExceptionHandler::Instance().WriteAndShowMessage(EInOutError(QStringLiteral("lost")),
                                                          false, {});
        result = 42;
    });
    EXPECT_EQ(result, 42);

    ASSERT_TRUE(QDir().rmdir(fileName));
    if (hadLog) {
        ASSERT_TRUE(QFile::rename(saved, fileName));
    }
    FStart = ReadLog().size();
}

TEST_F(KvHdlExp, CapturedStackTraceFollowsTheMessage) {
    TExceptionHandler::StartStackTraceCapture();
    try {
        RaiseFromDepth();
    } catch (const Exception& e) {
        TExceptionHandler::Instance().WriteAndShowMessage(e, false, {});
    }
    TExceptionHandler::StopStackTraceCapture();

    const QStringList fields = OnlyRecord();
    ASSERT_EQ(fields.size(), 14);
    EXPECT_TRUE(fields[7].startsWith(QStringLiteral("disk gone <- "))) << fields[7].toStdString();
    EXPECT_TRUE(
        fields[7].contains(QStringLiteral("disk gone <- (anonymous namespace)::RaiseFromDepth()")))
        << fields[7].toStdString();
}

TEST_F(KvHdlExp, RaiseDuringHandlingChainsTheTraces) {
    TExceptionHandler::StartStackTraceCapture();
    try {
        try {
            RaiseFromDepth();
        } catch (const EInOutError&) {
            throw EConvertError(QStringLiteral("disk gone"));
        }
    } catch (const Exception& e) {
        TExceptionHandler::Instance().WriteAndShowMessage(e, false, {});
    }
    TExceptionHandler::StopStackTraceCapture();

    const QStringList fields = OnlyRecord();
    ASSERT_EQ(fields.size(), 14);
    const QStringList parts = fields[7].split(QStringLiteral(" <- "));
    ASSERT_GE(parts.size(), 4) << fields[7].toStdString();
    EXPECT_EQ(parts[0], QStringLiteral("disk gone"));
    // Same message, different classes: the suffix names the message.
    EXPECT_EQ(parts[1], QStringLiteral("RAISE disk gone"));
    EXPECT_TRUE(parts.contains(QStringLiteral("RERAISE disk gone"))) << fields[7].toStdString();
    const qsizetype reraise = parts.indexOf(QStringLiteral("RERAISE disk gone"));
    EXPECT_TRUE(parts.mid(2, reraise - 2)
                    .join(QLatin1Char('\n'))
                    .contains(QStringLiteral("RaiseFromDepth")));
}

TEST_F(KvHdlExp, NothingIsCapturedWhileTheCounterIsZeroAndDiscardFreesTheTrace) {
    TExceptionHandler::StartStackTraceCapture();
    TExceptionHandler::StartStackTraceCapture();
    TExceptionHandler::StopStackTraceCapture();
    try {
        RaiseFromDepth();
    } catch (const Exception&) {
        TExceptionHandler::DiscardStackTrace();
    }
    TExceptionHandler::StopStackTraceCapture();
    try {
        RaiseFromDepth();
    } catch (const Exception& e) {
        TExceptionHandler::Instance().WriteAndShowMessage(e, false, {});
    }
    const QStringList fields = OnlyRecord();
    ASSERT_EQ(fields.size(), 14);
    EXPECT_EQ(fields[7], QStringLiteral("disk gone"));
}

TEST(KvHdlExpFormat, VersionFieldWithAndWithoutUpdateMark) {
    EXPECT_EQ(LogVersionText({QStringLiteral("2.3.4.5"), QStringLiteral("2.3.4"),
                              QStringLiteral("2.3"), QStringLiteral("U1")}),
              QStringLiteral("2.3.4.5 U1"));
    EXPECT_EQ(LogVersionText({QStringLiteral("2.3.4.5"), QStringLiteral("2.3.4"),
                              QStringLiteral("2.3"), QString()}),
              QStringLiteral("2.3.4.5"));
}

TEST(KvHdlExpFormat, DatePatternsOfTheLogSettings) {
    const QDateTime moment(QDate(2024, 3, 7), QTime(14, 5, 9, 42));
    TKvLogFormatSettings format;
    const struct {
        const char* Pattern;
        const char* Expected;
    } cases[] = {
        {"dd.mm.yyyy", "07.03.2024"}, {"hh:nn:ss.zzz", "14:05:09.042"},
        {"d/m/yy", "7.3.24"},         {"h:n:s.z", "14:5:9.42"},
        {"hh:mm", "14:05"},           {"yyyy-mm-dd 'at' hh", "2024-03-07 at 14"},
        {"h:nn ampm", "2:05 PM"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatLogDateTime(QString::fromLatin1(c.Pattern), moment, format),
                  QString::fromLatin1(c.Expected))
            << c.Pattern;
    }
    format.DateSeparator = QLatin1Char('-');
    format.TimeSeparator = QLatin1Char('.');
    format.TimePMString = QStringLiteral("pm");
    EXPECT_EQ(FormatLogDateTime(QStringLiteral("dd/mm/yyyy hh:nn ampm"), moment, format),
              QStringLiteral("07-03-2024 02.05 pm"));
}

/*
 * Checks the exception handler. Each reported failure becomes one tab-separated record of fourteen
 * fields, appended to a log file named after the host and the executable. Aborts and user
 * exceptions are skipped, messages are shown through a replaceable callback, captured stack traces
 * are attached, settings come from an XML file, debug lines go out as datagrams, and writers of
 * several processes are ordered by a lock file. The fixture notes the log's size when a test
 * starts and reads back only what was appended, so no test has to empty the shared log. Probe
 * processes cover cross-process and shutdown behaviour.
 */
#include "KvDebugConst.h"
#include "KvHdlExp.h"
#include "KvStackTrace.h"
#include "KvVersion.h"
#include "TestHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

#include <pthread.h>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using namespace Kv;

namespace {

QString ReadLog() {
    QFile file(TExceptionHandler::LogFileName(TKvLogFileNameType::ltDefaultPath));
    // A missing log counts as empty, so the start offset is 0 before the first record is written.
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
        // Records end in CRLF. Splitting on it and dropping empty strings leaves one entry per
        // record, or none when nothing was written.
        QStringList lines = ReadLog().mid(FStart).split(QStringLiteral("\r\n"));
        lines.removeAll(QString());
        return lines;
    }

    // OnlyRecord checks that exactly one record was appended and splits it on tabs. With no record
    // it returns an empty list, so the caller's field count check fails instead of reading a
    // missing line.
    QStringList OnlyRecord() const {
        const QStringList lines = NewLines();
        EXPECT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
        return lines.isEmpty() ? QStringList() : lines.first().split(QLatin1Char('\t'));
    }

    qsizetype FStart = 0;
};

// The probe is built with the tests. Its log is named after its own executable, so it is separate
// from this test's log.
const QString kLogWriter =
    QStringLiteral(VELUMIX_BINARY_DIR "/tests/Library/Sys/Probes/LogWriterProbe");

QString ReadFile(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

QStringList Lines(const QString& text) {
    QStringList lines = text.split(QStringLiteral("\r\n"));
    lines.removeAll(QString());
    return lines;
}

QString LocalHostName() {
    return VelumixTest::FixedHostName();
}

// Loads a settings file for one test and the defaults again afterwards.
class TScopedLogSettings {
public:
    // The XML is written and closed before Load, so the loader reads the complete file.
    explicit TScopedLogSettings(const QByteArray& xml) {
        QFile file(FDir.filePath(QStringLiteral("LogSettings.xml")));
        file.open(QIODevice::WriteOnly);
        file.write(xml);
        file.close();
        TExceptionSettings::Instance().Load(file.fileName());
    }
    // Loading a file that does not exist brings back the defaults, so one test's settings do not
    // carry over to the next.
    ~TScopedLogSettings() {
        TExceptionSettings::Instance().Load(FDir.filePath(QStringLiteral("none.xml")));
    }
    QString Path(const QString& name) const { return FDir.filePath(name); }

private:
    QTemporaryDir FDir;
};

// noinline keeps this function as a frame of its own, so its name can appear in a captured trace.
[[gnu::noinline]] void RaiseFromDepth() {
    throw EInOutError(QStringLiteral("disk gone"));
}

}  // namespace

TEST_F(KvHdlExp, WritesOneRecordOfFourteenFieldsIntoTheDefaultFolder) {
    const EKvCustomException e(QStringLiteral("first line\r\nsecond\tline\nthird"),
                               TKvExceptionCategory::ecWarning);
    // false means the message is not shown. The third argument becomes field 6 and says where the
    // failure was reported.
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
    // Field 2 names the thread: Main with the process id for the main thread.
    EXPECT_EQ(fields[2], QStringLiteral("Main(%1)").arg(::getpid()));
    EXPECT_EQ(fields[3], QString());
    EXPECT_EQ(fields[4], QString());
    EXPECT_EQ(fields[5], QStringLiteral("EKvCustomException"));
    EXPECT_EQ(fields[6], QStringLiteral("TerminateProc: Unit"));
    // Line breaks and tabs in the message become single spaces, so a record stays on one line with
    // fourteen fields. A CR LF pair gives one space, not two.
    EXPECT_EQ(fields[7], QStringLiteral("first line second line third"));
    EXPECT_EQ(fields[8], QFileInfo(ExecutableFileName()).fileName());
    // The version field is the build version with .0 added.
    EXPECT_EQ(fields[9], QStringLiteral(VELUMIX_VERSION ".0"));
    EXPECT_EQ(fields[10], QString::number(::getpid()));
    EXPECT_EQ(fields[11], QString());
    EXPECT_EQ(fields[12], QStringLiteral("N/A"));
    // The last field records whether the message was shown, here False because it was not asked
    // for.
    EXPECT_EQ(fields[13], QStringLiteral("False"));
}

TEST_F(KvHdlExp, LogFileIsNamedAfterHostAndExecutableInLowerCase) {
    // The host name comes from the fixed test resolver and the executable name is lower-cased, so
    // the expected name does not depend on the machine that runs the tests.
    const QString expected = UserConfigurationFolder() + QStringLiteral("test-host") +
                             QStringLiteral(".tarnevolde.kvhdlexptest.log");
    EXPECT_EQ(TExceptionHandler::LogFileName(TKvLogFileNameType::ltDefaultPath), expected);
    // The folder lies under XDG_DATA_HOME, which the test environment sets.
    EXPECT_TRUE(UserConfigurationFolder().startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
    EXPECT_TRUE(UserConfigurationFolder().endsWith(QStringLiteral("/Hestranworks/Tarnevolde/")));
}

TEST_F(KvHdlExp, AbortsAndUserExceptionsWriteNothing) {
    // EAbort and its descendant EKvUserAbort are silent, even when showing is asked for.
    TExceptionHandler::Instance().WriteAndShowMessage(EAbort(QStringLiteral("quiet")), true, {});
    TExceptionHandler::Instance().WriteAndShowMessage(EKvUserAbort(QStringLiteral("user")), true,
                                                      {});
    TExceptionHandler::Instance().WriteAndShowMessage(
        EConvertError(QStringLiteral("stop {4AFB2AB8-BDFD-4094-B27E-D105C8A89EFB} here")), true,
        {});
    // An exception whose message holds the marker is silent whatever its class, and so is a report
    // given only by the class name EAbort.
    TExceptionHandler::Instance().WriteAndShowMessage(QStringLiteral("EAbort"),
                                                      QStringLiteral("by name"), false, {});
    EXPECT_TRUE(NewLines().isEmpty());
}

TEST_F(KvHdlExp, DescendantsOfAbortClassesAreLoggedByTheirOwnName) {
    // Reported by name alone, EMyAbort is still logged: the silent names are matched exactly.
    TExceptionHandler::Instance().WriteAndShowMessage(
        QStringLiteral("EMyAbort"), QStringLiteral("descends from EAbort"), false, {});
    const QStringList fields = OnlyRecord();
    ASSERT_EQ(fields.size(), 14);
    EXPECT_EQ(fields[5], QStringLiteral("EMyAbort"));
}

TEST_F(KvHdlExp, ForeignExceptionsAreLoggedByTheirTypeName) {
    // A standard exception is logged under its C++ type name, with what() as the message.
    TExceptionHandler::Instance().WriteAndShowMessage(std::runtime_error("plain"), false, {});
    const QStringList fields = OnlyRecord();
    ASSERT_EQ(fields.size(), 14);
    EXPECT_EQ(fields[5], QStringLiteral("std::runtime_error"));
    EXPECT_EQ(fields[7], QStringLiteral("plain"));
}

TEST_F(KvHdlExp, LogSpaceMarkerBecomesABlankInTheLog) {
    // This marker in a message stands for a blank in the record.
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
    // The callback gets the display text, the full text, the class name and the category, and the
    // test collects every call.
    TExceptionHandler::Instance().SetShowExceptionProc([&](const QString& display,
                                                           const QString& full, const QString& cls,
                                                           TKvExceptionCategory category) {
        shown.append({display, full, cls, category});
    });

    // With showing off, even an information message never reaches the callback, though its record
    // is still written.
    TExceptionHandler::Instance().WriteAndShowMessage(
        EKvCustomException(QStringLiteral("quiet"), TKvExceptionCategory::ecInformation), false,
        {});
    EXPECT_TRUE(shown.isEmpty());

    // Here the marker is dropped and the bare LF becomes CR LF in the displayed text.
    TExceptionHandler::Instance().WriteAndShowMessage(
        EKvCustomException(QStringLiteral("Seen{70DFAFFF-1635-423C-8CB6-694E1C45D59A}\nnext"),
                           TKvExceptionCategory::ecInformation),
        true, {});
    // The callback is cleared before the checks, so a failed check cannot leave it collecting in
    // later tests.
    TExceptionHandler::Instance().SetShowExceptionProc({});

    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].Display, QStringLiteral("Seen\r\nnext"));
    EXPECT_EQ(shown[0].Class, QStringLiteral("EKvCustomException"));
    EXPECT_EQ(shown[0].Category, TKvExceptionCategory::ecInformation);
    const QStringList lines = NewLines();
    ASSERT_EQ(lines.size(), 2);
    // Both calls were logged, and the last field tells which record was shown.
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
        // One marker is replaced by a fixed English sentence and another is dropped. When both
        // follow each other, only the first is resolved and the second stays in the text.
        EXPECT_EQ(TExceptionHandler::Instance().ExtractErrorMessage(QString::fromLatin1(c.Source)),
                  QString::fromLatin1(c.Expected))
            << c.Source;
    }
    // A user exception is recognised by the marker in its message, not by its class.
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
    // mkpath makes a folder at the log file's own path, so every open of it as a file fails.
    ASSERT_TRUE(QDir().mkpath(fileName));

    int result = 0;
    // The handler must swallow its own write failure; result shows that the call returned
    // normally.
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
    // The start offset is taken again because the restored log may differ in size from the one
    // read in SetUp.
    FStart = ReadLog().size();
}

TEST_F(KvHdlExp, CapturedStackTraceFollowsTheMessage) {
    // Capture is on only between Start and Stop, so the trace is recorded when RaiseFromDepth
    // throws.
    TExceptionHandler::StartStackTraceCapture();
    try {
        RaiseFromDepth();
    } catch (const Exception& e) {
        TExceptionHandler::Instance().WriteAndShowMessage(e, false, {});
    }
    TExceptionHandler::StopStackTraceCapture();

    const QStringList fields = OnlyRecord();
    ASSERT_EQ(fields.size(), 14);
    // The message is followed by " <- " and the frames. The function shows with its anonymous
    // namespace and parentheses.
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
            // Throwing while a caught exception is being handled links the new throw's trace to
            // the earlier one.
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
    // Frames from position 2 up to the RERAISE entry must include RaiseFromDepth, where the first
    // exception was raised.
    const qsizetype reraise = parts.indexOf(QStringLiteral("RERAISE disk gone"));
    EXPECT_TRUE(parts.mid(2, reraise - 2)
                    .join(QLatin1Char('\n'))
                    .contains(QStringLiteral("RaiseFromDepth")));
}

TEST_F(KvHdlExp, NothingIsCapturedWhileTheCounterIsZeroAndDiscardFreesTheTrace) {
    // Capture keeps a counter: two starts and one stop leave it at one, so capture is still on.
    TExceptionHandler::StartStackTraceCapture();
    TExceptionHandler::StartStackTraceCapture();
    TExceptionHandler::StopStackTraceCapture();
    try {
        RaiseFromDepth();
    } catch (const Exception&) {
        // DiscardStackTrace drops the trace just taken, so it cannot attach itself to a later
        // record.
        TExceptionHandler::DiscardStackTrace();
    }
    // The second stop brings the counter to zero. The next raise is not traced, so the record
    // carries only the message.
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

// The program stops capture once at entry and starts it after: a stop at zero must not leave
// the count below zero, or no record of the whole run would carry its trace.
TEST_F(KvHdlExp, StopAtZeroKeepsTheCountAtZero) {
    ASSERT_FALSE(StackTrace::IsCaptureActive());
    TExceptionHandler::StopStackTraceCapture();
    TExceptionHandler::StopStackTraceCapture();
    EXPECT_FALSE(StackTrace::IsCaptureActive());
    // One start after the two extra stops turns capture on, which shows the count stayed at zero.
    TExceptionHandler::StartStackTraceCapture();
    EXPECT_TRUE(StackTrace::IsCaptureActive());
    try {
        RaiseFromDepth();
    } catch (const Exception& e) {
        TExceptionHandler::Instance().WriteAndShowMessage(e, false, {});
    }
    TExceptionHandler::StopStackTraceCapture();
    EXPECT_FALSE(StackTrace::IsCaptureActive());

    const QStringList fields = OnlyRecord();
    ASSERT_EQ(fields.size(), 14);
    EXPECT_TRUE(fields[7].startsWith(QStringLiteral("disk gone <- "))) << fields[7].toStdString();
}

TEST(KvHdlExpFormat, VersionFieldWithAndWithoutUpdateMark) {
    // The first element is printed, followed by a space and the update mark when there is one. The
    // other two elements do not appear.
    EXPECT_EQ(LogVersionText({QStringLiteral("2.3.4.5"), QStringLiteral("2.3.4"),
                              QStringLiteral("2.3"), QStringLiteral("U1")}),
              QStringLiteral("2.3.4.5 U1"));
    EXPECT_EQ(LogVersionText({QStringLiteral("2.3.4.5"), QStringLiteral("2.3.4"),
                              QStringLiteral("2.3"), QString()}),
              QStringLiteral("2.3.4.5"));
}

TEST(KvHdlExpFormat, DatePatternsOfTheLogSettings) {
    // With 42 ms, zzz gives 042 and z gives 42.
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
    // mm is the month, but right after hh it means minutes, and nn is always minutes. Quoted text
    // is copied, and ampm switches to a 12-hour clock. The / and : in a pattern stand for the
    // separators of the format settings, which is why d/m/yy gives dots by default.
    for (const auto& c : cases) {
        EXPECT_EQ(FormatLogDateTime(QString::fromLatin1(c.Pattern), moment, format),
                  QString::fromLatin1(c.Expected))
            << c.Pattern;
    }
    // The separators and the PM text come from the format object, and hh keeps two digits in
    // 12-hour form: 14:05 becomes 02.05 pm.
    format.DateSeparator = QLatin1Char('-');
    format.TimeSeparator = QLatin1Char('.');
    format.TimePMString = QStringLiteral("pm");
    EXPECT_EQ(FormatLogDateTime(QStringLiteral("dd/mm/yyyy hh:nn ampm"), moment, format),
              QStringLiteral("07-03-2024 02.05 pm"));
}

TEST_F(KvHdlExp, SettingsFileShapesTheDateAndTimeFields) {
    // Only the first character of a separator is used, so -x gives a dash. LoggingLevel 1 is the
    // warning level, DebugLog 7 counts as on, TRUE is read without regard to case, and the Other
    // element is skipped.
    const TScopedLogSettings settings(
        "<?xml version=\"1.0\"?><Log><Other/><Setting DateFormat=\"yyyy/mm/dd\" "
        "TimeFormat=\"hh:nn\" DateSeparator=\"-x\" TimeSeparator=\"h\" LoggingLevel=\"1\" "
        "WriteSafecallExceptions=\"TRUE\" DebugLog=\"7\" DebugLogServer=\"127.0.0.1\"/></Log>");
    const TExceptionSettings& loaded = TExceptionSettings::Instance();
    // The date and time formats are joined by a tab, matching the record's first two fields.
    EXPECT_EQ(loaded.GetLogDateTimeFormat(), QStringLiteral("yyyy/mm/dd\thh:nn"));
    EXPECT_EQ(loaded.LoggingLevel(), TKvLogingErrorTypes::letWarning);
    EXPECT_TRUE(loaded.WriteSafeCallExceptions());
    EXPECT_TRUE(loaded.IsDebugLog());
    EXPECT_EQ(TExceptionHandler::GetDebugLogServer(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(loaded.HasCustomLogPath());
    // Without a LogPath, the custom path is the default path.
    EXPECT_EQ(loaded.CustomLogPath(), loaded.DefaultLogPath());

    TExceptionHandler::Instance().WriteAndShowMessage(QStringLiteral("EX"), QStringLiteral("m"),
                                                      false, {});
    const QStringList fields = OnlyRecord();
    ASSERT_EQ(fields.size(), 14);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d$")).match(fields[0]).hasMatch())
        << fields[0].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\dh\\d\\d$")).match(fields[1]).hasMatch())
        << fields[1].toStdString();
}

TEST_F(KvHdlExp, DamagedSettingsKeepTheDefaults) {
    // A truncated file, a file without a Setting element, and a level of 5 with a DebugLog of
    // maybe each leave every default in place.
    for (const QByteArray& xml :
         {QByteArray("<Log><Setting DateFormat=\"yyyy\""), QByteArray("<Log><Other/></Log>"),
          QByteArray("<Log><Setting LoggingLevel=\"5\" DebugLog=\"maybe\"/></Log>")}) {
        const TScopedLogSettings settings(xml);
        const TExceptionSettings& loaded = TExceptionSettings::Instance();
        // The defaults are the dd.mm.yyyy date, the hh:nn:ss.zzz time, the critical level and no
        // debug log.
        EXPECT_EQ(loaded.GetLogDateTimeFormat(), QStringLiteral("dd.mm.yyyy\thh:nn:ss.zzz"));
        EXPECT_EQ(loaded.LoggingLevel(), TKvLogingErrorTypes::letCritical);
        EXPECT_FALSE(loaded.IsDebugLog());
        EXPECT_FALSE(loaded.HasCustomLogPath());
    }
}

TEST_F(KvHdlExp, CustomLogFolderAndItsFallback) {
    QTemporaryDir custom;
    {
        const TScopedLogSettings settings("<Log><Setting LogPath=\"" + custom.path().toUtf8() +
                                          "\"/></Log>");
        EXPECT_TRUE(TExceptionSettings::Instance().HasCustomLogPath());
        TExceptionHandler::Instance().WriteAndShowMessage(QStringLiteral("EX"),
                                                          QStringLiteral("custom"), false, {});
        // With a custom folder, the default log gets nothing; the record goes to the custom
        // folder's log under the same file name.
        EXPECT_TRUE(NewLines().isEmpty());
        const QStringList lines = Lines(ReadFile(custom.filePath(
            LocalHostName().toLower() + QStringLiteral(".tarnevolde.kvhdlexptest.log"))));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0].split(QLatin1Char('\t')).value(7), QStringLiteral("custom"));
    }
    {
        // A folder below a plain file can never be made or written.
        QFile blocker(custom.filePath(QStringLiteral("file")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // A LogPath below a plain file can never be created, so the record falls back to the
        // default log.
        const TScopedLogSettings settings("<Log><Setting LogPath=\"" + blocker.fileName().toUtf8() +
                                          "/logs\"/></Log>");
        TExceptionHandler::Instance().WriteAndShowMessage(QStringLiteral("EX"),
                                                          QStringLiteral("fallback"), false, {});
        const QStringList fields = OnlyRecord();
        ASSERT_EQ(fields.size(), 14);
        EXPECT_EQ(fields[7], QStringLiteral("fallback"));
    }
}

TEST_F(KvHdlExp, RecordsOfTwoProcessesInterleaveWholeLines) {
    const QString logFile = UserConfigurationFolder() + LocalHostName().toLower() +
                            QStringLiteral(".tarnevolde.logwriterprobe.log");
    QFile::remove(logFile);
    // Each probe writes 150 numbered records whose body is 8192 repeats of its letter, so any
    // write that is not ordered by the lock would show as a broken line.
    const int count = 150;
    QProcess first;
    QProcess second;
    first.start(kLogWriter,
                {QStringLiteral("records"), QString::number(count), QStringLiteral("A")});
    second.start(kLogWriter,
                 {QStringLiteral("records"), QString::number(count), QStringLiteral("B")});
    ASSERT_TRUE(first.waitForFinished(120000));
    ASSERT_TRUE(second.waitForFinished(120000));
    ASSERT_EQ(first.exitCode(), 0);
    ASSERT_EQ(second.exitCode(), 0);

    const QString text = ReadFile(logFile);
    // The file ends in CR LF, so the last record was written whole.
    ASSERT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    const QStringList lines = Lines(text);
    // No record was lost or merged into another.
    ASSERT_EQ(lines.size(), 2 * count);
    QMap<QString, int> next;
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        ASSERT_EQ(fields.size(), 14);
        const QStringList parts = fields[7].split(QLatin1Char(' '));
        ASSERT_EQ(parts.size(), 2);
        const QString tag = parts[1].left(1);
        // A line is whole only if its body is the full 8192 repeats of one process's letter.
        EXPECT_EQ(parts[1], tag.repeated(8192)) << "a line was cut";
        // Each process's numbers must come in order 0, 1, 2 and so on, with none missing, however
        // the two are interleaved.
        EXPECT_EQ(parts[0].toInt(), next[tag]++);
    }
    EXPECT_EQ(next.value(QStringLiteral("A")), count);
    EXPECT_EQ(next.value(QStringLiteral("B")), count);
}

TEST_F(KvHdlExp, CleanUpProceduresRunInReverseOrderAndTheirFailuresAreLogged) {
    const QString logFile = UserConfigurationFolder() + LocalHostName().toLower() +
                            QStringLiteral(".tarnevolde.logwriterprobe.log");
    QFile::remove(logFile);
    QProcess probe;
    // The probe takes these unit names as clean-up steps; the ! marks the step whose clean-up
    // raises, as the logged record shows.
    probe.start(kLogWriter, {QStringLiteral("terminate"), QStringLiteral("KvFileUtils"),
                             QStringLiteral("!EDEditorEngine"), QStringLiteral("EDSignService")});
    ASSERT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(probe.exitCode(), 0);
    // Clean-ups run in the reverse of the given order, and the failing one does not stop the
    // clean-up after it.
    EXPECT_EQ(QString::fromLatin1(probe.readAllStandardOutput()),
              QStringLiteral("EDSignService\nEDEditorEngine\nKvFileUtils\n"));

    const QStringList lines = Lines(ReadFile(logFile));
    ASSERT_EQ(lines.size(), 1);
    const QStringList fields = lines[0].split(QLatin1Char('\t'));
    ASSERT_EQ(fields.size(), 14);
    EXPECT_EQ(fields[5], QStringLiteral("EInOutError"));
    // The failure is logged with the unit's name in the TerminateProc field, and it is not shown.
    EXPECT_EQ(fields[6], QStringLiteral("TerminateProc: EDEditorEngine"));
    EXPECT_EQ(fields[7], QStringLiteral("cannot free EDEditorEngine"));
    EXPECT_EQ(fields[13], QStringLiteral("False"));
}

TEST_F(KvHdlExp, TerminateProcLoggingSkipsOleDbStepErrors) {
    try {
        // An exception with this OLE DB step message is not logged by LogTerminateProcException.
        throw EOSError(QStringLiteral("MULTIPLE-STEP OLE DB operation generated errors."));
    } catch (...) {
        TExceptionHandler::Instance().LogTerminateProcException(QStringLiteral("KvDb"));
    }
    // With no exception being handled, the call writes nothing either.
    TExceptionHandler::Instance().LogTerminateProcException(QStringLiteral("NothingHandled"));
    EXPECT_TRUE(NewLines().isEmpty());
}

TEST_F(KvHdlExp, HostWithoutResolvableNameStillKeepsItsLog) {
    // The log keeps its name from the host's own name when the address cannot be found.
    TKvHostResolver failing = VelumixTest::FixedHostResolver();
    failing.ResolveIPv4 = [](const QString&) -> QString {
        throw EOSError(QStringLiteral("Name or service not known"));
    };
    TKvHostInfo::SetResolver(failing);
    TExceptionHandler::Instance().WriteAndShowMessage(QStringLiteral("EX"), QStringLiteral("kept"),
                                                      false, {});
    // The fixed resolver is put back before any check, so a failed check cannot leave the failing
    // one to later tests.
    TKvHostInfo::SetResolver(VelumixTest::FixedHostResolver());
    const QStringList fields = OnlyRecord();
    ASSERT_EQ(fields.size(), 14);
    EXPECT_EQ(fields[7], QStringLiteral("kept"));
}

TEST_F(KvHdlExp, ConsoleExceptionIsLoggedAndPrinted) {
    QTemporaryDir dir;
    QFile capture(dir.filePath(QStringLiteral("stdout")));
    ASSERT_TRUE(capture.open(QIODevice::ReadWrite));
    // stdout is flushed and then redirected at the descriptor level, so what
    // HandleConsoleException prints lands in the capture file.
    std::fflush(stdout);
    // The saved descriptor lets stdout be restored after the call.
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(capture.handle(), STDOUT_FILENO);
    TExceptionHandler::Instance().HandleConsoleException(
        EConvertError(QStringLiteral("bad value")));
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    capture.seek(0);
    // Only the message and a newline are printed, and a record is logged as well, marked as not
    // shown.
    EXPECT_EQ(capture.readAll(), QByteArray("bad value\n"));

    const QStringList fields = OnlyRecord();
    ASSERT_EQ(fields.size(), 14);
    EXPECT_EQ(fields[5], QStringLiteral("EConvertError"));
    EXPECT_EQ(fields[13], QStringLiteral("False"));
}

TEST(KvHdlExpDebugLog, SendsOneDatagramToTheServerWhenOn) {
    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The test listens on loopback port 43150, the port it expects the handler to send to on the
    // configured server.
    address.sin_port = htons(43150);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // A 300 ms receive timeout lets the case with the debug log off end with an empty result
    // instead of blocking.
    timeval timeout{0, 300000};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    const auto receive = [sock] {
        char buffer[512] = {};
        const ssize_t n = ::recv(sock, buffer, sizeof(buffer), 0);
        return n < 0 ? QByteArray() : QByteArray(buffer, n);
    };

    {
        // A server alone is not enough: while DebugLog is off, nothing is sent.
        const TScopedLogSettings off("<Log><Setting DebugLogServer=\"127.0.0.1\"/></Log>");
        TExceptionHandler::SendStringToDebugLogServerFmt(QStringLiteral("%s"),
                                                         {QStringLiteral("x")});
        EXPECT_EQ(receive(), QByteArray());
    }
    {
        const TScopedLogSettings on(
            "<Log><Setting DebugLog=\"true\" DebugLogServer=\"127.0.0.1\"/></Log>");
        // %s takes the next argument, %% gives a percent sign, %d prints the next argument as a
        // number, and %1:s takes argument 1 by index, so both the second and third items print 5.
        TExceptionHandler::SendStringToDebugLogServerFmt(
            QStringLiteral("%s: %d%% %1:s"),
            {QStringLiteral("\u0424\u0430\u0439\u043b"), QStringLiteral("5")});
        // The four Cyrillic letters arrive as four bytes, one per character, so the datagram is
        // not UTF-8.
        EXPECT_EQ(receive(), QByteArray("\xd4\xe0\xe9\xeb: 5% 5"));
    }
    ::close(sock);
}

TEST_F(KvHdlExp, LockHeldByAnotherWriterDropsTheRecordAfterFiveSeconds) {
    const QString logFile = TExceptionHandler::LogFileName(TKvLogFileNameType::ltDefaultPath);
    // The lock file is named after the log with _LOGMX0 added. Holding its exclusive flock makes
    // the handler wait.
    QFile lock(logFile + QStringLiteral("_LOGMX0"));
    ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
    ASSERT_EQ(::flock(lock.handle(), LOCK_EX), 0);
    // Each look at the clock moves it on by 700 ms: the writer gives up once 5 s have passed on
    // it, neither before nor long after.
    std::atomic<std::int64_t> now{1'000'000};
    std::atomic<std::int64_t> lastSeen{0};
    // Each reading moves the clock on 700 ms, so no real time passes. Readings start at 1,000,000,
    // and the handler gives up at the reading 5600 ms after the first, since 4900 is still under 5
    // s.
    TExceptionHandler::SetLockWaitClock([&] {
        lastSeen = now.fetch_add(700);
        return lastSeen.load();
    });
    TExceptionHandler::Instance().WriteAndShowMessage(QStringLiteral("EX"),
                                                      QStringLiteral("dropped"), false, {});
    TExceptionHandler::SetLockWaitClock({});
    // waited is the distance from the first reading to the last, so it shows when the handler
    // stopped waiting.
    const std::int64_t waited = lastSeen - 1'000'000;
    ::flock(lock.handle(), LOCK_UN);
    EXPECT_GE(waited, 5000);
    // The upper bound allows at most one reading past 5 s.
    EXPECT_LT(waited, 5000 + 700 + 1);
    // The record is dropped, not written late.
    EXPECT_TRUE(NewLines().isEmpty());

    // Once the lock is free the record is written.
    TExceptionHandler::Instance().WriteAndShowMessage(QStringLiteral("EX"),
                                                      QStringLiteral("written"), false, {});
    const QStringList fields = OnlyRecord();
    ASSERT_EQ(fields.size(), 14);
    EXPECT_EQ(fields[7], QStringLiteral("written"));
}

TEST_F(KvHdlExp, RecordsOfOtherThreadsNameTheThread) {
    long unnamedId = 0;
    long namedId = 0;
    std::thread unnamed([&] {
        // gettid gives the kernel thread id that the record shows.
        unnamedId = static_cast<long>(::gettid());
        TExceptionHandler::Instance().WriteAndShowMessage(QStringLiteral("EX"),
                                                          QStringLiteral("unnamed"), false, {});
    });
    unnamed.join();
    std::thread named([&] {
        ::pthread_setname_np(::pthread_self(), "saver");
        namedId = static_cast<long>(::gettid());
        TExceptionHandler::Instance().WriteAndShowMessage(QStringLiteral("EX"),
                                                          QStringLiteral("named"), false, {});
    });
    named.join();

    const QStringList lines = NewLines();
    ASSERT_EQ(lines.size(), 2);
    const QString main = QStringLiteral("Main(%1)").arg(::getpid());
    // A thread without a name appears as Main(pid)/tid, and a named one as Main(pid)/name(tid).
    EXPECT_EQ(lines[0].split(QLatin1Char('\t')).value(2),
              QStringLiteral("%1/%2").arg(main).arg(unnamedId));
    EXPECT_EQ(lines[1].split(QLatin1Char('\t')).value(2),
              QStringLiteral("%1/saver(%2)").arg(main).arg(namedId));
}

TEST_F(KvHdlExp, MessagesOfOtherThreadsAreShownOnTheMainThreadWithoutBlockingTheWorker) {
    std::vector<std::thread::id> shownOn;
    QStringList shown;
    TExceptionHandler::Instance().SetShowExceptionProc(
        [&](const QString& display, const QString&, const QString&, TKvExceptionCategory) {
            shownOn.push_back(std::this_thread::get_id());
            shown.append(display);
        });
    // The main thread waits for the worker before it runs its event loop: a worker that waited
    // for its message to be shown would never end. Each message keeps its own text although the
    // second report follows before the first is shown.
    std::thread worker([] {
        TExceptionHandler::Instance().WriteAndShowMessage(EInOutError(QStringLiteral("first")),
                                                          true, {});
        TExceptionHandler::Instance().WriteAndShowMessage(EInOutError(QStringLiteral("second")),
                                                          true, {});
    });
    // The worker has ended before any event is processed, so its messages were queued and not
    // shown in place.
    worker.join();
    EXPECT_TRUE(shown.isEmpty());
    // Processing the events on the main thread shows both queued messages there, in the order they
    // were reported.
    QCoreApplication::processEvents();
    TExceptionHandler::Instance().SetShowExceptionProc({});
    EXPECT_EQ(shown, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_EQ(shownOn, std::vector<std::thread::id>(2, std::this_thread::get_id()));
}

TEST_F(KvHdlExp, SilentAbortsLeaveTheTraceOfTheLastRealFailure) {
    TExceptionHandler::StartStackTraceCapture();
    try {
        RaiseFromDepth();
    } catch (const EInOutError& e) {
        try {
            // A user abort thrown and caught while the real failure is being handled must not
            // replace its trace.
            throw EKvUserAbort(QStringLiteral("cancelled while handling"));
        } catch (const EAbort&) {
        }
        TExceptionHandler::Instance().WriteAndShowMessage(e, false, {});
    }
    try {
        // An abort caught later must not lend its trace to the next record either.
        throw EAbort(QStringLiteral("cancelled"));
    } catch (const EAbort&) {
    }
    TExceptionHandler::Instance().WriteAndShowMessage(QStringLiteral("EX"),
                                                      QStringLiteral("no trace"), false, {});
    TExceptionHandler::StopStackTraceCapture();

    const QStringList lines = NewLines();
    ASSERT_EQ(lines.size(), 2);
    const QString first = lines[0].split(QLatin1Char('\t')).value(7);
    EXPECT_TRUE(
        first.startsWith(QStringLiteral("disk gone <- (anonymous namespace)::RaiseFromDepth()")))
        << first.toStdString();
    // The abort in between is not chained onto the failure's trace as a RERAISE entry.
    EXPECT_FALSE(first.contains(QStringLiteral("RERAISE")));
    EXPECT_EQ(lines[1].split(QLatin1Char('\t')).value(7), QStringLiteral("no trace"));
}

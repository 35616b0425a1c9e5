// Opening a file in its application and waiting for it, with the scripted applications of the
// desktop sandbox standing in for real ones; and the process look-ups the wait relies on.
#include "DesktopSandbox.h"
#include "KvBasicUtils.h"
#include "KvDesktopApps.h"
#include "KvFileUtils.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Kv;
using VelumixTest::TDesktopSandbox;

namespace {

class LaunchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TDesktopSandbox::Instance(); }
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        TDesktopSandbox::Instance().ClearLog();
    }
    void TearDown() override { TDesktopSandbox::Instance().KillBackgroundProcesses(); }

    // A private file, as the engine writes the document text.
    QString MakeFile(const QString& name, const QByteArray& content = "text") {
        const QString path = FDir.filePath(name);
        auto file = CreatePrivateFile(path);
        file->write(content);
        return path;
    }
    static QByteArray ReadAll(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir FDir;
};

}  // namespace

// The time between the checks passes through the caller's routine: a window dispatches its
// events there, so it stays alive during the call.
TEST_F(LaunchTest, WaitsForAnApplicationThatKeepsTheFileOpenThroughTheCallersWait) {
    const QString file = MakeFile(QStringLiteral("letter.vxhold"));
    bool timerFired = false;
    QTimer::singleShot(100, [&] { timerFired = true; });
    int waits = 0;

    const TKvShellExecuteResult result = ShellExecuteAndWait(file, [&](int milliseconds) {
        ++waits;
        EXPECT_GT(milliseconds, 0);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        SleepWait(milliseconds);
    });

    EXPECT_TRUE(result.Success);
    EXPECT_TRUE(result.WaitedForProcess);
    EXPECT_EQ(result.ErrorCode, 0u);
    EXPECT_EQ(ReadAll(file), QByteArray("text edited"));
    EXPECT_GT(waits, 0);
    EXPECT_TRUE(timerFired) << "the caller's routine dispatched the events";
    EXPECT_EQ(TDesktopSandbox::Instance().Log(), QStringList{QStringLiteral("hold 600 ") + file});
}

TEST_F(LaunchTest, ReportsTheExitStatusOfAnApplicationThatFails) {
    const TKvShellExecuteResult result = ShellExecuteAndWait(MakeFile(QStringLiteral("a.vxfail")));
    EXPECT_TRUE(result.Success);
    EXPECT_TRUE(result.WaitedForProcess);
    EXPECT_EQ(result.ErrorCode, 3u);
}

TEST_F(LaunchTest, SavingByRenameIsWaitedForLikeAnyEdit) {
    const QString file = MakeFile(QStringLiteral("a.vxrename"));
    const TKvShellExecuteResult result = ShellExecuteAndWait(file);
    EXPECT_TRUE(result.WaitedForProcess);
    EXPECT_EQ(ReadAll(file), QByteArray("renamed text"));
}

// The started process only passes the file on; the caller has to watch the file itself.
TEST_F(LaunchTest, AHandOverToABackgroundProcessReturnsWithoutAProcess) {
    for (const char* extension : {"vxhandoff", "vxpeek"}) {
        SCOPED_TRACE(extension);
        const QString file = MakeFile(QStringLiteral("a.") + QLatin1String(extension));
        const TKvShellExecuteResult result = ShellExecuteAndWait(file);
        EXPECT_TRUE(result.Success);
        EXPECT_FALSE(result.WaitedForProcess);
        // The process it handed the file to lives on: the call did not wait for it.
        EXPECT_EQ(TDesktopSandbox::Instance().KillBackgroundProcesses(), 1);
    }
}

TEST_F(LaunchTest, AFileTypeWithoutApplicationFailsWithTheNoAssociationCode) {
    const QString file = MakeFile(QStringLiteral("a.vxnone"));
    const TKvShellExecuteResult result = ShellExecuteAndWait(file);
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.ErrorCode, kNoAssociationError);
    EXPECT_EQ(result.ErrorCode, 1155u);
    EXPECT_FALSE(result.ErrorText.isEmpty());
    EXPECT_TRUE(TDesktopSandbox::Instance().Log().isEmpty());
}

TEST_F(LaunchTest, AssociatedExecutableIsTheDefaultApplicationsProgram) {
    const QString bin = QFileInfo(TDesktopSandbox::Instance().BinFolder()).canonicalFilePath();
    // An empty file says nothing about its type: its name decides, as for probe files.
    EXPECT_EQ(FindAssociatedExecutable(MakeFile(QStringLiteral("empty.vxhold"), QByteArray())),
              bin + QStringLiteral("/hold.sh"));
    EXPECT_EQ(FindAssociatedExecutable(MakeFile(QStringLiteral("a.vxpeek"))),
              bin + QStringLiteral("/peek.sh"));
    EXPECT_EQ(FindAssociatedExecutable(MakeFile(QStringLiteral("a.vxnone"))), QString());
    EXPECT_EQ(FindAssociatedExecutable(FDir.filePath(QStringLiteral("missing.vxhold"))), QString());
}

TEST(KvProcesses, ProcessIdsListTheRunningProcessesButTheExcludedOnes) {
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted());

    const QList<qint64> all = GetProcessIds();
    EXPECT_TRUE(all.contains(::getpid()));
    EXPECT_TRUE(all.contains(child.processId()));
    const QList<qint64> others = GetProcessIds({::getpid()});
    EXPECT_FALSE(others.contains(::getpid()));
    EXPECT_TRUE(others.contains(child.processId()));

    // Our process maps the Qt library; the sleeping child does not.
    const QString qtCore = QStringLiteral("LIBQT6CORE");
    EXPECT_TRUE(IsModuleRunning(qtCore, {::getpid()}));
    EXPECT_TRUE(IsModuleRunning(qtCore, {}));
    EXPECT_FALSE(IsModuleRunning(qtCore, {child.processId()}));
    EXPECT_FALSE(IsModuleRunning(QStringLiteral("NO-SUCH-MODULE-ANYWHERE.SO"), {}));

    child.kill();
    child.waitForFinished();
}

TEST(KvProcesses, DllFilesAndUpperFileNames) {
    EXPECT_TRUE(IsDllFile(QStringLiteral("/opt/x/Handler.DLL")));
    EXPECT_TRUE(IsDllFile(QStringLiteral("shell.dll")));
    EXPECT_FALSE(IsDllFile(QStringLiteral("/usr/bin/gedit")));
    EXPECT_FALSE(IsDllFile(QStringLiteral("/opt/dll/handler.so")));
    EXPECT_FALSE(IsDllFile(QString()));
    EXPECT_EQ(GetUpperFileName(QStringLiteral("/opt/Эд/handler.dll")),
              QStringLiteral("HANDLER.DLL"));
}

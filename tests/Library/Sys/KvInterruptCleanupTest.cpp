// What an interrupted run leaves behind: a process of its own, stopped in the middle of a save
// with the document's text in the temporary folder and a new file half written beside the
// document, is sent a signal.

#include "EsdTestSupport.h"
#include "KvStructuredEDocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

using namespace Kv;
using namespace EsdTest;

namespace {

const QString kProbe =
    QStringLiteral(VELUMIX_BINARY_DIR "/tests/Library/Sys/Probes/InterruptProbe");

QStringList FilesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

class InterruptedSave : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FHome.isValid());
        ASSERT_TRUE(QDir().mkpath(TempFolder()));
        ASSERT_TRUE(QDir().mkpath(DocumentFolder()));
        TKvStructuredEDocument document;
        SetContentBytes(document, PatternBytes(300000));
        ASSERT_TRUE(document.SaveToFile(Document(), true, true));
        FBefore = ReadFileBytes(Document());
    }

    void TearDown() override {
        ::chmod(QFile::encodeName(DocumentFolder()).constData(), 0700);
    }

    QString TempFolder() const { return FHome.filePath(QStringLiteral("tmp")); }
    QString PrivateTempFolder() const {
        return QFileInfo(TempFolder()).canonicalFilePath() +
               QStringLiteral("/velumix-%1").arg(::geteuid());
    }
    QString DocumentFolder() const { return FHome.filePath(QStringLiteral("documents")); }
    QString Document() const { return DocumentFolder() + QStringLiteral("/doc.esd"); }

    // Starts the probe and waits, on its output, until it stands in the middle of the save.
    void StartSaving(QProcess& probe) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), TempFolder());
        probe.setProcessEnvironment(environment);
        probe.start(kProbe, {Document()});
        ASSERT_TRUE(probe.waitForStarted());
        QByteArray output;
        while (!output.contains("saving\n") && probe.waitForReadyRead(60000)) {
            output += probe.readAllStandardOutput();
        }
        ASSERT_TRUE(output.contains("saving\n")) << probe.readAllStandardError().toStdString();
    }

    QTemporaryDir FHome;
    QByteArray FBefore;
};

}  // namespace

TEST_F(InterruptedSave, AnInterruptionRemovesTheTextAndTheHalfWrittenFile) {
    for (const int signal : {SIGTERM, SIGINT}) {
        QProcess probe;
        StartSaving(probe);
        // The text is in the temporary folder and the new file beside the document.
        EXPECT_EQ(FilesIn(PrivateTempFolder()).size(), 1);
        EXPECT_EQ(FilesIn(DocumentFolder()).size(), 2);
        ASSERT_EQ(::kill(static_cast<pid_t>(probe.processId()), signal), 0);
        ASSERT_TRUE(probe.waitForFinished(60000));
        // It ends as the signal says, so that a shell sees an interruption.
        EXPECT_EQ(probe.exitStatus(), QProcess::CrashExit) << signal;
        EXPECT_EQ(FilesIn(PrivateTempFolder()), QStringList()) << signal;
        EXPECT_EQ(FilesIn(DocumentFolder()), QStringList{QStringLiteral("doc.esd")}) << signal;
        EXPECT_EQ(ReadFileBytes(Document()), FBefore) << signal;
    }
}

// Written in place (its folder takes no new file), the document is never left half written:
// the interruption waits for the end of the write.
TEST_F(InterruptedSave, AWriteInPlaceEndsWholeBeforeTheInterruptionActs) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes in any folder";
    }
    ASSERT_EQ(::chmod(QFile::encodeName(DocumentFolder()).constData(), 0500), 0);
    QProcess probe;
    StartSaving(probe);
    ASSERT_EQ(::kill(static_cast<pid_t>(probe.processId()), SIGTERM), 0);
    probe.write("go\n");
    probe.closeWriteChannel();
    ASSERT_TRUE(probe.waitForFinished(60000));

    EXPECT_EQ(FilesIn(DocumentFolder()), QStringList{QStringLiteral("doc.esd")});
    TKvStructuredEDocument loaded;
    ASSERT_TRUE(loaded.LoadFromFile(Document()));
    EXPECT_TRUE(ContentsOf(loaded) == PatternBytes(300000));
    // The former content kept for the write is gone with it.
    EXPECT_EQ(FilesIn(PrivateTempFolder()), QStringList());
}

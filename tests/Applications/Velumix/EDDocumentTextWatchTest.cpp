// The working copy of the document text and watching it while an application that we did not
// start uses it.
#include "EDDocumentTextWatch.h"
#include "KvFileUtils.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Velumix;

namespace {

class WorkingFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FSystemTemp.isValid());
        qputenv("TMPDIR", QFile::encodeName(FSystemTemp.path()));
        Kv::TKvFileUtilManager::DestroyInstance();
    }
    void TearDown() override {
        qunsetenv("TMPDIR");
        Kv::TKvFileUtilManager::DestroyInstance();
    }
    static mode_t ModeOf(const QString& path) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        return st.st_mode & 07777;
    }
    // A process that holds the file open for `seconds`, started once it has it open.
    static void Hold(QProcess& holder, const QString& file, const char* seconds) {
        holder.start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("exec 3<\"$0\"; echo ready; exec sleep %1").arg(QLatin1String(seconds)),
             file});
        ASSERT_TRUE(holder.waitForReadyRead(10000));
    }

    QTemporaryDir FSystemTemp;
};

}  // namespace

TEST_F(WorkingFileTest, WorkingFilesArePrivateAndAvoidReservedNames) {
    const QString folder = Kv::GetTempFolder();
    const struct {
        const char* name;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"Договор", "doc", "Договор.doc"}, {"Договор", "doc", "Договор_1.doc"},
        {"CON", "TXT", "CON_.TXT"},        {"con", "txt", "con_.txt"},
        {"CON", "TXT", "CON__1.TXT"},      {"CONFIG", "TXT", "CONFIG.TXT"},
    };
    for (const auto& c : cases) {
        const QString path = CreateDocumentTextWorkingFile(QString::fromUtf8(c.name),
                                                           QString::fromUtf8(c.extension));
        EXPECT_EQ(path, folder + QString::fromUtf8(c.expected));
        EXPECT_EQ(ModeOf(path), 0600u) << c.expected;
        EXPECT_EQ(QFileInfo(path).size(), 0);
    }
    const QString copy = folder + QStringLiteral("Договор.doc");
    SetWorkingFileReadOnly(copy, true);
    EXPECT_EQ(ModeOf(copy), 0400u);
    SetWorkingFileReadOnly(copy, false);
    EXPECT_EQ(ModeOf(copy), 0600u);
}

TEST_F(WorkingFileTest, AFileInUseIsWatchedUntilItIsFreeForFiveSeconds) {
    const QString file = CreateDocumentTextWorkingFile(QStringLiteral("a"), QStringLiteral("txt"));
    QProcess holder;
    Hold(holder, file, "1");
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(50);

    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(WatchDocumentTextFile(file), TEDFileWatchEnd::Released);
    EXPECT_GE(clock.elapsed(), 5500);
    EXPECT_LT(clock.elapsed(), 9000);
    EXPECT_GT(ticks, 0) << "events are dispatched while the file is in use";
    holder.waitForFinished();
}

TEST_F(WorkingFileTest, AFileNobodyOpensCannotBeFollowed) {
    const QString file = CreateDocumentTextWorkingFile(QStringLiteral("a"), QStringLiteral("txt"));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(WatchDocumentTextFile(file), TEDFileWatchEnd::NeverUsed);
    EXPECT_GE(clock.elapsed(), 5000);
}

TEST_F(WorkingFileTest, AFileThatIsDeletedEndsTheWatch) {
    const QString file = CreateDocumentTextWorkingFile(QStringLiteral("a"), QStringLiteral("txt"));
    QProcess holder;
    Hold(holder, file, "1");
    ASSERT_TRUE(QFile::remove(file));
    EXPECT_EQ(WatchDocumentTextFile(file), TEDFileWatchEnd::Vanished);
    holder.kill();
    holder.waitForFinished();
}

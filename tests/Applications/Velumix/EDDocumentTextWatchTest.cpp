// The working copy of the document text and watching it while an application that we did not
// start uses it.
#include "EDDocumentTextWatch.h"
#include "KvFileUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Velumix;

namespace {

// Each test gets its own temporary folder through TMPDIR. The file-utility singleton is destroyed
// before and after each test, so it reads this folder afresh and does not keep one cached by an
// earlier test.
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
        // Only the permission bits (07777) are kept, so the checks below compare against 0600 or
        // 0400 without the file-type bits.
        return st.st_mode & 07777;
    }
    // A process that holds the file open for `seconds`, started once it has it open.
    static void Hold(QProcess& holder, const QString& file, const char* seconds) {
        // The shell opens the file on descriptor 3 before printing "ready", and exec keeps that
        // descriptor open through sleep. Once the line has been read, the file is known to be held
        // open for the whole interval.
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
    // The cases run in order against one folder. A second copy of the same name gets _1. Reserved
    // device names, in either case, get an underscore after the stem, and a second CON then
    // becomes CON__1. CONFIG only starts like a reserved name and stays as it is.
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
        // Every working copy is created empty and is readable and writable by its owner alone.
        EXPECT_EQ(ModeOf(path), 0600u) << c.expected;
        EXPECT_EQ(QFileInfo(path).size(), 0);
    }
    const QString copy = folder + QStringLiteral("Договор.doc");
    // Read-only clears only the owner's write bit, giving 0400; turning it off again gives back
    // 0600.
    SetWorkingFileReadOnly(copy, true);
    EXPECT_EQ(ModeOf(copy), 0400u);
    SetWorkingFileReadOnly(copy, false);
    EXPECT_EQ(ModeOf(copy), 0600u);
}

TEST_F(WorkingFileTest, AFileInUseIsWatchedUntilItIsFreeForFiveSeconds) {
    const QString file = CreateDocumentTextWorkingFile(QStringLiteral("a"), QStringLiteral("txt"));
    QProcess holder;
    Hold(holder, file, "1");
    // The busy polls pass in real time, so that the holder gets to let go; the five-second
    // confirmation is only recorded.
    QList<int> waits;
    EXPECT_EQ(WatchDocumentTextFile(file,
                                    [&](int milliseconds) {
                                        waits.append(milliseconds);
                                        if (milliseconds != 5000) {
                                            Kv::SleepWait(milliseconds);
                                        }
                                    }),
              TEDFileWatchEnd::Released);
    ASSERT_FALSE(waits.isEmpty());
    // Polls of 200 ms while the holder keeps the file open must reach the caller's routine, not a
    // private sleep.
    EXPECT_GT(waits.count(200), 0) << "the time in use passes through the caller's routine";
    EXPECT_EQ(waits.count(5000), 1);
    EXPECT_EQ(waits.last(), 5000) << "a free file is confirmed once before the watch ends";
    holder.waitForFinished();
}

TEST_F(WorkingFileTest, AFileNobodyOpensCannotBeFollowed) {
    const QString file = CreateDocumentTextWorkingFile(QStringLiteral("a"), QStringLiteral("txt"));
    QList<int> waits;
    // With no holder at all, the only wait is the single 5000 ms period. After it the watch gives
    // up on the file as NeverUsed, without any 200 ms polls.
    EXPECT_EQ(WatchDocumentTextFile(file, [&](int milliseconds) { waits.append(milliseconds); }),
              TEDFileWatchEnd::NeverUsed);
    EXPECT_EQ(waits, QList<int>{5000});
}

TEST_F(WorkingFileTest, AFileThatIsDeletedEndsTheWatch) {
    const QString file = CreateDocumentTextWorkingFile(QStringLiteral("a"), QStringLiteral("txt"));
    QProcess holder;
    Hold(holder, file, "1");
    // The file is removed while the holder still has it open. Called with no wait routine, the
    // watch ends as Vanished, and the holder is killed afterwards so the test does not wait out
    // its sleep.
    ASSERT_TRUE(QFile::remove(file));
    EXPECT_EQ(WatchDocumentTextFile(file), TEDFileWatchEnd::Vanished);
    holder.kill();
    holder.waitForFinished();
}

/*
 * Checks the writer lock on document files. TKvFileLock::Acquire either returns a held lock or
 * raises EKvFileLocked, and readers are not stopped by it. SaveToFile refuses to overwrite a file
 * that another writer holds, unless it is handed that writer's lock. The fixture saves a fresh
 * document into a temporary folder before each test. Covers tells whether a lock still guards the
 * file that now stands at the path after saves or renames.
 */
#include "EsdTestSupport.h"
#include "KvFileErrors.h"
#include "KvFileLock.h"
#include "KvStructuredEDocument.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Kv;
using namespace EsdTest;

namespace {

class KvFileLockTest : public ::testing::Test {
protected:
    // The document must exist on disk before a test starts, because Acquire raises for a missing
    // path, as the last test shows.
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        FDocument = FDir.filePath(QStringLiteral("doc.esd"));
        TKvStructuredEDocument document;
        SetContentBytes(document, QByteArray("the text"));
        // Both boolean flags are passed as true in every save of these tests.
        ASSERT_TRUE(document.SaveToFile(FDocument, true, true));
    }

    QTemporaryDir FDir;
    QString FDocument;
};

}  // namespace

// Two writers in one process stand for two processes: the lock belongs to an open file
// description, not to the process.
TEST_F(KvFileLockTest, ASecondWriterIsToldWhoseFileIsBusyUntilTheFirstLetsGo) {
    // The lock lives as long as this object; Release or destruction gives it up.
    TKvFileLock first = TKvFileLock::Acquire(FDocument);
    ASSERT_TRUE(first.IsHeld());
    EXPECT_TRUE(first.Covers(FDocument));
    try {
        // Acquire raises rather than returning an unheld lock, so the catch is the only expected
        // path.
        TKvFileLock::Acquire(FDocument);
        ADD_FAILURE() << "a second writer got the lock";
    } catch (const EKvFileLocked& e) {
        EXPECT_EQ(e.Message(), FileLockedMessage(FDocument));
        EXPECT_TRUE(e.Message().contains(FDocument));
    }
    first.Release();
    // After Release the same path can be locked again. The temporary lock here is dropped at the
    // end of the statement.
    EXPECT_TRUE(TKvFileLock::Acquire(FDocument).IsHeld());
}

TEST_F(KvFileLockTest, ReadersKeepWorkingWhileAWriterHoldsTheFile) {
    const TKvFileLock writer = TKvFileLock::Acquire(FDocument);
    TKvStructuredEDocument reader;
    ASSERT_TRUE(reader.LoadFromFile(FDocument));
    EXPECT_EQ(ContentsOf(reader), QByteArray("the text"));
}

// Another program's save goes through the lock too; the writer that holds it saves and keeps it
// on the new file.
TEST_F(KvFileLockTest, ASaveTakesTheLockOrUsesTheOneItsWriterHolds) {
    TKvFileLock mine = TKvFileLock::Acquire(FDocument);
    const QByteArray before = ReadFileBytes(FDocument);

    TKvStructuredEDocument other;
    ASSERT_TRUE(other.LoadFromFile(FDocument));
    SetContentBytes(other, QByteArray("the other writer's text"));
    // A save without the holder's lock raises rather than waiting for the lock.
    EXPECT_THROW(other.SaveToFile(FDocument, true, true), EKvFileLocked);
    // A refused save leaves the file byte for byte as it was.
    EXPECT_EQ(ReadFileBytes(FDocument), before);

    TKvStructuredEDocument document;
    ASSERT_TRUE(document.LoadFromFile(FDocument));
    SetContentBytes(document, QByteArray("my text"));
    // The writer's own lock is passed by pointer, so the save uses it instead of trying to take a
    // second one.
    ASSERT_TRUE(document.SaveToFile(FDocument, true, true, &mine));
    // The save put a new file in place; the lock went with it.
    EXPECT_TRUE(mine.Covers(FDocument));
    // The moved lock still stops the other writer, because it now guards the new file.
    EXPECT_THROW(other.SaveToFile(FDocument, true, true), EKvFileLocked);

    mine.Release();
    // Once the lock is released, the other writer's save takes the lock itself and replaces the
    // text written under the lock.
    ASSERT_TRUE(other.SaveToFile(FDocument, true, true));
    TKvStructuredEDocument loaded;
    ASSERT_TRUE(loaded.LoadFromFile(FDocument));
    EXPECT_EQ(ContentsOf(loaded), QByteArray("the other writer's text"));
}

// A lock taken on a file that was replaced meanwhile would guard nothing.
TEST_F(KvFileLockTest, ALockCoversOnlyTheFileThatStandsAtThePath) {
    const TKvFileLock lock = TKvFileLock::Acquire(FDocument);
    const QString replacement = FDir.filePath(QStringLiteral("new.esd"));
    WriteFileBytes(replacement, "new");
    ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(),
                       QFile::encodeName(FDocument).constData()),
              0);
    // After the rename the path names another file, so Covers compares the locked file with what
    // stands at the path now, not just the path string.
    EXPECT_FALSE(lock.Covers(FDocument));
    // The replacement file is unlocked, so a new lock on it succeeds while the old lock is still
    // held.
    EXPECT_TRUE(TKvFileLock::Acquire(FDocument).IsHeld());
}

TEST_F(KvFileLockTest, OnlyARegularFileThatCanBeWrittenIsLocked) {
    const QString fifo = FDir.filePath(QStringLiteral("fifo.esd"));
    // A FIFO opened for writing would block until a reader appears, so it must be refused before
    // any open.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    try {
        TKvFileLock::Acquire(fifo);
        ADD_FAILURE() << "a FIFO was locked";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), NotRegularFileMessage(fifo));
    }
    // A missing file raises the file-system error, not the not-a-regular-file error.
    EXPECT_THROW(TKvFileLock::Acquire(FDir.filePath(QStringLiteral("missing.esd"))),
                 EKvFileSystemError);
    // Root is not held back by permission bits, so the read-only case can only be checked for
    // other users.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(QFile::encodeName(FDocument).constData(), 0444), 0);
        try {
            TKvFileLock::Acquire(FDocument);
            ADD_FAILURE() << "a read-only file was locked for writing";
        } catch (const EKvFileSystemError& e) {
            EXPECT_EQ(e.ErrorCode(), EACCES);
        }
    }
}

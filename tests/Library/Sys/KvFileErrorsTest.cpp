/*
 * Checks how file-system failures become Russian messages for the user. Each errno has its own
 * reason text, and Qt's system error text can be mapped back to its errno. Messages and raised
 * EKvFileSystemError exceptions name the action, the file and the cause, while the exception's
 * Detail keeps the system call and the system's own words for the log. The last test drives real
 * QFile failures through RaiseStreamError to show that the cause is recovered from a device after
 * it failed.
 */
#include "KvFileErrors.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

using namespace Kv;

TEST(KvFileErrors, EachCauseIsToldInRussianAndFoundAgainFromQtsText) {
    struct Case {
        int code;
        const char* reason;
    };
    const Case cases[] = {
        {ENOSPC, "на диске нет свободного места"},
        {EDQUOT, "исчерпана дисковая квота пользователя"},
        {EFBIG, "превышен допустимый размер файла"},
        {EACCES, "нет прав доступа"},
        {EROFS, "диск доступен только для чтения"},
        {ENOENT, "файл или папка не найдены"},
        {EISDIR, "это папка, а не файл"},
        {EEXIST, "файл уже существует"},
        {EIO, "ошибка чтения или записи на устройстве"},
    };
    // Each case is checked both ways: errno to reason text, and Qt's text for that errno back to
    // the same errno.
    for (const Case& c : cases) {
        EXPECT_EQ(SystemErrorReason(c.code), QString::fromUtf8(c.reason)) << c.code;
        // ErrorCodeOfText reverses qt_error_string, so a failure known only by the library's text
        // can still be given its Russian reason.
        EXPECT_EQ(ErrorCodeOfText(qt_error_string(c.code)), c.code) << c.code;
    }
    // No library text reaches the user, not even for a cause without words of its own.
    EXPECT_EQ(SystemErrorReason(EPROTO), QStringLiteral("системная ошибка %1").arg(EPROTO));
    // Text that matches no known errno, or an empty string, yields 0 rather than a guessed code.
    EXPECT_EQ(ErrorCodeOfText(QStringLiteral("Unknown error")), 0);
    EXPECT_EQ(ErrorCodeOfText(QString()), 0);
}

TEST(KvFileErrors, AMessageNamesTheFileTheActionAndTheCause) {
    EXPECT_EQ(FileErrorMessage(TKvFileAction::faWrite, QStringLiteral("/home/u/Договор.esd"),
                               ENOSPC),
              QStringLiteral("Не удалось записать файл \"/home/u/Договор.esd\": на диске нет "
                             "свободного места."));
    try {
        RaiseFileError(TKvFileAction::faOpen, QStringLiteral("/x/a.esd"), ENOENT,
                       QStringLiteral("open"));
        ADD_FAILURE() << "no exception";
    } catch (const EKvFileSystemError& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Не удалось открыть файл \"/x/a.esd\": файл или папка не найдены."));
        // The errno is kept as a number beside the translated message, so callers can still branch
        // on the cause.
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        // The call and the system's own words are for the failure log.
        EXPECT_TRUE(e.Detail().startsWith(QStringLiteral("open(/x/a.esd): errno 2")))
            << e.Detail().toStdString();
        // A file-system error is also an EInOutError by ancestry, so handlers for the general I/O
        // class catch it.
        EXPECT_TRUE(e.InheritsFrom(QStringLiteral("EInOutError")));
    }
}

// A disk that is full: the failure of a file stream comes back with its cause.
TEST(KvFileErrors, AStreamOnAFullDiskFailsWithTheCause) {
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        GTEST_SKIP() << "no /dev/full";
    }
    // Unbuffered sends the write to the device at once, so the ENOSPC of /dev/full shows up in
    // this call and not at a later flush.
    ASSERT_EQ(full.write(QByteArray(4096, 'x')), -1);
    try {
        // RaiseStreamError gets only the action and the device: the errno and the file name come
        // from the failed QFile itself.
        RaiseStreamError(TKvFileAction::faWrite, full);
        ADD_FAILURE() << "no exception";
    } catch (const EKvFileSystemError& e) {
        // The cause is the real errno of the failed write, not a generic code.
        EXPECT_EQ(e.ErrorCode(), ENOSPC);
        EXPECT_EQ(e.Message(), QStringLiteral("Не удалось записать файл \"/dev/full\": на диске "
                                              "нет свободного места."));
    }

    QTemporaryDir dir;
    QFile missing(dir.filePath(QStringLiteral("missing/a.txt")));
    // The missing subfolder makes the open fail with ENOENT, and the QTemporaryDir keeps the path
    // inside a folder the test owns.
    ASSERT_FALSE(missing.open(QIODevice::ReadOnly));
    try {
        RaiseStreamError(TKvFileAction::faOpen, missing);
        ADD_FAILURE() << "no exception";
    } catch (const EKvFileSystemError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        // The message carries the full path the QFile was given.
        EXPECT_TRUE(e.Message().contains(missing.fileName())) << e.Message().toStdString();
    }
}

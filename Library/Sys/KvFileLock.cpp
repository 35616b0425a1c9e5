/*
 * Takes and tests whole-file write locks of the open-file-description kind through fcntl, and
 * wraps one held lock in a movable owner of its descriptor. Acquire opens the path, refuses
 * anything but a regular file, locks without waiting, then retries when the path no longer names
 * the locked file. AcquireOpen locks a duplicate of a descriptor the caller already holds.
 */
#include "KvFileLock.h"

#include "KvFileErrors.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace Kv {

namespace {

// A writer that replaces the file puts a new one in place between our opening and locking;
// each such race costs one more attempt.
constexpr int kLockAttempts = 100;

// Device and inode together identify a file, so a renamed file still matches but a new file put at
// the same path does not.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// Zero start and zero length cover the whole file, however it grows. F_OFD_SETLK does not wait: it
// fails at once when another description holds a conflicting lock.
bool LockOpenFile(int handle) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(handle, F_OFD_SETLK, &lock) == 0;
}

bool IsOpenFileLocked(int handle) {
    // Asks whether a write lock could be taken: any holder's lock is in its way.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_OFD_GETLK leaves l_type as F_UNLCK only when nothing conflicts; a failing call also counts
    // as locked.
    return ::fcntl(handle, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
}

QString FileLockedMessage(const QString& fileName) {
    return QStringLiteral(
               "Файл \"%1\" сейчас изменяет другая программа или другой пользователь. Дождитесь "
               "окончания и повторите операцию.")
        .arg(QDir::toNativeSeparators(fileName));
}

QString NotRegularFileMessage(const QString& fileName) {
    return QStringLiteral("Файл \"%1\" не является обычным файлом и не может быть документом.")
        .arg(QDir::toNativeSeparators(fileName));
}

TKvFileLock::~TKvFileLock() {
    Release();
}

TKvFileLock::TKvFileLock(TKvFileLock&& other) noexcept
    : FHandle(std::exchange(other.FHandle, -1)), FFileName(std::move(other.FFileName)) {}

TKvFileLock& TKvFileLock::operator=(TKvFileLock&& other) noexcept {
    if (this != &other) {
        Release();
        FHandle = std::exchange(other.FHandle, -1);
        FFileName = std::move(other.FFileName);
    }
    return *this;
}

void TKvFileLock::Release() noexcept {
    if (FHandle >= 0) {
        ::close(FHandle);  // the lock belongs to this description and goes with it
        FHandle = -1;
    }
    FFileName.clear();
}

TKvFileLock TKvFileLock::Acquire(const QString& fileName) {
    const QByteArray native = QFile::encodeName(fileName);
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        // Non-blocking, so that a FIFO put where the document was cannot stop us.
        const int handle =
            ::open(native.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (handle < 0) {
            RaiseFileError(TKvFileAction::faOpen, fileName, errno, QStringLiteral("open"));
        }
        // The handle is owned before any check, so each throw below closes it. A failed attempt's
        // lock closes it at the end of the loop body, dropping the lock before the next try.
        TKvFileLock lock;
        lock.FHandle = handle;
        lock.FFileName = fileName;
        struct stat opened {};
        if (::fstat(handle, &opened) != 0) {
            RaiseFileError(TKvFileAction::faOpen, fileName, errno, QStringLiteral("fstat"));
        }
        if (!S_ISREG(opened.st_mode)) {
            throw EInOutError(NotRegularFileMessage(fileName));
        }
        if (!LockOpenFile(handle)) {
            const int error = errno;
            // These two errors mean a conflicting lock; any other failure is reported as a file
            // error.
            if (error == EAGAIN || error == EACCES) {
                throw EKvFileLocked(FileLockedMessage(fileName));
            }
            RaiseFileError(TKvFileAction::faOpen, fileName, error, QStringLiteral("F_OFD_SETLK"));
        }
        struct stat now {};
        // If the path now names another file, or nothing, the file was replaced after opening, and
        // the loop starts over with whatever stands there now.
        if (::stat(native.constData(), &now) == 0 && SameFile(now, opened)) {
            return lock;
        }
    }
    throw EKvFileLocked(FileLockedMessage(fileName));
}

TKvFileLock TKvFileLock::AcquireOpen(int handle, const QString& fileName) {
    TKvFileLock lock;
    // The duplicate shares the caller's open file description, so the lock lasts until both
    // descriptors are closed; Release closes only the duplicate.
    lock.FHandle = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (lock.FHandle < 0) {
        RaiseFileError(TKvFileAction::faOpen, fileName, errno, QStringLiteral("F_DUPFD_CLOEXEC"));
    }
    lock.FFileName = fileName;
    if (!LockOpenFile(lock.FHandle)) {
        const int error = errno;
        if (error == EAGAIN || error == EACCES) {
            throw EKvFileLocked(FileLockedMessage(fileName));
        }
        RaiseFileError(TKvFileAction::faOpen, fileName, error, QStringLiteral("F_OFD_SETLK"));
    }
    return lock;
}

bool TKvFileLock::Covers(const QString& fileName) const {
    if (FHandle < 0) {
        return false;
    }
    struct stat held {};
    struct stat now {};
    return ::fstat(FHandle, &held) == 0 &&
           ::stat(QFile::encodeName(fileName).constData(), &now) == 0 && SameFile(held, now);
}

}  // namespace Kv

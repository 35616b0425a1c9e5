#pragma once

// The writer's lock of a document file: an open-file-description lock over the whole file,
// held for a whole read, change and write, so that two writers never both save what they read
// and one change is lost. Readers take no lock and are never stopped. The lock binds only
// programs that take it (ours): it guards against ourselves, not against other editors.

#include "KvExceptions.h"

#include <QString>

namespace Kv {

// Another holder has the lock; the message names the file.
KV_DECLARE_EXCEPTION(EKvFileLocked, EInOutError);

// "Файл "…" сейчас изменяет другая программа …".
QString FileLockedMessage(const QString& fileName);
// "Файл "…" не является обычным файлом …".
QString NotRegularFileMessage(const QString& fileName);

// Takes the lock through a descriptor open for writing; false when another holder has it.
bool LockOpenFile(int handle);
// True when some open file description holds a lock on the open file.
bool IsOpenFileLocked(int handle);

class TKvFileLock {
public:
    TKvFileLock() = default;
    ~TKvFileLock();
    TKvFileLock(TKvFileLock&& other) noexcept;
    TKvFileLock& operator=(TKvFileLock&& other) noexcept;
    TKvFileLock(const TKvFileLock&) = delete;
    TKvFileLock& operator=(const TKvFileLock&) = delete;

    // Takes the lock on the file that stands at the path now (through links). Raises
    // EKvFileLocked when another holder has it, EKvFileSystemError when the file cannot be
    // opened for writing, and EInOutError with NotRegularFileMessage for anything but a
    // regular file.
    static TKvFileLock Acquire(const QString& fileName);
    // Takes the lock through an open descriptor of a file that nobody else knows yet (a new
    // file about to be put in place); the descriptor is duplicated, the caller keeps its own.
    static TKvFileLock AcquireOpen(int handle, const QString& fileName);

    bool IsHeld() const noexcept { return FHandle >= 0; }
    // True when the lock is held on the very file that stands at the path now.
    bool Covers(const QString& fileName) const;
    const QString& FileName() const noexcept { return FFileName; }
    void Release() noexcept;

private:
    int FHandle = -1;
    QString FFileName;
};

}  // namespace Kv

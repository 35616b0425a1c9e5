#pragma once

// Names for a document's text outside the document: where its temporary copy goes, and which
// names the system reserves for devices; and opening that copy in its application and waiting
// until the application is done with it.

#include <QString>

#include <functional>

#include <cstdint>

namespace Kv {

// A path in the temporary folder, named after the document, that names no existing file:
// "Договор.doc", or "Договор_1.doc" and so on when that is taken.
QString GetDocumentTextTempFileName(const QString& documentName, const QString& extension);

// True when the name (without extension), in any letter case, is one of the device names that
// other systems reserve ("CON", "COM1", "CLOCK$" ...), so that a file of that name could not
// be written there. "CONFIG" and "COM10" are ordinary names.
bool IsReservedDeviceName(const QString& name);

// ---- Opening a file in its application and waiting ----

struct TKvShellExecuteResult {
    bool Success = false;
    // A failed start: kNoAssociationError (no application opens the type) or an errno value.
    // After a process that was waited for: its exit status (128 + signal when it was killed).
    std::uint32_t ErrorCode = 0;
    QString ErrorText;  // the system's words for a failed start
    // True when the started process was followed to its end and was the one using the file.
    // False when there was no process of ours to follow, or when it only passed the file on to
    // an application that was already running: the caller must then watch the file itself.
    bool WaitedForProcess = false;
};

// How a long wait passes its time: waits about `milliseconds`, doing meanwhile what the caller
// needs. A window's routine keeps its windows alive (and guards what they may start); a console
// program's just sleeps. The framework never runs an application's event loop itself.
using TKvWaitProc = std::function<void(int milliseconds)>;
// The routine of a caller with nothing to keep alive: sleeps.
void SleepWait(int milliseconds);

// Opens the file in the default application of its type and returns when that application is
// done with it, passing the time between its checks (every 10 ms) through `wait`.
//
// Desktop applications often hand a file to their instance that is already running and exit at
// once. So a started process that ends while some other process holds the file, or that ends
// with success within three seconds without ever having been seen holding the file itself, is
// taken as such a hand-over: the call then returns with WaitedForProcess false.
TKvShellExecuteResult ShellExecuteAndWait(const QString& fileName,
                                          const TKvWaitProc& wait = SleepWait);

}  // namespace Kv

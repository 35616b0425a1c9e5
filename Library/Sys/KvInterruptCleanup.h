#pragma once

// Files that must not outlive an interrupted run: the decoded document text in the temporary
// folder and a half-written document beside its file. On SIGINT and SIGTERM they are removed
// before the process ends as the signal says. SIGXFSZ does not end the process: the write that
// passed the file-size limit fails instead, and the failure is reported and cleaned up like
// a full disk.
//
// Handlers are installed with the first registration, only where the signal still has its
// default action: a signal the user ignores (nohup) stays ignored, and a handler the
// application installed itself stays in charge.

#include <QString>

namespace Kv {

// Registers a file for removal on interruption while it lives; does not delete it itself.
class TKvRemoveOnInterrupt {
public:
    explicit TKvRemoveOnInterrupt(const QString& fileName);
    ~TKvRemoveOnInterrupt();
    TKvRemoveOnInterrupt(const TKvRemoveOnInterrupt&) = delete;
    TKvRemoveOnInterrupt& operator=(const TKvRemoveOnInterrupt&) = delete;

private:
    int FSlot = -1;
};

// Holds SIGINT and SIGTERM back while it lives, in every thread, for work that must end with
// a file whole (a write in place and its restoring); a signal that came meanwhile acts when
// the last hold ends.
class TKvInterruptHold {
public:
    TKvInterruptHold();
    ~TKvInterruptHold();
    TKvInterruptHold(const TKvInterruptHold&) = delete;
    TKvInterruptHold& operator=(const TKvInterruptHold&) = delete;
};

}  // namespace Kv

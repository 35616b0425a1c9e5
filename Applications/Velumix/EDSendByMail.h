#pragma once

// The mail road of sending a document: the user's mail program opens a new message with the
// package file attached, for the user to address and send. The desktop's own hand-over,
// xdg-email, picks the program.

#include "KvBasicUtils.h"

#include <QString>

namespace Velumix {

QString MailSubject(const QString& documentName);
QString MailBody(const QString& displayName);
QString NoMailProgramMessage();
QString UnsavedDocumentNotSentMessage();

enum class TEDMailHandOver {
    Started,        // the mail program has the message; what the user does there is theirs
    NoMailProgram,  // nothing could start one: no xdg-email, or no program it knows
};

// Hands the message to the mail program, waiting through `wait` while the hand-over runs.
// Raises EOSError when the hand-over itself fails (the file is gone, say).
TEDMailHandOver SendFileByMail(const QString& subject, const QString& body, const QString& fileName,
                               const Kv::TKvWaitProc& wait = Kv::SleepWait);

}  // namespace Velumix

#pragma once

// The working copy of the document text while it is edited in another application: its name
// and private creation, and watching it when no process of ours tells when the application is
// done (the desktop handed it to an application that was already running).

#include "KvBasicUtils.h"

#include <QString>

namespace Velumix {

// A new file in the private temporary folder, named after the document ("Договор.doc", or
// "Договор_1.doc" when taken), created empty and readable by the user alone. A name that other
// systems reserve for a device gets "_" before its extension ("CON_.TXT"), so the copy can be
// handed to programs that refuse such names. Raises EInOutError when it cannot be created.
QString CreateDocumentTextWorkingFile(const QString& documentName, const QString& extension);

// Makes the file read-only for its owner (a signed document's text is only viewed), or gives
// it back its private read-write mode.
void SetWorkingFileReadOnly(const QString& fileName, bool readOnly);

enum class TEDFileWatchEnd {
    Released,   // seen in use, then free twice in a row five seconds apart
    NeverUsed,  // free from the start: who opened it cannot be followed
    Vanished,   // gone for five seconds: nothing is left to take back
};

// Returns when no application uses the file any more. While it is in use, looks every 200 ms;
// the time in between, and the five-second confirmation of a free file, pass through `wait`.
TEDFileWatchEnd WatchDocumentTextFile(const QString& fileName,
                                      const Kv::TKvWaitProc& wait = Kv::SleepWait);

// The messages of external editing, as the user reads them.
QString NoAssociatedApplicationMessage(const QString& extensionWithPoint);
// The application of the file's type could not be started; the reason is the system's, in
// Russian, and may be empty.
QString ApplicationNotStartedMessage(const QString& fileName, const QString& reason);
QString UntrackableEditingMessage(const QString& documentName, const QString& extension);
QString DocumentTextChangedMessage(const QString& documentName);
// The question's title: the application's title.
QString DocumentTextChangedTitle();

}  // namespace Velumix

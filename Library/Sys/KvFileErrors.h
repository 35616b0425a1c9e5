#pragma once

// Failures of the file system told in the user's words: what could not be done with which file
// and why ("на диске нет свободного места", "нет прав доступа"), so that a full disk is never
// shown as a damaged document or as "Unknown error". The call and its error number stay with
// the exception for the failure log.

#include "KvExceptions.h"

#include <QIODevice>
#include <QString>

namespace Kv {

// What was being done when the file system refused.
enum class TKvFileAction {
    faOpen,
    faRead,
    faCreate,
    faWrite,
    faReplace,
    faDelete,
    faCreateFolder,
    faUseTempFolder,
};

// A file-system call that failed. The message is fit to be shown as it is; Detail() names the
// call and the error number for the failure log.
class EKvFileSystemError : public EInOutError {
public:
    EKvFileSystemError(const QString& message, int errorCode, QString detail);

    QString ClassName() const override { return QStringLiteral("EKvFileSystemError"); }
    bool InheritsFrom(const QString& className) const override;

    int ErrorCode() const noexcept { return FErrorCode; }
    const QString& Detail() const noexcept { return FDetail; }

private:
    int FErrorCode;
    QString FDetail;
};

// Why an operating-system call failed, in Russian, starting in lower case without a final
// point: "на диске нет свободного места".
QString SystemErrorReason(int errorCode);

// The user's sentence for the action on the path failing with the error number.
QString FileErrorMessage(TKvFileAction action, const QString& path, int errorCode);

// Raises EKvFileSystemError for the action on the path; `call` names the failed call for the
// log ("open", "fsync" ...).
[[noreturn]] void RaiseFileError(TKvFileAction action, const QString& path, int errorCode,
                                 const QString& call);
// The same for a stream that reported a failure: a file stream names its file and the error
// number its error text stands for; any other stream raises a plain EInOutError.
[[noreturn]] void RaiseStreamError(TKvFileAction action, const QIODevice& stream);

// Writes a failure that is shown to the user to the failure log, with the technical detail
// of a file-system failure that its message leaves out.
void LogFailureDetail(const std::exception& E) noexcept;
// Writes a technical detail that the user is not shown (a library's or another program's own
// words) to the failure log under the class name.
void LogFailureDetail(const QString& className, const QString& detail) noexcept;

// The file a stream is on: its file name, or for a file opened on a descriptor (which Qt
// leaves without a name) the name its opener gave the stream as its object name.
QString StreamFileName(const QIODevice& stream);

// The error number a QFileDevice's error text stands for; 0 when it stands for none.
int ErrorCodeOfText(const QString& errorText);

}  // namespace Kv

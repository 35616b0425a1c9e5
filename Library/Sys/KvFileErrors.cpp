/*
 * Turns an error number and a file action into a Russian sentence for the user and raises it as
 * EKvFileSystemError. The detail for the log keeps the failed call, the path, the number and the C
 * library's text. For streams, the error number is recovered by comparing the device's error text
 * with Qt's wording of each number, and the file name comes from the device or from its object
 * name. LogFailureDetail sends failures to the exception handler, adds the detail for file-system
 * errors, and swallows anything the handler throws.
 */
#include "KvFileErrors.h"

#include "KvHdlExp.h"

#include <QDir>
#include <QFileDevice>

#include <cerrno>
#include <cstring>

namespace Kv {

EKvFileSystemError::EKvFileSystemError(const QString& message, int errorCode, QString detail)
    : EInOutError(message), FErrorCode(errorCode), FDetail(std::move(detail)) {}

bool EKvFileSystemError::InheritsFrom(const QString& className) const {
    return className == QLatin1String("EKvFileSystemError") || EInOutError::InheritsFrom(className);
}

// Several numbers share one sentence (EACCES and EPERM, EMFILE and ENFILE, EBUSY and ETXTBSY,
// ENXIO and ENODEV). Any other number falls back to a sentence that carries the number itself,
// e.g. 71 gives "системная ошибка 71".
QString SystemErrorReason(int errorCode) {
    switch (errorCode) {
        case ENOSPC:
            return QStringLiteral("на диске нет свободного места");
        case EDQUOT:
            return QStringLiteral("исчерпана дисковая квота пользователя");
        case EFBIG:
            return QStringLiteral("превышен допустимый размер файла");
        case EACCES:
        case EPERM:
            return QStringLiteral("нет прав доступа");
        case EROFS:
            return QStringLiteral("диск доступен только для чтения");
        case ENOENT:
            return QStringLiteral("файл или папка не найдены");
        case ENOTDIR:
            return QStringLiteral("часть пути не является папкой");
        case EISDIR:
            return QStringLiteral("это папка, а не файл");
        case ENAMETOOLONG:
            return QStringLiteral("слишком длинное имя файла");
        case ELOOP:
            return QStringLiteral("в пути слишком много символических ссылок");
        case EEXIST:
            return QStringLiteral("файл уже существует");
        case EMFILE:
        case ENFILE:
            return QStringLiteral("открыто слишком много файлов");
        case ENOMEM:
            return QStringLiteral("недостаточно памяти");
        case EBUSY:
        case ETXTBSY:
            return QStringLiteral("файл занят другой программой");
        case EIO:
            return QStringLiteral("ошибка чтения или записи на устройстве");
        case EXDEV:
            return QStringLiteral("файл находится на другом диске");
        case ENXIO:
        case ENODEV:
            return QStringLiteral("устройство недоступно");
        case EAGAIN:
            return QStringLiteral("файл заблокирован другой программой");
        default:
            return QStringLiteral("системная ошибка %1").arg(errorCode);
    }
}

// The path is shown with native separators. The reason has no capital and no final point, so it
// fits after the colon, and the sentence itself ends with a point. The final return is reached
// only for a value outside the enum.
QString FileErrorMessage(TKvFileAction action, const QString& path, int errorCode) {
    const QString shown = QDir::toNativeSeparators(path);
    const QString reason = SystemErrorReason(errorCode);
    switch (action) {
        case TKvFileAction::faOpen:
            return QStringLiteral("Не удалось открыть файл \"%1\": %2.").arg(shown, reason);
        case TKvFileAction::faRead:
            return QStringLiteral("Не удалось прочитать файл \"%1\": %2.").arg(shown, reason);
        case TKvFileAction::faCreate:
            return QStringLiteral("Не удалось создать файл \"%1\": %2.").arg(shown, reason);
        case TKvFileAction::faWrite:
            return QStringLiteral("Не удалось записать файл \"%1\": %2.").arg(shown, reason);
        case TKvFileAction::faReplace:
            return QStringLiteral("Не удалось заменить файл \"%1\": %2.").arg(shown, reason);
        case TKvFileAction::faDelete:
            return QStringLiteral("Не удалось удалить файл \"%1\": %2.").arg(shown, reason);
        case TKvFileAction::faCreateFolder:
            return QStringLiteral("Не удалось создать папку \"%1\": %2.").arg(shown, reason);
        case TKvFileAction::faUseTempFolder:
            return QStringLiteral("Временная папка \"%1\" недоступна: %2.").arg(shown, reason);
    }
    return {};
}

// The detail has the form call(path): errno number (C library text); the message holds only the
// user's sentence.
void RaiseFileError(TKvFileAction action, const QString& path, int errorCode,
                    const QString& call) {
    throw EKvFileSystemError(
        FileErrorMessage(action, path, errorCode), errorCode,
        QStringLiteral("%1(%2): errno %3 (%4)")
            .arg(call, path)
            .arg(errorCode)
            .arg(QString::fromLocal8Bit(std::strerror(errorCode))));
}

// Only a QFileDevice has a file; any other device gives an empty name, and RaiseStreamError then
// raises a plain EInOutError.
QString StreamFileName(const QIODevice& stream) {
    const auto* file = qobject_cast<const QFileDevice*>(&stream);
    if (file == nullptr) {
        return {};
    }
    return file->fileName().isEmpty() ? file->objectName() : file->fileName();
}

void RaiseStreamError(TKvFileAction action, const QIODevice& stream) {
    const QString fileName = StreamFileName(stream);
    // A text that matches no error number gives 0.
    const int errorCode = ErrorCodeOfText(stream.errorString());
    if (fileName.isEmpty()) {
        throw EInOutError(errorCode != 0
                              ? QStringLiteral("Ошибка чтения или записи данных: %1.")
                                    .arg(SystemErrorReason(errorCode))
                              : QStringLiteral("Ошибка чтения или записи данных."));
    }
    // With a file but no recoverable number, the user's sentence uses the EIO reason, while the
    // exception still keeps 0 as its code.
    throw EKvFileSystemError(FileErrorMessage(action, fileName, errorCode != 0 ? errorCode : EIO),
                             errorCode,
                             QStringLiteral("%1: %2").arg(fileName, stream.errorString()));
}

void LogFailureDetail(const QString& className, const QString& detail) noexcept {
    TExceptionHandler::Instance().WriteAndShowMessage(className, detail, false, QString());
}

// Only an EKvFileSystemError gets its detail appended after its message; any other exception is
// written as it is. Anything the handler throws is dropped, which keeps the function noexcept.
void LogFailureDetail(const std::exception& E) noexcept {
    try {
        const auto* fileError = dynamic_cast<const EKvFileSystemError*>(&E);
        if (fileError == nullptr) {
            TExceptionHandler::Instance().WriteAndShowMessage(E, false, QString());
            return;
        }
        TExceptionHandler::Instance().WriteAndShowMessage(
            fileError->ClassName(), fileError->Message() + QLatin1Char(' ') + fileError->Detail(),
            false, QString());
    } catch (...) {
    }
}

// An empty text means no error, so 0 is returned at once.
int ErrorCodeOfText(const QString& errorText) {
    if (errorText.isEmpty()) {
        return 0;
    }
    // Qt words a failed call's error number with qt_error_string; the same words lead back.
    for (int code = 1; code < 134; ++code) {
        if (qt_error_string(code) == errorText) {
            return code;
        }
    }
    return 0;
}

}  // namespace Kv

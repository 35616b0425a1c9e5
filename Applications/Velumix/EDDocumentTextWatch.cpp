/*
 * Creates a private working file for the document text, switches its write permission, and watches
 * it until the external application lets it go; it also builds the Russian messages of that
 * editing path. WatchDocumentTextFile reports how the watch ended, so the caller can tell a
 * released copy from one never opened or one deleted. All its waiting goes through the caller's
 * wait procedure.
 */
#include "EDDocumentTextWatch.h"

#include "KvBasicUtils.h"
#include "KvFileUtils.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace Velumix {

namespace {

constexpr int kConfirmFreeMs = 5000;
constexpr int kBusyPollMs = 200;
constexpr qint64 kVanishedMs = 5000;

}  // namespace

QString CreateDocumentTextWorkingFile(const QString& documentName, const QString& extension) {
    QString path = Kv::GetDocumentTextTempFileName(documentName, extension);
    // With no slash, lastIndexOf gives -1, so the folder is empty and the whole path is the file
    // name.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    QString fileName = path.mid(slash + 1);
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // For "CON.TXT" the stem is "CON"; inserting at the stem's length puts "_" just before the
    // dot.
    const QString stem = dot >= 0 ? fileName.left(dot) : fileName;
    if (Kv::IsReservedDeviceName(stem)) {
        fileName.insert(stem.size(), QLatin1Char('_'));
        // "CON_.TXT" may itself be taken.
        path = Kv::MakeUniqueFileName(folder, fileName);
    }
    Kv::CreatePrivateFile(path);
    return path;
}

void SetWorkingFileReadOnly(const QString& fileName, bool readOnly) {
    QFile::setPermissions(fileName, readOnly ? QFileDevice::ReadOwner
                                             : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEDFileWatchEnd WatchDocumentTextFile(const QString& fileName, const Kv::TKvWaitProc& wait) {
    // Counts consecutive free checks; any busy check sets it back to zero.
    int freeCount = 0;
    bool neverBusy = true;
    // Invalid while the file exists; started at the first busy check that finds it missing.
    QElapsedTimer missingFor;
    while (true) {
        if (Kv::IsFileFree(fileName)) {
            missingFor.invalidate();
            // Only the first free check waits five seconds, and the next check, if still free,
            // ends the watch: two free checks five seconds apart.
            if (freeCount == 0) {
                wait(kConfirmFreeMs);
            }
            if (++freeCount > 1) {
                break;
            }
            continue;
        }
        freeCount = 0;
        neverBusy = false;
        // An application that deletes the file would otherwise be waited for forever; one that
        // saves by rename leaves it missing only for a moment.
        if (QFileInfo::exists(fileName)) {
            missingFor.invalidate();
        } else if (!missingFor.isValid()) {
            missingFor.start();
        } else if (missingFor.elapsed() >= kVanishedMs) {
            return TEDFileWatchEnd::Vanished;
        }
        wait(kBusyPollMs);
    }
    // neverBusy stays true only when every check found the file free.
    return neverBusy ? TEDFileWatchEnd::NeverUsed : TEDFileWatchEnd::Released;
}

QString NoAssociatedApplicationMessage(const QString& extensionWithPoint) {
    return QStringLiteral("С расширением \"%1\" не связано ни одно приложение.")
        .arg(extensionWithPoint);
}

QString ApplicationNotStartedMessage(const QString& fileName, const QString& reason) {
    const QString start =
        QStringLiteral("Не удалось запустить приложение для файла \"%1\"").arg(fileName);
    // An empty reason ends the sentence after the quoted name; otherwise it follows a colon.
    return reason.isEmpty() ? start + QLatin1Char('.') : start + QStringLiteral(": ") + reason +
                                                             QLatin1Char('.');
}

QString UntrackableEditingMessage(const QString& documentName, const QString& extension) {
    return QStringLiteral(
               "Невозможно отследить завершение редактирования текста документа "
               "\"%1.%2\". Изменения не будут внесены в структурированный "
               "электронный документ.")
        .arg(documentName, extension);
}

QString DocumentTextChangedMessage(const QString& documentName) {
    return QStringLiteral(
               "Текст документа \"%1\" был изменен.\r\nХотите обновить его в "
               "структурированном электронном документе?")
        .arg(documentName);
}

QString DocumentTextChangedTitle() {
    return QStringLiteral("TESSIVAR Velumix");
}

}  // namespace Velumix

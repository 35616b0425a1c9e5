/*
 * Builds the texts for sending a document by mail and hands a package file to the desktop's
 * xdg-email, which opens the user's mail program with a new message carrying the subject, the body
 * and the attachment. SendFileByMail polls the tool through the caller's wait procedure and sorts
 * the outcome into Started, NoMailProgram or a raised EOSError, writing the tool's own output to
 * the failure log first.
 */
#include "EDSendByMail.h"

#include "KvExceptions.h"
#include "KvFileErrors.h"

#include <QProcess>
#include <QStandardPaths>

namespace Velumix {

namespace {

// xdg-email's own exit statuses.
constexpr int kRequiredToolMissing = 3;
constexpr int kActionFailed = 4;

}  // namespace

QString MailSubject(const QString& documentName) {
    return QStringLiteral("Отправка %1").arg(documentName);
}

QString MailBody(const QString& displayName) {
    // A mail program here takes lines ending in LF.
    return QStringLiteral(
               "Сообщение готово к отправке со следующим присоединенным файлом или ссылкой:\n%1")
        .arg(displayName);
}

QString NoMailProgramMessage() {
    return QStringLiteral(
        "Не удалось открыть почтовую программу: на компьютере не настроена программа для "
        "отправки почты. Сохраненный документ можно приложить к письму вручную.");
}

QString UnsavedDocumentNotSentMessage() {
    return QStringLiteral("Документ не отправлен, так как он не сохранен в файл.");
}

TEDMailHandOver SendFileByMail(const QString& subject, const QString& body, const QString& fileName,
                               const Kv::TKvWaitProc& wait) {
    // Without xdg-email on the search path nothing is started, and the caller gets NoMailProgram
    // rather than an error.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (program.isEmpty()) {
        return TEDMailHandOver::NoMailProgram;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments({QStringLiteral("--utf8"), QStringLiteral("--subject"), subject,
                          QStringLiteral("--body"), body, QStringLiteral("--attach"), fileName});
    // With the null device as input the tool cannot sit waiting for input. Merging its channels
    // lets one readAll collect both its output and its errors for the log.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    // A tool that is found but cannot be started counts as a missing one; its cause goes only to
    // the failure log.
    if (!process.waitForStarted()) {
        Kv::LogFailureDetail(QStringLiteral("EOSError"),
                             QStringLiteral("%1: %2").arg(program, process.errorString()));
        return TEDMailHandOver::NoMailProgram;
    }
    // A zero timeout only checks the process, and wait(10) runs between checks, so the caller's
    // loop keeps going however long the hand-over takes; there is no upper limit.
    while (process.state() != QProcess::NotRunning) {
        if (!process.waitForFinished(0)) {
            wait(10);
        }
    }
    const QByteArray said = process.readAll();
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        return TEDMailHandOver::Started;
    }
    Kv::LogFailureDetail(QStringLiteral("EOSError"),
                         QStringLiteral("%1 ended with %2: %3")
                             .arg(program)
                             .arg(process.exitCode())
                             .arg(QString::fromLocal8Bit(said).trimmed()));
    // Only statuses 3 and 4 of a normal exit become NoMailProgram. Any other nonzero status, or a
    // crash, reaches the EOSError below, which names the file.
    if (process.exitStatus() == QProcess::NormalExit &&
        (process.exitCode() == kRequiredToolMissing || process.exitCode() == kActionFailed)) {
        return TEDMailHandOver::NoMailProgram;
    }
    throw Kv::EOSError(
        QStringLiteral("Не удалось передать документ \"%1\" почтовой программе.").arg(fileName));
}

}  // namespace Velumix

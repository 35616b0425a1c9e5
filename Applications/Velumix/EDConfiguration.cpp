/*
 * Supplies the program's folder name, locates the data folder and help file relative to the
 * executable's path, and returns fixed address and notice texts; none of it reads a settings file.
 */
#include "EDConfiguration.h"

#include "KvFileUtils.h"
#include "KvVersion.h"

#include <QDir>
#include <QFileInfo>

namespace Velumix {

QString ApplicationFolderName() {
    return QStringLiteral("velumix");
}

void DeclareApplication() {
    Kv::SetApplicationName(ApplicationFolderName());
}

QString DataFolderFor(const QString& executableFileName) {
    const QDir folder = QFileInfo(executableFileName).absoluteDir();
    // The installed layout is tried before the build-tree layout. The first existing folder wins
    // and is canonicalized, so symbolic links and ".." are resolved; /opt/x/bin/app gives
    // /opt/x/share/velumix/.
    for (const QString& relative : {QStringLiteral("../share/velumix"),
                                    QStringLiteral("../../share/velumix")}) {
        const QFileInfo candidate(folder.filePath(relative));
        if (candidate.isDir()) {
            return candidate.canonicalFilePath() + QLatin1Char('/');
        }
    }
    return {};
}

QString DataFolder() {
    return DataFolderFor(Kv::ExecutableFileName());
}

QString HelpFileName() {
    QString folder = DataFolder();
    // Without a data folder, a path is still built from the installed layout so the missing help
    // file can be named. cleanPath then folds away the "..".
    if (folder.isEmpty()) {
        folder = QFileInfo(Kv::ExecutableFileName()).absoluteDir().filePath(
                     QStringLiteral("../share/velumix")) +
                 QLatin1Char('/');
    }
    return QDir::cleanPath(folder + QStringLiteral("help/index.html"));
}

QString DeveloperSiteAddress() {
    return QStringLiteral("https://www.tessivar.example/velumix");
}

QString DocumentExchangeServiceAddress() {
    return QStringLiteral("https://halvorant.tessivar.example");
}

QString DeveloperNoticeFormat() {
    return QStringLiteral("© TESSIVAR, %1");
}

QString DeveloperNotice(int year) {
    // The year replaces %1 as a plain decimal number.
    return DeveloperNoticeFormat().arg(year);
}

QString RightsStatement() {
    return QStringLiteral("Все права защищены.");
}

}  // namespace Velumix

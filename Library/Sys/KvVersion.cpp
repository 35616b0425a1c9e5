#include "KvVersion.h"

#include "KvExceptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace Kv {

namespace {

const QString kConfigurationSubfolder = QStringLiteral("Hestranworks/Tarnevolde/");

QString WithTrailingSlash(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// mkdir -p that reports the failing system call's own error, as callers show it as it is.
void ForceFolders(const QString& folder) {
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path.at(i) != '/') {
            continue;
        }
        const QByteArray part = path.left(i);
        struct stat st {};
        if (::stat(part.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                throw EOSError(QStringLiteral("Cannot create folder %1: %2")
                                   .arg(QFile::decodeName(part),
                                        QString::fromLocal8Bit(std::strerror(ENOTDIR))));
            }
            continue;
        }
        if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            throw EOSError(
                QStringLiteral("Cannot create folder %1: %2")
                    .arg(QFile::decodeName(part), QString::fromLocal8Bit(std::strerror(error))));
        }
    }
}

}  // namespace

QString UserConfigurationFolder() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        base = QDir::homePath() + QStringLiteral("/.local/share");
    }
    const QString folder = WithTrailingSlash(base) + kConfigurationSubfolder;
    ForceFolders(folder);
    return folder;
}

QString CommonConfigurationFolder() {
    QString first = qEnvironmentVariable("XDG_CONFIG_DIRS").section(QLatin1Char(':'), 0, 0);
    if (first.isEmpty()) {
        first = QStringLiteral("/etc/xdg");
    }
    const QString folder = WithTrailingSlash(first) + kConfigurationSubfolder;
    if (QFileInfo(folder).isDir()) {
        return folder;
    }
    return UserConfigurationFolder();
}

QString ExecutableFileName() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length > 0) {
        return QFile::decodeName(QByteArray(buffer, length));
    }
    return QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
}

QString ExecutableFolder() {
    return WithTrailingSlash(QFileInfo(ExecutableFileName()).absolutePath());
}

}  // namespace Kv

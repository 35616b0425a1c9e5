/*
 * Describes a file type or one file by asking the desktop. Each setter normalises its input, then
 * InitAssociation takes the content type of the given file, or of an empty probe file made for the
 * extension. From that type it fills the type's icon and description and the opening program's
 * path, icon and name. The probe file is removed after the look-ups whether they succeed or throw,
 * and FInitiated lets a setter skip the work when its input repeats the last one.
 */
#include "KvFileAssociation.h"

#include "KvExceptions.h"
#include "KvFileUtils.h"

#include <QFile>
#include <QFileInfo>

namespace Velumix {

QString UnknownApplicationText() {
    return QStringLiteral("Неизвестное приложение");
}

QString FileOfTypeText(const QString& upperExtension) {
    return QStringLiteral("Файл \"%1\"").arg(upperExtension);
}

QString FileText() {
    return QStringLiteral("Файл");
}

namespace {

bool IsBlankOrControl(QChar ch) {
    return ch.unicode() <= 0x20;
}

// Unlike QString::trimmed, this strips exactly the code units at or below U+0020 from both ends,
// so tabs and newlines go with blanks; a value made only of them gives an empty string.
QString TrimmedBoth(const QString& value) {
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && IsBlankOrControl(value.at(begin))) {
        ++begin;
    }
    while (end > begin && IsBlankOrControl(value.at(end - 1))) {
        --end;
    }
    return value.mid(begin, end - begin);
}

// The extension of a path with its point, or empty; a point in a folder name does not count.
QString ExtensionOf(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? name.mid(dot) : QString();
}

// The generic name goes last, and only once, so the window tries it only when none of the
// application's own names is in the theme.
Kv::TKvIconSource WithFallback(Kv::TKvIconSource icon, const QString& generic) {
    if (!icon.ThemeNames.contains(generic)) {
        icon.ThemeNames.append(generic);
    }
    return icon;
}

}  // namespace

TKvBasicFileAssociation::~TKvBasicFileAssociation() = default;

// Only the end is trimmed: " doc" keeps its blank and gives ". doc", a case InitFileTypeInfo
// checks for.
QString TKvBasicFileAssociation::NormalizeExtension(const QString& value) {
    qsizetype end = value.size();
    while (end > 0 && IsBlankOrControl(value.at(end - 1))) {
        --end;
    }
    const QString lower = value.left(end).toLower();
    return lower.startsWith(QLatin1Char('.')) ? lower : QStringLiteral(".%1").arg(lower);
}

void TKvBasicFileAssociation::InitAssociation() {
    try {
        // The probe file is made inside the try so that the catch removes it when a later look-up
        // throws.
        const QString contentType = Kv::GetFileContentType(GetProbeFileName());
        InitFileTypeInfo(contentType);
        InitApplicationInfo(contentType);
        FInitiated = true;
    } catch (...) {
        DeleteDummyFile();
        throw;
    }
    // Removing the probe also clears FFileName, so an association made by extension ends with
    // FFileName empty, which SetExtension's skip test relies on.
    DeleteDummyFile();
}

QString TKvBasicFileAssociation::GetProbeFileName() {
    if (!FFileName.isEmpty()) {
        return FFileName;
    }
    // For ".doc" the probe is the temporary folder's path followed by KvDummy.doc; an existing
    // file of that name is truncated.
    const QString probe = Kv::GetTempFolder() + QStringLiteral("KvDummy") + FExtension;
    QFile file(probe);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw Kv::EInOutError(
            QStringLiteral("Cannot create the file %1: %2").arg(probe, file.errorString()));
    }
    file.close();
    FFileName = probe;
    FDummyFileCreated = true;
    return probe;
}

void TKvBasicFileAssociation::InitFileTypeInfo(const QString& contentType) {
    const Kv::TKvIconSource icon = Kv::GetContentTypeIcon(contentType);
    FSmallIcon = icon;
    FLargeIcon = icon;

    FFileDescription = Kv::GetContentTypeDescription(contentType);
    if (FFileDescription.isEmpty()) {
        // Without a database name, ".xyz" gives Файл "XYZ", while "." or ". doc" gives the bare
        // Файл.
        if (FExtension.size() > 1 && FExtension.at(1) != QLatin1Char(' ')) {
            FFileDescription = FileOfTypeText(FExtension.mid(1).toUpper());
        } else {
            FFileDescription = FileText();
        }
    }
    GetExtensionDescription(contentType);
}

void TKvBasicFileAssociation::GetExtensionDescription(const QString& contentType) {
    FExtensionDescription = Kv::IsUnknownContentType(contentType) ? QString() : contentType;
}

QString TKvBasicFileAssociation::GetApplicationPath() const {
    return Kv::FindAssociatedExecutable(FFileName);
}

void TKvBasicFileAssociation::InitApplicationInfo(const QString& contentType) {
    FApplicationPath = GetApplicationPath();
    FApplicationLargeIcon = {};
    FApplicationSmallIcon = {};
    std::optional<Kv::TKvDesktopApplication> application;
    // The default application is sought only when a program was found for the file; otherwise both
    // application icons stay empty.
    if (!FApplicationPath.isEmpty()) {
        application = Kv::GetDefaultApplication(contentType);
        const Kv::TKvIconSource icon =
            WithFallback(application ? application->Icon : Kv::TKvIconSource{},
                         QStringLiteral("application-x-executable"));
        FApplicationLargeIcon = icon;
        FApplicationSmallIcon = icon;
    }
    GetApplicationDescription(application);
}

void TKvBasicFileAssociation::GetApplicationDescription(
    const std::optional<Kv::TKvDesktopApplication>& application) {
    QString description = UnknownApplicationText();
    // The unknown-application text stays unless the program exists on disk. Then the desktop
    // entry's name is used, else the program's base name, except when the program is the looked-up
    // file itself, which leaves the description empty.
    if (!FApplicationPath.isEmpty() && QFileInfo::exists(FApplicationPath)) {
        description = application ? application->Name : QString();
        if (description.isEmpty() && Kv::GetLongFileName(FFileName) != FApplicationPath) {
            description = QFileInfo(FApplicationPath).completeBaseName();
        }
    }
    FApplicationDescription = description;
}

void TKvBasicFileAssociation::DeleteDummyFile() noexcept {
    if (FDummyFileCreated) {
        QFile::remove(FFileName);
        FDummyFileCreated = false;
        FFileName.clear();
    }
}

std::unique_ptr<TKvFileAssociation> TKvFileAssociation::CreateByExt(const QString& AExtension) {
    // The setter initialises the new association before it is returned; FInitiated is still false,
    // so it never skips, and a throw frees the object.
    auto association = std::make_unique<TKvFileAssociation>(TKey());
    association->SetExtension(AExtension);
    return association;
}

std::unique_ptr<TKvFileAssociation> TKvFileAssociation::CreateByFile(const QString& AFileName) {
    auto association = std::make_unique<TKvFileAssociation>(TKey());
    association->SetFileName(AFileName);
    return association;
}

void TKvFileAssociation::SetExtension(const QString& Value) {
    const QString extension = NormalizeExtension(Value);
    // An empty FFileName marks an association made by extension, so one made by file is
    // re-initialised even for its own extension.
    if (FInitiated && extension == FExtension && FFileName.isEmpty()) {
        return;
    }
    FFileName.clear();
    FExtension = extension;
    InitAssociation();
}

void TKvFileAssociation::SetFileName(const QString& Value) {
    const QString fileName = TrimmedBoth(Value);
    if (FInitiated && fileName == FFileName) {
        return;
    }
    // A path that is not an existing regular file leaves FFileName empty and the extension ".".
    // Setting that path again repeats the look-up, since it never equals the empty FFileName.
    FFileName = QFileInfo(fileName).isFile() ? fileName : QString();
    FExtension = NormalizeExtension(ExtensionOf(FFileName));
    InitAssociation();
}

}  // namespace Velumix

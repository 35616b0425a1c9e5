#pragma once

// The desktop's answers about file types and the applications that open them, from the
// shared MIME database and the desktop entries (through GIO): a file's content type, its
// readable name and icon, the type's default application, and starting that application on
// a file. Everything that asks the desktop about types and applications goes through here.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace Kv {

// The error code of a start that failed because no application opens the file's type.
inline constexpr std::uint32_t kNoAssociationError = 1155;

// An icon as the desktop names it: names in the icon theme, best first, or an image file (an
// application's desktop entry may name one). A theme icon has no fixed size: the window draws
// it at the size it needs.
struct TKvIconSource {
    QStringList ThemeNames;
    QString FileName;

    bool IsEmpty() const { return ThemeNames.isEmpty() && FileName.isEmpty(); }
    bool operator==(const TKvIconSource&) const = default;
};

// The application the desktop opens a content type with.
struct TKvDesktopApplication {
    QString DesktopId;   // "org.gnome.gedit.desktop"
    QString Name;        // the entry's readable name, in the user's language; may be empty
    QString Executable;  // absolute path of the program its command line starts; empty if not found
    TKvIconSource Icon;
};

// The content type of a file: from its name and contents, or from its name alone when the
// file is empty, missing or unreadable (an empty file tells nothing about its type).
QString GetFileContentType(const QString& fileName);
// The content type that a file of this name would have, without looking at any file.
QString GuessContentTypeByName(const QString& fileName);
// True for the type the database gives when it does not know a name or contents.
bool IsUnknownContentType(const QString& contentType);
// The readable name of a content type in the user's language; empty for the unknown type.
QString GetContentTypeDescription(const QString& contentType);
// The theme icon names of a content type, ending with a generic document icon.
TKvIconSource GetContentTypeIcon(const QString& contentType);
// The default application of a content type (the user's choice, else the system's).
std::optional<TKvDesktopApplication> GetDefaultApplication(const QString& contentType);

struct TKvLaunchResult {
    bool Started = false;
    // When the start failed: kNoAssociationError, or an errno value.
    std::uint32_t ErrorCode = 0;
    QString ErrorText;
    // The started process, a child of this one that the caller must reap; -1 when the desktop
    // handed the file over without a process of ours (an application started over D-Bus).
    qint64 ProcessId = -1;
};

// Starts the default application of the file's type on the file.
TKvLaunchResult LaunchDefaultApplication(const QString& fileName);

}  // namespace Kv

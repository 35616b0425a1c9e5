#pragma once

// What the desktop knows about a file type or one concrete file: its icon, what the type is
// called, and which application opens it (its program, icon and readable name). The answers
// come from the shared MIME database and the desktop entries; nothing is stored here.
//
// Icons are given as names (KvDesktopApps' TKvIconSource): the engine has no GUI, so the
// window turns them into pictures with QIcon::fromTheme, trying the names in order. A theme
// icon has no fixed size, so the large and the small icon of a type name the same icon and
// the window draws it at the size it needs.

#include "KvDesktopApps.h"

#include <QString>

#include <memory>

namespace Velumix {

// The state and the look-ups; TKvFileAssociation publishes them.
class TKvBasicFileAssociation {
public:
    virtual ~TKvBasicFileAssociation();
    TKvBasicFileAssociation(const TKvBasicFileAssociation&) = delete;
    TKvBasicFileAssociation& operator=(const TKvBasicFileAssociation&) = delete;

    // Lower case, trailing blanks and control characters removed, always with a leading
    // point: "DOC " gives ".doc", "" gives ".".
    static QString NormalizeExtension(const QString& value);

protected:
    TKvBasicFileAssociation() = default;

    // Asks the desktop again about FExtension (by a probe file in the temporary folder) or
    // about FFileName; the probe file never outlives the call, also when it fails.
    void InitAssociation();

    Kv::TKvIconSource FApplicationLargeIcon;
    QString FApplicationDescription;
    QString FApplicationPath;
    Kv::TKvIconSource FApplicationSmallIcon;
    bool FDummyFileCreated = false;
    bool FInitiated = false;
    QString FExtension;
    QString FExtensionDescription;
    QString FFileDescription;
    QString FFileName;
    Kv::TKvIconSource FLargeIcon;
    Kv::TKvIconSource FSmallIcon;

private:
    void InitFileTypeInfo(const QString& contentType);
    void InitApplicationInfo(const QString& contentType);
    QString GetProbeFileName();
    void GetExtensionDescription(const QString& contentType);
    QString GetApplicationPath() const;
    void GetApplicationDescription(const std::optional<Kv::TKvDesktopApplication>& application);
    void DeleteDummyFile() noexcept;
};

// The association of one extension or one file.
class TKvFileAssociation : public TKvBasicFileAssociation {
public:
    static std::unique_ptr<TKvFileAssociation> CreateByExt(const QString& AExtension);
    static std::unique_ptr<TKvFileAssociation> CreateByFile(const QString& AFileName);

    // Re-initialise unless nothing changed (the same extension of an association made by
    // extension, the same file of one made by file). A missing file gives an association
    // without file whose extension is a lone point.
    void SetExtension(const QString& Value);
    void SetFileName(const QString& Value);

    const Kv::TKvIconSource& ApplicationLargeIcon() const { return FApplicationLargeIcon; }
    const Kv::TKvIconSource& ApplicationSmallIcon() const { return FApplicationSmallIcon; }
    // The application's readable name; "Неизвестное приложение" when no application opens
    // the type.
    const QString& ApplicationDescription() const { return FApplicationDescription; }
    // The application's program, absolute and resolved; empty when there is none.
    const QString& ApplicationPath() const { return FApplicationPath; }
    const QString& Extension() const { return FExtension; }
    // The type's MIME name ("application/msword"); empty for a type the database does not know.
    const QString& ExtensionDescription() const { return FExtensionDescription; }
    // What the type is called ("Word document"), or Файл "XYZ" when the database has no name.
    const QString& FileDescription() const { return FFileDescription; }
    // The file the association was made for; empty for one made by extension.
    const QString& FileName() const { return FFileName; }
    const Kv::TKvIconSource& LargeIcon() const { return FLargeIcon; }
    const Kv::TKvIconSource& SmallIcon() const { return FSmallIcon; }

    // Made only by the two constructors above, so that every association is initialised.
    class TKey {
        friend class TKvFileAssociation;
        TKey() = default;
    };
    explicit TKvFileAssociation(TKey) {}
};

// The texts of the associations.
QString UnknownApplicationText();
QString FileOfTypeText(const QString& upperExtension);
QString FileText();

}  // namespace Velumix

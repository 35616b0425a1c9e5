/*
 * Wraps GIO's content-type and default-application services. It guesses a file's content type,
 * describes it, finds its icon and its default application, and launches that application on a
 * file. GLib results are owned through unique_ptr deleters that call g_free, g_object_unref or
 * g_error_free, so every return path releases them. LaunchDefaultApplication reuses
 * GetFileContentType and the same default-application look-up. It turns GLib errors into errno
 * codes in its result.
 */
#include "KvDesktopApps.h"

#include <QFile>
#include <QFileInfo>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cerrno>
#include <memory>

namespace Kv {

namespace {

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
struct GObjectDeleter {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// A null text from GLib becomes an empty QString, so a missing name or description reads as empty.
QString FromUtf8(const char* text) {
    return text == nullptr ? QString() : QString::fromUtf8(text);
}

QByteArray ToUtf8(const QString& text) {
    return text.toUtf8();
}

// Only themed icons and file icons are read. Null or any other GIcon kind gives an empty source,
// and theme names keep GLib's order.
TKvIconSource IconSourceOf(GIcon* icon) {
    TKvIconSource result;
    if (icon == nullptr) {
        return result;
    }
    if (G_IS_THEMED_ICON(icon)) {
        const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
        for (; names != nullptr && *names != nullptr; ++names) {
            result.ThemeNames.append(QString::fromUtf8(*names));
        }
    } else if (G_IS_FILE_ICON(icon)) {
        GFile* file = g_file_icon_get_file(G_FILE_ICON(icon));
        const GCharPtr path(g_file_get_path(file));
        result.FileName = QFile::decodeName(path.get());
    }
    return result;
}

// A relative name is searched on PATH. A null, empty or unfound name gives an empty string, not
// the bare name.
QString AbsoluteExecutable(const char* executable) {
    if (executable == nullptr || *executable == '\0') {
        return QString();
    }
    if (g_path_is_absolute(executable)) {
        return QFile::decodeName(executable);
    }
    const GCharPtr found(g_find_program_in_path(executable));
    return found ? QFile::decodeName(found.get()) : QString();
}

// Spawn and I/O error codes map to errno values. Anything unmapped, including other domains,
// becomes EIO; G_SPAWN_ERROR_CHDIR reports ENOENT like a missing program.
std::uint32_t ErrnoOf(const GError* error) {
    if (error->domain == G_SPAWN_ERROR) {
        switch (error->code) {
            case G_SPAWN_ERROR_FORK:
                return EAGAIN;
            case G_SPAWN_ERROR_CHDIR:
            case G_SPAWN_ERROR_NOENT:
                return ENOENT;
            case G_SPAWN_ERROR_ACCES:
                return EACCES;
            case G_SPAWN_ERROR_PERM:
                return EPERM;
            case G_SPAWN_ERROR_TOO_BIG:
                return E2BIG;
            case G_SPAWN_ERROR_NOEXEC:
                return ENOEXEC;
            case G_SPAWN_ERROR_NAMETOOLONG:
                return ENAMETOOLONG;
            case G_SPAWN_ERROR_NOMEM:
                return ENOMEM;
            case G_SPAWN_ERROR_NOTDIR:
                return ENOTDIR;
            case G_SPAWN_ERROR_LOOP:
                return ELOOP;
            case G_SPAWN_ERROR_TXTBUSY:
                return ETXTBSY;
            case G_SPAWN_ERROR_NFILE:
                return ENFILE;
            case G_SPAWN_ERROR_MFILE:
                return EMFILE;
            case G_SPAWN_ERROR_INVAL:
                return EINVAL;
            case G_SPAWN_ERROR_ISDIR:
                return EISDIR;
            default:
                break;
        }
    } else if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_NOT_FOUND:
                return ENOENT;
            case G_IO_ERROR_PERMISSION_DENIED:
                return EACCES;
            case G_IO_ERROR_NOT_SUPPORTED:
                return ENOTSUP;
            default:
                break;
        }
    }
    return EIO;
}

// Called by the manager launch with the started pid; data points at the result's ProcessId.
void StorePid(GDesktopAppInfo*, GPid pid, gpointer data) {
    *static_cast<qint64*>(data) = pid;
}

}  // namespace

QString GuessContentTypeByName(const QString& fileName) {
    // Only the file name is passed, with no data, so the guess rests on the name alone.
    const QByteArray name = QFile::encodeName(QFileInfo(fileName).fileName());
    const GCharPtr type(g_content_type_guess(name.constData(), nullptr, 0, nullptr));
    return FromUtf8(type.get());
}

QString GetFileContentType(const QString& fileName) {
    const QFileInfo info(fileName);
    // A missing file, a non-regular file or an empty file is typed by its name only.
    if (!info.isFile() || info.size() == 0) {
        return GuessContentTypeByName(fileName);
    }
    const QByteArray native = QFile::encodeName(info.absoluteFilePath());
    const GObjectPtr<GFile> file(g_file_new_for_path(native.constData()));
    const GObjectPtr<GFileInfo> fileInfo(
        g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                          G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    // A failed query, or info without a content type, also falls back to the name guess.
    const char* type = fileInfo ? g_file_info_get_content_type(fileInfo.get()) : nullptr;
    return type != nullptr ? QString::fromUtf8(type) : GuessContentTypeByName(fileName);
}

bool IsUnknownContentType(const QString& contentType) {
    // An empty type counts as unknown without asking GLib.
    return contentType.isEmpty() || g_content_type_is_unknown(ToUtf8(contentType).constData());
}

QString GetContentTypeDescription(const QString& contentType) {
    if (IsUnknownContentType(contentType)) {
        return QString();
    }
    const GCharPtr description(g_content_type_get_description(ToUtf8(contentType).constData()));
    return FromUtf8(description.get()).trimmed();
}

TKvIconSource GetContentTypeIcon(const QString& contentType) {
    TKvIconSource result;
    if (!contentType.isEmpty()) {
        const GObjectPtr<GIcon> icon(g_content_type_get_icon(ToUtf8(contentType).constData()));
        result = IconSourceOf(icon.get());
    }
    // The generic text icon is appended unless already listed, so the list is never empty, even
    // for an empty or unknown type.
    const QString generic = QStringLiteral("text-x-generic");
    if (!result.ThemeNames.contains(generic)) {
        result.ThemeNames.append(generic);
    }
    return result;
}

std::optional<TKvDesktopApplication> GetDefaultApplication(const QString& contentType) {
    if (contentType.isEmpty()) {
        return std::nullopt;
    }
    const GObjectPtr<GAppInfo> app(
        g_app_info_get_default_for_type(ToUtf8(contentType).constData(), FALSE));
    if (!app) {
        return std::nullopt;
    }
    TKvDesktopApplication result;
    result.DesktopId = FromUtf8(g_app_info_get_id(app.get()));
    result.Name = FromUtf8(g_app_info_get_name(app.get())).trimmed();
    result.Executable = AbsoluteExecutable(g_app_info_get_executable(app.get()));
    result.Icon = IconSourceOf(g_app_info_get_icon(app.get()));
    return result;
}

TKvLaunchResult LaunchDefaultApplication(const QString& fileName) {
    TKvLaunchResult result;
    const GObjectPtr<GAppInfo> app(
        g_app_info_get_default_for_type(ToUtf8(GetFileContentType(fileName)).constData(), FALSE));
    if (!app) {
        result.ErrorCode = kNoAssociationError;
        result.ErrorText = QStringLiteral("No application is associated with the file %1")
                               .arg(QFileInfo(fileName).fileName());
        return result;
    }

    const QByteArray native = QFile::encodeName(QFileInfo(fileName).absoluteFilePath());
    const GObjectPtr<GFile> file(g_file_new_for_path(native.constData()));
    const GCharPtr uri(g_file_get_uri(file.get()));
    // A one-element list on the stack pointing at the URI. The URI and file outlive both launch
    // calls, since they last to the end of the function.
    GList uris{uri.get(), nullptr, nullptr};

    GError* rawError = nullptr;
    bool started = false;
    // Desktop-file applications go through the manager call, which reports the pid via StorePid.
    // The other GAppInfo kinds launch without a pid, leaving ProcessId at the result's default.
    if (G_IS_DESKTOP_APP_INFO(app.get())) {
        // Not reaped by GLib, so that the caller can wait for the process and read its status.
        started = g_desktop_app_info_launch_uris_as_manager(
                      G_DESKTOP_APP_INFO(app.get()), &uris, nullptr,
                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                      nullptr, &StorePid, &result.ProcessId, &rawError) != FALSE;
    } else {
        started = g_app_info_launch_uris(app.get(), &uris, nullptr, &rawError) != FALSE;
    }
    // The error is owned before the outcome is checked, so it is freed whether or not the launch
    // failed.
    const GErrorPtr error(rawError);
    if (!started) {
        // A failure without a GError still reports EIO with an empty text. ProcessId is forced to
        // -1 on any failure.
        result.ErrorCode = error ? ErrnoOf(error.get()) : EIO;
        result.ErrorText = error ? QString::fromUtf8(error->message) : QString();
        result.ProcessId = -1;
        return result;
    }
    result.Started = true;
    return result;
}

}  // namespace Kv

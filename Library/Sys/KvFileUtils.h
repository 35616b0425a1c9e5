#pragma once

// Temporary folder and file names, safe and unique file names for a document's text, and small
// file checks. Every temporary name of the program comes from here.
//
// The temporary folder is a folder of our own under the system's temporary folder, private to
// the user: files that hold document content never land in a shared /tmp where another user
// could read them or plant a link in their place.

#include "KvDateTime.h"

#include <QFile>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

namespace Kv {

// The name under which the application keeps its own folders (the private temporary folder is
// "NAME-UID"), and by which the framework knows the application's own executable. The
// application says it once at start-up, before anything is made; until then it is the name of
// the running executable.
void SetApplicationName(const QString& name);
QString ApplicationName();

// The single source of temporary names of the process.
class TKvFileUtilManager {
public:
    static TKvFileUtilManager& Instance();
    // Frees the single manager; the next Instance makes a new one.
    static void DestroyInstance() noexcept;

    TKvFileUtilManager();
    TKvFileUtilManager(const TKvFileUtilManager&) = delete;
    TKvFileUtilManager& operator=(const TKvFileUtilManager&) = delete;

    // The private temporary folder, "NAME-UID" after the application's name in the system's
    // temporary folder, with a trailing "/". It is made on first use (mode 0700);
    // an existing one must be a real folder owned by the user and closed to others, otherwise
    // EOSError is raised rather than trusting it. The first use also removes what killed runs
    // left there: files named with the id of an ended process that no process holds.
    QString GetTempPath();
    // A path in the temporary folder that named no file when it was made: the folder, "tvd",
    // a running number of at least four digits, "_", the process id and the extension.
    QString GetTempFileName(const QString& extension);

private:
    QString FPTempPath;  // the system's temporary folder as last seen
    QString FTempPath;   // the private folder under it, canonical, with a trailing "/"
    std::uint32_t FTempFileIndex = 0;
    std::uint32_t FProcessID = 0;
    bool FLeftoversRemoved = false;
};

QString GetUniqueTempFileName(const QString& extension);
// A unique temporary name with the prefix put before its file-name part.
QString GetPrefixedTempFileName(const QString& prefix, const QString& extension);
QString GetTempFolder();

// True when the file exists, can be read, and no process (this one included) holds it open or
// locked: the sign that an application has let go of it.
bool IsFileFree(const QString& fileName);
// True when the two times (in days) are more than two seconds apart.
bool FileTimesDiffer(TDateTime a, TDateTime b);
// Every character that file names must not hold replaced by "_".
QString ReplaceInvalidFileNameChars(const QString& text);
// A path in the folder, from the cleaned file name, that names no existing file: "a.txt",
// then "a_1.txt", "a_2.txt" and so on.
QString MakeUniqueFileName(const QString& folder, const QString& fileName);
// The canonical absolute form of an existing path; the path itself when it cannot be resolved.
QString GetLongFileName(const QString& path);
// The file name (or, with a folder, the path) for a document's text: line breaks and invalid
// characters replaced, folder and name together cut to 185 characters before the extension,
// and the file name kept within what the file system accepts.
QString BuildDocumentFileName(const QString& name, const QString& extension, const QString& folder);

// True when both names lead to one existing file (same device and inode), through symbolic or
// hard links as well.
bool IsSameFile(const QString& a, const QString& b);

// Creates a new file that did not exist (never following a link), readable and writable by the
// user alone, and opens it for reading and writing, locked while it is open; the path is the
// stream's object name (StreamFileName). Raises EKvFileSystemError when it cannot.
std::unique_ptr<QFile> CreatePrivateFile(const QString& fileName);

// ---- Processes and associated applications ----

// The file-name part of a path in upper case.
QString GetUpperFileName(const QString& path);
// True when the file's extension, in any case, is ".dll".
bool IsDllFile(const QString& fileName);
// The ids of the running processes, in the order /proc lists them, without those in `exclude`.
QList<qint64> GetProcessIds(const QList<qint64>& exclude = {});
// True when some process of `processIds` (every process when the list is empty) has a file
// mapped whose upper-case path contains `upperModuleName`. Processes that cannot be read
// (other users', or gone) are skipped.
bool IsModuleRunning(const QString& upperModuleName, const QList<qint64>& processIds);
// The absolute, resolved path of the program that the desktop opens the file with; empty when
// the file is missing or no application opens its type.
QString FindAssociatedExecutable(const QString& fileName);

}  // namespace Kv

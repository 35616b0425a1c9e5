/*
 * Builds the per-user private temporary folder and unique temporary names, cleans and
 * length-limits file names for documents, and answers small questions about files and processes by
 * reading /proc. One lazily made manager, reached through Instance, caches the canonical private
 * folder and a running name counter. GetTempPath checks the folder's owner and mode on every call
 * and, once per manager, sweeps files left by ended runs. CreatePrivateFile locks each file it
 * makes, and the sweep skips locked files, so a live run's files survive another run's start-up.
 */
#include "KvFileUtils.h"

#include "KvDesktopApps.h"
#include "KvExceptions.h"
#include "KvFileErrors.h"
#include "KvFileLock.h"
#include "KvHdlExp.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace Kv {

namespace {

std::unique_ptr<TKvFileUtilManager>& SingleInstance() {
    // Never destroyed itself: the clean-up procedure that frees the instance runs at exit, in
    // no fixed order with this unit's static destructors.
    static auto* const instance = new std::unique_ptr<TKvFileUtilManager>();
    return *instance;
}

QByteArray NativePath(const QString& path) {
    return QFile::encodeName(path);
}

// The system's "last error" of an unusable temporary folder, told with its cause.
[[noreturn]] void RaiseTempFolderError(const QString& folder, int error) {
    throw EOSError(FileErrorMessage(TKvFileAction::faUseTempFolder, folder, error));
}

// Makes the private folder when missing and refuses one that someone else could reach or swap.
void EnsurePrivateFolder(const QString& folder) {
    const QByteArray native = NativePath(folder);
    // EEXIST is not an error: an existing entry is checked below exactly like a new one.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        RaiseTempFolderError(folder, errno);
    }
    struct stat st {};
    // lstat, not stat: a symbolic link in the folder's place is seen as a link, fails the S_ISDIR
    // test and is refused rather than followed.
    if (::lstat(native.constData(), &st) != 0) {
        RaiseTempFolderError(folder, errno);
    }
    // Any group or other permission bit refuses the folder, as does an owner other than the
    // effective user: 0700 passes, 0750 does not.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        throw EOSError(QStringLiteral("Временная папка \"%1\" не используется: она должна быть "
                                      "папкой, доступной только текущему пользователю.")
                           .arg(folder));
    }
    // Written to on every temporary file: better said now than as the failure of some file.
    if (::access(native.constData(), W_OK | X_OK) != 0) {
        RaiseTempFolderError(folder, errno);
    }
}

// True while the process of the id lives (another user's counts too).
bool ProcessLives(qint64 pid) {
    // Signal 0 only tests for existence, and EPERM means the process exists under another user.
    // The range check keeps the cast from truncating, and pid > 0 keeps kill away from the
    // process-group meanings of 0 and negative ids.
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max() &&
           (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Removes the temporary files of runs that were killed before they could: names that carry
// the id of a process that has ended, of files that no process holds locked. A file of a live
// process is never touched, even when its id was reused.
void RemoveLeftovers(const QString& folder) {
    // Group 1 captures the process id in names made by GetTempFileName, with or without the
    // WorkflowProc prefix: tvd0012_4821.tmp gives 4821.
    static const QRegularExpression pattern(
        QStringLiteral("^(?:WorkflowProc)?tvd[0-9]{4,}_([0-9]+)\\.[A-Za-z0-9]+$"));
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(NativePath(folder).constData()),
                                            &::closedir);
    // An unreadable folder is simply not swept.
    if (!dir) {
        return;
    }
    const int folderHandle = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const QRegularExpressionMatch match = pattern.match(QFile::decodeName(entry->d_name));
        if (!match.hasMatch() || ProcessLives(match.captured(1).toLongLong())) {
            continue;
        }
        // O_NOFOLLOW makes a planted symbolic link fail to open instead of leading elsewhere, and
        // O_NONBLOCK keeps a FIFO from stalling the open.
        const int handle = ::openat(folderHandle, entry->d_name,
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (handle < 0) {
            continue;
        }
        struct stat st {};
        // Only a regular file of this user that no description holds locked is removed.
        const bool leftover = ::fstat(handle, &st) == 0 && S_ISREG(st.st_mode) &&
                              st.st_uid == ::geteuid() && !IsOpenFileLocked(handle);
        ::close(handle);
        // Unlinked relative to the open folder handle, so the name is resolved in the folder that
        // was listed.
        if (leftover) {
            ::unlinkat(folderHandle, entry->d_name, 0);
        }
    }
}

// lstat, so that a dangling link also counts as a taken name.
bool PathEntryExists(const QString& path, bool* isDir = nullptr) {
    struct stat st {};
    if (::lstat(NativePath(path).constData(), &st) != 0) {
        return false;
    }
    if (isDir != nullptr) {
        *isDir = S_ISDIR(st.st_mode);
    }
    return true;
}

// The first `count` UTF-16 units of the text without splitting a surrogate pair.
QString LeftChars(const QString& text, qsizetype count) {
    // Example: with a surrogate pair at units 2 and 3, a count of 3 would end on the high half, so
    // only 2 units are kept.
    if (text.size() <= count) {
        return text;
    }
    if (count > 0 && text.at(count - 1).isHighSurrogate()) {
        --count;
    }
    return text.left(count);
}

constexpr qsizetype kMaxDocumentPathChars = 185;

// Long Cyrillic names pass 185 characters but not the file system's limit on bytes.
QString FitFileNameBytes(QString stem, const QString& extension) {
    // Measured in UTF-8 bytes with the dot and extension, and shortened by whole characters until
    // within NAME_MAX, so a stem of two-byte letters loses about half its characters.
    while (!stem.isEmpty() &&
           (stem + QLatin1Char('.') + extension).toUtf8().size() > qsizetype(NAME_MAX)) {
        stem = LeftChars(stem, stem.size() - 1);
    }
    return stem + QLatin1Char('.') + extension;
}

bool IsOpenBySomeProcess(dev_t device, ino_t inode) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    bool found = false;
    while (!found) {
        const dirent* process = ::readdir(proc);
        if (process == nullptr) {
            break;
        }
        // Only entries that start with a nonzero digit are process folders; "self" and other named
        // entries are passed over.
        if (process->d_name[0] < '1' || process->d_name[0] > '9') {
            continue;
        }
        const QByteArray fdFolder = QByteArray("/proc/") + process->d_name + "/fd";
        DIR* fds = ::opendir(fdFolder.constData());
        if (fds == nullptr) {
            continue;  // gone, or another user's process
        }
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.') {
                continue;
            }
            struct stat st {};
            const QByteArray link = fdFolder + '/' + fd->d_name;
            // stat follows the fd link to the open file itself, so its device and inode identify
            // what the descriptor holds. This process's own descriptors are scanned as well.
            if (::stat(link.constData(), &st) == 0 && st.st_dev == device && st.st_ino == inode) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

}  // namespace

TKvFileUtilManager& TKvFileUtilManager::Instance() {
    // The terminate procedure is registered once, on the first call, through the one-time
    // initialisation of a function-local static.
    static const bool registered = [] {
        RegisterTerminateProc(QStringLiteral("KvFileUtils"), &DestroyInstance);
        return true;
    }();
    (void)registered;
    auto& instance = SingleInstance();
    // Made again after DestroyInstance, with a fresh counter and a fresh leftover sweep.
    if (!instance) {
        instance = std::make_unique<TKvFileUtilManager>();
    }
    return *instance;
}

void TKvFileUtilManager::DestroyInstance() noexcept {
    try {
        // Moved out first, so the holder is already empty while the manager is destroyed. Any
        // exception from the destructor is swallowed because this function is noexcept.
        std::unique_ptr<TKvFileUtilManager> old = std::move(SingleInstance());
        old.reset();
    } catch (...) {
    }
}

namespace {

std::mutex gApplicationNameLock;
QString gApplicationName;

QString ExecutableName() {
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString target = self.symLinkTarget();
    return target.isEmpty() ? QStringLiteral("application") : QFileInfo(target).fileName();
}

}  // namespace

void SetApplicationName(const QString& name) {
    const std::lock_guard guard(gApplicationNameLock);
    gApplicationName = name;
}

QString ApplicationName() {
    const std::lock_guard guard(gApplicationNameLock);
    if (gApplicationName.isEmpty()) {
        // Filled in on the first read, and a later SetApplicationName still replaces it.
        gApplicationName = ExecutableName();
    }
    return gApplicationName;
}

TKvFileUtilManager::TKvFileUtilManager() : FProcessID(static_cast<std::uint32_t>(::getpid())) {}

QString TKvFileUtilManager::GetTempPath() {
    const QString system = QDir::tempPath();
    // Rebuilt on first use or when QDir::tempPath reports another folder, for example after TMPDIR
    // changed; otherwise the cached canonical folder is reused.
    if (system != FPTempPath || FTempPath.isEmpty()) {
        const QString canonical = QFileInfo(system).canonicalFilePath();
        // An empty canonical path means the system folder is missing or cannot be resolved. When
        // Qt gave no path at all, the error names TMPDIR instead.
        if (canonical.isEmpty()) {
            RaiseTempFolderError(system.isEmpty() ? QFile::decodeName(qgetenv("TMPDIR")) : system,
                                 ENOENT);
        }
        FPTempPath = system;
        // Example: /tmp, application "app" and effective uid 1000 give /tmp/app-1000/.
        FTempPath = canonical +
                    (canonical.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) +
                    QStringLiteral("%1-%2/").arg(ApplicationName()).arg(::geteuid());
    }
    // Checked on every call: a cleaner may have removed the folder, or someone replaced it.
    EnsurePrivateFolder(FTempPath.chopped(1));
    if (!FLeftoversRemoved) {
        // Set before the sweep, so it runs at most once per manager.
        FLeftoversRemoved = true;
        RemoveLeftovers(FTempPath);
    }
    return FTempPath;
}

QString TKvFileUtilManager::GetTempFileName(const QString& extension) {
    const QString folder = GetTempPath();
    QString name;
    do {
        // %.4u pads the counter to at least four digits, and the extension is appended as given,
        // so it carries its own dot. Example: index 7, pid 4821 and ".tmp" give
        // FOLDERtvd0007_4821.tmp.
        name = QString::asprintf("%s%s%.4u_%u%s", folder.toUtf8().constData(), "tvd",
                                 FTempFileIndex, FProcessID, extension.toUtf8().constData());
        // The counter advances past taken names too, so each try yields a new name.
        ++FTempFileIndex;
    } while (PathEntryExists(name));
    return name;
}

QString GetUniqueTempFileName(const QString& extension) {
    return TKvFileUtilManager::Instance().GetTempFileName(extension);
}

QString GetPrefixedTempFileName(const QString& prefix, const QString& extension) {
    const QString name = GetUniqueTempFileName(extension);
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    // The prefix goes after the last slash: WorkflowProc gives FOLDERWorkflowProctvd0007_4821.tmp,
    // a form the leftover sweep still recognises.
    return name.left(slash + 1) + prefix + name.mid(slash + 1);
}

QString GetTempFolder() {
    return TKvFileUtilManager::Instance().GetTempPath();
}

bool IsFileFree(const QString& fileName) {
    const QByteArray native = NativePath(fileName);
    struct stat st {};
    // A missing file, or a folder, is never free.
    if (::stat(native.constData(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return false;
    }
    // A new read-only description, so a lock held through any other description, in this process
    // too, shows as conflicting.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    // Open file description locks see record locks of every other holder.
    const bool locked = IsOpenFileLocked(fd);
    ::close(fd);
    // The /proc scan runs only when no lock was found, and sees only processes whose descriptors
    // this user can read.
    return !locked && !IsOpenBySomeProcess(st.st_dev, st.st_ino);
}

bool FileTimesDiffer(TDateTime a, TDateTime b) {
    // Two seconds in days is 2/86400, about 0.0000231; times exactly two seconds apart count as
    // equal.
    return std::fabs(a - b) > 2.0 / 86400.0;
}

QString ReplaceInvalidFileNameChars(const QString& text) {
    QString result = text;
    for (QChar& ch : result) {
        // Each listed UTF-16 code unit becomes "_" one for one, so the text keeps its length;
        // every other unit passes unchanged.
        switch (ch.unicode()) {
            case 9:
            case 34:
            case 39:
            case 42:
            case 47:
            case 58:
            case 60:
            case 62:
            case 63:
            case 92:
            case 124:
            case 145:
            case 146:
            case 147:
            case 148:
                ch = QLatin1Char('_');
                break;
            default:
                break;
        }
    }
    return result;
}

QString MakeUniqueFileName(const QString& folder, const QString& fileName) {
    QString path = folder;
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    path += ReplaceInvalidFileNameChars(fileName);

    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot counts only after the last slash: "/a.b/c" has no extension split off, while
    // "/d/r.txt" gives the stem "/d/r".
    const QString stem = dot > slash ? path.left(dot) : path;
    const QString extension = dot > slash ? path.mid(dot) : QString();

    QString result = path;
    bool isDir = false;
    // While an entry that is not a folder has the name, _1, _2 and so on go before the extension:
    // with r.txt and r_1.txt present the result is r_2.txt. A folder of that name ends the loop.
    for (qint64 n = 1; PathEntryExists(result, &isDir) && !isDir; ++n) {
        result = QStringLiteral("%1_%2%3").arg(stem).arg(n).arg(extension);
    }
    return result;
}

QString GetLongFileName(const QString& path) {
    if (path.isEmpty()) {
        return path;
    }
    // canonicalFilePath is empty for a path that does not exist.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

QString BuildDocumentFileName(const QString& name, const QString& extension,
                              const QString& folder) {
    QString documentName = name;
    // Only the CR LF pair becomes one "_"; a lone CR or LF stays as it is.
    documentName.replace(QStringLiteral("\r\n"), QStringLiteral("_"));

    if (folder.isEmpty()) {
        documentName = LeftChars(documentName, kMaxDocumentPathChars);
        // Without a folder only the name counts towards the limit. FitFileNameBytes adds the dot,
        // so the extension is given without one.
        return ReplaceInvalidFileNameChars(FitFileNameBytes(documentName, extension));
    }

    QString longFolder = GetLongFileName(folder);
    if (!longFolder.endsWith(QLatin1Char('/'))) {
        longFolder += QLatin1Char('/');
    }
    // The limit covers the canonical folder and the name together, so a 150-character folder
    // leaves 35 characters of name. min caps the start of mid at the end of the cut text, giving
    // an empty name part when the folder alone reaches the limit.
    const QString whole = LeftChars(longFolder + documentName, kMaxDocumentPathChars);
    const QString fileName = ReplaceInvalidFileNameChars(
        FitFileNameBytes(whole.mid(std::min(longFolder.size(), whole.size())), extension));
    // The result starts with the folder as the caller gave it. The canonical form only measures,
    // and only the file-name part is cleaned, so the folder's slashes stay.
    QString result = folder;
    if (!result.endsWith(QLatin1Char('/'))) {
        result += QLatin1Char('/');
    }
    return result + fileName;
}

std::unique_ptr<QFile> CreatePrivateFile(const QString& fileName) {
    // O_CREAT with O_EXCL fails when anything, even a dangling link, already stands at the name.
    // O_NOFOLLOW refuses a link as the last component, and the umask can only narrow 0600.
    const int handle = ::open(NativePath(fileName).constData(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (handle < 0) {
        RaiseFileError(TKvFileAction::faCreate, fileName, errno, QStringLiteral("open"));
    }
    // Held while open: the start-up sweep of another run leaves a locked file alone.
    LockOpenFile(handle);
    auto file = std::make_unique<QFile>();
    file->setObjectName(fileName);
    // With AutoCloseHandle the QFile owns the descriptor, and closing it drops the lock. On
    // failure the file just made is removed before the error is raised.
    if (!file->open(handle, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(handle);
        ::unlink(NativePath(fileName).constData());
        RaiseStreamError(TKvFileAction::faCreate, *file);
    }
    return file;
}

// ---- Processes and associated applications ----

QString GetUpperFileName(const QString& path) {
    return QFileInfo(path).fileName().toUpper();
}

bool IsDllFile(const QString& fileName) {
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Example: setup.DLL gives true, while a name with no dot or one ending in .dlls gives false.
    return dot >= 0 && name.mid(dot).toLower() == QLatin1String(".dll");
}

QList<qint64> GetProcessIds(const QList<qint64>& exclude) {
    QList<qint64> result;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    if (!proc) {
        return result;
    }
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        // The whole entry name must be a positive decimal number.
        const long long pid = std::strtoll(entry->d_name, &end, 10);
        if (pid <= 0 || end == entry->d_name || *end != '\0') {
            continue;
        }
        if (!exclude.contains(pid)) {
            result.append(pid);
        }
    }
    return result;
}

bool IsModuleRunning(const QString& upperModuleName, const QList<qint64>& processIds) {
    for (const qint64 pid : GetProcessIds()) {
        // An empty list means every process.
        if (!processIds.isEmpty() && !processIds.contains(pid)) {
            continue;
        }
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        if (!maps.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QList<QByteArray> lines = maps.readAll().split('\n');
        for (const QByteArray& line : lines) {
            // Only the path column: addresses and offsets are hex digits that could match.
            const qsizetype slash = line.indexOf('/');
            // The upper-case name may match anywhere in the path, so part of a file or folder name
            // also counts.
            if (slash >= 0 &&
                QString::fromLocal8Bit(line.mid(slash)).toUpper().contains(upperModuleName)) {
                return true;
            }
        }
    }
    return false;
}

bool IsSameFile(const QString& a, const QString& b) {
    struct stat first {};
    struct stat second {};
    // stat follows links, so a link and its target compare equal; a missing or unreadable name
    // gives false.
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

QString FindAssociatedExecutable(const QString& fileName) {
    // isFile is true for a regular file or a link to one, so folders and missing paths give an
    // empty result.
    if (!QFileInfo(fileName).isFile()) {
        return QString();
    }
    const std::optional<TKvDesktopApplication> app =
        GetDefaultApplication(GetFileContentType(fileName));
    if (!app || app->Executable.isEmpty()) {
        return QString();
    }
    // Canonical when the executable path resolves, otherwise as the desktop entry gave it.
    return GetLongFileName(app->Executable);
}

}  // namespace Kv

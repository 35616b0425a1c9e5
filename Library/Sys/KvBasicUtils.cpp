/*
 * Gives a document's temporary copy a free name, checks names against reserved device names, and
 * opens a file in its default application, waiting until that application is done with it.
 * ShellExecuteAndWait records the running processes, then launches the file. It follows the
 * started child through TChildProcess, using a pidfd where the kernel offers one, and scans the
 * child's /proc fd list for the file. When the child handed the file over, or there was no child,
 * a handler that is a library is waited on by polling the processes that have it loaded. All
 * pacing goes through the caller's wait routine.
 */
#include "KvBasicUtils.h"

#include "KvDesktopApps.h"
#include "KvFileUtils.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

namespace Kv {

QString GetDocumentTextTempFileName(const QString& documentName, const QString& extension) {
    const QString path = BuildDocumentFileName(documentName, extension, GetTempFolder());
    // Splits the built path after its last slash into the folder (slash kept) and the file name;
    // with no slash, -1 + 1 gives an empty folder and the whole path as the name.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return MakeUniqueFileName(path.left(slash + 1), path.mid(slash + 1));
}

bool IsReservedDeviceName(const QString& name) {
    static constexpr std::array<const char*, 23> kReservedNames = {
        "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3",  "COM4",
        "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2",  "LPT3",
        "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "CLOCK$"};
    // Only whole names match: "con" matches, while "con.txt" and "COM10" do not, so callers must
    // pass the name without its extension.
    const QString upper = name.toUpper();
    for (const char* reserved : kReservedNames) {
        if (upper == QLatin1String(reserved)) {
            return true;
        }
    }
    return false;
}

// ---- Opening a file in its application and waiting ----

namespace {

// The child is checked every 10 ms and its open files every fifth poll (about every 50 ms); a
// library handler is checked every 200 ms. The 3000 ms bound limits how late a successful exit can
// be and still count as a hand-over.
constexpr int kProcessPollMs = 10;
constexpr int kPollsPerUseCheck = 5;
constexpr qint64 kHandOverMs = 3000;
constexpr int kModulePollMs = 200;

bool IsFileInUse(const QString& fileName) {
    // A file that does not exist counts as not in use.
    return QFileInfo::exists(fileName) && !IsFileFree(fileName);
}

// True when the process itself has the file open; what its own children do does not count.
bool IsFileOpenByProcess(qint64 pid, const QString& fileName) {
    struct stat file {};
    if (::stat(QFile::encodeName(fileName).constData(), &file) != 0) {
        return false;
    }
    const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(folder.constData()), &::closedir);
    if (!fds) {
        return false;
    }
    while (const dirent* fd = ::readdir(fds.get())) {
        struct stat open {};
        // Each /proc/<pid>/fd entry is a link, and stat follows it; a matching device and inode
        // identify the file even when it was opened by another path. Entries starting with '.' are
        // the folder's own links. An unreadable folder, as for an ended process, gives false.
        if (fd->d_name[0] != '.' && ::stat((folder + '/' + fd->d_name).constData(), &open) == 0 &&
            open.st_dev == file.st_dev && open.st_ino == file.st_ino) {
            return true;
        }
    }
    return false;
}

class TChildProcess {
public:
    explicit TChildProcess(pid_t pid) : FPid(pid) {
#ifdef SYS_pidfd_open
        // Stays -1 when the syscall is absent at build time or fails; Wait then falls back to
        // sleeping.
        FPidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
    }
    ~TChildProcess() {
        if (FPidFd >= 0) {
            ::close(FPidFd);
        }
    }
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Waits up to `ms` milliseconds; true once the process has ended and been reaped.
    bool Wait(int ms) {
        // A pidfd becomes readable when the process ends, so poll returns early; without a pidfd
        // the full time is slept.
        if (FPidFd >= 0) {
            pollfd ready{FPidFd, POLLIN, 0};
            ::poll(&ready, 1, ms);
        } else {
            ::usleep(static_cast<useconds_t>(ms) * 1000);
        }
        int status = 0;
        // With WNOHANG this returns 0 at once while the child still runs, so Wait never blocks
        // past `ms`.
        const pid_t reaped = ::waitpid(FPid, &status, WNOHANG);
        if (reaped == FPid) {
            // Gives the exit status after a normal exit and 128 + the signal number after a kill
            // (SIGKILL, 9, gives 137); anything else gives 0.
            FExitCode = WIFEXITED(status)     ? std::uint32_t(WEXITSTATUS(status))
                        : WIFSIGNALED(status) ? std::uint32_t(128 + WTERMSIG(status))
                                              : 0;
            return true;
        }
        // Reaped by someone else: it has ended, its status is lost.
        return reaped < 0 && errno == ECHILD;
    }

    std::uint32_t ExitCode() const {
        return FExitCode;
    }

private:
    pid_t FPid;
    int FPidFd = -1;
    std::uint32_t FExitCode = 0;
};

}  // namespace

void SleepWait(int milliseconds) {
    if (milliseconds > 0) {
        QThread::msleep(static_cast<unsigned long>(milliseconds));
    }
}

TKvShellExecuteResult ShellExecuteAndWait(const QString& fileName, const TKvWaitProc& wait) {
    TKvShellExecuteResult result;
    // Taken before the launch so the processes it starts can later be told apart from those
    // already running.
    const QList<qint64> processesBefore = GetProcessIds();

    const TKvLaunchResult launch = LaunchDefaultApplication(fileName);
    if (!launch.Started) {
        result.ErrorCode = launch.ErrorCode;
        result.ErrorText = launch.ErrorText;
        return result;
    }
    // Success only means the start worked. A waited-for process that fails still leaves Success
    // true, with its exit status in ErrorCode.
    result.Success = true;

    if (launch.ProcessId > 0) {
        TChildProcess child(static_cast<pid_t>(launch.ProcessId));
        QElapsedTimer clock;
        clock.start();
        bool seenUsing = false;
        // The loop has no time limit and ends only when Wait reports the child has ended. Wait(0)
        // is just a check; the caller's wait does the pacing between checks. Once the child has
        // been seen holding the file, the scanning stops.
        for (int poll = 0;; ++poll) {
            if (!seenUsing && poll % kPollsPerUseCheck == 0) {
                seenUsing = IsFileOpenByProcess(launch.ProcessId, fileName);
            }
            if (child.Wait(0)) {
                break;
            }
            wait(kProcessPollMs);
        }
        // Example: a child that exits 0 after 400 ms without ever holding the file is a hand-over,
        // and the call goes on. If it had exited 1, or had held the file once, and no process
        // holds the file now, its status is returned with WaitedForProcess true.
        const bool handedOver = IsFileInUse(fileName) || (!seenUsing && child.ExitCode() == 0 &&
                                                          clock.elapsed() < kHandOverMs);
        if (!handedOver) {
            result.WaitedForProcess = true;
            result.ErrorCode = child.ExitCode();
            return result;
        }
    }

    // A handler living inside another program: wait while a process started meanwhile (or,
    // when none was, any process) still has it loaded.
    const QString executable = FindAssociatedExecutable(fileName);
    // Also reached when the launch gave no process id. When the handler is not a library, the call
    // returns at once with WaitedForProcess false.
    if (IsDllFile(executable)) {
        const QString module = GetUpperFileName(executable);
        const QList<qint64> newProcesses = GetProcessIds(processesBefore);
        while (IsModuleRunning(module, newProcesses)) {
            wait(kModulePollMs);
        }
    }
    return result;
}

}  // namespace Kv

#pragma once

// The failure log: code that catches an exception and carries on hands it to
// TExceptionHandler::Instance().WriteAndShowMessage, which writes one line of the log file
// and, when asked, has the message shown to the user. Logging never raises; a record that
// cannot be written is dropped.

#include "KvDebugConst.h"
#include "KvVersion.h"

#include <QDateTime>
#include <QString>

#include <exception>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

namespace Kv {

// Markers inside message texts.
inline constexpr char16_t kUserExceptionGUID[] = u"{4AFB2AB8-BDFD-4094-B27E-D105C8A89EFB}";
inline constexpr char16_t kHiddenMessageGUID[] = u"{70DFAFFF-1635-423C-8CB6-694E1C45D59A}";
inline constexpr char16_t kLogSpaceGUID[] = u"{3B2FD151-D9B7-4872-BC76-850223CADEDB}";

enum class TKvLogingErrorTypes { letCritical = 0, letWarning = 1 };

// The location of a log file.
enum class TKvLogFileNameType { ltCustomPath = 0, ltDefaultPath = 1 };

// Date and time formatting of the log's first two fields.
struct TKvLogFormatSettings {
    QString ShortDateFormat = QStringLiteral("dd.mm.yyyy");
    QString ShortTimeFormat = QStringLiteral("hh:nn:ss.zzz");
    QString LongDateFormat = ShortDateFormat;
    QString LongTimeFormat = ShortTimeFormat;
    QChar DateSeparator = QLatin1Char('.');
    QChar TimeSeparator = QLatin1Char(':');
    QString TimeAMString;
    QString TimePMString;
};

// Formats a moment by a pattern of the log settings' pattern language (d dd m mm yy yyyy h hh
// n nn s ss z zzz ampm, "/" and ":" for the separators, quoted text as it stands).
QString FormatLogDateTime(const QString& pattern, const QDateTime& moment,
                          const TKvLogFormatSettings& format);

// The log settings, read once from LogSettings.xml in the common configuration folder.
class TExceptionSettings {
public:
    static TExceptionSettings& Instance();

    // Reads the settings from a file; defaults stand for a missing or unreadable file.
    // The default log folder is created when missing.
    void Load(const QString& settingsFileName);
    static QString SettingsFileName();

    bool WriteSafeCallExceptions() const { return FWriteSafeCallExceptions; }
    const QString& CustomLogPath() const { return FCustomLogPath; }
    const QString& DefaultLogPath() const { return FDefaultLogPath; }
    bool HasCustomLogPath() const { return FHasCustomLogPath; }
    const TKvLogFormatSettings& FormatSettings() const { return FFormatSettings; }
    TKvLogingErrorTypes LoggingLevel() const { return FLoggingLevel; }
    bool IsDebugLog() const { return FIsDebugLog; }
    const QString& DebugLogServer() const { return FDebugLogServer; }
    // The date pattern, a TAB and the time pattern.
    QString GetLogDateTimeFormat() const;

private:
    TExceptionSettings();

    bool FWriteSafeCallExceptions = false;
    QString FCustomLogPath;
    QString FDefaultLogPath;
    bool FHasCustomLogPath = false;
    TKvLogFormatSettings FFormatSettings;
    TKvLogingErrorTypes FLoggingLevel = TKvLogingErrorTypes::letCritical;
    bool FIsDebugLog = false;
    QString FDebugLogServer;
};

// The optional context of the calling thread's log records.
class TKvExceptionOptionalInfo {
public:
    static TKvExceptionOptionalInfo& Instance();

    void InitializeSystemInfo(const QString& AServerName, const QString& ADatabaseName,
                              const QString& AUserName);
    void InitializeCompInfo(const QString& AComponentCode, const QString& AComponentType);

    const QString& ServerName() const { return FServerName; }
    const QString& DatabaseName() const { return FDatabaseName; }
    const QString& UserName() const { return FUserName; }
    const QString& ComponentCode() const { return FComponentCode; }
    const QString& ComponentType() const { return FComponentType; }
    bool CompInfoInitialized() const { return FCompInfoInitialized; }
    bool SystemInfoInitialized() const { return FSystemInfoInitialized; }

private:
    QString FServerName;
    QString FDatabaseName;
    QString FUserName;
    QString FComponentCode;
    QString FComponentType;
    bool FCompInfoInitialized = false;
    bool FSystemInfoInitialized = false;
};

// Shows a logged failure to the user; the window installs one. Called on the main thread
// with the message to display (markers resolved), the message as logged, the class name and
// the category.
using TKvShowExceptionProc =
    std::function<void(const QString& displayMessage, const QString& fullMessage,
                       const QString& className, TKvExceptionCategory category)>;

// Time for the wait on a log file another process writes: milliseconds on a clock that never goes
// back. Tests give one that moves as they say, so that a long wait costs them nothing.
using TKvMonotonicClock = std::function<std::int64_t()>;

// The process-wide failure log entry point.
class TExceptionHandler {
public:
    static TExceptionHandler& Instance();
    ~TExceptionHandler();

    void WriteAndShowMessage(const std::exception& E, bool NeedShowMessage = false,
                             const QString& ErrorPrefix = {}) noexcept;
    // Logs an empty message under the class name.
    void WriteAndShowMessage(const QString& ExceptionClassName) noexcept;
    void WriteAndShowMessage(const QString& ExceptionClassName, const QString& ExceptionMessage,
                             bool NeedShowMessage, const QString& ErrorPrefix) noexcept;

    // The message with the markers resolved for display.
    QString ExtractErrorMessage(const QString& SourceMessage) const;
    static bool IsUserException(const QString& ExceptionMessage);

    // Logs E without showing it, then prints its message on standard output.
    void HandleConsoleException(const std::exception& E) noexcept;

    // When the debug log is on, sends the text as one UDP datagram to the debug log server.
    static void SendStringToDebugLogServerFmt(const QString& AFormat, const QStringList& AData);
    static QString GetDebugLogServer();

    // What the framework does when the application initialises: starts stack-trace capture.
    static void InitializeApplication() noexcept;

    // Logs the exception being handled by the calling clean-up procedure of a unit.
    void LogTerminateProcException(const QString& UnitName) noexcept;

    // Stack-trace capture of raised exceptions: a start counter, active above zero.
    static void StartStackTraceCapture() noexcept;
    static void StopStackTraceCapture() noexcept;
    // Frees the calling thread's captured trace; for code that handles an exception itself.
    static void DiscardStackTrace() noexcept;

    void SetShowExceptionProc(TKvShowExceptionProc proc);
    // The clock of the log-file lock wait; an empty one restores the system's monotonic clock.
    static void SetLockWaitClock(TKvMonotonicClock clock);

    bool LastApplicationHandledException() const { return FLastApplicationHandledException; }
    void SetLastApplicationHandledException(bool value) {
        FLastApplicationHandledException = value;
    }
    const QString& UserExceptionGUIDReplaceString() const {
        return FUserExceptionGUIDReplaceString;
    }
    void SetUserExceptionGUIDReplaceString(const QString& value);
    bool NeedShowException() const { return FNeedShowException; }
    void SetNeedShowException(bool value) { FNeedShowException = value; }

    // The name of a log file of a location, and the name of its cross-process lock.
    static QString LogFileName(TKvLogFileNameType location, const QString& postfix = {});
    static QString LogMutexName(const QString& logFileName, TKvLogFileNameType location);

private:
    TExceptionHandler();

    void LogAndShow(const QString& className, const QString& message, TKvExceptionCategory category,
                    bool needShowMessage, const QString& errorPrefix) noexcept;
    QString BuildRecord(const QString& className, const QString& errorPrefix,
                        const QString& fullMessage, bool shown) const;
    bool WriteRecord(const QString& line);
    static bool WriteToLocation(TKvLogFileNameType location, const QByteArray& line);
    void Show(const QString& className, const QString& displayMessage, const QString& fullMessage,
              TKvExceptionCategory category);

    std::mutex FLock;
    std::binary_semaphore FLockShowExceptionEvent{1};
    QString FExceptionClass;
    QString FErrorMessage;
    QString FFullErrorMessage;
    TKvExceptionCategory FCategory = TKvExceptionCategory::ecException;
    bool FLastApplicationHandledException = false;
    QString FUserExceptionGUIDReplaceString = QStringLiteral("Execution is interrupted");
    bool FNeedShowException = true;
    std::mutex FShowProcLock;
    TKvShowExceptionProc FShowProc;
};

// Clean-up procedures of units: each frees its unit's singletons at program end. They run in
// the reverse order of registration, when RunTerminateProcs is called or the process exits;
// a failure is logged with the prefix "TerminateProc: " and the unit's name.
void RegisterTerminateProc(const QString& unitName, std::function<void()> proc);
void RunTerminateProcs() noexcept;

// The log's version field: the full version and the update mark, when there is one.
QString LogVersionText(const TKvProgramVersion& version);

// The class name of any exception as the log writes it.
QString ExceptionClassName(const std::exception& E);
// The message of any exception.
QString ExceptionMessage(const std::exception& E);

}  // namespace Kv

/*
 * Writes one tab-separated record for each reported exception to a log file named after the host
 * and the executable, and can show the message to the user. WriteAndShowMessage and
 * LogTerminateProcException feed LogAndShow. LogAndShow joins the message with the last stack
 * trace, skips aborts and user exceptions, then builds and writes the record under FLock before it
 * shows anything. WriteRecord tries the custom folder, then the default one, each under a file
 * lock that gives up after kLockTimeout. Settings come once from LogSettings.xml, and the server,
 * database and component columns come from a per-thread TKvExceptionOptionalInfo. The file also
 * sends UDP debug strings and runs registered clean-up procedures at exit, last registered first.
 */
#include "KvHdlExp.h"

#include "KvAnsiCodePage.h"
#include "KvExceptions.h"
#include "KvStackTrace.h"
#include "KvUserSettings.h"
#include "KvVersion.h"
#include "KvXmlParser.h"

#include <libxml/tree.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <cxxabi.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <typeinfo>

namespace Kv {

namespace {

// Number of tab-separated columns in each log record; BuildRecord sets them by index, and any
// column it leaves alone keeps "N/A".
constexpr int kFieldCount = 14;
// How long a writer polls for a log file's lock before giving up on that location, measured on the
// clock set through SetLockWaitClock.
constexpr auto kLockTimeout = std::chrono::milliseconds(5000);
// Longest wait for the show event; Show goes on after it whether or not the event was taken.
constexpr auto kShowTimeout = std::chrono::milliseconds(10000);
// UDP port that SendStringToDebugLogServerFmt sends every datagram to.
constexpr int kDebugLogServerPort = 43150;

// Turns a UTF-16 marker constant into a QString for the search and replace calls on messages.
QString Marker(const char16_t* marker) {
    return QString::fromUtf16(marker);
}

// Closes a file descriptor when it leaves scope.
class TFileDescriptor {
public:
    // A negative descriptor, as a failed open or socket returns, is kept but never closed.
    explicit TFileDescriptor(int fd) : FFd(fd) {}
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    ~TFileDescriptor() {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    int Get() const { return FFd; }
    bool IsValid() const { return FFd >= 0; }

private:
    int FFd;
};

// Writes every byte even when write() takes only part of them, since each pass moves past what was
// written. An interrupted call is retried, and any other error returns false with the rest
// unwritten.
bool WriteAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// Milliseconds on the steady clock, which never goes back, so a lock deadline does not move when
// the wall clock is changed.
std::int64_t SystemMonotonicMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Guards the clock slot, because SetLockWaitClock may replace it while another thread takes a
// copy.
std::mutex& LockWaitClockGuard() {
    static std::mutex guard;
    return guard;
}

// Holds the clock that lock waits are measured with; it starts as the steady clock.
TKvMonotonicClock& LockWaitClockSlot() {
    static TKvMonotonicClock clock = SystemMonotonicMilliseconds;
    return clock;
}

// Returns a copy taken under the guard, so a lock wait calls its clock without holding the guard
// for the whole wait.
TKvMonotonicClock LockWaitClock() {
    std::lock_guard guard(LockWaitClockGuard());
    return LockWaitClockSlot();
}

// Holds an advisory lock on a lock file for as long as it lives.
class TLogFileLock {
public:
    // Opens or creates the lock file, then tries a non-blocking exclusive flock every 5 ms. It
    // stops when the lock is taken, when the file cannot be opened, when flock fails with an error
    // other than would-block or interrupt, or when kLockTimeout has passed. In each failure case
    // IsLocked stays false.
    explicit TLogFileLock(const QString& lockFileName)
        : FFile(::open(QFile::encodeName(lockFileName).constData(), O_RDWR | O_CREAT | O_CLOEXEC,
                       0666)) {
        if (!FFile.IsValid()) {
            return;
        }
        const TKvMonotonicClock clock = LockWaitClock();
        const std::int64_t deadline = clock() + kLockTimeout.count();
        for (;;) {
            if (::flock(FFile.Get(), LOCK_EX | LOCK_NB) == 0) {
                FLocked = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                return;
            }
            if (clock() >= deadline) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    TLogFileLock(const TLogFileLock&) = delete;
    TLogFileLock& operator=(const TLogFileLock&) = delete;
    // Unlocks only a lock that was actually taken; after this body the descriptor member closes
    // the file.
    ~TLogFileLock() {
        if (FLocked) {
            ::flock(FFile.Get(), LOCK_UN);
        }
    }
    bool IsLocked() const { return FLocked; }

private:
    TFileDescriptor FFile;
    bool FLocked = false;
};

// Kernel thread id. On Linux the main thread's id equals the process id, which ThreadField and
// IsMainThread rely on.
long CurrentThreadId() {
    return static_cast<long>(::gettid());
}

// Builds the thread column: "Main(pid)" for the main thread, otherwise that part followed by the
// thread's name, if it has one, and its id. For example, pid 1200 and thread 1234 named Worker
// give "Main(1200)/Worker(1234)", and an unnamed thread gives "Main(1200)/1234".
QString ThreadField() {
    const QString mainThread = QStringLiteral("Main(%1)").arg(static_cast<long>(::getpid()));
    const long threadId = CurrentThreadId();
    if (threadId == static_cast<long>(::getpid())) {
        return mainThread;
    }
    QString name = QThread::currentThread()->objectName();
    if (name.isEmpty()) {
        // A thread inherits the process's name; only a name of its own counts.
        char own[64] = {};
        char process[64] = {};
        ::pthread_getname_np(::pthread_self(), own, sizeof(own));
        // Linux keeps at most 15 characters of a thread name, so the executable name is cut to
        // that length before it is compared with the thread's name.
        const QByteArray comm = QFileInfo(ExecutableFileName()).fileName().left(15).toLocal8Bit();
        qstrncpy(process, comm.constData(), sizeof(process));
        if (qstrcmp(own, process) != 0) {
            name = QString::fromLocal8Bit(own);
        }
    }
    if (!name.isEmpty()) {
        return QStringLiteral("%1/%2(%3)").arg(mainThread, name).arg(threadId);
    }
    return QStringLiteral("%1/%2").arg(mainThread).arg(threadId);
}

// Asks TKvHostInfo first and falls back to the local name when it throws an Exception.
QString HostName() {
    try {
        return TKvHostInfo::Instance().HostName();
    } catch (const Exception&) {
        // The file name needs only the name itself: a host whose name does not resolve still
        // keeps its failure log.
        return TKvHostInfo::LocalHostName();
    }
}

// Returns nullopt when the attribute is absent, but an empty string when it is present and empty.
// Load relies on this, so an empty DateFormat attribute clears the format instead of keeping the
// default.
std::optional<QString> XmlAttribute(xmlNode* node, const char* name) {
    if (!xmlHasProp(node, BAD_CAST name)) {
        return std::nullopt;
    }
    const std::unique_ptr<xmlChar, void (*)(void*)> value(xmlGetProp(node, BAD_CAST name), xmlFree);
    return XmlToString(value.get());
}

// The framework's format language for the debug send: "%s" and "%d" take the next argument, "%N:s"
// the argument N, "%%" is a percent sign.
QString FormatArguments(const QString& format, const QStringList& data) {
    // Width, precision and the minus sign are matched and dropped, and the letter case of the type
    // is ignored; only the optional argument index matters.
    static const QRegularExpression placeholder(
        QStringLiteral("%(?:(\\d+):)?-?\\d*(?:\\.\\d+)?([sdu%])"),
        QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype last = 0;
    qsizetype next = 0;
    QRegularExpressionMatchIterator it = placeholder.globalMatch(format);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += format.mid(last, match.capturedStart() - last);
        last = match.capturedEnd();
        if (match.captured(2) == QLatin1String("%")) {
            out += QLatin1Char('%');
            continue;
        }
        // Example: "%s=%1:s %s" with data a, b, c gives "a=b c". The first %s takes 0, "%1:s"
        // takes 1 and moves the counter to 2, and the last %s takes 2. An index past the end adds
        // an empty string.
        const qsizetype index = match.captured(1).isEmpty() ? next : match.captured(1).toLongLong();
        next = index + 1;
        out += data.value(index);
    }
    return out + format.mid(last);
}

// Line breaks of any kind become CR LF.
QString NormalizeLineBreaks(QString text) {
    // The order matters: turning CR LF into LF first keeps each pair from becoming two breaks,
    // e.g. "a\rb\r\nc" becomes "a\r\nb\r\nc".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

// Class names of aborts, which LogAndShow neither logs nor shows.
bool IsAbortClassName(const QString& className) {
    return className == QLatin1String("EAbort") || className == QLatin1String("EKvUserAbort");
}

// Discards the most recent stack trace when the scope ends, on every return path.
struct TDiscardTraceOnExit {
    TDiscardTraceOnExit() = default;
    TDiscardTraceOnExit(const TDiscardTraceOnExit&) = delete;
    TDiscardTraceOnExit& operator=(const TDiscardTraceOnExit&) = delete;
    ~TDiscardTraceOnExit() { StackTrace::DiscardLast(); }
};

// Compares with the application object's thread; when there is no application object, compares the
// thread id with the process id instead.
bool IsMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr) {
        return QThread::currentThread() == app->thread();
    }
    return CurrentThreadId() == static_cast<long>(::getpid());
}

}  // namespace

QString LogVersionText(const TKvProgramVersion& version) {
    return version.SystemUpdateMark.isEmpty()
               ? version.SystemFullVersion
               : QStringLiteral("%1 %2").arg(version.SystemFullVersion, version.SystemUpdateMark);
}

// Classes derived from Exception report their own name; others use the demangled RTTI name, e.g.
// "std::runtime_error", or the raw mangled name if demangling fails.
QString ExceptionClassName(const std::exception& E) {
    if (const auto* own = dynamic_cast<const Exception*>(&E)) {
        return own->ClassName();
    }
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(E).name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? QString::fromUtf8(name.get())
                               : QString::fromUtf8(typeid(E).name());
}

// Messages of other std::exception types come from what(), read in the local 8-bit encoding.
QString ExceptionMessage(const std::exception& E) {
    if (const auto* own = dynamic_cast<const Exception*>(&E)) {
        return own->Message();
    }
    return QString::fromLocal8Bit(E.what());
}

// Reads the pattern one letter run at a time: y, d, m, h, n, s and z runs, quoted text, "ampm",
// and the / and : separators taken from format. Any other character is copied as it is.
QString FormatLogDateTime(const QString& pattern, const QDateTime& moment,
                          const TKvLogFormatSettings& format) {
    const QDate date = moment.date();
    const QTime time = moment.time();
    // A single "ampm" anywhere switches every hour in the pattern to 12-hour form, with 0 and 12
    // both showing as 12.
    const bool twelveHours = pattern.contains(QLatin1String("ampm"), Qt::CaseInsensitive);
    QString out;
    bool lastWasHour = false;
    qsizetype i = 0;
    const qsizetype n = pattern.size();
    // Counts how many characters from i match ch regardless of case, and moves i past them.
    auto run = [&](QChar ch) {
        qsizetype count = 0;
        while (i + count < n && pattern.at(i + count).toLower() == ch) {
            ++count;
        }
        i += count;
        return count;
    };
    auto number = [](int value, int width) {
        return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
    };
    while (i < n) {
        const QChar ch = pattern.at(i);
        const QChar lower = ch.toLower();
        bool isHour = false;
        // Quoted text is copied without its quotes; an unclosed quote copies the rest of the
        // pattern.
        if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
            const qsizetype end = pattern.indexOf(ch, i + 1);
            const qsizetype stop = end < 0 ? n : end;
            out += pattern.mid(i + 1, stop - i - 1);
            i = end < 0 ? n : end + 1;
        } else if (pattern.mid(i, 4).compare(QLatin1String("ampm"), Qt::CaseInsensitive) == 0) {
            const bool pm = time.hour() >= 12;
            const QString& text = pm ? format.TimePMString : format.TimeAMString;
            out += text.isEmpty() ? (pm ? QStringLiteral("PM") : QStringLiteral("AM")) : text;
            i += 4;
        } else if (lower == QLatin1Char('y')) {
            const qsizetype count = run(lower);
            // One or two y give the last two digits of the year; three or more give the four-digit
            // year.
            out += count <= 2 ? number(date.year() % 100, 2) : number(date.year(), 4);
        } else if (lower == QLatin1Char('d')) {
            const qsizetype count = run(lower);
            if (count >= 4) {
                out += QLocale::c().dayName(date.dayOfWeek(), QLocale::LongFormat);
            } else if (count == 3) {
                out += QLocale::c().dayName(date.dayOfWeek(), QLocale::ShortFormat);
            } else {
                // One d gives the day unpadded, and two pad it to two digits.
                out += number(date.day(), static_cast<int>(count));
            }
        } else if (lower == QLatin1Char('m')) {
            const qsizetype count = run(lower);
            // An m right after an hour, even across a ':' or a space, means minutes: "hh:mm" at
            // 14:05 gives "14", the time separator, "05". Otherwise m is the month.
            if (lastWasHour) {
                out += number(time.minute(), count >= 2 ? 2 : 1);
            } else if (count >= 4) {
                out += QLocale::c().monthName(date.month(), QLocale::LongFormat);
            } else if (count == 3) {
                out += QLocale::c().monthName(date.month(), QLocale::ShortFormat);
            } else {
                out += number(date.month(), static_cast<int>(count));
            }
        } else if (lower == QLatin1Char('h')) {
            const qsizetype count = run(lower);
            int hour = time.hour();
            if (twelveHours) {
                hour = hour % 12 == 0 ? 12 : hour % 12;
            }
            out += number(hour, count >= 2 ? 2 : 1);
            isHour = true;
        } else if (lower == QLatin1Char('n')) {
            out += number(time.minute(), run(lower) >= 2 ? 2 : 1);
        } else if (lower == QLatin1Char('s')) {
            out += number(time.second(), run(lower) >= 2 ? 2 : 1);
        } else if (lower == QLatin1Char('z')) {
            out += number(time.msec(), run(lower) >= 3 ? 3 : 1);
        } else if (ch == QLatin1Char('/')) {
            out += format.DateSeparator;
            ++i;
        } else if (ch == QLatin1Char(':')) {
            out += format.TimeSeparator;
            ++i;
            // A separator keeps the hour context, so the next m still reads as minutes.
            isHour = lastWasHour;
        } else {
            out += ch;
            ++i;
            isHour = lastWasHour && ch == QLatin1Char(' ');
        }
        lastWasHour = isHour;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// TExceptionSettings

TExceptionSettings::TExceptionSettings() {
    // Loads once from SettingsFileName. Any exception leaves whatever Load had set, starting from
    // its defaults, and drops the trace it left.
    try {
        Load(SettingsFileName());
    } catch (...) {
        // Logging must work without settings: the defaults stand.
        StackTrace::DiscardLast();
    }
}

// Made on first use; RegisterTerminateProc makes it early so it outlives the clean-up procedures.
TExceptionSettings& TExceptionSettings::Instance() {
    static TExceptionSettings settings;
    return settings;
}

// "LogSettings.xml" in the common configuration folder.
QString TExceptionSettings::SettingsFileName() {
    return QStringLiteral("%1%2.xml")
        .arg(CommonConfigurationFolder(), QStringLiteral("LogSettings"));
}

void TExceptionSettings::Load(const QString& settingsFileName) {
    // Every field is reset first, so a second Load keeps nothing from an earlier file.
    FWriteSafeCallExceptions = false;
    FFormatSettings = TKvLogFormatSettings();
    FLoggingLevel = TKvLogingErrorTypes::letCritical;
    FIsDebugLog = false;
    FDebugLogServer.clear();
    FDefaultLogPath.clear();
    FCustomLogPath.clear();
    FHasCustomLogPath = false;
    QString logPath;
    try {
        FDefaultLogPath = UserConfigurationFolder();
    } catch (const Exception&) {
        // No default folder: only a configured one can take records.
        StackTrace::DiscardLast();
    }

    QFile file(settingsFileName);
    if (file.exists() && file.open(QIODevice::ReadOnly)) {
        try {
            const TXmlDocPtr doc = ParseXmlBytes(file.readAll());
            xmlNode* root = xmlDocGetRootElement(doc.get());
            // Only the first Setting element directly under the root is read; any later ones are
            // ignored.
            xmlNode* setting = root ? root->children : nullptr;
            while (setting && !(setting->type == XML_ELEMENT_NODE &&
                                xmlStrEqual(setting->name, BAD_CAST "Setting"))) {
                setting = setting->next;
            }
            if (setting) {
                const auto text = [setting](const char* name) {
                    return XmlAttribute(setting, name);
                };
                FWriteSafeCallExceptions =
                    TextToBoolean(text("WriteSafecallExceptions").value_or(QString())).value_or(false);
                bool isNumber = false;
                const int level =
                    text("LoggingLevel").value_or(QString()).trimmed().toInt(&isNumber);
                // Only a LoggingLevel of exactly 1 selects warnings; any other number, an empty
                // value or an unparsable one keeps critical.
                FLoggingLevel = isNumber && level == 1 ? TKvLogingErrorTypes::letWarning
                                                       : TKvLogingErrorTypes::letCritical;
                TKvLogFormatSettings& format = FFormatSettings;
                format.ShortDateFormat = text("DateFormat").value_or(format.ShortDateFormat);
                format.ShortTimeFormat = text("TimeFormat").value_or(format.ShortTimeFormat);
                // The long formats always mirror the short ones.
                format.LongDateFormat = format.ShortDateFormat;
                format.LongTimeFormat = format.ShortTimeFormat;
                const QString dateSeparator = text("DateSeparator").value_or(QString());
                if (!dateSeparator.isEmpty()) {
                    // Only the first character of a separator is used.
                    format.DateSeparator = dateSeparator.at(0);
                }
                const QString timeSeparator = text("TimeSeparator").value_or(QString());
                if (!timeSeparator.isEmpty()) {
                    format.TimeSeparator = timeSeparator.at(0);
                }
                format.TimeAMString = text("TimeAMString").value_or(QString());
                format.TimePMString = text("TimePMString").value_or(QString());
                logPath = text("LogPath").value_or(QString());
                FIsDebugLog = TextToBoolean(text("DebugLog").value_or(QString())).value_or(false);
                FDebugLogServer = text("DebugLogServer").value_or(QString());
            }
        } catch (const Exception&) {
            // A settings file that does not parse leaves the defaults.
            StackTrace::DiscardLast();
        }
    }

    // Without a LogPath the custom path equals the default one, and HasCustomLogPath then tells
    // WriteRecord not to try the same folder twice.
    FHasCustomLogPath = !logPath.isEmpty();
    FCustomLogPath = FHasCustomLogPath ? logPath : FDefaultLogPath;
}

// Date and time formats joined by a tab, matching the first two columns of a record.
QString TExceptionSettings::GetLogDateTimeFormat() const {
    return FFormatSettings.ShortDateFormat + QLatin1Char('\t') + FFormatSettings.ShortTimeFormat;
}

// ---------------------------------------------------------------------------------------------
// TKvExceptionOptionalInfo

TKvExceptionOptionalInfo& TKvExceptionOptionalInfo::Instance() {
    // Clean-up procedures log at program end, after the main thread's thread-local objects
    // are gone; they get an empty context then.
    thread_local bool gone = false;
    // Marks this thread's context as gone when its thread-local storage is destroyed, so later
    // calls on that thread get the shared empty context.
    struct TOwner {
        TKvExceptionOptionalInfo Info;
        bool* Gone;
        ~TOwner() { *Gone = true; }
    };
    if (gone) {
        static TKvExceptionOptionalInfo empty;
        return empty;
    }
    // Each thread gets its own context, made on its first call.
    thread_local TOwner owner{TKvExceptionOptionalInfo(), &gone};
    return owner.Info;
}

void TKvExceptionOptionalInfo::InitializeSystemInfo(const QString& AServerName,
                                                    const QString& ADatabaseName,
                                                    const QString& AUserName) {
    // Server and database names are upper-cased. System info counts as set only when both are
    // non-empty, whatever the user name.
    FServerName = AServerName.toUpper();
    FDatabaseName = ADatabaseName.toUpper();
    FUserName = AUserName;
    FSystemInfoInitialized = !FServerName.isEmpty() && !FDatabaseName.isEmpty();
}

// Marks component info as set even when both values are empty.
void TKvExceptionOptionalInfo::InitializeCompInfo(const QString& AComponentCode,
                                                  const QString& AComponentType) {
    FComponentCode = AComponentCode;
    FComponentType = AComponentType;
    FCompInfoInitialized = true;
}

// ---------------------------------------------------------------------------------------------
// TExceptionHandler

TExceptionHandler::TExceptionHandler() = default;
TExceptionHandler::~TExceptionHandler() = default;

// One handler for the process, made on first use.
TExceptionHandler& TExceptionHandler::Instance() {
    static TExceptionHandler handler;
    return handler;
}

// Takes the class name, message and category from the exception; anything thrown while getting
// them is swallowed.
void TExceptionHandler::WriteAndShowMessage(const std::exception& E, bool NeedShowMessage,
                                            const QString& ErrorPrefix) noexcept {
    try {
        LogAndShow(ExceptionClassName(E), ExceptionMessage(E),
                   EKvCustomException::GetExceptionCategory(E), NeedShowMessage, ErrorPrefix);
    } catch (...) {
    }
}

// Logs a bare class name with no message and never shows it.
void TExceptionHandler::WriteAndShowMessage(const QString& ExceptionClassName) noexcept {
    WriteAndShowMessage(ExceptionClassName, QString(), false, QString());
}

void TExceptionHandler::WriteAndShowMessage(const QString& ExceptionClassName,
                                            const QString& ExceptionMessage, bool NeedShowMessage,
                                            const QString& ErrorPrefix) noexcept {
    LogAndShow(ExceptionClassName, ExceptionMessage, TKvExceptionCategory::ecException,
               NeedShowMessage, ErrorPrefix);
}

// The shown message and the record are built separately. The record carries the message and trace
// on one line, and Show gets the original message with its markers resolved.
void TExceptionHandler::LogAndShow(const QString& className, const QString& message,
                                   TKvExceptionCategory category, bool needShowMessage,
                                   const QString& errorPrefix) noexcept {
    try {
        // Line breaks in the message become spaces, so the message stays on one line before the
        // trace is appended after a CR LF.
        QString text = NormalizeLineBreaks(message);
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        text += QStringLiteral("\r\n") + StackTrace::TakeLastText(className, message);
        // Failures handled inside the logging itself must not lend their traces to the next
        // record.
        const TDiscardTraceOnExit discardInternalTraces;

        if (IsAbortClassName(className) || IsUserException(message)) {
            return;
        }

        // Example: message "Bad\nvalue" with trace lines f1 and f2 gives "Bad value <- f1 <- f2".
        // Blank lines are dropped first so that no empty link appears.
        QStringList lines = text.split(QStringLiteral("\r\n"));
        lines.removeIf([](const QString& line) { return line.trimmed().isEmpty(); });
        const QString fullMessage = lines.join(QStringLiteral("\r\n"))
                                        .trimmed()
                                        .replace(QStringLiteral("\r\n"), QStringLiteral(" <- "));

        {
            // FLock orders building and writing records among this process's threads; the file
            // lock in WriteToLocation orders writers across processes.
            std::lock_guard guard(FLock);
            WriteRecord(BuildRecord(className, errorPrefix, fullMessage, needShowMessage));
        }

        // Show runs after the lock is released, so a slow display does not hold up other threads'
        // records.
        if (needShowMessage) {
            Show(className, ExtractErrorMessage(NormalizeLineBreaks(message)), fullMessage,
                 category);
        }
    } catch (...) {
        // The caller goes on as if the record had been written.
    }
}

// Columns by index: date, time, thread, server_database, user, class, prefix, message, executable,
// version, process id, component code#type, a column left unset, and whether the message was
// shown. Server, database and user are empty rather than N/A when system info is not set.
QString TExceptionHandler::BuildRecord(const QString& className, const QString& errorPrefix,
                                       const QString& fullMessage, bool shown) const {
    QStringList fields;
    for (int i = 0; i < kFieldCount; ++i) {
        fields << QStringLiteral("N/A");
    }
    const TExceptionSettings& settings = TExceptionSettings::Instance();
    const QDateTime now = QDateTime::currentDateTime();
    fields[0] = FormatLogDateTime(settings.FormatSettings().ShortDateFormat, now,
                                  settings.FormatSettings());
    fields[1] = FormatLogDateTime(settings.FormatSettings().ShortTimeFormat, now,
                                  settings.FormatSettings());
    fields[2] = ThreadField();
    const TKvExceptionOptionalInfo& info = TKvExceptionOptionalInfo::Instance();
    fields[3] = info.SystemInfoInitialized()
                    ? QStringLiteral("%1_%2").arg(info.ServerName(), info.DatabaseName())
                    : QString();
    fields[4] = info.SystemInfoInitialized() ? info.UserName() : QString();
    fields[5] = className;
    fields[6] = errorPrefix;
    QString logged = fullMessage;
    logged.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    // Tabs and line breaks in the message would break the tab-separated layout, so they become
    // spaces, as does the log-space marker.
    logged.replace(QLatin1Char('\t'), QLatin1Char(' '));
    logged.replace(QLatin1Char('\n'), QLatin1Char(' '));
    logged.replace(Marker(kLogSpaceGUID), QStringLiteral(" "));
    fields[7] = logged;
    fields[8] = QFileInfo(ExecutableFileName()).fileName();
    fields[9] = LogVersionText(ProgramVersion());
    fields[10] = QString::number(::getpid());
    fields[11] = info.CompInfoInitialized()
                     ? QStringLiteral("%1#%2").arg(info.ComponentCode(), info.ComponentType())
                     : QString();
    fields[13] = shown ? QStringLiteral("True") : QStringLiteral("False");
    return fields.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
}

// Encodes the record in the ANSI code page, then tries the custom folder. Only when a custom
// folder is configured and that write fails does it try the default one. It returns true if either
// append succeeded.
bool TExceptionHandler::WriteRecord(const QString& line) {
    const QByteArray bytes = AnsiCodePage::FromString(line);
    if (WriteToLocation(TKvLogFileNameType::ltCustomPath, bytes)) {
        return true;
    }
    return TExceptionSettings::Instance().HasCustomLogPath() &&
           WriteToLocation(TKvLogFileNameType::ltDefaultPath, bytes);
}

// Example: host "Srv01" and executable "App.bin" give "<folder>/srv01.tarnevolde.app.log" plus
// postfix. Only the part of the executable name before its first dot is used.
QString TExceptionHandler::LogFileName(TKvLogFileNameType location, const QString& postfix) {
    const TExceptionSettings& settings = TExceptionSettings::Instance();
    QString folder = location == TKvLogFileNameType::ltCustomPath ? settings.CustomLogPath()
                                                                  : settings.DefaultLogPath();
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    const QString executable =
        QFileInfo(ExecutableFileName()).fileName().section(QLatin1Char('.'), 0, 0);
    // Only the name is lower-cased: the folders of a case-sensitive file system keep their case.
    const QString name = QStringLiteral("%1.tarnevolde.%2.%3")
                             .arg(HostName(), executable, QStringLiteral("log"))
                             .toLower();
    return folder + name + postfix;
}

// Appends "_LOGMX" and the location number, turns backslashes into slashes, and keeps only the
// last 260 characters of a longer name.
QString TExceptionHandler::LogMutexName(const QString& logFileName, TKvLogFileNameType location) {
    QString name = QStringLiteral("%1_LOGMX%2").arg(logFileName).arg(static_cast<int>(location));
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return name.size() > 260 ? name.right(260) : name;
}

// Returns false when the folder is empty, the lock is not taken within kLockTimeout, the file does
// not open, the write fails, or anything throws.
bool TExceptionHandler::WriteToLocation(TKvLogFileNameType location, const QByteArray& line) {
    try {
        const TExceptionSettings& settings = TExceptionSettings::Instance();
        if ((location == TKvLogFileNameType::ltCustomPath ? settings.CustomLogPath()
                                                          : settings.DefaultLogPath())
                .isEmpty()) {
            return false;
        }
        const QString fileName = LogFileName(location);
        // The lock file lives beside the log file and is named after the lock.
        const QString lockName =
            QStringLiteral("%1_LOGMX%2").arg(fileName).arg(static_cast<int>(location));
        const TLogFileLock lock(lockName);
        if (!lock.IsLocked()) {
            return false;
        }
        // O_APPEND puts each record at the current end. The descriptor is declared after the lock,
        // so it closes before the lock is released.
        const TFileDescriptor file(::open(QFile::encodeName(fileName).constData(),
                                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
        if (!file.IsValid()) {
            return false;
        }
        return WriteAll(file.Get(), line);
    } catch (...) {
        return false;
    }
}

// Stores the report in the handler's fields and copies them. It then calls the show callback
// directly on the main thread, or queues it to the application's thread from a worker.
void TExceptionHandler::Show(const QString& className, const QString& displayMessage,
                             const QString& fullMessage, TKvExceptionCategory category) {
    struct Shown {
        QString className;
        QString displayMessage;
        QString fullMessage;
        TKvExceptionCategory category;
    };
    // The stored fields are shared by every thread that reports; the request takes its own copy
    // while it holds the event, so a later report cannot change what this one shows.
    const bool acquired = FLockShowExceptionEvent.try_acquire_for(kShowTimeout);
    FExceptionClass = className;
    FErrorMessage = displayMessage;
    FFullErrorMessage = fullMessage;
    FCategory = category;
    Shown shown{FExceptionClass, FErrorMessage, FFullErrorMessage, FCategory};
    // After a timeout the fields are still written and copied, and the event is released only if
    // it was taken.
    if (acquired) {
        FLockShowExceptionEvent.release();
    }
    auto show = [this, shown = std::move(shown)] {
        // The callback is copied under FShowProcLock and run without that lock, so
        // SetShowExceptionProc may replace it in the meantime. With no callback set, the display
        // message goes to stderr.
        TKvShowExceptionProc proc;
        {
            std::lock_guard guard(FShowProcLock);
            proc = FShowProc;
        }
        if (proc) {
            proc(shown.displayMessage, shown.fullMessage, shown.className, shown.category);
        } else {
            std::fprintf(stderr, "%s\n", qPrintable(shown.displayMessage));
        }
    };
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object there is no event loop to queue to, so the message is shown at
    // once on the calling thread.
    if (IsMainThread() || app == nullptr) {
        show();
    } else {
        // A worker never waits for the main thread: that thread may itself be waiting for the
        // worker, and the message is shown when its event loop next runs.
        QMetaObject::invokeMethod(app, std::move(show), Qt::QueuedConnection);
    }
}

// The user marker takes precedence, and each occurrence of it becomes the configured replacement
// string. Otherwise each hidden-message marker is removed.
QString TExceptionHandler::ExtractErrorMessage(const QString& SourceMessage) const {
    QString text = SourceMessage;
    if (text.contains(Marker(kUserExceptionGUID))) {
        return text.replace(Marker(kUserExceptionGUID), FUserExceptionGUIDReplaceString);
    }
    if (text.contains(Marker(kHiddenMessageGUID))) {
        return text.remove(Marker(kHiddenMessageGUID));
    }
    return text;
}

// A message counts as a user exception whenever it contains the user marker anywhere.
bool TExceptionHandler::IsUserException(const QString& ExceptionMessage) {
    return ExceptionMessage.contains(Marker(kUserExceptionGUID));
}

// Logs without showing, then prints the message to stdout; a failure while printing is ignored.
void TExceptionHandler::HandleConsoleException(const std::exception& E) noexcept {
    WriteAndShowMessage(E, false, QString());
    try {
        const QByteArray text = ExceptionMessage(E).toLocal8Bit();
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    } catch (...) {
    }
}

// Does nothing unless debug logging is on and a server is set. It resolves the server as IPv4,
// sends the formatted text as one datagram to the first address found, and ignores whether it
// arrives.
void TExceptionHandler::SendStringToDebugLogServerFmt(const QString& AFormat,
                                                      const QStringList& AData) {
    const TExceptionSettings& settings = TExceptionSettings::Instance();
    if (!settings.IsDebugLog() || settings.DebugLogServer().isEmpty()) {
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const QByteArray port = QByteArray::number(kDebugLogServerPort);
    if (::getaddrinfo(settings.DebugLogServer().toLocal8Bit().constData(), port.constData(), &hints,
                      &found) != 0 ||
        found == nullptr) {
        return;
    }
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, freeaddrinfo);
    const TFileDescriptor sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.IsValid()) {
        return;
    }
    // Encoded in the ANSI code page, like the log records.
    const QByteArray datagram = AnsiCodePage::FromString(FormatArguments(AFormat, AData));
    ::sendto(sock.Get(), datagram.constData(), static_cast<size_t>(datagram.size()), 0,
             found->ai_addr, found->ai_addrlen);
}

QString TExceptionHandler::GetDebugLogServer() {
    return TExceptionSettings::Instance().DebugLogServer();
}

// Works only inside a catch handler; without a current exception it returns. Exceptions not
// derived from std::exception fall to the outer handler and are not logged, and messages with the
// OLE DB multiple-step text are skipped. All others are logged, never shown, with the prefix
// "TerminateProc: " and the unit name.
void TExceptionHandler::LogTerminateProcException(const QString& UnitName) noexcept {
    try {
        const std::exception_ptr current = std::current_exception();
        if (!current) {
            return;
        }
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            if (ExceptionMessage(e).contains(
                    QLatin1String("Multiple-step OLE DB operation generated errors"),
                    Qt::CaseInsensitive)) {
                return;
            }
            LogAndShow(ExceptionClassName(e), ExceptionMessage(e),
                       EKvCustomException::GetExceptionCategory(e), false,
                       QStringLiteral("TerminateProc: %1").arg(UnitName));
        }
    } catch (...) {
    }
}

void TExceptionHandler::StartStackTraceCapture() noexcept {
    StackTrace::StartCapture();
}

void TExceptionHandler::StopStackTraceCapture() noexcept {
    StackTrace::StopCapture();
}

void TExceptionHandler::DiscardStackTrace() noexcept {
    StackTrace::DiscardLast();
}

// An empty clock restores the steady clock; the new clock applies to lock waits that start
// afterwards.
void TExceptionHandler::SetLockWaitClock(TKvMonotonicClock clock) {
    std::lock_guard guard(LockWaitClockGuard());
    LockWaitClockSlot() = clock ? std::move(clock) : TKvMonotonicClock(SystemMonotonicMilliseconds);
}

// Guarded because Show reads the callback from any thread.
void TExceptionHandler::SetShowExceptionProc(TKvShowExceptionProc proc) {
    std::lock_guard guard(FShowProcLock);
    FShowProc = std::move(proc);
}

// Sets the text that ExtractErrorMessage puts in place of each user marker.
void TExceptionHandler::SetUserExceptionGUIDReplaceString(const QString& value) {
    FUserExceptionGUIDReplaceString = value;
}

// Starts stack trace capture, so later records carry traces.
void TExceptionHandler::InitializeApplication() noexcept {
    StartStackTraceCapture();
}

// ---------------------------------------------------------------------------------------------
// Clean-up procedures

namespace {

// A clean-up procedure, with the unit name used in the log prefix if it throws.
struct TTerminateProc {
    QString UnitName;
    std::function<void()> Proc;
};

// Shared list of procedures; Lock guards both Procs and AtExitInstalled.
struct TTerminateProcs {
    std::mutex Lock;
    std::vector<TTerminateProc> Procs;
    bool AtExitInstalled = false;
};

TTerminateProcs& TerminateProcs() {
    static TTerminateProcs procs;
    return procs;
}

// Adapter with the plain function signature that std::atexit needs.
void RunTerminateProcsAtExit() {
    RunTerminateProcs();
}

}  // namespace

// The exit hook is marked installed only when std::atexit succeeds; if it fails, the next
// registration tries again.
void RegisterTerminateProc(const QString& unitName, std::function<void()> proc) {
    // What the procedures log with must outlive them: made before they are registered, these
    // are destroyed after they run.
    TExceptionHandler::Instance();
    TExceptionSettings::Instance();
    ProgramVersion();
    TTerminateProcs& procs = TerminateProcs();
    const std::lock_guard guard(procs.Lock);
    procs.Procs.push_back({unitName, std::move(proc)});
    if (!procs.AtExitInstalled) {
        procs.AtExitInstalled = std::atexit(RunTerminateProcsAtExit) == 0;
    }
}

// Runs procedures last registered first. Each is taken off the list under the lock and called
// without the lock, so a procedure may register another, which then runs next. A throwing
// procedure is logged under its unit name and the rest still run. The list ends empty, so a later
// call, such as the one at exit, finds nothing left.
void RunTerminateProcs() noexcept {
    TTerminateProcs& procs = TerminateProcs();
    for (;;) {
        TTerminateProc next;
        {
            const std::lock_guard guard(procs.Lock);
            if (procs.Procs.empty()) {
                return;
            }
            next = std::move(procs.Procs.back());
            procs.Procs.pop_back();
        }
        try {
            next.Proc();
        } catch (...) {
            TExceptionHandler::Instance().LogTerminateProcException(next.UnitName);
        }
    }
}

}  // namespace Kv

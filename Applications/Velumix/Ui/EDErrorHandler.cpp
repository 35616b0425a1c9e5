/*
 * Sets up the application's error reporting. Exceptions that escape event handling are logged and
 * shown in a message box. An uncaught exception or a terminate call is logged with a stack trace
 * before the process aborts. Fatal signals append one record to the log file before the process
 * dies of the signal. InstallFatalFailureHooks prepares every text the signal handler needs into
 * gFatalRecord, since the handler may only use signal-safe calls, and then installs the signal and
 * terminate handlers, so it must run before either can fire.
 */
#include "EDErrorHandler.h"

#include "EDConst.h"
#include "EDMessageDialog.h"
#include "KvAnsiCodePage.h"
#include "KvDebugConst.h"
#include "KvHdlExp.h"
#include "KvVersion.h"

#define BOOST_STACKTRACE_LINK
#define BOOST_STACKTRACE_USE_BACKTRACE
#include <boost/stacktrace.hpp>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QIcon>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

namespace Velumix {

namespace {

// A signal's position in this array selects its prepared record tail.
constexpr std::array<int, 4> kFatalSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Everything the signal handler writes, prepared beforehand: the log file's name and, for
// each signal, the record after its date, time and thread fields.
struct TFatalRecord {
    std::string LogFileName;
    std::array<std::string, kFatalSignals.size()> Tails;
    // Taken once at installation; every later record uses this offset.
    long UtcOffsetSeconds = 0;
};
TFatalRecord gFatalRecord;

// Appends a non-negative number with at least `width` digits; signal-safe.
char* PutNumber(char* out, long value, int width) {
    // Digits are collected lowest first and then copied out in reverse: value 5 with width 3 gives
    // "005", and value 1234 with width 2 gives "1234".
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < 24);
    while (count < width) {
        digits[count++] = '0';
    }
    while (count > 0) {
        *out++ = digits[--count];
    }
    return out;
}

// The local date and time as the log's default formats write them, from the offset measured
// at installation: localtime is not signal-safe.
char* PutTimestamp(char* out) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long local = now.tv_sec + gFatalRecord.UtcOffsetSeconds;
    // Splits the time into whole days and seconds of the day; a local time of -1 first gives day 0
    // and second -1, which is corrected to day -1 and second 86399.
    long long days = local / 86400;
    long secondOfDay = static_cast<long>(local % 86400);
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    // Civil date from a day count (Howard Hinnant's algorithm).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long dayOfEra = static_cast<long>(days - era * 146097);
    const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long mp = (5 * dayOfYear + 2) / 153;
    const long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const long month = mp < 10 ? mp + 3 : mp - 9;
    const long year = static_cast<long>(yearOfEra + era * 400) + (month <= 2 ? 1 : 0);

    // Writes day.month.year, a tab, then hours:minutes:seconds.milliseconds, with the milliseconds
    // taken from the nanoseconds.
    out = PutNumber(out, day, 2);
    *out++ = '.';
    out = PutNumber(out, month, 2);
    *out++ = '.';
    out = PutNumber(out, year, 4);
    *out++ = '\t';
    out = PutNumber(out, secondOfDay / 3600, 2);
    *out++ = ':';
    out = PutNumber(out, secondOfDay / 60 % 60, 2);
    *out++ = ':';
    out = PutNumber(out, secondOfDay % 60, 2);
    *out++ = '.';
    out = PutNumber(out, now.tv_nsec / 1000000, 3);
    return out;
}

void FatalSignalHandler(int signal) {
    // Saved and restored because open, write and close may change errno for the interrupted code.
    const int savedErrno = errno;
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        // Only the entry for the received signal is written, and nothing at all is written until
        // installation has set the log file name.
        if (kFatalSignals[i] != signal || gFatalRecord.LogFileName.empty()) {
            continue;
        }
        char head[96];
        char* out = PutTimestamp(head);
        *out++ = '\t';
        const long pid = ::getpid();
        const long thread = ::syscall(SYS_gettid);
        // The main thread's id equals the process id, and its records name the thread as
        // Main(pid); other threads appear by their thread id.
        if (thread == pid) {
            static constexpr char kMain[] = "Main(";
            for (const char* c = kMain; *c != 0; ++c) {
                *out++ = *c;
            }
            out = PutNumber(out, pid, 1);
            *out++ = ')';
        } else {
            out = PutNumber(out, thread, 1);
        }
        // The file is opened anew for each record in append mode, so the record lands after
        // whatever the log already holds.
        const int fd = ::open(gFatalRecord.LogFileName.c_str(),
                              O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const std::string& tail = gFatalRecord.Tails[i];
            [[maybe_unused]] const ssize_t headWritten = ::write(fd, head, out - head);
            [[maybe_unused]] const ssize_t tailWritten = ::write(fd, tail.data(), tail.size());
            ::close(fd);
        }
    }
    errno = savedErrno;
    // The default action ends the process with the signal as its status (and a core dump),
    // once this handler returns: the signal is blocked while it runs.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::string FatalRecordTail(const char* signalName) {
    const QString executable = QFileInfo(Kv::ExecutableFileName()).fileName();
    // The tail starts with a tab and ends with CR LF; among fixed and empty fields it holds the
    // signal's name, the executable's file name, the version text and the process id.
    const QStringList fields = {
        QString(),
        QString(),
        QLatin1String(signalName),
        QStringLiteral("FatalSignal"),
        QStringLiteral("The process received %1 and ends with it").arg(QLatin1String(signalName)),
        executable,
        Kv::LogVersionText(Kv::ProgramVersion()),
        QString::number(::getpid()),
        QString(),
        QStringLiteral("N/A"),
        QStringLiteral("False"),
    };
    // Converted to the log's code page here, because the handler can only copy bytes.
    return Kv::AnsiCodePage::FromString(QLatin1Char('\t') + fields.join(QLatin1Char('\t')) +
                                        QStringLiteral("\r\n"))
        .toStdString();
}

[[noreturn]] void TerminateHandler() {
    try {
        std::ostringstream trace;
        trace << boost::stacktrace::stacktrace();
        const QString where = QString::fromStdString(trace.str());
        // Rethrowing the current exception, if there is one, recovers its class name and message;
        // anything not derived from std::exception is logged as UnknownException.
        if (const std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& E) {
                Kv::TExceptionHandler::Instance().WriteAndShowMessage(
                    Kv::ExceptionClassName(E), Kv::ExceptionMessage(E) + QStringLiteral("\n") + where,
                    false, QStringLiteral("Terminate"));
            } catch (...) {
                Kv::TExceptionHandler::Instance().WriteAndShowMessage(
                    QStringLiteral("UnknownException"), where, false, QStringLiteral("Terminate"));
            }
        } else {
            Kv::TExceptionHandler::Instance().WriteAndShowMessage(
                QStringLiteral("Terminate"), where, false, QStringLiteral("Terminate"));
        }
    } catch (...) {
        // Logging never stops the abort.
    }
    std::abort();
}

}  // namespace

TEDApplication::TEDApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationDisplayName(EDConst::ApplicationTitle);
    // Bare X servers have no desktop theme; the icons then come from the default one.
    if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor")) {
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    }
}

bool TEDApplication::notify(QObject* receiver, QEvent* event) {
    try {
        // An exception thrown while an event is delivered is reported here, and the event counts
        // as not handled, so the exception never leaves the event loop.
        return QApplication::notify(receiver, event);
    } catch (const std::exception& E) {
        TExceptionHandler::AppExceptionHandler(receiver, E);
    } catch (...) {
        TExceptionHandler::AppExceptionHandler(
            receiver, Kv::Exception(QStringLiteral("Unknown exception")));
    }
    return false;
}

void TExceptionHandler::AppExceptionHandler(QObject* /*Sender*/, const std::exception& E) {
    Kv::TExceptionHandler& log = Kv::TExceptionHandler::Instance();
    // The log leaves out silent aborts and marked user exceptions by itself.
    log.WriteAndShowMessage(E, false);
    // Exceptions of the Kv hierarchy that inherit EAbort are only logged, never shown in a message
    // box.
    const auto* own = dynamic_cast<const Kv::Exception*>(&E);
    if (own != nullptr && own->InheritsFrom(QStringLiteral("EAbort"))) {
        return;
    }
    // The dialog shows the message as the log extracts it from the exception's text.
    const QString message = log.ExtractErrorMessage(Kv::ExceptionMessage(E));
    ShowMessageDialog(message, EDConst::ApplicationTitle, QString(), TEDMessageIcon::Error, 0,
                      {QString::fromUtf16(kOkButton)});
}

void InstallFatalFailureHooks() {
    static constexpr std::array<const char*, kFatalSignals.size()> kNames = {
        "SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE"};
    // Encoded to a local file name now, since the handler can only pass bytes to open.
    gFatalRecord.LogFileName =
        QFile::encodeName(Kv::TExceptionHandler::LogFileName(Kv::TKvLogFileNameType::ltCustomPath))
            .toStdString();
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        // Builds one tail per signal, in the same order as kFatalSignals.
        gFatalRecord.Tails[i] = FatalRecordTail(kNames[i]);
    }
    gFatalRecord.UtcOffsetSeconds = QDateTime::currentDateTime().offsetFromUtc();

    // A fault from a stack overflow needs a stack of its own to run the handler on.
    static std::array<char, 64 * 1024> alternateStack;
    stack_t stack{};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = FatalSignalHandler;
    sigemptyset(&action.sa_mask);
    // SA_ONSTACK runs the handler on the alternate stack; the mask is empty, yet the signal being
    // handled stays blocked while its handler runs.
    action.sa_flags = SA_ONSTACK;
    for (const int signal : kFatalSignals) {
        ::sigaction(signal, &action, nullptr);
    }
    std::set_terminate(TerminateHandler);
}

}  // namespace Velumix

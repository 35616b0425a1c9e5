#pragma once

// The window's failure handling: an exception that escapes an event handler is logged and
// shown in the standard error box, and the program carries on; a silent abort shows nothing.
// A memory fault or an exception that nothing catches ends the process, after one line in the
// failure log, instead of letting the program run on in an unknown state.

#include <QApplication>

#include <exception>

namespace Velumix {

// The application object of the window: every event passes through its notify, which is
// the one place where exceptions escaping handlers are caught.
class TEDApplication : public QApplication {
public:
    TEDApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// Named as the application's exception event handler is named; not the failure log's class
// of the same name.
class TExceptionHandler {
public:
    // Logs E and, unless it is a silent abort, shows its message with the application title.
    static void AppExceptionHandler(QObject* Sender, const std::exception& E);
};

// Installs the last-resort hooks: SIGSEGV, SIGBUS, SIGILL and SIGFPE write one line to the
// failure log and end the process with the signal's default action; an exception reaching
// std::terminate is logged with its message and stack trace before the process aborts.
// Computes the log file's name now, since nothing may be computed inside a signal handler.
void InstallFatalFailureHooks();

}  // namespace Velumix

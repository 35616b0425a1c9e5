// The window's failure handling: exceptions escaping event handlers, and the hooks that end
// the process on a memory fault or an exception nobody catches.

#include "EDConst.h"
#include "EDErrorHandler.h"
#include "KvAnsiCodePage.h"
#include "KvDebugConst.h"
#include "KvHdlExp.h"
#include "ModalWatcher.h"
#include "UiTestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <stdexcept>

using namespace Velumix;
using VelumixTest::TModalWatcher;

namespace {

// Runs `action` as an event handler of the running application.
template <class TAction>
void RunInHandler(TAction action) {
    // With qApp as context and a delay of 0, the action runs from the event loop on a later pass,
    // so what it throws comes out of an event handler and not out of the test body.
    QTimer::singleShot(0, qApp, action);
}

QString ProbeProgram() {
    return QStringLiteral(VELUMIX_BINARY_DIR "/tests/Applications/Velumix/Ui/Probes/WindowFaultProbe");
}

// Every line the probe wrote to its failure log.
QString ProbeLog() {
    // The probe's failure logs are looked for in the folder of this process's own log, by their
    // ".windowfaultprobe.log" suffix; the text of every match is joined.
    const QFileInfo ownLog(Kv::TExceptionHandler::LogFileName(Kv::TKvLogFileNameType::ltCustomPath));
    QString text;
    const QDir folder = ownLog.dir();
    for (const QString& name : folder.entryList({QStringLiteral("*.windowfaultprobe.log")})) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            // The logs are decoded with the ANSI code page before their text is searched.
            text += Kv::AnsiCodePage::ToString(file.readAll());
        }
    }
    return text;
}

}  // namespace

class EDErrorHandlerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The box shows each message with a period added: "bad thing" is shown as "bad thing.".
    void errorInHandlerShowsOneBoxAndTheProgramGoesOn_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("framework error") << "framework" << "Диск заполнен.";
        QTest::newRow("standard library error") << "standard" << "bad thing.";
    }
    void errorInHandlerShowsOneBoxAndTheProgramGoesOn() {
        QFETCH(QString, kind);
        QFETCH(QString, shown);
        TModalWatcher watcher;
        watcher.Then(TModalWatcher::PressButton(QStringLiteral("OK")));
        bool nextEventRan = false;
        // The second queued event runs only if the loop survived the first; QTRY_VERIFY keeps the
        // loop running until it has run.
        RunInHandler([kind] {
            if (kind == QLatin1String("framework")) {
                throw Kv::EInOutError(QStringLiteral("Диск заполнен"));
            }
            throw std::runtime_error("bad thing");
        });
        RunInHandler([&] { nextEventRan = true; });
        QTRY_VERIFY(nextEventRan);
        // Exactly one message box must appear; its texts read as the message, "||", then the
        // application title.
        QCOMPARE(watcher.Seen(), QStringList{QStringLiteral("MessageDialog")});
        QCOMPARE(watcher.MessageTexts(),
                 QStringList{shown + QStringLiteral("||") + EDConst::ApplicationTitle});
    }

    void silentAbortShowsNothing_data() {
        QTest::addColumn<bool>("userAbort");
        QTest::newRow("EAbort") << false;
        QTest::newRow("EKvUserAbort") << true;
    }
    // Both abort kinds must pass without any window while later events still run.
    void silentAbortShowsNothing() {
        QFETCH(bool, userAbort);
        TModalWatcher watcher;
        bool nextEventRan = false;
        RunInHandler([userAbort] {
            if (userAbort) {
                throw Kv::EKvUserAbort(QStringLiteral("declined"));
            }
            throw Kv::EAbort(QString());
        });
        RunInHandler([&] { nextEventRan = true; });
        QTRY_VERIFY(nextEventRan);
        QVERIFY(watcher.Seen().isEmpty());
    }

    void shownErrorIsInTheFailureLog() {
        TModalWatcher watcher;
        watcher.Then(TModalWatcher::PressButton(QStringLiteral("OK")));
        // The marker carries both a Cyrillic and an ASCII part, so finding it in the log checks
        // how the message text was written.
        const QString marker = QStringLiteral("Сбой с отметкой 7f3a");
        bool done = false;
        RunInHandler([marker] { throw Kv::EInvalidOperation(marker); });
        RunInHandler([&] { done = true; });
        QTRY_VERIFY(done);
        QFile log(Kv::TExceptionHandler::LogFileName(Kv::TKvLogFileNameType::ltCustomPath));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = Kv::AnsiCodePage::ToString(log.readAll());
        QVERIFY2(text.contains(QStringLiteral("EInvalidOperation")), qPrintable(text));
        QVERIFY(text.contains(marker));
    }

    void fatalFailuresEndTheProcess_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("logged");
        QTest::newRow("memory fault") << "memory-fault" << int(SIGSEGV) << "SIGSEGV";
        QTest::newRow("exception reaching terminate")
            << "terminate" << int(SIGABRT) << "Сбой при завершении пробы";
    }
    // The probe runs as a child process, because a fatal hook ends the process that runs it.
    void fatalFailuresEndTheProcess() {
        QFETCH(QString, mode);
        QFETCH(int, signal);
        QFETCH(QString, logged);
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The sanitizers' own fault report would stand in for the program's hook.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           QStringLiteral("handle_segv=0:allow_user_segv_handler=1"));
        probe.setProcessEnvironment(environment);
        probe.start(ProbeProgram(), {mode});
        // The probe has up to 60 seconds to end; it must end as a crash, and the exit code the
        // test expects is the signal's number.
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
        QCOMPARE(probe.exitCode(), signal);
        const QString log = ProbeLog();
        QVERIFY2(log.contains(logged), qPrintable(log));
        // For the terminate case the record must also name "main", so the log is checked for that
        // word as well.
        if (mode == QLatin1String("terminate")) {
            // The record carries where it happened, not only what.
            QVERIFY2(log.contains(QLatin1String("main")), qPrintable(log));
        }
    }
};

VELUMIX_UI_TEST_MAIN(EDErrorHandlerTest)
#include "EDErrorHandlerTest.moc"

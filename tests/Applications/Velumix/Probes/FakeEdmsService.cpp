// A stand-in for the document-management system's client on the session bus
// ($DBUS_SESSION_BUS_ADDRESS). It serves the login point and the objects it hands out, writes
// one line per call to $FAKE_EDMS_LOG, and prints "ready" once it owns its name.
//   FAKE_EDMS_TESSIVAR_CODE, FAKE_EDMS_CODE   the two codes of its system (both "TV" unless set)
//   FAKE_EDMS_REFUSE                          GetApplication answers with this error message
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>

#include <cstdio>

namespace {

// Opens the file named by FAKE_EDMS_LOG in append mode on every call, so each call's line is on
// disk before the reply is sent; if the file cannot be opened the line is dropped and the call
// still answers.
void Log(const QString& line) {
    QFile log(qEnvironmentVariable("FAKE_EDMS_LOG"));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        log.write(line.toUtf8() + '\n');
    }
}

// Booleans are logged as the words "true" and "false", so a test can compare whole log lines as
// plain text.
QString Flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// QDBusContext is inherited so that a slot can call sendErrorReply and answer the caller with a
// D-Bus error instead of its return value.
class LoginPoint : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tessivar.Edms.LoginPoint")
public Q_SLOTS:
    QString GetSystemInfo(const QString& info) {
        Log(QStringLiteral("GetSystemInfo ") + info);
        return QStringLiteral("fake");
    }
    // The call is logged before the refusal check, so a refused call still leaves its line in the
    // log.
    QDBusObjectPath GetApplication(const QString& parameters, bool interactive) {
        Log(QStringLiteral("GetApplication %1 %2").arg(parameters, Flag(interactive)));
        if (qEnvironmentVariableIsSet("FAKE_EDMS_REFUSE")) {
            // Once an error reply has been chosen, QtDBus sends it in place of the slot's return
            // value, so the empty path returned below never reaches the caller.
            sendErrorReply(QStringLiteral("org.tessivar.Edms.Error.Refused"),
                           qEnvironmentVariable("FAKE_EDMS_REFUSE"));
            return {};
        }
        // This path is the one main registers for Application, so a client can follow it to the
        // next object.
        return QDBusObjectPath(QStringLiteral("/org/tessivar/Edms/Application"));
    }
};

// The objects form a chain a client walks in order: LoginPoint gives Application, which gives
// Connection and ServiceFactory; Connection gives SystemInfo, and ServiceFactory gives Dialog.
class Application : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tessivar.Edms.Application")
public Q_SLOTS:
    QDBusObjectPath Connection() {
        Log(QStringLiteral("Connection"));
        return QDBusObjectPath(QStringLiteral("/org/tessivar/Edms/Connection"));
    }
    QDBusObjectPath ServiceFactory() {
        Log(QStringLiteral("ServiceFactory"));
        return QDBusObjectPath(QStringLiteral("/org/tessivar/Edms/ServiceFactory"));
    }
};

class Connection : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tessivar.Edms.Connection")
public Q_SLOTS:
    QDBusObjectPath SystemInfo() {
        Log(QStringLiteral("SystemInfo"));
        return QDBusObjectPath(QStringLiteral("/org/tessivar/Edms/SystemInfo"));
    }
};

class SystemInfo : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tessivar.Edms.SystemInfo")
public Q_SLOTS:
    // Both codes come back wrapped in a variant; each falls back to "TV" when its environment
    // variable is unset, so by default the two codes match.
    QDBusVariant TessivarCode() {
        Log(QStringLiteral("TessivarCode"));
        return QDBusVariant(qEnvironmentVariable("FAKE_EDMS_TESSIVAR_CODE", QStringLiteral("TV")));
    }
    QDBusVariant Code() {
        Log(QStringLiteral("Code"));
        return QDBusVariant(qEnvironmentVariable("FAKE_EDMS_CODE", QStringLiteral("TV")));
    }
};

class ServiceFactory : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tessivar.Edms.ServiceFactory")
public Q_SLOTS:
    // All seven arguments go into one log line, with the three texts in brackets separated by '|';
    // whatever the arguments, the same Dialog path is returned.
    QDBusObjectPath GetCreateEDocumentFromFileDialog(const QString& fileName,
                                                     const QDBusObjectPath& owner,
                                                     const QString& text1, const QString& text2,
                                                     const QString& text3, bool flag1, bool flag2) {
        Log(QStringLiteral("GetCreateEDocumentFromFileDialog %1 %2 [%3|%4|%5] %6 %7")
                .arg(fileName, owner.path(), text1, text2, text3, Flag(flag1), Flag(flag2)));
        return QDBusObjectPath(QStringLiteral("/org/tessivar/Edms/Dialog"));
    }
};

class Dialog : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tessivar.Edms.Dialog")
public Q_SLOTS:
    // Show only records the modal flag; no window exists behind it.
    void Show(bool modal) { Log(QStringLiteral("Show ") + Flag(modal)); }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    LoginPoint loginPoint;
    Application application;
    Connection connection;
    SystemInfo systemInfo;
    ServiceFactory factory;
    Dialog dialog;
    // ExportAllSlots turns each public slot of the objects into a D-Bus method of the interface
    // named in its class info.
    const auto slots = QDBusConnection::ExportAllSlots;
    // The && chain stops at the first failed registration, so lastError below describes that
    // failure and not a later one.
    const bool registered =
        bus.registerObject(QStringLiteral("/org/tessivar/Edms/LoginPoint"), &loginPoint, slots) &&
        bus.registerObject(QStringLiteral("/org/tessivar/Edms/Application"), &application, slots) &&
        bus.registerObject(QStringLiteral("/org/tessivar/Edms/Connection"), &connection, slots) &&
        bus.registerObject(QStringLiteral("/org/tessivar/Edms/SystemInfo"), &systemInfo, slots) &&
        bus.registerObject(QStringLiteral("/org/tessivar/Edms/ServiceFactory"), &factory, slots) &&
        bus.registerObject(QStringLiteral("/org/tessivar/Edms/Dialog"), &dialog, slots);
    // The name is claimed only after every object is registered, so a client that sees the name
    // can already reach the whole chain; the claim fails if the name is already owned on the bus.
    if (!registered || !bus.registerService(QStringLiteral("org.tessivar.Edms"))) {
        std::fprintf(stderr, "cannot serve: %s\n", qPrintable(bus.lastError().message()));
        return 2;
    }
    // "ready" is printed and flushed only after the name is owned, so a test reading stdout
    // through a pipe can start calling as soon as it sees the line.
    std::printf("ready\n");
    std::fflush(stdout);
    // The served objects live on main's stack, so they stay registered until the event loop
    // returns.
    return app.exec();
}

#include "FakeEdmsService.moc"

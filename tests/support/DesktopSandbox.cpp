#include "DesktopSandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <cstdlib>
#include <stdexcept>

namespace VelumixTest {

namespace {

QString EnvFolder(const char* name) {
    const QByteArray value = qgetenv(name);
    if (value.isEmpty()) {
        throw std::runtime_error(std::string(name) + " is not set by the test main");
    }
    return QFile::decodeName(value);
}

void WriteFile(const QString& path, const QString& text, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    file.write(text.toUtf8());
    file.close();
    if (executable) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
    }
}

struct TBehaviour {
    const char* Name;
    const char* Body;  // after the line that logs the call; $1 is the file, $LOG and $PIDS set
};

// Background processes close the test's output: ctest waits for every holder of its pipes.
constexpr TBehaviour kBehaviours[] = {
    {"hold", "exec 3<\"$1\"\nsleep 1\nprintf ' edited' >> \"$1\"\nsleep 0.5\n"},
    // The launcher ends only once the running instance holds the file, as a real one that has
    // taken the file over does; otherwise a busy machine could let the watch look first.
    {"handoff",
     "sh -c 'exec 3<\"$1\"; : > \"$1.held\"; sleep 2; printf \" edited\" >> \"$1\"; sleep 1' "
     "sh \"$1\" </dev/null >/dev/null 2>&1 &\necho $! >> \"$PIDS\"\n"
     "while [ ! -e \"$1.held\" ]; do sleep 0.01; done\nrm -f \"$1.held\"\n"},
    {"peek",
     "sh -c 'cat \"$1\" >/dev/null; exec sleep 30' sh \"$1\" </dev/null >/dev/null 2>&1 &\n"
     "echo $! >> \"$PIDS\"\n"},
    {"rename",
     "exec 3<\"$1\"\nsleep 1\nprintf 'renamed text' > \"$1.new\"\nmv -f \"$1.new\" \"$1\"\n"
     "sleep 0.3\n"},
    {"fail", "exit 3\n"},
};

}  // namespace

TDesktopSandbox& TDesktopSandbox::Instance() {
    static TDesktopSandbox sandbox;
    return sandbox;
}

TDesktopSandbox::TDesktopSandbox() {
    const QString dataHome = EnvFolder("XDG_DATA_HOME");
    const QString configHome = EnvFolder("XDG_CONFIG_HOME");
    FRoot = QFileInfo(dataHome).absolutePath() + QStringLiteral("/desktop-sandbox");
    QDir().mkpath(BinFolder());
    // Without a session bus GLib would try to start one for its launch notices.
    ::setenv("DBUS_SESSION_BUS_ADDRESS",
             QFile::encodeName(QStringLiteral("unix:path=") + FRoot + QStringLiteral("/no-bus"))
                 .constData(),
             1);

    QString mimeTypes;
    QString defaults = QStringLiteral("[Default Applications]\n");
    const auto addType = [&](const QString& name, const QString& comment) {
        mimeTypes += QStringLiteral(
                         "  <mime-type type=\"application/x-velumix-%1\">\n"
                         "    <comment>%2</comment>\n"
                         "    <comment xml:lang=\"ru\">%2</comment>\n"
                         "    <generic-icon name=\"x-office-document\"/>\n"
                         "    <glob pattern=\"*.vx%1\"/>\n"
                         "  </mime-type>\n")
                         .arg(name, comment);
    };
    for (const TBehaviour& behaviour : kBehaviours) {
        const QString name = QString::fromLatin1(behaviour.Name);
        const QString script = BinFolder() + QStringLiteral("/") + name + QStringLiteral(".sh");
        WriteFile(script,
                  QStringLiteral("#!/bin/sh\nLOG='%1/log'\nPIDS='%1/pids'\n"
                                 "echo \"%2 $(stat -c %a \"$1\") $1\" >> \"$LOG\"\n")
                          .arg(FRoot, name) +
                      QString::fromLatin1(behaviour.Body),
                  true);
        WriteFile(dataHome + QStringLiteral("/applications/velumix-test-%1.desktop").arg(name),
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=Velumix test %1\n"
                                 "Exec=%2 %f\nIcon=accessories-text-editor\n"
                                 "MimeType=application/x-velumix-%1;\n")
                      .arg(name, script));
        addType(name, QStringLiteral("Velumix test %1 file").arg(name));
        defaults += QStringLiteral("application/x-velumix-%1=velumix-test-%1.desktop\n").arg(name);
    }
    addType(QStringLiteral("none"), QStringLiteral("Velumix test file without application"));

    WriteFile(dataHome + QStringLiteral("/mime/packages/velumix-test.xml"),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<mime-info xmlns=\"http://www.freedesktop.org/standards/"
                             "shared-mime-info\">\n") +
                  mimeTypes + QStringLiteral("</mime-info>\n"));
    const int rc = QProcess::execute(QStringLiteral("update-mime-database"),
                                     {dataHome + QStringLiteral("/mime")});
    if (rc != 0) {
        throw std::runtime_error("update-mime-database failed");
    }
    WriteFile(configHome + QStringLiteral("/mimeapps.list"), defaults);
}

QStringList TDesktopSandbox::Log() const {
    QFile file(FRoot + QStringLiteral("/log"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TDesktopSandbox::ClearLog() {
    QFile::remove(FRoot + QStringLiteral("/log"));
}

int TDesktopSandbox::KillBackgroundProcesses() {
    int running = 0;
    QFile file(FRoot + QStringLiteral("/pids"));
    if (!file.open(QIODevice::ReadOnly)) {
        return running;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    file.remove();
    for (const QByteArray& line : lines) {
        bool ok = false;
        const pid_t pid = static_cast<pid_t>(line.trimmed().toLongLong(&ok));
        if (!ok || pid <= 0) {
            continue;
        }
        if (::kill(pid, SIGKILL) == 0) {
            ++running;
        }
        // Not our child: gone once /proc no longer lists it as running (a zombie counts as gone).
        for (int i = 0; i < 200; ++i) {
            QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!status.open(QIODevice::ReadOnly) || status.readAll().contains(") Z ")) {
                break;
            }
            QThread::msleep(10);
        }
    }
    return running;
}

}  // namespace VelumixTest

// GLib's MIME database reader drops its first tables when it finds the database newer than
// when it was first read (the sandbox has just written it): a leak inside GLib, not ours. GLib
// has no frame pointers, so only the slow unwinder sees the GLib function to name.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:g_content_type_guess\n";
}
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

#pragma once

// Scripted applications registered with the desktop of the test process, so that opening a
// file in "its application" runs a small shell script whose behaviour the test knows. Each
// behaviour has a MIME type of its own, recognised by a file extension:
//   vxhold     keeps the file open, appends " edited" after a second, exits
//   vxhandoff  passes the file to a background process that keeps it open for three seconds
//              and appends " edited", and exits at once
//   vxpeek     passes the file to a background process that reads it, closes it and stays
//              running; exits at once
//   vxrename   keeps the file open, writes "renamed text" to a new file and renames it over
//              the old one, exits
//   vxfail     exits at once with status 3
//   vxnone     a known type that no application opens
// The applications and types live in the test's private XDG folders (set by the test main),
// never in the real home.

#include <QString>
#include <QStringList>

namespace VelumixTest {

class TDesktopSandbox {
public:
    // Installs the applications once per test program. Call it before the first question to
    // the desktop: GIO reads its folders once.
    static TDesktopSandbox& Instance();

    // What the scripted applications saw, one line each: "<behaviour> <file mode> <path>".
    QStringList Log() const;
    void ClearLog();
    // Ends every background process a scripted application started and waits until it is gone;
    // the number of them that were still running.
    int KillBackgroundProcesses();
    // The folder holding the scripts.
    QString BinFolder() const { return FRoot + QStringLiteral("/bin"); }

private:
    TDesktopSandbox();
    QString FRoot;
};

}  // namespace VelumixTest

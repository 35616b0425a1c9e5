#pragma once

// The document-management system's client, reached over the session bus. The client owns (or
// is started for) the bus name kTessivarServiceName and serves its login point at
// kTessivarLoginPointPath; the objects it hands out are object paths of the same process. Its
// interfaces are described in dbus/org.tessivar.Edms.xml.
//
// A login point is bound to the process that served it: when that process has gone, the login
// point is dead, and a new one must be obtained (which may start the client again).

#include "KvBasicUtils.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>

namespace Velumix {

inline constexpr char kTessivarServiceName[] = "org.tessivar.Edms";
inline constexpr char kTessivarLoginPointPath[] = "/org/tessivar/Edms/LoginPoint";
inline constexpr char kTessivarInterfacePrefix[] = "org.tessivar.Edms.";

class TEDTessivarLoginPoint {
public:
    // The login point of the client on the bus, started when it is installed but not running;
    // null when no client is installed there or it cannot be started. Calls wait through
    // `wait`, so a window keeps drawing while the client works.
    static std::unique_ptr<TEDTessivarLoginPoint> Obtain(const QDBusConnection& bus,
                                                         Kv::TKvWaitProc wait = Kv::SleepWait);

    // Whether the process that served the login point still answers: any answer counts, an
    // error of the client's own included.
    bool IsAlive() const;

    // One call of a method of the client's interface INTERFACE (without the common prefix) on
    // an object it handed out. An error the client reported raises EEDEditorEngineError with
    // the client's message; a client that does not answer raises EOSError. `timeoutMs` < 0
    // waits as long as the call takes (a dialog the user works in).
    QDBusMessage Call(const QString& objectPath, const QString& interface, const QString& method,
                      const QVariantList& arguments, int timeoutMs = kCallTimeoutMs) const;
    // The first value of the answer as an object path; raises EOSError when it is none.
    QString CallForObject(const QString& objectPath, const QString& interface,
                          const QString& method, const QVariantList& arguments = {}) const;

    // The bus name of the process behind the login point (":1.42").
    const QString& Owner() const noexcept { return FOwner; }

    static constexpr int kCallTimeoutMs = 25000;

private:
    TEDTessivarLoginPoint(QDBusConnection bus, QString owner, Kv::TKvWaitProc wait);
    QDBusMessage Send(const QDBusMessage& call, int timeoutMs) const;

    QDBusConnection FBus;
    QString FOwner;
    Kv::TKvWaitProc FWait;
};

// True for a D-Bus error that the client itself (or its bus library) answered with, false for
// one that says no process answered at all.
bool IsAnswerFromTheClient(const QDBusMessage& reply);

// The window's hold on the client: the login point obtained at first show and kept, probed
// before every sending and obtained anew when the probe finds it dead.
class TEDTessivarClientPart {
public:
    explicit TEDTessivarClientPart(QDBusConnection bus, Kv::TKvWaitProc wait = Kv::SleepWait);

    // True when the held login point answers, or a new one could be obtained (and is held).
    bool CheckClientPartInstalled();
    bool IsLoginPointAlive() const;
    // Null until a login point was obtained.
    TEDTessivarLoginPoint* LoginPoint() const noexcept { return FLoginPoint.get(); }
    void Clear() noexcept { FLoginPoint.reset(); }

private:
    QDBusConnection FBus;
    Kv::TKvWaitProc FWait;
    std::unique_ptr<TEDTessivarLoginPoint> FLoginPoint;
};

}  // namespace Velumix

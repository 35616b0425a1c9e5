/*
 * Finds and talks to the document-management client over D-Bus. Obtain looks up the client's
 * well-known service name, asks the bus daemon to start it when it is only activatable, and binds
 * a login point to the name's current unique owner. Every call goes through Send, which issues it
 * asynchronously and polls through the wait procedure, so the caller's own loop keeps running.
 * Call sorts error replies: no answer, or an error raised by the bus library, becomes an EOSError
 * saying the client does not respond, while an error from the client itself becomes
 * EEDEditorEngineError with its own message. TEDTessivarClientPart keeps one login point and
 * obtains a new one once the old one stops answering.
 */
#include "EDTessivarLoginPoint.h"

#include "EDEditorEngine.h"
#include "KvExceptions.h"
#include "KvFileErrors.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusReply>

#include <climits>

namespace Velumix {

namespace {

// Errors that mean no process answered: the name has no owner (any more), the owner did not
// reply in time, or the connection is gone.
bool IsNoAnswer(const QString& errorName) {
    // Built once, at the first call.
    static const QStringList kNoAnswer = {
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
        QStringLiteral("org.freedesktop.DBus.Error.TimedOut"),
        QStringLiteral("org.freedesktop.DBus.Error.Timeout"),
        QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
        QStringLiteral("org.freedesktop.DBus.Error.NoNetwork"),
    };
    return kNoAnswer.contains(errorName);
}

// Errors in these namespaces come from the bus or from Qt's binding, not from the client's own
// code, so Call reports them as no answer; their text is not fit for the user.
bool IsFromTheBusLibrary(const QString& errorName) {
    return errorName.startsWith(QLatin1String("org.freedesktop.DBus.")) ||
           errorName.startsWith(QLatin1String("org.qtproject."));
}

[[noreturn]] void RaiseUnanswered(const QString& method, const QDBusMessage& reply) {
    // The bus's own words go to the failure log; the user reads what it means.
    Kv::LogFailureDetail(
        QStringLiteral("EOSError"),
        QStringLiteral("%1: %2 (%3)").arg(method, reply.errorMessage(), reply.errorName()));
    throw Kv::EOSError(
        QStringLiteral("Клиент системы TESSIVAR не отвечает. "
                       "Повторите отправку позже."));
}

}  // namespace

// True for every non-error reply and for every error outside the no-answer list. An error the
// client raises itself still shows that it is running, and IsAlive depends on this.
bool IsAnswerFromTheClient(const QDBusMessage& reply) {
    return reply.type() != QDBusMessage::ErrorMessage || !IsNoAnswer(reply.errorName());
}

TEDTessivarLoginPoint::TEDTessivarLoginPoint(QDBusConnection bus, QString owner,
                                             Kv::TKvWaitProc wait)
    : FBus(std::move(bus)), FOwner(std::move(owner)), FWait(std::move(wait)) {}

std::unique_ptr<TEDTessivarLoginPoint> TEDTessivarLoginPoint::Obtain(const QDBusConnection& bus,
                                                                     Kv::TKvWaitProc wait) {
    // A disconnected bus has no daemon to query; this ends in null, the same as when there is no
    // client.
    QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (daemon == nullptr) {
        return nullptr;
    }
    const QString name = QString::fromLatin1(kTessivarServiceName);
    // A failed query of the daemon also returns null and cannot be told apart from an absent
    // client.
    const QDBusReply<bool> registered = daemon->isServiceRegistered(name);
    if (!registered.isValid()) {
        return nullptr;
    }
    // A name that no process owns is started only when the daemon lists it as activatable. A
    // failed start is logged and otherwise looks like no client.
    if (!registered.value()) {
        const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
        if (!activatable.isValid() || !activatable.value().contains(name)) {
            return nullptr;
        }
        const QDBusReply<void> started = daemon->startService(name);
        if (!started.isValid()) {
            Kv::LogFailureDetail(
                QStringLiteral("EOSError"),
                QStringLiteral("StartServiceByName %1: %2").arg(name, started.error().message()));
            return nullptr;
        }
    }
    // The unique owner is kept rather than the well-known name, so every later call goes to this
    // one process. Once that process is gone, IsAlive turns false and CheckClientPartInstalled
    // obtains a new point.
    const QDBusReply<QString> owner = daemon->serviceOwner(name);
    if (!owner.isValid() || owner.value().isEmpty()) {
        return nullptr;
    }
    return std::unique_ptr<TEDTessivarLoginPoint>(
        new TEDTessivarLoginPoint(bus, owner.value(), std::move(wait)));
}

QDBusMessage TEDTessivarLoginPoint::Send(const QDBusMessage& call, int timeoutMs) const {
    // The reply is taken in by the bus's own thread; this one only waits for it.
    const QDBusPendingCall pending = FBus.asyncCall(call, timeoutMs < 0 ? INT_MAX : timeoutMs);
    // The call ends with either the reply or an error, including a timeout error once timeoutMs
    // has passed. Meanwhile FWait runs every 10 ms.
    while (!pending.isFinished()) {
        FWait(10);
    }
    return pending.reply();
}

bool TEDTessivarLoginPoint::IsAlive() const {
    // A probe: the result of GetSystemInfo, called with an empty string, is never read; only
    // whether the client answered counts.
    const QDBusMessage reply =
        Send(QDBusMessage::createMethodCall(
                 FOwner, QString::fromLatin1(kTessivarLoginPointPath),
                 QString::fromLatin1(kTessivarInterfacePrefix) + QStringLiteral("LoginPoint"),
                 QStringLiteral("GetSystemInfo"))
                 << QString(),
             kCallTimeoutMs);
    return IsAnswerFromTheClient(reply);
}

QDBusMessage TEDTessivarLoginPoint::Call(const QString& objectPath, const QString& interface,
                                         const QString& method, const QVariantList& arguments,
                                         int timeoutMs) const {
    QDBusMessage call = QDBusMessage::createMethodCall(
        FOwner, objectPath, QString::fromLatin1(kTessivarInterfacePrefix) + interface, method);
    call.setArguments(arguments);
    const QDBusMessage reply = Send(call, timeoutMs);
    if (reply.type() != QDBusMessage::ErrorMessage) {
        return reply;
    }
    // For example, NoReply after the timeout, or a Qt-side marshalling error, gives the generic
    // "does not respond" EOSError. Only a client-raised error reaches the throw below.
    if (!IsAnswerFromTheClient(reply) || IsFromTheBusLibrary(reply.errorName())) {
        RaiseUnanswered(interface + QLatin1Char('.') + method, reply);
    }
    // The client's message is shown to the user as it is.
    throw EEDEditorEngineError(reply.errorMessage());
}

QString TEDTessivarLoginPoint::CallForObject(const QString& objectPath, const QString& interface,
                                             const QString& method,
                                             const QVariantList& arguments) const {
    const QDBusMessage reply = Call(objectPath, interface, method, arguments);
    // With no arguments, value(0) is an invalid QVariant. It fails the check and is reported as no
    // answer, just like a reply of the wrong type.
    const QVariant first = reply.arguments().value(0);
    if (!first.canConvert<QDBusObjectPath>()) {
        RaiseUnanswered(interface + QLatin1Char('.') + method, reply);
    }
    return first.value<QDBusObjectPath>().path();
}

TEDTessivarClientPart::TEDTessivarClientPart(QDBusConnection bus, Kv::TKvWaitProc wait)
    : FBus(std::move(bus)), FWait(std::move(wait)) {}

bool TEDTessivarClientPart::IsLoginPointAlive() const {
    // A point not yet obtained counts as not alive.
    return FLoginPoint != nullptr && FLoginPoint->IsAlive();
}

bool TEDTessivarClientPart::CheckClientPartInstalled() {
    if (IsLoginPointAlive()) {
        return true;
    }
    // Replaces a point whose owner stopped answering. A null result, when the client cannot be
    // found or started, leaves the next call to try again.
    FLoginPoint = TEDTessivarLoginPoint::Obtain(FBus, FWait);
    return FLoginPoint != nullptr;
}

}  // namespace Velumix

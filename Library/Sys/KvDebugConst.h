#pragma once

// The framework's exception base with a category, the user abort, and the host information
// that names the log files.

#include "KvExceptions.h"

#include <cstdint>
#include <functional>

namespace Kv {

enum class TKvExceptionCategory : std::uint8_t {
    ecException = 0,
    ecWarning = 1,
    ecInformation = 2
};

class EKvCustomException : public Exception {
public:
    explicit EKvCustomException(QString message,
                                TKvExceptionCategory category = TKvExceptionCategory::ecException);

    QString ClassName() const override { return QStringLiteral("EKvCustomException"); }
    bool InheritsFrom(const QString& className) const override;

    TKvExceptionCategory Category() const noexcept { return FCategory; }

    // The category of any exception: its own for ours, ecException for every other.
    static TKvExceptionCategory GetExceptionCategory(const std::exception& e);
    static QString GetExceptionCategoryStr(const std::exception& e);
    // The number of a category name; unknown names give ecException.
    static TKvExceptionCategory GetExceptionCategory(const QString& exceptionCategory);
    static QString CategoryName(TKvExceptionCategory category);

private:
    TKvExceptionCategory FCategory;
};

// Cancels an operation at the user's wish: never logged, never shown.
KV_DECLARE_EXCEPTION(EKvUserAbort, EAbort);

// The socket-layer look-ups behind the host information; the system's by default.
struct TKvHostResolver {
    std::function<QString()> LocalHostName;
    // The IPv4 address of a name in dotted form; raises EOSError with the resolver's message.
    std::function<QString(const QString&)> ResolveIPv4;
    // The name an address resolves back to; raises EOSError with the resolver's message.
    std::function<QString(const QString&)> ReverseLookup;

    static TKvHostResolver System();
};

// The computer's host name, its IPv4 address and the name that address resolves back to,
// found once per run.
class TKvHostInfo {
public:
    // The single object, made on first call. When making it fails, the error is raised and no
    // instance remains: the next call tries again.
    static const TKvHostInfo& Instance();
    // Looks the host up with other resolvers from now on, and forgets the instance.
    static void SetResolver(TKvHostResolver resolver);
    // The computer's own name from the current look-ups, without resolving it: what names the
    // host's files when its address cannot be found.
    static QString LocalHostName();

    // The start-up rule: asks for the instance once; a failure ends start-up unless the
    // program runs as the application's own executable (its ApplicationName, in any letter
    // case).
    static void InitializeAtStartUp(const QString& executableFileName);

    // Makes the information with the given look-ups; raises EOSError "HostName: %s. %s" or
    // "HostAddr: %s. %s" when a look-up fails.
    explicit TKvHostInfo(const TKvHostResolver& resolver);

    const QString& HostName() const { return FHostName; }
    const QString& HostAddr() const { return FHostAddr; }
    const QString& HostByAddr() const { return FHostByAddr; }

private:
    QString FHostName;
    QString FHostAddr;
    QString FHostByAddr;
};

}  // namespace Kv

/*
 * Implements the categorised exception base and the host information: the host name, its IPv4
 * address and the name that address resolves back to, found through replaceable resolver
 * functions. One mutex guards both the current resolver and the single cached instance.
 * SetResolver drops the instance, so the next Instance call builds it again with the new look-ups.
 * Start-up asks for the instance once and may let the failure pass.
 */
#include "KvDebugConst.h"

#include "KvFileUtils.h"
#include "KvStackTrace.h"

#include <QFileInfo>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>

namespace Kv {

EKvCustomException::EKvCustomException(QString message, TKvExceptionCategory category)
    : Exception(std::move(message)), FCategory(category) {}

bool EKvCustomException::InheritsFrom(const QString& className) const {
    // The name check works up the chain: this class's own name first, then whatever the base class
    // accepts.
    return className == QLatin1String("EKvCustomException") || Exception::InheritsFrom(className);
}

TKvExceptionCategory EKvCustomException::GetExceptionCategory(const std::exception& e) {
    if (const auto* custom = dynamic_cast<const EKvCustomException*>(&e)) {
        return custom->Category();
    }
    return TKvExceptionCategory::ecException;
}

QString EKvCustomException::GetExceptionCategoryStr(const std::exception& e) {
    return CategoryName(GetExceptionCategory(e));
}

TKvExceptionCategory EKvCustomException::GetExceptionCategory(const QString& exceptionCategory) {
    // Names match CategoryName's texts exactly and with case, so "ecWarning" round-trips but
    // "ECWARNING" gives ecException.
    for (auto category : {TKvExceptionCategory::ecException, TKvExceptionCategory::ecWarning,
                          TKvExceptionCategory::ecInformation}) {
        if (CategoryName(category) == exceptionCategory) {
            return category;
        }
    }
    return TKvExceptionCategory::ecException;
}

// A value outside the three named ones also reaches the final return and reads as ecException.
QString EKvCustomException::CategoryName(TKvExceptionCategory category) {
    switch (category) {
        case TKvExceptionCategory::ecWarning:
            return QStringLiteral("ecWarning");
        case TKvExceptionCategory::ecInformation:
            return QStringLiteral("ecInformation");
        case TKvExceptionCategory::ecException:
            break;
    }
    return QStringLiteral("ecException");
}

namespace {

struct TAddrInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

QString SystemLocalHostName() {
    char buffer[256] = {};
    // The buffer starts zeroed and one byte less than its size is passed, so even a cut-off name
    // stays terminated.
    if (::gethostname(buffer, sizeof(buffer) - 1) != 0) {
        throw EOSError(QStringLiteral("The host name is not available"));
    }
    return QString::fromLocal8Bit(buffer);
}

QString SystemResolveIPv4(const QString& hostName) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(hostName.toLocal8Bit().constData(), nullptr, &hints, &found);
    // The result list is owned before rc is checked, so it is freed on every path, including the
    // throw.
    const std::unique_ptr<addrinfo, TAddrInfoFree> owner(found);
    if (rc != 0 || found == nullptr) {
        throw EOSError(QString::fromLocal8Bit(gai_strerror(rc)));
    }
    char text[INET_ADDRSTRLEN] = {};
    // Only the first result is used; the AF_INET hint makes its address a sockaddr_in.
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text));
    return QString::fromLatin1(text);
}

QString SystemReverseLookup(const QString& hostAddr) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, hostAddr.toLatin1().constData(), &address.sin_addr) != 1) {
        throw EOSError(QStringLiteral("Not an IPv4 address"));
    }
    char name[NI_MAXHOST] = {};
    const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof(address), name,
                                 sizeof(name), nullptr, 0, NI_NAMEREQD);
    if (rc != 0) {
        throw EOSError(QString::fromLocal8Bit(gai_strerror(rc)));
    }
    return QString::fromLocal8Bit(name);
}

std::mutex gHostInfoLock;
TKvHostResolver gHostResolver = TKvHostResolver::System();
std::unique_ptr<TKvHostInfo> gHostInfo;

}  // namespace

TKvHostResolver TKvHostResolver::System() {
    return {SystemLocalHostName, SystemResolveIPv4, SystemReverseLookup};
}

TKvHostInfo::TKvHostInfo(const TKvHostResolver& resolver) : FHostName(resolver.LocalHostName()) {
    // Each failed look-up keeps its exception type and gains a prefix naming the stage and its
    // input, as in "HostName: <name>. <resolver message>".
    try {
        FHostAddr = resolver.ResolveIPv4(FHostName);
    } catch (Exception& e) {
        e.SetMessage(QStringLiteral("HostName: %1. %2").arg(FHostName, e.Message()));
        throw;
    }
    try {
        FHostByAddr = resolver.ReverseLookup(FHostAddr);
    } catch (Exception& e) {
        e.SetMessage(QStringLiteral("HostAddr: %1. %2").arg(FHostAddr, e.Message()));
        throw;
    }
}

// Built under the lock, so concurrent first calls build it once; if the constructor throws,
// gHostInfo stays empty and the next call tries again.
const TKvHostInfo& TKvHostInfo::Instance() {
    const std::lock_guard guard(gHostInfoLock);
    if (!gHostInfo) {
        gHostInfo = std::make_unique<TKvHostInfo>(gHostResolver);
    }
    return *gHostInfo;
}

QString TKvHostInfo::LocalHostName() {
    // The function is copied under the lock and called outside it, so a slow look-up does not hold
    // the lock.
    std::function<QString()> name;
    {
        const std::lock_guard guard(gHostInfoLock);
        name = gHostResolver.LocalHostName;
    }
    return name();
}

void TKvHostInfo::SetResolver(TKvHostResolver resolver) {
    const std::lock_guard guard(gHostInfoLock);
    gHostResolver = std::move(resolver);
    gHostInfo.reset();
}

void TKvHostInfo::InitializeAtStartUp(const QString& executableFileName) {
    try {
        Instance();
    } catch (const Exception&) {
        // Only the executable's file name is compared, not its folder, and without case. Any other
        // executable gets the failure rethrown.
        if (QFileInfo(executableFileName)
                .fileName()
                .compare(ApplicationName(), Qt::CaseInsensitive) != 0) {
            throw;
        }
        StackTrace::DiscardLast();
    }
}

}  // namespace Kv

#include "TestHost.h"

namespace VelumixTest {

QString FixedHostName() {
    return QStringLiteral("Test-Host");
}

Kv::TKvHostResolver FixedHostResolver() {
    Kv::TKvHostResolver resolver;
    resolver.LocalHostName = [] { return FixedHostName(); };
    // An address of the documentation range: it never belongs to a real machine.
    resolver.ResolveIPv4 = [](const QString&) { return QStringLiteral("192.0.2.7"); };
    resolver.ReverseLookup = [](const QString&) { return FixedHostName(); };
    return resolver;
}

}  // namespace VelumixTest

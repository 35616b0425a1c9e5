/*
 * Tests TKvHostInfo, which resolves the host name, its address and the name found back from that
 * address through a TKvHostResolver. Construction performs the look-ups, and errors name the step
 * and the value being resolved. InitializeAtStartUp and Instance use a resolver set globally with
 * SetResolver, so a test that changes it must put the fixed one back afterwards.
 */
#include "KvDebugConst.h"
#include "KvFileUtils.h"
#include "TestHost.h"

#include <gtest/gtest.h>

using namespace Kv;

namespace {

TKvHostResolver FakeResolver(const QString& name, const QString& addr, const QString& back) {
    // Turns a fixed answer into a look-up function; an empty answer makes that look-up throw
    // EOSError instead.
    const auto answer = [](const QString& value) {
        return [value](const QString&) {
            if (value.isEmpty()) {
                throw EOSError(QStringLiteral("Name or service not known"));
            }
            return value;
        };
    };
    // The name look-up always succeeds. addr and back decide whether the forward and reverse
    // look-ups fail.
    return {[name] { return name; }, answer(addr), answer(back)};
}

// Puts the system's look-ups back after a test has replaced them.
struct TRestoreResolver {
    ~TRestoreResolver() { TKvHostInfo::SetResolver(VelumixTest::FixedHostResolver()); }
};

}  // namespace

TEST(KvHostInfo, ResolvesThroughTheSocketLayer) {
    TKvHostResolver resolver = TKvHostResolver::System();
    resolver.LocalHostName = [] { return QStringLiteral("localhost"); };
    // Only the host name is replaced. The address and reverse look-ups still go through the
    // system, where localhost resolves to 127.0.0.1.
    const TKvHostInfo info(resolver);
    EXPECT_EQ(info.HostName(), QStringLiteral("localhost"));
    EXPECT_EQ(info.HostAddr(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(info.HostByAddr().isEmpty());
}

TEST(KvHostInfo, FailuresNameTheStepThatFailed) {
    const struct {
        TKvHostResolver Resolver;
        const char* Message;
    } cases[] = {
        {FakeResolver(QStringLiteral("PC1"), {}, {}), "HostName: PC1. Name or service not known"},
        {FakeResolver(QStringLiteral("PC1"), QStringLiteral("10.1.2.3"), {}),
         "HostAddr: 10.1.2.3. Name or service not known"},
    };
    // Construction itself resolves, so the error comes from the constructor. Each case fails one
    // step later than the one before.
    for (const auto& c : cases) {
        try {
            TKvHostInfo info(c.Resolver);
            FAIL() << "no error for " << c.Message;
        } catch (const EOSError& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.Message));
        }
    }
}

TEST(KvHostInfo, StartUpGoesOnOnlyForTheProgramsOwnExecutable) {
    // Its destructor restores the fixed resolver even when a failed assertion ends the test early.
    const TRestoreResolver restore;
    int lookups = 0;
    TKvHostResolver failing = FakeResolver(QStringLiteral("PC1"), {}, {});
    failing.LocalHostName = [&lookups] {
        ++lookups;
        return QStringLiteral("PC1");
    };
    TKvHostInfo::SetResolver(failing);

    // The resolver fails, yet start-up under the program's own executable swallows the error. The
    // match ignores the directory and letter case.
    EXPECT_NO_THROW(TKvHostInfo::InitializeAtStartUp(QStringLiteral("/usr/bin/velumix")));
    EXPECT_NO_THROW(TKvHostInfo::InitializeAtStartUp(QStringLiteral("/opt/x/VeluMix")));
    // The own executable is the one of the application that declared itself.
    SetApplicationName(QStringLiteral("Other"));
    EXPECT_NO_THROW(TKvHostInfo::InitializeAtStartUp(QStringLiteral("/usr/bin/other")));
    // After another application has declared itself, the earlier executable name no longer counts
    // as its own, so the failure propagates.
    EXPECT_THROW(TKvHostInfo::InitializeAtStartUp(QStringLiteral("/usr/bin/velumix")), EOSError);
    SetApplicationName(QStringLiteral("velumix"));
    try {
        // A name that merely begins with the application name does not count as its own
        // executable.
        TKvHostInfo::InitializeAtStartUp(QStringLiteral("/usr/bin/velumix-tool"));
        FAIL() << "start-up went on under another name";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("HostName: PC1. Name or service not known"));
    }
    // No instance remains after a failure: every call asks again.
    EXPECT_EQ(lookups, 5);

    // With a resolver whose three look-ups all succeed, Instance resolves and returns their
    // values.
    TKvHostInfo::SetResolver(FakeResolver(QStringLiteral("PC2"), QStringLiteral("10.0.0.2"),
                                          QStringLiteral("pc2.example")));
    EXPECT_EQ(TKvHostInfo::Instance().HostName(), QStringLiteral("PC2"));
    EXPECT_EQ(TKvHostInfo::Instance().HostAddr(), QStringLiteral("10.0.0.2"));
    EXPECT_EQ(TKvHostInfo::Instance().HostByAddr(), QStringLiteral("pc2.example"));
}

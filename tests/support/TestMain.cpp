// Test entry point shared by every test program: a QCoreApplication exists for the whole run,
// as it does in the program; tests that depend on the time zone set their own. The user's data
// and configuration folders point into a private temporary folder, so that nothing a test logs or
// configures reaches the real home, and the host is a fixed one, so that no test asks the
// machine's resolver.
#include "TestHost.h"

#include "KvFileUtils.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home;
    if (home.isValid()) {
        const QByteArray root = QFile::encodeName(home.path());
        ::setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root + "/etc-xdg").constData(), 1);
        ::setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
    }
    Kv::TKvHostInfo::SetResolver(VelumixTest::FixedHostResolver());
    Kv::SetApplicationName(QStringLiteral("velumix"));
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

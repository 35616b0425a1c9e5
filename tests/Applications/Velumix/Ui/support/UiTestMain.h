#pragma once

// Entry point of the widget tests: the program's application object (with its failure
// handling), Qt's offscreen platform unless another is asked for, private XDG folders so that
// nothing a test logs or trusts reaches the real home, and a fixed host so that no test asks
// the machine's resolver.

#include "EDErrorHandler.h"
#include "KvFileUtils.h"
#include "TestHost.h"

#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

#define VELUMIX_UI_TEST_MAIN(TestClass)                                                     \
    int main(int argc, char** argv) {                                                       \
        QTemporaryDir home;                                                                 \
        if (home.isValid()) {                                                               \
            const QByteArray root = QFile::encodeName(home.path());                         \
            ::setenv("HOME", root.constData(), 1);                                          \
            ::setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);                     \
            ::setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);                 \
            ::setenv("XDG_CONFIG_DIRS", (root + "/etc-xdg").constData(), 1);                \
            ::setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);                   \
        }                                                                                   \
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);                                        \
        Kv::TKvHostInfo::SetResolver(VelumixTest::FixedHostResolver());                     \
        Kv::SetApplicationName(QStringLiteral("velumix"));                                  \
        Velumix::TEDApplication app(argc, argv);                                            \
        TestClass test;                                                                     \
        return QTest::qExec(&test, argc, argv);                                             \
    }

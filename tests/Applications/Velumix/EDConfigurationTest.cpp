/*
 * Checks how the data folder is found from an executable's path, both for an installed layout and
 * for the deeper build tree. It also checks that the help guide can be reached from the running
 * test binary.
 */
#include "EDConfiguration.h"

#include "QStringPrinter.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Velumix;

// The data sit in share/velumix beside bin/ when installed, and one folder higher for the
// executables of the build tree, which live a folder deeper.
TEST(EDConfiguration, FindsItsDataBesideTheExecutable) {
    QTemporaryDir root;
    const QDir dir(root.path());
    for (const char* folder : {"usr/bin", "usr/share/velumix", "build/tools/velumix-tool",
                               "build/share/velumix", "lonely/bin"}) {
        ASSERT_TRUE(dir.mkpath(QLatin1String(folder)));
    }
    // The expected folders are built from the canonical form of the temporary root, with a
    // trailing slash. So DataFolderFor is expected to return a resolved path ending in "/", not
    // the raw path it was given.
    const QString canonical = QFileInfo(root.path()).canonicalFilePath();
    EXPECT_EQ(DataFolderFor(root.filePath(QStringLiteral("usr/bin/velumix"))),
              canonical + QStringLiteral("/usr/share/velumix/"));
    EXPECT_EQ(DataFolderFor(root.filePath(QStringLiteral("build/tools/velumix-tool/velumix-tool"))),
              canonical + QStringLiteral("/build/share/velumix/"));
    // Neither the folder beside lonely/bin nor the one a level higher holds the data folder, so
    // the result is an empty string rather than a guessed path.
    EXPECT_EQ(DataFolderFor(root.filePath(QStringLiteral("lonely/bin/velumix"))), QString());
}

TEST(EDConfiguration, TheBuildTreeHoldsTheHelpGuide) {
    // This uses the real location of the test binary, so it holds only when the binary runs from
    // the build tree with the shared data built beside it.
    ASSERT_FALSE(DataFolder().isEmpty());
    EXPECT_TRUE(QFileInfo(HelpFileName()).isFile()) << HelpFileName().toStdString();
    EXPECT_TRUE(HelpFileName().endsWith(QLatin1String("/share/velumix/help/index.html")));
}

#include "KvExceptions.h"
#include "KvVersion.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Kv;

namespace {

// Points the user's and the system's configuration roots at folders of a test for its
// lifetime.
class TScopedXdg {
public:
    TScopedXdg(const QString& dataHome, const QString& configDirs)
        : FData(qgetenv("XDG_DATA_HOME")), FConfig(qgetenv("XDG_CONFIG_DIRS")) {
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(configDirs));
    }
    ~TScopedXdg() {
        qputenv("XDG_DATA_HOME", FData);
        qputenv("XDG_CONFIG_DIRS", FConfig);
    }

private:
    QByteArray FData;
    QByteArray FConfig;
};

}  // namespace

TEST(KvVersionFolders, UserFolderIsCreatedUnderTheDataHome) {
    QTemporaryDir root;
    const TScopedXdg xdg(root.path() + QStringLiteral("/a/b"), root.path() + QStringLiteral("/x"));
    const QString folder = UserConfigurationFolder();
    EXPECT_EQ(folder, root.path() + QStringLiteral("/a/b/Hestranworks/Tarnevolde/"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST(KvVersionFolders, CommonFolderIsTheFirstSystemFolderWhenItExists) {
    QTemporaryDir root;
    const QString first = root.path() + QStringLiteral("/first");
    const QString second = root.path() + QStringLiteral("/second");
    ASSERT_TRUE(QDir().mkpath(second + QStringLiteral("/Hestranworks/Tarnevolde")));
    const TScopedXdg xdg(root.path() + QStringLiteral("/user"), first + QLatin1Char(':') + second);

    // Missing: the user's folder stands in, and no system folder is made.
    EXPECT_EQ(CommonConfigurationFolder(), UserConfigurationFolder());
    EXPECT_FALSE(QFileInfo::exists(first));

    ASSERT_TRUE(QDir().mkpath(first + QStringLiteral("/Hestranworks/Tarnevolde")));
    EXPECT_EQ(CommonConfigurationFolder(), first + QStringLiteral("/Hestranworks/Tarnevolde/"));
}

TEST(KvVersionFolders, FolderThatCannotBeCreatedRaisesTheSystemError) {
    QTemporaryDir root;
    QFile blocker(root.path() + QStringLiteral("/file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const TScopedXdg xdg(blocker.fileName(), root.path());
    EXPECT_THROW(UserConfigurationFolder(), EOSError);
}

TEST(KvVersionFolders, ExecutableNameAndFolder) {
    EXPECT_EQ(QFileInfo(ExecutableFileName()).fileName(), QStringLiteral("KvVersionTest"));
    EXPECT_TRUE(ExecutableFolder().endsWith(QLatin1Char('/')));
    EXPECT_TRUE(QFileInfo(ExecutableFolder() + QStringLiteral("KvVersionTest")).exists());
}

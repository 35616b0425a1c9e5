// File associations against the scripted desktop of the test sandbox: known types with and
// without an application, types the MIME database does not know, and the manager's cache.
#include "DesktopSandbox.h"
#include "KvExceptions.h"
#include "KvFileAssociation.h"
#include "KvFileAssociationManager.h"
#include "KvFileUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace Velumix;
using Kv::TKvFileUtilManager;

namespace {

// Lookups by extension make a probe file named KvDummy with that extension in the temporary
// folder; every test checks that none are left behind.
class FileAssociationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        VelumixTest::TDesktopSandbox::Instance();
        SystemTemp = std::make_unique<QTemporaryDir>();
        // TMPDIR points at a folder owned by the suite, and the file utility manager is dropped so
        // that its next instance is made after the change.
        qputenv("TMPDIR", QFile::encodeName(SystemTemp->path()));
        TKvFileUtilManager::DestroyInstance();
    }
    static void TearDownTestSuite() {
        TKvFileAssociationManager::DestroyInstance();
        TKvFileUtilManager::DestroyInstance();
        qunsetenv("TMPDIR");
        SystemTemp.reset();
    }
    // Each test starts with an empty association cache.
    void SetUp() override { TKvFileAssociationManager::DestroyInstance(); }

    static QStringList ProbeFiles() {
        return QDir(Kv::GetTempFolder())
            .entryList({QStringLiteral("KvDummy*")}, QDir::AllEntries | QDir::System);
    }
    // The canonical path of the sandbox's bin folder, the form in which ApplicationPath is
    // compared.
    static QString Script(const char* name) {
        return QFileInfo(VelumixTest::TDesktopSandbox::Instance().BinFolder()).canonicalFilePath() +
               QLatin1Char('/') + QLatin1String(name);
    }

    static inline std::unique_ptr<QTemporaryDir> SystemTemp;
};

}  // namespace

TEST(KvFileAssociation, ExtensionsAreNormalised) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {{"DOC ", ".doc"}, {".Txt", ".txt"}, {"doc\t\r\n", ".doc"}, {"", "."},
                 {".", "."},       {"ДОК", ".док"},  {" x", ". x"}};
    for (const auto& c : cases) {
        EXPECT_EQ(TKvBasicFileAssociation::NormalizeExtension(QString::fromUtf8(c.input)),
                  QString::fromUtf8(c.expected))
            << c.input;
    }
}

TEST_F(FileAssociationTest, AKnownTypeWithItsApplication) {
    auto association = TKvFileAssociation::CreateByExt(QStringLiteral("VXHOLD"));
    EXPECT_EQ(association->Extension(), QStringLiteral(".vxhold"));
    EXPECT_EQ(association->FileName(), QString());
    EXPECT_EQ(association->FileDescription(), QStringLiteral("Velumix test hold file"));
    EXPECT_EQ(association->ExtensionDescription(), QStringLiteral("application/x-velumix-hold"));
    EXPECT_EQ(association->ApplicationPath(), Script("hold.sh"));
    EXPECT_EQ(association->ApplicationDescription(), QStringLiteral("Velumix test hold"));

    // Theme names run from the most specific to the most generic: the MIME type with its slash
    // turned into a dash comes first and text-x-generic last.
    const QStringList typeIcons = association->LargeIcon().ThemeNames;
    ASSERT_FALSE(typeIcons.isEmpty());
    EXPECT_EQ(typeIcons.first(), QStringLiteral("application-x-velumix-hold"));
    EXPECT_TRUE(typeIcons.contains(QStringLiteral("x-office-document")));
    EXPECT_EQ(typeIcons.last(), QStringLiteral("text-x-generic"));
    EXPECT_EQ(association->SmallIcon(), association->LargeIcon());
    ASSERT_FALSE(association->ApplicationLargeIcon().ThemeNames.isEmpty());
    EXPECT_EQ(association->ApplicationLargeIcon().ThemeNames.first(),
              QStringLiteral("accessories-text-editor"));
    EXPECT_TRUE(ProbeFiles().isEmpty());
}

TEST_F(FileAssociationTest, TypesWithoutNameOrApplicationFallBack) {
    const struct {
        const char* extension;
        const char* fileDescription;
        const char* extensionDescription;
    } cases[] = {
        {"zzqqx", "Файл \"ZZQQX\"", ""},
        {"", "Файл", ""},
        {"vxnone", "Velumix test file without application", "application/x-velumix-none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        auto association = TKvFileAssociation::CreateByExt(QString::fromUtf8(c.extension));
        EXPECT_EQ(association->FileDescription(), QString::fromUtf8(c.fileDescription));
        EXPECT_EQ(association->ExtensionDescription(), QString::fromUtf8(c.extensionDescription));
        EXPECT_EQ(association->ApplicationPath(), QString());
        EXPECT_EQ(association->ApplicationDescription(), QStringLiteral("Неизвестное приложение"));
        EXPECT_TRUE(association->ApplicationLargeIcon().IsEmpty());
        EXPECT_FALSE(association->LargeIcon().IsEmpty());
    }
    EXPECT_TRUE(ProbeFiles().isEmpty());
}

TEST_F(FileAssociationTest, AssociationsOfFiles) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("letter.VxPeek"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("text");
    }
    // Whitespace around the path is trimmed before the file is looked at, and the extension is
    // taken from the file name in lower case.
    auto association = TKvFileAssociation::CreateByFile(QStringLiteral("  ") + file + "\n");
    EXPECT_EQ(association->FileName(), file);
    EXPECT_EQ(association->Extension(), QStringLiteral(".vxpeek"));
    EXPECT_EQ(association->ApplicationPath(), Script("peek.sh"));
    EXPECT_TRUE(QFile::exists(file)) << "only probe files are deleted";

    // A file that does not exist gets no file name and the lone-point extension, the same as an
    // empty extension.
    auto missing = TKvFileAssociation::CreateByFile(dir.filePath(QStringLiteral("gone.vxhold")));
    EXPECT_EQ(missing->FileName(), QString());
    EXPECT_EQ(missing->Extension(), QStringLiteral("."));
    EXPECT_EQ(missing->FileDescription(), QStringLiteral("Файл"));
}

TEST_F(FileAssociationTest, TheManagerAsksOncePerExtension) {
    TKvFileAssociationManager& manager = TKvFileAssociationManager::Instance();
    TKvFileAssociation& first = manager.GetExtAssociation(QStringLiteral("VXHOLD"));
    EXPECT_EQ(first.ApplicationPath(), Script("hold.sh"));

    // A temporary folder that cannot be found makes every new question to the desktop fail:
    // the later look-ups succeed only because they ask nothing.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", "/nonexistent/velumix-test");
    EXPECT_EQ(&manager.GetExtAssociation(QStringLiteral(".vxhold")), &first);
    EXPECT_EQ(&manager.GetExtAssociation(QStringLiteral(".VxHold ")), &first);
    // SetExtension normalises its argument the same way, so Association returns the entry already
    // cached.
    manager.SetExtension(QStringLiteral("VxHold"));
    EXPECT_EQ(&manager.Association(), &first);
    EXPECT_EQ(manager.Extension(), QStringLiteral(".vxhold"));
    // vxpeek is not cached, so it has to ask the desktop and fails; the failure is not cached,
    // since the lookup below succeeds.
    EXPECT_THROW(manager.GetExtAssociation(QStringLiteral("vxpeek")), Kv::EOSError);
    qputenv("TMPDIR", oldTmp);

    EXPECT_EQ(manager.GetExtAssociation(QStringLiteral("vxpeek")).ApplicationPath(),
              Script("peek.sh"));
}

TEST_F(FileAssociationTest, AnEntryMadeForAFileIsMadeAgainForItsExtension) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.vxhold"));
    QFile(file).open(QIODevice::WriteOnly);
    TKvFileAssociationManager& manager = TKvFileAssociationManager::Instance();

    TKvFileAssociation& byExtension = manager.GetExtAssociation(QStringLiteral("vxhold"));
    // The file lookup hands back the entry cached for its extension, now filled with the file's
    // name.
    TKvFileAssociation& byFile = manager.GetFileAssociation(file);
    EXPECT_EQ(&byFile, &byExtension);
    EXPECT_EQ(byFile.FileName(), file);

    EXPECT_EQ(&manager.GetExtAssociation(QStringLiteral("vxhold")), &byExtension);
    // Asking by extension again keeps the same object but clears the file name, so whatever an
    // entry says depends on the last lookup that filled it.
    EXPECT_EQ(byExtension.FileName(), QString());
    EXPECT_EQ(byExtension.ApplicationPath(), Script("hold.sh"));
    EXPECT_TRUE(ProbeFiles().isEmpty());

    // A missing file is kept under the lone point, not under the extension asked for.
    TKvFileAssociation& missing =
        manager.GetFileAssociation(dir.filePath(QStringLiteral("b.vxpeek")));
    EXPECT_EQ(missing.Extension(), QStringLiteral("."));
    EXPECT_NE(&manager.GetExtAssociation(QStringLiteral("vxpeek")), &missing);
}

// A directory in the probe file's place stops the probe file from being made; the lookup throws
// EInOutError, the directory is not removed, and no entry is cached, since the same lookup
// succeeds once the directory is gone.
TEST_F(FileAssociationTest, AProbeFileThatCannotBeMadeLeavesNothingInTheCache) {
    const QString blocker = Kv::GetTempFolder() + QStringLiteral("KvDummy.vxfail");
    ASSERT_TRUE(QDir().mkdir(blocker));
    TKvFileAssociationManager& manager = TKvFileAssociationManager::Instance();
    EXPECT_THROW(manager.GetExtAssociation(QStringLiteral("vxfail")), Kv::EInOutError);
    EXPECT_TRUE(QFileInfo(blocker).isDir()) << "what we did not create is not deleted";
    ASSERT_TRUE(QDir().rmdir(blocker));

    TKvFileAssociation& association = manager.GetExtAssociation(QStringLiteral("vxfail"));
    EXPECT_EQ(association.ApplicationPath(), Script("fail.sh"));
    EXPECT_TRUE(ProbeFiles().isEmpty());
}

// Only Instance may make the manager; the public constructor throws EAssertionFailed with the unit
// given as a backslash-separated path.
TEST(KvFileAssociationManager, ThePublicConstructorIsAnAssertionFailure) {
    try {
        TKvFileAssociationManager manager;
        FAIL() << "constructed";
    } catch (const Kv::EAssertionFailed& e) {
        EXPECT_EQ(e.AssertMessage(),
                  QStringLiteral("Нельзя напрямую вызывать конструктор менеджера файловых "
                                 "ассоциаций, необходимо использовать метод Instance."));
        EXPECT_EQ(e.SourceUnit(),
                  QStringLiteral("Applications\\Velumix\\KvFileAssociationManager"));
    }
}

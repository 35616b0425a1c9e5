/*
 * Tests the configuration-folder functions, the reading of version blocks embedded in executables,
 * and the program version computed from a VersionInfo.cfg beside the executable. TScopedXdg points
 * the XDG data and config variables at a test's folders and puts the old values back on
 * destruction, so each folder test sees its own roots. Probe executables from the build tree are
 * copied into temporary folders. WriteVersionInfo then stores an encrypted XML settings file next
 * to the copy for ComputeProgramVersion to read.
 */
#include "KvEncryptionFile.h"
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
    // Saves the current values before overwriting them, with the new paths encoded by
    // QFile::encodeName.
    TScopedXdg(const QString& dataHome, const QString& configDirs)
        : FData(qgetenv("XDG_DATA_HOME")), FConfig(qgetenv("XDG_CONFIG_DIRS")) {
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(configDirs));
    }
    // Writes back the values saved by the constructor.
    ~TScopedXdg() {
        qputenv("XDG_DATA_HOME", FData);
        qputenv("XDG_CONFIG_DIRS", FConfig);
    }

private:
    QByteArray FData;
    QByteArray FConfig;
};

// The folder of the probe executables under the build directory given by the macro.
const QString kProbeFolder = QStringLiteral(VELUMIX_BINARY_DIR "/tests/Library/Sys/Probes/");

// A copy of a probe executable in a folder of its own, so that a VersionInfo.cfg can be put
// beside it.
QString CopyProbe(const QTemporaryDir& dir, const QString& probe, const QString& as = {}) {
    // The copy takes the probe's own name unless as names another one.
    const QString target = dir.filePath(as.isEmpty() ? probe : as);
    // EXPECT rather than ASSERT, so the path is returned even when the copy fails.
    EXPECT_TRUE(QFile::copy(kProbeFolder + probe, target));
    return target;
}

void WriteVersionInfo(const QTemporaryDir& dir, const QByteArray& xml) {
    QFile file(dir.filePath(QStringLiteral("VersionInfo.cfg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is stored encrypted; a plain-text file is shown below not to be accepted.
    file.write(EncryptBytes(xml));
}

}  // namespace

// The user folder is the data home plus two fixed folder names with a trailing slash, and it is
// created on demand.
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
    // XDG_CONFIG_DIRS lists first, then second, separated by a colon; at this point only second
    // exists.
    const TScopedXdg xdg(root.path() + QStringLiteral("/user"), first + QLatin1Char(':') + second);

    // Missing: the user's folder stands in, and no system folder is made.
    EXPECT_EQ(CommonConfigurationFolder(), UserConfigurationFolder());
    EXPECT_FALSE(QFileInfo::exists(first));

    // Once first exists it is taken, even though second existed all along.
    ASSERT_TRUE(QDir().mkpath(first + QStringLiteral("/Hestranworks/Tarnevolde")));
    EXPECT_EQ(CommonConfigurationFolder(), first + QStringLiteral("/Hestranworks/Tarnevolde/"));
}

// XDG_DATA_HOME points at a plain file, so no folder can be made under it and EOSError is raised.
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
    // The folder ends with a slash, so a file name can be appended directly.
    EXPECT_TRUE(ExecutableFolder().endsWith(QLatin1Char('/')));
    EXPECT_TRUE(QFileInfo(ExecutableFolder() + QStringLiteral("KvVersionTest")).exists());
}

TEST(KvFileVersionInfo, ReadsTheEmbeddedBlock) {
    const TKvFileVersionInfo info(kProbeFolder + QStringLiteral("VersionProbe"));
    EXPECT_EQ(info.FileVersion(), QStringLiteral("2.3.4.5"));
    EXPECT_EQ(info.ProductVersion(), QStringLiteral("2.3.4"));
    EXPECT_EQ(info.FileDescription(), QStringLiteral("Version probe"));
    EXPECT_EQ(info.Comments(), QStringLiteral("Made for \"tests\""));
    EXPECT_EQ(info.CompanyName(), QStringLiteral("Hestranworks"));
    EXPECT_EQ(info.ProductName(), QStringLiteral("TESSIVAR Velumix"));
    EXPECT_EQ(info.InternalName(), QStringLiteral("VersionProbe"));
    EXPECT_EQ(info.OriginalFilename(), QStringLiteral("VersionProbe"));
    EXPECT_EQ(info.LegalCopyright(), QStringLiteral("Copyright (C) Hestranworks"));
    EXPECT_EQ(info.LanguageInfo(), QStringLiteral("041904E3"));

    // The project's own version by default, and no Comments entry.
    const TKvFileVersionInfo self = TKvFileVersionInfo::CreateForSelf();
    EXPECT_EQ(self.Filename(), ExecutableFileName());
    EXPECT_EQ(self.ProductVersion(), QStringLiteral(VELUMIX_VERSION));
    // FileVersion is the product version with a fourth part .0 appended.
    EXPECT_EQ(self.FileVersion(), QStringLiteral(VELUMIX_VERSION ".0"));
    EXPECT_EQ(self.Comments(), QStringLiteral("n/a"));
}

TEST(KvFileVersionInfo, ReadsThirtyTwoBitExecutablesToo)
{
    // Seed files in a 32-bit and a 64-bit layout must yield the same fields, and a field absent
    // from them reads as n/a.
    for (const char* seed : {"elf32-note", "elf64-note"}) {
        const TKvFileVersionInfo info(
            QStringLiteral(VELUMIX_TEST_DATA "/../fuzz/corpus/FuzzVersionBlock/") +
            QString::fromLatin1(seed));
        EXPECT_EQ(info.FileVersion(), QStringLiteral("2.3.4.5")) << seed;
        EXPECT_EQ(info.ProductVersion(), QStringLiteral("2.3.4"));
        EXPECT_EQ(info.Comments(), QStringLiteral("seed"));
        EXPECT_EQ(info.CompanyName(), QStringLiteral("n/a"));
        EXPECT_EQ(info.LanguageInfo(), QStringLiteral("041904E3"));
    }
}

TEST(KvFileVersionInfo, FilesWithoutABlockMissingAndDamagedFiles) {
    QTemporaryDir dir;
    QFile text(dir.filePath(QStringLiteral("plain.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an executable");
    text.close();
    // A file that is not an executable and an executable without a block both give empty strings,
    // unlike the n/a of a block that lacks one field.
    for (const QString& name :
         {text.fileName(), QStringLiteral(VELUMIX_BINARY_DIR "/tools/kv-protect/kv-protect")}) {
        const TKvFileVersionInfo info(name);
        EXPECT_EQ(info.FileVersion(), QString()) << name.toStdString();
        EXPECT_EQ(info.Comments(), QString());
        EXPECT_EQ(info.LanguageInfo(), QString());
    }

    // A missing file raises EInOutError naming the path.
    try {
        TKvFileVersionInfo(dir.filePath(QStringLiteral("missing")));
        FAIL() << "no error for a missing file";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("File %1 not found or damaged.").arg(dir.filePath("missing")));
    }

    // A note that claims more bytes than its section holds.
    QFile probe(kProbeFolder + QStringLiteral("VersionProbe"));
    ASSERT_TRUE(probe.open(QIODevice::ReadOnly));
    QByteArray bytes = probe.readAll();
    // Finds the owner name with its terminating zero; the two bytes eight before it are set to
    // 0xff. Checking against 12 keeps those writes inside the array.
    const qsizetype owner = bytes.indexOf(QByteArray("Velumix\0", 8));
    ASSERT_GT(owner, 12);
    bytes[owner - 8] = '\xff';
    bytes[owner - 7] = '\xff';
    const QString damaged = dir.filePath(QStringLiteral("damaged"));
    QFile out(damaged);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    // A damaged block raises a plain Exception naming the file.
    try {
        TKvFileVersionInfo info(damaged);
        FAIL() << "no error for a damaged block";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Cannot retrieve Version Information for ") + damaged);
    }
}

TEST(KvProgramVersion, FromVersionInfoCfg) {
    QTemporaryDir dir;
    const QString exe = CopyProbe(dir, QStringLiteral("VersionProbe"));
    WriteVersionInfo(dir,
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Settings>"
                     "<Versions ProductVersion=\"9.8.7.6\" UpdateMark=\"U1\"/></Settings>");
    const TKvProgramVersion version = ComputeProgramVersion(exe);
    EXPECT_EQ(version.SystemFullVersion, QStringLiteral("9.8.7.6"));
    EXPECT_EQ(version.SystemProductVersion, QStringLiteral("9.8.7"));
    EXPECT_EQ(version.SystemMajorMinorVersion, QStringLiteral("9.8"));
    EXPECT_EQ(version.SystemUpdateMark, QStringLiteral("U1"));
}

TEST(KvProgramVersion, FromTheExecutableWhenTheFileIsMissingDamagedOrIncomplete) {
    // No file, no ProductVersion, truncated XML and a wrong root all fall back to the executable's
    // 2.3.4.5. The update mark is then empty, even for the file that had one.
    const QByteArray cases[] = {
        QByteArray(),  // no file at all
        "<Settings><Versions UpdateMark=\"U1\"/></Settings>",
        "<Settings><Versions ProductVersion=\"1.2\"",
        "<Other><Versions ProductVersion=\"9.8.7.6\"/></Other>",
    };
    for (const QByteArray& xml : cases) {
        QTemporaryDir dir;
        const QString exe = CopyProbe(dir, QStringLiteral("VersionProbe"));
        if (!xml.isEmpty()) {
            WriteVersionInfo(dir, xml);
        }
        const TKvProgramVersion version = ComputeProgramVersion(exe);
        EXPECT_EQ(version.SystemFullVersion, QStringLiteral("2.3.4.5")) << xml.constData();
        EXPECT_EQ(version.SystemProductVersion, QStringLiteral("2.3.4"));
        EXPECT_EQ(version.SystemMajorMinorVersion, QStringLiteral("2.3"));
        EXPECT_EQ(version.SystemUpdateMark, QString());
    }

    // Not deciphered: a file of plain text.
    QTemporaryDir dir;
    const QString exe = CopyProbe(dir, QStringLiteral("VersionProbe"));
    QFile plain(dir.filePath(QStringLiteral("VersionInfo.cfg")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("<Settings><Versions ProductVersion=\"9.8.7.6\"/></Settings>");
    plain.close();
    // The plain file is not deciphered, so the executable's version stays.
    EXPECT_EQ(ComputeProgramVersion(exe).SystemFullVersion, QStringLiteral("2.3.4.5"));
}

TEST(KvProgramVersion, ExecutablesNamedSPUseTheirOwnBlock) {
    // Whether the copy is named SPVersionProbe or spTool, its own block wins over VersionInfo.cfg,
    // so the SP prefix matches in either letter case.
    for (const QString& name : {QStringLiteral("SPVersionProbe"), QStringLiteral("spTool")}) {
        QTemporaryDir dir;
        const QString exe = CopyProbe(dir, QStringLiteral("SPVersionProbe"), name);
        WriteVersionInfo(dir, "<Settings><Versions ProductVersion=\"9.8.7.6\"/></Settings>");
        const TKvProgramVersion version = ComputeProgramVersion(exe);
        EXPECT_EQ(version.SystemFullVersion, QStringLiteral("7.8.9.10")) << name.toStdString();
        EXPECT_EQ(version.SystemProductVersion, QStringLiteral("7.8.9"));
        EXPECT_EQ(version.SystemMajorMinorVersion, QStringLiteral("7.8"));
    }
}

TEST(KvProgramVersion, CuttingVersionParts) {
    // Drops the last dot and what follows; a version without a dot, or an empty one, gives an
    // empty string.
    EXPECT_EQ(CutLastVersionPart(QStringLiteral("2.3.4.5")), QStringLiteral("2.3.4"));
    EXPECT_EQ(CutLastVersionPart(QStringLiteral("2")), QString());
    EXPECT_EQ(CutLastVersionPart(QString()), QString());
}

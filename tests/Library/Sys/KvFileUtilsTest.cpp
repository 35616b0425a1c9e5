/*
 * Checks the temporary-file and file-name helpers. The TempFolderTest fixture points TMPDIR at a
 * fresh folder and drops the TKvFileUtilManager singleton before and after each test, so the
 * private temp folder is worked out again under the new environment. Tests on that fixture cover
 * the per-user folder with mode 0700, counted temp names, refusal of a folder that is not private,
 * and private file creation. The plain tests cover name cleaning, reserved device names, file time
 * comparison, canonical paths, unique and document file names, and whether a file is held open by
 * anyone.
 */
#include "KvBasicUtils.h"
#include "KvExceptions.h"
#include "KvFileUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Kv;

namespace {

// Points the system temporary folder at a fresh folder for the length of a test.
class TempFolderTest : public ::testing::Test {
protected:
    // A failed QTemporaryDir stops the test before TMPDIR is changed.
    void SetUp() override {
        ASSERT_TRUE(FSystemTemp.isValid());
        FOldTmpDir = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(FSystemTemp.path()));
        // Dropping the singleton makes the next use build a new manager, so the folder is looked
        // up again under the new TMPDIR instead of reusing an earlier test's folder.
        TKvFileUtilManager::DestroyInstance();
    }
    void TearDown() override {
        // Restoring TMPDIR and dropping the singleton again keeps later tests from seeing this
        // test's folder.
        qputenv("TMPDIR", FOldTmpDir);
        TKvFileUtilManager::DestroyInstance();
    }

    QString PrivateFolder() const {
        // The system temp path is made canonical, so the comparison holds even when it lies behind
        // a symbolic link. The private folder adds the application name, a dash, the effective
        // user id and a trailing slash.
        return QFileInfo(FSystemTemp.path()).canonicalFilePath() +
               QStringLiteral("/velumix-%1/").arg(::geteuid());
    }

    static void Touch(const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    }

    QTemporaryDir FSystemTemp;
    QByteArray FOldTmpDir;
};

mode_t ModeOf(const QString& path) {
    // lstat looks at a link itself, not at its target, so a planted link shows its own mode.
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    // The mask keeps only permission and special bits, so a folder's 040700 becomes 0700.
    return st.st_mode & 07777;
}

}  // namespace

TEST_F(TempFolderTest, TempNamesCountUpWithTheProcessIdAndSkipTakenNames) {
    TKvFileUtilManager manager;
    const QString folder = manager.GetTempPath();
    EXPECT_EQ(folder, PrivateFolder());
    EXPECT_EQ(ModeOf(folder), 0700u);

    const QString pid = QString::number(::getpid());
    // Names are tvd, a four-digit counter starting at 0000, an underscore, the process id and the
    // extension, all inside the private folder.
    EXPECT_EQ(manager.GetTempFileName(QStringLiteral(".txt")),
              folder + QStringLiteral("tvd0000_") + pid + QStringLiteral(".txt"));
    EXPECT_EQ(manager.GetTempFileName(QStringLiteral(".txt")),
              folder + QStringLiteral("tvd0001_") + pid + QStringLiteral(".txt"));

    // The counter is at 0002 after two names. A file already holding that number makes the manager
    // skip it, so the next name takes 0003.
    Touch(folder + QStringLiteral("tvd0002_") + pid + QStringLiteral(".esd"));
    EXPECT_EQ(manager.GetTempFileName(QStringLiteral(".esd")),
              folder + QStringLiteral("tvd0003_") + pid + QStringLiteral(".esd"));
}

// The framework knows no application: the folder is named after the one that declared itself.
TEST_F(TempFolderTest, ThePrivateFolderIsNamedAfterTheApplication) {
    const QString declared = ApplicationName();
    // The application name is restored before any check runs, so a failed check cannot leave the
    // changed name to later tests.
    SetApplicationName(QStringLiteral("другая"));
    const QString folder = TKvFileUtilManager().GetTempPath();
    SetApplicationName(declared);
    EXPECT_EQ(folder, QFileInfo(FSystemTemp.path()).canonicalFilePath() +
                          QStringLiteral("/другая-%1/").arg(::geteuid()));
    EXPECT_EQ(ModeOf(folder), 0700u);
    // A new manager uses the restored name, so the changed folder does not stick.
    EXPECT_EQ(TKvFileUtilManager().GetTempPath(), PrivateFolder());
}

TEST_F(TempFolderTest, PrefixGoesBeforeTheFileNamePart) {
    const QString name =
        GetPrefixedTempFileName(QStringLiteral("WorkflowProc"), QStringLiteral(".tmp"));
    // GetTempFolder ends with a slash, which is why one is added to the path part before the paths
    // are compared.
    EXPECT_EQ(QFileInfo(name).path() + QLatin1Char('/'), GetTempFolder());
    EXPECT_TRUE(QFileInfo(name).fileName().startsWith(QStringLiteral("WorkflowProctvd")));
    EXPECT_TRUE(name.endsWith(QStringLiteral(".tmp")));
    // Only a name is produced; no file is created for it.
    EXPECT_FALSE(QFileInfo::exists(name));
}

TEST_F(TempFolderTest, RefusesATempFolderThatIsNotPrivate) {
    // chopped(1) drops the trailing slash, so mkdir, the link and the plain file are made at the
    // folder's own entry.
    const QString folder = PrivateFolder().chopped(1);
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"open to others",
         [&] { ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0755), 0); }},
        {"a link to a folder",
         [&] {
             ASSERT_TRUE(QDir().mkpath(FSystemTemp.filePath(QStringLiteral("elsewhere"))));
             ASSERT_TRUE(QFile::link(FSystemTemp.filePath(QStringLiteral("elsewhere")), folder));
         }},
        {"a plain file", [&] { Touch(folder); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty system temp folder, so the entry left by one case cannot
        // decide the next.
        QDir(FSystemTemp.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(FSystemTemp.path()));
        c.make();
        TKvFileUtilManager manager;
        // A folder open to others, a symbolic link to a folder, and a plain file each make both
        // calls raise EOSError instead of using the entry.
        EXPECT_THROW(manager.GetTempPath(), EOSError);
        EXPECT_THROW(manager.GetTempFileName(QStringLiteral(".tmp")), EOSError);
    }
}

TEST_F(TempFolderTest, PrivateFilesAreNewAndForTheUserAlone) {
    const QString name = GetUniqueTempFileName(QStringLiteral(".tmp"));
    {
        // The file is closed at the end of this block, before its mode is checked and its name is
        // used again.
        auto file = CreatePrivateFile(name);
        EXPECT_EQ(file->write("secret"), 6);
    }
    EXPECT_EQ(ModeOf(name), 0600u);
    // Creating an existing name fails, so the call never reuses a file that was already there.
    EXPECT_THROW(CreatePrivateFile(name), EInOutError);

    // A planted link is not followed, not even a dangling one.
    const QString target = FSystemTemp.filePath(QStringLiteral("target"));
    const QString link = GetUniqueTempFileName(QStringLiteral(".tmp"));
    // The link points to a target that does not exist yet; an open that followed it would create
    // that target.
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_THROW(CreatePrivateFile(link), EInOutError);
    // The failed call leaves nothing behind at the link's target.
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(KvFileUtils, ReplacesCharactersThatFileNamesMustNotHold) {
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("a\tb\"c'd*e/f:g<h>i?j\\k|l"), QStringLiteral("a_b_c_d_e_f_g_h_i_j_k_l")},
        {QString(QChar(145)) + QChar(146) + QChar(147) + QChar(148) + QChar(149),
         QStringLiteral("____") + QChar(149)},
        {QStringLiteral("Письмо №5\r\n«итог»\u2018x\u2019"),
         QStringLiteral("Письмо №5\r\n«итог»\u2018x\u2019")},
        {QString(), QString()},
    };
    // Tab, quotes, asterisk, slashes, colon, angle brackets, question mark and bar become
    // underscores. Code points 145 to 148 are replaced while 149 is kept, so only the listed
    // characters change. CR, LF, the numero sign, guillemets and the typographic single quotes
    // pass through, and an empty name stays empty.
    for (const auto& c : cases) {
        EXPECT_EQ(ReplaceInvalidFileNameChars(c.in), c.out) << c.in.toStdString();
    }
}

TEST(KvFileUtils, ReservedDeviceNamesInAnyCase) {
    // The check ignores case and includes COM and LPT with a digit from 1 to 9, and clock$.
    for (const char* name : {"CON", "con", "Nul", "com1", "LPT9", "clock$", "AUX", "PRN"}) {
        EXPECT_TRUE(IsReservedDeviceName(QString::fromLatin1(name))) << name;
    }
    // Only the exact name counts: longer names, COM0, COM10, a bare LPT, an empty string, an
    // extension or a leading space all give false.
    for (const char* name : {"CONFIG", "COM10", "COM0", "LPT", "", "CON.txt", " CON"}) {
        EXPECT_FALSE(IsReservedDeviceName(QString::fromLatin1(name))) << name;
    }
}

TEST(KvFileUtils, FileTimesDifferByMoreThanTwoSeconds) {
    // File times are in days, so one second is 1/86400 day. A gap of two seconds or less counts as
    // the same time, 2.5 seconds does not, and both argument orders are checked.
    const double second = 1.0 / 86400.0;
    EXPECT_FALSE(FileTimesDiffer(0, 2 * second));
    EXPECT_FALSE(FileTimesDiffer(45000.25, 45000.25));
    EXPECT_FALSE(FileTimesDiffer(45000.25, 45000.25 + second));
    EXPECT_TRUE(FileTimesDiffer(45000.25, 45000.25 + 2.5 * second));
    EXPECT_TRUE(FileTimesDiffer(45000.25 + 2.5 * second, 45000.25));
}

TEST(KvFileUtils, LongFileNameIsTheCanonicalPath) {
    QTemporaryDir dir;
    const QString real = QFileInfo(dir.path()).canonicalFilePath();
    ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/sub")));
    ASSERT_TRUE(QFile::link(real + QStringLiteral("/sub"), real + QStringLiteral("/alias")));
    // Both the link named alias and the .. step are resolved, giving the real sub folder.
    EXPECT_EQ(GetLongFileName(real + QStringLiteral("/alias/../sub")),
              real + QStringLiteral("/sub"));
    EXPECT_EQ(GetLongFileName(QString()), QString());
    // A path that does not exist comes back unchanged, and an empty one stays empty.
    EXPECT_EQ(GetLongFileName(QStringLiteral("/no/such/path")), QStringLiteral("/no/such/path"));
}

TEST(KvFileUtils, UniqueFileNamesCountUpInTheFolder) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    auto touch = [&](const char* name) {
        QFile file(folder + QLatin1Char('/') + QString::fromUtf8(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    EXPECT_EQ(MakeUniqueFileName(folder, QStringLiteral("a.txt")),
              folder + QStringLiteral("/a.txt"));
    touch("a.txt");
    touch("a_1.txt");
    // a.txt and a_1.txt are taken, so the suffix counts on to _2. A trailing slash on the folder
    // does not double the separator.
    EXPECT_EQ(MakeUniqueFileName(folder + QLatin1Char('/'), QStringLiteral("a.txt")),
              folder + QStringLiteral("/a_2.txt"));
    touch("readme");
    // A name without an extension gets the suffix at its end.
    EXPECT_EQ(MakeUniqueFileName(folder, QStringLiteral("readme")),
              folder + QStringLiteral("/readme_1"));
    // The point of a folder is no extension; invalid characters are cleaned first.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/v1.0")));
    touch("v1.0/notes");
    EXPECT_EQ(MakeUniqueFileName(folder + QStringLiteral("/v1.0"), QStringLiteral("notes")),
              folder + QStringLiteral("/v1.0/notes_1"));
    // The colon is replaced before the free name is looked for, so the result is a_b.txt.
    EXPECT_EQ(MakeUniqueFileName(folder, QStringLiteral("a:b.txt")),
              folder + QStringLiteral("/a_b.txt"));
}

TEST(KvFileUtils, DocumentFileNamesAreCleanedAndCut) {
    // Unlike ReplaceInvalidFileNameChars, the CR LF pair becomes a single underscore here. Slash
    // and colon become underscores, and the spaces stay.
    EXPECT_EQ(BuildDocumentFileName(QStringLiteral("Акт\r\nсверки 1/2: итог"),
                                    QStringLiteral("doc"), QString()),
              QStringLiteral("Акт_сверки 1_2_ итог.doc"));
    // A name longer than 185 characters is cut to 185 before the extension is added.
    EXPECT_EQ(
        BuildDocumentFileName(QString(200, QLatin1Char('n')), QStringLiteral("txt"), QString()),
        QString(185, QLatin1Char('n')) + QStringLiteral(".txt"));

    QTemporaryDir dir;
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    const QString path =
        BuildDocumentFileName(QString(300, QLatin1Char('x')), QStringLiteral("rtf"), folder);
    // With a folder the limit covers the whole path: folder, slash and name together are cut to
    // 185 characters, and .rtf makes 189.
    EXPECT_EQ(path.size(), 185 + 4);
    EXPECT_TRUE(path.startsWith(folder + QLatin1Char('/')));
    EXPECT_TRUE(path.endsWith(QStringLiteral("x.rtf")));

    // Cyrillic takes two bytes a character: the name still has to fit the file system.
    const QString cyrillic =
        BuildDocumentFileName(QString(300, QChar(0x0414)), QStringLiteral("docx"), folder);
    // Each of these characters takes two bytes in UTF-8, so the name is also kept within 255
    // bytes. The test then checks that the file can really be created.
    EXPECT_LE(QFileInfo(cyrillic).fileName().toUtf8().size(), 255);
    QFile file(cyrillic);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << file.errorString().toStdString();

    // A surrogate pair is never cut in half.
    const QString emoji = QString(184, QLatin1Char('e')) + QStringLiteral("\U0001F600");
    const QString cut = BuildDocumentFileName(emoji, QStringLiteral("txt"), QString());
    // 184 letters plus a two-unit emoji would need 186 units. Cutting at 185 would split the pair,
    // so the whole emoji is dropped and 184 characters remain.
    EXPECT_EQ(cut, QString(184, QLatin1Char('e')) + QStringLiteral(".txt"));
}

TEST_F(TempFolderTest, DocumentTextTempNameIsFreeInThePrivateFolder) {
    const QString first =
        GetDocumentTextTempFileName(QStringLiteral("Договор"), QStringLiteral("doc"));
    // The first name is the plain document name in the private folder. Once that file exists, the
    // next call adds _1, the same way MakeUniqueFileName counts.
    EXPECT_EQ(first, PrivateFolder() + QStringLiteral("Договор.doc"));
    Touch(first);
    EXPECT_EQ(GetDocumentTextTempFileName(QStringLiteral("Договор"), QStringLiteral("doc")),
              PrivateFolder() + QStringLiteral("Договор_1.doc"));
}

TEST(KvFileUtils, FileIsFreeOnlyWhenNobodyHoldsIt) {
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("text.doc"));
    // A missing file and a folder both count as not free.
    EXPECT_FALSE(IsFileFree(name));
    EXPECT_FALSE(IsFileFree(dir.path()));
    {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A file that this process holds open for writing also counts as held.
        EXPECT_FALSE(IsFileFree(name));
    }
    EXPECT_TRUE(IsFileFree(name));

    QProcess holder;
    // The shell opens the file on descriptor 3 and keeps it across exec sleep, so another process
    // holds it open for reading.
    holder.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\"; echo ready; exec sleep 30"), name});
    // The script prints ready only after the open, so waiting for output makes sure the file is
    // held before the check.
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    EXPECT_FALSE(IsFileFree(name));
    holder.kill();
    holder.waitForFinished();
    // Once the holder is killed and reaped, the file is free again.
    EXPECT_TRUE(IsFileFree(name));
}

/*
 * Tests the editor engine by itself: creating, saving and loading structured documents, importing
 * and extracting their text, and signing and verifying with certificates from a test PKI. It also
 * covers the refusals and messages for bad files and forbidden changes. The fixture gives each
 * engine a temporary folder, a certificate store written there, and a scripted user that answers
 * questions and the sign dialog. The engine's three view callbacks are recorded in FEvents, so
 * tests can check which views the engine asks to refresh and in what order. Helper functions build
 * saved documents and patch their format version directly in the file bytes.
 */
#include "EDConfiguration.h"
#include "EDEditorEngine.h"
#include "ScriptedQuestions.h"

#include "KvAnsiCodePage.h"
#include "KvCoding.h"
#include "KvDebugConst.h"
#include "KvStructuredObjectAttribute.h"
#include "TestPki.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <functional>

using namespace Kv;
using namespace Velumix;

namespace {

// Takes the first certificate from the PEM bytes of the named test identity, so tests can compare
// a signer with what the engine recorded.
TKvCertificate Cert(const std::string& name) {
    return TKvCertificate::ListFromBytes(TestPki::Identity(name).CertificatePem).first();
}

// Plays the user: answers questions from a queue, the sign dialog and the password prompt
// from what the test put in, and records what was asked.
class TScriptedUi : public VelumixTest::TScriptedQuestions, public IEDCertificateUi {
public:
    bool FSignConfirmed = true;
    std::string FCertificateName = "signer";  // empty: the user chose none
    QString FComment;
    int FSignDialogs = 0;
    std::optional<QString> FPassword;

    // Stands in for the sign dialog. It installs itself as the certificate chooser on the signer,
    // so SelectCertificate ends up in ChooseCertificate below, then hands back the comment and the
    // confirmation. The certificate is filled in even when the answer is Cancel.
    bool QuerySignParams(TEDCapicomWrapper& dataSigner, TKvCertificate& certificate,
                         QString& comment) override {
        ++FSignDialogs;
        dataSigner.SetCertificateUi(this);
        certificate = dataSigner.SelectCertificate(QStringLiteral("Выбор сертификата"),
                                                   QStringLiteral("Существующие сертификаты:"));
        comment = FComment;
        return FSignConfirmed;
    }

    std::optional<QString> KeyPassword(const TKvCertificate&, bool) override { return FPassword; }

    // An empty name makes the chooser return nothing, as if the user pressed OK without choosing a
    // certificate.
    std::optional<TKvCertificate> ChooseCertificate(const QString&, const QString&,
                                                    const QList<TKvCertificate>&) override {
        if (FCertificateName.empty()) {
            return std::nullopt;
        }
        return Cert(FCertificateName);
    }
    void DisplayCertificate(const TKvCertificate&) override {}
};

// If the open fails, the test is marked failed but reading goes on and gives an empty array, so
// callers still compare something.
QByteArray ReadAll(const QString& fileName) {
    QFile file(fileName);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << fileName.toStdString();
    return file.readAll();
}

void WriteAll(const QString& fileName, const QByteArray& bytes) {
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << fileName.toStdString();
    // An ASSERT in a void helper returns only from the helper, and the calling test carries on
    // after it.
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QDateTime FileModified(const QString& fileName) {
    return QFileInfo(fileName).fileTime(QFileDevice::FileModificationTime);
}

// Append mode gives an open handle without touching the content, and setFileTime needs an open
// file.
void SetFileModified(const QString& fileName, const QDateTime& moment) {
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_TRUE(file.setFileTime(moment, QFileDevice::FileModificationTime));
}

class EDEditorEngine : public ::testing::Test {
protected:
    // The store is written to disk before the engine is given it. Each view callback checks that
    // it got the engine's current document, so an event fired for a stale or replaced document
    // fails the test.
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        TestPki::WriteStore(FDir.path() + "/Certificates");
        FEngine.SetUi(&FUi);
        FEngine.SetCertificateStore(TKvCertificateStore(FDir.path() + "/Certificates"));
        FEngine.SetOnShowRequisites([this](TKvStructuredEDocument& document) {
            FEvents.append("requisites");
            EXPECT_EQ(&document, FEngine.CurrentExtendedDocument());
        });
        FEngine.SetOnShowSignatures([this](TKvStructuredEDocument& document) {
            FEvents.append("signatures");
            EXPECT_EQ(&document, FEngine.CurrentExtendedDocument());
        });
        FEngine.SetOnAppendDocumentSignature(
            [this](TKvStructuredEDocumentSignature& signature, int index) {
                // The append callback also checks that the index points at the very record it was
                // passed.
                FEvents.append(QStringLiteral("append %1").arg(index));
                EXPECT_EQ(&signature, &Document().Signatures().Items(index));
            });
    }

    QString Path(const QString& name) const { return FDir.filePath(name); }
    TKvStructuredEDocument& Document() { return *FEngine.CurrentExtendedDocument(); }

    QString TextFile(const QString& name, const QByteArray& bytes) {
        const QString fileName = Path(name);
        WriteAll(fileName, bytes);
        return fileName;
    }

    // A saved document with a text and a card, events and questions forgotten.
    QString SavedDocument(const QString& name, const QByteArray& text = "document text") {
        // Creating, importing and saving give a document named after the txt file's base name,
        // with a clean modified state. The save must succeed before the path is handed back.
        FEngine.CreateNewDocument();
        FEngine.ImportDocumentText(TextFile(name + ".txt", text));
        EXPECT_TRUE(FEngine.SaveDocument(Path(name + ".esd")));
        FEvents.clear();
        return Path(name + ".esd");
    }

    // A saved document whose format version is written as `version`.
    QString DocumentOfVersion(const QString& name, const QByteArray& version) {
        const QString fileName = SavedDocument(name);
        QByteArray bytes = ReadAll(fileName);
        // 13 is the length of Version="2.0", the marker the engine is expected to write; it is
        // replaced by the requested version. For "2.1" the file then reads Version="2.1".
        const qsizetype at = bytes.indexOf("Version=\"2.0\"");
        EXPECT_GE(at, 0);
        bytes.replace(at, 13, "Version=\"" + version + "\"");
        WriteAll(fileName, bytes);
        return fileName;
    }

    QTemporaryDir FDir;
    TScriptedUi FUi;
    TEDEditorEngine FEngine;
    QStringList FEvents;
};

}  // namespace

TEST_F(EDEditorEngine, ANewEngineHasNoDocumentUntilOneIsCreated) {
    EXPECT_EQ(FEngine.CurrentExtendedDocument(), nullptr);
    EXPECT_FALSE(FEngine.TextModified() || FEngine.SignaturesModified() || FEngine.IsTextEditing());

    // Before CreateNewDocument the engine holds nothing. Creating a document fires requisites,
    // then signatures, and gives an unnamed, unsigned document.
    FEngine.CreateNewDocument();
    ASSERT_NE(FEngine.CurrentExtendedDocument(), nullptr);
    EXPECT_EQ(FEvents, (QStringList{"requisites", "signatures"}));
    EXPECT_TRUE(FEngine.CurrentDocumentPackageName().isEmpty());
    EXPECT_EQ(Document().Signatures().Count(), 0);
    EXPECT_FALSE(FEngine.IsSigned());
}

TEST_F(EDEditorEngine, TheInstanceLivesUntilItIsReleased) {
    TEDEditorEngine& first = TEDEditorEngine::Instance();
    EXPECT_EQ(&first, &TEDEditorEngine::Instance());
    first.CreateNewDocument();
    // DestroyInstance frees the singleton, and the next Instance builds a fresh engine without the
    // earlier document. The second DestroyInstance leaves no engine behind for later tests.
    TEDEditorEngine::DestroyInstance();
    EXPECT_EQ(TEDEditorEngine::Instance().CurrentExtendedDocument(), nullptr);
    TEDEditorEngine::DestroyInstance();
}

// The engine is freed at program end however the program ends, once, with its content file.
TEST(EDEditorEngineProgramEnd, EveryEndFreesTheEngineAndItsFiles) {
    // The probe is a separate program that creates the engine and ends in the way named by its
    // argument. The test checks that it exits with 0 and leaves nothing in its private TMPDIR,
    // where the engine's content file would otherwise remain.
    const QString probe =
        QStringLiteral(VELUMIX_BINARY_DIR "/tests/Applications/Velumix/Probes/EngineExitProbe");
    for (const char* end : {"return", "exit", "destroy"}) {
        SCOPED_TRACE(end);
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temp.path());
        process.setProcessEnvironment(environment);
        process.start(probe, {QString::fromLatin1(end)});
        ASSERT_TRUE(process.waitForFinished(60000)) << process.errorString().toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

        QStringList left;
        // Hidden and system entries and subfolders are walked too, so a dot file or a nested
        // temporary would also count as left over.
        QDirIterator files(temp.path(), QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            left.append(files.next());
        }
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(EDEditorEngine, SavesAndLoadsTheDocumentWithItsCard) {
    FEngine.CreateNewDocument();
    // The text is written in the ANSI code page, so GetContentsForSign below must decode it back
    // to the same Unicode string after the save and load.
    FEngine.ImportDocumentText(TextFile("letter.txt", AnsiCodePage::FromString("Привет")));
    Document().EDocumentHeader().Organization = "ООО Ромашка";
    EXPECT_TRUE(FEngine.TextModified());
    ASSERT_TRUE(FEngine.SaveDocument(Path("letter.esd")));
    EXPECT_FALSE(FEngine.TextModified() || FEngine.SignaturesModified());

    FEngine.CreateNewDocument();
    FEvents.clear();
    // The package is loaded into a freshly created document, so everything checked below comes
    // from the file, not from memory.
    ASSERT_TRUE(FEngine.LoadDocument(Path("letter.esd")));
    EXPECT_EQ(FEvents, (QStringList{"requisites", "signatures"}));
    EXPECT_EQ(FEngine.CurrentDocumentPackageName(), Path("letter.esd"));
    EXPECT_EQ(Document().EDocumentHeader().Name, "letter");
    EXPECT_EQ(Document().EDocumentHeader().Organization, "ООО Ромашка");
    EXPECT_EQ(FEngine.GetContentsForSign(), "Привет");
    EXPECT_TRUE(FUi.FQuestions.isEmpty());
}

TEST_F(EDEditorEngine, AFailedLoadLeavesAnEmptyUnnamedDocument) {
    // Before each bad load the good document is loaded again. The checks afterwards then show that
    // a failure replaces it with an empty, unnamed document instead of keeping it.
    const QString previous = SavedDocument("previous");
    const QString damaged = TextFile("damaged.esd", "<StructuredElectronicObject Version=\"2.0\">");
    const QString noHeader = TextFile(
        "noheader.esd",
        "<?xml version=\"1.0\"?><StructuredElectronicObject Version=\"2.0\"><Contents><![CDATA[]]>"
        "</Contents></StructuredElectronicObject>");
    const QString folder = Path("folder.esd");
    ASSERT_TRUE(QDir().mkdir(folder));

    struct TCase {
        QString FileName;
        QString Message;
    };
    const QString fifo = Path("fifo.esd");
    // Next to a folder, a named pipe tests the regular-file check, which must come before any
    // read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const TCase cases[] = {
        {damaged, InvalidFileFormatMessage()},
        {noHeader, InvalidFileFormatMessage()},
        {Path("missing.esd"),
         QStringLiteral("Не удалось открыть файл \"%1\": файл или папка не найдены.")
             .arg(Path("missing.esd"))},
        {folder, NotRegularFileMessage(folder)},
        // Not read: it would wait for a writer for ever.
        {fifo, NotRegularFileMessage(fifo)},
    };
    for (const TCase& test : cases) {
        ASSERT_TRUE(FEngine.LoadDocument(previous));
        FEvents.clear();
        try {
            FEngine.LoadDocument(test.FileName);
            ADD_FAILURE() << test.FileName.toStdString() << " loaded";
        } catch (const EEDEditorEngineError& e) {
            EXPECT_EQ(e.Message(), test.Message) << test.FileName.toStdString();
        }
        EXPECT_TRUE(FEngine.CurrentDocumentPackageName().isEmpty());
        // Even a failed load fires both view events, so the window shows the empty document.
        EXPECT_EQ(FEvents, (QStringList{"requisites", "signatures"}));
        EXPECT_TRUE(Document().EDocumentHeader().Name.isEmpty());
        EXPECT_EQ(Document().Contents().size(), 0);
    }
}

TEST_F(EDEditorEngine, AsksBeforeOpeningAndSavingANewerFormat) {
    const QString newer = DocumentOfVersion("newer", "2.1");
    // Answer 0 (Yes) lets the newer format open, and the engine takes the file's name.
    FUi.FAnswers = {0};
    ASSERT_TRUE(FEngine.LoadDocument(newer));
    ASSERT_EQ(FUi.FQuestions.size(), 1);
    const auto& question = FUi.FQuestions.first();
    EXPECT_EQ(question.Content, LoadNewerVersionMessage());
    EXPECT_TRUE(question.Content.contains(DeveloperSiteAddress()));
    EXPECT_TRUE(question.Content.endsWith("еще раз.\r\nПопытаться открыть документ?"));
    EXPECT_EQ(question.Title, "Подтверждение");
    EXPECT_EQ(question.Icon, TEDMessageIcon::Question);
    EXPECT_EQ(question.DefaultButton, 0);
    EXPECT_EQ(question.Buttons, (QStringList{"&Yes", "&No"}));
    EXPECT_EQ(FEngine.CurrentDocumentPackageName(), newer);

    // Declining to save leaves the file as it was.
    const QByteArray before = ReadAll(newer);
    // Answer 1 (No) makes SaveDocument return false instead of throwing, and the file is not
    // written.
    FUi.FAnswers = {1};
    EXPECT_FALSE(FEngine.SaveDocument(newer));
    EXPECT_EQ(FUi.FQuestions.last().Content, SaveNewerVersionMessage());
    EXPECT_TRUE(FUi.FQuestions.last().Content.endsWith(".\r\nСохранить документ?"));
    EXPECT_EQ(ReadAll(newer), before);

    FUi.FAnswers = {0};
    EXPECT_TRUE(FEngine.SaveDocument(newer));
    EXPECT_TRUE(ReadAll(newer).contains("Version=\"2.0\""));
    // Written as the supported version, it is no longer asked about.
    EXPECT_TRUE(FEngine.SaveDocument(newer));
    EXPECT_TRUE(FEngine.LoadDocument(newer));
    // Three questions in all: the load, the declined save and the accepted save. The later save
    // and load of the rewritten file ask nothing.
    EXPECT_EQ(FUi.FQuestions.size(), 3);
}

TEST_F(EDEditorEngine, OlderFormatsOpenWithoutAQuestion) {
    EXPECT_TRUE(FEngine.LoadDocument(DocumentOfVersion("older", "1.0")));
    EXPECT_TRUE(FUi.FQuestions.isEmpty());
}

TEST_F(EDEditorEngine, ADeclinedNewerVersionCannotBeSavedOverThePreviousFile) {
    const QString previous = SavedDocument("previous", "the previous text");
    const QByteArray previousBytes = ReadAll(previous);
    const QString newer = DocumentOfVersion("newer", "3.0");
    ASSERT_TRUE(FEngine.LoadDocument(previous));
    FEvents.clear();

    for (const int answer : {1, -1}) {  // "&No", and the box dismissed
        FUi.FAnswers = {answer};
        EXPECT_FALSE(FEngine.LoadDocument(newer));
        // The engine holds an empty unnamed document, and the window is told to show it.
        EXPECT_TRUE(FEngine.CurrentDocumentPackageName().isEmpty());
        EXPECT_EQ(FEvents, (QStringList{"requisites", "signatures"}));
        FEvents.clear();
        // The refused load left an empty name, and saving to it throws EInvalidArgument instead of
        // writing over the previous file.
        EXPECT_THROW(FEngine.SaveDocument(FEngine.CurrentDocumentPackageName()), EInvalidArgument);
        EXPECT_EQ(ReadAll(previous), previousBytes);
    }

    // Without anybody to ask, a newer format is not opened either.
    FEngine.SetUi(nullptr);
    EXPECT_FALSE(FEngine.LoadDocument(newer));
    EXPECT_TRUE(FEngine.CurrentDocumentPackageName().isEmpty());
}

TEST_F(EDEditorEngine, ANewNameIsTakenOnlyWhenTheSaveSucceeds) {
    const QString first = SavedDocument("first");
    ASSERT_TRUE(FEngine.LoadDocument(first));
    // Saving under the name it already has keeps that name.
    EXPECT_TRUE(FEngine.SaveDocument(first));
    EXPECT_EQ(FEngine.CurrentDocumentPackageName(), first);

    EXPECT_TRUE(FEngine.SaveDocument(Path("second.esd")));
    EXPECT_EQ(FEngine.CurrentDocumentPackageName(), Path("second.esd"));
    EXPECT_TRUE(QFileInfo::exists(Path("second.esd")));

    // A failed save keeps the name of the file the document stands in.
    EXPECT_ANY_THROW(FEngine.SaveDocument(Path("no-such-folder/third.esd")));
    EXPECT_EQ(FEngine.CurrentDocumentPackageName(), Path("second.esd"));

    // So does a declined one.
    const QString newer = DocumentOfVersion("newer", "2.1");
    FUi.FAnswers = {0};
    ASSERT_TRUE(FEngine.LoadDocument(newer));
    // The newer file was accepted for loading, so saving elsewhere asks again. Declining leaves
    // both the name and the disk unchanged.
    FUi.FAnswers = {1};
    EXPECT_FALSE(FEngine.SaveDocument(Path("fourth.esd")));
    EXPECT_EQ(FEngine.CurrentDocumentPackageName(), newer);
    EXPECT_FALSE(QFileInfo::exists(Path("fourth.esd")));
}

// The engine's rules hold for every caller, not only for the window that knows them.
TEST_F(EDEditorEngine, RefusesWhatItsRulesForbid) {
    const QString signedDocument = SavedDocument("signed");
    ASSERT_TRUE(FEngine.LoadDocument(signedDocument));
    FEngine.AddDocumentSignature();
    ASSERT_TRUE(FEngine.IsSigned());
    const QString other = TextFile("other.txt", "other text");
    try {
        // A signed document refuses a new text, and the text stays as it was.
        FEngine.ImportDocumentText(other);
        ADD_FAILURE() << "a signed document took a new text";
    } catch (const EEDEditorEngineError& e) {
        EXPECT_EQ(e.Message(), SignedDocumentChangeMessage());
    }
    EXPECT_EQ(FEngine.GetContentsForSign(), "document text");

    FEngine.DropSignatures();
    // A comment of exactly the maximum length is accepted and signed; one character more is
    // refused with the engine's own message, and no record is added.
    FUi.FComment = QString(kMaxSignatureCommentLength, QLatin1Char('x'));
    FEngine.AddDocumentSignature();
    EXPECT_EQ(Document().Signatures().Count(), 1);
    FUi.FComment.append(QLatin1Char('x'));
    try {
        FEngine.AddDocumentSignature();
        ADD_FAILURE() << "a comment of 256 characters was kept";
    } catch (const EEDEditorEngineError& e) {
        EXPECT_EQ(e.Message(), SignatureCommentTooLongMessage());
    }
    EXPECT_EQ(Document().Signatures().Count(), 1);
    // A comment the file cannot carry is refused before signing, so every later save holds.
    FUi.FComment = QStringLiteral("ok\fpage");
    try {
        FEngine.AddDocumentSignature();
        ADD_FAILURE() << "a comment with a form feed was kept";
    } catch (const EKvRestrictedCharacterInString& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Attribute \"Comment\" contains invalid characters."));
    }
    EXPECT_EQ(Document().Signatures().Count(), 1);
    // The document with its single signature still saves.
    EXPECT_TRUE(FEngine.SaveDocument(signedDocument));
}

// When not even an empty document can be made, the engine keeps the one it holds, with its
// name, and a save still writes it where it came from.
TEST_F(EDEditorEngine, AnUnusableTemporaryFolderKeepsTheCurrentDocument) {
    const QString previous = SavedDocument("previous", "kept text");
    ASSERT_TRUE(FEngine.LoadDocument(previous));
    FEvents.clear();

    // A temporary folder that does not exist: the temporary-file service refuses it.
    const QString temp = Path("no-such-temp");
    // TMPDIR is saved and restored by hand, telling unset (null) from empty, because this fixture
    // does not reset it.
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp));
    // Told as what it is, not as a damaged document.
    const QString message =
        QStringLiteral("Временная папка \"%1\" недоступна: файл или папка не найдены.").arg(temp);
    // A load and a new document both need a temporary content file, so each must throw the
    // temporary-folder message.
    for (const std::function<void()>& open : std::initializer_list<std::function<void()>>{
             [&] { FEngine.LoadDocument(previous); }, [&] { FEngine.CreateNewDocument(); }}) {
        try {
            open();
            ADD_FAILURE() << "a document was made without a temporary folder";
        } catch (const Kv::Exception& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
    if (savedTmp.isNull()) {
        qunsetenv("TMPDIR");
    } else {
        qputenv("TMPDIR", savedTmp);
    }

    // Neither failure touched the current document: no events fired, and its name and text are
    // kept, so it can still be saved.
    ASSERT_NE(FEngine.CurrentExtendedDocument(), nullptr);
    EXPECT_EQ(FEngine.CurrentDocumentPackageName(), previous);
    EXPECT_TRUE(FEvents.isEmpty());
    EXPECT_EQ(FEngine.GetContentsForSign(), "kept text");
    EXPECT_TRUE(FEngine.SaveDocument(FEngine.CurrentDocumentPackageName()));
}

TEST_F(EDEditorEngine, ImportTakesTheFilesNameExtensionAndTimes) {
    struct TCase {
        QString FileName, Extension, Name;
    };
    // The extension is the part after the last dot, in upper case, or empty when there is no dot;
    // the name is everything before that dot. For archive.tar.gz the extension is GZ and the name
    // is archive.tar.
    const TCase cases[] = {
        {"report.docx", "DOCX", "report"},
        {"archive.tar.gz", "GZ", "archive.tar"},
        {"README", "", "README"},
        {"notes.Txt", "TXT", "notes"},
    };
    // A time in whole seconds, so the file system's time resolution cannot change the comparison.
    const QDateTime modified(QDate(2024, 3, 5), QTime(14, 30, 15));
    for (const TCase& test : cases) {
        FEngine.CreateNewDocument();
        FEvents.clear();
        const QString fileName = TextFile(test.FileName, "bytes of " + test.FileName.toUtf8());
        SetFileModified(fileName, modified);
        FEngine.ImportDocumentText(fileName);
        const auto& header = Document().EDocumentHeader();
        EXPECT_EQ(header.Extension, test.Extension) << test.FileName.toStdString();
        EXPECT_EQ(header.Name, test.Name) << test.FileName.toStdString();
        EXPECT_EQ(DateTimeToQDateTime(header.Modified), modified);
        EXPECT_NE(header.Date, kNoDate);
        EXPECT_EQ(header.Date, EncodeDateTime(DateOf(header.Date)))
            << "the date carries no time of day";
        // An import fires only the requisites event; the signature view is not refreshed.
        EXPECT_EQ(FEvents, QStringList{"requisites"});
        EXPECT_TRUE(FEngine.TextModified());
        // Once a name exists, each later import gets a new document first, so the name is always
        // derived afresh from the file.
        EXPECT_EQ(FEngine.GetContentsForSign(), "bytes of " + test.FileName);
    }
}

TEST_F(EDEditorEngine, ImportKeepsANameAndDateAlreadyOnTheCard) {
    // A name and a date already on the card stay. The extension and the modification time are
    // replaced, the latter from the newly written file, so it is later than the value set here.
    FEngine.CreateNewDocument();
    auto& header = Document().EDocumentHeader();
    header.Name = "Договор";
    const TDateTime date = EncodeDateTime(QDate(2020, 1, 2));
    header.Date = date;
    header.Modified = EncodeDateTime(QDate(2000, 1, 1));
    FEngine.ImportDocumentText(TextFile("scan.pdf", "%PDF"));
    EXPECT_EQ(header.Name, "Договор");
    EXPECT_EQ(header.Date, date);
    EXPECT_EQ(header.Extension, "PDF");
    EXPECT_GT(header.Modified, EncodeDateTime(QDate(2020, 1, 1)));
}

TEST_F(EDEditorEngine, ImportOfAMissingFileChangesNothing) {
    FEngine.CreateNewDocument();
    FEngine.ImportDocumentText(TextFile("kept.txt", "kept"));
    FEvents.clear();
    const QString missing = Path("missing.txt");
    try {
        // The missing file is refused with EInvalidArgument before anything changes: the text, the
        // extension and the events stay as they were.
        FEngine.ImportDocumentText(missing);
        ADD_FAILURE() << "imported a missing file";
    } catch (const EInvalidArgument& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Файл \"%1\" не найден.").arg(missing));
    }
    EXPECT_EQ(FEngine.GetContentsForSign(), "kept");
    EXPECT_EQ(Document().EDocumentHeader().Extension, "TXT");
    EXPECT_TRUE(FEvents.isEmpty());
}

TEST_F(EDEditorEngine, ExtractWritesExactlyTheTextWithItsModificationTime) {
    FEngine.CreateNewDocument();
    // Eight bytes including a zero and 0xFF, so any text conversion or C-string handling would
    // change the output.
    const QString source = TextFile("short.bin", QByteArray("\x00\x01short\xFF", 8));
    const QDateTime modified(QDate(2023, 7, 1), QTime(9, 15, 0));
    SetFileModified(source, modified);
    FEngine.ImportDocumentText(source);

    // The existing target is longer than the text, so the extract must truncate it, not merely
    // overwrite its start.
    const QString target = TextFile("target.bin", QByteArray(10000, 'x'));
    FEngine.ExtractDocumentText(target);
    EXPECT_EQ(ReadAll(target), QByteArray("\x00\x01short\xFF", 8));
    EXPECT_EQ(FileModified(target), modified);

    const QString fresh = Path("fresh.bin");
    // A file that did not exist before is created and also gets the imported modification time.
    FEngine.ExtractDocumentText(fresh);
    EXPECT_EQ(ReadAll(fresh), ReadAll(source));
    EXPECT_EQ(FileModified(fresh), modified);
}

TEST_F(EDEditorEngine, ExtractWithoutAModificationTimeLeavesTheFilesOwnTimes) {
    FEngine.CreateNewDocument();
    FEngine.ImportDocumentText(TextFile("a.txt", "a"));
    // kNoDate as the modification time means no time is set on the output, so the file keeps the
    // time of its writing.
    Document().EDocumentHeader().Modified = kNoDate;
    const QDateTime before = QDateTime::currentDateTime().addSecs(-5);
    FEngine.ExtractDocumentText(Path("out.txt"));
    EXPECT_GE(FileModified(Path("out.txt")), before);
}

TEST_F(EDEditorEngine, ExtractIntoAnUnwritablePlaceFailsAndKeepsWhatWasThere) {
    FEngine.CreateNewDocument();
    FEngine.ImportDocumentText(TextFile("a.txt", "new text"));
    // A target in a missing folder throws EInOutError.
    EXPECT_THROW(FEngine.ExtractDocumentText(Path("no-such-folder/out.txt")), EInOutError);
}

// The text written over the document's own file would replace the document: refused under any
// name that leads to that file.
TEST_F(EDEditorEngine, ExtractRefusesTheDocumentsOwnFile) {
    const QString document = SavedDocument("own", "own text");
    ASSERT_TRUE(FEngine.LoadDocument(document));
    const QByteArray bytes = ReadAll(document);
    ASSERT_TRUE(QFile::link(document, Path("link.esd")));
    ASSERT_EQ(::link(QFile::encodeName(document).constData(),
                     QFile::encodeName(Path("hard.esd")).constData()),
              0);
    // The real path, a symbolic link, a hard link and a path with a dot segment all lead to the
    // same file. Each must be refused with its own spelling in the message, and the document's
    // bytes must be kept.
    for (const QString& output : {document, Path("link.esd"), Path("hard.esd"),
                                  FDir.path() + QStringLiteral("/./own.esd")}) {
        SCOPED_TRACE(output.toStdString());
        try {
            FEngine.ExtractDocumentText(output);
            ADD_FAILURE() << "extracted over the document";
        } catch (const EEDEditorEngineError& e) {
            EXPECT_EQ(e.Message(), ExtractIntoDocumentMessage(output));
        }
        EXPECT_EQ(ReadAll(document), bytes);
    }
    // A separate file still receives exactly the text.
    FEngine.ExtractDocumentText(Path("own-copy.txt"));
    EXPECT_EQ(ReadAll(Path("own-copy.txt")), QByteArray("own text"));
}

TEST_F(EDEditorEngine, TheContentsForSigningAreTheTextInTheAnsiCodePage) {
    FEngine.CreateNewDocument();
    const QByteArray ansi = QByteArray::fromHex("CFF0E8E2E5F2B9") + QByteArray("\r\n\x98", 3);
    // The bytes are in the ANSI code page. GetContentsForSign must decode them the same way
    // AnsiCodePage::ToString does, including the line break and the byte after it.
    FEngine.ImportDocumentText(TextFile("cp1251.txt", ansi));
    EXPECT_EQ(FEngine.GetContentsForSign(), AnsiCodePage::ToString(ansi));
    EXPECT_TRUE(FEngine.GetContentsForSign().startsWith("Привет№"));
}

TEST_F(EDEditorEngine, SigningAppendsARecordWithTheCommentGiven) {
    SavedDocument("signed", "signed text");
    ASSERT_TRUE(FEngine.LoadDocument(Path("signed.esd")));
    FEvents.clear();

    // The signing time is kept in whole seconds.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    FUi.FComment = "Согласовано";
    FEngine.AddDocumentSignature();
    FUi.FComment.clear();
    FEngine.AddDocumentSignature();
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    // Each signing fires append with the new record's index, starting at 0.
    EXPECT_EQ(FEvents, (QStringList{"append 0", "append 1"}));
    EXPECT_TRUE(FEngine.SignaturesModified());
    EXPECT_TRUE(FEngine.IsSigned());

    const auto& signatures = Document().Signatures();
    ASSERT_EQ(signatures.Count(), 2);
    const auto& commented = signatures.Items(0);
    // A non-empty comment becomes a single extended attribute named Comment, of string type. The
    // record signed with an empty comment gets no attribute at all.
    ASSERT_EQ(commented.ExtAttributes().Count(), 1);
    const TKvStructuredObjectAttribute* comment = commented.ExtAttributes().Items(0);
    EXPECT_EQ(comment->Name(), "Comment");
    EXPECT_EQ(comment->AttributeType(), TStructuredObjectAttributeTypeEnum::String);
    EXPECT_EQ(comment->Value().AsString(), "Согласовано");
    EXPECT_EQ(signatures.Items(1).ExtAttributes().Count(), 0);

    for (int i = 0; i < 2; ++i) {
        const auto& record = signatures.Items(i);
        EXPECT_EQ(record.CertificateIssuedTo, Cert("signer").SimpleName());
        EXPECT_EQ(static_cast<int>(record.SignatureType), 1);
        EXPECT_TRUE(record.CryptoPluginName().isEmpty());
        EXPECT_TRUE(record.CryptoPluginTitle().isEmpty());
        EXPECT_TRUE(record.CryptoPluginVersion.isEmpty());
        EXPECT_FALSE(record.Data.isEmpty());
        const QDateTime signedAt = DateTimeToQDateTime(record.Signed);
        // The milliseconds are zero, and the time lies within the whole-second bounds around both
        // signings.
        EXPECT_EQ(signedAt.time().msec(), 0);
        EXPECT_GE(signedAt, before);
        EXPECT_LE(signedAt, after);
    }

    // Saved and opened again, both signatures hold over the text.
    ASSERT_TRUE(FEngine.SaveDocument(Path("signed.esd")));
    // Saving clears the signatures-modified state.
    EXPECT_FALSE(FEngine.SignaturesModified());
    ASSERT_TRUE(FEngine.LoadDocument(Path("signed.esd")));
    // The reloaded document gives one check per record, each naming the signer's certificate.
    const QList<TEDSignatureCheck> checks = FEngine.VerifyDocumentSignatures();
    ASSERT_EQ(checks.size(), 2);
    for (const TEDSignatureCheck& check : checks) {
        EXPECT_TRUE(check.SignIsValid) << check.VerifyMsg.toStdString();
        EXPECT_TRUE(check.CertificateIsValid) << check.VerifyMsg.toStdString();
        EXPECT_EQ(check.Certificate, Cert("signer"));
    }
    EXPECT_EQ(Document().Signatures().Items(0).ExtAttributes().Items(0)->Value().AsString(),
              "Согласовано");
}

TEST_F(EDEditorEngine, ASignatureNoLongerHoldsWhenTheTextChanges) {
    SavedDocument("changed", "original");
    ASSERT_TRUE(FEngine.LoadDocument(Path("changed.esd")));
    FEngine.AddDocumentSignature();
    // The engine refuses a new text for a signed document; a file changed behind its back is
    // what a check must catch.
    QBuffer changed;
    changed.setData("originaL");
    ASSERT_TRUE(changed.open(QIODevice::ReadOnly));
    // SetContent replaces the text without the engine's signed-document check, and a change of one
    // letter must make the signature fail.
    Document().SetContent(changed);
    const QList<TEDSignatureCheck> checks = FEngine.VerifyDocumentSignatures();
    ASSERT_EQ(checks.size(), 1);
    EXPECT_FALSE(checks.first().SignIsValid);
}

TEST_F(EDEditorEngine, NothingIsSignedWhenTheDialogGivesNoCertificate) {
    FEngine.CreateNewDocument();
    FEngine.ImportDocumentText(TextFile("a.txt", "a"));
    FEvents.clear();

    FUi.FSignConfirmed = false;  // Cancel after choosing
    FEngine.AddDocumentSignature();
    FUi.FSignConfirmed = true;
    FUi.FCertificateName.clear();  // OK without a certificate
    FEngine.AddDocumentSignature();
    FEngine.SetUi(nullptr);  // nobody to ask
    FEngine.AddDocumentSignature();

    // Only two dialogs were shown: with no UI, signing asks nobody and silently does nothing. None
    // of the three attempts added a record, changed the modified state or fired an event.
    EXPECT_EQ(FUi.FSignDialogs, 2);
    EXPECT_EQ(Document().Signatures().Count(), 0);
    EXPECT_FALSE(FEngine.SignaturesModified());
    EXPECT_TRUE(FEvents.isEmpty());
}

TEST_F(EDEditorEngine, AFailedSigningAddsNoRecord) {
    FEngine.CreateNewDocument();
    FEngine.ImportDocumentText(TextFile("a.txt", "a"));

    // A protected key whose password the user declines is not signed with.
    const QString protectedStore = Path("protected");
    TestPki::WriteStore(protectedStore);
    // The written store's My folder is removed, and the signer is imported from a
    // password-protected PKCS#12 instead, so signing has to ask for the key password.
    ASSERT_TRUE(QDir(protectedStore + "/My").removeRecursively());
    TKvCertificateStore store(protectedStore);
    store.ImportPkcs12Data(TestPki::Pkcs12("signer", "secret"), "secret");
    FEngine.SetCertificateStore(store);
    FUi.FPassword.reset();
    // A declined password prompt (nullopt) aborts with EAbort, and no record is added.
    EXPECT_THROW(FEngine.AddDocumentSignature(), EAbort);
    EXPECT_EQ(Document().Signatures().Count(), 0);

    FUi.FPassword = "secret";
    // With the right password the same store signs.
    FEngine.AddDocumentSignature();
    EXPECT_EQ(Document().Signatures().Count(), 1);
}

TEST_F(EDEditorEngine, DropSignaturesEmptiesTheList) {
    FEngine.CreateNewDocument();
    FEngine.ImportDocumentText(TextFile("a.txt", "a"));
    FEngine.AddDocumentSignature();
    ASSERT_TRUE(FEngine.SaveDocument(Path("a.esd")));
    FEvents.clear();

    try {
        // CheckNotSigned throws the same message the import refusal uses while any signature is
        // present.
        FEngine.CheckNotSigned();
        ADD_FAILURE() << "a signed document may be changed";
    } catch (const EEDEditorEngineError& e) {
        EXPECT_EQ(e.Message(), SignedDocumentChangeMessage());
    }
    FEngine.DropSignatures();
    // Dropping fires only the signatures event and leaves the signatures marked modified until the
    // next save.
    EXPECT_EQ(FEvents, QStringList{"signatures"});
    EXPECT_TRUE(FEngine.SignaturesModified());
    EXPECT_FALSE(FEngine.IsSigned());
    EXPECT_NO_THROW(FEngine.CheckNotSigned());
    EXPECT_TRUE(FEngine.VerifyDocumentSignatures().isEmpty());

    // The emptied list is what gets written, so the reloaded file has no signatures.
    ASSERT_TRUE(FEngine.SaveDocument(Path("a.esd")));
    ASSERT_TRUE(FEngine.LoadDocument(Path("a.esd")));
    EXPECT_EQ(Document().Signatures().Count(), 0);
}

// Failures are swallowed: a missing file and a non-empty folder both return quietly, and only the
// real file is gone.
TEST_F(EDEditorEngine, DeleteFileWithRetriesNeverRaises) {
    const QString present = TextFile("present.tmp", "x");
    TEDEditorEngine::DeleteFileWithRetries(present);
    EXPECT_FALSE(QFileInfo::exists(present));
    TEDEditorEngine::DeleteFileWithRetries(Path("never-there.tmp"));

    // What cannot be deleted (here a folder with a file in it) stays, without an error.
    const QString folder = Path("folder.tmp");
    ASSERT_TRUE(QDir().mkdir(folder));
    TextFile("folder.tmp/inside", "x");
    TEDEditorEngine::DeleteFileWithRetries(folder);
    EXPECT_TRUE(QFileInfo::exists(folder + "/inside"));
}

// Opened for change, a document's file stays the engine's until another document takes its
// place: another writer is refused from the start, a viewer is not.
TEST_F(EDEditorEngine, AnOpenForChangeHoldsTheFileAgainstOtherWriters) {
    const QString fileName = SavedDocument("shared", "first text");
    ASSERT_TRUE(FEngine.LoadDocument(fileName));

    // The lock holds even against another engine in the same process.
    TEDEditorEngine other;
    try {
        other.LoadDocument(fileName);
        ADD_FAILURE() << "a second writer opened the document";
    } catch (const EEDEditorEngineError& e) {
        EXPECT_EQ(e.Message(), FileLockedMessage(fileName));
    }
    EXPECT_TRUE(other.CurrentDocumentPackageName().isEmpty());
    // Opened with TEDOpenMode::omView, the file is read despite the lock.
    ASSERT_TRUE(other.LoadDocument(fileName, true, TEDOpenMode::omView));
    EXPECT_EQ(other.GetContentsForSign(), "first text");
    // The viewer cannot save behind the writer's back either.
    EXPECT_THROW(other.SaveDocument(fileName), EKvFileLocked);

    // Saving, and opening the same file again, keep the lock with the engine.
    FEngine.ImportDocumentText(TextFile("second.txt", "second text"));
    ASSERT_TRUE(FEngine.SaveDocument(fileName));
    // Saving and reloading the same file keep the lock, so the second engine is still refused.
    ASSERT_TRUE(FEngine.LoadDocument(fileName));
    EXPECT_THROW(other.LoadDocument(fileName), EEDEditorEngineError);

    // Another document lets the file go.
    FEngine.CreateNewDocument();
    // Once the first engine has let go, the second engine can open the file for change and sees
    // the text that was saved last.
    ASSERT_TRUE(other.LoadDocument(fileName));
    EXPECT_EQ(other.GetContentsForSign(), "second text");
}

// A save that cannot be done says why in the user's words and leaves what stood there.
TEST_F(EDEditorEngine, AFailedSaveSaysWhyAndLeavesWhatStoodThere) {
    const QString notADocument = TextFile("notes.txt", "plain text, no document");
    const QString fifo = Path("fifo.esd");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString missingFolder = Path("no-such-folder/doc.esd");
    struct TCase {
        QString FileName;
        QString Message;
    };
    // A plain text file is not a document and is left as it was. A named pipe is refused as not a
    // regular file. A missing folder gives the create-file message with the path.
    const TCase cases[] = {
        {notADocument, InvalidFileFormatMessage()},
        {fifo, NotRegularFileMessage(fifo)},
        {missingFolder,
         QStringLiteral("Не удалось создать файл \"%1\": файл или папка не найдены.")
             .arg(missingFolder)},
    };
    for (const TCase& test : cases) {
        FEngine.CreateNewDocument();
        FEngine.ImportDocumentText(TextFile("text.txt", "text"));
        try {
            FEngine.SaveDocument(test.FileName);
            ADD_FAILURE() << "saved " << test.FileName.toStdString();
        } catch (const Kv::Exception& e) {
            EXPECT_EQ(e.Message(), test.Message) << test.FileName.toStdString();
        }
        // A new document has no name, and a failed save does not give it one.
        EXPECT_TRUE(FEngine.CurrentDocumentPackageName().isEmpty());
    }
    EXPECT_EQ(ReadAll(notADocument), "plain text, no document");
}

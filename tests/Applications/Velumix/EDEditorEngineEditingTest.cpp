// Editing the document text in "its application": scripted applications of the desktop
// sandbox play word processors that keep the file open, hand it to a running instance, read
// it and stay away, or save by rename; the scripted user answers the question.
#include "DesktopSandbox.h"
#include "EDDocumentTextWatch.h"
#include "EDEditorEngine.h"
#include "KvDateTime.h"
#include "KvFileUtils.h"
#include "ScriptedQuestions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

using namespace Kv;
using namespace Velumix;
using VelumixTest::TDesktopSandbox;

namespace {

// Declines the sign dialog and the password prompt. Each wait goes first through an optional probe
// and then really sleeps, so a test can act at the very moment the engine is waiting on the
// outside application.
class TAnsweringUi : public VelumixTest::TScriptedQuestions {
public:
    bool QuerySignParams(TEDCapicomWrapper&, TKvCertificate&, QString&) override { return false; }
    std::optional<QString> KeyPassword(const TKvCertificate&, bool) override { return {}; }
    // What the window would do while it waits: here the test's probe runs.
    void Wait(int milliseconds) override {
        ++FWaits;
        if (FDuringWait) {
            FDuringWait();
        }
        SleepWait(milliseconds);
    }

    int FWaits = 0;
    std::function<void()> FDuringWait;
};

// A fixed past time put on the card. Comparing the header with it afterwards shows whether an edit
// was taken into the document.
const TDateTime kOldTime = QDateTimeToDateTime(QDateTime(QDate(2020, 1, 15), QTime(10, 30)));

class ExternalEditing : public ::testing::Test {
protected:
    // The desktop sandbox singleton is set up once, before any test has the engine launch a
    // scripted application.
    static void SetUpTestSuite() { TDesktopSandbox::Instance(); }

    // TMPDIR points at a fresh folder and the temp singleton is reset, so working copies land
    // there and TempFiles sees only this test's files. Clearing the log makes Launch see only this
    // test's launch.
    void SetUp() override {
        ASSERT_TRUE(FSystemTemp.isValid());
        qputenv("TMPDIR", QFile::encodeName(FSystemTemp.path()));
        TKvFileUtilManager::DestroyInstance();
        TDesktopSandbox::Instance().ClearLog();
        FEngine.SetUi(&FUi);
        FEngine.CreateNewDocument();
    }
    void TearDown() override {
        // Applications still running in the background are killed before TMPDIR is reset, so none
        // of them outlives its test's folder.
        TDesktopSandbox::Instance().KillBackgroundProcesses();
        qunsetenv("TMPDIR");
        TKvFileUtilManager::DestroyInstance();
    }

    // A document whose text is "text", named `name`, of type `extension`, last changed in 2020.
    void MakeDocument(const QString& name, const QString& extension, bool signedDocument = false) {
        const QString source = FSource.filePath(QStringLiteral("source.") + extension);
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("text");
        file.close();
        FEngine.ImportDocumentText(source);
        TKvStructuredEDocumentHeader& header = Document().EDocumentHeader();
        header.Name = name;
        header.Modified = kOldTime;
        if (signedDocument) {
            // An empty signature record is enough for the engine to treat the document as signed;
            // it is not verified here.
            Document().Signatures().Add(std::make_unique<TKvStructuredEDocumentSignature>());
        }
        FEngine.SaveDocument(FSource.filePath(QStringLiteral("doc.esd")));
        ASSERT_FALSE(FEngine.TextModified());
    }

    TKvStructuredEDocument& Document() { return *FEngine.CurrentExtendedDocument(); }
    QByteArray Text() {
        QIODevice& contents = Document().Contents();
        // The contents device may have been read before, so it is rewound to return the whole
        // text.
        contents.seek(0);
        return contents.readAll();
    }
    QStringList TempFiles() { return QDir(GetTempFolder()).entryList(QDir::Files); }
    // The one call the scripted application logged: behaviour, file mode, path.
    QStringList Launch() {
        const QStringList log = TDesktopSandbox::Instance().Log();
        EXPECT_EQ(log.size(), 1) << log.join(QLatin1Char('|')).toStdString();
        // The single log line is split at spaces into its three fields. An empty log gives an
        // empty list, so callers' size checks fail instead of indexing out of range.
        return log.isEmpty() ? QStringList() : log.first().split(QLatin1Char(' '));
    }

    QTemporaryDir FSystemTemp;
    QTemporaryDir FSource;
    TAnsweringUi FUi;
    TEDEditorEngine FEngine;
};

}  // namespace

TEST_F(ExternalEditing, ASavedChangeIsTakenBackOnYes) {
    MakeDocument(QStringLiteral("Письмо"), QStringLiteral("vxhold"));
    // Answer 0 picks the first button, Yes.
    FUi.FAnswers = {0};
    QList<bool> editingFlags;
    // Recorded from inside each wait, this shows that the engine reports editing while it waits
    // for the application.
    FUi.FDuringWait = [&] { editingFlags.append(FEngine.IsTextEditing()); };

    // Whole seconds: the file system may keep no finer time than that.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    FEngine.OpenDocumentEditor();
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    ASSERT_EQ(FUi.FQuestions.size(), 1);
    const auto& question = FUi.FQuestions.first();
    EXPECT_EQ(question.Content, QStringLiteral("Текст документа \"Письмо\" был изменен.\r\nХотите "
                                               "обновить его в структурированном электронном "
                                               "документе?"));
    EXPECT_EQ(question.Title, QStringLiteral("TESSIVAR Velumix"));
    EXPECT_EQ(question.Icon, TEDMessageIcon::Information);
    EXPECT_EQ(question.DefaultButton, 0);
    EXPECT_EQ(question.Buttons, (QStringList{QStringLiteral("&Yes"), QStringLiteral("&No")}));

    // The hold application is expected to have appended " edited" to the working copy, and Yes
    // brings that text into the document.
    EXPECT_EQ(Text(), QByteArray("text edited"));
    EXPECT_TRUE(FEngine.TextModified());
    const QDateTime modified = DateTimeToQDateTime(Document().EDocumentHeader().Modified);
    // The time of the change the application saved, not of the document's creation.
    EXPECT_GE(modified, before);
    EXPECT_LE(modified, after);
    EXPECT_FALSE(FEngine.IsTextEditing());
    ASSERT_FALSE(editingFlags.isEmpty()) << "the wait goes through the caller's routine";
    EXPECT_TRUE(editingFlags.contains(true));

    const QStringList launch = Launch();
    ASSERT_EQ(launch.size(), 3);
    EXPECT_EQ(launch[1], QStringLiteral("600")) << "the working copy is private";
    EXPECT_EQ(launch[2], GetTempFolder() + QStringLiteral("Письмо.VXHOLD"));
    // Once the edit has been taken in, the working copy is deleted.
    EXPECT_TRUE(TempFiles().isEmpty());
}

// While the text is in its application, the engine holds the document for it: whatever the
// window lets through meanwhile is refused with the verb of the operation.
TEST_F(ExternalEditing, EveryOperationIsRefusedWhileTheTextIsEdited) {
    MakeDocument(QStringLiteral("Письмо"), QStringLiteral("vxhold"));
    const QString documentFile = FSource.filePath(QStringLiteral("doc.esd"));
    const QString other = FSource.filePath(QStringLiteral("other.txt"));
    const QString extracted = FSource.filePath(QStringLiteral("extracted.txt"));
    QFile otherFile(other);
    ASSERT_TRUE(otherFile.open(QIODevice::WriteOnly));
    otherFile.write("other");
    otherFile.close();

    // Each operation is paired with the verb its refusal message must carry, so a mismatch names
    // the operation at fault.
    const std::pair<QString, std::function<void()>> operations[] = {
        {QStringLiteral("создать"), [&] { FEngine.CreateNewDocument(); }},
        {QStringLiteral("открыть"), [&] { FEngine.LoadDocument(documentFile); }},
        {QStringLiteral("сохранить"), [&] { FEngine.SaveDocument(documentFile); }},
        {QStringLiteral("заменить"), [&] { FEngine.ImportDocumentText(other); }},
        {QStringLiteral("извлечь"), [&] { FEngine.ExtractDocumentText(extracted); }},
        {QStringLiteral("перейти к изменению"), [&] { FEngine.DropSignatures(); }},
        {QStringLiteral("подписать"), [&] { FEngine.AddDocumentSignature(); }},
        {QStringLiteral("редактировать"), [&] { FEngine.OpenDocumentEditor(); }},
    };
    QStringList refused;
    bool tried = false;
    // The batch runs once, on the first wait in which the engine reports editing; the tried flag
    // keeps later waits from running it again.
    FUi.FDuringWait = [&] {
        if (tried || !FEngine.IsTextEditing()) {
            return;
        }
        tried = true;
        for (const auto& [verb, operation] : operations) {
            try {
                operation();
                // An operation that returns normally is itself the failure: every one must throw
                // the engine's editor error.
                ADD_FAILURE() << verb.toStdString() << " ran while the text was edited";
            } catch (const EEDEditorEngineError& e) {
                EXPECT_EQ(e.Message(), TextEditingMessage(verb));
                refused.append(verb);
            }
        }
    };
    // The package bytes are captured beforehand so the refused save can be shown below to have
    // written nothing.
    const QByteArray before = [&] {
        QFile file(documentFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    FUi.FAnswers = {0};

    FEngine.OpenDocumentEditor();

    EXPECT_TRUE(tried);
    // One refusal per entry, so all eight operations were turned away.
    EXPECT_EQ(refused.size(), std::size(operations));
    EXPECT_TRUE(TextEditingMessage(QStringLiteral("открыть"))
                    .startsWith(QStringLiteral("Невозможно открыть, так как вы редактируете")));
    // The edit itself went on undisturbed, and nothing else was written.
    EXPECT_EQ(Text(), QByteArray("text edited"));
    EXPECT_FALSE(QFileInfo::exists(extracted));
    QFile file(documentFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    // Once it is over, the engine takes operations again.
    FEngine.ExtractDocumentText(extracted);
    EXPECT_TRUE(QFileInfo::exists(extracted));
}

TEST_F(ExternalEditing, NoLeavesTheDocumentAsItWas) {
    // The name "con" is reserved, so the working copy gets the underscore. Answering No (1) keeps
    // the old text, the unmodified state and the old modification time.
    MakeDocument(QStringLiteral("con"), QStringLiteral("vxhold"));
    FUi.FAnswers = {1};
    FEngine.OpenDocumentEditor();
    EXPECT_EQ(FUi.FQuestions.size(), 1);
    EXPECT_EQ(Text(), QByteArray("text"));
    EXPECT_FALSE(FEngine.TextModified());
    EXPECT_EQ(Document().EDocumentHeader().Modified, kOldTime);
    const QStringList launch = Launch();
    ASSERT_EQ(launch.size(), 3);
    EXPECT_EQ(launch[2], GetTempFolder() + QStringLiteral("con_.VXHOLD"));
    EXPECT_TRUE(TempFiles().isEmpty());
}

TEST_F(ExternalEditing, ASaveByRenameIsAChange) {
    // The rename application replaces the file rather than writing into it. The text that comes
    // back is whatever stands at the path when the watch ends, "renamed text".
    MakeDocument(QStringLiteral("a"), QStringLiteral("vxrename"));
    FUi.FAnswers = {0};
    FEngine.OpenDocumentEditor();
    EXPECT_EQ(FUi.FQuestions.size(), 1);
    EXPECT_EQ(Text(), QByteArray("renamed text"));
    EXPECT_TRUE(TempFiles().isEmpty());
}

TEST_F(ExternalEditing, AFileHandedToARunningInstanceIsWatchedUntilItIsLetGo) {
    // The launched process passes the file to a running instance instead of holding it. The engine
    // must still see the edit made later and must end the editing state afterwards.
    MakeDocument(QStringLiteral("a"), QStringLiteral("vxhandoff"));
    FUi.FAnswers = {0};
    FEngine.OpenDocumentEditor();
    EXPECT_EQ(FUi.FQuestions.size(), 1);
    EXPECT_EQ(Text(), QByteArray("text edited"));
    EXPECT_FALSE(FEngine.IsTextEditing());
    EXPECT_TRUE(TempFiles().isEmpty());
}

TEST_F(ExternalEditing, EditingThatCannotBeFollowedIsReportedAndTheCopyKept) {
    // The peek application reads the file and leaves it alone, so the engine cannot tell when
    // editing ends. It throws without asking anything, keeps the old text, and leaves the working
    // copy behind under its uppercase extension.
    MakeDocument(QStringLiteral("a"), QStringLiteral("vxpeek"));
    try {
        FEngine.OpenDocumentEditor();
        FAIL() << "no error";
    } catch (const EEDEditorEngineError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Невозможно отследить завершение редактирования "
                                              "текста документа \"a.VXPEEK\". Изменения не будут "
                                              "внесены в структурированный электронный документ."));
    }
    EXPECT_TRUE(FUi.FQuestions.isEmpty());
    EXPECT_FALSE(FEngine.IsTextEditing());
    EXPECT_EQ(Text(), QByteArray("text"));
    EXPECT_EQ(TempFiles(), QStringList{QStringLiteral("a.VXPEEK")});
}

TEST_F(ExternalEditing, ASignedDocumentsTextIsOnlyShownReadOnly) {
    // With a reading and with a holding application alike, a signed document's copy is handed over
    // as 0400, and no question is asked afterwards. The text and the modified state stay
    // unchanged, and the copy is removed.
    for (const char* extension : {"vxpeek", "vxhold"}) {
        SCOPED_TRACE(extension);
        TDesktopSandbox::Instance().ClearLog();
        MakeDocument(QStringLiteral("a"), QString::fromLatin1(extension), true);
        FEngine.OpenDocumentEditor();
        EXPECT_TRUE(FUi.FQuestions.isEmpty());
        EXPECT_EQ(Text(), QByteArray("text"));
        EXPECT_FALSE(FEngine.TextModified());
        const QStringList launch = Launch();
        ASSERT_EQ(launch.size(), 3);
        EXPECT_EQ(launch[1], QStringLiteral("400"));
        EXPECT_TRUE(TempFiles().isEmpty());
        // Killing the holder and making a new document let go of the signed document before the
        // next round.
        TDesktopSandbox::Instance().KillBackgroundProcesses();
        FEngine.CreateNewDocument();
    }
}

TEST_F(ExternalEditing, NoApplicationForTheType) {
    // No application is tied to vxnone. The engine throws an OS error naming the extension,
    // launches nothing and leaves no working copy.
    MakeDocument(QStringLiteral("a"), QStringLiteral("vxnone"));
    try {
        FEngine.OpenDocumentEditor();
        FAIL() << "no error";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("С расширением \".VXNONE\" не связано ни одно приложение."));
    }
    EXPECT_FALSE(FEngine.IsTextEditing());
    EXPECT_TRUE(TempFiles().isEmpty());
    EXPECT_TRUE(TDesktopSandbox::Instance().Log().isEmpty());
}

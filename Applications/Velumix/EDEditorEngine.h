#pragma once

// The editor engine: the one owner of the document being worked on and of every operation on
// it. The window and the command-line tool only drive it; it tells them what to redraw through
// three events and asks the user only through IEDEditorEngineUi.

#include "EDCapicomUtils.h"
#include "EDEditorEngineUi.h"
#include "EDTessivarLoginPoint.h"
#include "KvDateTime.h"
#include "KvExceptions.h"
#include "KvFileLock.h"
#include "KvStructuredEDocument.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace Velumix {

using Kv::Exception;

// A failure whose message is fit to be shown to the user as it is.
KV_DECLARE_EXCEPTION(EEDEditorEngineError, Exception);

// The card and the text, or the whole signature list, must be shown again.
using TEDOnShowDocumentData = std::function<void(Kv::TKvStructuredEDocument& Sender)>;
// A signature was appended at Index of the document's signature list.
using TEDOnAppendDocumentSignature =
    std::function<void(Kv::TKvStructuredEDocumentSignature& Sender, int Index)>;

// The messages of the engine, as the user reads them.
QString InvalidFileFormatMessage();
QString FileNotFoundMessage(const QString& fileName);
QString SignedDocumentChangeMessage();
// Refuses to extract the text into the document's own file.
QString ExtractIntoDocumentMessage(const QString& fileName);
// Refuses an operation named by its verb ("открыть", "сохранить", …) while the document text
// is being edited in its application.
QString TextEditingMessage(const QString& verb);
// The sign dialog lets no more be typed; the engine refuses a longer one from any other caller.
inline constexpr int kMaxSignatureCommentLength = 255;
QString SignatureCommentTooLongMessage();
QString LoadNewerVersionMessage();
QString NotTessivarSystemMessage(const QString& systemCode);
// The file the document-management system's client writes when it is installed: the common
// configuration folder's "TessivarClient.conf", an INI file whose [Tarnevolde] SysCode, or
// else [TESSIVAR] TessivarSysCode, is the system code.
QString TessivarClientSettingsFileName();
QString SaveNewerVersionMessage();
inline constexpr char16_t kConfirmationTitle[] = u"Подтверждение";

// What a document is opened for. To change it, the engine holds the writer's lock of its file
// from before it is read until another document takes its place, so that no other writer
// saves in between; viewing takes no lock and is never stopped by a writer.
enum class TEDOpenMode { omView, omChange };

class TEDEditorEngine {
public:
    // The process's engine, made on first use and freed by the unit's clean-up procedure at
    // program end.
    static TEDEditorEngine& Instance();
    // Frees the process's engine with its document; the next Instance makes a new one.
    static void DestroyInstance() noexcept;

    TEDEditorEngine();
    ~TEDEditorEngine();
    TEDEditorEngine(const TEDEditorEngine&) = delete;
    TEDEditorEngine& operator=(const TEDEditorEngine&) = delete;

    // Who answers the engine's questions. Without one, a newer format is refused and nothing
    // can be signed.
    IEDEditorEngineUi* Ui() const noexcept { return FUi; }
    void SetUi(IEDEditorEngineUi* ui) noexcept { FUi = ui; }
    // Documents opened from now on keep their text in their file until it is used
    // (TKvStructuredObject::SetTextOnDemand): for a caller that holds the document only for
    // one operation, like the command-line tool. A window decodes at load.
    void SetTextOnDemand(bool value) noexcept { FTextOnDemand = value; }
    // The certificate store signing and verification use; the user's own when not set.
    void SetCertificateStore(std::optional<Kv::TKvCertificateStore> store);

    // Drops the current document and starts an empty, unnamed one. When no document can be
    // made (the temporary folder is unusable) the engine keeps the one it holds.
    //
    // Every operation that reads or changes the document is refused with TextEditingMessage
    // while its text is being edited in its application.
    void CreateNewDocument();
    // Opens a package file. False when the user declined to open a newer format; the engine
    // then holds an empty unnamed document, so that nothing can be saved over the file that
    // was open before. On any failure the engine holds an empty unnamed document and the
    // failure goes on: EEDEditorEngineError for a damaged file, one that cannot be opened or
    // read (with the cause), and, for omChange, one that another writer is changing. A file
    // the user may not write opens for change without the lock; saving over it is refused.
    // Without ADecodeText the text is left out, for a caller that imports a new one next.
    bool LoadDocument(const QString& PackageFileName, bool ADecodeText = true,
                      TEDOpenMode AMode = TEDOpenMode::omChange);
    // Writes the document with its signatures and text, crash-safe, under the writer's lock
    // of the file, which the engine keeps afterwards. A new name becomes the current one once
    // the document is written there; a failed or declined save keeps the old one. False when
    // the user declined to save a newer format. Failures of the file system come with their
    // cause in the user's words.
    bool SaveDocument(const QString& PackageName);
    // Puts a file in as the document text (refused for a signed document); the card takes its
    // extension, its name when the card has none, its creation date when the card has no date,
    // and its modification time.
    void ImportDocumentText(const QString& DocumentTextFileName);
    // Writes the document text to a file, with the card's modification time as its times.
    // Refused with ExtractIntoDocumentMessage when the file is the document's own package,
    // under any name.
    void ExtractDocumentText(const QString& DocumentTextFileName);
    // The text that is signed and that signatures are checked against.
    QString GetContentsForSign();
    // Asks for a certificate and a comment, signs and appends the signature. Nothing happens
    // when the user cancels.
    void AddDocumentSignature();
    void DropSignatures();
    // Checks every signature of the document against its text, reading the text once.
    QList<TEDSignatureCheck> VerifyDocumentSignatures();

    // Opens the document text in the application of its type and waits until that application
    // is done, dispatching events meanwhile; when the text came back changed, asks whether to
    // take it back. A signed document's text is only shown, read-only. Raises EOSError when no
    // application opens the type or it cannot be started, and EEDEditorEngineError when the
    // end of the editing cannot be followed (the working copy is then left for the user).
    void OpenDocumentEditor();

    // True while the document carries signatures; the window and the tool refuse changes of
    // the card and the text then.
    bool IsSigned() const;
    // Raises EEDEditorEngineError telling the user to drop the signatures first when the
    // document is signed.
    void CheckNotSigned() const;

    // The system code of the document-management system installed on this computer, read at
    // the first call and kept for the run (an empty one too): the first of the two values of
    // the client's configuration file that is set.
    QString GetCurrentSystemCode();
    // One value of the client's configuration file (group KeyName, key ValueName); empty when
    // the file, the group or the key is missing.
    static QString GetCurrentSystemCode(const QString& KeyName, const QString& ValueName);
    // Hands the package file to the document-management system: its dialog for creating a
    // document from a file is shown. Raises EEDEditorEngineError with the system's message when
    // it refuses the connection, and EInvalidArgument when it is not a TESSIVAR system.
    void SendDocumentIntoTessivar(const TEDTessivarLoginPoint& ALoginPoint);

    // Deletes a file, retrying at once when it fails (another program may be letting go of
    // it); a file that still cannot be deleted is left, without an error.
    static void DeleteFileWithRetries(const QString& fileName) noexcept;

    const QString& CurrentDocumentPackageName() const noexcept {
        return FCurrentDocumentPackageName;
    }
    Kv::TKvStructuredEDocument* CurrentExtendedDocument() const noexcept {
        return FCurrentExtendedDocument.get();
    }
    bool IsTextEditing() const noexcept { return FIsTextEditing; }
    bool TextModified() const noexcept { return FTextModified; }
    bool SignaturesModified() const noexcept { return FSignaturesModified; }

    const TEDOnAppendDocumentSignature& OnAppendDocumentSignature() const {
        return FOnAppendDocumentSignature;
    }
    void SetOnAppendDocumentSignature(TEDOnAppendDocumentSignature handler) {
        FOnAppendDocumentSignature = std::move(handler);
    }
    const TEDOnShowDocumentData& OnShowRequisites() const { return FOnShowRequisites; }
    void SetOnShowRequisites(TEDOnShowDocumentData handler) {
        FOnShowRequisites = std::move(handler);
    }
    const TEDOnShowDocumentData& OnShowSignatures() const { return FOnShowSignatures; }
    void SetOnShowSignatures(TEDOnShowDocumentData handler) {
        FOnShowSignatures = std::move(handler);
    }

private:
    std::unique_ptr<Kv::TKvStructuredEDocument> MakeDocumentObject();
    // Never fails: everything that can fail is done before it.
    void ReplaceDocument(std::unique_ptr<Kv::TKvStructuredEDocument> document,
                         const QString& packageName, Kv::TKvFileLock lock = {}) noexcept;
    // Raises EEDEditorEngineError with TextEditingMessage(verb) while the text is edited.
    void CheckNotTextEditing(const QString& verb) const;
    void WriteDocumentText(const QString& DocumentTextFileName);
    Kv::TKvStructuredEDocument& Document() const;
    void LoadContentFromFile(const QString& fileName);
    void DocumentLoadVersionCheck(Kv::TKvStructuredObjectVersionDistinction ADifferenceExtent,
                                  bool& AHandled, bool& ACanContinue);
    void DocumentSaveVersionCheck(Kv::TKvStructuredObjectVersionDistinction ADifferenceExtent,
                                  bool& AHandled, bool& ACanContinue);
    bool AskNewerVersion(const QString& message) const;
    std::unique_ptr<TEDCapicomWrapper> MakeSigner() const;
    void FireShowRequisites();
    void FireShowSignatures();
    // The system's application object, checked to be a TESSIVAR system.
    QString ConnectTessivarApplication(const TEDTessivarLoginPoint& ALoginPoint);

    QString FCurrentSystemCode;
    bool FIsCurrentSystemCodeInitialized = false;
    QString FCurrentDocumentPackageName;
    std::unique_ptr<Kv::TKvStructuredEDocument> FCurrentExtendedDocument;
    // The writer's lock of FCurrentDocumentPackageName, while the document is open for change.
    Kv::TKvFileLock FDocumentLock;
    bool FIsTextEditing = false;
    TEDOnAppendDocumentSignature FOnAppendDocumentSignature;
    TEDOnShowDocumentData FOnShowRequisites;
    TEDOnShowDocumentData FOnShowSignatures;
    bool FTextModified = false;
    bool FSignaturesModified = false;
    bool FTextOnDemand = false;

    IEDEditorEngineUi* FUi = nullptr;
    // Hands the key's password question to FUi.
    std::unique_ptr<Kv::IKvKeyPasswordPrompt> FKeyPasswordPrompt;
    std::optional<Kv::TKvCertificateStore> FCertificateStore;
};

}  // namespace Velumix

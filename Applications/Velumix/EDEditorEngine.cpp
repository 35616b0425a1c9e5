#include "EDEditorEngine.h"

#include "EDConfiguration.h"
#include "EDConst.h"
#include "EDDocumentTextWatch.h"
#include "KvBasicUtils.h"
#include "KvCoding.h"
#include "KvDesktopApps.h"
#include "KvFileAssociationManager.h"
#include "KvFileErrors.h"
#include "KvFileUtils.h"
#include "KvHdlExp.h"
#include "KvStructuredObjectAttribute.h"
#include "KvVersion.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include <cstring>

namespace Velumix {

using namespace Kv;

namespace {

constexpr int kDeleteAttempts = 11;

std::unique_ptr<TEDEditorEngine>& EngineInstance() {
    // Never destroyed itself: the clean-up procedure that frees the instance runs at exit, in
    // no fixed order with this unit's static destructors.
    static auto* const instance = new std::unique_ptr<TEDEditorEngine>();
    return *instance;
}

// The key's password comes from the same person who answers the engine's other questions.
class TUiKeyPasswordPrompt : public IKvKeyPasswordPrompt {
public:
    explicit TUiKeyPasswordPrompt(const TEDEditorEngine& engine) : FEngine(engine) {}
    std::optional<QString> KeyPassword(const TKvCertificate& certificate,
                                       bool previousWasWrong) override {
        IEDEditorEngineUi* ui = FEngine.Ui();
        return ui ? ui->KeyPassword(certificate, previousWasWrong) : std::nullopt;
    }

private:
    const TEDEditorEngine& FEngine;
};

// Creation and last-write time of a file, in local time; the last write stands in for the
// creation time where the file system keeps none.
void GetFileTimes(const QString& fileName, TDateTime& created, TDateTime& lastWrite) {
    const QFileInfo info(fileName);
    const QDateTime modified = info.lastModified();
    const QDateTime birth = info.birthTime();
    lastWrite = QDateTimeToDateTime(modified.toLocalTime());
    created = QDateTimeToDateTime((birth.isValid() ? birth : modified).toLocalTime());
}

// Gives the file the time as its access and modification time. Linux keeps no settable
// creation time. A file that cannot be opened keeps its times.
void SetFileTimes(const QString& fileName, TDateTime time) {
    if (time == kNoDate) {
        return;
    }
    const QDateTime moment = DateTimeToQDateTime(time);
    QFile file(fileName);
    if (!moment.isValid() || !file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return;
    }
    file.setFileTime(moment, QFileDevice::FileAccessTime);
    file.setFileTime(moment, QFileDevice::FileModificationTime);
}

}  // namespace

QString InvalidFileFormatMessage() {
    return QStringLiteral("Неверный формат файла структурированного электронного документа.");
}

QString FileNotFoundMessage(const QString& fileName) {
    return EDConst::FileNotFoundFormat.arg(fileName);
}

QString TextEditingMessage(const QString& verb) {
    return EDConst::RefusedWhileEditingFormat.arg(verb);
}

QString SignatureCommentTooLongMessage() {
    return QStringLiteral("Комментарий к подписи не может быть длиннее %1 символов.")
        .arg(kMaxSignatureCommentLength);
}

QString ExtractIntoDocumentMessage(const QString& fileName) {
    return QStringLiteral(
               "Текст документа нельзя извлечь в файл \"%1\": это файл самого документа.")
        .arg(QDir::toNativeSeparators(fileName));
}

QString SignedDocumentChangeMessage() {
    return QStringLiteral(
        "Документ доступен только для просмотра, так как он подписан. Чтобы изменить его, "
        "сначала удалите все подписи.");
}

QString LoadNewerVersionMessage() {
    return QStringLiteral(
               "Версия структурированного электронного документа не поддерживается редактором, "
               "при открытии возможны ошибки чтения данных. Для корректной работы загрузите "
               "новую версию TESSIVAR Velumix с сайта разработчика %1 и попробуйте открыть "
               "документ еще раз.\r\nПопытаться открыть документ?")
        .arg(DeveloperSiteAddress());
}

QString SaveNewerVersionMessage() {
    return QStringLiteral(
               "Версия структурированного электронного документа не поддерживается редактором, "
               "при сохранении возможна потеря части данных. Для корректной работы загрузите "
               "новую версию TESSIVAR Velumix с сайта разработчика %1.\r\nСохранить документ?")
        .arg(DeveloperSiteAddress());
}

TEDEditorEngine& TEDEditorEngine::Instance() {
    // The engine's share of the program-end clean-up, registered with the engine's first use.
    static const bool registered = [] {
        // Clean-up procedures run in the reverse order of registration: the services the
        // engine's document uses while it is freed must be registered before the engine.
        TKvFileUtilManager::Instance();
        TKvFileAssociationManager::Instance();
        RegisterTerminateProc(QStringLiteral("EDEditorEngine"), &DestroyInstance);
        return true;
    }();
    (void)registered;
    auto& instance = EngineInstance();
    if (!instance) {
        instance = std::make_unique<TEDEditorEngine>();
    }
    return *instance;
}

void TEDEditorEngine::DestroyInstance() noexcept {
    EngineInstance().reset();
}

void IEDEditorEngineUi::Wait(int milliseconds) {
    SleepWait(milliseconds);
}

TEDEditorEngine::TEDEditorEngine()
    : FKeyPasswordPrompt(std::make_unique<TUiKeyPasswordPrompt>(*this)) {}
TEDEditorEngine::~TEDEditorEngine() = default;

void TEDEditorEngine::SetCertificateStore(std::optional<TKvCertificateStore> store) {
    FCertificateStore = std::move(store);
}

TKvStructuredEDocument& TEDEditorEngine::Document() const {
    KvAssert(FCurrentExtendedDocument != nullptr, QStringLiteral("No current document"),
             QStringLiteral("Applications\\Velumix\\EDEditorEngine"));
    return *FCurrentExtendedDocument;
}

std::unique_ptr<TKvStructuredEDocument> TEDEditorEngine::MakeDocumentObject() {
    auto document = std::make_unique<TKvStructuredEDocument>();
    document->SetTextOnDemand(FTextOnDemand);
    document->SetOnLoad(
        [this](TKvStructuredObject&, TKvStructuredObjectVersionDistinction extent, bool& handled,
               bool& canContinue) { DocumentLoadVersionCheck(extent, handled, canContinue); });
    document->SetOnSave(
        [this](TKvStructuredObject&, TKvStructuredObjectVersionDistinction extent, bool& handled,
               bool& canContinue) { DocumentSaveVersionCheck(extent, handled, canContinue); });
    return document;
}

void TEDEditorEngine::ReplaceDocument(std::unique_ptr<TKvStructuredEDocument> document,
                                      const QString& packageName, TKvFileLock lock) noexcept {
    FCurrentExtendedDocument = std::move(document);
    FCurrentDocumentPackageName = packageName;
    FDocumentLock = std::move(lock);
    FTextModified = false;
    FSignaturesModified = false;
}

void TEDEditorEngine::CheckNotTextEditing(const QString& verb) const {
    if (FIsTextEditing) {
        throw EEDEditorEngineError(TextEditingMessage(verb));
    }
}

void TEDEditorEngine::FireShowRequisites() {
    if (FOnShowRequisites) {
        FOnShowRequisites(Document());
    }
}

void TEDEditorEngine::FireShowSignatures() {
    if (FOnShowSignatures) {
        FOnShowSignatures(Document());
    }
}

void TEDEditorEngine::CreateNewDocument() {
    CheckNotTextEditing(EDConst::EditingVerbs[EDConst::evCreate]);
    // Made before the old document is let go: when it cannot be made, the engine keeps what
    // it holds, consistent with its name, instead of holding nothing.
    ReplaceDocument(MakeDocumentObject(), QString());
    FireShowRequisites();
    FireShowSignatures();
}

bool TEDEditorEngine::LoadDocument(const QString& PackageFileName, bool ADecodeText,
                                   TEDOpenMode AMode) {
    CheckNotTextEditing(EDConst::EditingVerbs[EDConst::evOpen]);
    // Both are made before anything changes, so that a failed load can always fall back to the
    // empty one: the old document's name must not stay with an object that is not that file.
    std::unique_ptr<TKvStructuredEDocument> empty = MakeDocumentObject();
    std::unique_ptr<TKvStructuredEDocument> loading = MakeDocumentObject();

    bool loaded = false;
    TKvFileLock lock;
    try {
        try {
            if (AMode == TEDOpenMode::omChange && FDocumentLock.Covers(PackageFileName)) {
                lock = std::move(FDocumentLock);  // the file open now, opened again
            } else if (AMode == TEDOpenMode::omChange) {
                try {
                    lock = TKvFileLock::Acquire(PackageFileName);
                } catch (const EKvFileSystemError&) {
                    // Not writable, or not there: the load says which, or opens it to be read.
                }
            }
            loaded = loading->LoadFromFile(PackageFileName, ADecodeText);
        } catch (const EKvInvalidFileFormat& e) {
            // What exactly is wrong with the file is for the failure log.
            TExceptionHandler::Instance().WriteAndShowMessage(e, false, QString());
            throw EEDEditorEngineError(InvalidFileFormatMessage());
        } catch (const EInOutError& e) {
            // The file cannot be opened or read, or the disk or the temporary folder failed:
            // the message says which, in the user's words.
            LogFailureDetail(e);
            throw EEDEditorEngineError(e.Message());
        }
    } catch (...) {
        ReplaceDocument(std::move(empty), QString());
        FireShowRequisites();
        FireShowSignatures();
        throw;
    }

    if (!loaded) {
        ReplaceDocument(std::move(empty), QString());
        FireShowRequisites();
        FireShowSignatures();
        return false;
    }
    ReplaceDocument(std::move(loading), PackageFileName, std::move(lock));
    FireShowRequisites();
    FireShowSignatures();
    return true;
}

bool TEDEditorEngine::SaveDocument(const QString& PackageName) {
    CheckNotTextEditing(EDConst::EditingVerbs[EDConst::evSave]);
    TKvStructuredEDocument& document = Document();
    if (PackageName.isEmpty()) {
        throw EInvalidArgument(QStringLiteral("Не указано имя файла документа."));
    }
    // The new name is taken only once the document stands in that file: after a failed save
    // the window still shows, and saves to, the file the document came from.
    bool saved = false;
    try {
        saved = document.SaveToFile(PackageName, true, true, &FDocumentLock);
    } catch (const EKvInvalidFileFormat& e) {
        // A new document saved over a file that is no document: the parser's words are for
        // the failure log.
        TExceptionHandler::Instance().WriteAndShowMessage(e, false, QString());
        throw EEDEditorEngineError(InvalidFileFormatMessage());
    }
    if (saved) {
        FCurrentDocumentPackageName = PackageName;
        FSignaturesModified = false;
        FTextModified = false;
    }
    return saved;
}

bool TEDEditorEngine::AskNewerVersion(const QString& message) const {
    if (!FUi) {
        return false;
    }
    const int pressed = FUi->ShowMessageDialog(
        message, QString::fromUtf16(kConfirmationTitle), QString(), TEDMessageIcon::Question, 0,
        {QString::fromUtf16(kYesButton), QString::fromUtf16(kNoButton)});
    return pressed == 0;
}

void TEDEditorEngine::DocumentLoadVersionCheck(
    TKvStructuredObjectVersionDistinction ADifferenceExtent, bool& AHandled, bool& ACanContinue) {
    AHandled = true;
    if (ADifferenceExtent == TKvStructuredObjectVersionDistinction::ovdHigher) {
        ACanContinue = AskNewerVersion(LoadNewerVersionMessage());
    }
}

void TEDEditorEngine::DocumentSaveVersionCheck(
    TKvStructuredObjectVersionDistinction ADifferenceExtent, bool& AHandled, bool& ACanContinue) {
    AHandled = true;
    if (ADifferenceExtent == TKvStructuredObjectVersionDistinction::ovdHigher) {
        ACanContinue = AskNewerVersion(SaveNewerVersionMessage());
    }
}

void TEDEditorEngine::LoadContentFromFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        RaiseStreamError(TKvFileAction::faOpen, file);
    }
    Document().SetContent(file);
    FTextModified = true;
}

void TEDEditorEngine::ImportDocumentText(const QString& DocumentTextFileName) {
    CheckNotTextEditing(EDConst::EditingVerbs[EDConst::evImport]);
    TKvStructuredEDocument& document = Document();
    CheckNotSigned();
    const QFileInfo info(DocumentTextFileName);
    if (!info.exists() || info.isDir()) {
        throw EInvalidArgument(FileNotFoundMessage(DocumentTextFileName));
    }
    LoadContentFromFile(DocumentTextFileName);

    TKvStructuredEDocumentHeader& header = document.EDocumentHeader();
    const QString fileName = info.fileName();
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    header.Extension = dot < 0 ? QString() : fileName.mid(dot + 1).toUpper();
    if (header.Name.isEmpty()) {
        header.Name = dot < 0 ? fileName : fileName.left(dot);
    }
    TDateTime created = kNoDate;
    TDateTime lastWrite = kNoDate;
    GetFileTimes(DocumentTextFileName, created, lastWrite);
    if (header.Date == kNoDate) {
        header.Date = EncodeDateTime(DateOf(created));
    }
    header.Modified = lastWrite;
    FireShowRequisites();
}

void TEDEditorEngine::ExtractDocumentText(const QString& DocumentTextFileName) {
    CheckNotTextEditing(EDConst::EditingVerbs[EDConst::evExport]);
    // The text written over the package would replace the document itself.
    if (!FCurrentDocumentPackageName.isEmpty() &&
        IsSameFile(DocumentTextFileName, FCurrentDocumentPackageName)) {
        throw EEDEditorEngineError(ExtractIntoDocumentMessage(DocumentTextFileName));
    }
    WriteDocumentText(DocumentTextFileName);
}

void TEDEditorEngine::WriteDocumentText(const QString& DocumentTextFileName) {
    TKvStructuredEDocument& document = Document();
    // Written aside and put in place at the end, so that a full disk or a crash leaves the
    // file that stood there before rather than a part of the text.
    QSaveFile file(DocumentTextFileName);
    if (!file.open(QIODevice::WriteOnly)) {
        RaiseStreamError(TKvFileAction::faCreate, file);
    }
    document.WriteText(file);
    if (!file.commit()) {
        RaiseStreamError(TKvFileAction::faWrite, file);
    }
    SetFileTimes(DocumentTextFileName, document.EDocumentHeader().Modified);
}

QString TEDEditorEngine::GetContentsForSign() {
    return StreamToString(Document().Contents());
}

std::unique_ptr<TEDCapicomWrapper> TEDEditorEngine::MakeSigner() const {
    auto signer = FCertificateStore ? std::make_unique<TEDCapicomWrapper>(*FCertificateStore)
                                    : std::make_unique<TEDCapicomWrapper>();
    return signer;
}

void TEDEditorEngine::AddDocumentSignature() {
    CheckNotTextEditing(EDConst::EditingVerbs[EDConst::evSign]);
    TKvStructuredEDocument& document = Document();
    std::unique_ptr<TEDCapicomWrapper> signer = MakeSigner();
    signer->SetKeyPasswordPrompt(FKeyPasswordPrompt.get());

    TKvCertificate certificate;
    QString comment;
    if (!FUi || !FUi->QuerySignParams(*signer, certificate, comment) || certificate.IsNull()) {
        return;
    }
    if (comment.size() > kMaxSignatureCommentLength) {
        throw EEDEditorEngineError(SignatureCommentTooLongMessage());
    }
    // Refused before signing: a record the file cannot carry would make every save fail.
    CheckXmlCharacters(comment, QStringLiteral("Comment"));
    CheckXmlCharacters(certificate.SimpleName(), QStringLiteral("CertificateIssuedTo"));

    // The text goes to the signature service as the stream it is kept in: a text of hundreds
    // of megabytes is never held as one string.
    signer->SetContentStream(&document.Contents());
    signer->SetCreateCertificate(certificate);
    QString createMsg;
    TDateTime signDate = kNoDate;
    if (!signer->CreateSignature(createMsg, signDate)) {
        throw EInvalidOperation(createMsg);
    }
    const QDateTime signedAt = DateTimeToQDateTime(signDate);
    const TDateTime signedWithoutMSecs = QDateTimeToDateTime(QDateTime(
        signedAt.date(),
        QTime(signedAt.time().hour(), signedAt.time().minute(), signedAt.time().second())));

    auto signature = std::make_unique<TKvStructuredEDocumentSignature>();
    if (!comment.isEmpty()) {
        auto attribute = std::make_unique<TKvStringAttribute>();
        attribute->SetName(QStringLiteral("Comment"));
        attribute->SetValue(TKvAttributeValue::FromString(comment));
        signature->ExtAttributes().Add(std::move(attribute));
    }
    TKvStructuredEDocumentSignature& record = document.Signatures().Add(std::move(signature));
    record.Signed = signedWithoutMSecs;
    record.Data = signer->Signature();
    record.CertificateIssuedTo = certificate.SimpleName();
    record.SignatureType = stAuthenticating;
    if (FOnAppendDocumentSignature) {
        FOnAppendDocumentSignature(record, document.Signatures().Count() - 1);
    }
    FSignaturesModified = true;
}

void TEDEditorEngine::DropSignatures() {
    CheckNotTextEditing(EDConst::EditingVerbs[EDConst::evDropSignatures]);
    Document().Signatures().Clear();
    FSignaturesModified = true;
    FireShowSignatures();
}

QList<TEDSignatureCheck> TEDEditorEngine::VerifyDocumentSignatures() {
    TKvStructuredEDocument& document = Document();
    QList<TEDStoredSignature> stored;
    const auto& signatures = document.Signatures();
    for (int i = 0; i < signatures.Count(); ++i) {
        stored.append({signatures.Items(i).Data, signatures.Items(i).Signed});
    }
    if (stored.isEmpty()) {
        return {};
    }
    std::unique_ptr<TEDCapicomWrapper> verifier = MakeSigner();
    verifier->SetContentStream(&document.Contents());
    return verifier->VerifySignatures(stored);
}

void TEDEditorEngine::OpenDocumentEditor() {
    CheckNotTextEditing(EDConst::EditingVerbs[EDConst::evEdit]);
    // Only copies are kept across the wait: while a signed document's text is merely shown, the
    // window may open another document meanwhile.
    const QString name = Document().EDocumentHeader().Name;
    const QString extension = Document().EDocumentHeader().Extension;
    const bool editable = !IsSigned();
    const QString workingFile = CreateDocumentTextWorkingFile(name, extension);
    bool started = false;

    const auto cleanUp = [&](bool failed) {
        if (editable) {
            FIsTextEditing = false;
            // Once the application had it, the copy may hold the user's work: it stays.
            if (failed && !started) {
                DeleteFileWithRetries(workingFile);
            }
        } else {
            SetWorkingFileReadOnly(workingFile, false);
            DeleteFileWithRetries(workingFile);
        }
    };

    try {
        WriteDocumentText(workingFile);
        TDateTime created = kNoDate;
        TDateTime oldTime = kNoDate;
        GetFileTimes(workingFile, created, oldTime);
        if (editable) {
            FIsTextEditing = true;
        } else {
            SetWorkingFileReadOnly(workingFile, true);
        }

        const TKvWaitProc wait = [this](int milliseconds) {
            if (FUi != nullptr) {
                FUi->Wait(milliseconds);
            } else {
                SleepWait(milliseconds);
            }
        };
        const TKvShellExecuteResult result = ShellExecuteAndWait(workingFile, wait);
        if (!result.Success) {
            DeleteFileWithRetries(workingFile);
            if (result.ErrorCode == kNoAssociationError) {
                const QString suffix = QFileInfo(workingFile).suffix();
                throw EOSError(NoAssociatedApplicationMessage(QStringLiteral(".") + suffix));
            }
            // The launcher's own words are for the failure log; the user reads the system's
            // reason in Russian.
            LogFailureDetail(QStringLiteral("EOSError"),
                             QStringLiteral("%1 (%2)").arg(result.ErrorText).arg(result.ErrorCode));
            const int code = static_cast<int>(result.ErrorCode);
            throw EOSError(ApplicationNotStartedMessage(
                QDir::toNativeSeparators(workingFile),
                code > 0 && code < 4096 ? SystemErrorReason(code) : QString()));
        }
        started = true;

        if (!result.WaitedForProcess &&
            WatchDocumentTextFile(workingFile, wait) == TEDFileWatchEnd::NeverUsed && editable) {
            throw EEDEditorEngineError(UntrackableEditingMessage(name, extension));
        }

        TDateTime newTime = kNoDate;
        // A copy the application deleted has nothing to give back.
        if (editable && QFileInfo::exists(workingFile)) {
            GetFileTimes(workingFile, created, newTime);
            if (FileTimesDiffer(oldTime, newTime) && FUi != nullptr &&
                FUi->ShowMessageDialog(
                    DocumentTextChangedMessage(name), DocumentTextChangedTitle(), QString(),
                    TEDMessageIcon::Information, 0,
                    {QString::fromUtf16(kYesButton), QString::fromUtf16(kNoButton)}) == 0) {
                LoadContentFromFile(workingFile);
                Document().EDocumentHeader().Modified = newTime;
            }
        }
        DeleteFileWithRetries(workingFile);
    } catch (...) {
        cleanUp(true);
        throw;
    }
    cleanUp(false);
}

bool TEDEditorEngine::IsSigned() const {
    return Document().Signatures().Count() > 0;
}

void TEDEditorEngine::CheckNotSigned() const {
    if (IsSigned()) {
        throw EEDEditorEngineError(SignedDocumentChangeMessage());
    }
}

void TEDEditorEngine::DeleteFileWithRetries(const QString& fileName) noexcept {
    for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
        if (QFile::remove(fileName) || !QFileInfo::exists(fileName)) {
            return;
        }
    }
}

QString NotTessivarSystemMessage(const QString& systemCode) {
    return EDConst::NotTessivarSystemFormat.arg(systemCode);
}

QString TessivarClientSettingsFileName() {
    return Kv::CommonConfigurationFolder() + QStringLiteral("TessivarClient.conf");
}

QString TEDEditorEngine::GetCurrentSystemCode(const QString& KeyName, const QString& ValueName) {
    const QString fileName = TessivarClientSettingsFileName();
    if (!QFileInfo(fileName).isFile()) {
        return {};
    }
    const QSettings settings(fileName, QSettings::IniFormat);
    return settings.value(KeyName + QLatin1Char('/') + ValueName).toString();
}

QString TEDEditorEngine::GetCurrentSystemCode() {
    if (!FIsCurrentSystemCodeInitialized) {
        FCurrentSystemCode =
            GetCurrentSystemCode(QStringLiteral("Tarnevolde"), QStringLiteral("SysCode"));
        if (FCurrentSystemCode.isEmpty()) {
            FCurrentSystemCode =
                GetCurrentSystemCode(QStringLiteral("TESSIVAR"), QStringLiteral("TessivarSysCode"));
        }
        FIsCurrentSystemCodeInitialized = true;
    }
    return FCurrentSystemCode;
}

QString TEDEditorEngine::ConnectTessivarApplication(const TEDTessivarLoginPoint& ALoginPoint) {
    const QString code = GetCurrentSystemCode();
    const QString application = ALoginPoint.CallForObject(
        QString::fromLatin1(kTessivarLoginPointPath), QStringLiteral("LoginPoint"),
        QStringLiteral("GetApplication"),
        {QStringLiteral("SystemCode=%1;").arg(code), QVariant(true)});
    const auto systemCode = [&](const QString& method) {
        const QString connection = ALoginPoint.CallForObject(
            application, QStringLiteral("Application"), QStringLiteral("Connection"));
        const QString systemInfo = ALoginPoint.CallForObject(
            connection, QStringLiteral("Connection"), QStringLiteral("SystemInfo"));
        const QVariant value =
            ALoginPoint.Call(systemInfo, QStringLiteral("SystemInfo"), method, {})
                .arguments()
                .value(0);
        return value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
    };
    const QVariant tessivarCode = systemCode(QStringLiteral("TessivarCode"));
    if (tessivarCode != systemCode(QStringLiteral("Code"))) {
        throw Kv::EInvalidArgument(NotTessivarSystemMessage(code));
    }
    return application;
}

void TEDEditorEngine::SendDocumentIntoTessivar(const TEDTessivarLoginPoint& ALoginPoint) {
    const QString application = ConnectTessivarApplication(ALoginPoint);
    const QString factory = ALoginPoint.CallForObject(application, QStringLiteral("Application"),
                                                      QStringLiteral("ServiceFactory"));
    const QString dialog = ALoginPoint.CallForObject(
        factory, QStringLiteral("ServiceFactory"),
        QStringLiteral("GetCreateEDocumentFromFileDialog"),
        {FCurrentDocumentPackageName, QVariant::fromValue(QDBusObjectPath(QStringLiteral("/"))),
         QString(), QString(), QString(), QVariant(false), QVariant(false)});
    // The user works in the system's dialog for as long as it takes.
    ALoginPoint.Call(dialog, QStringLiteral("Dialog"), QStringLiteral("Show"), {QVariant(true)},
                     -1);
}

}  // namespace Velumix

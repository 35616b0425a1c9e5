#pragma once

// Every text the application shows to its user, word for word, in one place: the windows and
// the engine take their texts from here, so that no Russian sentence is built anywhere else.
// Formats use Qt's numbered arguments (%1, %2) and are filled with QString::arg.

#include <QString>

#include <array>

namespace Velumix::EDConst {

// The product name: the title of the main window and of message boxes that name the
// application.
extern const QString ApplicationTitle;

// Titles of message boxes.
extern const QString AttentionTitle;     // "Внимание"
extern const QString ConfirmationTitle;  // "Подтверждение"
extern const QString InformationTitle;   // "Информация"

// ---- Editing guard and save prompt
// The verbs of the operations the editing guard refuses, by the guard's index.
inline constexpr int kVerbCount = 13;
extern const std::array<QString, kVerbCount> EditingVerbs;
// The guard's indices of EditingVerbs, by operation.
enum TEDEditingVerb : int {
    evClose = 0,
    evCreate = 1,
    evDropSignatures = 2,
    evEdit = 3,
    evCloseEditor = 4,
    evExport = 5,
    evImport = 6,
    evOpen = 7,
    evSave = 8,
    evSaveAs = 9,
    evSendByMail = 10,
    evSendToTessivar = 11,
    evSign = 12,
};
extern const QString CloseWhileEditingQuestion;
// %1: a verb of EditingVerbs.
extern const QString RefusedWhileEditingFormat;
// %1: the road's notice (empty for the save prompt), %2: the document's display name.
extern const QString SaveChangesQuestionFormat;
extern const QString UntitledDocumentName;

// ---- File dialogs
extern const QString OpenDocumentTitle;
extern const QString SaveDocumentTitle;
extern const QString ChooseFileTitle;
extern const QString SaveDocumentTextTitle;
// %1: the type name, %2: the extension.
extern const QString FileFilterFormat;
extern const QString AllFilesFilter;
extern const QString DocumentTypeName;
extern const QString DocumentExtension;

// ---- Operations of the main window
extern const QString EditFailedAdvice;
extern const QString DropSignaturesQuestion;
// %1: the help file's path.
extern const QString HelpFileMissingFormat;
// %1: the path named on the command line.
extern const QString FileNotFoundFormat;

// ---- Main window: caption, menus, actions
// %1: the document's display name.
extern const QString CaptionSuffixFormat;
extern const QString FileMenuCaption;
extern const QString DocumentMenuCaption;
extern const QString ServiceMenuCaption;
extern const QString HelpMenuCaption;

extern const QString CreateCaption, CreateHint;
extern const QString OpenCaption, OpenHint;
extern const QString SaveCaption, SaveHint;
extern const QString SaveAsCaption, SaveAsHint;
extern const QString ExitCaption, ExitHint;
extern const QString EditCaption, EditHint;
extern const QString ViewCaption, ViewHint;
extern const QString ImportAddCaption, ImportAddHint;
extern const QString ImportReplaceCaption;
extern const QString ExportCaption, ExportHint;
extern const QString SignCaption, SignHint;
extern const QString DropSignaturesCaption, DropSignaturesHint;
extern const QString SendToTessivarCaption, SendToTessivarHint;
extern const QString SendByMailCaption, SendByMailHint;
extern const QString VisitWebSiteCaption;
extern const QString HelpCaption, HelpHint;
extern const QString AboutCaption, AboutHint;
extern const QString InsertDateTimeCaption;
extern const QString DateLookupCaption;

// ---- Main window: panels and lines
extern const QString BannerImportant;
extern const QString BannerLine1;
extern const QString BannerLine2;
extern const QString BannerLink;
extern const QString DocumentPanelCaption;
extern const QString DocumentTextGroupCaption;
extern const QString NoDocumentText;
extern const QString EditLinkCaption;
extern const QString ExportLinkCaption;
extern const QString ImportLinkCaption;
extern const QString SignaturesPanelCaption;
extern const QString DocumentNotSigned;
extern const QString SignLinkCaption;
extern const QString SignedWarningLine1;
extern const QString SignedWarningLine2Start;
extern const QString SignedWarningLink;
extern const QString SignedWarningLine2End;
extern const QString SignedWarningLine3;
extern const QString RecommendsLine;
extern const QString HalvorantLink;

// ---- Document card and signature panel
extern const QString NameLabel;
extern const QString OrganizationLabel;
extern const QString NumberLabel;
extern const QString DateLabel;
// %1: the modification time.
extern const QString ModifiedFormat;
// %1: the count, %2: the ending of "подпис".
extern const QString SignatureCountFormat;
extern const QString SignatureEndingMany;  // "ей"
extern const QString SignatureEndingOne;   // "ь"
extern const QString SignatureEndingFew;   // "и"
// %1: the signing time.
extern const QString SignedAtFormat;
// %1: empty for a valid signature, SignatureNot for an invalid one.
extern const QString SignatureStatusFormat;
extern const QString SignatureNot;
extern const QString TrustNotChecked1;
extern const QString TrustNotChecked2;
extern const QString UnknownCertificate;
extern const QString CannotVerify;
extern const QString CertificateOfInvalidSignature;
// %1: a text shortened to fit.
extern const QString ShortenedFormat;

// ---- Calendar and About
extern const QString CalendarCaption;
extern const QString OkCaption;      // "OK"
extern const QString CancelCaption;  // "Отмена"
extern const QString AboutFormCaption;
// %1: the product version.
extern const QString VersionFormat;
extern const QString DeveloperSiteLink;

// ---- Sign dialog
extern const QString SignFormCaption;
extern const QString CertificateLabel;
extern const QString CommentLabel;
extern const QString ChooseCertificateCaption;  // "..."
extern const QString SignOkCaption;             // "ОК", Cyrillic letters
extern const QString ChooseCertificateTitle;
extern const QString ChooseCertificatePrompt;

// ---- Signature service
extern const QString NoPersonalStore;
extern const QString EmptyPersonalStore;
extern const QString ChosenCertificateInvalid;
extern const QString KeyNotForSigning;

// ---- Sending
extern const QString MailSaveFirstNotice;
extern const QString TessivarSaveFirstNotice;
// %1: the document's Name.
extern const QString MailSubjectFormat;
// %1: the document's display name.
extern const QString MailNoteFormat;
// %1: the system code.
extern const QString NotTessivarSystemFormat;

// ---- Key password dialog
extern const QString KeyPasswordCaption;
// %1: the certificate's display name.
extern const QString KeyPasswordPromptFormat;
extern const QString KeyPasswordLabel;
extern const QString KeyPasswordWrong;

// ---- Certificate selection window
extern const QString SelectIssuedToColumn;
extern const QString SelectIssuedByColumn;
extern const QString SelectValidToColumn;
extern const QString SelectPurposesColumn;
extern const QString SelectFriendlyNameColumn;
extern const QString ViewCertificateCaption;
extern const QString SelectCertificateTableName;

// ---- Certificate window
extern const QString CertificateFormCaption;
extern const QString GeneralTab;
extern const QString DetailsTab;
extern const QString PathTab;
extern const QString CertificateInformation;
extern const QString PurposesIntro;
extern const QString IssuedToLabel;
extern const QString IssuedByLabel;
// %1: from, %2: to.
extern const QString ValidityFormat;
extern const QString HasPrivateKey;
extern const QString StatusOk;
extern const QString StatusUntrustedRoot;
extern const QString StatusNotTimeValid;
extern const QString StatusRevoked;
extern const QString StatusNotSignatureValid;
extern const QString StatusPartialChain;
extern const QString StatusRevocationUnknown;
extern const QString StatusConstraints;
extern const QString StatusOther;
extern const QString AnyPurpose;
extern const QString FieldColumn;
extern const QString ValueColumn;
extern const QString FieldVersion;
extern const QString FieldSerialNumber;
extern const QString FieldSignatureAlgorithm;
extern const QString FieldIssuer;
extern const QString FieldValidFrom;
extern const QString FieldValidTo;
extern const QString FieldSubject;
extern const QString FieldPublicKey;
extern const QString FieldSha1Thumbprint;
extern const QString FieldSha256Thumbprint;
// %1: the algorithm, %2: the key size in bits.
extern const QString PublicKeyFormat;
extern const QString CriticalExtension;
extern const QString NonCriticalExtension;
extern const QString PathLabel;
extern const QString CertificateStatusLabel;
extern const QString TrustRootCaption;
// %1: the certificate's display name, %2: its SHA-256 thumbprint.
extern const QString TrustRootQuestionFormat;
extern const QString TrustRootNotCa;
// %1: the reason.
extern const QString TrustRootFailedFormat;
extern const QString NoFriendlyName;
extern const QString PathCertificateColumn;
extern const QString FieldListName;
extern const QString FieldValueName;

}  // namespace Velumix::EDConst

namespace Velumix::EDConst {

// ---- Names of certificate purposes and extensions, as the certificate windows show them
extern const QString PurposeServerAuth;
extern const QString PurposeClientAuth;
extern const QString PurposeCodeSigning;
extern const QString PurposeEmailProtection;
extern const QString PurposeTimeStamping;
extern const QString PurposeOcspSigning;
extern const QString PurposeDigitalSignature;
extern const QString PurposeNonRepudiation;
extern const QString ExtensionKeyUsage;
extern const QString ExtensionExtendedKeyUsage;
extern const QString ExtensionBasicConstraints;
extern const QString ExtensionSubjectKeyIdentifier;
extern const QString ExtensionAuthorityKeyIdentifier;
extern const QString ExtensionCrlDistributionPoints;
extern const QString ExtensionSubjectAltName;
extern const QString ExtensionCertificatePolicies;
extern const QString ExtensionNameConstraints;
extern const QString ExtensionAuthorityInfoAccess;
// %1: the value, %2: CriticalExtension or NonCriticalExtension.
extern const QString ExtensionValueFormat;

}  // namespace Velumix::EDConst

#pragma once

// The program's only gateway to signing: tells whether signing is possible, lets the user
// pick a personal signing certificate, makes a detached signature over the document's
// content and checks a stored one, reporting apart whether the signature matches the content
// and whether its certificate is trusted.

#include "KvCertificate.h"
#include "KvCertificateStore.h"
#include "KvDateTime.h"
#include "KvExceptions.h"

#include <QIODevice>
#include <QList>
#include <QString>

#include <optional>

namespace Velumix {

using Kv::Exception;

// The signing certificate may not sign.
KV_DECLARE_EXCEPTION(EEDInvalidCertificateError, Exception);

// Choosing and showing certificates is the window's (and the command-line tool's) business.
class IEDCertificateUi {
public:
    virtual ~IEDCertificateUi() = default;
    // Shows the candidates; the chosen one, or none when the user cancelled.
    virtual std::optional<Kv::TKvCertificate> ChooseCertificate(
        const QString& title, const QString& prompt,
        const QList<Kv::TKvCertificate>& candidates) = 0;
    virtual void DisplayCertificate(const Kv::TKvCertificate& certificate) = 0;
};

// What a check of one signature found.
struct TEDSignatureCheck {
    bool SignIsValid = false;
    bool CertificateIsValid = false;
    QString VerifyMsg;
    Kv::TDateTime SignDate = Kv::kNoDate;
    Kv::TKvCertificate Certificate;
};

// One stored signature to check: its Base64 text and the date its record gives.
struct TEDStoredSignature {
    QString Signature;
    Kv::TDateTime VerificationDate = Kv::kNoDate;
};

class TEDCapicomWrapper {
public:
    // Works on the user's certificate store.
    TEDCapicomWrapper();
    explicit TEDCapicomWrapper(Kv::TKvCertificateStore store);
    ~TEDCapicomWrapper();
    TEDCapicomWrapper(const TEDCapicomWrapper&) = delete;
    TEDCapicomWrapper& operator=(const TEDCapicomWrapper&) = delete;

    // True when the user's personal store can be opened.
    static bool CapicomLibraryExists();

    // The window and the command-line tool install these once; every new wrapper takes them.
    static void SetDefaultCertificateUi(IEDCertificateUi* ui);
    static void SetDefaultKeyPasswordPrompt(Kv::IKvKeyPasswordPrompt* prompt);
    void SetCertificateUi(IEDCertificateUi* ui) { FCertificateUi = ui; }
    void SetKeyPasswordPrompt(Kv::IKvKeyPasswordPrompt* prompt) { FKeyPasswordPrompt = prompt; }

    const QString& Content() const noexcept { return FContent; }
    void SetContent(const QString& value) { FContent = value; }
    // The embedded file's bytes in the ANSI code page, signed and checked as their text in
    // place of Content when set; read from its start, or from where it stands when it cannot
    // seek. Not owned.
    QIODevice* ContentStream() const noexcept { return FContentStream; }
    void SetContentStream(QIODevice* ansiBytes) { FContentStream = ansiBytes; }

    const QString& Signature() const noexcept { return FSignature; }
    void SetSignature(const QString& value) { FSignature = value; }
    const Kv::TKvCertificate& CreateCertificate() const noexcept { return FCreateCertificate; }
    void SetCreateCertificate(const Kv::TKvCertificate& value) { FCreateCertificate = value; }
    const Kv::TKvCertificate& VerifyCertificate() const noexcept { return FVerifyCertificate; }
    Kv::TDateTime SignDate() const noexcept { return FSignDate; }
    const Kv::TKvCertificateStore& Store() const noexcept { return FStore; }

    // Lets the user choose a valid personal certificate that allows digital signatures; a
    // null certificate when the user cancelled.
    Kv::TKvCertificate SelectCertificate(const QString& Title, const QString& DisplayString);
    // Signs the content with CreateCertificate; false with the reason in CreateMsg when
    // signing failed. Raises EEDInvalidCertificateError when the certificate may not sign and
    // EKvUserAbort when the user declined to give the key's password.
    bool CreateSignature(QString& CreateMsg, Kv::TDateTime& CreateDateTime);
    // Checks Signature against the content.
    void VerifySignature(Kv::TDateTime VerificationDate, bool& SignIsValid,
                         bool& CertificateIsValid, QString& VerifyMsg);
    // Checks many signatures of the content, reading it once. SignDate and VerifyCertificate
    // describe the last one afterwards.
    QList<TEDSignatureCheck> VerifySignatures(const QList<TEDStoredSignature>& signatures);

    // Shows a certificate through the installed interface; false when there is none.
    bool DisplayCertificate(const Kv::TKvCertificate& certificate) const;

private:
    enum TCheckMode { cmSignature = 0, cmSelection = 1 };

    bool IsCertificateValid(const Kv::TKvCertificate& certificate, TCheckMode mode,
                            Kv::TDateTime date, const QList<Kv::TKvCertificate>& helpers = {});
    // The content's bytes as they are signed: UTF-16LE.
    std::unique_ptr<QIODevice> OpenContent();

    Kv::TKvCertificateStore FStore;
    IEDCertificateUi* FCertificateUi = nullptr;
    Kv::IKvKeyPasswordPrompt* FKeyPasswordPrompt = nullptr;
    QIODevice* FContentStream = nullptr;

    QString FContent;
    QString FSignature;
    Kv::TKvCertificate FCreateCertificate;
    Kv::TKvCertificate FVerifyCertificate;
    Kv::TDateTime FSignDate = Kv::kNoDate;
};

}  // namespace Velumix

#pragma once

// The window's answers to what the engine and the signature service ask: message boxes, the
// sign dialog, the key password, the certificate selection and the certificate window.

#include "EDCapicomUtils.h"
#include "EDEditorEngineUi.h"
#include "KvCertificateStore.h"

namespace Velumix {

class TEDWindowUi : public IEDEditorEngineUi,
                    public IEDCertificateUi,
                    public Kv::IKvKeyPasswordPrompt {
public:
    // Certificates are shown against `store` (its chains, its trusted roots).
    explicit TEDWindowUi(Kv::TKvCertificateStore store =
                             Kv::TKvCertificateStore(Kv::TKvCertificateStore::DefaultFolder()));
    ~TEDWindowUi() override;
    TEDWindowUi(const TEDWindowUi&) = delete;
    TEDWindowUi& operator=(const TEDWindowUi&) = delete;

    // Makes this object the one every new signature-service object asks; undone on
    // destruction.
    void Install();

    int ShowMessageDialog(const QString& content, const QString& title,
                          const QString& instruction, TEDMessageIcon icon, int defaultButton,
                          const QStringList& buttons) override;
    bool QuerySignParams(TEDCapicomWrapper& dataSigner, Kv::TKvCertificate& certificate,
                         QString& comment) override;
    std::optional<QString> KeyPassword(const Kv::TKvCertificate& certificate,
                                       bool previousWasWrong) override;
    void Wait(int milliseconds) override;

    std::optional<Kv::TKvCertificate> ChooseCertificate(
        const QString& title, const QString& prompt,
        const QList<Kv::TKvCertificate>& candidates) override;
    void DisplayCertificate(const Kv::TKvCertificate& certificate) override;

private:
    Kv::TKvCertificateStore FStore;
    bool FInstalled = false;
};

}  // namespace Velumix

/*
 * Answers the engine's and the signature service's requests by handing each one to the dialog that
 * serves it. Install registers this object as the default certificate UI and key password prompt
 * for signature-service objects, and the destructor undoes that only if Install ran. FStore is
 * kept so that certificate windows can show chains and roots.
 */
#include "EDWindowUi.h"

#include "EDCertificateFm.h"
#include "EDCertificateSelectFm.h"
#include "EDKeyPasswordFm.h"
#include "EDMessageDialog.h"
#include "EDSignFm.h"

#include <QEventLoop>
#include <QTimer>

namespace Velumix {

TEDWindowUi::TEDWindowUi(Kv::TKvCertificateStore store) : FStore(std::move(store)) {}

TEDWindowUi::~TEDWindowUi() {
    // An instance that never called Install leaves whatever is registered untouched.
    if (FInstalled) {
        TEDCapicomWrapper::SetDefaultCertificateUi(nullptr);
        TEDCapicomWrapper::SetDefaultKeyPasswordPrompt(nullptr);
    }
}

void TEDWindowUi::Install() {
    TEDCapicomWrapper::SetDefaultCertificateUi(this);
    TEDCapicomWrapper::SetDefaultKeyPasswordPrompt(this);
    FInstalled = true;
}

int TEDWindowUi::ShowMessageDialog(const QString& content, const QString& title,
                                   const QString& instruction, TEDMessageIcon icon,
                                   int defaultButton, const QStringList& buttons) {
    return Velumix::ShowMessageDialog(content, title, instruction, icon, defaultButton, buttons);
}

bool TEDWindowUi::QuerySignParams(TEDCapicomWrapper& dataSigner, Kv::TKvCertificate& certificate,
                                  QString& comment) {
    // The signer is pointed at this window before the dialog opens, so the certificate the user
    // picks in it comes through ChooseCertificate below.
    dataSigner.SetCertificateUi(this);
    return TEDSignFm::QuerySignParams(dataSigner, certificate, comment);
}

std::optional<QString> TEDWindowUi::KeyPassword(const Kv::TKvCertificate& certificate,
                                                bool previousWasWrong) {
    return TEDKeyPasswordFm::KeyPassword(certificate, previousWasWrong);
}

// The nested loop ends when the timer fires; with 0 ms it ends on the next pass of the loop.
void TEDWindowUi::Wait(int milliseconds) {
    // The windows keep painting and answering while the engine waits.
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

std::optional<Kv::TKvCertificate> TEDWindowUi::ChooseCertificate(
    const QString& title, const QString& prompt, const QList<Kv::TKvCertificate>& candidates) {
    // The selection dialog's view callback opens the certificate window against FStore.
    return TEDCertificateSelectFm::ChooseCertificate(
        title, prompt, candidates,
        [this](const Kv::TKvCertificate& certificate) { DisplayCertificate(certificate); });
}

void TEDWindowUi::DisplayCertificate(const Kv::TKvCertificate& certificate) {
    TEDCertificateFm::DisplayCertificate(certificate, FStore);
}

}  // namespace Velumix

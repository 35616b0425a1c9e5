#pragma once

// The window in which the user picks a certificate from the candidates the signature service
// found: a sortable table, OK, Cancel and a button that shows the selected certificate.

#include "EDScaledForm.h"
#include "KvCertificate.h"

#include <QDialog>
#include <QList>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace Velumix {

class TEDCertificateSelectFm : public TEDScaledForm<QDialog> {
public:
    using TDisplayProc = std::function<void(const Kv::TKvCertificate&)>;

    TEDCertificateSelectFm(const QString& title, const QString& prompt,
                           const QList<Kv::TKvCertificate>& candidates, TDisplayProc display,
                           QWidget* parent = nullptr);

    // Shows the window modally; the chosen certificate, or none when the user cancelled.
    static std::optional<Kv::TKvCertificate> ChooseCertificate(
        const QString& title, const QString& prompt, const QList<Kv::TKvCertificate>& candidates,
        TDisplayProc display);

    // The certificate of the selected row; none without a selection.
    std::optional<Kv::TKvCertificate> Selected() const;
    QTreeWidget* CertificateList() const { return FCertificateList; }

    void ViewCertificateButtonClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<Kv::TKvCertificate> FCandidates;
    TDisplayProc FDisplay;
    QLabel* FPromptLabel = nullptr;
    QTreeWidget* FCertificateList = nullptr;
    QPushButton* FViewButton = nullptr;
    QPushButton* FOKButton = nullptr;
};

}  // namespace Velumix

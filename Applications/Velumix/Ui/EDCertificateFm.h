#pragma once

// The certificate window: who the certificate belongs to and whether it can be relied on
// ("Общие"), every field of it ("Состав"), and its chain as the store builds it ("Путь
// сертификации"). A chain that ends at a root the store does not trust offers to trust it.

#include "EDCertificateDetails.h"
#include "EDScaledForm.h"
#include "KvCertificate.h"
#include "KvCertificateStore.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace Velumix {

class TEDCertificateFm : public TEDScaledForm<QDialog> {
public:
    TEDCertificateFm(const Kv::TKvCertificate& certificate, Kv::TKvCertificateStore store,
                     QWidget* parent = nullptr);

    // Shows the window modally.
    static void DisplayCertificate(const Kv::TKvCertificate& certificate,
                                   const Kv::TKvCertificateStore& store);

    const TEDCertificatePath& Path() const { return FPath; }
    QString StatusText() const;
    QTabWidget* Tabs() const { return FTabs; }
    QTreeWidget* FieldList() const { return FFieldList; }
    QPlainTextEdit* FieldValueEdit() const { return FFieldValueEdit; }
    QTreeWidget* PathTree() const { return FPathTree; }
    QPushButton* TrustRootButton() const { return FTrustRootButton; }

    // Asks, then writes the chain's root into the store's trusted roots and shows the chain
    // anew; a root that is no CA certificate is refused with the reason.
    void TrustRootButtonClick();

private:
    QWidget* CreateGeneralTab();
    QWidget* CreateDetailsTab();
    QWidget* CreatePathTab();
    void ShowPath();
    void ShowLinkStatus();

    Kv::TKvCertificate FCertificate;
    Kv::TKvCertificateStore FStore;
    TEDCertificateDetails FDetails;
    TEDCertificatePath FPath;

    QTabWidget* FTabs = nullptr;
    QLabel* FStatusLabel = nullptr;
    QPushButton* FTrustRootButton = nullptr;
    QTreeWidget* FFieldList = nullptr;
    QPlainTextEdit* FFieldValueEdit = nullptr;
    QTreeWidget* FPathTree = nullptr;
    QPlainTextEdit* FLinkStatusEdit = nullptr;
};

}  // namespace Velumix

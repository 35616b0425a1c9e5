// The window's answers to the engine and the signature service, wired together: the sign
// dialog asks the real service, whose choice opens the selection window, which opens the
// certificate window.

#include "EDCapicomUtils.h"
#include "EDConst.h"
#include "EDWindowUi.h"
#include "ModalWatcher.h"
#include "TestPki.h"
#include "UiTestMain.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

using namespace Velumix;
using VelumixTest::FindButton;
using VelumixTest::TModalWatcher;

namespace {

const QString kSigner = QStringLiteral("Иван Петров");

// Selects the row of a certificate in the selection window.
bool SelectRow(QWidget* selection, const QString& name) {
    auto* list = selection->findChild<QTreeWidget*>(QStringLiteral("CertificateList"));
    for (int i = 0; list != nullptr && i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->text(0) == name) {
            list->setCurrentItem(list->topLevelItem(i));
            return true;
        }
    }
    return false;
}

}  // namespace

class EDWindowUiTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signDialogChoosesThroughTheSelectionWindow() {
        QTemporaryDir folder;
        TestPki::WriteStore(folder.path());
        TEDWindowUi ui{Kv::TKvCertificateStore(folder.path())};
        ui.Install();
        TEDCapicomWrapper signer{Kv::TKvCertificateStore(folder.path())};

        TModalWatcher watcher;
        QString selectionTitle;
        QString certificateStatus;
        QWidget* signWindow = nullptr;
        watcher.Then([&](QWidget* sign) {
            signWindow = sign;
            QTest::keyClick(sign, Qt::Key_F4);
            // A window manager gives the focus back to the dialog the selection belonged to;
            // the offscreen platform has none.
            sign->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(sign));
            QTest::keyClick(sign, Qt::Key_F2);
        });
        watcher.Then([&](QWidget* selection) {
            selectionTitle = selection->windowTitle();
            // It belongs to the dialog that opened it: stays above it, returns the focus to it.
            QCOMPARE(selection->parentWidget(), signWindow);
            QVERIFY(SelectRow(selection, kSigner));
            selection->findChild<QPushButton*>(QStringLiteral("ViewCertificateButton"))->click();
            FindButton(selection, QStringLiteral("OK"))->click();
        });
        watcher.Then([&](QWidget* certificate) {
            certificateStatus = certificate->findChild<QLabel*>(QStringLiteral("StatusLabel"))->text();
            QTest::keyClick(certificate, Qt::Key_Escape);
        });

        Kv::TKvCertificate chosen;
        QString comment;
        const bool confirmed = ui.QuerySignParams(signer, chosen, comment);
        QVERIFY2(confirmed, qPrintable(watcher.Seen().join(QLatin1Char(','))));
        QCOMPARE(chosen.SimpleName(), kSigner);
        QCOMPARE(selectionTitle, EDConst::ChooseCertificateTitle);
        QCOMPARE(certificateStatus, EDConst::StatusOk);
        QCOMPARE(watcher.Seen(), (QStringList{"EDSignFm", "EDCertificateSelectFm", "EDCertificateFm"}));
    }

    void everyNewServiceAsksTheInstalledWindowUntilItGoes() {
        QTemporaryDir folder;
        TestPki::WriteStore(folder.path());
        {
            TEDWindowUi ui{Kv::TKvCertificateStore(folder.path())};
            ui.Install();
            TEDCapicomWrapper signer{Kv::TKvCertificateStore(folder.path())};
            TModalWatcher watcher;
            watcher.Then([](QWidget* selection) { QTest::keyClick(selection, Qt::Key_Escape); });
            QVERIFY(signer.SelectCertificate(EDConst::ChooseCertificateTitle,
                                             EDConst::ChooseCertificatePrompt)
                        .IsNull());
            QCOMPARE(watcher.Seen(), QStringList{QStringLiteral("EDCertificateSelectFm")});
        }
        // Gone with its window: a later service has nobody to ask and shows nothing.
        TEDCapicomWrapper later{Kv::TKvCertificateStore(folder.path())};
        TModalWatcher watcher;
        QVERIFY(later.SelectCertificate(EDConst::ChooseCertificateTitle,
                                        EDConst::ChooseCertificatePrompt)
                    .IsNull());
        QVERIFY(watcher.Seen().isEmpty());
    }
};

VELUMIX_UI_TEST_MAIN(EDWindowUiTest)
#include "EDWindowUiTest.moc"

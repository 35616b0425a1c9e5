// The window's answers to the engine and the signature service, wired together: the sign
// dialog asks the real service, whose choice opens the selection window, which opens the
// certificate window.

#include "EDCapicomUtils.h"
#include "EDConst.h"
#include "EDWindowUi.h"
#include "KvDebugConst.h"
#include "ModalWatcher.h"
#include "TestPki.h"
#include "UiTestMain.h"

#include <QLabel>
#include <QLineEdit>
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
    // Makes the first row whose first column equals the name current. It returns false when the
    // list is absent or no row matches, so the caller's QVERIFY fails instead of crashing.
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
        // The service is built after Install and given no UI of its own, so its choices reach the
        // installed window.
        ui.Install();
        TEDCapicomWrapper signer{Kv::TKvCertificateStore(folder.path())};

        // Actions are queued in the order the windows open: sign dialog, selection window,
        // certificate window.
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
            // F2 confirms the sign dialog once the selection has returned with the signer.
            QTest::keyClick(sign, Qt::Key_F2);
        });
        watcher.Then([&](QWidget* selection) {
            selectionTitle = selection->windowTitle();
            // It belongs to the dialog that opened it: stays above it, returns the focus to it.
            QCOMPARE(selection->parentWidget(), signWindow);
            QVERIFY(SelectRow(selection, kSigner));
            // Viewing opens the certificate window over the selection, and the third action closes
            // it with Escape. Only then does OK in the selection confirm the row.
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
        // On failure, the message lists the windows that did open.
        QVERIFY2(confirmed, qPrintable(watcher.Seen().join(QLatin1Char(','))));
        QCOMPARE(chosen.SimpleName(), kSigner);
        QCOMPARE(selectionTitle, EDConst::ChooseCertificateTitle);
        QCOMPARE(certificateStatus, EDConst::StatusOk);
        // Seen holds the object names of the windows in the order they appeared.
        QCOMPARE(watcher.Seen(), (QStringList{"EDSignFm", "EDCertificateSelectFm", "EDCertificateFm"}));
    }

    void aProtectedKeyIsAskedForUntilItsPasswordIsRight_data() {
        QTest::addColumn<bool>("giveUp");
        QTest::newRow("wrong, then right") << false;
        QTest::newRow("wrong, then Cancel") << true;
    }
    void aProtectedKeyIsAskedForUntilItsPasswordIsRight() {
        QFETCH(bool, giveUp);
        QTemporaryDir folder;
        Kv::TKvCertificateStore store(folder.path());
        // The signer's key is imported from PKCS#12 protected by "pass-1", so signing has to ask
        // for that password.
        const Kv::TKvCertificate imported =
            store.ImportPkcs12Data(TestPki::Pkcs12("signer", QStringLiteral("pass-1")),
                                   QStringLiteral("pass-1"));
        TestPki::WriteFile(folder.filePath(QStringLiteral("Root/root.pem")),
                           TestPki::Identity("root").CertificatePem);
        TEDWindowUi ui{store};
        ui.Install();
        TEDCapicomWrapper signer{store};
        signer.SetCreateCertificate(imported);
        signer.SetContent(QStringLiteral("Текст документа"));

        TModalWatcher watcher;
        QList<bool> wrongLineShown;
        // Builds one action per password. The password is captured by value, because answer's
        // parameter ends when answer returns, while the list of flags is shared by reference.
        auto answer = [&](const QString& password) {
            return [&wrongLineShown, password](QWidget* dialog) {
                wrongLineShown.append(false);
                for (QLabel* label : dialog->findChildren<QLabel*>()) {
                    if (label->text() == EDConst::KeyPasswordWrong && label->isVisible()) {
                        wrongLineShown.last() = true;
                    }
                }
                // An empty password stands for giving up, which Escape does.
                if (password.isEmpty()) {
                    QTest::keyClick(dialog, Qt::Key_Escape);
                    return;
                }
                auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"));
                QTest::keyClicks(edit, password);
                QTest::keyClick(edit, Qt::Key_Return);
            };
        };
        watcher.Then(answer(QStringLiteral("wrong")));
        watcher.Then(answer(giveUp ? QString() : QStringLiteral("pass-1")));

        QString message;
        Kv::TDateTime when = 0;
        bool declined = false;
        bool signedIt = false;
        try {
            signedIt = signer.CreateSignature(message, when);
        } catch (const Kv::EKvUserAbort&) {
            declined = true;
        }
        // The first asking shows no wrong-password line, and the asking after "wrong" shows it.
        QCOMPARE(wrongLineShown, (QList<bool>{false, true}));
        QCOMPARE(declined, giveUp);
        QCOMPARE(signedIt, !giveUp);
        QCOMPARE(watcher.Seen(), (QStringList{"EDKeyPasswordFm", "EDKeyPasswordFm"}));
    }

    void everyNewServiceAsksTheInstalledWindowUntilItGoes() {
        QTemporaryDir folder;
        TestPki::WriteStore(folder.path());
        {
            TEDWindowUi ui{Kv::TKvCertificateStore(folder.path())};
            ui.Install();
            TEDCapicomWrapper signer{Kv::TKvCertificateStore(folder.path())};
            TModalWatcher watcher;
            // Escape cancels the selection, so SelectCertificate returns a null certificate.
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

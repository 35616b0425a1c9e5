// The sign dialog with a scripted certificate choice over the test certificates.

#include "EDCapicomUtils.h"
#include "EDConst.h"
#include "EDSignFm.h"
#include "ModalWatcher.h"
#include "UiChecks.h"
#include "TestPki.h"
#include "UiTestMain.h"

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

using namespace Velumix;
using VelumixTest::TModalWatcher;

namespace {

// Chooses the personal certificates named in its script, one per asking; an empty name
// cancels the selection.
class TScriptedCertificateUi : public IEDCertificateUi {
public:
    // Names to choose, taken from the front one per call. An exhausted script behaves like an
    // empty name.
    QStringList Script;
    // Counts every ChooseCertificate call, cancelled ones included.
    int Asked = 0;

    // Returns the first candidate whose SimpleName equals the next script name. An empty name or
    // no match gives nullopt, which the dialog treats as a cancelled choice.
    std::optional<Kv::TKvCertificate> ChooseCertificate(
        const QString&, const QString&, const QList<Kv::TKvCertificate>& candidates) override {
        ++Asked;
        const QString name = Script.isEmpty() ? QString() : Script.takeFirst();
        for (const Kv::TKvCertificate& candidate : candidates) {
            if (!name.isEmpty() && candidate.SimpleName() == name) {
                return candidate;
            }
        }
        return std::nullopt;
    }
    void DisplayCertificate(const Kv::TKvCertificate&) override {}
};

// Members are destroyed in reverse order. Signer goes first, so the pointer it holds to Ui stays
// valid for its whole life.
struct TSigningFixture {
    QTemporaryDir Folder;
    TScriptedCertificateUi Ui;
    std::unique_ptr<TEDCapicomWrapper> Signer;

    // Without the store written, the folder has no personal certificates, which the empty-store
    // test relies on.
    explicit TSigningFixture(bool withStore = true) {
        if (withStore) {
            TestPki::WriteStore(Folder.path());
        }
        Signer = std::make_unique<TEDCapicomWrapper>(Kv::TKvCertificateStore(Folder.path()));
        // Certificate choices go to the scripted UI instead of a window.
        Signer->SetCertificateUi(&Ui);
    }
};

// Yields null when the modal window is not the sign dialog, which the tests check before using it.
TEDSignFm* SignForm(QWidget* modal) {
    return dynamic_cast<TEDSignFm*>(modal);
}

const QString kSigner = QStringLiteral("Иван Петров");

}  // namespace

class EDSignFmTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Returns the CN value when one is found, otherwise the whole subject unchanged. The match is
    // case-insensitive, and the CN may come first or in the middle.
    void displayName_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("name");
        QTest::newRow("common name first")
            << "CN=Бухгалтерия, O=Организация, C=RU" << "Бухгалтерия";
        // The last part is taken as it stands, blank and all, so its "CN" is not found.
        QTest::newRow("common name last, after a comma and a blank")
            << "O=Организация, C=RU, CN=Бухгалтерия" << "O=Организация, C=RU, CN=Бухгалтерия";
        QTest::newRow("common name in the middle")
            << "O=Организация, CN=Бухгалтерия, C=RU" << "Бухгалтерия";
        QTest::newRow("lower-case cn") << "cn=Бухгалтерия, O=Организация" << "Бухгалтерия";
        QTest::newRow("no common name") << "O=Организация, C=RU" << "O=Организация, C=RU";
        // Both the backslash escape and the quotes are removed, and the inner comma does not end
        // the value.
        QTest::newRow("escaped comma inside the value")
            << "CN=Петров\\, Иван, O=Организация" << "Петров, Иван";
        QTest::newRow("quoted value with a comma")
            << "CN=\"Петров, Иван\", O=Организация" << "Петров, Иван";
        // Only the first "=" separates the key from its value.
        QTest::newRow("equals sign inside the value") << "CN=a=b, O=X" << "a=b";
        QTest::newRow("only a common name") << "CN=Иван Петров" << "Иван Петров";
        QTest::newRow("empty") << "" << "";
    }
    void displayName() {
        QFETCH(QString, subject);
        QFETCH(QString, name);
        QCOMPARE(GetCertificateDisplayName(subject), name);
    }

    // The certificate overload gives the same name as the CN of its subject.
    void displayNameOfACertificate() {
        const auto certificate = Kv::TKvCertificate::ListFromBytes(
            TestPki::Identity("signer").CertificatePem);
        QCOMPARE(GetCertificateDisplayName(certificate.first()), kSigner);
    }

    void chooseEnablesOkAndEnterInTheCommentConfirms() {
        TSigningFixture fixture;
        fixture.Ui.Script = {kSigner};
        TModalWatcher watcher;
        bool okWasDisabled = false;
        QString shownName;
        watcher.Then([&](QWidget* modal) {
            TEDSignFm* form = SignForm(modal);
            QVERIFY(form != nullptr);
            QCOMPARE(form->windowTitle(), EDConst::SignFormCaption);
            // Both the action and the button are checked, since either could still start OK on its
            // own.
            okWasDisabled = !form->OKAction()->isEnabled() &&
                            !form->findChild<QPushButton*>(QStringLiteral("OKButton"))->isEnabled();
            // Enter before a certificate is chosen does nothing.
            QTest::keyClick(form->CommentMemo(), Qt::Key_Return);
            QVERIFY(form->isVisible());
            // F4 starts the choice through the signer, which asks the scripted UI once and puts
            // the chosen name in the certificate field.
            QTest::keyClick(form, Qt::Key_F4);
            shownName = form->CertificateEdit()->text();
            form->CommentMemo()->insertPlainText(QStringLiteral("Согласовано"));
            // With OK now enabled, Enter in the memo confirms the dialog instead of adding a line.
            QTest::keyClick(form->CommentMemo(), Qt::Key_Return);
        });
        Kv::TKvCertificate certificate;
        QString comment;
        QVERIFY(TEDSignFm::QuerySignParams(*fixture.Signer, certificate, comment));
        QVERIFY(okWasDisabled);
        QCOMPARE(shownName, kSigner);
        QCOMPARE(certificate.SimpleName(), kSigner);
        QCOMPARE(comment, QStringLiteral("Согласовано"));
        // The refused Enter started no choice, so the UI was asked only once.
        QCOMPARE(fixture.Ui.Asked, 1);
    }

    void okShortcuts_data() {
        QTest::addColumn<QKeyCombination>("key");
        QTest::newRow("F2") << QKeyCombination(Qt::Key_F2);
        QTest::newRow("Ctrl+S") << QKeyCombination(Qt::CTRL | Qt::Key_S);
    }
    // Each key is tried twice: refused before F4 chooses a certificate, then accepted, so
    // QuerySignParams returns true.
    void okShortcuts() {
        QFETCH(QKeyCombination, key);
        TSigningFixture fixture;
        fixture.Ui.Script = {kSigner};
        TModalWatcher watcher;
        watcher.Then([&](QWidget* modal) {
            // Refused while OK is disabled.
            QTest::keyClick(modal, key.key(), key.keyboardModifiers());
            QVERIFY(modal->isVisible());
            QTest::keyClick(modal, Qt::Key_F4);
            QTest::keyClick(modal, key.key(), key.keyboardModifiers());
        });
        Kv::TKvCertificate certificate;
        QString comment;
        QVERIFY(TEDSignFm::QuerySignParams(*fixture.Signer, certificate, comment));
        QCOMPARE(certificate.SimpleName(), kSigner);
    }

    void cancelAfterChoosingReturnsFalse_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Esc") << true;
        QTest::newRow("Cancel button") << false;
    }
    void cancelAfterChoosingReturnsFalse() {
        QFETCH(bool, escape);
        TSigningFixture fixture;
        fixture.Ui.Script = {kSigner};
        TModalWatcher watcher;
        watcher.Then([&](QWidget* modal) {
            QTest::keyClick(modal, Qt::Key_F4);
            if (escape) {
                QTest::keyClick(modal, Qt::Key_Escape);
            } else {
                modal->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
            }
        });
        Kv::TKvCertificate certificate;
        QString comment;
        // Escape and the Cancel button both make QuerySignParams return false.
        QVERIFY(!TEDSignFm::QuerySignParams(*fixture.Signer, certificate, comment));
        // The answers are filled whatever the result; the engine signs only on true.
        QCOMPARE(certificate.SimpleName(), kSigner);
    }

    void aFailedSelectionKeepsTheDialogAndTheEarlierChoice() {
        TSigningFixture fixture;
        // The revoked certificate fails the check of a choice: the service raises.
        fixture.Ui.Script = {kSigner, QStringLiteral("Revoked Signer")};
        TModalWatcher watcher;
        bool stillOpen = false;
        bool okEnabled = false;
        bool chooseEnabled = false;
        QString shownName;
        watcher.Then([&](QWidget* modal) {
            TEDSignFm* form = SignForm(modal);
            QTest::keyClick(form, Qt::Key_F4);
            QTest::keyClick(form, Qt::Key_F4);
            stillOpen = form->isVisible();
            okEnabled = form->OKAction()->isEnabled();
            chooseEnabled = form->ChooseCertificateAction()->isEnabled() &&
                            form->findChild<QPushButton*>(QStringLiteral("ChooseCertificateButton"))
                                ->isEnabled();
            shownName = form->CertificateEdit()->text();
            // Triggering OK ends the dialog with the earlier choice still in place.
            form->OKAction()->trigger();
        });
        // This action answers the error box that opens during the second F4, while the first
        // action is still running.
        watcher.Then(TModalWatcher::PressButton(QStringLiteral("OK")));
        Kv::TKvCertificate certificate;
        QString comment;
        QVERIFY(TEDSignFm::QuerySignParams(*fixture.Signer, certificate, comment));
        QCOMPARE(watcher.MessageTexts().size(), 1);
        // Checked with startsWith, since the recorded text continues with the other "|"-separated
        // fields.
        QVERIFY(watcher.MessageTexts().first().startsWith(EDConst::ChosenCertificateInvalid));
        QVERIFY(stillOpen);
        QVERIFY(okEnabled);
        QVERIFY(chooseEnabled);
        QCOMPARE(shownName, kSigner);
        QCOMPARE(certificate.SimpleName(), kSigner);
    }

    // With an empty store, F4 shows a message before the UI is asked, so Asked stays 0. Choosing
    // stays enabled for a retry, OK stays disabled, and Escape then leaves the certificate null.
    void anEmptyStoreShowsItsMessageAndTheChoiceCanBeRetried() {
        TSigningFixture fixture(false);
        TModalWatcher watcher;
        bool chooseEnabled = false;
        bool okEnabled = true;
        watcher.Then([&](QWidget* modal) {
            TEDSignFm* form = SignForm(modal);
            QTest::keyClick(form, Qt::Key_F4);
            chooseEnabled = form->ChooseCertificateAction()->isEnabled();
            okEnabled = form->OKAction()->isEnabled();
            QTest::keyClick(form, Qt::Key_Escape);
        });
        watcher.Then(TModalWatcher::PressButton(QStringLiteral("OK")));
        Kv::TKvCertificate certificate;
        QString comment;
        QVERIFY(!TEDSignFm::QuerySignParams(*fixture.Signer, certificate, comment));
        QCOMPARE(watcher.MessageTexts(),
                 QStringList{EDConst::EmptyPersonalStore + QStringLiteral("||") +
                             EDConst::ApplicationTitle});
        QVERIFY(chooseEnabled);
        QVERIFY(!okEnabled);
        QVERIFY(certificate.IsNull());
        QCOMPARE(fixture.Ui.Asked, 0);
    }

    void aCancelledSelectionChangesNothing() {
        TSigningFixture fixture;
        // The empty second name makes the second choice return nullopt. That leaves the field and
        // the chosen certificate as they were, and F2 then confirms with them.
        fixture.Ui.Script = {kSigner, QString()};
        TModalWatcher watcher;
        QString shownName;
        watcher.Then([&](QWidget* modal) {
            TEDSignFm* form = SignForm(modal);
            QTest::keyClick(form, Qt::Key_F4);
            QTest::keyClick(form, Qt::Key_F4);
            shownName = form->CertificateEdit()->text();
            QTest::keyClick(form, Qt::Key_F2);
        });
        Kv::TKvCertificate certificate;
        QString comment;
        QVERIFY(TEDSignFm::QuerySignParams(*fixture.Signer, certificate, comment));
        QCOMPARE(fixture.Ui.Asked, 2);
        QCOMPARE(shownName, kSigner);
        // What is on show is what OK hands over.
        QCOMPARE(certificate.SimpleName(), kSigner);
    }

    void theCommentTakesAtMost255Characters() {
        TSigningFixture fixture;
        TEDSignFm form(*fixture.Signer);
        form.show();
        QPlainTextEdit* memo = form.CommentMemo();
        QTest::keyClicks(memo, QString(TEDSignFm::kMaxCommentLength, QLatin1Char('a')));
        // At the limit, a further key press adds nothing.
        QTest::keyClick(memo, Qt::Key_B);
        QCOMPARE(form.GetComment(), QString(TEDSignFm::kMaxCommentLength, QLatin1Char('a')));
        // A paste in the middle loses its end, not the text after it.
        memo->clear();
        // 250 characters plus "ZZ" are 252, so inserting ten at position 250 leaves room for
        // three. "012" is kept and "ZZ" stays after it.
        memo->setPlainText(QString(250, QLatin1Char('a')) + QStringLiteral("ZZ"));
        QTextCursor cursor = memo->textCursor();
        cursor.setPosition(250);
        memo->setTextCursor(cursor);
        memo->insertPlainText(QStringLiteral("0123456789"));
        QCOMPARE(form.GetComment(),
                 QString(250, QLatin1Char('a')) + QStringLiteral("012") + QStringLiteral("ZZ"));
    }

    void tabOrderAndAccessibleNames() {
        TSigningFixture fixture;
        fixture.Ui.Script = {kSigner};
        TEDSignFm form(*fixture.Signer);
        form.show();
        // Tab handling needs the window active so that focus moves between its children.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // A certificate is chosen first so OK is enabled; Qt skips disabled widgets in the tab
        // chain.
        form.ChooseCertificateAction()->trigger();
        auto* choose = form.findChild<QPushButton*>(QStringLiteral("ChooseCertificateButton"));
        choose->setFocus();
        QStringList order;
        // Four Tabs from the choose button come back to it, which shows the cycle has exactly
        // these four stops.
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order.append(QApplication::focusWidget()->objectName());
        }
        // The certificate field is not a tab stop.
        QCOMPARE(order, (QStringList{"CommentMemo", "OKButton", "CancelButton", "ChooseCertificateButton"}));
        QCOMPARE(VelumixTest::ControlsWithoutAccessibleName(&form), QStringList());
    }
};

VELUMIX_UI_TEST_MAIN(EDSignFmTest)
#include "EDSignFmTest.moc"

// The key password dialog.

#include "EDConst.h"
#include "EDKeyPasswordFm.h"
#include "ModalWatcher.h"
#include "TestPki.h"
#include "UiChecks.h"
#include "UiTestMain.h"

#include <QLabel>
#include <QLineEdit>

using namespace Velumix;
using VelumixTest::TModalWatcher;

namespace {
// Parses the "signer" identity's PEM from the test PKI and takes the first certificate of the
// resulting list, so each test gets a freshly built value.
Kv::TKvCertificate Signer() {
    return Kv::TKvCertificate::ListFromBytes(TestPki::Identity("signer").CertificatePem).first();
}
}  // namespace

class EDKeyPasswordFmTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The "again" flag is passed straight to the dialog as its second argument. The wrong-password
    // label must be visible exactly when it is true, while the entry stays masked in both rows.
    void asksWithTheNameAndMasksTheEntry_data() {
        QTest::addColumn<bool>("again");
        QTest::newRow("first asking") << false;
        QTest::newRow("after a wrong password") << true;
    }
    void asksWithTheNameAndMasksTheEntry() {
        QFETCH(bool, again);
        TEDKeyPasswordFm dialog(Signer(), again);
        dialog.show();
        QCOMPARE(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.WrongPasswordLabel()->isVisible(), again);
        QStringList texts;
        // Gathers every label's text, so the prompt can be found whichever label holds it.
        for (const QLabel* label : dialog.findChildren<QLabel*>()) {
            texts.append(label->text());
        }
        // The prompt format takes the certificate's display name, so the signer's name must appear
        // substituted into it.
        QVERIFY(texts.contains(EDConst::KeyPasswordPromptFormat.arg(QStringLiteral("Иван Петров"))));
        // An empty list means the helper found no control lacking an accessible name.
        QCOMPARE(VelumixTest::ControlsWithoutAccessibleName(&dialog), QStringList());
    }

    void answers_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("OK gives the password") << true;
        QTest::newRow("Cancel declines") << false;
    }
    void answers() {
        QFETCH(bool, confirm);
        TModalWatcher watcher;
        // The action is registered before KeyPassword is called, because that call does not return
        // until the dialog it opens is answered.
        watcher.Then([confirm](QWidget* modal) {
            auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"));
            QTest::keyClicks(edit, QStringLiteral("s3cret pass"));
            // Return accepts with the typed text. Escape declines, so KeyPassword gives an empty
            // optional, and the comparison below then skips the value check.
            QTest::keyClick(edit, confirm ? Qt::Key_Return : Qt::Key_Escape);
        });
        const std::optional<QString> password = TEDKeyPasswordFm::KeyPassword(Signer(), false);
        QCOMPARE(password.has_value(), confirm);
        if (confirm) {
            QCOMPARE(*password, QStringLiteral("s3cret pass"));
        }
    }
};

VELUMIX_UI_TEST_MAIN(EDKeyPasswordFmTest)
#include "EDKeyPasswordFmTest.moc"

// The certificate selection window and the certificate window over the test certificates.

#include "EDCertificateDetails.h"
#include "EDCertificateFm.h"
#include "EDCertificateSelectFm.h"
#include "EDConst.h"
#include "KvCertificateChain.h"
#include "KvDebugConst.h"
#include "ModalWatcher.h"
#include "TestPki.h"
#include "UiChecks.h"
#include "UiTestMain.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

using namespace Velumix;
using VelumixTest::TModalWatcher;

namespace {

// Parses the PEM of the named test identity and keeps only the first certificate it holds.
Kv::TKvCertificate Certificate(const char* name) {
    return Kv::TKvCertificate::ListFromBytes(TestPki::Identity(name).CertificatePem).first();
}

// Reads one column of every top-level row in display order, so after a sort the list comes back in
// the sorted order.
QStringList Column(const QTreeWidget* list, int column) {
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        texts.append(list->topLevelItem(i)->text(column));
    }
    return texts;
}

// A store whose root is known only as an intermediate: the chains end at an untrusted root.
void UntrustRoot(const QString& folder) {
    // QVERIFY inside a helper returns only from the helper; the failure is recorded, but the
    // calling test goes on.
    QVERIFY(QFile::rename(folder + QStringLiteral("/Root/root.pem"),
                          folder + QStringLiteral("/CA/root.pem")));
}

// Only file names are listed, not paths, so tests can compare the list with bare names such as
// "root.pem".
QStringList RootFiles(const QString& folder) {
    return QDir(folder + QStringLiteral("/Root")).entryList(QDir::Files);
}

}  // namespace

class EDCertificateFmTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The candidates are passed as signer then rsa-signer, yet the expected rows put "RSA Signer"
    // first; the window does not keep the given order, and its first row is the one selected.
    void selectionListsTheCandidatesFirstRowSelected() {
        const QList<Kv::TKvCertificate> candidates = {Certificate("signer"), Certificate("rsa-signer")};
        TEDCertificateSelectFm window(EDConst::ChooseCertificateTitle,
                                      EDConst::ChooseCertificatePrompt, candidates, nullptr);
        window.show();
        QCOMPARE(window.windowTitle(), QStringLiteral("Выбор сертификата"));
        QTreeWidget* list = window.CertificateList();
        QCOMPARE(Column(list, 0), (QStringList{"RSA Signer", "Иван Петров"}));
        QCOMPARE(Column(list, 1), (QStringList{"Velumix Test Intermediate", "Velumix Test Intermediate"}));
        // Column 3 holds the key usages of a certificate, joined with ", ".
        QCOMPARE(Column(list, 3).first(), QStringLiteral("Электронная подпись, Неотрекаемость"));
        QCOMPARE(window.Selected()->SimpleName(), QStringLiteral("RSA Signer"));
        // The selection window gets no view callback here, so its view button is expected to stay
        // disabled.
        QVERIFY(!window.findChild<QPushButton*>(QStringLiteral("ViewCertificateButton"))->isEnabled());
        // Every control must carry an accessible name; the names of any that lack one are joined
        // into the failure message.
        const QStringList unnamed = VelumixTest::ControlsWithoutAccessibleName(&window);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char(','))));
    }

    void selectionSortsByDate() {
        // The expired certificate ends first, whatever its name says.
        const QList<Kv::TKvCertificate> candidates = {Certificate("signer"), Certificate("expired"),
                                                      Certificate("root")};
        TEDCertificateSelectFm window(QStringLiteral("t"), QStringLiteral("p"), candidates, nullptr);
        // Column 2 holds the certificate dates; an ascending sort must put the expired certificate
        // first and the root last.
        window.CertificateList()->sortByColumn(2, Qt::AscendingOrder);
        QCOMPARE(Column(window.CertificateList(), 0),
                 (QStringList{"Expired Signer", "Иван Петров", "Velumix Test Root"}));
        // Reversing the sort must bring the root to the top, which shows the order follows the
        // date and not the name.
        window.CertificateList()->sortByColumn(2, Qt::DescendingOrder);
        QCOMPARE(Column(window.CertificateList(), 0).first(), QStringLiteral("Velumix Test Root"));
    }

    // An empty expected name means the dialog must return no certificate at all.
    void selectionAnswers_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("OK takes the first row") << "ok" << "RSA Signer";
        QTest::newRow("double click chooses its row") << "double-click-second" << "Иван Петров";
        QTest::newRow("Esc cancels") << "escape" << "";
        QTest::newRow("Cancel cancels") << "cancel" << "";
    }
    // ChooseCertificate blocks in a modal loop, so the watcher's callback is set up before the
    // call and acts on the dialog once it is shown.
    void selectionAnswers() {
        QFETCH(QString, action);
        QFETCH(QString, chosen);
        TModalWatcher watcher;
        watcher.Then([action](QWidget* modal) {
            auto* list = modal->findChild<QTreeWidget*>(QStringLiteral("CertificateList"));
            if (action == QLatin1String("ok")) {
                // Return on the list accepts the current row, and that row is the first one
                // because the dialog selects it on opening.
                QTest::keyClick(list, Qt::Key_Return);
            } else if (action == QLatin1String("double-click-second")) {
                QTreeWidgetItem* item = list->topLevelItem(1);
                const QPoint at = list->visualItemRect(item).center();
                // The single click makes the second row current before the double click, so the
                // double click is checked to choose its own row.
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
            } else if (action == QLatin1String("escape")) {
                QTest::keyClick(modal, Qt::Key_Escape);
            } else {
                VelumixTest::FindButton(modal, EDConst::CancelCaption)->click();
            }
        });
        const auto result = TEDCertificateSelectFm::ChooseCertificate(
            QStringLiteral("t"), QStringLiteral("p"),
            {Certificate("signer"), Certificate("rsa-signer")}, nullptr);
        // The result is empty on cancel, so both cancel rows are compared as an empty string.
        QCOMPARE(result ? result->SimpleName() : QString(), chosen);
    }

    // The view callback must receive the current row's certificate, here the second row, not the
    // first.
    void selectionShowsTheSelectedCertificate() {
        QStringList shown;
        TEDCertificateSelectFm window(QStringLiteral("t"), QStringLiteral("p"),
                                      {Certificate("signer"), Certificate("rsa-signer")},
                                      [&](const Kv::TKvCertificate& c) { shown.append(c.SimpleName()); });
        window.show();
        window.CertificateList()->setCurrentItem(window.CertificateList()->topLevelItem(1));
        window.findChild<QPushButton*>(QStringLiteral("ViewCertificateButton"))->click();
        QCOMPARE(shown, QStringList{QStringLiteral("Иван Петров")});
    }

    // Of all the rows, only the self-signed certificate has an untrusted root, so only it offers
    // the trust button.
    void statusSentenceByCertificate_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("offersTrust");
        QTest::newRow("valid") << "signer" << EDConst::StatusOk << false;
        QTest::newRow("expired") << "expired" << EDConst::StatusNotTimeValid << false;
        QTest::newRow("revoked") << "revoked" << EDConst::StatusRevoked << false;
        QTest::newRow("self-signed") << "self-signed" << EDConst::StatusUntrustedRoot << true;
        QTest::newRow("bad signature") << "bad-signature" << EDConst::StatusNotSignatureValid << false;
    }
    void statusSentenceByCertificate() {
        QFETCH(QString, name);
        QFETCH(QString, status);
        QFETCH(bool, offersTrust);
        // Each case writes a fresh store into its own temporary folder, so a change made by one
        // case cannot reach another.
        QTemporaryDir folder;
        TestPki::WriteStore(folder.path());
        TEDCertificateFm window(Certificate(name.toLatin1().constData()),
                                Kv::TKvCertificateStore(folder.path()));
        window.show();
        QCOMPARE(window.StatusText(), status);
        // isVisible is only meaningful because the window was shown above.
        QCOMPARE(window.TrustRootButton()->isVisible(), offersTrust);
        const QStringList unnamed = VelumixTest::ControlsWithoutAccessibleName(&window);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char(','))));
    }

    // Tab 0 is the general tab; every label text on it is collected so that each check is a simple
    // containment test.
    void generalTabTellsWhoAndWhetherThereIsAKey() {
        QTemporaryDir folder;
        TestPki::WriteStore(folder.path());
        TEDCertificateFm window(Certificate("signer"), Kv::TKvCertificateStore(folder.path()));
        QStringList texts;
        for (const QLabel* label : window.Tabs()->widget(0)->findChildren<QLabel*>()) {
            texts.append(label->text());
        }
        QVERIFY(texts.contains(QStringLiteral("Иван Петров")));
        QVERIFY(texts.contains(QStringLiteral("Velumix Test Intermediate")));
        QVERIFY(texts.contains(EDConst::HasPrivateKey));

        // The root has no key in the personal folder.
        TEDCertificateFm root(Certificate("root"), Kv::TKvCertificateStore(folder.path()));
        QStringList rootTexts;
        for (const QLabel* label : root.Tabs()->widget(0)->findChildren<QLabel*>()) {
            rootTexts.append(label->text());
        }
        QVERIFY(!rootTexts.contains(EDConst::HasPrivateKey));
    }

    void detailsListEveryFieldAndShowTheFullValue() {
        QTemporaryDir folder;
        TestPki::WriteStore(folder.path());
        TEDCertificateFm window(Certificate("signer"), Kv::TKvCertificateStore(folder.path()));
        // The details are read separately from the window, so the later checks compare the window
        // with an independent reading.
        const TEDCertificateDetails details = ReadCertificateDetails(Certificate("signer"));
        QTreeWidget* fields = window.FieldList();
        const QStringList names = Column(fields, 0);
        for (const QString& expected :
             {EDConst::FieldVersion, EDConst::FieldSerialNumber, EDConst::FieldSignatureAlgorithm,
              EDConst::FieldIssuer, EDConst::FieldValidFrom, EDConst::FieldValidTo,
              EDConst::FieldSubject, EDConst::FieldPublicKey, EDConst::ExtensionKeyUsage,
              EDConst::ExtensionBasicConstraints, EDConst::ExtensionSubjectKeyIdentifier,
              EDConst::ExtensionAuthorityKeyIdentifier, EDConst::FieldSha1Thumbprint,
              EDConst::FieldSha256Thumbprint}) {
            QVERIFY2(names.contains(expected), qPrintable(expected));
        }
        const QStringList values = Column(fields, 1);
        // Names and values are columns of the same rows, so the index of a field name in column 0
        // picks its value in column 1; for example, the version row must read "V3" and the serial
        // row "0A".
        QCOMPARE(values.at(names.indexOf(EDConst::FieldVersion)), QStringLiteral("V3"));
        QCOMPARE(values.at(names.indexOf(EDConst::FieldSerialNumber)), QStringLiteral("0A"));
        QVERIFY(values.at(names.indexOf(EDConst::FieldPublicKey)).contains(QStringLiteral("256")));
        QVERIFY(values.at(names.indexOf(EDConst::ExtensionKeyUsage)).contains(EDConst::CriticalExtension));
        QVERIFY(values.at(names.indexOf(EDConst::ExtensionBasicConstraints))
                    .contains(EDConst::NonCriticalExtension));
        // SHA-256 of the DER form, checked against openssl's own fingerprint.
        QByteArray fingerprint;
        const QString pem = folder.filePath(QStringLiteral("signer-only.pem"));
        TestPki::WriteFile(pem, TestPki::Identity("signer").CertificatePem);
        // RunOpenssl returns openssl's exit code and fills its output; code 0 is required before
        // that output is trusted.
        QCOMPARE(TestPki::RunOpenssl({"x509", "-in", pem, "-noout", "-fingerprint", "-sha256"},
                                     &fingerprint),
                 0);
        // The thumbprint must match openssl's text exactly once its "sha256 Fingerprint=" prefix
        // is added, so its format has to be the same as openssl's.
        QCOMPARE(QStringLiteral("sha256 Fingerprint=") + details.Sha256Thumbprint,
                 QString::fromLatin1(fingerprint).trimmed());

        // Selecting a field row puts that field's full value into the value editor below the list.
        fields->setCurrentItem(fields->topLevelItem(names.indexOf(EDConst::FieldPublicKey)));
        QVERIFY(window.FieldValueEdit()->toPlainText().contains(details.PublicKeyValue));
        // A value longer than 100 characters makes the containment check above show that the full
        // value is displayed and not just a short form.
        QVERIFY(details.PublicKeyValue.size() > 100);
    }

    // Links run from the root down to the certificate itself; the revoked signer is used so that
    // only the last link fails.
    void pathShowsTheChainFromTheRoot() {
        QTemporaryDir folder;
        TestPki::WriteStore(folder.path());
        TEDCertificateFm window(Certificate("revoked"), Kv::TKvCertificateStore(folder.path()));
        QStringList chain;
        for (const TEDChainLink& link : window.Path().Links) {
            chain.append(link.Certificate.SimpleName());
        }
        QCOMPARE(chain, (QStringList{"Velumix Test Root", "Velumix Test Intermediate", "Revoked Signer"}));
        // The links above hold; the certificate itself carries the reason.
        QVERIFY((TEDCertificatePath{{}, window.Path().Links.at(1).Status}.Holds()));
        // The status is a set of flags, so revocation is tested as one bit and not as the whole
        // value.
        QVERIFY(window.Path().Links.at(2).Status & Kv::csRevoked);
        auto* status = window.findChild<QPlainTextEdit*>(QStringLiteral("LinkStatusEdit"));
        QCOMPARE(status->toPlainText(), EDConst::StatusRevoked);
        // Selecting the root row replaces the status text with the root's own status.
        window.PathTree()->setCurrentItem(window.PathTree()->topLevelItem(0));
        QCOMPARE(status->toPlainText(), EDConst::StatusOk);
    }

    void trustingAnUntrustedRootWritesItAndTheChainHolds() {
        QTemporaryDir folder;
        TestPki::WriteStore(folder.path());
        // Moving root.pem out of Root makes the signer's chain end at an untrusted root.
        UntrustRoot(folder.path());
        TEDCertificateFm window(Certificate("signer"), Kv::TKvCertificateStore(folder.path()));
        window.show();
        QCOMPARE(window.StatusText(), EDConst::StatusUntrustedRoot);
        QVERIFY(window.TrustRootButton()->isVisible());

        // "&No" changes nothing.
        TModalWatcher watcher;
        // The button is named by its mnemonic text, "&No"; declining must leave the Root folder
        // empty.
        watcher.Then(TModalWatcher::PressButton(QStringLiteral("&No")));
        window.TrustRootButton()->click();
        QCOMPARE(RootFiles(folder.path()), QStringList());

        QString question;
        // The second answer records the question's main and informative text joined by '|' and
        // checks that No is the default button before it clicks Yes.
        watcher.Then([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            question = box->text() + QLatin1Char('|') + box->informativeText();
            QVERIFY(!box->iconPixmap().isNull());
            QCOMPARE(box->defaultButton()->text(), QStringLiteral("&No"));
            VelumixTest::FindButton(modal, QStringLiteral("&Yes"))->click();
        });
        window.TrustRootButton()->click();
        const QString thumbprint = ReadCertificateDetails(Certificate("root")).Sha256Thumbprint;
        QVERIFY2(question.contains(thumbprint), qPrintable(question));
        QVERIFY(question.contains(QStringLiteral("Velumix Test Root")));
        // Exactly one file is written into Root, and the window's status is worked out again at
        // once.
        QCOMPARE(RootFiles(folder.path()).size(), 1);
        QCOMPARE(window.StatusText(), EDConst::StatusOk);
        QVERIFY(!window.TrustRootButton()->isVisible());

        // And the signature service, with a store of its own, now trusts the chain too.
        Kv::TKvCertificateChain chain{Kv::TKvCertificateStore(folder.path())};
        chain.Build(Certificate("signer"), Kv::ccTrustedRoot | Kv::ccCompleteChain);
        QCOMPARE(chain.Status(), 0u);
    }

    void aCertificateThatIsNoCaCannotBeTrusted() {
        QTemporaryDir folder;
        TestPki::WriteStore(folder.path());
        TEDCertificateFm window(Certificate("self-signed"), Kv::TKvCertificateStore(folder.path()));
        window.show();
        TModalWatcher watcher;
        watcher.Then(TModalWatcher::PressButton(QStringLiteral("OK")));
        window.TrustRootButton()->click();
        // One message is expected: the refusal to trust a certificate that is not a CA.
        QCOMPARE(watcher.MessageTexts().size(), 1);
        QVERIFY(watcher.MessageTexts().first().startsWith(EDConst::TrustRootNotCa));
        // After the refusal, root.pem, written by WriteStore, is still the only file in Root.
        QCOMPARE(RootFiles(folder.path()), QStringList{QStringLiteral("root.pem")});
        QCOMPARE(window.StatusText(), EDConst::StatusUntrustedRoot);
        // The refusal stands apart from the window too.
        bool refused = false;
        // Called directly without the window, trusting the signer, which is not a CA either, must
        // throw with the same message.
        try {
            TrustRootCertificate(Certificate("signer"), Kv::TKvCertificateStore(folder.path()));
        } catch (const Kv::EKvCustomException& E) {
            refused = E.Message() == EDConst::TrustRootNotCa;
        }
        QVERIFY(refused);
    }
};

VELUMIX_UI_TEST_MAIN(EDCertificateFmTest)
#include "EDCertificateFmTest.moc"

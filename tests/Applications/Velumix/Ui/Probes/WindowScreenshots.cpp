// Shows each window of the application over the test certificates and saves a picture of
// it: WindowScreenshots <folder> [<font scale>]. The desktop's font, multiplied by the scale,
// stands for the user's choice. Run under an X server (scripts/screenshots).

#include "EDCapicomUtils.h"
#include "EDCertificateFm.h"
#include "EDCertificateSelectFm.h"
#include "EDConst.h"
#include "EDErrorHandler.h"
#include "EDKeyPasswordFm.h"
#include "EDMessageDialog.h"
#include "EDScaledForm.h"
#include "EDSignFm.h"
#include "TestHost.h"
#include "TestPki.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace Velumix;

namespace {

// Folder from argv[1] that receives every picture; main sets it before the first Save.
QString gFolder;
// Appended to every file name so that runs at different font scales do not overwrite each other:
// scale 1 gives "-96dpi" and scale 1.5 gives "-font1.5x".
QString gSuffix;
// Counts pictures that could not be written; main exits with 1 when it is not zero. A window that
// is never exposed is only reported on stderr and is not counted.
int gFailures = 0;

// Activates the window and waits until it is exposed, then 50 ms more so pending paints land,
// before grabbing it to <folder>/<name><suffix>.png; the path goes to stdout only on success.
void Save(QWidget* window, const QString& name) {
    window->activateWindow();
    if (!QTest::qWaitForWindowExposed(window)) {
        std::fprintf(stderr, "%s was never shown\n", qPrintable(name));
    }
    QTest::qWait(50);
    const QString file = QDir(gFolder).filePath(name + gSuffix + QStringLiteral(".png"));
    if (!window->grab().save(file)) {
        std::fprintf(stderr, "cannot save %s\n", qPrintable(file));
        ++gFailures;
        return;
    }
    std::printf("%s\n", qPrintable(file));
}

// Pictures a modal window opened by `open`, then closes it.
void SaveModal(const QString& name, const std::function<void()>& open) {
    // The timer is started before open() runs, so if open() blocks in the window's own modal loop,
    // the polling every 20 ms still happens inside that loop.
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
            // Stopped first, so a tick arriving during Save's own waits cannot picture the same
            // window a second time.
            timer.stop();
            Save(modal, name);
            // Closing the window ends its modal loop, which lets open(), and so SaveModal, return.
            modal->close();
        }
    });
    timer.start();
    open();
}

// Takes the first certificate parsed from the named test identity's PEM.
Kv::TKvCertificate Certificate(const char* name) {
    return Kv::TKvCertificate::ListFromBytes(TestPki::Identity(name).CertificatePem).first();
}

// Answers certificate choices in place of a user: returns the candidate whose simple name equals
// the fixed test signer's, or nullopt when none matches. Showing a certificate does nothing.
class TChooseSigner : public IEDCertificateUi {
public:
    std::optional<Kv::TKvCertificate> ChooseCertificate(
        const QString&, const QString&, const QList<Kv::TKvCertificate>& candidates) override {
        for (const auto& candidate : candidates) {
            if (candidate.SimpleName() == QStringLiteral("Иван Петров")) {
                return candidate;
            }
        }
        return std::nullopt;
    }
    void DisplayCertificate(const Kv::TKvCertificate&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    Kv::TKvHostInfo::SetResolver(VelumixTest::FixedHostResolver());
    TEDApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: WindowScreenshots <folder> [<font scale>]\n");
        return 2;
    }
    gFolder = QString::fromLocal8Bit(argv[1]);
    // The scale comes from argv[2]; text that is not a number parses as 0.0, which gives the
    // suffix "-font0x".
    const double scale = argc > 2 ? QString::fromLatin1(argv[2]).toDouble() : 1.0;
    gSuffix = scale == 1.0 ? QStringLiteral("-96dpi") : QStringLiteral("-font%1x").arg(scale);
    QDir().mkpath(gFolder);

    // The desktop's general font multiplied by the scale: a 10 pt font at scale 1.5 becomes 15 pt.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(font.pointSizeF() * scale);
    TEDFormScaler::SetUiFont(font);
    // A desktop font setting reaches the message boxes too.
    QApplication::setFont(font);
    TEDFormScaler::SetRussianSystem(true);

    // Stays alive until main returns, because the store and the certificate window read the
    // folder.
    QTemporaryDir storeFolder;
    TestPki::WriteStore(storeFolder.path());
    const Kv::TKvCertificateStore store(storeFolder.path());
    TChooseSigner chooser;
    TEDCapicomWrapper signer(store);
    signer.SetCertificateUi(&chooser);

    {
        TEDSignFm form(signer);
        form.show();
        Save(&form, QStringLiteral("sign-dialog-empty"));
        // The choose action is triggered and a comment filled in before the second picture, so it
        // shows the filled-in state.
        form.ChooseCertificateAction()->trigger();
        form.CommentMemo()->setPlainText(
            QStringLiteral("Согласовано с юридическим отделом. Замечаний к тексту договора нет, "
                           "подписываю без оговорок."));
        Save(&form, QStringLiteral("sign-dialog-chosen"));
    }
    {
        TEDKeyPasswordFm form(Certificate("signer"), true);
        form.show();
        Save(&form, QStringLiteral("key-password"));
    }
    {
        TEDCertificateSelectFm form(EDConst::ChooseCertificateTitle, EDConst::ChooseCertificatePrompt,
                                    {Certificate("signer"), Certificate("rsa-signer"),
                                     Certificate("inside-constraints")},
                                    [](const Kv::TKvCertificate&) {});
        form.show();
        Save(&form, QStringLiteral("certificate-selection"));
    }
    {
        TEDCertificateFm form(Certificate("signer"), store);
        form.show();
        const QStringList tabs = {QStringLiteral("general"), QStringLiteral("details"),
                                  QStringLiteral("path")};
        // Tab index i is taken to match the order of the names above: general, details, path.
        for (int i = 0; i < tabs.size(); ++i) {
            form.Tabs()->setCurrentIndex(i);
            Save(&form, QStringLiteral("certificate-") + tabs.at(i));
        }
    }
    {
        TEDCertificateFm form(Certificate("revoked"), store);
        form.show();
        // Index 2 is the path tab, as in the list above.
        form.Tabs()->setCurrentIndex(2);
        Save(&form, QStringLiteral("certificate-revoked-path"));
    }
    // A second copy of the store in which the root certificate is moved from Root to CA, so it is
    // no longer under Root.
    QTemporaryDir untrusted;
    TestPki::WriteStore(untrusted.path());
    QFile::rename(untrusted.filePath(QStringLiteral("Root/root.pem")),
                  untrusted.filePath(QStringLiteral("CA/root.pem")));
    {
        TEDCertificateFm form(Certificate("signer"), Kv::TKvCertificateStore(untrusted.path()));
        form.show();
        Save(&form, QStringLiteral("certificate-untrusted-root"));
        // The trust-root button opens a modal question, which SaveModal captures and then closes.
        SaveModal(QStringLiteral("trust-root-question"), [&] { form.TrustRootButtonClick(); });
    }
    SaveModal(QStringLiteral("message-save-prompt"), [] {
        ShowMessageDialog(EDConst::SaveChangesQuestionFormat.arg(QString(), EDConst::UntitledDocumentName),
                          EDConst::AttentionTitle, QString(), TEDMessageIcon::Question, 0,
                          {QStringLiteral("&Yes"), QStringLiteral("&No"), QStringLiteral("Cancel")});
    });
    SaveModal(QStringLiteral("message-error"), [] {
        TExceptionHandler::AppExceptionHandler(
            nullptr, Kv::EInOutError(EDConst::HelpFileMissingFormat.arg(
                         QStringLiteral("/usr/share/velumix/help/index.html"))));
    });
    // Exit code 0 only when every picture was written.
    return gFailures == 0 ? 0 : 1;
}

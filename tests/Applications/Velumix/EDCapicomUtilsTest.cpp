/*
 * Tests the signing wrapper TEDCapicomWrapper against a test certificate store, a scripted
 * certificate window, a fixed key-password prompt and a buffer that counts the bytes read from it.
 * The fixture writes the store into a temporary folder in SetUp and builds a fresh wrapper for
 * each call, sharing one fake window. Helpers sign and verify the document text, and the openssl
 * tool, run through TestPki, signs and verifies the same UTF-16LE bytes so that both directions
 * are cross-checked. The tests cover choosing a certificate, signing, the separate signature and
 * certificate verdicts, several signers, streamed content, key passwords and showing a
 * certificate.
 */
#include "EDCapicomUtils.h"

#include "KvAnsiCodePage.h"
#include "KvDebugConst.h"
#include "TestPki.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace Kv;
using namespace Velumix;

namespace {

// Expected when the personal folder My exists but is a plain file. Messages are compared with
// EKvCustomException::Message() exactly, so any change to the wrapper's wording must be matched
// here.
const QString kNoPersonalStore = QStringLiteral(
    "Интерфейс личного хранилища сертификатов не указан! Обратитесь к разработчику системы.");
// Expected when the store is missing or holds no personal certificate that has its key and may
// sign.
const QString kEmptyPersonalStore =
    QStringLiteral("Личное хранилище сертификатов пусто! Обратитесь к администратору системы.");
// Raised by SelectCertificate after the choice when the chosen certificate fails the chain or
// revocation checks.
const QString kChosenCertificateInvalid = QStringLiteral(
    "Выбранный сертификат недействителен! Возможно, срок его использования истек или "
    "сертификат отозван.");
// Raised as EEDInvalidCertificateError by CreateSignature when the certificate lacks the digital
// signature key usage.
const QString kKeyNotForSigning = QStringLiteral(
    "Ключ не предназначен для подписания данных, в свойстве \"Использование ключа\" "
    "сертификата не содержится значение \"Электронная подпись\".");

// Parses the identity's PEM again on every call, so the tests rely on certificates from the same
// PEM comparing equal. The PEM must hold at least one certificate.
TKvCertificate Cert(const std::string& name) {
    return TKvCertificate::ListFromBytes(TestPki::Identity(name).CertificatePem).first();
}

// The document text of the tests: Cyrillic and 0x98 from the upper half of the code page.
const QByteArray kAnsiContent =
    QByteArray::fromHex("CFF0E8EAE0E720B9203520") + QByteArray("\x98 \xA8\xB8\x88\r\nline two", 16);

// Decodes the ANSI bytes through the code page, so that text given through SetContent matches what
// the wrapper reads from a stream of kAnsiContent; the streaming test verifies a streamed
// signature against this text.
QString ContentText() {
    return AnsiCodePage::ToString(kAnsiContent);
}

// Copies the string's UTF-16 code units as they lie in memory, two bytes each: a 3-unit string
// gives 6 bytes. These are the bytes the openssl runs sign and verify.
QByteArray Utf16Le(const QString& text) {
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

class TFakeUi : public IEDCertificateUi {
public:
    // Gives the answer to a choice. Left empty it means a cancel (nullopt), and it may throw to
    // act as a failing window.
    std::function<std::optional<TKvCertificate>(const QList<TKvCertificate>&)> FChoose;
    QList<TKvCertificate> FOffered;
    QString FTitle, FPrompt;
    // Number of ChooseCertificate calls, used to prove that store errors are raised before anyone
    // is asked.
    int FAsked = 0;
    // Certificates passed to DisplayCertificate, in call order.
    QList<TKvCertificate> FDisplayed;

    std::optional<TKvCertificate> ChooseCertificate(
        const QString& title, const QString& prompt,
        const QList<TKvCertificate>& candidates) override {
        // The request is recorded before FChoose runs, so even a throwing chooser leaves the
        // title, prompt and candidates behind.
        ++FAsked;
        FTitle = title;
        FPrompt = prompt;
        FOffered = candidates;
        return FChoose ? FChoose(candidates) : std::nullopt;
    }
    void DisplayCertificate(const TKvCertificate& certificate) override {
        FDisplayed.append(certificate);
    }
};

// Gives the same answer on every ask. nullopt acts as a cancel, which the wrapper turns into
// EKvUserAbort; FAsked shows how often a wrong password was retried.
class TFixedPrompt : public IKvKeyPasswordPrompt {
public:
    explicit TFixedPrompt(std::optional<QString> answer) : FAnswer(std::move(answer)) {}
    std::optional<QString> KeyPassword(const TKvCertificate&, bool) override {
        ++FAsked;
        return FAnswer;
    }
    std::optional<QString> FAnswer;
    int FAsked = 0;
};

// Read-only buffer that counts the bytes delivered through readData, so a test can prove how often
// the content stream was read.
class TCountingBuffer : public QBuffer {
public:
    explicit TCountingBuffer(const QByteArray& bytes) {
        setData(bytes);
        // Opened here so the wrapper can read it at once without opening it itself.
        open(QIODevice::ReadOnly);
    }
    qint64 FBytesRead = 0;

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = QBuffer::readData(data, maxSize);
        // Error (negative) and end-of-data (zero) results add nothing to the count.
        FBytesRead += n > 0 ? n : 0;
        return n;
    }
};

// Gathers the three out-parameters of VerifySignature so that table tests compare one value.
struct TVerdict {
    bool SignIsValid = false;
    bool CertificateIsValid = false;
    QString VerifyMsg;
};

class EDCapicomWrapper : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        // Fills the store with the test identities. Tests later remove its CRL or My folders to
        // change what the wrapper finds.
        TestPki::WriteStore(StoreFolder());
    }

    QString StoreFolder() const { return FDir.path() + "/Certificates"; }
    TKvCertificateStore Store() const { return TKvCertificateStore(StoreFolder()); }

    // A fresh wrapper per call keeps signature, date and certificate from carrying over between
    // checks. The window FUi is shared, so its records add up across wrappers within one test.
    std::unique_ptr<TEDCapicomWrapper> Wrapper() {
        auto wrapper = std::make_unique<TEDCapicomWrapper>(Store());
        wrapper->SetCertificateUi(&FUi);
        return wrapper;
    }

    // A signature of the document text made here with the identity's certificate.
    QString SignHere(const std::string& name, const QString& content = ContentText()) {
        auto wrapper = Wrapper();
        wrapper->SetCreateCertificate(Cert(name));
        wrapper->SetContent(content);
        QString message;
        TDateTime when = 0;
        // EXPECT rather than ASSERT because the helper returns a value; on failure the signer's
        // message is printed and the empty signature makes later checks fail.
        EXPECT_TRUE(wrapper->CreateSignature(message, when)) << message.toStdString();
        return wrapper->Signature();
    }

    TVerdict Verify(const QString& signature, const QString& content = ContentText(),
                    TDateTime verificationDate = 0) {
        auto wrapper = Wrapper();
        wrapper->SetSignature(signature);
        wrapper->SetContent(content);
        TVerdict verdict;
        // Passes verificationDate through unchanged; the tests give 0 or a record date.
        wrapper->VerifySignature(verificationDate, verdict.SignIsValid, verdict.CertificateIsValid,
                                 verdict.VerifyMsg);
        return verdict;
    }

    // A signature of the document text's UTF-16LE bytes made by the openssl tool.
    QString SignWithOpenssl(const std::string& name, const QStringList& options,
                            const char* command = "cms") {
        const QString content = FDir.path() + "/content.bin";
        // The text is written as UTF-16LE bytes, the same bytes the wrapper signs, so openssl
        // signs identical content.
        TestPki::WriteFile(content, Utf16Le(ContentText()));
        TestPki::WriteFile(FDir.path() + "/cert.pem", TestPki::Identity(name).CertificatePem);
        TestPki::WriteFile(FDir.path() + "/key.pem", TestPki::Identity(name).KeyPem);
        const QString out = FDir.path() + "/openssl.sig";
        QByteArray printed;
        // -binary keeps openssl from translating the CR LF in the content. The options come after
        // the base arguments, so an extra -signer/-inkey pair adds a second signer.
        const int code =
            TestPki::RunOpenssl(QStringList{command, "-sign", "-binary", "-in", content, "-signer",
                                            FDir.path() + "/cert.pem", "-inkey",
                                            FDir.path() + "/key.pem", "-out", out} +
                                    options,
                                &printed);
        EXPECT_EQ(code, 0) << printed.toStdString();
        const QByteArray bytes = TestPki::ReadFile(out);
        // PEM output starts with dashes and is handed over as text; DER is turned into Base64, so
        // both input forms reach the wrapper.
        return bytes.startsWith("-----") ? QString::fromLatin1(bytes)
                                         : QString::fromLatin1(bytes.toBase64());
    }

    // Removed with all its files when the fixture is destroyed.
    QTemporaryDir FDir;
    TFakeUi FUi;
};

}  // namespace

// The default store folder follows XDG_DATA_HOME, so the variable is pointed at the temporary
// folder and restored afterwards.
TEST_F(EDCapicomWrapper, TheUsersStoreIsInTheConfigurationFolder) {
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(FDir.path() + "/data"));
    EXPECT_EQ(TEDCapicomWrapper().Store().Folder(),
              FDir.path() + "/data/Hestranworks/Tarnevolde/Certificates");
    // A store that does not exist yet is an empty one.
    EXPECT_TRUE(TEDCapicomWrapper::CapicomLibraryExists());
    // A plain file named My makes CapicomLibraryExists false, while a store that does not exist at
    // all counts as present.
    TestPki::WriteFile(FDir.path() + "/data/Hestranworks/Tarnevolde/Certificates/My", "file");
    EXPECT_FALSE(TEDCapicomWrapper::CapicomLibraryExists());
    // isNull tells an unset variable from one set to empty, so an unset one is unset again rather
    // than left empty.
    if (saved.isNull()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", saved);
    }
}

// The offered list keeps a revoked certificate but leaves out those lacking the signing key usage
// and the expired one.
TEST_F(EDCapicomWrapper, OffersValidPersonalCertificatesThatMaySign) {
    FUi.FChoose = [](const QList<TKvCertificate>&) { return Cert("signer"); };
    EXPECT_EQ(Wrapper()->SelectCertificate("Подпись", "Выберите сертификат"), Cert("signer"));
    EXPECT_EQ(FUi.FTitle, QStringLiteral("Подпись"));
    EXPECT_EQ(FUi.FPrompt, QStringLiteral("Выберите сертификат"));
    EXPECT_TRUE(FUi.FOffered.contains(Cert("signer")));
    EXPECT_TRUE(FUi.FOffered.contains(Cert("revoked")));
    for (const char* excluded : {"no-key-usage", "key-encipherment", "expired"}) {
        EXPECT_FALSE(FUi.FOffered.contains(Cert(excluded))) << excluded;
    }
}

// The chosen certificate is checked after the choice, and a failing one raises
// kChosenCertificateInvalid instead of being returned.
TEST_F(EDCapicomWrapper, RefusesAChosenCertificateThatFailsTheChecks) {
    for (const char* name : {"revoked", "self-signed", "bad-signature",
                             "under-ca-without-basic-constraints", "outside-constraints"}) {
        // The name is captured by value because the stored chooser outlives the loop variable's
        // iteration.
        FUi.FChoose = [name](const QList<TKvCertificate>&) { return Cert(name); };
        try {
            Wrapper()->SelectCertificate({}, {});
            ADD_FAILURE() << name << " was accepted";
        } catch (const EKvCustomException& e) {
            EXPECT_EQ(e.Message(), kChosenCertificateInvalid) << name;
        }
    }
    // A certificate inside the name constraints and an RSA one pass the same checks.
    for (const char* name : {"inside-constraints", "rsa-signer"}) {
        FUi.FChoose = [name](const QList<TKvCertificate>&) { return Cert(name); };
        EXPECT_EQ(Wrapper()->SelectCertificate({}, {}), Cert(name)) << name;
    }
}

// A cancel, a throwing window and a wrapper with no window all give a null certificate and no
// exception.
TEST_F(EDCapicomWrapper, ACancelledOrFailedChoiceIsNoCertificateAndNoMessage) {
    EXPECT_TRUE(Wrapper()->SelectCertificate({}, {}).IsNull());
    FUi.FChoose = [](const QList<TKvCertificate>&) -> std::optional<TKvCertificate> {
        throw std::runtime_error("window failed");
    };
    EXPECT_TRUE(Wrapper()->SelectCertificate({}, {}).IsNull());
    TEDCapicomWrapper withoutUi(Store());
    EXPECT_TRUE(withoutUi.SelectCertificate({}, {}).IsNull());
}

// Each store problem raises its message before the window is asked; FAsked stays zero across all
// cases.
TEST_F(EDCapicomWrapper, ReportsAnEmptyOrUnreadablePersonalStoreBeforeAskingAnyone) {
    struct Case {
        const char* what;
        std::function<void(const QString&)> prepare;
        QString message;
    };
    // Certificates that may not sign, or lack their key file, leave the store empty as far as
    // signing goes; only My being a file gives the other message.
    const Case cases[] = {
        {"no store", [](const QString&) {}, kEmptyPersonalStore},
        {"only certificates that may not sign",
         [](const QString& folder) {
             TestPki::WriteFile(folder + "/My/n.pem",
                                TestPki::Identity("no-key-usage").CertificatePem);
             TestPki::WriteFile(folder + "/My/n.key", TestPki::Identity("no-key-usage").KeyPem);
             TestPki::WriteFile(folder + "/My/e.pem", TestPki::Identity("expired").CertificatePem);
             TestPki::WriteFile(folder + "/My/e.key", TestPki::Identity("expired").KeyPem);
         },
         kEmptyPersonalStore},
        {"a certificate without its key",
         [](const QString& folder) {
             TestPki::WriteFile(folder + "/My/s.pem", TestPki::Identity("signer").CertificatePem);
         },
         kEmptyPersonalStore},
        {"My/ is not a folder",
         [](const QString& folder) { TestPki::WriteFile(folder + "/My", "x"); }, kNoPersonalStore},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder so files from an earlier case cannot leak into the next.
        QTemporaryDir dir;
        c.prepare(dir.path());
        TEDCapicomWrapper wrapper{TKvCertificateStore(dir.path())};
        wrapper.SetCertificateUi(&FUi);
        try {
            wrapper.SelectCertificate({}, {});
            ADD_FAILURE() << c.what;
        } catch (const EKvCustomException& e) {
            EXPECT_EQ(e.Message(), c.message) << c.what;
        }
    }
    EXPECT_EQ(FUi.FAsked, 0);
}

// CreateSignature throws for these rather than returning false, leaves Signature empty and never
// writes the time.
TEST_F(EDCapicomWrapper, ACertificateWithoutDigitalSignatureUsageSignsNothing) {
    for (const char* name : {"no-key-usage", "key-encipherment"}) {
        auto wrapper = Wrapper();
        wrapper->SetCreateCertificate(Cert(name));
        wrapper->SetContent(ContentText());
        QString message;
        TDateTime when = 0;
        try {
            wrapper->CreateSignature(message, when);
            ADD_FAILURE() << name << " signed";
        } catch (const EEDInvalidCertificateError& e) {
            EXPECT_EQ(e.Message(), kKeyNotForSigning) << name;
        }
        EXPECT_TRUE(wrapper->Signature().isEmpty());
        EXPECT_EQ(when, 0);
    }
}

// Signing returns the time in the out-parameter and in SignDate and clears the message. TDateTime
// counts days, so 1.0 / 86400 is one second of slack for the truncation below.
TEST_F(EDCapicomWrapper, SignsAndVerifiesWithTheSigningTimeToTheSecond) {
    auto wrapper = Wrapper();
    wrapper->SetCreateCertificate(Cert("signer"));
    wrapper->SetContent(ContentText());
    QString message = "stale";
    TDateTime created = 0;
    const TDateTime before = Now();
    ASSERT_TRUE(wrapper->CreateSignature(message, created));
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(created, wrapper->SignDate());
    EXPECT_GE(created, before - 1.0 / 86400);
    EXPECT_LE(created, Now());

    // Base64 in lines of 64 characters, CR LF after each.
    const QStringList lines = wrapper->Signature().split("\r\n");
    EXPECT_GT(lines.size(), 2);
    EXPECT_EQ(lines.first().size(), 64);
    EXPECT_TRUE(lines.last().isEmpty());

    bool signIsValid = false, certificateIsValid = false;
    QString verifyMsg = "stale";
    wrapper->VerifySignature(0, signIsValid, certificateIsValid, verifyMsg);
    EXPECT_TRUE(signIsValid);
    EXPECT_TRUE(certificateIsValid);
    EXPECT_TRUE(verifyMsg.isEmpty());
    // After verifying, VerifyCertificate is the signer's certificate.
    EXPECT_EQ(wrapper->VerifyCertificate(), Cert("signer"));
    // Verification reads the signing time back only to the second: 12:00:05.734 becomes
    // 12:00:05.000, which replaces the millisecond value kept at signing.
    QDateTime expected = DateTimeToQDateTime(created);
    expected = expected.addMSecs(-expected.time().msec());
    EXPECT_EQ(DateTimeToQDateTime(wrapper->SignDate()), expected);
}

// Each signer's signature is verified on its own, and certificate problems show up only in the
// certificate flag.
TEST_F(EDCapicomWrapper, JudgesTheSignatureAndTheCertificateApart) {
    struct Case {
        const char* signer;
        bool signIsValid;
        bool certificateIsValid;
    };
    const Case cases[] = {
        {"signer", true, true},
        {"rsa-signer", true, true},
        {"inside-constraints", true, true},
        // Expired since signing, or even before: the signature check leaves time out.
        {"expired", true, true},
        {"revoked", true, false},
        {"self-signed", true, false},
        {"bad-signature", true, false},
        {"under-ca-without-basic-constraints", true, false},
        {"outside-constraints", true, false},
    };
    for (const Case& c : cases) {
        const TVerdict verdict = Verify(SignHere(c.signer));
        EXPECT_EQ(verdict.SignIsValid, c.signIsValid) << c.signer;
        EXPECT_EQ(verdict.CertificateIsValid, c.certificateIsValid) << c.signer;
        // The message stays empty even when the certificate is refused; only a failing signature
        // carries a reason.
        EXPECT_TRUE(verdict.VerifyMsg.isEmpty()) << c.signer << verdict.VerifyMsg.toStdString();
    }
}

// With the CRL folder present the revoked certificate is refused. Without it the revocation status
// is unknown and tolerated, both in verifying and in choosing.
TEST_F(EDCapicomWrapper, UnknownRevocationStatusIsToleratedAListedCertificateIsNot) {
    const QString revoked = SignHere("revoked");
    EXPECT_FALSE(Verify(revoked).CertificateIsValid);
    QDir(StoreFolder() + "/CRL").removeRecursively();
    EXPECT_TRUE(Verify(revoked).CertificateIsValid);
    FUi.FChoose = [](const QList<TKvCertificate>&) { return Cert("revoked"); };
    EXPECT_EQ(Wrapper()->SelectCertificate({}, {}), Cert("revoked"));
}

// A broken or mismatched signature clears both flags, leaves SignDate at 0 and VerifyCertificate
// null, and gives a fixed reason.
TEST_F(EDCapicomWrapper, AChangedOrBrokenSignatureIsInvalidWithItsReason) {
    struct Case {
        const char* what;
        QString signature;
        QString content;
        QString message;
    };
    const QString good = SignHere("signer");
    const Case cases[] = {
        {"content changed", good, ContentText() + " ", "Подпись не соответствует содержимому."},
        {"not base64", "@@@", ContentText(), "Подпись не является текстом Base64."},
        {"empty", "", ContentText(), "Подпись не является текстом Base64."},
    };
    for (const Case& c : cases) {
        auto wrapper = Wrapper();
        wrapper->SetSignature(c.signature);
        wrapper->SetContent(c.content);
        bool signIsValid = true, certificateIsValid = true;
        QString verifyMsg;
        wrapper->VerifySignature(0, signIsValid, certificateIsValid, verifyMsg);
        EXPECT_FALSE(signIsValid) << c.what;
        EXPECT_FALSE(certificateIsValid) << c.what;
        EXPECT_EQ(verifyMsg, c.message) << c.what;
        EXPECT_EQ(wrapper->SignDate(), 0) << c.what;
        EXPECT_TRUE(wrapper->VerifyCertificate().IsNull()) << c.what;
    }
    // Valid Base64 that is not a signature gives a parse message; only its opening words and final
    // period are fixed, the detail between is not checked.
    const TVerdict garbage = Verify(QString::fromLatin1(QByteArray("garbage").toBase64()));
    EXPECT_FALSE(garbage.SignIsValid);
    EXPECT_TRUE(garbage.VerifyMsg.startsWith("Не удалось разобрать подпись"));
    EXPECT_TRUE(garbage.VerifyMsg.endsWith("."));
}

TEST_F(EDCapicomWrapper, EverySignerOfASignatureMustHold) {
    // Builds, through openssl, a DER signature with the fixture's signer first and the named
    // identity second.
    auto withSecondSigner = [this](const std::string& second) {
        const QString cert = FDir.path() + "/second.pem", key = FDir.path() + "/second.key";
        TestPki::WriteFile(cert, TestPki::Identity(second).CertificatePem);
        TestPki::WriteFile(key, TestPki::Identity(second).KeyPem);
        return QByteArray::fromBase64(
            SignWithOpenssl("signer", {"-outform", "DER", "-signer", cert, "-inkey", key})
                .toLatin1());
    };
    const QByteArray both = withSecondSigner("rsa-signer");
    // Corrupts the signature value of the signer at index 0, leaving the other signer intact.
    const QByteArray firstBroken = TestPki::WithSignatureValueFlipped(both, 0);
    struct Case {
        const char* what;
        QByteArray der;
        bool valid;
        bool trusted;
        const char* message;
    };
    // One failing signer fails the whole signature, and the message is prefixed with its one-based
    // position and the signer count, so index 1 of 2 reads as 2 of 2. An untrusted second signer
    // only clears the certificate flag.
    const Case cases[] = {
        {"both good", both, true, true, ""},
        {"first value corrupt", firstBroken, false, false,
         "Подписант 1 из 2: Подпись не соответствует содержимому."},
        {"second value corrupt", TestPki::WithSignatureValueFlipped(both, 1), false, false,
         "Подписант 2 из 2: Подпись не соответствует содержимому."},
        {"second signer trusted by nobody", withSecondSigner("self-signed"), true, false, ""},
    };
    for (const Case& c : cases) {
        const TVerdict verdict = Verify(QString::fromLatin1(c.der.toBase64()));
        EXPECT_EQ(verdict.SignIsValid, c.valid) << c.what;
        EXPECT_EQ(verdict.CertificateIsValid, c.trusted) << c.what;
        EXPECT_EQ(verdict.VerifyMsg, QString::fromUtf8(c.message)) << c.what;
    }

    // The openssl tool agrees that the first corrupt signer breaks the whole signature.
    const QString content = FDir.path() + "/content.bin";
    // content.bin was written by the SignWithOpenssl calls inside withSecondSigner, which this
    // openssl run reads.
    TestPki::WriteFile(FDir.path() + "/broken.der", firstBroken);
    TestPki::WriteFile(FDir.path() + "/chain.pem",
                       TestPki::Identity("root").CertificatePem +
                           TestPki::Identity("intermediate").CertificatePem);
    EXPECT_NE(TestPki::RunOpenssl({"cms", "-verify", "-binary", "-inform", "DER", "-in",
                                   FDir.path() + "/broken.der", "-content", content, "-CAfile",
                                   FDir.path() + "/chain.pem", "-out", FDir.path() + "/out"}),
              0);
}

// After a failing verification a reused wrapper clears SignDate and VerifyCertificate instead of
// keeping the previous success's values.
TEST_F(EDCapicomWrapper, AReusedWrapperNeverReportsTheLastSignaturesTimeOrCertificate) {
    auto wrapper = Wrapper();
    wrapper->SetContent(ContentText());
    bool signIsValid = false, certificateIsValid = false;
    QString verifyMsg;
    wrapper->SetSignature(SignHere("signer"));
    wrapper->VerifySignature(0, signIsValid, certificateIsValid, verifyMsg);
    ASSERT_TRUE(signIsValid);
    ASSERT_NE(wrapper->SignDate(), 0);
    // SignHere uses its own wrapper, so this wrapper still holds the original text, which the new
    // signature does not match.
    wrapper->SetSignature(SignHere("signer", "another text"));
    wrapper->VerifySignature(0, signIsValid, certificateIsValid, verifyMsg);
    EXPECT_FALSE(signIsValid);
    EXPECT_EQ(wrapper->SignDate(), 0);
    EXPECT_TRUE(wrapper->VerifyCertificate().IsNull());
}

TEST_F(EDCapicomWrapper, VerifiesWhatTheOpensslToolSigns) {
    struct Case {
        const char* what;
        const char* signer;
        QStringList options;
        const char* command;
        bool hasSigningTime;
    };
    // -noattr leaves out the signing time, so SignDate must stay 0. smime gives PKCS #7 output,
    // and -keyid makes openssl identify the signer by key identifier instead of issuer and serial.
    const Case cases[] = {
        {"CMS SHA-256", "signer", {"-outform", "DER"}, "cms", true},
        {"CMS SHA-1", "signer", {"-outform", "DER", "-md", "sha1"}, "cms", true},
        {"CMS SHA-384", "rsa-signer", {"-outform", "DER", "-md", "sha384"}, "cms", true},
        {"CMS SHA-512 PEM", "signer", {"-outform", "PEM", "-md", "sha512"}, "cms", true},
        {"CMS without attributes, EC", "signer", {"-outform", "DER", "-noattr"}, "cms", false},
        {"CMS without attributes, RSA", "rsa-signer", {"-outform", "DER", "-noattr"}, "cms", false},
        {"PKCS #7 SHA-1", "rsa-signer", {"-outform", "PEM", "-md", "sha1"}, "smime", true},
        {"CMS by issuer key identifier", "signer", {"-outform", "DER", "-keyid"}, "cms", true},
    };
    for (const Case& c : cases) {
        const QString signature = SignWithOpenssl(c.signer, c.options, c.command);
        auto wrapper = Wrapper();
        wrapper->SetSignature(signature);
        wrapper->SetContent(ContentText());
        bool signIsValid = false, certificateIsValid = false;
        QString verifyMsg;
        wrapper->VerifySignature(0, signIsValid, certificateIsValid, verifyMsg);
        EXPECT_TRUE(signIsValid) << c.what << ": " << verifyMsg.toStdString();
        EXPECT_TRUE(certificateIsValid) << c.what;
        EXPECT_EQ(wrapper->VerifyCertificate(), Cert(c.signer)) << c.what;
        if (c.hasSigningTime) {
            // 120 seconds expressed in days, to allow for the time openssl takes.
            EXPECT_NEAR(wrapper->SignDate(), Now(), 120.0 / 86400) << c.what;
        } else {
            EXPECT_EQ(wrapper->SignDate(), 0) << c.what;
        }

        // Dropping the last character must make the same signature fail.
        wrapper->SetContent(ContentText().chopped(1));
        wrapper->VerifySignature(0, signIsValid, certificateIsValid, verifyMsg);
        EXPECT_FALSE(signIsValid) << c.what;
    }
}

// Our DER signature, with the content supplied separately through -content, must pass openssl
// verification with the root and intermediate as the chain, and fail for other content.
TEST_F(EDCapicomWrapper, TheOpensslToolVerifiesWhatIsSignedHere) {
    const QString content = FDir.path() + "/content.bin";
    TestPki::WriteFile(content, Utf16Le(ContentText()));
    TestPki::WriteFile(FDir.path() + "/chain.pem",
                       TestPki::Identity("root").CertificatePem +
                           TestPki::Identity("intermediate").CertificatePem);
    const QString signature = FDir.path() + "/ours.der";
    TestPki::WriteFile(signature, QByteArray::fromBase64(SignHere("signer").toLatin1()));

    const QStringList verify = {"cms",
                                "-verify",
                                "-binary",
                                "-inform",
                                "DER",
                                "-in",
                                signature,
                                "-CAfile",
                                FDir.path() + "/chain.pem",
                                "-out",
                                FDir.path() + "/out"};
    QByteArray printed;
    EXPECT_EQ(TestPki::RunOpenssl(verify + QStringList{"-content", content}, &printed), 0)
        << printed.toStdString();
    EXPECT_TRUE(printed.contains("Verification successful")) << printed.toStdString();

    TestPki::WriteFile(FDir.path() + "/other.bin", Utf16Le(ContentText() + "!"));
    EXPECT_NE(TestPki::RunOpenssl(verify + QStringList{"-content", FDir.path() + "/other.bin"}), 0);

    // The signing time is a signed attribute the tool can read.
    EXPECT_EQ(TestPki::RunOpenssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", signature},
                                  &printed),
              0);
    EXPECT_TRUE(printed.contains("signingTime")) << printed.toStdString();
}

// Without a signing time the record's date is used; 0, three days ago and a date before issue all
// leave the certificate valid.
TEST_F(EDCapicomWrapper, AWithoutSigningTimeSignatureIsCheckedAtTheRecordsDate) {
    const QString signature = SignWithOpenssl("signer", {"-outform", "DER", "-noattr"});
    for (TDateTime stored : {0.0, Now() - 3.0}) {
        const TVerdict verdict = Verify(signature, ContentText(), stored);
        EXPECT_TRUE(verdict.SignIsValid);
        EXPECT_TRUE(verdict.CertificateIsValid);
    }
    // At a date before the certificate was issued only the validity period differs, and the
    // signature check leaves it out.
    EXPECT_TRUE(Verify(signature, ContentText(), Now() - 100).CertificateIsValid);
}

// A signature made with -nocerts lacks the signer's certificate, so the wrapper must find it in
// the My folder; with My removed it fails with the not-found reason.
TEST_F(EDCapicomWrapper, FindsASignersCertificateThatTheSignatureLeavesOut) {
    const QString signature = SignWithOpenssl("signer", {"-outform", "DER", "-nocerts"});
    EXPECT_TRUE(Verify(signature).SignIsValid);

    QDir(StoreFolder() + "/My").removeRecursively();
    const TVerdict verdict = Verify(signature);
    EXPECT_FALSE(verdict.SignIsValid);
    EXPECT_EQ(verdict.VerifyMsg, QStringLiteral("Сертификат подписанта не найден."));
}

// The wrapper reads the ANSI bytes from the stream and converts them itself; the resulting
// signature also verifies against ContentText.
TEST_F(EDCapicomWrapper, SignsAndVerifiesTheEmbeddedFileAsAStream) {
    TCountingBuffer stream(kAnsiContent);
    auto wrapper = Wrapper();
    wrapper->SetContentStream(&stream);
    wrapper->SetCreateCertificate(Cert("signer"));
    QString message;
    TDateTime when = 0;
    ASSERT_TRUE(wrapper->CreateSignature(message, when)) << message.toStdString();
    // The same signature checks against the text.
    EXPECT_TRUE(Verify(wrapper->Signature()).SignIsValid);

    const QList<TEDStoredSignature> signatures = {
        {wrapper->Signature(), 0},
        {SignWithOpenssl("rsa-signer", {"-outform", "DER", "-md", "sha1"}), 0},
        {SignHere("revoked"), 0},
        {SignHere("signer", "other text"), 0},
        {"not a signature", 0},
    };
    // Signing already read the stream. The count after verifying equals one full read, so all five
    // signatures are checked in one pass that starts again from the beginning.
    stream.FBytesRead = 0;
    const QList<TEDSignatureCheck> checks = wrapper->VerifySignatures(signatures);
    EXPECT_EQ(stream.FBytesRead, kAnsiContent.size());
    ASSERT_EQ(checks.size(), 5);
    // One row per signature: its signature flag and its certificate flag.
    const bool expected[][2] = {
        {true, true}, {true, true}, {true, false}, {false, false}, {false, false}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(checks[i].SignIsValid, expected[i][0]) << i;
        EXPECT_EQ(checks[i].CertificateIsValid, expected[i][1]) << i;
    }
    EXPECT_EQ(checks[1].Certificate, Cert("rsa-signer"));
    // VerifySignatures leaves SignDate at 0 and VerifyCertificate null, unlike VerifySignature.
    EXPECT_EQ(wrapper->SignDate(), 0);
    EXPECT_TRUE(wrapper->VerifyCertificate().IsNull());

    // With the stream cleared the wrapper falls back to the text content, which gives the same
    // verdict.
    wrapper->SetContentStream(nullptr);
    wrapper->SetContent(ContentText());
    EXPECT_TRUE(wrapper->VerifySignatures(signatures).first().SignIsValid);
}

TEST_F(EDCapicomWrapper, AsksForAProtectedKeysPassword) {
    QTemporaryDir dir;
    TKvCertificateStore store(dir.path());
    // The key is stored password-protected, and the new store gets the root certificate in its
    // Root folder.
    const TKvCertificate imported =
        store.ImportPkcs12Data(TestPki::Pkcs12("signer", "пароль"), "пароль");
    TestPki::WriteFile(dir.path() + "/Root/root.pem", TestPki::Identity("root").CertificatePem);

    struct Case {
        std::optional<QString> answer;
        bool signs;
    };
    // A right password, a wrong one and a cancel.
    for (const Case& c : {Case{QStringLiteral("пароль"), true}, Case{QStringLiteral("нет"), false},
                          Case{std::nullopt, false}}) {
        TEDCapicomWrapper wrapper(store);
        TFixedPrompt prompt(c.answer);
        wrapper.SetKeyPasswordPrompt(&prompt);
        wrapper.SetCreateCertificate(imported);
        wrapper.SetContent(ContentText());
        QString message;
        TDateTime when = 0;
        // A cancel throws EKvUserAbort instead of returning false.
        if (!c.answer) {
            EXPECT_THROW(wrapper.CreateSignature(message, when), EKvUserAbort);
            continue;
        }
        EXPECT_EQ(wrapper.CreateSignature(message, when), c.signs);
        if (c.signs) {
            EXPECT_EQ(prompt.FAsked, 1);
        } else {
            EXPECT_EQ(message, QStringLiteral("Неверный пароль закрытого ключа"));
            // A wrong password is asked for three times before signing gives up with a message.
            EXPECT_EQ(prompt.FAsked, 3);
        }
    }
}

// A missing private key makes CreateSignature return false with a message naming the certificate,
// rather than throw, and leaves Signature empty.
TEST_F(EDCapicomWrapper, AFailureInsideSigningIsReportedNotRaised) {
    QTemporaryDir empty;
    TEDCapicomWrapper wrapper{TKvCertificateStore(empty.path())};
    wrapper.SetCreateCertificate(Cert("signer"));
    QString message;
    TDateTime when = 0;
    EXPECT_FALSE(wrapper.CreateSignature(message, when));
    EXPECT_EQ(message, QStringLiteral("Закрытый ключ сертификата \"Иван Петров\" не найден"));
    EXPECT_TRUE(wrapper.Signature().isEmpty());
}

// Showing works only through a window and only for a non-null certificate; otherwise
// DisplayCertificate returns false and nothing is recorded.
TEST_F(EDCapicomWrapper, ShowsACertificateThroughTheWindow) {
    auto wrapper = Wrapper();
    EXPECT_TRUE(wrapper->DisplayCertificate(Cert("signer")));
    EXPECT_FALSE(wrapper->DisplayCertificate(TKvCertificate()));
    EXPECT_EQ(FUi.FDisplayed, QList<TKvCertificate>{Cert("signer")});
    EXPECT_FALSE(TEDCapicomWrapper(Store()).DisplayCertificate(Cert("signer")));
}

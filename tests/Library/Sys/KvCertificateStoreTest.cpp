/*
 * Tests the folder-based certificate store. My holds personal certificates paired by base name
 * with a key file, Root holds trusted roots and CA holds intermediates. These are read from PEM or
 * DER files that may each hold several certificates. ImportPkcs12 unpacks a container into these
 * folders and writes the key with owner-only permissions. PrivateKey later finds the key for a
 * certificate and asks an IKvKeyPasswordPrompt for the password, retrying after a wrong one.
 * Failures surface as EInOutError, EKvCryptoError or EKvUserAbort.
 */
#include "KvCertificateStore.h"

#include "KvDebugConst.h"
#include "TestPki.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Kv;

namespace {

TKvCertificate Cert(const std::string& name) {
    return TKvCertificate::ListFromBytes(TestPki::Identity(name).CertificatePem).first();
}

// Answers with the passwords given, one per question, then declines.
class TScriptedPrompt : public IKvKeyPasswordPrompt {
public:
    explicit TScriptedPrompt(QStringList answers) : FAnswers(std::move(answers)) {}
    // previousWasWrong is true when the store asks again after a rejected password. FRetries
    // counts those calls and FAsked counts every call. Answers are used in order, and std::nullopt
    // means the user declined.
    std::optional<QString> KeyPassword(const TKvCertificate&, bool previousWasWrong) override {
        FRetries += previousWasWrong ? 1 : 0;
        ++FAsked;
        if (FAnswers.isEmpty()) {
            return std::nullopt;
        }
        return FAnswers.takeFirst();
    }
    QStringList FAnswers;
    int FAsked = 0;
    int FRetries = 0;
};

// Masks with 07777 to keep only the permission bits, dropping the file-type bits, so results
// compare directly with 0600 and 0700. A failed stat records a test failure and yields 0, because
// st starts zeroed.
int Mode(const QString& path) {
    struct stat st = {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

}  // namespace

TEST(KvCertificateStore, MissingFoldersAreEmpty) {
    QTemporaryDir dir;
    // A missing folder means an empty store, not an error.
    TKvCertificateStore store(dir.path() + "/nothing-here");
    EXPECT_TRUE(store.PersonalCertificates().isEmpty());
    EXPECT_TRUE(store.TrustedRoots().isEmpty());
    EXPECT_TRUE(store.Intermediates().isEmpty());
}

TEST(KvCertificateStore, APersonalFolderThatCannotBeListedIsAnError) {
    QTemporaryDir dir;
    // A plain file named My stands where the folder should be. Unlike a missing folder, this fails
    // when listed.
    TestPki::WriteFile(dir.path() + "/My", "not a folder");
    EXPECT_THROW(TKvCertificateStore(dir.path()).PersonalCertificates(), EInOutError);
}

TEST(KvCertificateStore, ListsPersonalCertificatesWithKeysOnlyInPemOrDer) {
    QTemporaryDir dir;
    const QString my = dir.path() + "/My/";
    TestPki::WriteFile(my + "a.pem", TestPki::Identity("signer").CertificatePem);
    TestPki::WriteFile(my + "a.key", TestPki::Identity("signer").KeyPem);
    TestPki::WriteFile(my + "b.cer", Cert("rsa-signer").ToDer());
    TestPki::WriteFile(my + "b.key", TestPki::Identity("rsa-signer").KeyPem);
    // Pairs are matched by base name: a.pem with a.key, and b.cer (DER) with b.key. no-key.pem has
    // no key file, and the junk pair cannot be read.
    TestPki::WriteFile(my + "no-key.pem", TestPki::Identity("expired").CertificatePem);
    TestPki::WriteFile(my + "junk.pem", "garbage");
    TestPki::WriteFile(my + "junk.key", "garbage");

    const QList<TKvCertificate> personal = TKvCertificateStore(dir.path()).PersonalCertificates();
    // Exactly two remain: the keyless certificate and the unreadable pair are both dropped.
    ASSERT_EQ(personal.size(), 2);
    EXPECT_TRUE(personal.contains(Cert("signer")));
    EXPECT_TRUE(personal.contains(Cert("rsa-signer")));
}

TEST(KvCertificateStore, ReadsSeveralCertificatesPerFile) {
    QTemporaryDir dir;
    TestPki::WriteFile(
        dir.path() + "/Root/both.pem",
        TestPki::Identity("root").CertificatePem + TestPki::Identity("self-signed").CertificatePem);
    TestPki::WriteFile(dir.path() + "/CA/both.der",
                       Cert("intermediate").ToDer() + Cert("constrained-ca").ToDer());
    TKvCertificateStore store(dir.path());
    // Certificates come back in the order they were written within each file.
    EXPECT_EQ(store.TrustedRoots(), (QList<TKvCertificate>{Cert("root"), Cert("self-signed")}));
    EXPECT_EQ(store.Intermediates(),
              (QList<TKvCertificate>{Cert("intermediate"), Cert("constrained-ca")}));
}

TEST(KvCertificateStore, ImportsAProtectedPkcs12SoThatOnlyTheUserReadsTheKey) {
    QTemporaryDir dir;
    const QString p12 = dir.path() + "/signer.p12";
    // A non-ASCII password must pass unchanged through both the import and the key prompt.
    TestPki::WriteFile(p12, TestPki::Pkcs12("signer", "секрет"));
    TKvCertificateStore store(dir.path() + "/Certificates");

    const TKvCertificate imported = store.ImportPkcs12(p12, "секрет");
    EXPECT_EQ(imported, Cert("signer"));
    EXPECT_EQ(store.PersonalCertificates(), QList<TKvCertificate>{imported});
    // The intermediate is kept for chain building; the root is not trusted by import.
    EXPECT_EQ(store.Intermediates(), QList<TKvCertificate>{Cert("intermediate")});
    EXPECT_TRUE(store.TrustedRoots().isEmpty());

    // Imported keys are stored in the personal folder under the certificate's thumbprint plus
    // .key.
    const QString keyFile = store.PersonalFolder() + "/" + imported.Thumbprint() + ".key";
    EXPECT_EQ(Mode(keyFile), 0600);
    EXPECT_EQ(Mode(store.PersonalFolder()), 0700);
    EXPECT_TRUE(TestPki::ReadFile(keyFile).contains("ENCRYPTED PRIVATE KEY"));

    // The first answer is wrong, so the prompt is asked twice, and the second call reports the
    // earlier failure.
    TScriptedPrompt prompt({"wrong", "секрет"});
    EXPECT_FALSE(store.PrivateKey(imported, &prompt).IsNull());
    EXPECT_EQ(prompt.FAsked, 2);
    EXPECT_EQ(prompt.FRetries, 1);

    TScriptedPrompt declining({});
    // Declining with no answer aborts with EKvUserAbort rather than a crypto error.
    EXPECT_THROW(store.PrivateKey(imported, &declining), EKvUserAbort);
    TScriptedPrompt alwaysWrong({"a", "b", "c", "d"});
    EXPECT_THROW(store.PrivateKey(imported, &alwaysWrong), EKvCryptoError);
    // Only three attempts are made: the fourth answer is never used, and the call ends in
    // EKvCryptoError.
    EXPECT_EQ(alwaysWrong.FAsked, 3);
}

TEST(KvCertificateStore, AnUnprotectedKeyNeedsNoPassword) {
    QTemporaryDir dir;
    TKvCertificateStore store(dir.path());
    const TKvCertificate imported =
        store.ImportPkcs12Data(TestPki::Pkcs12("rsa-signer", QString()), QString());
    TScriptedPrompt prompt({});
    EXPECT_FALSE(store.PrivateKey(imported, &prompt).IsNull());
    // A key without a password is read without any prompt, even when the prompt pointer is null.
    EXPECT_FALSE(store.PrivateKey(imported, nullptr).IsNull());
    EXPECT_EQ(prompt.FAsked, 0);
}

TEST(KvCertificateStore, RefusesBadPkcs12AndKeysThatDoNotMatch) {
    QTemporaryDir dir;
    TKvCertificateStore store(dir.path());
    EXPECT_THROW(store.ImportPkcs12Data(TestPki::Pkcs12("signer", "right"), "wrong"),
                 EKvCryptoError);
    EXPECT_THROW(store.ImportPkcs12Data("not a container", QString()), EKvCryptoError);
    EXPECT_THROW(store.ImportPkcs12(dir.path() + "/missing.p12", QString()), EInOutError);
    // None of the three failed imports may leave a personal folder behind.
    EXPECT_FALSE(QFileInfo::exists(store.PersonalFolder()));

    TestPki::WriteFile(store.PersonalFolder() + "/x.pem",
                       TestPki::Identity("signer").CertificatePem);
    // Certificate and key are paired by name but come from different identities: x.key belongs to
    // 'revoked'.
    TestPki::WriteFile(store.PersonalFolder() + "/x.key", TestPki::Identity("revoked").KeyPem);
    // The mismatched key is refused both for the certificate filed beside it and for the
    // certificate it really belongs to.
    EXPECT_THROW(store.PrivateKey(Cert("signer"), nullptr), EKvCryptoError);
    EXPECT_THROW(store.PrivateKey(Cert("revoked"), nullptr), EKvCryptoError);
}

TEST(KvCertificate, DescribesItself) {
    const TKvCertificate signer = Cert("signer");
    EXPECT_EQ(signer.SimpleName(), QStringLiteral("Иван Петров"));
    EXPECT_EQ(signer.SubjectName(), QStringLiteral("CN=Иван Петров, O=Velumix Test"));
    EXPECT_EQ(signer.IssuerName(), QStringLiteral("CN=Velumix Test Intermediate, O=Velumix Test"));
    EXPECT_EQ(signer.SerialNumber(), "0A");
    // The thumbprint has a fixed length of 40 characters.
    EXPECT_EQ(signer.Thumbprint().size(), 40);
    EXPECT_TRUE(signer.IsTimeValid(QDateTime::currentDateTimeUtc()));
    EXPECT_FALSE(Cert("expired").IsTimeValid(QDateTime::currentDateTimeUtc()));
    EXPECT_TRUE(signer.IsDigitalSignatureEnabled());
    // Neither a certificate without key usage nor a key-encipherment certificate is enabled for
    // signing.
    EXPECT_FALSE(Cert("no-key-usage").IsDigitalSignatureEnabled());
    EXPECT_FALSE(Cert("key-encipherment").IsDigitalSignatureEnabled());
    EXPECT_EQ(TKvCertificate::FromDer(signer.ToDer()), signer);
    EXPECT_THROW(TKvCertificate::FromDer("junk"), EKvCryptoError);
    // A default TKvCertificate is null and never equals a real one.
    EXPECT_TRUE(TKvCertificate().IsNull());
    EXPECT_FALSE(TKvCertificate() == signer);
}

/*
 * Tests building a certificate chain from a store that TestPki writes into a temporary folder.
 * Build takes the end certificate, a mask of checks, an optional check time and optional extra
 * certificates. It records a status mask and returns true only when that status is csNoError. The
 * table shows which problems each check mask reports for each test identity. Later tests add the
 * root's revocation list, move the check time back, remove the intermediates folder and use an
 * empty store.
 */
#include "KvCertificateChain.h"

#include "TestPki.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Kv;

namespace {

constexpr unsigned kAllOffline = 0x1F7;
constexpr unsigned kSignatureChecks = 0x35;
// Expected in nearly every status below. It disappears only once root.crl is written, as in
// EveryListPresentGivesACleanChain.
constexpr unsigned kUnknownOffline = csRevocationStatusUnknown | csOfflineRevocation;

// Parses the identity's PEM text and takes its first certificate, so tests can compare
// certificates by value.
TKvCertificate Cert(const std::string& name) {
    return TKvCertificate::ListFromBytes(TestPki::Identity(name).CertificatePem).first();
}

class KvCertificateChain : public ::testing::Test {
protected:
    // Each test gets a fresh store folder, so files removed or added in one test do not affect
    // another.
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        TestPki::WriteStore(FDir.path());
    }
    TKvCertificateStore Store() const { return TKvCertificateStore(FDir.path()); }

    QTemporaryDir FDir;
};

}  // namespace

TEST_F(KvCertificateChain, FindsEachProblemUnderTheChecksThatCoverIt) {
    struct Case {
        const char* name;
        unsigned checks;
        unsigned status;
    };
    // The root has no list here, so the intermediate's revocation status is always unknown.
    const Case cases[] = {
        {"signer", kAllOffline, kUnknownOffline},
        {"signer", kSignatureChecks, kUnknownOffline},
        {"signer", ccTrustedRoot | ccCompleteChain, csNoError},
        {"expired", kAllOffline, csNotTimeValid | kUnknownOffline},
        {"expired", kSignatureChecks, kUnknownOffline},
        {"revoked", kAllOffline, csRevoked | kUnknownOffline},
        {"revoked", kSignatureChecks, csRevoked | kUnknownOffline},
        {"revoked", ccTrustedRoot, csNoError},
        {"self-signed", kSignatureChecks, csUntrustedRoot | kUnknownOffline},
        {"bad-signature", kSignatureChecks, csNotSignatureValid | kUnknownOffline},
        {"bad-signature", ccTrustedRoot, csNoError},
        // Constraints count whatever the checks ask.
        {"under-ca-without-basic-constraints", kSignatureChecks,
         csInvalidBasicConstraints | kUnknownOffline},
        {"under-ca-without-basic-constraints", ccTrustedRoot, csInvalidBasicConstraints},
        {"outside-constraints", kSignatureChecks, csInvalidNameConstraints | kUnknownOffline},
        {"inside-constraints", kAllOffline, kUnknownOffline},
    };
    // One chain object serves all cases, and each status is compared exactly, so Build must not
    // carry status over from the previous case.
    TKvCertificateChain chain(Store());
    for (const Case& c : cases) {
        const bool built = chain.Build(Cert(c.name), c.checks);
        EXPECT_EQ(chain.Status(), c.status) << c.name << " checks " << std::hex << c.checks;
        // Build's result must match the status: true exactly when nothing was reported.
        EXPECT_EQ(built, c.status == csNoError) << c.name;
    }
}

TEST_F(KvCertificateChain, EveryListPresentGivesACleanChain) {
    // With the root's list present, the unknown and offline revocation flags vanish, and 'revoked'
    // reports only csRevoked.
    TestPki::WriteFile(FDir.path() + "/CRL/root.crl", TestPki::RootCrlPem());
    TKvCertificateChain chain(Store());
    EXPECT_TRUE(chain.Build(Cert("signer"), kAllOffline));
    EXPECT_EQ(chain.Status(), csNoError);
    // The chain runs from the end certificate to the root, three certificates in all.
    ASSERT_EQ(chain.Certificates().size(), 3);
    EXPECT_EQ(chain.Certificates().first(), Cert("signer"));
    EXPECT_EQ(chain.Certificates().last(), Cert("root"));

    EXPECT_FALSE(chain.Build(Cert("revoked"), kAllOffline));
    EXPECT_EQ(chain.Status(), csRevoked);
}

TEST_F(KvCertificateChain, ChecksAtTheTimeGiven) {
    TKvCertificateChain chain(Store());
    const QDateTime beforeIssue = QDateTime::currentDateTimeUtc().addDays(-60);
    chain.Build(Cert("signer"), kAllOffline, beforeIssue);
    EXPECT_TRUE(chain.Status() & csNotTimeValid);

    // A list issued after the time checked still counts when it lists the certificate.
    chain.Build(Cert("revoked"), kSignatureChecks, QDateTime::currentDateTimeUtc().addDays(-10));
    EXPECT_EQ(chain.Status(), csRevoked | kUnknownOffline);

    chain.Build(Cert("expired"), kAllOffline, QDateTime::currentDateTimeUtc().addDays(-100));
    // A hundred days back lies inside the expired certificate's validity, so csNotTimeValid is
    // absent and only the revocation flags remain.
    EXPECT_EQ(chain.Status(), kUnknownOffline);
}

TEST_F(KvCertificateChain, AMissingIntermediateBreaksTheChainUnlessTheSignatureBringsIt) {
    QDir(FDir.path() + "/CA").removeRecursively();
    TKvCertificateChain chain(Store());
    chain.Build(Cert("signer"), kSignatureChecks);
    EXPECT_TRUE(chain.Status() & csPartialChain);

    // The fourth argument supplies certificates carried with the signature. The intermediate given
    // there closes the chain, so csPartialChain goes.
    chain.Build(Cert("signer"), kSignatureChecks, {}, {Cert("intermediate")});
    EXPECT_EQ(chain.Status(), kUnknownOffline);
}

TEST_F(KvCertificateChain, AnEmptyStoreTrustsNothingOfOurs) {
    QTemporaryDir empty;
    // The store points at a folder that does not exist, so it has no trusted roots and even the
    // two lightest checks fail.
    TKvCertificateChain chain(TKvCertificateStore(empty.path() + "/missing"));
    EXPECT_FALSE(chain.Build(Cert("signer"), ccTrustedRoot | ccCompleteChain));
    EXPECT_NE(chain.Status(), csNoError);
}

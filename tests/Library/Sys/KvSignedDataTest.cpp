/*
 * Tests detached signing and verification, digest computation and the ANSI-to-UTF-16 reading
 * device. The fixture writes a test PKI store into a temporary directory and loads the signer's
 * private key from it. SignBytes signs in-memory content through a QBuffer. Tests then parse the
 * DER back, inspect the signer and verify it. VerifySigner is given digests computed separately by
 * TKvContentDigests, not the content itself. A counting buffer shows that computing several
 * digests reads the content once.
 */
#include "KvSignedData.h"

#include "KvAnsiCodePage.h"
#include "KvAnsiUtf16Device.h"
#include "TestPki.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Kv;

namespace {

// Parses the named test identity's PEM and takes its first certificate. Each call builds a new
// object, and the tests compare those objects with EXPECT_EQ.
TKvCertificate Cert(const std::string& name) {
    return TKvCertificate::ListFromBytes(TestPki::Identity(name).CertificatePem).first();
}

// Counts what is read through it, to show that a content is read once.
class TCountingBuffer : public QBuffer {
public:
    explicit TCountingBuffer(const QByteArray& bytes) {
        setData(bytes);
        open(QIODevice::ReadOnly);
    }
    // Sum of the byte counts readData returned. Zero and negative returns (end of data or an
    // error) add nothing, so after a full read it equals the content size.
    qint64 FBytesRead = 0;

protected:
    // Counts at the readData level, where QIODevice reads pass through. A read of the whole
    // content shows up as exactly the content size.
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = QBuffer::readData(data, maxSize);
        FBytesRead += n > 0 ? n : 0;
        return n;
    }
};

class KvSignedData : public ::testing::Test {
protected:
    // The store files must exist before PrivateKey looks up the signer's key in that directory.
    void SetUp() override {
        TestPki::WriteStore(FDir.path());
        FKey = FStore.PrivateKey(Cert("signer"), nullptr);
    }

    // Sign reads from a QIODevice, so the bytes are wrapped in a read-only buffer that lives only
    // for the call.
    QByteArray SignBytes(const QByteArray& content, const QDateTime& when) {
        QBuffer buffer;
        buffer.setData(content);
        buffer.open(QIODevice::ReadOnly);
        return TKvSignedData::Sign(buffer, Cert("signer"), FKey, when);
    }

    // Builds the digest set VerifySigner compares against, from the given content and only the
    // listed algorithms.
    static TKvContentDigests Digests(const QByteArray& content, const QStringList& algorithms) {
        QBuffer buffer;
        buffer.setData(content);
        buffer.open(QIODevice::ReadOnly);
        return TKvContentDigests::Compute(buffer, algorithms);
    }

    // Declared before FStore because members are constructed in declaration order. FDir.path() is
    // therefore valid when FStore is built from it.
    QTemporaryDir FDir;
    TKvCertificateStore FStore{FDir.path()};
    TKvPrivateKey FKey;
};

}  // namespace

TEST_F(KvSignedData, SignsDetachedWithTheCertificateAndTheSigningTime) {
    const QByteArray content = "the content, not inside the signature";
    const QDateTime when(QDate(2026, 3, 1), QTime(10, 20, 30), Qt::UTC);
    const QByteArray der = SignBytes(content, when);
    // The signature is detached: the signed bytes are not embedded in the DER.
    EXPECT_FALSE(der.contains(content));

    const TKvSignedData data = TKvSignedData::FromDer(der);
    ASSERT_EQ(data.SignerCount(), 1);
    EXPECT_EQ(data.Certificates(), QList<TKvCertificate>{Cert("signer")});
    const TKvSigner signer = data.Signer(0);
    EXPECT_EQ(signer.Certificate, Cert("signer"));
    EXPECT_EQ(signer.SigningTime, when);
    EXPECT_EQ(signer.DigestAlgorithm, "SHA256");
    // The signer's algorithm is SHA256, so a digest set holding SHA256 of the same bytes is what
    // lets verification pass.
    EXPECT_NO_THROW(data.VerifySigner(0, Digests(content, {"SHA256"})));
}

TEST_F(KvSignedData, RefusesAnotherContent) {
    const TKvSignedData data =
        TKvSignedData::FromDer(SignBytes("original", QDateTime::currentDateTimeUtc()));
    try {
        // One character differs from the signed text, and the refusal carries this exact message.
        data.VerifySigner(0, Digests("0riginal", {"SHA256"}));
        FAIL() << "a changed content verified";
    } catch (const EKvCryptoError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Подпись не соответствует содержимому"));
    }
    // A digest set without the signer's algorithm is refused, and so is signer index 1 when there
    // is only signer 0.
    EXPECT_THROW(data.VerifySigner(0, Digests("original", {"SHA1"})), EKvCryptoError);
    EXPECT_THROW(data.VerifySigner(1, Digests("original", {"SHA256"})), EKvCryptoError);
}

TEST_F(KvSignedData, RefusesATamperedSignature) {
    QByteArray der = SignBytes("content", QDateTime::currentDateTimeUtc());
    // The last bytes are the signature value itself.
    der[der.size() - 3] = static_cast<char>(der[der.size() - 3] ^ 0x01);
    // FromDer is inside the checked expression, so a throw while parsing or while verifying both
    // satisfy the check.
    EXPECT_THROW(TKvSignedData::FromDer(der).VerifySigner(0, Digests("content", {"SHA256"})),
                 EKvCryptoError);
}

// The same DER is given as plain base64, as 64-column CRLF lines, as 76-column LF lines, inside
// PKCS7 armour, and with leading spaces and a trailing blank line. Each must decode to identical
// bytes.
TEST_F(KvSignedData, ReadsBase64AsItComes) {
    const QByteArray der = SignBytes("x", QDateTime::currentDateTimeUtc());
    const QString plain = QString::fromLatin1(der.toBase64());
    QString crlf, lf;
    for (qsizetype i = 0; i < plain.size(); i += 64) {
        crlf += plain.mid(i, 64) + "\r\n";
    }
    for (qsizetype i = 0; i < plain.size(); i += 76) {
        lf += plain.mid(i, 76) + "\n";
    }
    const QString pem = "-----BEGIN PKCS7-----\n" + lf + "-----END PKCS7-----\n";
    for (const QString& text : {plain, crlf, lf, pem, "  " + crlf + "\r\n"}) {
        EXPECT_EQ(TKvSignedData::FromBase64(text).ToDer(), der) << text.toStdString();
    }
    // Each text must be refused: empty, only a line break, non-base64 characters, a truncated body
    // with junk, and valid base64 that is not a signature.
    const QString bad[] = {"", "\r\n", "не base64", plain.left(plain.size() - 10) + "!!!!",
                           QString::fromLatin1(QByteArray("not a signature").toBase64()),
                           // What other readers take differently: a hyphen, inner padding.
                           plain.left(64) + "-" + plain.mid(64), "Zm8=\r\n" + crlf};
    for (const QString& text : bad) {
        EXPECT_THROW(TKvSignedData::FromBase64(text), EKvCryptoError) << text.toStdString();
    }
}

// 3 * 1024 * 1024 + 17 = 3145745 bytes, an odd size. SHA256 is requested twice, yet the counted
// reads equal the size exactly once. MD5 yields an empty digest.
TEST_F(KvSignedData, DigestsOneReadingWithEveryAlgorithm) {
    const QByteArray content(3 * 1024 * 1024 + 17, 'z');
    TCountingBuffer buffer(content);
    const TKvContentDigests digests =
        TKvContentDigests::Compute(buffer, {"SHA256", "SHA1", "SHA512", "SHA256", "MD5"});
    EXPECT_EQ(buffer.FBytesRead, content.size());
    EXPECT_EQ(digests.ContentSize(), content.size());
    EXPECT_EQ(digests.Digest("SHA256"),
              QCryptographicHash::hash(content, QCryptographicHash::Sha256));
    EXPECT_EQ(digests.Digest("SHA1"), QCryptographicHash::hash(content, QCryptographicHash::Sha1));
    EXPECT_EQ(digests.Digest("SHA512"),
              QCryptographicHash::hash(content, QCryptographicHash::Sha512));
    EXPECT_TRUE(digests.Digest("MD5").isEmpty());
}

// The 1000 input bytes cycle through every byte value 0 to 255, so each ANSI character is
// converted at least once.
TEST(KvAnsiUtf16Device, GivesTheUtf16LeBytesOfTheTextInAnyReadSizes) {
    QByteArray ansi;
    for (int i = 0; i < 1000; ++i) {
        ansi.append(static_cast<char>(i % 256));
    }
    const QString text = AnsiCodePage::ToString(ansi);
    // The expected bytes are the text's 16-bit code units taken raw, two per character. The 1000
    // ANSI bytes therefore give 2000 bytes.
    const QByteArray expected(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    // Odd read sizes such as 1, 3 and 7 split code units across reads. 1 << 20 is larger than the
    // whole 2000-byte output, so one read returns everything.
    for (qint64 step : {1, 2, 3, 7, 64, 1 << 20}) {
        QBuffer source;
        source.setData(ansi);
        source.open(QIODevice::ReadOnly);
        TKvAnsiUtf16Device device(source);
        QByteArray got;
        QByteArray chunk(step, Qt::Uninitialized);
        // Reads until read returns 0 at the end or a negative value on error. Only the n bytes
        // actually returned are appended.
        for (qint64 n; (n = device.read(chunk.data(), step)) > 0;) {
            got.append(chunk.constData(), n);
        }
        EXPECT_EQ(got, expected) << "read size " << step;
    }
}

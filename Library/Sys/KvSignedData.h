#pragma once

// Detached CMS / PKCS #7 signatures: making one over a stream of content bytes, and checking
// the signers of one against the digests of the content. The content is read in chunks, so
// its size does not matter; checking several signatures of one content digests it once per
// digest algorithm.

#include "KvCertificate.h"
#include "KvCertificateStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace Kv {

// The digests of one content under several algorithms, made in a single reading.
class TKvContentDigests {
public:
    // Reads `content` from where it stands to its end. Algorithms are the names signers give
    // ("SHA256", "SHA1" ...); unknown ones are left out.
    static TKvContentDigests Compute(QIODevice& content, const QStringList& algorithms);

    // Empty when the algorithm was not computed.
    QByteArray Digest(const QString& algorithm) const { return FDigests.value(algorithm); }
    qint64 ContentSize() const noexcept { return FContentSize; }

private:
    QHash<QString, QByteArray> FDigests;
    qint64 FContentSize = 0;
};

// One signer of a signature.
struct TKvSigner {
    // Null when the signature neither carries nor names a certificate the store knows.
    TKvCertificate Certificate;
    // The signing-time attribute in UTC; invalid when the signer has none.
    QDateTime SigningTime;
    // "SHA256", "SHA1" ...
    QString DigestAlgorithm;
};

class TKvSignedData {
public:
    struct TData;

    // Reads a signature from Base64 text (line breaks and PEM armour allowed) or DER bytes.
    // Raises EKvCryptoError when it is not a CMS / PKCS #7 SignedData.
    static TKvSignedData FromBase64(const QString& text);
    static TKvSignedData FromDer(const QByteArray& der);

    // Signs the bytes of `content` (read from where it stands to its end) with the
    // certificate's key, SHA-256, the certificate included and `signingTime` (to the second)
    // as a signed attribute. Returns the DER of the detached signature.
    static QByteArray Sign(QIODevice& content, const TKvCertificate& certificate,
                           const TKvPrivateKey& key, const QDateTime& signingTime);

    TKvSignedData();
    ~TKvSignedData();
    TKvSignedData(TKvSignedData&&) noexcept;
    TKvSignedData& operator=(TKvSignedData&&) noexcept;

    QByteArray ToDer() const;

    // The certificates that came inside the signature.
    QList<TKvCertificate> Certificates() const;
    int SignerCount() const;
    // `store`, when given, is searched for a certificate the signature names but lacks.
    TKvSigner Signer(int index, const TKvCertificateStore* store = nullptr) const;
    QStringList DigestAlgorithms() const;

    // Checks that signer `index` signed content with these digests: the message digest it
    // signed equals the content's, and its signature verifies with its certificate. Raises
    // EKvCryptoError saying what disagrees.
    void VerifySigner(int index, const TKvContentDigests& digests,
                      const TKvCertificateStore* store = nullptr) const;

private:
    std::unique_ptr<TData> FData;
};

}  // namespace Kv

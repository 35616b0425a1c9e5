#pragma once

// What the certificate windows show of a certificate: its fields as text, its chain as the
// store builds it with the status of each link, and the one change they offer, trusting a root.

#include "KvCertificate.h"
#include "KvCertificateStore.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace Velumix {

struct TEDCertificateExtension {
    QString Name;
    QString Value;
    bool Critical = false;
};

struct TEDCertificateDetails {
    int Version = 0;
    QString SerialNumber;
    QString SignatureAlgorithm;
    QString Issuer;
    QString Subject;
    QDateTime ValidFrom;
    QDateTime ValidTo;
    QString PublicKeyAlgorithm;
    int PublicKeyBits = 0;
    // The public key's DER bytes in hex.
    QString PublicKeyValue;
    QList<TEDCertificateExtension> Extensions;
    // Upper-case hex, bytes joined by colons, as `openssl x509 -fingerprint` prints them.
    QString Sha1Thumbprint;
    QString Sha256Thumbprint;
    // Extended key usages, else the key usages that sign, else "any purpose".
    QStringList Purposes;
    // The basic constraints say CA.
    bool IsCa = false;
};

TEDCertificateDetails ReadCertificateDetails(const Kv::TKvCertificate& certificate);

struct TEDChainLink {
    Kv::TKvCertificate Certificate;
    unsigned Status = 0;
};

// A certificate's chain from its root (first) down to the certificate (last), as far as it
// could be built, with every offline check of a certificate choice.
struct TEDCertificatePath {
    QList<TEDChainLink> Links;
    unsigned Status = 0;
    bool Holds() const;
    // The chain ends at a self-issued root that the store does not trust.
    bool RootUntrusted() const;
};

TEDCertificatePath BuildCertificatePath(const Kv::TKvCertificate& certificate,
                                        const Kv::TKvCertificateStore& store);

// The one sentence that sums up a chain status.
QString ChainStatusText(unsigned status);

// Writes a root into the store's Root/ folder. Refuses, with the reason as the message of
// EKvCustomException, a certificate that is not a self-issued CA certificate.
void TrustRootCertificate(const Kv::TKvCertificate& root, const Kv::TKvCertificateStore& store);

}  // namespace Velumix

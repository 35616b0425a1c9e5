#pragma once

// An X.509 certificate as the signature service sees it: a shared, immutable reference that
// passes from the store through the sign dialog to the engine; the last holder frees it.

#include "KvExceptions.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

namespace Kv {

// A failure inside the certificate and signature units; the message is fit to be shown.
KV_DECLARE_EXCEPTION(EKvCryptoError, Exception);

class TKvCertificate {
public:
    struct TData;

    TKvCertificate() = default;
    explicit TKvCertificate(std::shared_ptr<const TData> data);

    // Parses one DER-encoded certificate; raises EKvCryptoError on anything else.
    static TKvCertificate FromDer(const QByteArray& der);
    // Every certificate in PEM or DER bytes (several PEM blocks allowed); none if there is none.
    static QList<TKvCertificate> ListFromBytes(const QByteArray& bytes);

    bool IsNull() const noexcept { return !FData; }
    const TData* Data() const noexcept { return FData.get(); }

    QByteArray ToDer() const;
    QByteArray ToPem() const;

    // The subject as one line ("CN=..., O=...").
    QString SubjectName() const;
    QString IssuerName() const;
    // The name people know the holder by: the common name, else the unit, the organization,
    // the e-mail address, and the whole subject as the last resort.
    QString SimpleName() const;
    QString SerialNumber() const;
    // SHA-1 of the DER form in upper-case hex: the certificate's identity in the store.
    QString Thumbprint() const;
    QDateTime ValidFrom() const;
    QDateTime ValidTo() const;
    bool IsTimeValid(const QDateTime& at) const;
    // False also for a certificate without the key-usage extension.
    bool IsDigitalSignatureEnabled() const;
    bool IsSelfIssued() const;

    bool operator==(const TKvCertificate& other) const;

private:
    std::shared_ptr<const TData> FData;
};

}  // namespace Kv

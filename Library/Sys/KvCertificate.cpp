/*
 * Wraps OpenSSL X.509 handles in the shared TKvCertificate and reads them. The Crypto helpers
 * parse PEM or DER bytes, move handles in and out of the wrapper using OpenSSL reference counts,
 * convert times, and turn OpenSSL's error queue into EKvCryptoError messages. A query on a null
 * certificate gives an empty or false answer instead of raising; only encoding, digest and
 * allocation failures raise. Helpers that read until a read fails clear the error queue
 * afterwards, so those expected failures do not appear in a later message.
 */
#include "KvCertificate.h"

#include "KvCryptoHandles.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace Kv {

namespace Crypto {

// Frees each certificate in the stack, then the stack itself.
void FreeX509Stack(STACK_OF(X509) * stack) noexcept {
    sk_X509_pop_free(stack, X509_free);
}

void FreeCrlStack(STACK_OF(X509_CRL) * stack) noexcept {
    sk_X509_CRL_pop_free(stack, X509_CRL_free);
}

QString TakeErrors() {
    QStringList reasons;
    // Drains this thread's OpenSSL error queue, oldest first; the fixed buffer cuts each reason to
    // 255 characters. An empty queue gives the empty text.
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reasons.append(QString::fromUtf8(text));
    }
    return reasons.join(QStringLiteral("; "));
}

void Raise(const QString& message) {
    const QString reasons = TakeErrors();
    // Message M with queued reasons R1 and R2 gives "M (R1; R2)". Taking the errors also empties
    // the queue, so they do not reappear in a later message.
    throw EKvCryptoError(reasons.isEmpty()
                             ? message
                             : message + QStringLiteral(" (") + reasons + QStringLiteral(")"));
}

TBio MemoryBio(const QByteArray& bytes) {
    // The BIO reads the QByteArray's buffer without copying it, so `bytes` must outlive the
    // returned BIO.
    TBio bio(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())));
    if (!bio) {
        Raise(QStringLiteral("Недостаточно памяти"));
    }
    return bio;
}

QByteArray BioBytes(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // Copies the BIO's memory contents, so the result stays valid after the BIO is freed.
    return QByteArray(data, static_cast<qsizetype>(size));
}

QDateTime ToQDateTime(const ASN1_TIME* time) {
    struct tm parts = {};
    // A missing or unparsable time gives an invalid QDateTime.
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1) {
        return {};
    }
    // struct tm counts years from 1900 and months from 0, hence the offsets; the result is marked
    // UTC.
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

TAsn1Time ToAsn1Time(const QDateTime& time) {
    // UTCTime for 1950..2049 and GeneralizedTime outside, as CMS wants it.
    TAsn1Time result(ASN1_TIME_set(nullptr, static_cast<time_t>(time.toSecsSinceEpoch())));
    if (!result) {
        Raise(QStringLiteral("Недопустимое время"));
    }
    return result;
}

// Takes ownership of the handle: the new shared TData holds the one reference the caller had.
TKvCertificate Wrap(TX509 handle) {
    auto data = std::make_shared<TKvCertificate::TData>();
    data->Handle = std::move(handle);
    return TKvCertificate(std::move(data));
}

X509* Handle(const TKvCertificate& certificate) {
    return certificate.IsNull() ? nullptr : certificate.Data()->Handle.get();
}

TX509 Copy(const TKvCertificate& certificate) {
    X509* handle = Handle(certificate);
    if (handle) {
        // Takes an extra reference, so the returned TX509 and the certificate each own one and can
        // be freed separately; a null certificate gives an empty TX509.
        X509_up_ref(handle);
    }
    return TX509(handle);
}

QList<TKvCertificate> CertificatesFromBytes(const QByteArray& bytes) {
    QList<TKvCertificate> result;
    // Bytes containing a PEM header are read as PEM blocks until a read fails; all other bytes are
    // taken as DER.
    if (bytes.contains("-----BEGIN")) {
        TBio bio = MemoryBio(bytes);
        while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            result.append(Wrap(TX509(cert)));
        }
    } else {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
        const unsigned char* end = p + bytes.size();
        // A DER file may hold several certificates back to back.
        while (p < end) {
            // d2i_X509 moves p past the certificate it read, so the next pass starts at the
            // following one. Bytes that do not parse end the list, and the certificates already
            // read are kept.
            X509* cert = d2i_X509(nullptr, &p, static_cast<long>(end - p));
            if (!cert) {
                break;
            }
            result.append(Wrap(TX509(cert)));
        }
    }
    // The read that ends either loop fails and queues errors; those are expected and cleared here.
    // Garbage input therefore gives an empty list without raising.
    ERR_clear_error();
    return result;
}

namespace {

QString NameToString(const X509_NAME* name) {
    TBio bio(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(
        bio.get(), name, 0,
        (XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB & ~XN_FLAG_SEP_MASK) | XN_FLAG_SEP_CPLUS_SPC);
    return QString::fromUtf8(BioBytes(bio.get()));
}

QString NameEntry(const X509_NAME* name, int nid) {
    // Only the first entry with this NID is read. A missing entry or a failed conversion gives the
    // empty text, which lets SimpleName move on to the next field.
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) {
        return {};
    }
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) {
        return {};
    }
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
    OPENSSL_free(utf8);
    return text;
}

}  // namespace

}  // namespace Crypto

using namespace Crypto;

TKvCertificate::TKvCertificate(std::shared_ptr<const TData> data) : FData(std::move(data)) {}

TKvCertificate TKvCertificate::FromDer(const QByteArray& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    // Only the first certificate is parsed; any bytes after it are not looked at.
    TX509 cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) {
        Raise(QStringLiteral("Данные не являются сертификатом"));
    }
    return Wrap(std::move(cert));
}

QList<TKvCertificate> TKvCertificate::ListFromBytes(const QByteArray& bytes) {
    return CertificatesFromBytes(bytes);
}

QByteArray TKvCertificate::ToDer() const {
    if (IsNull()) {
        return {};
    }
    unsigned char* der = nullptr;
    // Given a null output pointer, i2d_X509 allocates the buffer itself; it is copied into the
    // result and then freed with OPENSSL_free.
    const int length = i2d_X509(Handle(*this), &der);
    if (length < 0) {
        Raise(QStringLiteral("Не удалось записать сертификат"));
    }
    QByteArray result(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return result;
}

QByteArray TKvCertificate::ToPem() const {
    if (IsNull()) {
        return {};
    }
    TBio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), Handle(*this)) != 1) {
        Raise(QStringLiteral("Не удалось записать сертификат"));
    }
    return BioBytes(bio.get());
}

QString TKvCertificate::SubjectName() const {
    return IsNull() ? QString() : NameToString(X509_get_subject_name(Handle(*this)));
}

QString TKvCertificate::IssuerName() const {
    return IsNull() ? QString() : NameToString(X509_get_issuer_name(Handle(*this)));
}

QString TKvCertificate::SimpleName() const {
    if (IsNull()) {
        return {};
    }
    const X509_NAME* subject = X509_get_subject_name(Handle(*this));
    // Tried in this order, and the first non-empty value wins: a subject with neither a common
    // name nor a unit gives its organization.
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName,
                    NID_pkcs9_emailAddress}) {
        QString value = NameEntry(subject, nid);
        if (!value.isEmpty()) {
            return value;
        }
    }
    return SubjectName();
}

QString TKvCertificate::SerialNumber() const {
    if (IsNull()) {
        return {};
    }
    // Gives the serial as upper-case big-number hex text, or the empty text when a conversion
    // fails. OPENSSL_free and BN_free accept null, so both are freed on every path.
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(Handle(*this)), nullptr);
    char* hex = number ? BN_bn2hex(number) : nullptr;
    const QString result = hex ? QString::fromLatin1(hex) : QString();
    OPENSSL_free(hex);
    BN_free(number);
    return result;
}

QString TKvCertificate::Thumbprint() const {
    if (IsNull()) {
        return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-1 gives 20 bytes, which become 40 hex digits.
    if (X509_digest(Handle(*this), EVP_sha1(), digest, &length) != 1) {
        Raise(QStringLiteral("Не удалось вычислить отпечаток сертификата"));
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), length).toHex().toUpper());
}

QDateTime TKvCertificate::ValidFrom() const {
    return IsNull() ? QDateTime() : ToQDateTime(X509_get0_notBefore(Handle(*this)));
}

QDateTime TKvCertificate::ValidTo() const {
    return IsNull() ? QDateTime() : ToQDateTime(X509_get0_notAfter(Handle(*this)));
}

bool TKvCertificate::IsTimeValid(const QDateTime& at) const {
    // Inclusive at both ends: a time equal to ValidTo still counts as valid.
    return !IsNull() && ValidFrom() <= at && at <= ValidTo();
}

bool TKvCertificate::IsDigitalSignatureEnabled() const {
    if (IsNull()) {
        return false;
    }
    X509* handle = Handle(*this);
    // X509_get_key_usage reports every bit set when the extension is absent, so the extension flag
    // is tested first; without the extension the answer is false.
    return (X509_get_extension_flags(handle) & EXFLAG_KUSAGE) &&
           (X509_get_key_usage(handle) & KU_DIGITAL_SIGNATURE);
}

bool TKvCertificate::IsSelfIssued() const {
    return !IsNull() && (X509_get_extension_flags(Handle(*this)) & EXFLAG_SI);
}

bool TKvCertificate::operator==(const TKvCertificate& other) const {
    // Two null certificates are equal; a null and a non-null one are not.
    if (IsNull() || other.IsNull()) {
        return IsNull() == other.IsNull();
    }
    // X509_cmp compares content, so two separately parsed copies of one certificate are equal.
    return X509_cmp(Handle(*this), Handle(other)) == 0;
}

}  // namespace Kv

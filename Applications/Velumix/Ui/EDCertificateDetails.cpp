/*
 * Gathers a certificate's details by parsing its DER with OpenSSL alongside what
 * Kv::TKvCertificate reports. It also builds the certificate's certification path, turns a chain
 * status into one text, and writes a root certificate into the store's root folder to trust it.
 * BuildCertificatePath builds one chain for the whole path and another for each link, so every
 * link carries its own status. TrustRootCertificate checks through ReadCertificateDetails that the
 * root is a CA before writing it.
 */
#include "EDCertificateDetails.h"

#include "EDConst.h"
#include "KvCertificateChain.h"
#include "KvDebugConst.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <memory>

namespace Velumix {

namespace {

// Deleters that let unique_ptr free the OpenSSL objects on every return path.
struct TX509Free {
    void operator()(X509* x) const noexcept { X509_free(x); }
};
struct TBioFree {
    void operator()(BIO* b) const noexcept { BIO_free_all(b); }
};
using TX509 = std::unique_ptr<X509, TX509Free>;
using TBio = std::unique_ptr<BIO, TBioFree>;

// The same set is used for the whole chain and for each link, so their statuses are built alike.
constexpr unsigned kAllOfflineChecks = Kv::ccTrustedRoot | Kv::ccTimeValidity |
                                       Kv::ccSignatureValidity | Kv::ccOfflineRevocation |
                                       Kv::ccCompleteChain | Kv::ccNameConstraints |
                                       Kv::ccBasicConstraints | Kv::ccNestedValidity;

// der stays alive for the call; malformed DER gives a null pointer, which ReadCertificateDetails
// answers with empty details.
TX509 Parse(const Kv::TKvCertificate& certificate) {
    const QByteArray der = certificate.ToDer();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return TX509(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
}

// A memory BIO's data has no terminating zero, so the length comes from BIO_get_mem_data.
QString BioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QString::fromUtf8(data, static_cast<qsizetype>(size)).trimmed();
}

QString Fingerprint(const X509* x, const EVP_MD* digest) {
    // Upper-case hex with colons: bytes 0a 1b give "0A:1B"; a failed digest gives an empty string.
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(x, digest, bytes, &length) != 1) {
        return {};
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), length).toHex(':').toUpper());
}

// Known extensions get the application's own names; any other gets OpenSSL's name for it, or its
// dotted number when OpenSSL has none, cut to 127 characters.
QString ExtensionName(int nid, const ASN1_OBJECT* object) {
    switch (nid) {
        case NID_key_usage:
            return EDConst::ExtensionKeyUsage;
        case NID_ext_key_usage:
            return EDConst::ExtensionExtendedKeyUsage;
        case NID_basic_constraints:
            return EDConst::ExtensionBasicConstraints;
        case NID_subject_key_identifier:
            return EDConst::ExtensionSubjectKeyIdentifier;
        case NID_authority_key_identifier:
            return EDConst::ExtensionAuthorityKeyIdentifier;
        case NID_crl_distribution_points:
            return EDConst::ExtensionCrlDistributionPoints;
        case NID_subject_alt_name:
            return EDConst::ExtensionSubjectAltName;
        case NID_certificate_policies:
            return EDConst::ExtensionCertificatePolicies;
        case NID_name_constraints:
            return EDConst::ExtensionNameConstraints;
        case NID_info_access:
            return EDConst::ExtensionAuthorityInfoAccess;
        default:
            break;
    }
    char text[128];
    OBJ_obj2txt(text, sizeof text, object, 0);
    return QString::fromUtf8(text);
}

QString PurposeName(int nid, const ASN1_OBJECT* object) {
    switch (nid) {
        case NID_server_auth:
            return EDConst::PurposeServerAuth;
        case NID_client_auth:
            return EDConst::PurposeClientAuth;
        case NID_code_sign:
            return EDConst::PurposeCodeSigning;
        case NID_email_protect:
            return EDConst::PurposeEmailProtection;
        case NID_time_stamp:
            return EDConst::PurposeTimeStamping;
        case NID_OCSP_sign:
            return EDConst::PurposeOcspSigning;
        default:
            break;
    }
    char text[128];
    OBJ_obj2txt(text, sizeof text, object, 0);
    return QString::fromUtf8(text);
}

// Extended key usage decides alone when present, and one that decodes to nothing gives an empty
// list. Otherwise only the digital-signature and non-repudiation bits of key usage are listed, and
// a certificate with neither gives AnyPurpose.
QStringList Purposes(X509* x) {
    QStringList purposes;
    const uint32_t flags = X509_get_extension_flags(x);
    if ((flags & EXFLAG_XKUSAGE) != 0) {
        auto* usages = static_cast<EXTENDED_KEY_USAGE*>(
            X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr));
        for (int i = 0; usages != nullptr && i < sk_ASN1_OBJECT_num(usages); ++i) {
            const ASN1_OBJECT* object = sk_ASN1_OBJECT_value(usages, i);
            purposes.append(PurposeName(OBJ_obj2nid(object), object));
        }
        // Frees the decoded list together with every object in it.
        sk_ASN1_OBJECT_pop_free(usages, ASN1_OBJECT_free);
        return purposes;
    }
    if ((flags & EXFLAG_KUSAGE) != 0) {
        const uint32_t usage = X509_get_key_usage(x);
        if ((usage & KU_DIGITAL_SIGNATURE) != 0) {
            purposes.append(EDConst::PurposeDigitalSignature);
        }
        if ((usage & KU_NON_REPUDIATION) != 0) {
            purposes.append(EDConst::PurposeNonRepudiation);
        }
    }
    if (purposes.isEmpty()) {
        purposes.append(EDConst::AnyPurpose);
    }
    return purposes;
}

}  // namespace

TEDCertificateDetails ReadCertificateDetails(const Kv::TKvCertificate& certificate) {
    TEDCertificateDetails details;
    const TX509 x = Parse(certificate);
    if (!x) {
        return details;
    }
    // X509_get_version is zero-based: 2 means a version 3 certificate.
    details.Version = static_cast<int>(X509_get_version(x.get())) + 1;
    details.SerialNumber = certificate.SerialNumber();
    details.SignatureAlgorithm =
        QString::fromUtf8(OBJ_nid2ln(X509_get_signature_nid(x.get())));
    details.Issuer = certificate.IssuerName();
    details.Subject = certificate.SubjectName();
    details.ValidFrom = certificate.ValidFrom();
    details.ValidTo = certificate.ValidTo();

    // The get0 key is not owned and not freed; the DER that i2d_PUBKEY allocates is freed with
    // OPENSSL_free whether or not encoding succeeded.
    if (EVP_PKEY* key = X509_get0_pubkey(x.get())) {
        details.PublicKeyAlgorithm = QString::fromUtf8(OBJ_nid2ln(EVP_PKEY_get_base_id(key)));
        details.PublicKeyBits = EVP_PKEY_get_bits(key);
        unsigned char* der = nullptr;
        const int length = i2d_PUBKEY(key, &der);
        if (length > 0) {
            details.PublicKeyValue = QString::fromLatin1(
                QByteArray(reinterpret_cast<const char*>(der), length).toHex(' ').toUpper());
        }
        OPENSSL_free(der);
    }

    for (int i = 0; i < X509_get_ext_count(x.get()); ++i) {
        X509_EXTENSION* extension = X509_get_ext(x.get(), i);
        const ASN1_OBJECT* object = X509_EXTENSION_get_object(extension);
        TBio bio(BIO_new(BIO_s_mem()));
        // An extension OpenSSL cannot print falls back to its raw value as spaced upper-case hex,
        // so every extension gets a row with its criticality.
        if (X509V3_EXT_print(bio.get(), extension, 0, 0) != 1) {
            const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(extension);
            BIO_puts(bio.get(), QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                                           ASN1_STRING_length(data))
                                    .toHex(' ')
                                    .toUpper()
                                    .constData());
        }
        details.Extensions.append({ExtensionName(OBJ_obj2nid(object), object), BioText(bio.get()),
                                   X509_EXTENSION_get_critical(extension) != 0});
    }

    details.Sha1Thumbprint = Fingerprint(x.get(), EVP_sha1());
    details.Sha256Thumbprint = Fingerprint(x.get(), EVP_sha256());
    details.Purposes = Purposes(x.get());
    details.IsCa = (X509_get_extension_flags(x.get()) & EXFLAG_CA) != 0;
    return details;
}

// Exactly these three values hold; any further flag alongside them fails.
bool TEDCertificatePath::Holds() const {
    // The two revocation problems that a certificate choice tolerates.
    return Status == Kv::csNoError || Status == Kv::csRevocationStatusUnknown ||
           Status == (Kv::csRevocationStatusUnknown | Kv::csOfflineRevocation);
}

bool TEDCertificatePath::RootUntrusted() const {
    // Links run root first, so this asks about the top of the path, and only a self-issued top
    // counts, as TrustRootCertificate accepts nothing else.
    return (Status & Kv::csUntrustedRoot) != 0 && !Links.isEmpty() &&
           Links.first().Certificate.IsSelfIssued();
}

TEDCertificatePath BuildCertificatePath(const Kv::TKvCertificate& certificate,
                                        const Kv::TKvCertificateStore& store) {
    TEDCertificatePath path;
    Kv::TKvCertificateChain chain(store);
    chain.Build(certificate, kAllOfflineChecks);
    path.Status = chain.Status();
    QList<Kv::TKvCertificate> links = chain.Certificates();
    // A chain that yields no certificates still gives a one-link path of the certificate itself.
    if (links.isEmpty()) {
        links.append(certificate);
    }
    for (const Kv::TKvCertificate& link : links) {
        // Each link is judged by its own chain: an expired intermediate is marked there,
        // not on the certificate below it.
        Kv::TKvCertificateChain own(store);
        own.Build(link, kAllOfflineChecks);
        path.Links.append({link, own.Status()});
    }
    // The chain is listed from the root down, as people read a path.
    std::reverse(path.Links.begin(), path.Links.end());
    return path;
}

// Only the tolerated revocation flags, or none, give StatusOk. Otherwise the first rule that
// matches wins, so a status with csRevoked and csUntrustedRoot gives StatusRevoked, and flags no
// rule names give StatusOther.
QString ChainStatusText(unsigned status) {
    const unsigned tolerated = Kv::csRevocationStatusUnknown | Kv::csOfflineRevocation;
    if ((status & ~tolerated) == 0) {
        return EDConst::StatusOk;
    }
    // The rules refer to the EDConst texts; the one that matches is copied into the returned
    // QString.
    struct TRule {
        unsigned Flags;
        const QString& Text;
    };
    const TRule rules[] = {
        {Kv::csNotSignatureValid, EDConst::StatusNotSignatureValid},
        {Kv::csRevoked, EDConst::StatusRevoked},
        {Kv::csNotTimeValid, EDConst::StatusNotTimeValid},
        {Kv::csUntrustedRoot, EDConst::StatusUntrustedRoot},
        {Kv::csPartialChain, EDConst::StatusPartialChain},
        {Kv::csInvalidBasicConstraints | Kv::csInvalidNameConstraints | Kv::csNotValidForUsage,
         EDConst::StatusConstraints},
    };
    for (const TRule& rule : rules) {
        if ((status & rule.Flags) != 0) {
            return rule.Text;
        }
    }
    return EDConst::StatusOther;
}

void TrustRootCertificate(const Kv::TKvCertificate& root, const Kv::TKvCertificateStore& store) {
    // Only a self-issued certificate marked as a CA is written; anything else raises a warning
    // before the folder is touched.
    if (!root.IsSelfIssued() || !ReadCertificateDetails(root).IsCa) {
        throw Kv::EKvCustomException(EDConst::TrustRootNotCa, Kv::TKvExceptionCategory::ecWarning);
    }
    if (!QDir().mkpath(store.RootFolder())) {
        throw Kv::EKvCustomException(EDConst::TrustRootFailedFormat.arg(store.RootFolder()));
    }
    // Named by thumbprint, so trusting the same root again replaces one file. QSaveFile writes to
    // a temporary file and replaces the target only on commit, so a failed write leaves no partial
    // file.
    QSaveFile file(QDir(store.RootFolder()).filePath(root.Thumbprint() + QStringLiteral(".pem")));
    if (!file.open(QIODevice::WriteOnly) || file.write(root.ToPem()) < 0 || !file.commit()) {
        throw Kv::EKvCustomException(EDConst::TrustRootFailedFormat.arg(file.errorString()));
    }
}

}  // namespace Velumix

/*
 * Builds one certificate hierarchy with OpenSSL on first use and keeps it for the whole run: a
 * root, an intermediate and leaves under them, among them expired, revoked, wrongly signed,
 * self-signed, RSA, key-usage and name-constraint cases, plus a CA lacking basic constraints. Make
 * issues them in order through Issue and keeps each certificate with its key in TPki, whose PEM
 * texts, PKCS#12 bundles and CRLs the public functions hand out. WriteStore lays them out in a
 * folder, RunOpenssl runs the command-line tool and WithSignatureValueFlipped spoils one signature
 * in a CMS message.
 */
#include "TestPki.h"

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <memory>
#include <stdexcept>
#include <vector>

namespace TestPki {

namespace {

// Deleters that make unique_ptr release each OpenSSL object with its own free function. TX509,
// TKey, TBio and TCrl below are the owning handles.
struct TFreeX509 {
    void operator()(X509* p) const { X509_free(p); }
};
struct TFreeKey {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct TFreeBio {
    void operator()(BIO* p) const { BIO_free_all(p); }
};
struct TFreeCrl {
    void operator()(X509_CRL* p) const { X509_CRL_free(p); }
};
using TX509 = std::unique_ptr<X509, TFreeX509>;
using TKey = std::unique_ptr<EVP_PKEY, TFreeKey>;
using TBio = std::unique_ptr<BIO, TFreeBio>;
using TCrl = std::unique_ptr<X509_CRL, TFreeCrl>;

// Seconds in a day. X509_gmtime_adj takes an offset in seconds from now, so 365 days becomes
// 31,536,000.
constexpr long kDay = 86400;

// Any failed OpenSSL step becomes a std::runtime_error prefixed "test PKI: ", which ends the
// generation.
void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test PKI: ") + what);
    }
}

// A certificate with its private key, kept so that later certificates, CRLs and PKCS#12 bundles
// can be made from it.
struct TMade {
    TX509 Cert;
    TKey Key;
};

TKey EcKey() {
    TKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Check(key != nullptr, "EC key");
    return key;
}

// The bit count is cast to size_t because the variadic RSA form of EVP_PKEY_Q_keygen reads that
// type.
TKey RsaKey() {
    TKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
    Check(key != nullptr, "RSA key");
    return key;
}

// Validity is in days relative to now, negative for the past: FromDays -30 and ToDays 365 give a
// certificate valid since a month ago for a year. Each extension pairs an OpenSSL NID with its
// configuration text.
struct TRequest {
    std::string CommonName;
    long Serial;
    long FromDays;
    long ToDays;
    std::vector<std::pair<int, std::string>> Extensions;
};

// Issues a certificate for `key`; self-signed when `issuer` is null.
TX509 Issue(const TRequest& request, EVP_PKEY* key, const TMade* issuer,
            EVP_PKEY* signingKey = nullptr) {
    TX509 cert(X509_new());
    // Version value 2 makes an X.509 v3 certificate, the version that carries extensions.
    Check(cert && X509_set_version(cert.get(), 2), "certificate");
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), request.Serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), request.FromDays * kDay);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), request.ToDays * kDay);
    // The public key is set before the extensions so that a subject key identifier of "hash" has a
    // key to hash.
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Velumix Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(request.CommonName.c_str()),
                               -1, -1, 0);
    // A self-signed certificate names itself as issuer. Any other copies its issuer's subject, so
    // that chains match by name.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer->Cert.get()) : name);
    X509V3_CTX ctx;
    // With the issuer certificate in the context, "keyid" can copy the issuer's subject key
    // identifier into the authority key identifier. A self-signed certificate refers to itself.
    X509V3_set_ctx(&ctx, issuer ? issuer->Cert.get() : cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : request.Extensions) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        Check(ext != nullptr, "extension");
        X509_add_ext(cert.get(), ext, -1);
        // X509_add_ext stores a copy, so the extension built in each round is freed here.
        X509_EXTENSION_free(ext);
    }
    // An explicit signingKey overrides the issuer's key, giving a certificate whose signature does
    // not verify against its named issuer. Without an issuer, the certificate signs itself with
    // its own key.
    EVP_PKEY* signer = signingKey ? signingKey : (issuer ? issuer->Key.get() : key);
    Check(X509_sign(cert.get(), signer, EVP_sha256()) > 0, "sign certificate");
    return cert;
}

QByteArray CertPem(X509* cert) {
    TBio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    // The memory BIO's buffer is copied into the QByteArray before the BIO is freed on return.
    return QByteArray(data, n);
}

QByteArray KeyPem(EVP_PKEY* key) {
    TBio bio(BIO_new(BIO_s_mem()));
    // Unencrypted PKCS#8 PEM: no cipher and no password.
    PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, n);
}

// Made keeps the live certificates and keys by name for further signing and PKCS#12. Identities
// keeps the PEM texts handed to tests. The CRLs come from the intermediate and the root.
struct TPki {
    std::map<std::string, TMade> Made;
    std::map<std::string, TIdentity> Identities;
    QByteArray CrlPem;
    QByteArray RootCrlPem;
};

// Critical extensions shared by the CAs. The subject key identifier is what the certificates below
// them refer to.
const std::vector<std::pair<int, std::string>> kCaExtensions = {
    {NID_basic_constraints, "critical,CA:TRUE"},
    {NID_key_usage, "critical,keyCertSign,cRLSign"},
    {NID_subject_key_identifier, "hash"},
};

// An empty keyUsage leaves the key usage extension out entirely, as the no-key-usage identity
// needs.
std::vector<std::pair<int, std::string>> LeafExtensions(const std::string& keyUsage) {
    std::vector<std::pair<int, std::string>> result = {{NID_basic_constraints, "CA:FALSE"},
                                                       {NID_subject_key_identifier, "hash"},
                                                       {NID_authority_key_identifier, "keyid"}};
    if (!keyUsage.empty()) {
        result.emplace_back(NID_key_usage, keyUsage);
    }
    return result;
}

QByteArray MakeCrl(const TMade& issuer, X509* revokedCert) {
    TCrl crl(X509_CRL_new());
    // Version value 1 makes a v2 CRL.
    Check(crl && X509_CRL_set_version(crl.get(), 1), "CRL");
    X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer.Cert.get()));
    // lastUpdate is a day back and nextUpdate thirty days ahead, so the CRL is current for about a
    // month after generation. The set1 calls copy both times before the handles free them.
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> last(X509_gmtime_adj(nullptr, -kDay),
                                                               ASN1_TIME_free);
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> next(X509_gmtime_adj(nullptr, 30 * kDay),
                                                               ASN1_TIME_free);
    X509_CRL_set1_lastUpdate(crl.get(), last.get());
    X509_CRL_set1_nextUpdate(crl.get(), next.get());
    if (revokedCert) {
        // The entry takes the revoked certificate's serial, with the CRL's lastUpdate as
        // revocation date. add0 passes the entry to the CRL, which then owns it.
        X509_REVOKED* revoked = X509_REVOKED_new();
        X509_REVOKED_set_serialNumber(revoked, X509_get_serialNumber(revokedCert));
        X509_REVOKED_set_revocationDate(revoked, last.get());
        X509_CRL_add0_revoked(crl.get(), revoked);
    }
    // The revoked entries are put in serial order before signing, because the signature covers the
    // list as it stands.
    X509_CRL_sort(crl.get());
    Check(X509_CRL_sign(crl.get(), issuer.Key.get(), EVP_sha256()) > 0, "sign CRL");
    TBio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509_CRL(bio.get(), crl.get());
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, n);
}

// Certificates must be added in issuing order, since add looks the issuer up with at(): naming one
// not yet added throws std::out_of_range. Every serial used here is distinct.
TPki Make() {
    TPki pki;
    auto add = [&pki](const std::string& name, TRequest request, TKey key,
                      const std::string& issuer, EVP_PKEY* signingKey = nullptr) {
        const TMade* by = issuer.empty() ? nullptr : &pki.Made.at(issuer);
        TX509 cert = Issue(request, key.get(), by, signingKey);
        pki.Identities[name] = {CertPem(cert.get()), KeyPem(key.get())};
        pki.Made[name] = {std::move(cert), std::move(key)};
    };
    const std::string ds = "critical,digitalSignature,nonRepudiation";

    // Valid from 3650 days back to 3650 days ahead.
    add("root", {"Velumix Test Root", 1, -3650, 3650, kCaExtensions}, EcKey(), "");
    auto intermediateExtensions = kCaExtensions;
    intermediateExtensions.emplace_back(NID_authority_key_identifier, "keyid");
    add("intermediate", {"Velumix Test Intermediate", 2, -1800, 1800, intermediateExtensions},
        EcKey(), "root");
    add("signer", {"Иван Петров", 10, -30, 365, LeafExtensions(ds)}, EcKey(), "intermediate");
    add("no-key-usage", {"Без назначения ключа", 11, -30, 365, LeafExtensions("")}, EcKey(),
        "intermediate");
    add("key-encipherment",
        {"Key Encipherment Only", 12, -30, 365, LeafExtensions("critical,keyEncipherment")},
        EcKey(), "intermediate");
    // Valid from 400 days ago until yesterday, so it has expired whenever the tests run.
    add("expired", {"Expired Signer", 13, -400, -1, LeafExtensions(ds)}, EcKey(), "intermediate");
    // Otherwise valid, but its serial 14 is listed in the intermediate's CRL made below.
    add("revoked", {"Revoked Signer", 14, -30, 365, LeafExtensions(ds)}, EcKey(), "intermediate");
    add("rsa-signer", {"RSA Signer", 15, -30, 365, LeafExtensions(ds)}, RsaKey(), "intermediate");
    add("self-signed",
        {"Self Signed", 16, -30, 365, {{NID_basic_constraints, "CA:FALSE"}, {NID_key_usage, ds}}},
        EcKey(), "");
    {
        // The stranger key signs in place of the intermediate's, so the signature fails although
        // the issuer name is the intermediate's. The key is freed at the end of the block, after
        // signing.
        TKey stranger = EcKey();
        TRequest request{"Bad Signature",
                         17,
                         -30,
                         365,
                         {{NID_basic_constraints, "CA:FALSE"}, {NID_key_usage, ds}}};
        add("bad-signature", request, EcKey(), "intermediate", stranger.get());
    }
    // Has keyCertSign but no basic constraints extension at all; the next leaf is issued under it.
    add("ca-without-basic-constraints",
        {"CA Without Basic Constraints",
         20,
         -1800,
         1800,
         {{NID_key_usage, "critical,keyCertSign,cRLSign"}, {NID_subject_key_identifier, "hash"}}},
        EcKey(), "root");
    add("under-ca-without-basic-constraints", {"Under Bad CA", 21, -30, 365, LeafExtensions(ds)},
        EcKey(), "ca-without-basic-constraints");
    auto constrained = kCaExtensions;
    // Permits only e-mail addresses under allowed.example. The two leaves below carry one address
    // inside that domain and one outside.
    constrained.emplace_back(NID_name_constraints, "critical,permitted;email:allowed.example");
    add("constrained-ca", {"Constrained CA", 30, -1800, 1800, constrained}, EcKey(), "root");
    auto inside = LeafExtensions(ds);
    inside.emplace_back(NID_subject_alt_name, "email:someone@allowed.example");
    add("inside-constraints", {"Inside Constraints", 31, -30, 365, inside}, EcKey(),
        "constrained-ca");
    auto outside = LeafExtensions(ds);
    outside.emplace_back(NID_subject_alt_name, "email:someone@other.example");
    add("outside-constraints", {"Outside Constraints", 32, -30, 365, outside}, EcKey(),
        "constrained-ca");

    // The intermediate's CRL revokes the revoked identity; the root's CRL lists none.
    pki.CrlPem = MakeCrl(pki.Made.at("intermediate"), pki.Made.at("revoked").Cert.get());
    pki.RootCrlPem = MakeCrl(pki.Made.at("root"), nullptr);
    return pki;
}

// The static is initialized once, on first call, and the initialization is thread-safe, so every
// caller in one run shares the same keys. Each run generates new ones.
const TPki& Pki() {
    static const TPki pki = Make();
    return pki;
}

// The four identities issued as CAs, which WriteStore keeps out of the My folder.
bool IsCa(const std::string& name) {
    return name == "root" || name == "intermediate" || name == "ca-without-basic-constraints" ||
           name == "constrained-ca";
}

}  // namespace

// Throws std::out_of_range for a name that Make did not add.
const TIdentity& Identity(const std::string& name) {
    return Pki().Identities.at(name);
}

const QByteArray& IntermediateCrlPem() {
    return Pki().CrlPem;
}

const QByteArray& RootCrlPem() {
    return Pki().RootCrlPem;
}

QByteArray ReadFile(const QString& fileName) {
    QFile file(fileName);
    Check(file.open(QIODevice::ReadOnly), "read file");
    return file.readAll();
}

// Runs openssl with stdout and stderr merged. Throws if it fails to start or takes over 120
// seconds, returns -1 if it crashed, and otherwise its exit code.
int RunOpenssl(const QStringList& arguments, QByteArray* output) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    Check(process.waitForFinished(120000), "openssl did not finish");
    if (output) {
        *output = process.readAll();
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Bundles the named key and certificate with the intermediate and root as chain, under the
// friendly name "test". An empty password is passed as a null one, and the zeros leave algorithms
// and iteration counts to OpenSSL's defaults.
QByteArray Pkcs12(const std::string& name, const QString& password) {
    const TMade& made = Pki().Made.at(name);
    STACK_OF(X509)* ca = sk_X509_new_null();
    sk_X509_push(ca, Pki().Made.at("intermediate").Cert.get());
    sk_X509_push(ca, Pki().Made.at("root").Cert.get());
    const QByteArray pass = password.toUtf8();
    PKCS12* p12 = PKCS12_create(password.isEmpty() ? nullptr : pass.constData(), "test",
                                made.Key.get(), made.Cert.get(), ca, 0, 0, 0, 0, 0);
    // sk_X509_free frees only the stack; the certificates remain owned by the Pki.
    sk_X509_free(ca);
    Check(p12 != nullptr, "PKCS #12");
    unsigned char* der = nullptr;
    // i2d_PKCS12 allocates der, which is freed with OPENSSL_free once it has been copied.
    const int n = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    QByteArray result(reinterpret_cast<const char*>(der), n);
    OPENSSL_free(der);
    return result;
}

// Returns the DER of a CMS message with one bit of signer index's signature value inverted. Throws
// if the DER does not parse, the index is past the last signer, or the signature bytes do not
// occur exactly once.
QByteArray WithSignatureValueFlipped(const QByteArray& der, int index) {
    TBio in(BIO_new_mem_buf(der.constData(), static_cast<int>(der.size())));
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        d2i_CMS_bio(in.get(), nullptr), CMS_ContentInfo_free);
    Check(cms != nullptr, "CMS to flip");
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    Check(signers != nullptr && index < sk_CMS_SignerInfo_num(signers), "signer to flip");
    const ASN1_OCTET_STRING* value =
        CMS_SignerInfo_get0_signature(sk_CMS_SignerInfo_value(signers, index));
    const QByteArray signature(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                               ASN1_STRING_length(value));
    // The value is found in the encoding as it stands, so nothing else is re-encoded.
    const qsizetype at = der.indexOf(signature);
    // A second occurrence would leave it unclear which bytes are the signature.
    Check(at >= 0 && der.indexOf(signature, at + 1) < 0, "signature value in the DER");
    QByteArray flipped = der;
    const qsizetype last = at + signature.size() - 1;
    // Inverts the lowest bit of the value's last byte, so a value ending in 0x3A ends in 0x3B. The
    // length and every other byte stay as they were.
    flipped[last] = static_cast<char>(flipped[last] ^ 0x01);
    return flipped;
}

void WriteFile(const QString& fileName, const QByteArray& bytes) {
    // Creates the parent folder first, then throws unless every byte was written.
    QDir().mkpath(QFileInfo(fileName).path());
    QFile file(fileName);
    Check(
        file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(),
        "write file");
}

// Lays out a store under folder: the root in Root, the three intermediate CAs concatenated in CA,
// the intermediate's CRL in CRL only when withCrl, and each non-CA identity as My/<name>.pem plus
// My/<name>.key.
void WriteStore(const QString& folder, bool withCrl) {
    WriteFile(folder + "/Root/root.pem", Identity("root").CertificatePem);
    WriteFile(folder + "/CA/intermediates.pem",
              Identity("intermediate").CertificatePem +
                  Identity("ca-without-basic-constraints").CertificatePem +
                  Identity("constrained-ca").CertificatePem);
    if (withCrl) {
        WriteFile(folder + "/CRL/intermediate.crl", IntermediateCrlPem());
    }
    for (const auto& [name, identity] : Pki().Identities) {
        if (IsCa(name)) {
            continue;
        }
        const QString base = folder + "/My/" + QString::fromStdString(name);
        WriteFile(base + ".pem", identity.CertificatePem);
        WriteFile(base + ".key", identity.KeyPem);
    }
}

}  // namespace TestPki

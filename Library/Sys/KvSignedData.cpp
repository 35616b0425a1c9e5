/*
 * Reads, creates and checks CMS SignedData signatures over detached content.
 * TKvContentDigests::Compute reads the content once and hashes it with every requested algorithm.
 * VerifySigner then checks one signer against those precomputed digests, so the content need not
 * be read once per signer. The expected order is DigestAlgorithms, then Compute, then VerifySigner
 * for each index. Sign streams the content through OpenSSL's digesting BIO and returns DER. TData
 * keeps the parsed structure behind the class's pointer. Errors are raised as EKvCryptoError or
 * EInOutError.
 */
#include "KvSignedData.h"

#include "KvCoding.h"
#include "KvCryptoHandles.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <vector>

namespace Kv {

using namespace Crypto;

struct TKvSignedData::TData {
    TCms Cms;
};

namespace {

// Each chunk is at most one MiB, which also keeps the int cast in Sign's BIO_write in range.
constexpr qint64 kChunkSize = 1 << 20;

// Hands the content from its current position to its end to `consume`, one chunk at a time,
// so that contents of any size are signed and checked in bounded memory.
template <typename Consumer>
void ForEachChunk(QIODevice& content, Consumer consume) {
    QByteArray buffer(kChunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = content.read(buffer.data(), kChunkSize);
        if (n < 0) {
            throw EInOutError(QStringLiteral("Не удалось прочитать подписываемое содержимое: %1")
                                  .arg(content.errorString()));
        }
        if (n == 0) {
            break;
        }
        consume(buffer.constData(), n);
    }
}

// SHA-1 and the SHA-2 family; anything weaker is refused.
bool IsAcceptedDigest(int nid) {
    switch (nid) {
        case NID_sha1:
        case NID_sha224:
        case NID_sha256:
        case NID_sha384:
        case NID_sha512:
        case NID_sha512_224:
        case NID_sha512_256:
            return true;
        default:
            return false;
    }
}

// The digest a signer names; some old signers put the signature algorithm's identifier there.
int DigestNid(const X509_ALGOR* algorithm) {
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    int nid = OBJ_obj2nid(object);
    int digestNid = NID_undef;
    if (OBJ_find_sigid_algs(nid, &digestNid, nullptr) && digestNid != NID_undef) {
        nid = digestNid;
    }
    return nid;
}

QString DigestName(int nid) {
    // Returns OpenSSL's short name, such as "SHA256". Compute and VerifySigner key the digest map
    // by this name.
    return QString::fromLatin1(OBJ_nid2sn(nid));
}

CMS_SignerInfo* SignerInfo(CMS_ContentInfo* cms, int index) {
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    // The index is zero-based, but the message counts from one: asking for index 2 of two signers
    // reports signer 3.
    if (!signers || index < 0 || index >= sk_CMS_SignerInfo_num(signers)) {
        throw EKvCryptoError(
            QStringLiteral("В подписи нет подписанта с номером %1").arg(index + 1));
    }
    return sk_CMS_SignerInfo_value(signers, index);
}

int SignerDigestNid(CMS_SignerInfo* si) {
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, nullptr);
    return DigestNid(digest);
}

}  // namespace

// Each name is looked up by its OpenSSL short name. An unknown name gives NID_undef, and
// IsAcceptedDigest then drops it silently, as it does a repeated name. Only an accepted algorithm
// that cannot be initialised is an error.
TKvContentDigests TKvContentDigests::Compute(QIODevice& content, const QStringList& algorithms) {
    struct TRunning {
        QString Name;
        TMd Md;
        TMdCtx Ctx;
    };
    std::vector<TRunning> running;
    for (const QString& name : algorithms) {
        const int nid = OBJ_sn2nid(name.toLatin1().constData());
        bool seen = false;
        for (const TRunning& r : running) {
            seen = seen || r.Name == name;
        }
        if (seen || !IsAcceptedDigest(nid)) {
            continue;
        }
        // The digest is fetched by the canonical short name, while the map key below stays the
        // caller's own spelling.
        TRunning r{name, TMd(EVP_MD_fetch(nullptr, OBJ_nid2sn(nid), nullptr)),
                   TMdCtx(EVP_MD_CTX_new())};
        if (!r.Md || !r.Ctx || EVP_DigestInit_ex(r.Ctx.get(), r.Md.get(), nullptr) != 1) {
            Raise(QStringLiteral("Алгоритм хэширования %1 недоступен").arg(name));
        }
        running.push_back(std::move(r));
    }

    TKvContentDigests result;
    // A single pass feeds every running context, so for N algorithms the content is still read
    // only once. FContentSize ends up as the number of bytes read from the starting position.
    ForEachChunk(content, [&](const char* data, qint64 n) {
        result.FContentSize += n;
        for (TRunning& r : running) {
            EVP_DigestUpdate(r.Ctx.get(), data, static_cast<size_t>(n));
        }
    });
    for (TRunning& r : running) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(r.Ctx.get(), digest, &length) != 1) {
            Raise(QStringLiteral("Не удалось вычислить хэш содержимого"));
        }
        result.FDigests.insert(r.Name, QByteArray(reinterpret_cast<const char*>(digest), length));
    }
    return result;
}

TKvSignedData::TKvSignedData() : FData(std::make_unique<TData>()) {}
TKvSignedData::~TKvSignedData() = default;
TKvSignedData::TKvSignedData(TKvSignedData&&) noexcept = default;
TKvSignedData& TKvSignedData::operator=(TKvSignedData&&) noexcept = default;

TKvSignedData TKvSignedData::FromBase64(const QString& text) {
    // PEM armour lines ("-----BEGIN PKCS7-----") are dropped; the rest is read as strictly as
    // the document's own text, so no reader sees a signature other than the one checked here.
    QString base64;
    base64.reserve(text.size());
    // Line breaks are kept between the remaining lines, so the decoder sees the text's own line
    // structure.
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (!line.trimmed().startsWith(u"-----")) {
            base64 += line;
            base64 += u'\n';
        }
    }
    QByteArray der;
    try {
        der = DecodeBase64(base64);
    } catch (const EConvertError&) {
        throw EKvCryptoError(QStringLiteral("Подпись не является текстом Base64"));
    }
    // A decoding that yields no bytes is refused with the same message as malformed text.
    if (der.isEmpty()) {
        throw EKvCryptoError(QStringLiteral("Подпись не является текстом Base64"));
    }
    return FromDer(der);
}

TKvSignedData TKvSignedData::FromDer(const QByteArray& der) {
    TBio bio = MemoryBio(der);
    TKvSignedData result;
    result.FData->Cms.reset(d2i_CMS_bio(bio.get(), nullptr));
    if (!result.FData->Cms) {
        Raise(QStringLiteral("Не удалось разобрать подпись: это не CMS / PKCS #7"));
    }
    // Parsing accepts any CMS type, so enveloped or other content types are turned away here.
    if (OBJ_obj2nid(CMS_get0_type(result.FData->Cms.get())) != NID_pkcs7_signed) {
        throw EKvCryptoError(QStringLiteral("Не удалось разобрать подпись: это не SignedData"));
    }
    return result;
}

QByteArray TKvSignedData::Sign(QIODevice& content, const TKvCertificate& certificate,
                               const TKvPrivateKey& key, const QDateTime& signingTime) {
    if (certificate.IsNull() || key.IsNull()) {
        throw EKvCryptoError(QStringLiteral("Не указан сертификат или закрытый ключ подписи"));
    }
    // CMS_PARTIAL defers signing until after the signer is added, CMS_DETACHED keeps the content
    // out of the structure, CMS_BINARY stops line-ending translation, and CMS_NOSMIMECAP omits the
    // capabilities attribute.
    const unsigned flags = CMS_PARTIAL | CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP;
    TCms cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms) {
        Raise(QStringLiteral("Не удалось создать подпись"));
    }
    // The signer always uses SHA-256, whatever digests a verifier later accepts.
    CMS_SignerInfo* si = CMS_add1_signer(cms.get(), Handle(certificate), key.Data()->Handle.get(),
                                         EVP_sha256(), flags);
    if (!si) {
        Raise(QStringLiteral("Сертификат или ключ не годится для подписи"));
    }
    // The signing time is added as a signed attribute, so the signature covers it and Signer can
    // read it back.
    TAsn1Time time = ToAsn1Time(signingTime);
    if (CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, ASN1_STRING_type(time.get()),
                                    time.get(), -1) != 1) {
        Raise(QStringLiteral("Не удалось добавить время подписи"));
    }

    // CMS_dataInit returns a BIO that digests whatever is written to it. Content is written from
    // its current position, and CMS_dataFinal then signs the digests it collected.
    TBio digesting(CMS_dataInit(cms.get(), nullptr));
    if (!digesting) {
        Raise(QStringLiteral("Не удалось создать подпись"));
    }
    ForEachChunk(content, [&](const char* data, qint64 n) {
        if (BIO_write(digesting.get(), data, static_cast<int>(n)) != n) {
            Raise(QStringLiteral("Не удалось вычислить хэш содержимого"));
        }
    });
    (void)BIO_flush(digesting.get());
    if (CMS_dataFinal(cms.get(), digesting.get()) != 1) {
        Raise(QStringLiteral("Не удалось подписать данные"));
    }
    TKvSignedData result;
    result.FData->Cms = std::move(cms);
    return result.ToDer();
}

QByteArray TKvSignedData::ToDer() const {
    TBio out(BIO_new(BIO_s_mem()));
    if (!out || !FData->Cms || i2d_CMS_bio(out.get(), FData->Cms.get()) != 1) {
        Raise(QStringLiteral("Не удалось записать подпись"));
    }
    return BioBytes(out.get());
}

QList<TKvCertificate> TKvSignedData::Certificates() const {
    QList<TKvCertificate> result;
    // CMS_get1_certs returns a new stack, or null when there are none; the loop condition covers
    // the null case.
    TX509Stack certs(FData->Cms ? CMS_get1_certs(FData->Cms.get()) : nullptr);
    for (int i = 0; certs && i < sk_X509_num(certs.get()); ++i) {
        X509* handle = sk_X509_value(certs.get(), i);
        // Each wrapped certificate takes a reference of its own, apart from the stack's.
        X509_up_ref(handle);
        result.append(Wrap(TX509(handle)));
    }
    return result;
}

int TKvSignedData::SignerCount() const {
    STACK_OF(CMS_SignerInfo)* signers =
        FData->Cms ? CMS_get0_SignerInfos(FData->Cms.get()) : nullptr;
    return signers ? sk_CMS_SignerInfo_num(signers) : 0;
}

TKvSigner TKvSignedData::Signer(int index, const TKvCertificateStore* store) const {
    CMS_SignerInfo* si = SignerInfo(FData->Cms.get(), index);
    TKvSigner signer;
    signer.DigestAlgorithm = DigestName(SignerDigestNid(si));

    auto find = [si, &signer](const QList<TKvCertificate>& candidates) {
        for (const TKvCertificate& candidate : candidates) {
            if (CMS_SignerInfo_cert_cmp(si, Handle(candidate)) == 0) {
                signer.Certificate = candidate;
                return true;
            }
        }
        return false;
    };
    // Certificates embedded in the signature are tried first, then the store's personal
    // certificates, and its intermediates last. Short-circuiting stops at the first match.
    if (!find(Certificates()) && store) {
        find(store->PersonalCertificates()) || find(store->Intermediates());
    }

    // When a signer carries the attribute twice, the later one counts.
    for (int i = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1); i >= 0;
         i = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, i)) {
        const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, i), 0);
        if (value && (value->type == V_ASN1_UTCTIME || value->type == V_ASN1_GENERALIZEDTIME)) {
            const QDateTime time = ToQDateTime(value->value.utctime);
            if (time.isValid()) {
                signer.SigningTime = time;
            }
        }
    }
    // Failed lookups and attribute reads may leave entries on OpenSSL's thread error queue; these
    // are cleared so they are not blamed on a later call.
    ERR_clear_error();
    return signer;
}

QStringList TKvSignedData::DigestAlgorithms() const {
    QStringList result;
    // Several signers using one algorithm produce a single entry, so Compute hashes it once.
    for (int i = 0; i < SignerCount(); ++i) {
        const QString name = DigestName(SignerDigestNid(SignerInfo(FData->Cms.get(), i)));
        if (!result.contains(name)) {
            result.append(name);
        }
    }
    return result;
}

void TKvSignedData::VerifySigner(int index, const TKvContentDigests& digests,
                                 const TKvCertificateStore* store) const {
    CMS_SignerInfo* si = SignerInfo(FData->Cms.get(), index);
    const int digestNid = SignerDigestNid(si);
    if (!IsAcceptedDigest(digestNid)) {
        throw EKvCryptoError(QStringLiteral("Алгоритм хэширования подписи %1 не поддерживается")
                                 .arg(QString::fromLatin1(OBJ_nid2ln(digestNid))));
    }
    // An empty result means Compute was not asked for this signer's algorithm, or skipped it.
    const QByteArray contentDigest = digests.Digest(DigestName(digestNid));
    if (contentDigest.isEmpty()) {
        throw EKvCryptoError(QStringLiteral("Хэш содержимого не вычислен"));
    }
    const TKvSigner signer = Signer(index, store);
    if (signer.Certificate.IsNull()) {
        throw EKvCryptoError(QStringLiteral("Сертификат подписанта не найден"));
    }
    // Attaching the certificate gives the signer its public key, which both branches below depend
    // on.
    CMS_SignerInfo_set1_signer_cert(si, Handle(signer.Certificate));

    const bool ok = [&] {
        if (CMS_signed_get_attr_count(si) > 0) {
            // The signature covers the signed attributes; the content enters through the
            // message digest among them.
            const auto* signedDigest =
                static_cast<const ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
                    si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
            if (!signedDigest) {
                throw EKvCryptoError(QStringLiteral("В подписи нет хэша содержимого"));
            }
            const QByteArray signedBytes(
                reinterpret_cast<const char*>(ASN1_STRING_get0_data(signedDigest)),
                ASN1_STRING_length(signedDigest));
            // The content's digest is compared here because the content is detached.
            // CMS_SignerInfo_verify then checks only the signature over the attributes.
            if (signedBytes != contentDigest) {
                throw EKvCryptoError(QStringLiteral("Подпись не соответствует содержимому"));
            }
            return CMS_SignerInfo_verify(si) == 1;
        }
        // Without signed attributes the signature is made over the content digest itself.
        EVP_PKEY* publicKey = nullptr;
        CMS_SignerInfo_get0_algs(si, &publicKey, nullptr, nullptr, nullptr);
        const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(si);
        TMd md(EVP_MD_fetch(nullptr, OBJ_nid2sn(digestNid), nullptr));
        // Without a public key, ctx stays null and the check fails as a mismatch, not as a crash.
        TPKeyCtx ctx(publicKey ? EVP_PKEY_CTX_new(publicKey, nullptr) : nullptr);
        return ctx && md && EVP_PKEY_verify_init(ctx.get()) == 1 &&
               EVP_PKEY_CTX_set_signature_md(ctx.get(), md.get()) == 1 &&
               EVP_PKEY_verify(ctx.get(), ASN1_STRING_get0_data(signature),
                               static_cast<size_t>(ASN1_STRING_length(signature)),
                               reinterpret_cast<const unsigned char*>(contentDigest.constData()),
                               static_cast<size_t>(contentDigest.size())) == 1;
    }();
    // The queue is cleared before the verdict, so OpenSSL's reasons for a failed check do not
    // linger into later calls.
    ERR_clear_error();
    if (!ok) {
        throw EKvCryptoError(QStringLiteral("Подпись не соответствует содержимому"));
    }
}

}  // namespace Kv

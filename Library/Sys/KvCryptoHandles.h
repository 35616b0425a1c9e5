#pragma once

// Owning wrappers of the OpenSSL handles behind the certificate and signature units. Only
// their sources include this header: nothing above them sees an OpenSSL type.

#include "KvCertificate.h"
#include "KvCertificateStore.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>

namespace Kv::Crypto {

template <auto Free>
struct TFree {
    template <class T>
    void operator()(T* handle) const noexcept {
        Free(handle);
    }
};

template <class T, auto Free>
using TOwned = std::unique_ptr<T, TFree<Free>>;

void FreeX509Stack(STACK_OF(X509) * stack) noexcept;
void FreeCrlStack(STACK_OF(X509_CRL) * stack) noexcept;

using TX509 = TOwned<X509, X509_free>;
using TX509Crl = TOwned<X509_CRL, X509_CRL_free>;
using TX509Store = TOwned<X509_STORE, X509_STORE_free>;
using TX509StoreCtx = TOwned<X509_STORE_CTX, X509_STORE_CTX_free>;
using TX509Stack = TOwned<STACK_OF(X509), FreeX509Stack>;
using TCrlStack = TOwned<STACK_OF(X509_CRL), FreeCrlStack>;
using TPKey = TOwned<EVP_PKEY, EVP_PKEY_free>;
using TPKeyCtx = TOwned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using TMdCtx = TOwned<EVP_MD_CTX, EVP_MD_CTX_free>;
using TMd = TOwned<EVP_MD, EVP_MD_free>;
using TBio = TOwned<BIO, BIO_free_all>;
using TCms = TOwned<CMS_ContentInfo, CMS_ContentInfo_free>;
using TPkcs12 = TOwned<PKCS12, PKCS12_free>;
using TAsn1Time = TOwned<ASN1_TIME, ASN1_TIME_free>;

// The queued OpenSSL errors as one line (empty when none), clearing the queue.
QString TakeErrors();
// Raises EKvCryptoError with the message followed by OpenSSL's reasons, if any.
[[noreturn]] void Raise(const QString& message);

// A read-only memory BIO over the bytes (which must outlive it).
TBio MemoryBio(const QByteArray& bytes);
QByteArray BioBytes(BIO* bio);

QDateTime ToQDateTime(const ASN1_TIME* time);
TAsn1Time ToAsn1Time(const QDateTime& time);

// Every certificate of a PEM or DER file's bytes, in order; none for other data.
QList<TKvCertificate> CertificatesFromBytes(const QByteArray& bytes);
TKvCertificate Wrap(TX509 handle);
TX509 Copy(const TKvCertificate& certificate);
X509* Handle(const TKvCertificate& certificate);

}  // namespace Kv::Crypto

namespace Kv {

struct TKvCertificate::TData {
    Crypto::TX509 Handle;
};

struct TKvPrivateKey::TData {
    Crypto::TPKey Handle;
};

}  // namespace Kv

namespace Kv {

struct TKvCertificateStore::TTrust {
    // The system's anchors, the user's roots and every revocation list.
    Crypto::TX509Store Store;
    // CA/ certificates, offered to chain building as untrusted helpers.
    QList<TKvCertificate> Intermediates;
};

}  // namespace Kv

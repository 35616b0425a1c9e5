/*
 * A SHA-256 digest over OpenSSL's EVP interface: the constructor opens a digest context, Update
 * feeds bytes and Final returns the digest and sets the context up again for reuse. OfStream
 * drives the same object over a whole stream. A library failure raises EInvalidOperation and a
 * stream failure EInOutError.
 */
#include "KvSha256.h"

#include "KvDebugConst.h"

#include <openssl/evp.h>

namespace Kv {

namespace {

// One MiB per read, so a stream of any length is hashed with a single fixed buffer.
constexpr qint64 kReadBlockBytes = 1 << 20;

[[noreturn]] void ThrowDigestError() {
    throw EInvalidOperation(QStringLiteral("SHA-256 is not available"));
}

}  // namespace

struct TKvSha256::TData {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> Context{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

TKvSha256::TKvSha256() : FData(std::make_unique<TData>()) {
    // A null context means EVP_MD_CTX_new failed; both that case and a failed init are reported as
    // a digest that is not available.
    if (!FData->Context || EVP_DigestInit_ex(FData->Context.get(), EVP_sha256(), nullptr) != 1) {
        ThrowDigestError();
    }
}

// Defaulted here, where TData is complete, so that unique_ptr can destroy it.
TKvSha256::~TKvSha256() = default;

void TKvSha256::Update(const char* data, qint64 size) {
    // A size of zero or less feeds nothing, so an empty block needs no special case from callers.
    if (size > 0 &&
        EVP_DigestUpdate(FData->Context.get(), data, static_cast<std::size_t>(size)) != 1) {
        ThrowDigestError();
    }
}

QByteArray TKvSha256::Final() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The second init makes the object start afresh, so a later Update begins a new digest rather
    // than touching a finished one.
    if (EVP_DigestFinal_ex(FData->Context.get(), digest, &length) != 1 ||
        EVP_DigestInit_ex(FData->Context.get(), EVP_sha256(), nullptr) != 1) {
        ThrowDigestError();
    }
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}

QByteArray TKvSha256::OfStream(QIODevice& stream) {
    // A seekable stream is rewound so the digest always starts at byte 0; a sequential one is
    // hashed from wherever it stands.
    if (!stream.isSequential() && !stream.seek(0)) {
        throw EInOutError(QStringLiteral("Stream seek error: %1").arg(stream.errorString()));
    }
    TKvSha256 digest;
    QByteArray block(kReadBlockBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 read = stream.read(block.data(), block.size());
        if (read < 0) {
            throw EInOutError(QStringLiteral("Stream read error: %1").arg(stream.errorString()));
        }
        if (read == 0) {
            break;
        }
        digest.Update(block.constData(), read);
    }
    return digest.Final();
}

}  // namespace Kv

// Hostile bytes as a stored signature: decode as DER and as Base64 text, read every signer and
// check each against a content.
#include "KvSignedData.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

namespace {

// Calls each reader on a decoded message and drops the results, since only a crash or hang counts.
// The signer loop stops at 8, so a hostile signer count cannot make one input slow.
void Exercise(const Kv::TKvSignedData& data, const Kv::TKvContentDigests& digests) {
    data.Certificates();
    const QStringList algorithms = data.DigestAlgorithms();
    for (int i = 0; i < data.SignerCount() && i < 8; ++i) {
        const Kv::TKvSigner signer = data.Signer(i);
        signer.Certificate.SimpleName();
        signer.Certificate.IsDigitalSignatureEnabled();
        // A refusal of one signer is caught here, so the remaining signers are still read and
        // verified.
        try {
            data.VerifySigner(i, digests);
        } catch (const Kv::Exception&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Digests of the fixed text "content" under four algorithms, computed once for all inputs by
    // the static.
    static const Kv::TKvContentDigests digests = [] {
        QByteArray content("content");
        QBuffer buffer(&content);
        buffer.open(QIODevice::ReadOnly);
        return Kv::TKvContentDigests::Compute(buffer, {"SHA1", "SHA256", "SHA384", "SHA512"});
    }();
    try {
        Exercise(Kv::TKvSignedData::FromDer(bytes), digests);
    } catch (const Kv::Exception&) {
    }
    try {
        // fromLatin1 maps each byte to one character, so any input becomes a text for the Base64
        // path.
        Exercise(Kv::TKvSignedData::FromBase64(QString::fromLatin1(bytes)), digests);
    } catch (const Kv::Exception&) {
    }
    return 0;
}

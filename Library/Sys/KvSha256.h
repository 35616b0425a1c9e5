#pragma once

// SHA-256 through OpenSSL, whose code uses the processor's SHA instructions where there are
// any: the digest of a document's text costs a fraction of reading it.

#include <QByteArray>
#include <QIODevice>

#include <memory>

namespace Kv {

class TKvSha256 {
public:
    TKvSha256();
    ~TKvSha256();
    TKvSha256(const TKvSha256&) = delete;
    TKvSha256& operator=(const TKvSha256&) = delete;

    void Update(const char* data, qint64 size);
    // The 32 bytes of the digest; the object starts afresh afterwards.
    QByteArray Final();

    // The digest of the stream from its first byte to its end, read in large blocks.
    static QByteArray OfStream(QIODevice& stream);

private:
    struct TData;
    std::unique_ptr<TData> FData;
};

}  // namespace Kv

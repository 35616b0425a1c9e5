#include "KvCoding.h"

#include "KvAnsiCodePage.h"

#include <QBuffer>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>

namespace Kv {

namespace {

// Reading of whole streams goes in blocks of this size; the base64 chunk sizes stay those
// of the header, which fix where each chunk's encoding starts.
constexpr qint64 kReadBlockBytes = 1 << 16;

qint64 ReadSome(QIODevice& stream, char* buffer, qint64 size) {
    const qint64 read = stream.read(buffer, size);
    if (read < 0) {
        throw EInOutError(QStringLiteral("Stream read error: %1").arg(stream.errorString()));
    }
    return read;
}

// Fills the buffer unless the stream ends first: a short chunk in the middle would put
// padding inside the base64 text.
qint64 ReadFull(QIODevice& stream, char* buffer, qint64 size) {
    qint64 filled = 0;
    while (filled < size) {
        const qint64 read = ReadSome(stream, buffer + filled, size - filled);
        if (read == 0) {
            break;
        }
        filled += read;
    }
    return filled;
}

void WriteAll(QIODevice& stream, const char* data, qint64 size) {
    if (stream.write(data, size) != size) {
        throw EInOutError(QStringLiteral("Stream write error: %1").arg(stream.errorString()));
    }
}

void SeekToStart(QIODevice& stream) {
    if (!stream.isSequential() && !stream.seek(0)) {
        throw EInOutError(QStringLiteral("Stream seek error: %1").arg(stream.errorString()));
    }
}

[[noreturn]] void ThrowInvalidBase64() {
    throw EConvertError(QStringLiteral("Invalid base64 text."));
}

// The codec is OpenSSL's, the same one its command-line tool uses, so embedded files of
// hundreds of megabytes decode as fast as the tool does. Decoding refuses anything but the
// alphabet, blanks and line breaks between groups, and "=" padding that completes the last
// group; a text that ends in an incomplete group is refused too.
class TBase64Decoder {
public:
    TBase64Decoder() : FContext(EVP_ENCODE_CTX_new(), EVP_ENCODE_CTX_free) {
        if (!FContext) {
            throw std::bad_alloc();
        }
        EVP_DecodeInit(FContext.get());
    }

    // The most bytes one call of Update may give for `count` characters.
    static qsizetype MaxOutput(qsizetype count) { return count / 4 * 3 + 80; }

    qsizetype Update(const char* in, qsizetype count, char* out) {
        qsizetype written = 0;
        while (count > 0) {
            const int piece = static_cast<int>(std::min<qsizetype>(count, kPieceChars));
            int produced = 0;
            if (EVP_DecodeUpdate(FContext.get(), reinterpret_cast<unsigned char*>(out + written),
                                 &produced, reinterpret_cast<const unsigned char*>(in),
                                 piece) < 0) {
                ThrowInvalidBase64();
            }
            written += produced;
            in += piece;
            count -= piece;
        }
        return written;
    }

    qsizetype Final(char* out) {
        int produced = 0;
        if (EVP_DecodeFinal(FContext.get(), reinterpret_cast<unsigned char*>(out), &produced) < 0) {
            ThrowInvalidBase64();
        }
        return produced;
    }

private:
    // EVP_DecodeUpdate counts in int; whole texts beyond that go in pieces of whole groups.
    static constexpr qsizetype kPieceChars = qsizetype(1) << 30;
    std::unique_ptr<EVP_ENCODE_CTX, void (*)(EVP_ENCODE_CTX*)> FContext;
};

QByteArray DecodeChunk(const QByteArray& chars) {
    QByteArray decoded(TBase64Decoder::MaxOutput(chars.size()), Qt::Uninitialized);
    TBase64Decoder decoder;
    qsizetype size = decoder.Update(chars.constData(), chars.size(), decoded.data());
    size += decoder.Final(decoded.data() + size);
    decoded.truncate(size);
    return decoded;
}

// The most characters EncodeInto writes for `count` bytes, its terminating zero included.
constexpr qsizetype EncodedRoom(qsizetype count) {
    return (count + 2) / 3 * 4 + 1;
}

// Encodes `count` bytes (at most one chunk) into `out`, which has EncodedRoom(count) room.
qsizetype EncodeInto(const char* in, qsizetype count, char* out) {
    return EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out),
                           reinterpret_cast<const unsigned char*>(in), static_cast<int>(count));
}

bool IsAllowedInXml(char16_t unit) {
    return unit >= 0x20 || unit == u'\t' || unit == u'\n' || unit == u'\r';
}

}  // namespace

QString BoolToXmlStr(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

bool TryXmlStrToBool(const QString& text, bool& value) {
    if (text == u"true" || text == u"True") {
        value = true;
        return true;
    }
    if (text == u"false" || text == u"False") {
        value = false;
        return true;
    }
    return false;
}

void CheckXmlCharacters(const QString& text, const QString& name) {
    const auto* begin = reinterpret_cast<const char16_t*>(text.constData());
    const auto* end = begin + text.size();
    if (std::find_if_not(begin, end, IsAllowedInXml) != end) {
        throw EKvRestrictedCharacterInString(
            QStringLiteral("Attribute \"%1\" contains invalid characters.").arg(name));
    }
}

QString EncodeBase64(QIODevice& stream) {
    QString result;
    if (!stream.isSequential()) {
        const qint64 remaining = std::max<qint64>(0, stream.size() - stream.pos());
        result.reserve((remaining + 2) / 3 * 4);
    }
    QByteArray chunk(kEncodeChunkBytes * 16, Qt::Uninitialized);
    QByteArray encoded(EncodedRoom(chunk.size()), Qt::Uninitialized);
    for (;;) {
        const qint64 read = ReadFull(stream, chunk.data(), chunk.size());
        if (read == 0) {
            break;
        }
        result.append(QLatin1String(encoded.constData(),
                                    EncodeInto(chunk.constData(), read, encoded.data())));
    }
    return result;
}

QString EncodeBase64(const QByteArray& bytes) {
    QByteArray copy = QByteArray::fromRawData(bytes.constData(), bytes.size());
    QBuffer stream(&copy);
    stream.open(QIODevice::ReadOnly);
    return EncodeBase64(stream);
}

void EncodeStreamBase64(QIODevice& source, QIODevice& destination) {
    SeekToStart(source);
    QByteArray chunk(kEncodeChunkBytes, Qt::Uninitialized);
    QByteArray encoded(EncodedRoom(kEncodeChunkBytes), Qt::Uninitialized);
    for (;;) {
        const qint64 read = ReadFull(source, chunk.data(), kEncodeChunkBytes);
        if (read == 0) {
            break;
        }
        WriteAll(destination, encoded.constData(),
                 EncodeInto(chunk.constData(), read, encoded.data()));
    }
}

void DecodeBase64(const QString& text, QIODevice& destination) {
    const QByteArray decoded = DecodeBase64(text);
    WriteAll(destination, decoded.constData(), decoded.size());
}

QByteArray DecodeBase64(const QString& text) {
    // A character beyond Latin-1 cannot be base64; turning it into '?' keeps it invalid.
    return DecodeChunk(text.toLatin1());
}

void DecodeStreamBase64(QIODevice& source, QIODevice& destination, qint64 count) {
    QByteArray chunk(kDecodeChunkChars, Qt::Uninitialized);
    QByteArray decoded(TBase64Decoder::MaxOutput(kDecodeChunkChars), Qt::Uninitialized);
    TBase64Decoder decoder;
    while (count > 0) {
        const qint64 wanted = std::min(count, kDecodeChunkChars);
        const qint64 filled = ReadFull(source, chunk.data(), wanted);
        if (filled < wanted) {
            throw EInOutError(QStringLiteral("Unexpected end of base64 data."));
        }
        WriteAll(destination, decoded.constData(),
                 decoder.Update(chunk.constData(), filled, decoded.data()));
        count -= filled;
    }
    WriteAll(destination, decoded.constData(), decoder.Final(decoded.data()));
}

QString DecodeMarkedValue(const QString& text) {
    const QString marker = QString::fromUtf16(kBase64Marker);
    if (!text.startsWith(marker)) {
        return text;
    }
    return AnsiCodePage::ToString(DecodeBase64(text.mid(marker.size())));
}

QString StreamToString(QIODevice& stream) {
    SeekToStart(stream);
    QString result;
    if (!stream.isSequential()) {
        result.reserve(stream.size());
    }
    QByteArray block(kReadBlockBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 read = ReadSome(stream, block.data(), block.size());
        if (read == 0) {
            break;
        }
        const qsizetype start = result.size();
        result.resize(start + read);
        AnsiCodePage::DecodeTo(block.constData(), static_cast<std::size_t>(read),
                               reinterpret_cast<char16_t*>(result.data()) + start);
    }
    return result;
}

}  // namespace Kv

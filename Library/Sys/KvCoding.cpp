#include "KvCoding.h"

#include "KvAnsiCodePage.h"

#include <algorithm>
#include <array>
#include <cstdint>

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

// The codecs are Qt's; these wrappers only keep the streaming loops free of per-chunk
// allocations of their own. Decoding is strict: only the alphabet, with "=" padding that
// completes the last group (a text without padding may end in a partial group).
qsizetype DecodeInto(const char* in, qsizetype count, char* out) {
    const auto result = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(in, count),
        QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        ThrowInvalidBase64();
    }
    std::copy(result.decoded.cbegin(), result.decoded.cend(), out);
    return result.decoded.size();
}

QByteArray DecodeChunk(const QByteArray& chars) {
    QByteArray decoded(chars.size() / 4 * 3 + 2, Qt::Uninitialized);
    decoded.truncate(DecodeInto(chars.constData(), chars.size(), decoded.data()));
    return decoded;
}

// Encodes `count` bytes into `out` (room for (count + 2) / 3 * 4 characters).
qsizetype EncodeInto(const char* in, qsizetype count, char* out) {
    const QByteArray encoded = QByteArray::fromRawData(in, count).toBase64();
    std::copy(encoded.cbegin(), encoded.cend(), out);
    return encoded.size();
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
    for (;;) {
        const qint64 read = ReadFull(stream, chunk.data(), chunk.size());
        if (read == 0) {
            break;
        }
        result.append(QLatin1String(QByteArray::fromRawData(chunk.constData(), read).toBase64()));
    }
    return result;
}

QString EncodeBase64(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

void EncodeStreamBase64(QIODevice& source, QIODevice& destination) {
    SeekToStart(source);
    QByteArray chunk(kEncodeChunkBytes, Qt::Uninitialized);
    QByteArray encoded(kEncodeChunkBytes / 3 * 4, Qt::Uninitialized);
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
    QByteArray decoded(kDecodeChunkChars / 4 * 3 + 2, Qt::Uninitialized);
    while (count > 0) {
        const qint64 wanted = std::min(count, kDecodeChunkChars);
        const qint64 filled = ReadFull(source, chunk.data(), wanted);
        if (filled < wanted) {
            throw EInOutError(QStringLiteral("Unexpected end of base64 data."));
        }
        WriteAll(destination, decoded.constData(),
                 DecodeInto(chunk.constData(), filled, decoded.data()));
        count -= filled;
    }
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

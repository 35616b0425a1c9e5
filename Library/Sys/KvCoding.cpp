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

// Embedded files of hundreds of megabytes pass through these two loops, so they work on raw
// buffers with tables instead of building a byte array per chunk.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint32_t kInvalid = 0xFF000000u;

// Four tables: a character's six bits already shifted to their place in the three bytes, so
// a group decodes with four look-ups and one test; an invalid character sets the high byte.
struct TDecodeTables {
    std::array<std::array<std::uint32_t, 256>, 4> shifted{};
    constexpr TDecodeTables() {
        for (auto& table : shifted) {
            table.fill(kInvalid);
        }
        for (std::uint32_t v = 0; v < 64; ++v) {
            const auto c = static_cast<unsigned char>(kAlphabet[v]);
            shifted[0][c] = v << 18;
            shifted[1][c] = v << 12;
            shifted[2][c] = v << 6;
            shifted[3][c] = v;
        }
    }
};
constexpr TDecodeTables kDecode;

[[noreturn]] void ThrowInvalidBase64() {
    throw EConvertError(QStringLiteral("Invalid base64 text."));
}

// Decodes `count` characters into `out` (room for count / 4 * 3 + 2 bytes) and gives the
// number of bytes. Only the alphabet is accepted, with "=" padding that completes the last
// group; a text without padding may end in a partial group.
qsizetype DecodeInto(const char* in, qsizetype count, char* out) {
    const auto* text = reinterpret_cast<const unsigned char*>(in);
    if (count > 0 && text[count - 1] == '=') {
        if (count % 4 != 0) {
            ThrowInvalidBase64();
        }
        count -= (text[count - 2] == '=') ? 2 : 1;
    }
    const auto& t = kDecode.shifted;
    char* start = out;
    qsizetype i = 0;
    for (; i + 4 <= count; i += 4) {
        const std::uint32_t v =
            t[0][text[i]] | t[1][text[i + 1]] | t[2][text[i + 2]] | t[3][text[i + 3]];
        if (v & kInvalid) {
            ThrowInvalidBase64();
        }
        out[0] = static_cast<char>(v >> 16);
        out[1] = static_cast<char>(v >> 8);
        out[2] = static_cast<char>(v);
        out += 3;
    }
    const qsizetype rest = count - i;
    std::uint32_t v = 0;
    for (qsizetype k = 0; k < rest; ++k) {
        v |= t[k][text[i + k]];
    }
    if (v & kInvalid) {
        ThrowInvalidBase64();
    }
    if (rest >= 2) {
        *out++ = static_cast<char>(v >> 16);
    }
    if (rest == 3) {
        *out++ = static_cast<char>(v >> 8);
    }
    return out - start;
}

QByteArray DecodeChunk(const QByteArray& chars) {
    QByteArray decoded(chars.size() / 4 * 3 + 2, Qt::Uninitialized);
    decoded.truncate(DecodeInto(chars.constData(), chars.size(), decoded.data()));
    return decoded;
}

// Encodes `count` bytes into `out` (room for (count + 2) / 3 * 4 characters).
qsizetype EncodeInto(const char* in, qsizetype count, char* out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    char* start = out;
    qsizetype i = 0;
    for (; i + 3 <= count; i += 3) {
        const std::uint32_t v =
            (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = kAlphabet[(v >> 6) & 63];
        out[3] = kAlphabet[v & 63];
        out += 4;
    }
    if (i < count) {
        const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) |
                                (i + 1 < count ? std::uint32_t(bytes[i + 1]) << 8 : 0);
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = i + 1 < count ? kAlphabet[(v >> 6) & 63] : '=';
        out[3] = '=';
        out += 4;
    }
    return out - start;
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

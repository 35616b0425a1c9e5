#include "KvCoding.h"

#include "KvAnsiCodePage.h"
#include "KvFileErrors.h"
#include "KvSha256.h"

#include <QBuffer>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Kv {

namespace {

// Reading of whole streams goes in blocks of this size; the base64 chunk sizes stay those
// of the header, which fix where each chunk's encoding starts.
constexpr qint64 kReadBlockBytes = 1 << 20;

qint64 ReadSome(QIODevice& stream, char* buffer, qint64 size) {
    const qint64 read = stream.read(buffer, size);
    if (read < 0) {
        RaiseStreamError(TKvFileAction::faRead, stream);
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

// A file that reaches its size limit or a full disk takes part of a write; the next write
// fails and tells why.
void WriteAll(QIODevice& stream, const char* data, qint64 size) {
    while (size > 0) {
        const qint64 written = stream.write(data, size);
        if (written <= 0) {
            RaiseStreamError(TKvFileAction::faWrite, stream);
        }
        data += written;
        size -= written;
    }
}

void SeekToStart(QIODevice& stream) {
    if (!stream.isSequential() && !stream.seek(0)) {
        RaiseStreamError(TKvFileAction::faRead, stream);
    }
}

[[noreturn]] void ThrowInvalidBase64() {
    throw EConvertError(QStringLiteral("Invalid base64 text."));
}

// What each byte is to the strict decoder.
enum TBase64Class : std::uint8_t { cData, cBlank, cPad, cInvalid };

constexpr std::array<TBase64Class, 256> MakeBase64Classes() {
    std::array<TBase64Class, 256> classes{};
    for (auto& c : classes) {
        c = cInvalid;
    }
    for (int c = 'A'; c <= 'Z'; ++c) {
        classes[c] = cData;
    }
    for (int c = 'a'; c <= 'z'; ++c) {
        classes[c] = cData;
    }
    for (int c = '0'; c <= '9'; ++c) {
        classes[c] = cData;
    }
    classes['+'] = cData;
    classes['/'] = cData;
    classes['='] = cPad;
    for (const int c : {' ', '\t', '\r', '\n'}) {
        classes[c] = cBlank;
    }
    return classes;
}
constexpr std::array<TBase64Class, 256> kBase64Classes = MakeBase64Classes();

// OpenSSL does the decoding, with its block decoder (the one its command-line tool uses for
// single-line input), so embedded files of hundreds of megabytes decode as fast as the tool
// does. Its incremental decoder is not used: it takes "-" as the end of its input and lets a
// padded group through at a chunk boundary, so text after either would be invisible here while
// other readers see it. Framing and strictness are ours: only the alphabet, blanks and line
// breaks are read, "=" may only complete the very last group, and a text that ends inside a
// group is refused.
class TBase64Decoder {
public:
    // A decoder that only checks: runs of the alphabet are measured, not decoded, so `out`
    // receives nothing but the last group's bytes; the count returned is still the number of
    // bytes the text decodes to.
    explicit TBase64Decoder(bool checkOnly = false) : FCheckOnly(checkOnly) {}

    // The most bytes one call of Update may give for `count` characters.
    static qsizetype MaxOutput(qsizetype count) { return (count + 3) / 4 * 3 + 3; }

    qsizetype Update(const char* in, qsizetype count, char* out) {
        qsizetype written = 0;
        while (count > 0) {
            const qsizetype piece = std::min<qsizetype>(count, kPieceChars);
            written += UpdatePiece(in, piece, out + written);
            in += piece;
            count -= piece;
        }
        return written;
    }

    // Raises unless the text ended on a group boundary.
    void Final() const {
        if (FCarried != 0) {
            ThrowInvalidBase64();
        }
    }

private:

    // EVP_DecodeBlock counts in int; one piece of characters is staged at a time.
    static constexpr qsizetype kPieceChars = qsizetype(1) << 24;

    qsizetype UpdatePiece(const char* in, qsizetype count, char* out) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(in);
        auto* target = reinterpret_cast<unsigned char*>(out);
        qsizetype written = 0;
        qsizetype i = 0;
        while (i < count) {
            // Between groups and before any padding, a run of alphabet characters goes to
            // OpenSSL straight from the input, its whole groups at once.
            if (FCarried == 0 && FPadding == 0) {
                qsizetype end = i;
                // Eight at a time without a branch per character: runs are megabytes long.
                while (end + 8 <= count &&
                       (kBase64Classes[bytes[end]] | kBase64Classes[bytes[end + 1]] |
                        kBase64Classes[bytes[end + 2]] | kBase64Classes[bytes[end + 3]] |
                        kBase64Classes[bytes[end + 4]] | kBase64Classes[bytes[end + 5]] |
                        kBase64Classes[bytes[end + 6]] | kBase64Classes[bytes[end + 7]]) == cData) {
                    end += 8;
                }
                while (end < count && kBase64Classes[bytes[end]] == cData) {
                    ++end;
                }
                const qsizetype whole = (end - i) / 4 * 4;
                if (whole > 0) {
                    if (FCheckOnly) {
                        // Every character of the run is of the alphabet: it decodes.
                        written += whole / 4 * 3;
                        i += whole;
                        continue;
                    }
                    const int decoded =
                        EVP_DecodeBlock(target + written, bytes + i, static_cast<int>(whole));
                    if (decoded < 0) {
                        ThrowInvalidBase64();
                    }
                    written += decoded;
                    i += whole;
                    continue;
                }
            }
            // Anything else goes one character at a time: the rest of a run, blanks and line
            // breaks, and the padding of the last group.
            const unsigned char byte = bytes[i++];
            switch (kBase64Classes[byte]) {
                case cData:
                    if (FPadding != 0) {
                        ThrowInvalidBase64();
                    }
                    break;
                case cBlank:
                    FBlanks = true;
                    continue;
                case cPad:
                    // Padding stands for the last one or two characters of the last group,
                    // and nothing but padding and blanks may follow it.
                    if (FPadding == 0 ? FCarried < 2 : FCarried == 0) {
                        ThrowInvalidBase64();
                    }
                    ++FPadding;
                    break;
                case cInvalid:
                    ThrowInvalidBase64();
            }
            FCarry[static_cast<std::size_t>(FCarried++)] = static_cast<char>(byte);
            if (FCarried == 4) {
                // A checking decoder writes each such group at the start of `out`.
                written += DecodeCarriedGroup(FCheckOnly ? target : target + written);
            }
        }
        return written;
    }

    // The group collected one character at a time, padded or not.
    qsizetype DecodeCarriedGroup(unsigned char* target) {
        FCarried = 0;
        const int decoded = EVP_DecodeBlock(
            target, reinterpret_cast<const unsigned char*>(FCarry.data()), 4);
        if (decoded < 0) {
            ThrowInvalidBase64();
        }
        if (FPadding == 0) {
            return decoded;
        }
        // The block decoder counts padding as zero bytes. Bits of the last character that no
        // byte uses are zero in the encoding this program writes.
        const char last = FCarry[static_cast<std::size_t>(3 - FPadding)];
        const int unusedMask = FPadding == 2 ? 0x0F : 0x03;
        FStrayBits = (Base64Value(last) & unusedMask) != 0;
        return decoded - FPadding;
    }

    static int Base64Value(char c) {
        if (c >= 'A' && c <= 'Z') {
            return c - 'A';
        }
        if (c >= 'a' && c <= 'z') {
            return c - 'a' + 26;
        }
        if (c >= '0' && c <= '9') {
            return c - '0' + 52;
        }
        return c == '+' ? 62 : 63;
    }

public:
    // True when the text was exactly what EVP_EncodeBlock writes for the decoded bytes: one
    // line without blanks and without stray bits in a padded last group.
    bool Canonical() const { return !FBlanks && !FStrayBits; }

private:

    bool FCheckOnly = false;
    std::array<char, 4> FCarry{};
    int FCarried = 0;
    int FPadding = 0;
    bool FBlanks = false;
    bool FStrayBits = false;
};

QByteArray DecodeChunk(const QByteArray& chars) {
    QByteArray decoded(TBase64Decoder::MaxOutput(chars.size()), Qt::Uninitialized);
    TBase64Decoder decoder;
    const qsizetype size = decoder.Update(chars.constData(), chars.size(), decoded.data());
    decoder.Final();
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
    return (unit >= 0x20 && unit != 0xFFFE && unit != 0xFFFF) || unit == u'\t' || unit == u'\n' ||
           unit == u'\r';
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

bool IsXmlText(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit)) {
            // A surrogate is a character only as the first half of a pair; alone it has no
            // UTF-8 form.
            if (i + 1 == text.size() || !QChar::isLowSurrogate(text[i + 1].unicode())) {
                return false;
            }
            ++i;
        } else if (QChar::isLowSurrogate(unit) || !IsAllowedInXml(unit)) {
            return false;
        }
    }
    return true;
}

void RaiseRestrictedCharacter(const QString& name) {
    throw EKvRestrictedCharacterInString(
        QStringLiteral("Attribute \"%1\" contains invalid characters.").arg(name));
}

void CheckXmlCharacters(const QString& text, const QString& name) {
    if (!IsXmlText(text)) {
        RaiseRestrictedCharacter(name);
    }
}

QString EncodeBase64(QIODevice& stream) {
    // Attribute values are small and many: their buffers are sized to them.
    qint64 chunkBytes = kEncodeChunkBytes;
    QString result;
    if (!stream.isSequential()) {
        const qint64 remaining = std::max<qint64>(0, stream.size() - stream.pos());
        result.reserve((remaining + 2) / 3 * 4);
        chunkBytes = std::clamp<qint64>((remaining + 2) / 3 * 3, 3, kEncodeChunkBytes);
    }
    QByteArray chunk(chunkBytes, Qt::Uninitialized);
    QByteArray encoded(EncodedRoom(chunkBytes), Qt::Uninitialized);
    for (;;) {
        const qint64 read = ReadFull(stream, chunk.data(), chunkBytes);
        if (read == 0) {
            break;
        }
        result.append(QLatin1String(encoded.constData(),
                                    EncodeInto(chunk.constData(), read, encoded.data())));
    }
    return result;
}

QString EncodeBase64(const QByteArray& bytes) {
    QString result;
    result.reserve((bytes.size() + 2) / 3 * 4);
    QByteArray encoded(EncodedRoom(std::min<qsizetype>(bytes.size(), kEncodeChunkBytes)),
                       Qt::Uninitialized);
    for (qsizetype done = 0; done < bytes.size(); done += kEncodeChunkBytes) {
        const qsizetype count = std::min<qsizetype>(bytes.size() - done, kEncodeChunkBytes);
        result.append(QLatin1String(encoded.constData(),
                                    EncodeInto(bytes.constData() + done, count, encoded.data())));
    }
    return result;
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

namespace {

// Reads `count` characters and decodes them into the destination and digest; with neither,
// only checks them.
// Takes the digest of one decoded chunk after another on a second core, while the caller reads
// and decodes the next one. A chunk handed over must stay untouched until the next hand-over
// (or Finish) returns.
class TDigestWorker {
public:
    explicit TDigestWorker(TKvSha256& digest) : FDigest(digest), FThread([this] { Run(); }) {}
    ~TDigestWorker() {
        {
            const std::lock_guard guard(FLock);
            FStop = true;
        }
        FWake.notify_one();
        FThread.join();
    }
    TDigestWorker(const TDigestWorker&) = delete;
    TDigestWorker& operator=(const TDigestWorker&) = delete;

    void HandOver(const char* data, qsizetype size) {
        std::unique_lock lock(FLock);
        FIdle.wait(lock, [this] { return !FBusy; });
        RethrowFailure();
        FData = data;
        FSize = size;
        FBusy = true;
        lock.unlock();
        FWake.notify_one();
    }

    void Finish() {
        std::unique_lock lock(FLock);
        FIdle.wait(lock, [this] { return !FBusy; });
        RethrowFailure();
    }

private:
    void Run() {
        std::unique_lock lock(FLock);
        for (;;) {
            FWake.wait(lock, [this] { return FBusy || FStop; });
            if (FBusy) {
                const char* data = FData;
                const qsizetype size = FSize;
                lock.unlock();
                try {
                    FDigest.Update(data, size);
                } catch (...) {
                    FFailure = std::current_exception();
                }
                lock.lock();
                FBusy = false;
                FIdle.notify_all();
            } else {
                return;
            }
        }
    }

    void RethrowFailure() {
        if (FFailure) {
            std::rethrow_exception(std::exchange(FFailure, nullptr));
        }
    }

    TKvSha256& FDigest;
    std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FIdle;
    const char* FData = nullptr;
    qsizetype FSize = 0;
    bool FBusy = false;
    bool FStop = false;
    std::exception_ptr FFailure;
    std::thread FThread;
};

// Texts from this size on take their digest on a second core.
constexpr qint64 kParallelDigestChars = 8 * kDecodeChunkChars;

// Reads `count` characters and decodes them into the destination and digest; with neither,
// only checks them.
bool ReadStreamBase64(QIODevice& source, QIODevice* destination, qint64 count,
                      TKvSha256* digest, qint64* decodedSize) {
    const bool checkOnly = destination == nullptr && digest == nullptr;
    const qint64 chunkChars = std::clamp<qint64>(count, 0, kDecodeChunkChars);
    QByteArray chunk(chunkChars, Qt::Uninitialized);
    const qsizetype outputSize = checkOnly ? 8 : TBase64Decoder::MaxOutput(chunkChars);
    // Two output buffers: one is hashed while the other is filled.
    std::array<QByteArray, 2> decoded{QByteArray(outputSize, Qt::Uninitialized), QByteArray()};
    std::unique_ptr<TDigestWorker> worker;
    if (digest != nullptr && count >= kParallelDigestChars) {
        decoded[1] = QByteArray(outputSize, Qt::Uninitialized);
        worker = std::make_unique<TDigestWorker>(*digest);
    }
    TBase64Decoder decoder(checkOnly);
    qint64 size = 0;
    std::size_t current = 0;
    while (count > 0) {
        const qint64 wanted = std::min(count, kDecodeChunkChars);
        const qint64 filled = ReadFull(source, chunk.data(), wanted);
        if (filled < wanted) {
            throw EInOutError(QStringLiteral("Unexpected end of base64 data."));
        }
        QByteArray& out = decoded[current];
        const qsizetype produced = decoder.Update(chunk.constData(), filled, out.data());
        size += produced;
        if (destination != nullptr) {
            WriteAll(*destination, out.constData(), produced);
        }
        if (worker) {
            worker->HandOver(out.constData(), produced);
            current = 1 - current;
        } else if (digest != nullptr) {
            digest->Update(out.constData(), produced);
        }
        count -= filled;
    }
    if (worker) {
        worker->Finish();
    }
    decoder.Final();
    if (decodedSize != nullptr) {
        *decodedSize = size;
    }
    return decoder.Canonical();
}

}  // namespace

bool DecodeStreamBase64(QIODevice& source, QIODevice& destination, qint64 count,
                        TKvSha256* digest) {
    return ReadStreamBase64(source, &destination, count, digest, nullptr);
}

bool CheckStreamBase64(QIODevice& source, qint64 count, qint64* decodedSize) {
    return ReadStreamBase64(source, nullptr, count, nullptr, decodedSize);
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

/*
 * Derives the default DES key by running the stored key string through the LMD digest, then
 * enciphers and deciphers streams block by block with single DES in ECB mode. TLmdDigest folds
 * each byte into a 256-byte buffer and a 16-byte key that Mix stirs after every eighth byte;
 * Finish pads the input, builds a TLbcCipher from that key and enciphers the buffer with it.
 * TKvKey64 computes the default key on the first call to Instance, and the stream functions use it
 * whenever no key is passed. DecryptStream holds each block back until the next one arrives, so
 * that the final block's count byte can trim it. The byte and file helpers wrap the two stream
 * functions in QBuffers.
 */
#include "KvEncryptionFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

// Single DES lives on in OpenSSL 3 only behind its deprecated low-level calls or the legacy
// provider; protected files need exactly this cipher, so the low-level calls are used.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

namespace Kv {

namespace {

// The stored key string; its digest is the default key.
constexpr char kStoredKeyString[] = "bqafnyptlmvc*R_86";

// DES works on 8-byte blocks; every read and write, and the position of the final count byte, are
// sized by this.
constexpr int kBlockSize = 8;

// The first 2048 bits of the fractional part of pi: the digest's starting buffer.
constexpr std::uint8_t kPiFraction[256] = {
    0x24, 0x3F, 0x6A, 0x88, 0x85, 0xA3, 0x08, 0xD3, 0x13, 0x19, 0x8A, 0x2E, 0x03, 0x70, 0x73, 0x44,
    0xA4, 0x09, 0x38, 0x22, 0x29, 0x9F, 0x31, 0xD0, 0x08, 0x2E, 0xFA, 0x98, 0xEC, 0x4E, 0x6C, 0x89,
    0x45, 0x28, 0x21, 0xE6, 0x38, 0xD0, 0x13, 0x77, 0xBE, 0x54, 0x66, 0xCF, 0x34, 0xE9, 0x0C, 0x6C,
    0xC0, 0xAC, 0x29, 0xB7, 0xC9, 0x7C, 0x50, 0xDD, 0x3F, 0x84, 0xD5, 0xB5, 0xB5, 0x47, 0x09, 0x17,
    0x92, 0x16, 0xD5, 0xD9, 0x89, 0x79, 0xFB, 0x1B, 0xD1, 0x31, 0x0B, 0xA6, 0x98, 0xDF, 0xB5, 0xAC,
    0x2F, 0xFD, 0x72, 0xDB, 0xD0, 0x1A, 0xDF, 0xB7, 0xB8, 0xE1, 0xAF, 0xED, 0x6A, 0x26, 0x7E, 0x96,
    0xBA, 0x7C, 0x90, 0x45, 0xF1, 0x2C, 0x7F, 0x99, 0x24, 0xA1, 0x99, 0x47, 0xB3, 0x91, 0x6C, 0xF7,
    0x08, 0x01, 0xF2, 0xE2, 0x85, 0x8E, 0xFC, 0x16, 0x63, 0x69, 0x20, 0xD8, 0x71, 0x57, 0x4E, 0x69,
    0xA4, 0x58, 0xFE, 0xA3, 0xF4, 0x93, 0x3D, 0x7E, 0x0D, 0x95, 0x74, 0x8F, 0x72, 0x8E, 0xB6, 0x58,
    0x71, 0x8B, 0xCD, 0x58, 0x82, 0x15, 0x4A, 0xEE, 0x7B, 0x54, 0xA4, 0x1D, 0xC2, 0x5A, 0x59, 0xB5,
    0x9C, 0x30, 0xD5, 0x39, 0x2A, 0xF2, 0x60, 0x13, 0xC5, 0xD1, 0xB0, 0x23, 0x28, 0x60, 0x85, 0xF0,
    0xCA, 0x41, 0x79, 0x18, 0xB8, 0xDB, 0x38, 0xEF, 0x8E, 0x79, 0xDC, 0xB0, 0x60, 0x3A, 0x18, 0x0E,
    0x6C, 0x9E, 0x0E, 0x8B, 0xB0, 0x1E, 0x8A, 0x3E, 0xD7, 0x15, 0x77, 0xC1, 0xBD, 0x31, 0x4B, 0x27,
    0x78, 0xAF, 0x2F, 0xDA, 0x55, 0x60, 0x5C, 0x60, 0xE6, 0x55, 0x25, 0xF3, 0xAA, 0x55, 0xAB, 0x94,
    0x57, 0x48, 0x98, 0x62, 0x63, 0xE8, 0x14, 0x40, 0x55, 0xCA, 0x39, 0x6A, 0x2A, 0xAB, 0x10, 0xB6,
    0xB4, 0xCC, 0x5C, 0x34, 0x11, 0x41, 0xE8, 0xCE, 0xA1, 0x54, 0x86, 0xAF, 0x7C, 0x72, 0xE9, 0x93,
};

using Word = std::uint32_t;

// Assembles four bytes little-endian: bytes 01 02 03 04 give 0x04030201. The digest and the
// 128-bit cipher read and write all their words this way, so changing the order changes every
// derived key.
Word ReadWord(const std::uint8_t* bytes) {
    return Word(bytes[0]) | Word(bytes[1]) << 8 | Word(bytes[2]) << 16 | Word(bytes[3]) << 24;
}

// The inverse of ReadWord: the low byte goes first.
void WriteWord(std::uint8_t* bytes, Word value) {
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
    bytes[2] = static_cast<std::uint8_t>(value >> 16);
    bytes[3] = static_cast<std::uint8_t>(value >> 24);
}

// clang-format off
void Mix(Word& a, Word& b, Word& c, Word& d)
{
    // Stirs four words in place with additions, shifts and xors. Both the digest's key and every
    // cipher round use it, so any change alters the default key, and files enciphered with that
    // key no longer decipher.
    a += d; d += a; a ^= a >> 7;
    b += a; a += b; b ^= b << 13;
    c += b; b += c; c ^= c >> 17;
    d += c; c += d; d ^= d << 9;
    a += d; d += a; a ^= a >> 3;
    b += a; a += b; b ^= b << 7;
    // d is mixed in here, not c: the protected files already made depend on that.
    c += b; b += c; c ^= d >> 15;
    d += c; c += d; d ^= d << 11;
}
// clang-format on

// LockBox's 128-bit block cipher, used by the digest to finish.
class TLbcCipher {
public:
    // Expands the 16-byte key into round words. For each of four salts, the eight working words
    // start as the key words interleaved with the salt and are stirred eight times; the eight
    // results then fill one quarter of FSchedule, words 8*i to 8*i+7.
    explicit TLbcCipher(const std::uint8_t key[16]) {
        static constexpr Word kSalts[4] = {0x55555555, 0xAAAAAAAA, 0x33333333, 0xCCCCCCCC};
        const Word k0 = ReadWord(key), k1 = ReadWord(key + 4), k2 = ReadWord(key + 8),
                   k3 = ReadWord(key + 12);
        for (int i = 0; i < 4; ++i) {
            const Word s = kSalts[i];
            Word A = k0, B = s, C = k1, D = s, E = k2, F = s, G = k3, H = s;
            for (int j = 0; j < 8; ++j) {
                // clang-format off
                A ^= B << 11; D += A; B += C;
                B ^= C >> 2;  E += B; C += D;
                C ^= D << 8;  F += C; D += E;
                D ^= E >> 16; G += D; E += F;
                E ^= F << 10; H += E; F += G;
                F ^= G >> 4;  A += F; G += H;
                G ^= H << 8;  B += G; H += A;
                H ^= A >> 9;  C += H; A += B;
                // clang-format on
            }
            const Word round[8] = {A, B, C, D, E, F, G, H};
            std::memcpy(FSchedule + 8 * i, round, sizeof(round));
        }
    }

    // Runs a Feistel network. The block's first half is the right side and its second half the
    // left, and each of the eight rounds takes schedule words 2r and 2r+1.
    void EncryptBlock(std::uint8_t block[16]) const {
        Word r0 = ReadWord(block), r1 = ReadWord(block + 4);
        Word l0 = ReadWord(block + 8), l1 = ReadWord(block + 12);
        // Each round mixes the right half with the round's two words, swaps the pairs and mixes
        // again. It then xors the result into the left half and exchanges the halves.
        for (int r = 0; r < kRounds; ++r) {
            Word a = r0, b = FSchedule[2 * r], c = r1, d = FSchedule[2 * r + 1];
            Mix(a, b, c, d);
            std::swap(a, c);
            std::swap(b, d);
            Mix(a, b, c, d);
            const Word n0 = l0 ^ a ^ b;
            const Word n1 = l1 ^ c ^ d;
            l0 = r0;
            l1 = r1;
            r0 = n0;
            r1 = n1;
        }
        // The halves go out left first, then right, after the last round's exchange.
        WriteWord(block, l0);
        WriteWord(block + 4, l1);
        WriteWord(block + 8, r0);
        WriteWord(block + 12, r1);
    }

private:
    static constexpr int kRounds = 8;
    Word FSchedule[32] = {};
};

// Every absorbed byte is xored cyclically into the 256-byte buffer and into the first eight bytes
// of the 16-byte key. Finish changes this state in place, so one digest object yields one result.
class TLmdDigest {
public:
    // Every digest is seeded the same way: the buffer starts as the pi table and the key as all
    // 0x55 bytes.
    TLmdDigest() {
        std::memcpy(FDigest, kPiFraction, sizeof(FDigest));
        std::memset(FKey, 0x55, sizeof(FKey));
    }

    // The buffer index wraps at 256, so input longer than 256 bytes xors over earlier positions
    // again; for example, the 257th byte lands on position 0.
    void Absorb(std::uint8_t byte) {
        FDigest[FDigestIndex] ^= byte;
        FDigestIndex = (FDigestIndex + 1) % sizeof(FDigest);
        FKey[FKeyIndex] ^= byte;
        // After each eighth byte the four key words are read in reverse order (bytes 12 to 15
        // become a), stirred four times and written back in forward order. This way all 16 key
        // bytes change, even though input only reaches the first eight.
        if (++FKeyIndex == 8) {
            Word a = ReadWord(FKey + 12), b = ReadWord(FKey + 8), c = ReadWord(FKey + 4),
                 d = ReadWord(FKey);
            for (int i = 0; i < 4; ++i) {
                Mix(a, b, c, d);
            }
            WriteWord(FKey, a);
            WriteWord(FKey + 4, b);
            WriteWord(FKey + 8, c);
            WriteWord(FKey + 12, d);
            FKeyIndex = 0;
        }
    }

    // Pads with a 1 byte and then zeros up to the next multiple of eight, which always stirs the
    // key once more. With 3 bytes pending, padding is 5, so a 1 and four 0s are added; with none
    // pending, a full eight bytes are added.
    QByteArray Finish(int size) {
        const int padding = 8 - FKeyIndex;
        Absorb(1);
        for (int i = 1; i < padding; ++i) {
            Absorb(0);
        }
        // The stirred key enciphers the whole buffer as sixteen 16-byte blocks, and the first
        // `size` bytes are returned; LmdDigest keeps size within 0 to 256.
        const TLbcCipher cipher(FKey);
        for (std::size_t offset = 0; offset < sizeof(FDigest); offset += 16) {
            cipher.EncryptBlock(FDigest + offset);
        }
        return QByteArray(reinterpret_cast<const char*>(FDigest), size);
    }

private:
    std::uint8_t FDigest[256];
    std::uint8_t FKey[16];
    std::size_t FDigestIndex = 0;
    int FKeyIndex = 0;
};

// One DES key schedule for a whole stream.
class TDesEcb {
public:
    // Builds the schedule from the eight key bytes without checking their parity, so any eight
    // bytes are taken as they are.
    explicit TDesEcb(const TKvDesKey& key) {
        DES_cblock block;
        std::memcpy(block, key.data(), key.size());
        DES_set_key_unchecked(&block, &FSchedule);
    }
    // Wipes the key schedule when the stream is done. Copying is deleted so that only one object
    // owns the schedule.
    ~TDesEcb() { OPENSSL_cleanse(&FSchedule, sizeof(FSchedule)); }
    TDesEcb(const TDesEcb&) = delete;
    TDesEcb& operator=(const TDesEcb&) = delete;

    void Encrypt(std::uint8_t block[kBlockSize]) { Run(block, DES_ENCRYPT); }
    void Decrypt(std::uint8_t block[kBlockSize]) { Run(block, DES_DECRYPT); }

private:
    // Goes through DES_cblock buffers because OpenSSL takes its own block type. Each call handles
    // one block with no chaining, so equal plain blocks give equal cipher blocks.
    void Run(std::uint8_t block[kBlockSize], int direction) {
        DES_cblock in;
        DES_cblock out;
        std::memcpy(in, block, kBlockSize);
        DES_ecb_encrypt(&in, &out, &FSchedule, direction);
        std::memcpy(block, out, kBlockSize);
    }

    DES_key_schedule FSchedule;
};

[[noreturn]] void RaiseInvalidFormat() {
    throw ECipherException(QStringLiteral("Invalid file format"));
}

// A short write raises EInOutError. A size of zero writes nothing, which lets DecryptStream pass a
// final block that holds no plain bytes.
void WriteOrRaise(QIODevice& target, const std::uint8_t* bytes, qint64 size) {
    if (size > 0 && target.write(reinterpret_cast<const char*>(bytes), size) != size) {
        throw EInOutError(
            QStringLiteral("Cannot write the deciphered data: %1").arg(target.errorString()));
    }
}

// Reads exactly one block; false at the end of the stream (a partial block counts as none).
bool ReadBlock(QIODevice& source, std::uint8_t block[kBlockSize], qint64& got) {
    // Loops because a device may deliver fewer bytes than asked. When a read gives nothing, it
    // waits with no time limit for more data and stops once waiting reports none. `got` keeps the
    // number of bytes read, which EncryptStream uses as the final block's count.
    got = 0;
    while (got < kBlockSize) {
        const qint64 n = source.read(reinterpret_cast<char*>(block) + got, kBlockSize - got);
        if (n <= 0 && !source.waitForReadyRead(-1)) {
            break;
        }
        if (n > 0) {
            got += n;
        }
    }
    return got == kBlockSize;
}

}  // namespace

// The key is computed once, on the first call to Instance, and stays until SetKey replaces it.
TKvKey64::TKvKey64() : FKey(DefaultKey()) {}

// A function-local static: it is constructed once, so the digest runs only when the key is first
// needed.
TKvKey64& TKvKey64::Instance() {
    static TKvKey64 holder;
    return holder;
}

// The DES key is the first 8 bytes of the stored string's digest.
TKvDesKey TKvKey64::DefaultKey() {
    const QByteArray digest = LmdDigest(QByteArray(kStoredKeyString), 8);
    TKvDesKey key{};
    std::memcpy(key.data(), digest.constData(), key.size());
    return key;
}

// A size outside 0 to 256 raises EAssertionFailed before any hashing.
QByteArray LmdDigest(const QByteArray& data, int size) {
    KvAssert(size >= 0 && size <= 256, QStringLiteral("The LMD digest has at most 256 bytes"),
             QStringLiteral("Library\\Sys\\KvEncryptionFile"));
    TLmdDigest digest;
    for (const char byte : data) {
        digest.Absorb(static_cast<std::uint8_t>(byte));
    }
    return digest.Finish(size);
}

void DecryptStream(QIODevice& source, QIODevice& target, const std::optional<TKvDesKey>& key) {
    // An explicit key wins; otherwise the process-wide key is used, including any key set through
    // SetKey.
    TDesEcb des(key.value_or(TKvKey64::Instance().Key()));
    // A block is written only once the next one is known to exist: the last whole block is
    // the final one, and only its counted bytes are plain text.
    std::uint8_t pending[kBlockSize];
    std::uint8_t next[kBlockSize];
    qint64 got = 0;
    // An input without even one whole block raises "Invalid file format".
    if (!ReadBlock(source, pending, got)) {
        RaiseInvalidFormat();
    }
    // Each block is written only after a following whole block has been read, so when the loop
    // ends, pending holds the last whole block.
    while (ReadBlock(source, next, got)) {
        des.Decrypt(pending);
        WriteOrRaise(target, pending, kBlockSize);
        std::memcpy(pending, next, kBlockSize);
    }
    des.Decrypt(pending);
    // The last byte of the final block counts its plain bytes, 0 to 7: a count of 3 writes the
    // first three deciphered bytes. A count of 8 or more raises ECipherException.
    const int count = pending[kBlockSize - 1];
    if (count >= kBlockSize) {
        RaiseInvalidFormat();
    }
    WriteOrRaise(target, pending, count);
}

// Each whole block is enciphered and written as soon as it is read. The loop ends on the first
// short or empty read, leaving `got` bytes of tail in the block.
void EncryptStream(QIODevice& source, QIODevice& target, const std::optional<TKvDesKey>& key) {
    TDesEcb des(key.value_or(TKvKey64::Instance().Key()));
    std::uint8_t block[kBlockSize];
    qint64 got = 0;
    while (ReadBlock(source, block, got)) {
        des.Encrypt(block);
        WriteOrRaise(target, block, kBlockSize);
    }
    // The tail is padded with zeros and its length stored in the last byte, so input of whole
    // blocks still gets a final block that counts 0. For example, 16 bytes in give 24 bytes out,
    // and 5 bytes in give 8.
    std::memset(block + got, 0, static_cast<std::size_t>(kBlockSize - got));
    block[kBlockSize - 1] = static_cast<std::uint8_t>(got);
    des.Encrypt(block);
    WriteOrRaise(target, block, kBlockSize);
}

QByteArray DecryptBytes(const QByteArray& cipherText, const std::optional<TKvDesKey>& key) {
    // Works on a copy because QBuffer reads from a non-const array.
    QByteArray input = cipherText;
    QBuffer source(&input);
    source.open(QIODevice::ReadOnly);
    QByteArray output;
    QBuffer target(&output);
    target.open(QIODevice::WriteOnly);
    DecryptStream(source, target, key);
    return output;
}

QByteArray EncryptBytes(const QByteArray& plainText, const std::optional<TKvDesKey>& key) {
    QByteArray input = plainText;
    QBuffer source(&input);
    source.open(QIODevice::ReadOnly);
    QByteArray output;
    QBuffer target(&output);
    target.open(QIODevice::WriteOnly);
    EncryptStream(source, target, key);
    return output;
}

// Drops the part after the last dot of the file name and appends ".cfg": "a/settings.xml",
// "a/settings" and "a/settings." all give "a/settings.cfg", and "a.tar.gz" gives "a.tar.cfg".
QString ProtectedFileName(const QString& fileName) {
    const QFileInfo info(fileName);
    const QString suffix = info.suffix();
    const QString stem = suffix.isEmpty() && !fileName.endsWith(QLatin1Char('.'))
                             ? fileName
                             : fileName.left(fileName.size() - suffix.size() - 1);
    return stem + QStringLiteral(".cfg");
}

// The file read is always the ".cfg" name, never the name passed in; the whole plain text is
// gathered in memory.
QByteArray ReadProtectedFile(const QString& fileName, const std::optional<TKvDesKey>& key) {
    QFile file(ProtectedFileName(fileName));
    if (!file.open(QIODevice::ReadOnly)) {
        throw EInOutError(QStringLiteral("Cannot open file \"%1\". %2")
                              .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
    }
    QByteArray plain;
    QBuffer target(&plain);
    target.open(QIODevice::WriteOnly);
    DecryptStream(file, target, key);
    return plain;
}

}  // namespace Kv

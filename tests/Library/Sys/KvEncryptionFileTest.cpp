/*
 * Tests the protected-file format. LmdDigest makes digests of any requested length, the shorter
 * ones being prefixes of the longer, and the default key is derived from a stored key string.
 * EncryptBytes enciphers each whole 8-byte block with DES and ends with a final block holding the
 * leftover bytes and their count. DecryptBytes reverses this and rejects streams shorter than one
 * block or with an impossible count. ReadProtectedFile decrypts the .cfg file that stands for a
 * given name.
 */
#include "KvEncryptionFile.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Kv;

namespace {

// key{} zero-fills first. Every caller passes 16 hex digits.
TKvDesKey KeyFromHex(const char* hex) {
    const QByteArray bytes = QByteArray::fromHex(hex);
    TKvDesKey key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

QByteArray Hex(const QByteArray& bytes) {
    return bytes.toHex();
}

}  // namespace

TEST(KvEncryptionFile, LmdDigestKnownValues) {
    // 1000 bytes cycling through 0 to 250, to check a long input.
    QByteArray thousand;
    for (int i = 0; i < 1000; ++i) {
        thousand.append(static_cast<char>(i % 251));
    }
    const struct {
        QByteArray Input;
        int Size;
        const char* Expected;
    } cases[] = {
        {"bqafnyptlmvc*R_86", 8, "f25598438c5ff9e4"},
        {"bqafnyptlmvc*R_86", 16, "f25598438c5ff9e4447934a518f03762"},
        {"abc", 8, "2aa17baa76a4c4cd"},
        {"", 8, "0bd132aa831c56ac"},
        {thousand, 8, "5cbcf5e204f60d76"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(LmdDigest(c.Input, c.Size)), QByteArray(c.Expected)) << c.Expected;
    }
    // A shorter digest is a prefix of a longer one.
    EXPECT_TRUE(LmdDigest("abc", 256).startsWith(LmdDigest("abc", 8)));
}

TEST(KvEncryptionFile, DefaultKeyComesFromTheStoredKeyString) {
    // These are the same eight bytes as the 8-byte digest of the first LmdDigest case, and
    // Instance starts out with that key.
    EXPECT_EQ(TKvKey64::DefaultKey(), KeyFromHex("f25598438c5ff9e4"));
    EXPECT_EQ(TKvKey64::Instance().Key(), KeyFromHex("f25598438c5ff9e4"));
}

TEST(KvEncryptionFile, DesKnownAnswerAndTheFinalBlock) {
    // The first block of eight plain bytes is plain DES.
    const QByteArray cipher =
        EncryptBytes(QByteArray::fromHex("0123456789ABCDEF"), KeyFromHex("133457799BBCDFF1"));
    EXPECT_EQ(Hex(cipher.left(8)), QByteArray("85e813540f0ab405"));
    // One byte: the final block 78 00 00 00 00 00 00 01.
    EXPECT_EQ(Hex(EncryptBytes("x")), QByteArray("c8bf24109d1c10bb"));
}

TEST(KvEncryptionFile, CipherLengthsAndRoundTrips) {
    const struct {
        int Plain;
        int Cipher;
    } cases[] = {{0, 8}, {7, 8}, {8, 16}, {9, 16}, {13, 16}, {16, 24}, {1000, 1008}};
    for (const auto& c : cases) {
        QByteArray plain;
        for (int i = 0; i < c.Plain; ++i) {
            plain.append(static_cast<char>(i * 7 + 1));
        }
        const QByteArray cipher = EncryptBytes(plain);
        EXPECT_EQ(cipher.size(), c.Cipher) << c.Plain;
        EXPECT_EQ(DecryptBytes(cipher), plain) << c.Plain;
    }
}

TEST(KvEncryptionFile, FinalBlockCarriesTheRemainderAndItsCount) {
    const QByteArray sixteen = "0123456789abcdef";
    // Whole blocks are enciphered alone, so each equals the first block of its own file.
    const QByteArray zeroCountBlock = EncryptBytes(QByteArray());
    // Sixteen bytes are two whole blocks, each equal to the first block of encrypting it alone,
    // followed by the same count-0 final block that empty input produces.
    EXPECT_EQ(EncryptBytes(sixteen), EncryptBytes(sixteen.left(8)).left(8) +
                                         EncryptBytes(sixteen.mid(8)).left(8) + zeroCountBlock);
    // Eight zero bytes encipher like the final block of empty input, since that block is seven
    // zero bytes and a count of 0.
    EXPECT_EQ(EncryptBytes(QByteArray::fromHex("0000000000000000")).left(8), zeroCountBlock);

    // Thirteen bytes: the second block is five data bytes, two zero bytes and the count 5.
    const QByteArray thirteen = "0123456789abc";
    EXPECT_EQ(EncryptBytes(thirteen).mid(8), EncryptBytes(QByteArray("89abc\0\0\5", 8)).left(8));
}

TEST(KvEncryptionFile, DamagedStreams) {
    // Empty and seven-byte inputs are both shorter than one block.
    for (const QByteArray& tooShort : {QByteArray(), QByteArray("1234567")}) {
        try {
            DecryptBytes(tooShort);
            FAIL() << "no error for " << tooShort.size() << " bytes";
        } catch (const ECipherException& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Invalid file format"));
        }
    }
    // Twenty bytes: the first block whole, the counted bytes of the second, the rest ignored.
    const QByteArray cipher = EncryptBytes("0123456789");
    ASSERT_EQ(cipher.size(), 16);
    // The count in the second block limits the output to ten bytes, so the four appended bytes are
    // never read.
    EXPECT_EQ(DecryptBytes(cipher + "tail"), QByteArray("0123456789"));
    // A final block that counts more than seven bytes is no protected file.
    const QByteArray badCount = EncryptBytes(QByteArray("abcdefg\x09", 8)).left(8);
    EXPECT_THROW(DecryptBytes(badCount), ECipherException);
}

TEST(KvEncryptionFile, ReadsTheCfgNameOfAFile) {
    const struct {
        const char* Name;
        const char* Expected;
    } names[] = {
        {"/a/VersionInfo.xml", "/a/VersionInfo.cfg"},
        {"/a/VersionInfo", "/a/VersionInfo.cfg"},
        {"/a.b/Settings.cfgz", "/a.b/Settings.cfg"},
        {"/a/SYSRES_X.cfg", "/a/SYSRES_X.cfg"},
    };
    for (const auto& n : names) {
        // The extension is replaced by .cfg, or .cfg is added when there is none. Only the file
        // name's suffix changes, not the dot in the folder a.b.
        EXPECT_EQ(ProtectedFileName(QString::fromLatin1(n.Name)), QString::fromLatin1(n.Expected));
    }

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("Settings.cfg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Only Settings.cfg exists. ReadProtectedFile is given the .xml name and reads the .cfg file
    // beside it.
    file.write(EncryptBytes("<Settings/>"));
    file.close();
    EXPECT_EQ(ReadProtectedFile(dir.filePath(QStringLiteral("Settings.xml"))),
              QByteArray("<Settings/>"));
    // A missing .cfg file behind the name is an I/O error, not a cipher error.
    EXPECT_THROW(ReadProtectedFile(dir.filePath(QStringLiteral("Missing.xml"))), EInOutError);
}

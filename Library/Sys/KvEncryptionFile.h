#pragma once

// Protected configuration files: XML documents stored enciphered with DES in ECB mode, in the
// block layout of the LockBox stream cipher (whole blocks, then one final block whose last
// byte counts the plain bytes in it). The key is derived from a stored key string through
// LockBox's LMD digest unless a caller passes one.

#include "KvExceptions.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace Kv {

// A protected file that cannot be deciphered.
KV_DECLARE_EXCEPTION(ECipherException, Exception);

using TKvDesKey = std::array<std::uint8_t, 8>;

// The process-wide key of protected files.
class TKvKey64 {
public:
    static TKvKey64& Instance();

    const TKvDesKey& Key() const { return FKey; }
    void SetKey(const TKvDesKey& key) { FKey = key; }

    // The key the stored key string gives.
    static TKvDesKey DefaultKey();

private:
    TKvKey64();

    TKvDesKey FKey;
};

// LockBox's LMD message digest of some bytes: `size` bytes, at most 256.
QByteArray LmdDigest(const QByteArray& data, int size);

// Deciphers a protected stream from its current position to its end into `target`. Raises
// ECipherException "Invalid file format" for a stream shorter than one block or a final block
// that counts more than seven bytes; a trailing partial block is ignored.
void DecryptStream(QIODevice& source, QIODevice& target,
                   const std::optional<TKvDesKey>& key = std::nullopt);
// Enciphers `source` from its current position to its end into `target`.
void EncryptStream(QIODevice& source, QIODevice& target,
                   const std::optional<TKvDesKey>& key = std::nullopt);

QByteArray DecryptBytes(const QByteArray& cipherText,
                        const std::optional<TKvDesKey>& key = std::nullopt);
QByteArray EncryptBytes(const QByteArray& plainText,
                        const std::optional<TKvDesKey>& key = std::nullopt);

// The name a reader of a protected file opens: the extension replaced by ".cfg".
QString ProtectedFileName(const QString& fileName);
// Reads and deciphers a protected file (its ".cfg" name). Raises EInOutError when it cannot
// be read and ECipherException when it cannot be deciphered.
QByteArray ReadProtectedFile(const QString& fileName,
                             const std::optional<TKvDesKey>& key = std::nullopt);

// One step of a settings path: an element name and the attributes the element must carry to
// match.
class TKvNodeDescription {
public:
    using TAttributes = QList<std::pair<QString, QString>>;

    // A plain name converts implicitly, so a list of names is a path.
    TKvNodeDescription(QString name = {}, TAttributes attributes = {})
        : FName(std::move(name)), FAttributes(std::move(attributes)) {}

    const QString& Name() const noexcept { return FName; }
    const TAttributes& Attributes() const noexcept { return FAttributes; }

private:
    QString FName;
    TAttributes FAttributes;
};

using TKvNodeDescriptions = QList<TKvNodeDescription>;

}  // namespace Kv

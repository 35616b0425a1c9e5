#pragma once

// The user's certificate store: a folder with the personal certificates and their private keys
// (My/), trusted roots added by the user (Root/, besides the system's trust anchors),
// intermediate certificates (CA/) and revocation lists (CRL/). A missing folder is an empty
// one. Certificates are PEM or DER, one or more per file.

#include "KvCertificate.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace Kv {

// Asks for the password of a protected private key; the window and the command-line tool
// implement it. No value means the user declined.
class IKvKeyPasswordPrompt {
public:
    virtual ~IKvKeyPasswordPrompt() = default;
    virtual std::optional<QString> KeyPassword(const TKvCertificate& certificate,
                                               bool previousWasWrong) = 0;
};

// A loaded private key, only good for handing to the signature unit.
class TKvPrivateKey {
public:
    struct TData;

    TKvPrivateKey() = default;
    explicit TKvPrivateKey(std::shared_ptr<const TData> data) : FData(std::move(data)) {}

    bool IsNull() const noexcept { return !FData; }
    const TData* Data() const noexcept { return FData.get(); }

private:
    std::shared_ptr<const TData> FData;
};

class TKvCertificateStore {
public:
    struct TTrust;

    // `folder` is the store's own folder (the one holding My/, Root/, CA/, CRL/).
    explicit TKvCertificateStore(QString folder);
    ~TKvCertificateStore();
    TKvCertificateStore(const TKvCertificateStore&);
    TKvCertificateStore& operator=(const TKvCertificateStore&);

    // Certificates/ in the user configuration folder.
    static QString DefaultFolder();

    const QString& Folder() const noexcept { return FFolder; }
    QString PersonalFolder() const;
    QString RootFolder() const;
    QString IntermediateFolder() const;
    QString CrlFolder() const;

    // The personal certificates that have a private key beside them. Raises EInOutError when
    // My/ exists but cannot be listed.
    QList<TKvCertificate> PersonalCertificates() const;
    QList<TKvCertificate> TrustedRoots() const;
    QList<TKvCertificate> Intermediates() const;

    // Puts the certificate and key of a PKCS #12 file into My/ (the key under the file's
    // password, readable by the user alone) and its CA certificates other than self-signed
    // ones into CA/; roots are never trusted by import. Returns the personal certificate.
    TKvCertificate ImportPkcs12(const QString& fileName, const QString& password);
    // The same from the file's bytes.
    TKvCertificate ImportPkcs12Data(const QByteArray& data, const QString& password);

    // The private key of a personal certificate, asking `prompt` for its password when the
    // key is protected. Raises EKvUserAbort when the user declines, EKvCryptoError otherwise.
    TKvPrivateKey PrivateKey(const TKvCertificate& certificate, IKvKeyPasswordPrompt* prompt) const;

    // Trust anchors, intermediates and revocation lists, loaded once and shared by the
    // copies of this store object.
    const TTrust& Trust() const;

private:
    struct TTrustCache {
        std::shared_ptr<TTrust> Trust;
    };

    QString KeyFileOf(const TKvCertificate& certificate) const;

    QString FFolder;
    std::shared_ptr<TTrustCache> FTrustCache;
};

}  // namespace Kv

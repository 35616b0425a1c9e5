/*
 * Keeps the user's certificate store on disk and builds from it the trust data that chain checks
 * use. Reading goes through FilesOf and ReadAll into CertificatesFromBytes, so a missing folder or
 * an unreadable file reads as empty. A personal certificate counts only when a ".key" file with
 * the same base name sits beside it. ImportPkcs12Data writes a container's key, certificate and
 * issuers through WritePrivateFile and then drops the cached TTrust. Trust() rebuilds that cache
 * on its next call, and FTrustCache shares it among all copies of the store.
 */
#include "KvCertificateStore.h"

#include "KvCryptoHandles.h"
#include "KvDebugConst.h"
#include "KvFileErrors.h"
#include "KvVersion.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/provider.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kv {

using namespace Crypto;

namespace {

// Only the personal folder is filtered by these suffixes; the other folders are read whole, every
// file in them.
const QStringList kCertificateFilters = {QStringLiteral("*.pem"), QStringLiteral("*.crt"),
                                         QStringLiteral("*.cer"), QStringLiteral("*.der")};
const QString kKeySuffix = QStringLiteral(".key");
// Number of times PrivateKey asks for the password of an encrypted key before it gives up.
constexpr int kMaxPasswordAttempts = 3;

// A file that cannot be opened gives an empty array, so callers cannot tell it apart from an empty
// file.
QByteArray ReadAll(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// Every file of a store folder that may hold certificates or lists; a missing folder is empty.
QStringList FilesOf(const QString& folder, const QStringList& filters = {}) {
    QStringList result;
    // Entries come sorted by name, so the first match in KeyFileOf and the order of the lists are
    // stable.
    const QDir dir(folder);
    for (const QFileInfo& info :
         dir.entryInfoList(filters, QDir::Files | QDir::Readable, QDir::Name)) {
        result.append(info.filePath());
    }
    return result;
}

QList<TKvCertificate> CertificatesOfFolder(const QString& folder) {
    QList<TKvCertificate> result;
    for (const QString& file : FilesOf(folder)) {
        // Key files sit in the same folders as certificates and are skipped so their PEM is not
        // parsed as certificates.
        if (!file.endsWith(kKeySuffix)) {
            result.append(CertificatesFromBytes(ReadAll(file)));
        }
    }
    return result;
}

// Text holding a PEM header is read as PEM blocks; anything else is read as DER lists placed one
// after another, and reading stops at the first entry that does not parse.
void AddCrls(X509_STORE* store, const QByteArray& bytes) {
    if (bytes.contains("-----BEGIN")) {
        TBio bio = MemoryBio(bytes);
        while (X509_CRL* crl = PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr)) {
            X509_STORE_add_crl(store, crl);
            X509_CRL_free(crl);
        }
    } else {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
        const unsigned char* end = p + bytes.size();
        while (p < end) {
            // d2i moves p past the list it parsed, so the next iteration starts at the following
            // list.
            TX509Crl crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(end - p)));
            if (!crl) {
                break;
            }
            X509_STORE_add_crl(store, crl.get());
        }
    }
    // The loop ends on a failed read, which leaves an error on OpenSSL's queue; it is cleared so
    // later checks do not see it.
    ERR_clear_error();
}

// Writes a file that only its owner may read, whole or not at all.
void WritePrivateFile(const QString& fileName, const QByteArray& bytes) {
    // The temporary file lives beside the target, so the final rename stays inside one folder and
    // replaces the target in a single step.
    const QString temporary = fileName + QStringLiteral(".part");
    const QByteArray path = QFile::encodeName(temporary);
    ::unlink(path.constData());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        RaiseFileError(TKvFileAction::faCreate, fileName, errno, QStringLiteral("open"));
    }
    qsizetype written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        // A write that returns zero bytes is treated as EIO, which keeps the loop from spinning
        // forever.
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        written += n;
    }
    // Syncing before the rename means the name never points at a file whose contents are not yet
    // on disk.
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    ::close(fd);
    if (error == 0 && ::rename(path.constData(), QFile::encodeName(fileName).constData()) != 0) {
        error = errno;
    }
    // On any failure the partial file is removed and the target keeps its previous contents.
    if (error != 0) {
        ::unlink(path.constData());
        RaiseFileError(TKvFileAction::faWrite, fileName, error, QStringLiteral("write"));
    }
}

void MakeFolder(const QString& folder, QFile::Permissions permissions) {
    if (!QDir().mkpath(folder)) {
        // mkpath keeps no cause; the folder's own creation, tried again, tells it.
        const int error =
            ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 ? 0 : errno;
        if (error != 0 && error != EEXIST) {
            RaiseFileError(TKvFileAction::faCreateFolder, folder, error, QStringLiteral("mkdir"));
        }
    }
    QFile::setPermissions(folder, permissions);
}

// Returns a null key for a wrong password or damaged PEM, with OpenSSL's error queue emptied.
TPKey ReadKey(const QByteArray& pem, const QByteArray& password) {
    TBio bio = MemoryBio(pem);
    // With no callback OpenSSL takes the last argument as the password itself.
    TPKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr,
                                      const_cast<char*>(password.constData())));
    ERR_clear_error();
    return key;
}

}  // namespace

TKvCertificateStore::TKvCertificateStore(QString folder)
    : FFolder(std::move(folder)), FTrustCache(std::make_shared<TTrustCache>()) {}
TKvCertificateStore::~TKvCertificateStore() = default;
TKvCertificateStore::TKvCertificateStore(const TKvCertificateStore&) = default;
TKvCertificateStore& TKvCertificateStore::operator=(const TKvCertificateStore&) = default;

QString TKvCertificateStore::DefaultFolder() {
    return UserConfigurationFolder() + QStringLiteral("Certificates");
}

QString TKvCertificateStore::PersonalFolder() const {
    return FFolder + QStringLiteral("/My");
}

QString TKvCertificateStore::RootFolder() const {
    return FFolder + QStringLiteral("/Root");
}

QString TKvCertificateStore::IntermediateFolder() const {
    return FFolder + QStringLiteral("/CA");
}

QString TKvCertificateStore::CrlFolder() const {
    return FFolder + QStringLiteral("/CRL");
}

QList<TKvCertificate> TKvCertificateStore::PersonalCertificates() const {
    const QFileInfo folder(PersonalFolder());
    // A missing folder is simply empty; an existing one must also be searchable, since its files
    // cannot be listed without that.
    if (folder.exists() && !(folder.isDir() && folder.isReadable() && folder.isExecutable())) {
        throw EInOutError(
            QStringLiteral("Папка личных сертификатов \"%1\" недоступна").arg(PersonalFolder()));
    }
    QList<TKvCertificate> result;
    for (const QString& file : FilesOf(PersonalFolder(), kCertificateFilters)) {
        // For example, "My/AB12.pem" pairs with "My/AB12.key"; completeBaseName drops only the
        // last suffix, so "a.b.pem" pairs with "a.b.key".
        const QString keyFile = QFileInfo(file).path() + QLatin1Char('/') +
                                QFileInfo(file).completeBaseName() + kKeySuffix;
        if (!QFileInfo::exists(keyFile)) {
            continue;
        }
        const QList<TKvCertificate> certificates = CertificatesFromBytes(ReadAll(file));
        // Only the first certificate of each file counts, and a certificate found in two files is
        // listed once.
        if (!certificates.isEmpty() && !result.contains(certificates.first())) {
            result.append(certificates.first());
        }
    }
    return result;
}

QList<TKvCertificate> TKvCertificateStore::TrustedRoots() const {
    return CertificatesOfFolder(RootFolder());
}

QList<TKvCertificate> TKvCertificateStore::Intermediates() const {
    return CertificatesOfFolder(IntermediateFolder());
}

TKvCertificate TKvCertificateStore::ImportPkcs12(const QString& fileName, const QString& password) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        RaiseStreamError(TKvFileAction::faOpen, file);
    }
    return ImportPkcs12Data(file.readAll(), password);
}

TKvCertificate TKvCertificateStore::ImportPkcs12Data(const QByteArray& data,
                                                     const QString& password) {
    const QByteArray pass = password.toUtf8();
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    STACK_OF(X509)* rawCa = nullptr;
    bool parsed = false;
    // Files from older authorities use ciphers that only the legacy provider has; it is
    // loaded for the one parse that needs it.
    TOwned<OSSL_PROVIDER, OSSL_PROVIDER_unload> legacy;
    // The first attempt uses the default providers and the second uses the legacy one; if legacy
    // cannot be loaded, the loop stops with parsed still false.
    for (int attempt = 0; attempt < 2 && !parsed; ++attempt) {
        if (attempt == 1) {
            legacy.reset(OSSL_PROVIDER_try_load(nullptr, "legacy", 1));
            if (!legacy) {
                break;
            }
        }
        // Each attempt reads from a fresh BIO, because the previous parse consumed the one it
        // used.
        TBio bio = MemoryBio(data);
        TPkcs12 p12(d2i_PKCS12_bio(bio.get(), nullptr));
        // Data that is not a container raises at once; the legacy provider is only tried when the
        // parse itself fails.
        if (!p12) {
            Raise(QStringLiteral("Файл не является контейнером PKCS #12"));
        }
        parsed = PKCS12_parse(p12.get(), pass.constData(), &rawKey, &rawCert, &rawCa) == 1;
    }
    if (!parsed) {
        Raise(QStringLiteral("Неверный пароль контейнера PKCS #12 или контейнер повреждён"));
    }
    // The parse outputs are owned by the wrappers only from here on, after the retry loop has
    // finished.
    TPKey key(rawKey);
    TX509 cert(rawCert);
    TX509Stack ca(rawCa);
    if (!key || !cert) {
        Raise(QStringLiteral("В контейнере PKCS #12 нет сертификата с закрытым ключом"));
    }
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        Raise(QStringLiteral("Закрытый ключ контейнера PKCS #12 не подходит к сертификату"));
    }

    TBio keyPem(BIO_new(BIO_s_mem()));
    // An empty password writes the key unencrypted; PrivateKey then finds no "ENCRYPTED" in the
    // PEM and does not prompt.
    const EVP_CIPHER* cipher = pass.isEmpty() ? nullptr : EVP_aes_256_cbc();
    if (!keyPem ||
        PEM_write_bio_PKCS8PrivateKey(keyPem.get(), key.get(), cipher, nullptr, 0, nullptr,
                                      const_cast<char*>(pass.constData())) != 1) {
        Raise(QStringLiteral("Не удалось записать закрытый ключ"));
    }

    const TKvCertificate personal = Wrap(std::move(cert));
    MakeFolder(FFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    MakeFolder(PersonalFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Files are named by thumbprint, so importing the same certificate again replaces its files
    // instead of adding new ones.
    const QString base = PersonalFolder() + QLatin1Char('/') + personal.Thumbprint();
    // The key goes first: a certificate is listed only once its key is there.
    WritePrivateFile(base + kKeySuffix, BioBytes(keyPem.get()));
    WritePrivateFile(base + QStringLiteral(".pem"), personal.ToPem());

    // sk_X509_value takes no reference of its own, so the up_ref gives the TX509 its own reference
    // to own and free.
    for (int i = 0; ca && i < sk_X509_num(ca.get()); ++i) {
        X509* handle = sk_X509_value(ca.get(), i);
        X509_up_ref(handle);
        const TKvCertificate issuer = Wrap(TX509(handle));
        // Self-issued certificates are skipped, so an import never adds a root, and the personal
        // certificate is not stored a second time in CA/.
        if (issuer.IsSelfIssued() || issuer == personal) {
            continue;
        }
        // The CA folder may be listed by anyone, but each file written into it is still created
        // with mode 0600.
        MakeFolder(IntermediateFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                             QFile::ExeOther);
        WritePrivateFile(
            IntermediateFolder() + QLatin1Char('/') + issuer.Thumbprint() + QStringLiteral(".pem"),
            issuer.ToPem());
    }
    // Dropping the cache makes the next Trust() call read CA/ again and see the new intermediates.
    FTrustCache->Trust.reset();
    return personal;
}

QString TKvCertificateStore::KeyFileOf(const TKvCertificate& certificate) const {
    // Looks up the certificate by content rather than by file name; the first file, in name order,
    // that has a key beside it wins, and an empty string means none was found.
    for (const QString& file : FilesOf(PersonalFolder(), kCertificateFilters)) {
        const QList<TKvCertificate> certificates = CertificatesFromBytes(ReadAll(file));
        if (!certificates.isEmpty() && certificates.first() == certificate) {
            const QString keyFile = QFileInfo(file).path() + QLatin1Char('/') +
                                    QFileInfo(file).completeBaseName() + kKeySuffix;
            if (QFileInfo::exists(keyFile)) {
                return keyFile;
            }
        }
    }
    return {};
}

TKvPrivateKey TKvCertificateStore::PrivateKey(const TKvCertificate& certificate,
                                              IKvKeyPasswordPrompt* prompt) const {
    const QString keyFile = KeyFileOf(certificate);
    if (keyFile.isEmpty()) {
        throw EKvCryptoError(QStringLiteral("Закрытый ключ сертификата \"%1\" не найден")
                                 .arg(certificate.SimpleName()));
    }
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly)) {
        throw EKvCryptoError(
            QStringLiteral("Не удалось прочитать закрытый ключ \"%1\"").arg(keyFile));
    }
    const QByteArray pem = file.readAll();

    TPKey key;
    if (!pem.contains("ENCRYPTED")) {
        key = ReadKey(pem, QByteArray());
    } else {
        // Every prompt after the first is told the previous password was wrong; a null prompt
        // counts as declining. Three wrong passwords end in EKvCryptoError.
        for (int attempt = 0; attempt < kMaxPasswordAttempts && !key; ++attempt) {
            const std::optional<QString> password =
                prompt ? prompt->KeyPassword(certificate, attempt > 0) : std::nullopt;
            if (!password) {
                throw EKvUserAbort(QString());
            }
            key = ReadKey(pem, password->toUtf8());
        }
        if (!key) {
            throw EKvCryptoError(QStringLiteral("Неверный пароль закрытого ключа"));
        }
    }
    // Only an unencrypted key that fails to parse reaches this line.
    if (!key) {
        Raise(QStringLiteral("Закрытый ключ \"%1\" повреждён").arg(keyFile));
    }
    // Refuses a key file that does not belong to this certificate, even though it sits under the
    // certificate's name.
    if (X509_check_private_key(Handle(certificate), key.get()) != 1) {
        Raise(QStringLiteral("Закрытый ключ \"%1\" не подходит к сертификату").arg(keyFile));
    }
    auto data = std::make_shared<TKvPrivateKey::TData>();
    data->Handle = std::move(key);
    return TKvPrivateKey(std::move(data));
}

const TKvCertificateStore::TTrust& TKvCertificateStore::Trust() const {
    if (FTrustCache->Trust) {
        return *FTrustCache->Trust;
    }
    auto trust = std::make_shared<TTrust>();
    trust->Store.reset(X509_STORE_new());
    if (!trust->Store) {
        Raise(QStringLiteral("Недостаточно памяти"));
    }
    // The system's default trust anchors come first, then the roots from Root/, then every list
    // found in CRL/.
    X509_STORE_set_default_paths(trust->Store.get());
    for (const TKvCertificate& root : TrustedRoots()) {
        X509_STORE_add_cert(trust->Store.get(), Handle(root));
    }
    for (const QString& file : FilesOf(CrlFolder())) {
        AddCrls(trust->Store.get(), ReadAll(file));
    }
    // Clears whatever errors the additions above left on OpenSSL's queue.
    ERR_clear_error();
    // The intermediates are read once with the rest of the cache; later changes to CA/ show only
    // after a reset.
    trust->Intermediates = Intermediates();
    FTrustCache->Trust = std::move(trust);
    return *FTrustCache->Trust;
}

}  // namespace Kv

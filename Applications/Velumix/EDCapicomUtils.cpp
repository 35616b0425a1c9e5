/*
 * Lets the program choose a signing certificate from the user's personal store, sign its content
 * into Base64 text and check stored signatures, using the certificate store, chain and signed-data
 * classes. Signing and checking both read the content through OpenContent, so both see the same
 * bytes: a set content stream, wrapped by TKvAnsiUtf16Device, or else the UTF-16LE memory of the
 * Content text. Signing needs SetCreateCertificate first and puts its result in Signature.
 * Checking hashes the content once for all signatures, verifies every signer, then judges each
 * signer's certificate chain through IsCertificateValid.
 */
#include "EDCapicomUtils.h"

#include "EDConst.h"

#include "KvAnsiUtf16Device.h"
#include "KvCertificateChain.h"
#include "KvDebugConst.h"
#include "KvSignedData.h"

#include <QBuffer>

#include <optional>
#include <vector>

namespace Velumix {

using namespace Kv;

namespace {

// Process-wide defaults that each constructor copies. Changing them later does not reach wrappers
// already built. The pointers are never deleted here.
IEDCertificateUi* GDefaultCertificateUi = nullptr;
IKvKeyPasswordPrompt* GDefaultKeyPasswordPrompt = nullptr;

// References to the shared texts, so the messages thrown below are the same ones the rest of the
// program shows.
const QString& kNoPersonalStore = EDConst::NoPersonalStore;
const QString& kEmptyPersonalStore = EDConst::EmptyPersonalStore;
const QString& kChosenCertificateInvalid = EDConst::ChosenCertificateInvalid;
const QString& kKeyNotForSigning = EDConst::KeyNotForSigning;

// Checking a signature: trusted root, signature validity, offline revocation, complete chain;
// not time validity, so a certificate that expired after signing still counts.
constexpr unsigned kSignatureChecks =
    ccTrustedRoot | ccSignatureValidity | ccOfflineRevocation | ccCompleteChain;
// Choosing a certificate to sign with: every offline check, now.
constexpr unsigned kSelectionChecks = ccTrustedRoot | ccTimeValidity | ccSignatureValidity |
                                      ccOfflineRevocation | ccCompleteChain | ccNameConstraints |
                                      ccBasicConstraints | ccNestedValidity;
// Pins both flag combinations to fixed values, so a change to the cc flag definitions stops the
// build instead of silently changing which checks run.
static_assert(kSignatureChecks == 0x35 && kSelectionChecks == 0x1F7);

// Base64 in lines of 64 characters ending in CR LF, as signatures have always been stored.
QString ToBase64Lines(const QByteArray& der) {
    const QByteArray base64 = der.toBase64();
    QString result;
    // Room for the text plus a CR LF per 64 characters (size/32 is 2 per 64), and 2 more for a
    // short last line. For example, 100 Base64 characters make 2 lines and need 104; this reserves
    // 105.
    result.reserve(base64.size() + base64.size() / 32 + 2);
    // Every line, including a short last one, ends in CR LF. Empty DER gives an empty string with
    // no line break.
    for (qsizetype i = 0; i < base64.size(); i += 64) {
        result += QLatin1String(base64.mid(i, 64));
        result += QLatin1String("\r\n");
    }
    return result;
}

QString MessageOf(const std::exception& e) {
    // Kv exceptions carry a QString message. Other standard exceptions only give what(), which is
    // read as local 8-bit text.
    if (const auto* ours = dynamic_cast<const Kv::Exception*>(&e)) {
        return ours->Message();
    }
    return QString::fromLocal8Bit(e.what());
}

}  // namespace

TEDCapicomWrapper::TEDCapicomWrapper()
    : TEDCapicomWrapper(TKvCertificateStore(TKvCertificateStore::DefaultFolder())) {}

TEDCapicomWrapper::TEDCapicomWrapper(TKvCertificateStore store)
    : FStore(std::move(store)),
      FCertificateUi(GDefaultCertificateUi),
      FKeyPasswordPrompt(GDefaultKeyPasswordPrompt) {}

TEDCapicomWrapper::~TEDCapicomWrapper() = default;

// Works on a fresh store in the default folder, not on any wrapper's store. Any exception of any
// type while listing personal certificates counts as the library missing.
bool TEDCapicomWrapper::CapicomLibraryExists() {
    try {
        TKvCertificateStore(TKvCertificateStore::DefaultFolder()).PersonalCertificates();
        return true;
    } catch (...) {
        return false;
    }
}

// Affects only wrappers constructed after this call.
void TEDCapicomWrapper::SetDefaultCertificateUi(IEDCertificateUi* ui) {
    GDefaultCertificateUi = ui;
}

void TEDCapicomWrapper::SetDefaultKeyPasswordPrompt(IKvKeyPasswordPrompt* prompt) {
    GDefaultKeyPasswordPrompt = prompt;
}

std::unique_ptr<QIODevice> TEDCapicomWrapper::OpenContent() {
    // A set stream takes precedence over Content. A seekable stream is rewound, so signing after a
    // check, or checking twice, reads it whole each time. A sequential stream is read from
    // wherever it stands.
    if (FContentStream) {
        if (!FContentStream->isSequential()) {
            FContentStream->seek(0);
        }
        // The caller keeps ownership of the stream. The returned device holds a reference to it,
        // so the stream must outlive that device.
        return std::make_unique<TKvAnsiUtf16Device>(*FContentStream);
    }
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the text's memory is its UTF-16LE bytes");
    auto buffer = std::make_unique<QBuffer>();
    // fromRawData does not copy, so the buffer reads FContent's memory directly and FContent must
    // not change while the device is in use. The size is characters times two, so "ab" gives 4
    // bytes.
    buffer->setData(QByteArray::fromRawData(reinterpret_cast<const char*>(FContent.utf16()),
                                            FContent.size() * 2));
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

TKvCertificate TEDCapicomWrapper::SelectCertificate(const QString& Title,
                                                    const QString& DisplayString) {
    QList<TKvCertificate> personal;
    try {
        // Any failure to list the store is replaced by the single no-store message.
        personal = FStore.PersonalCertificates();
    } catch (const std::exception&) {
        throw EKvCustomException(kNoPersonalStore);
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<TKvCertificate> candidates;
    for (const TKvCertificate& certificate : personal) {
        // Only certificates that allow digital signatures and are inside their validity period now
        // (in UTC) are offered. The full chain checks come after the choice, and only for the
        // chosen one.
        if (certificate.IsDigitalSignatureEnabled() && certificate.IsTimeValid(now)) {
            candidates.append(certificate);
        }
    }
    if (candidates.isEmpty()) {
        throw EKvCustomException(kEmptyPersonalStore);
    }

    TKvCertificate chosen;
    try {
        // Having no UI installed, the UI returning nothing, or the UI throwing all give a null
        // certificate. That null is returned as a cancel, not an error.
        if (FCertificateUi) {
            chosen = FCertificateUi->ChooseCertificate(Title, DisplayString, candidates)
                         .value_or(TKvCertificate());
        }
    } catch (const std::exception&) {
        chosen = TKvCertificate();
    }

    // The chosen certificate gets the full selection check set. kNoDate means no explicit time is
    // passed to the chain.
    if (!chosen.IsNull() && !IsCertificateValid(chosen, cmSelection, kNoDate)) {
        throw EKvCustomException(kChosenCertificateInvalid);
    }
    return chosen;
}

bool TEDCapicomWrapper::CreateSignature(QString& CreateMsg, TDateTime& CreateDateTime) {
    // Cleared first, so a true result always leaves it empty.
    CreateMsg.clear();
    // These two failures throw out of the method instead of returning false.
    if (FCreateCertificate.IsNull()) {
        throw EInvalidOperation(QStringLiteral("Не выбран сертификат для подписи"));
    }
    if (!FCreateCertificate.IsDigitalSignatureEnabled()) {
        throw EEDInvalidCertificateError(kKeyNotForSigning);
    }
    try {
        // Getting the key may ask for a password through FKeyPasswordPrompt. If the user declines,
        // the resulting EKvUserAbort is rethrown below instead of becoming false.
        const TKvPrivateKey key = FStore.PrivateKey(FCreateCertificate, FKeyPasswordPrompt);
        // The time is taken once the key is at hand: a password prompt may have waited.
        FSignDate = Now();
        CreateDateTime = FSignDate;
        QDateTime signingTime = DateTimeToQDateTime(FSignDate);
        // Milliseconds are dropped before conversion to UTC, so 12:30:05.742 is signed as
        // 12:30:05.000. FSignDate and CreateDateTime keep the unrounded value, and FSignDate is
        // already updated if signing then fails.
        signingTime = signingTime.addMSecs(-signingTime.time().msec());
        const std::unique_ptr<QIODevice> content = OpenContent();
        // FSignature is replaced only when Sign returns. A failure leaves the previous signature
        // in place.
        FSignature = ToBase64Lines(
            TKvSignedData::Sign(*content, FCreateCertificate, key, signingTime.toUTC()));
        return true;
    } catch (const EKvUserAbort&) {
        throw;
    } catch (const std::exception& e) {
        // Every other failure returns false with its message. Unlike verification messages, no
        // period is appended here.
        CreateMsg = MessageOf(e);
        return false;
    }
}

void TEDCapicomWrapper::VerifySignature(TDateTime VerificationDate, bool& SignIsValid,
                                        bool& CertificateIsValid, QString& VerifyMsg) {
    // VerifySignatures returns one result per input, so first() always exists. It also updates
    // SignDate and VerifyCertificate.
    const TEDSignatureCheck check = VerifySignatures({{FSignature, VerificationDate}}).first();
    SignIsValid = check.SignIsValid;
    CertificateIsValid = check.CertificateIsValid;
    VerifyMsg = check.VerifyMsg;
}

QList<TEDSignatureCheck> TEDCapicomWrapper::VerifySignatures(
    const QList<TEDStoredSignature>& signatures) {
    // Cleared up front, so empty input or a failure never leaves values from an earlier check.
    FSignDate = kNoDate;
    FVerifyCertificate = TKvCertificate();

    // results and decoded are indexed in step with the input. A signature that fails to decode
    // keeps a default result, with both flags false, plus its message.
    QList<TEDSignatureCheck> results(signatures.size());
    std::vector<std::optional<TKvSignedData>> decoded(signatures.size());
    QStringList algorithms;
    for (qsizetype i = 0; i < signatures.size(); ++i) {
        try {
            TKvSignedData data = TKvSignedData::FromBase64(signatures[i].Signature);
            if (data.SignerCount() == 0) {
                throw EKvCryptoError(QStringLiteral("В подписи нет подписантов"));
            }
            // Builds the union of digest algorithms without duplicates, so each algorithm is
            // hashed once. For example, two signatures using the same algorithm give a one-item
            // list.
            for (const QString& algorithm : data.DigestAlgorithms()) {
                if (!algorithms.contains(algorithm)) {
                    algorithms.append(algorithm);
                }
            }
            decoded[i] = std::move(data);
        } catch (const std::exception& e) {
            results[i].VerifyMsg = MessageOf(e) + QLatin1Char('.');
        }
    }

    // The content is read once, whatever the number of signatures.
    std::optional<TKvContentDigests> digests;
    QString contentError;
    // When nothing decoded, the content is never opened.
    if (!algorithms.isEmpty()) {
        try {
            const std::unique_ptr<QIODevice> content = OpenContent();
            digests = TKvContentDigests::Compute(*content, algorithms);
        } catch (const std::exception& e) {
            // A failure to read the content is reported on every decoded signature below.
            contentError = MessageOf(e);
        }
    }

    for (qsizetype i = 0; i < signatures.size(); ++i) {
        if (!decoded[i]) {
            continue;
        }
        TEDSignatureCheck& result = results[i];
        const TKvSignedData& data = *decoded[i];
        try {
            if (!digests) {
                throw EKvCryptoError(contentError);
            }
            // A signature holds only when every signer in it does: a good last signer must
            // not vouch for a broken one before it.
            const int count = data.SignerCount();
            for (int signer = 0; signer < count; ++signer) {
                try {
                    data.VerifySigner(signer, *digests, &FStore);
                } catch (const EKvCryptoError& e) {
                    // With a single signer its message stands alone. With several, the message is
                    // prefixed by the signer's 1-based position and the count, such as 2 of 3.
                    if (count == 1) {
                        throw;
                    }
                    throw EKvCryptoError(QStringLiteral("Подписант %1 из %2: %3")
                                             .arg(signer + 1)
                                             .arg(count)
                                             .arg(e.Message()));
                }
            }
            // The reported date and certificate come from the last signer. The date stays kNoDate
            // when that signer has no signing time.
            const TKvSigner last = data.Signer(count - 1, &FStore);
            if (last.SigningTime.isValid()) {
                result.SignDate = QDateTimeToDateTime(last.SigningTime);
            }
            result.Certificate = last.Certificate;
            result.SignIsValid = true;
        } catch (const std::exception& e) {
            result.VerifyMsg = MessageOf(e) + QLatin1Char('.');
        }

        // Certificate is set only after every signer verified, so trust is judged only for
        // signatures that match the content. Otherwise CertificateIsValid stays false.
        if (!result.Certificate.IsNull()) {
            // Each signer's certificate is judged at that signer's own time.
            result.CertificateIsValid = true;
            // A missing certificate, a failed chain or an error for any one signer makes the
            // result false. The loop still continues, so every error is appended on its own CR LF
            // line.
            for (int index = 0; index < data.SignerCount(); ++index) {
                try {
                    const TKvSigner signer = data.Signer(index, &FStore);
                    // A signer without a signing time is judged at the date from the stored
                    // record, which may be kNoDate.
                    const TDateTime checkDate =
                        signer.SigningTime.isValid() ? QDateTimeToDateTime(signer.SigningTime)
                                                     : signatures[i].VerificationDate;
                    if (signer.Certificate.IsNull() ||
                        !IsCertificateValid(signer.Certificate, cmSignature, checkDate,
                                            data.Certificates())) {
                        result.CertificateIsValid = false;
                    }
                } catch (const std::exception& e) {
                    result.CertificateIsValid = false;
                    result.VerifyMsg += QStringLiteral("\r\n") + MessageOf(e) + QLatin1Char('.');
                }
            }
        }
    }

    // Describes the last input even when it failed; in that case the date is kNoDate and the
    // certificate is null.
    if (!results.isEmpty()) {
        FSignDate = results.last().SignDate;
        FVerifyCertificate = results.last().Certificate;
    }
    return results;
}

bool TEDCapicomWrapper::DisplayCertificate(const TKvCertificate& certificate) const {
    // Returns false without showing anything when no UI is installed or the certificate is null.
    if (!FCertificateUi || certificate.IsNull()) {
        return false;
    }
    FCertificateUi->DisplayCertificate(certificate);
    return true;
}

bool TEDCapicomWrapper::IsCertificateValid(const TKvCertificate& certificate, TCheckMode mode,
                                           TDateTime date, const QList<TKvCertificate>& helpers) {
    TKvCertificateChain chain(FStore);
    const unsigned checks = mode == cmSignature ? kSignatureChecks : kSelectionChecks;
    // kNoDate maps to a default, invalid QDateTime.
    const QDateTime at = date != kNoDate ? DateTimeToQDateTime(date) : QDateTime();
    if (chain.Build(certificate, checks, at, helpers)) {
        return true;
    }
    // An offline check without a current revocation list cannot say more than "unknown";
    // that alone does not make a certificate invalid.
    const unsigned status = chain.Status();
    return status == csRevocationStatusUnknown ||
           status == (csRevocationStatusUnknown | csOfflineRevocation);
}

}  // namespace Velumix

/*
 * Builds and verifies a certificate's chain with OpenSSL against the store's trust and reports
 * problems as cs bit flags. Build passes the store's intermediates and the caller's helpers as
 * untrusted candidates. Its callback turns each OpenSSL verification error into flags in a
 * TVerifyState, reached through an ex_data slot, and lets verification go on. Build keeps the
 * chain OpenSSL built and every finding, but only the findings that the requested cc checks select
 * decide its result.
 */
#include "KvCertificateChain.h"

#include "KvCryptoHandles.h"

#include <openssl/err.h>

namespace Kv {

using namespace Crypto;

namespace {

struct TVerifyState {
    // Collects the flags from every callback of one verification; it lives on Build's stack for
    // that call only.
    unsigned Status = csNoError;
};

int StateIndex() {
    // Allocated once per process on first use; the same slot is used to store the state and to
    // fetch it.
    static const int index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Maps one OpenSSL error code to the flags it stands for: X509_V_OK gives none, and any code not
// listed counts as csOtherError.
unsigned StatusOfError(int error) {
    switch (error) {
        case X509_V_OK:
            return csNoError;
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return csNotTimeValid;
        case X509_V_ERR_CERT_REVOKED:
            return csRevoked;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        case X509_V_ERR_CA_KEY_TOO_SMALL:
        case X509_V_ERR_CA_MD_TOO_WEAK:
            return csNotSignatureValid;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_CERT_REJECTED:
            return csUntrustedRoot;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_CERT_CHAIN_TOO_LONG:
            return csPartialChain;
        // Whatever keeps a list from answering leaves the status unknown, as an offline check
        // without a current list does.
        case X509_V_ERR_UNABLE_TO_GET_CRL:
        case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
        case X509_V_ERR_CRL_NOT_YET_VALID:
        case X509_V_ERR_CRL_HAS_EXPIRED:
        case X509_V_ERR_CRL_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
        case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
        case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
        case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
        case X509_V_ERR_DIFFERENT_CRL_SCOPE:
        case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION:
            return csRevocationStatusUnknown | csOfflineRevocation;
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        case X509_V_ERR_INVALID_NON_CA:
        case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
            return csInvalidBasicConstraints;
        case X509_V_ERR_PERMITTED_VIOLATION:
        case X509_V_ERR_EXCLUDED_VIOLATION:
        case X509_V_ERR_SUBTREE_MINMAX:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
        case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
            return csInvalidNameConstraints;
        case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
        case X509_V_ERR_INVALID_EXTENSION:
            return csInvalidExtension;
        case X509_V_ERR_INVALID_PURPOSE:
            return csNotValidForUsage;
        default:
            return csOtherError;
    }
}

// The problems each check looks for; the rest always count (see Status()).
unsigned CheckedStatus(unsigned checks) {
    // These count whatever the checks are: checks = ccTimeValidity gives this base mask plus
    // csNotTimeValid.
    unsigned mask = csInvalidBasicConstraints | csInvalidNameConstraints | csInvalidExtension |
                    csNotValidForUsage | csOtherError;
    if (checks & ccTrustedRoot) {
        mask |= csUntrustedRoot;
    }
    if (checks & ccTimeValidity) {
        mask |= csNotTimeValid;
    }
    if (checks & ccSignatureValidity) {
        mask |= csNotSignatureValid;
    }
    if (checks & ccOfflineRevocation) {
        mask |= csRevoked | csRevocationStatusUnknown | csOfflineRevocation;
    }
    if (checks & ccCompleteChain) {
        mask |= csPartialChain;
    }
    return mask;
}

// Collects every problem and lets OpenSSL go on, so that one finding does not hide another.
int CollectProblems(int ok, X509_STORE_CTX* ctx) {
    if (!ok) {
        // ok is 0 only for an error at the current certificate; Build sets the state on this
        // context before verification begins.
        auto* state = static_cast<TVerifyState*>(X509_STORE_CTX_get_ex_data(ctx, StateIndex()));
        state->Status |= StatusOfError(X509_STORE_CTX_get_error(ctx));
    }
    // Returning 1 makes OpenSSL go on, so an expired certificate whose root is also untrusted
    // reports both flags.
    return 1;
}

}  // namespace

TKvCertificateChain::TKvCertificateChain(TKvCertificateStore store) : FStore(std::move(store)) {}

bool TKvCertificateChain::Build(const TKvCertificate& certificate, unsigned checks,
                                const QDateTime& at, const QList<TKvCertificate>& helpers) {
    // Earlier results are cleared first, so a failed Build leaves no chain from a previous call.
    FStatus = FFullStatus = csNoError;
    FCertificates.clear();
    if (certificate.IsNull()) {
        // A null certificate fails with csOtherError in both statuses and no chain.
        FStatus = FFullStatus = csOtherError;
        return false;
    }
    const TKvCertificateStore::TTrust& trust = FStore.Trust();

    TX509Stack untrusted(sk_X509_new_null());
    TX509StoreCtx ctx(X509_STORE_CTX_new());
    if (!untrusted || !ctx) {
        Raise(QStringLiteral("Недостаточно памяти"));
    }
    for (const QList<TKvCertificate>* list : {&trust.Intermediates, &helpers}) {
        for (const TKvCertificate& helper : *list) {
            // Copy takes a reference of the stack's own, leaving the caller's certificates
            // untouched.
            sk_X509_push(untrusted.get(), Copy(helper).release());
        }
    }
    if (X509_STORE_CTX_init(ctx.get(), trust.Store.get(), Handle(certificate), untrusted.get()) !=
        1) {
        Raise(QStringLiteral("Не удалось построить цепочку сертификатов"));
    }
    TVerifyState state;
    X509_STORE_CTX_set_ex_data(ctx.get(), StateIndex(), &state);
    X509_STORE_CTX_set_verify_cb(ctx.get(), CollectProblems);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // CRL_CHECK_ALL checks revocation for every certificate in the chain, not just the end one.
    // When no list is at hand, each check reports the unknown-status flags, which count only under
    // ccOfflineRevocation.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    // An invalid `at` means the current time, in UTC.
    X509_VERIFY_PARAM_set_time(
        param, static_cast<time_t>(
                   (at.isValid() ? at : QDateTime::currentDateTimeUtc()).toSecsSinceEpoch()));

    if (X509_verify_cert(ctx.get()) <= 0 && state.Status == csNoError) {
        // A failure the callback never saw (memory, an internal error).
        state.Status = csOtherError;
    }
    ERR_clear_error();

    // The chain OpenSSL built, end certificate first, when one exists; after a failed verification
    // the partial chain is still kept. Each handle gets its own reference because the context
    // frees its chain.
    if (STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get())) {
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            X509* handle = sk_X509_value(chain, i);
            X509_up_ref(handle);
            FCertificates.append(Wrap(TX509(handle)));
        }
    }
    FFullStatus = state.Status;
    // Example: checks = ccTimeValidity on an expired certificate with no CRL gives FFullStatus =
    // csNotTimeValid | csRevocationStatusUnknown | csOfflineRevocation and FStatus =
    // csNotTimeValid, so Build returns false.
    FStatus = state.Status & CheckedStatus(checks);
    return FStatus == csNoError;
}

}  // namespace Kv

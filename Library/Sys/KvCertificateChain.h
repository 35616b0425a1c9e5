#pragma once

// Builds a certificate's chain up to a trust anchor of the store and checks it offline
// (revocation from the store's lists only), at a given time.

#include "KvCertificate.h"
#include "KvCertificateStore.h"

#include <QDateTime>
#include <QList>

namespace Kv {

// Which conditions a check applies; the values are the ones the signature service's modes
// are written in.
enum TKvCertificateCheck : unsigned {
    ccTrustedRoot = 0x1,
    ccTimeValidity = 0x2,
    ccSignatureValidity = 0x4,
    ccOfflineRevocation = 0x10,
    ccCompleteChain = 0x20,
    ccNameConstraints = 0x40,
    ccBasicConstraints = 0x80,
    // Accepted and not enforced: issuers routinely sign certificates that outlive them, and
    // chain engines stopped reporting it long ago.
    ccNestedValidity = 0x100,
};

// The problems found in a chain, as trust-status flags.
enum TKvChainStatus : unsigned {
    csNoError = 0,
    csNotTimeValid = 0x1,
    csRevoked = 0x4,
    csNotSignatureValid = 0x8,
    csNotValidForUsage = 0x10,
    csUntrustedRoot = 0x20,
    csRevocationStatusUnknown = 0x40,
    csInvalidExtension = 0x100,
    csInvalidBasicConstraints = 0x400,
    csInvalidNameConstraints = 0x800,
    csPartialChain = 0x10000,
    csOfflineRevocation = 0x1000000,
    csOtherError = 0x80000000,
};

class TKvCertificateChain {
public:
    explicit TKvCertificateChain(TKvCertificateStore store);

    // Builds the chain of `certificate` at `at` (now when null), with the store's
    // intermediates and `helpers` (the certificates that came inside a signature). True when
    // none of the `checks` found a problem.
    bool Build(const TKvCertificate& certificate, unsigned checks, const QDateTime& at = {},
               const QList<TKvCertificate>& helpers = {});

    // The problems of the last Build that its checks cover. Basic and name constraints, and
    // critical extensions nobody understands, count whatever the checks: without them any
    // end-entity certificate could issue others.
    unsigned Status() const noexcept { return FStatus; }
    // Every problem the last Build saw, checked or not.
    unsigned FullStatus() const noexcept { return FFullStatus; }
    // The chain from the certificate to its root, as far as it could be built.
    const QList<TKvCertificate>& Certificates() const noexcept { return FCertificates; }

private:
    TKvCertificateStore FStore;
    unsigned FStatus = csNoError;
    unsigned FFullStatus = csNoError;
    QList<TKvCertificate> FCertificates;
};

}  // namespace Kv

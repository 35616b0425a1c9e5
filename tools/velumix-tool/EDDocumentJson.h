#pragma once

// The JSON forms velumix-tool prints: a whole document for "info", the signature checks for
// "verify" and certificates for "certs". Date-times are written as the files write them.

#include "EDCapicomUtils.h"
#include "KvStructuredEDocument.h"

#include <QJsonArray>
#include <QJsonObject>

namespace Velumix {

QJsonObject DocumentToJson(Kv::TKvStructuredEDocument& document);
QJsonArray ExtAttributesToJson(const Kv::TKvStructuredObjectAttributeList& attributes);
// One object per signature: index, valid, trusted, signer, signDate.
QJsonArray SignatureChecksToJson(const Kv::TKvStructuredEDocumentSignatureList& signatures,
                                 const QList<TEDSignatureCheck>& checks);
QJsonObject CertificateToJson(const Kv::TKvCertificate& certificate);

}  // namespace Velumix

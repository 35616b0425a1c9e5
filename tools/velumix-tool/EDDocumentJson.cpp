/*
 * Converts a loaded structured electronic document, its attributes, its signature check results
 * and certificates into Qt JSON values. DocumentToJson builds the header, text digest, extended
 * attributes, access rights, links and signatures in turn. Attributes pass through
 * AttributeToJson, which recurses into collections, and single values go through ValueToJson,
 * which maps each value kind to a JSON type and writes dates as XML date strings.
 * SignatureChecksToJson pairs each check with the stored signature at the same index, so it can
 * fall back on that signature's date.
 */
#include "EDDocumentJson.h"

#include "EDToolFramework.h"
#include "KvStructuredObjectAttribute.h"
#include "KvXmlUtils.h"

namespace Velumix {

using namespace Kv;

namespace {

// Every document and signature date goes through here, so all of them share the XML date text
// format rather than being numbers.
QJsonValue DateTimeToJson(TDateTime value) {
    return DateTimeToXmlStr(value);
}

// Empty and Null both become JSON null. An object value yields its display text only when it
// implements IObjectInfo, and null otherwise; the final return covers any kind not listed.
QJsonValue ValueToJson(const TKvAttributeValue& value) {
    switch (value.Kind()) {
        case TKvValueKind::Empty:
        case TKvValueKind::Null:
            return QJsonValue::Null;
        case TKvValueKind::String:
            return value.AsString();
        case TKvValueKind::Integer:
            return value.AsInteger();
        case TKvValueKind::Float:
            return value.AsFloat();
        case TKvValueKind::DateTime:
            return DateTimeToJson(value.AsDateTime());
        case TKvValueKind::Boolean:
            return value.AsBoolean();
        case TKvValueKind::Object:
            if (const auto info = std::dynamic_pointer_cast<IObjectInfo>(value.AsObject())) {
                return info->GetDisplayText();
            }
            return QJsonValue::Null;
    }
    return QJsonValue::Null;
}

// Every attribute gets name, type and isNull, then exactly one of items (collections,
// recursively), the first account value, or the plain value. The subtype checks that follow are
// independent, so an attribute matching several subtypes gets all of their keys.
QJsonObject AttributeToJson(const TKvStructuredObjectAttribute& attribute) {
    QJsonObject json;
    json.insert(QStringLiteral("name"), attribute.Name());
    json.insert(QStringLiteral("type"), AttributeTypeName(attribute.AttributeType()));
    json.insert(QStringLiteral("isNull"), attribute.IsNull());
    if (const auto* collection = dynamic_cast<const IKvAttributeCollection*>(&attribute)) {
        QJsonArray values;
        const auto& items = collection->Items();
        for (int i = 0; i < items.Count(); ++i) {
            values.append(AttributeToJson(*items.GetItem(i)));
        }
        json.insert(QStringLiteral("items"), values);
    } else if (const auto* account = dynamic_cast<const TKvAccountAttribute*>(&attribute)) {
        // Only the value at index 0 of an account attribute is exported.
        json.insert(QStringLiteral("value"), ValueToJson(account->GetValues(0)));
    } else {
        json.insert(QStringLiteral("value"), ValueToJson(attribute.Value()));
    }
    if (const auto* pick = dynamic_cast<const TKvPickAttribute*>(&attribute)) {
        json.insert(QStringLiteral("pickValues"), QJsonArray::fromStringList(pick->PickValues()));
    }
    if (const auto* object = dynamic_cast<const TKvCustomObjectAttribute*>(&attribute)) {
        json.insert(QStringLiteral("globalId"), object->GlobalID());
    }
    if (const auto* reference = dynamic_cast<const TKvReferenceAttribute*>(&attribute)) {
        json.insert(QStringLiteral("referenceName"), reference->ReferenceName());
        json.insert(QStringLiteral("metadataId"), reference->MetadataID());
    }
    // Reference collections use the same key names as single references, so a reader finds the
    // reference name and metadata id in one place for both.
    if (const auto* references = dynamic_cast<const TKvReferenceCollectionAttribute*>(&attribute)) {
        json.insert(QStringLiteral("referenceName"), references->ReferenceName());
        json.insert(QStringLiteral("metadataId"), references->MetadataID());
    }
    return json;
}

// A record made here but not yet given a type has no name.
QString SignatureTypeText(TKvStructuredSignatureTypeEnum type) {
    // Any other value is written as its number in string form; for example, type 7 becomes "7".
    return type == stAuthenticating || type == stApproving ? SignatureTypeName(type)
                                                           : QString::number(type);
}

// The digest the load took while decoding the text: the text is not read again.
QJsonObject TextToJson(TKvStructuredEDocument& document) {
    QJsonObject json;
    // Cast to double because a JSON number is a double; sizes stay exact up to 2^53 bytes.
    json.insert(QStringLiteral("size"), static_cast<double>(document.TextSize()));
    // toHex gives lowercase hexadecimal, 64 characters for a SHA-256 digest.
    json.insert(QStringLiteral("sha256"), QString::fromLatin1(document.TextSha256().toHex()));
    return json;
}

}  // namespace

// Keeps the list order, with each entry converted exactly as AttributeToJson converts it.
QJsonArray ExtAttributesToJson(const TKvStructuredObjectAttributeList& attributes) {
    QJsonArray json;
    for (int i = 0; i < attributes.Count(); ++i) {
        json.append(AttributeToJson(*attributes.Items(i)));
    }
    return json;
}

// Takes the document by non-const reference because TextToJson needs one.
QJsonObject DocumentToJson(TKvStructuredEDocument& document) {
    const TKvStructuredEDocumentHeader& header = document.EDocumentHeader();
    QJsonObject headerJson;
    headerJson.insert(QStringLiteral("type"), header.ObjectTypeName());
    headerJson.insert(QStringLiteral("name"), header.Name);
    headerJson.insert(QStringLiteral("extension"), header.Extension);
    headerJson.insert(QStringLiteral("modified"), DateTimeToJson(header.Modified));
    headerJson.insert(QStringLiteral("organization"), header.Organization);
    headerJson.insert(QStringLiteral("number"), header.Number);
    headerJson.insert(QStringLiteral("date"), DateTimeToJson(header.Date));
    headerJson.insert(QStringLiteral("globalId"), header.GlobalID);
    headerJson.insert(QStringLiteral("author"), header.Author);
    headerJson.insert(QStringLiteral("note"), header.Note);
    headerJson.insert(QStringLiteral("sourceEDocumentId"), header.SourceEDocumentID);
    headerJson.insert(QStringLiteral("sourceEDocumentVersionNumber"),
                      header.SourceEDocumentVersionNumber);
    headerJson.insert(QStringLiteral("createdInSenderSystem"), header.IsCreatedInSenderSystem);

    QJsonArray rights;
    const auto& accessRights = document.AccessRights();
    for (int i = 0; i < accessRights.Count(); ++i) {
        const auto& right = accessRights.Items(i);
        rights.append(QJsonObject{{QStringLiteral("userName"), right.UserName},
                                  {QStringLiteral("accessType"), right.AccessTypeName()}});
    }
    QJsonArray links;
    const auto& documentLinks = document.Links();
    for (int i = 0; i < documentLinks.Count(); ++i) {
        links.append(QJsonObject{{QStringLiteral("globalId"), documentLinks.Items(i).GlobalID}});
    }
    QJsonArray signatures;
    const auto& documentSignatures = document.Signatures();
    for (int i = 0; i < documentSignatures.Count(); ++i) {
        const auto& signature = documentSignatures.Items(i);
        // The signature comment is looked up by the attribute name "Comment"; a signature without
        // one gets JSON null.
        const TKvStructuredObjectAttribute* comment =
            signature.ExtAttributes().Find(QStringLiteral("Comment"));
        signatures.append(QJsonObject{
            {QStringLiteral("signed"), DateTimeToJson(signature.Signed)},
            {QStringLiteral("certificateIssuedTo"), signature.CertificateIssuedTo},
            {QStringLiteral("cryptoPluginTitle"), signature.CryptoPluginTitle()},
            {QStringLiteral("cryptoPluginName"), signature.CryptoPluginName()},
            {QStringLiteral("cryptoPluginVersion"), signature.CryptoPluginVersion},
            {QStringLiteral("signatureType"), SignatureTypeText(signature.SignatureType)},
            {QStringLiteral("comment"),
             comment ? QJsonValue(comment->Value().AsString()) : QJsonValue(QJsonValue::Null)},
        });
    }

    // QJsonObject keeps its keys sorted, so the order of these inserts does not change the
    // serialized output.
    QJsonObject json;
    json.insert(QStringLiteral("version"), document.Version());
    json.insert(QStringLiteral("metadataId"), document.MetaDataID());
    json.insert(QStringLiteral("metadataVersion"), document.MetaDataVersion());
    json.insert(QStringLiteral("metadataScheme"), document.MetaDataScheme());
    json.insert(QStringLiteral("header"), headerJson);
    json.insert(QStringLiteral("text"), TextToJson(document));
    json.insert(QStringLiteral("extAttributes"), ExtAttributesToJson(document.ExtAttributes()));
    json.insert(QStringLiteral("accessRights"), rights);
    json.insert(QStringLiteral("links"), links);
    json.insert(QStringLiteral("signatures"), signatures);
    return json;
}

// Iterates over the checks, not the signatures. A check whose index has no stored signature falls
// back to kNoDate as its stored date.
QJsonArray SignatureChecksToJson(const TKvStructuredEDocumentSignatureList& signatures,
                                 const QList<TEDSignatureCheck>& checks) {
    QJsonArray json;
    for (qsizetype i = 0; i < checks.size(); ++i) {
        const TEDSignatureCheck& check = checks.at(i);
        const TDateTime stored =
            i < signatures.Count() ? signatures.Items(static_cast<int>(i)).Signed : kNoDate;
        QJsonObject item;
        item.insert(QStringLiteral("index"), static_cast<int>(i));
        item.insert(QStringLiteral("valid"), check.SignIsValid);
        // Trusted needs both a valid signature and a valid certificate. A valid signature on an
        // untrusted certificate gives valid true, trusted false, and the built-in message below
        // when the verifier gave none.
        item.insert(QStringLiteral("trusted"), check.SignIsValid && check.CertificateIsValid);
        item.insert(QStringLiteral("signer"), check.Certificate.IsNull()
                                                  ? QJsonValue(QJsonValue::Null)
                                                  : QJsonValue(check.Certificate.SimpleName()));
        // The date found by the check is preferred, and the stored Signed time is used only when
        // the check has no date.
        item.insert(QStringLiteral("signDate"),
                    DateTimeToJson(check.SignDate != kNoDate ? check.SignDate : stored));
        // The verifier's own message takes precedence over the built-in trust message.
        if (!check.VerifyMsg.isEmpty()) {
            item.insert(QStringLiteral("message"), check.VerifyMsg);
        } else if (check.SignIsValid && !check.CertificateIsValid) {
            item.insert(QStringLiteral("message"),
                        QStringLiteral("Сертификат подписанта не заслуживает доверия: он не ведет "
                                       "к доверенному корневому сертификату, отозван или "
                                       "выдан не удостоверяющим центром."));
        }
        json.append(item);
    }
    return json;
}

// Validity dates are converted to UTC ISO 8601 text, unlike document dates, which use the XML date
// format.
QJsonObject CertificateToJson(const TKvCertificate& certificate) {
    return QJsonObject{
        {QStringLiteral("simpleName"), certificate.SimpleName()},
        {QStringLiteral("subject"), certificate.SubjectName()},
        {QStringLiteral("issuer"), certificate.IssuerName()},
        {QStringLiteral("serialNumber"), certificate.SerialNumber()},
        {QStringLiteral("thumbprint"), certificate.Thumbprint()},
        {QStringLiteral("validFrom"), certificate.ValidFrom().toUTC().toString(Qt::ISODate)},
        {QStringLiteral("validTo"), certificate.ValidTo().toUTC().toString(Qt::ISODate)},
        {QStringLiteral("digitalSignature"), certificate.IsDigitalSignatureEnabled()},
    };
}

}  // namespace Velumix

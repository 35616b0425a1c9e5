#pragma once

// The electronic document: the structured document that the editor creates, opens and saves,
// with the document card in its header and the list of signatures in `DigitalSignatures`.

#include "KvDateTime.h"
#include "KvStructuredObject.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace Kv {

// A parameter outside the values it may take.
KV_DECLARE_EXCEPTION(EKvInvalidParamValue, EKvCustomException);

enum TKvStructuredSignatureTypeEnum : std::int32_t {
    stAuthenticating = 1,
    stApproving = 2,
};

// "Authenticating" and "Approving".
QString SignatureTypeName(TKvStructuredSignatureTypeEnum type);
// Either name in any letter case; any other raises EKvInvalidParamValue.
TKvStructuredSignatureTypeEnum SignatureTypeByName(const QString& name);

// A crypto plugin the documents name: its display title and its identifier.
struct TKvCryptoPlugin {
    const char* Title;
    const char* Name;
};
inline constexpr TKvCryptoPlugin kKnownCryptoPlugins[] = {
    {"Capicom Encryption", "{B1B27433-D685-47F8-8500-CF9525407145}"},
    {"CryptoPro Encryption", "{6F21AC62-2750-4DE2-84C9-AD87F1DA4BA1}"},
    {"Bicrypt Signing", "{918672C1-2E22-484E-A9A4-4BBEFF197FD0}"},
};

// One signature of the document: who signed, when, with what, and the detached signature
// value itself. It covers the embedded file only.
class TKvStructuredEDocumentSignature {
public:
    TKvStructuredEDocumentSignature();
    ~TKvStructuredEDocumentSignature();

    TDateTime Signed = 0;
    QString CertificateIssuedTo;
    QString Data;
    TKvStructuredSignatureTypeEnum SignatureType = TKvStructuredSignatureTypeEnum(0);
    QString CryptoPluginVersion;

    const QString& CryptoPluginName() const { return FCryptoPluginName; }
    const QString& CryptoPluginTitle() const { return FCryptoPluginTitle; }
    // A known plugin (by name or by title, in any letter case) sets both in the table's
    // spelling; an unknown one is kept as both.
    void SetCryptoPluginName(const QString& value);
    void SetCryptoPluginTitle(const QString& value);

    TKvStructuredObjectAttributeList& ExtAttributes() const { return *FExtAttributes; }

    // Raises EKvRestrictedCharacterInString for the first text of the record that XML cannot
    // carry: CertificateIssuedTo, CryptoProvider (the title), Version, then the attributes.
    void Validate() const;

private:
    QString FCryptoPluginName;
    QString FCryptoPluginTitle;
    std::unique_ptr<TKvStructuredObjectAttributeList> FExtAttributes;
};

// The document's signatures, in the order they were made.
class TKvStructuredEDocumentSignatureList {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    TKvStructuredEDocumentSignature& Items(int index) const {
        return *FItems.at(static_cast<std::size_t>(index));
    }
    TKvStructuredEDocumentSignature& Add(std::unique_ptr<TKvStructuredEDocumentSignature> item);
    void Clear() { FItems.clear(); }

    // Reads the children (`DigitalSignature`) of the level the iterator walks; AVersion
    // (the file's format version) decides how the stored values are read. A record that fails
    // ends the load with its error; the records before it stay.
    void Load(const QString& AVersion, TKvSettingsIterator& AIterator);
    void Save(TKvSettingsIterator& AIterator) const;
    // Validate of every record, in list order.
    void Validate() const;

private:
    std::vector<std::unique_ptr<TKvStructuredEDocumentSignature>> FItems;
};

// The document card.
class TKvStructuredEDocumentHeader : public TKvStructuredObjectHeader {
public:
    TKvStructuredObjectType GetObjectType() const override {
        return TKvStructuredObjectType::sotEDocument;
    }
    QString GetGlobalID() const override { return GlobalID; }
    void SetGlobalID(const QString& value) override { GlobalID = value; }
    void Load(TKvSettingsIterator& AIterator) override;
    void Save(TKvSettingsIterator& AIterator) override;
    // Raises EKvRestrictedCharacterInString for the first of Name, Organization, Number,
    // Note, Extension, GlobalID, Author and Type that holds a character XML cannot carry.
    void Validate() override;

    QString Name;
    // The embedded file's extension, upper case, without the point.
    QString Extension;
    // The embedded file's modification time.
    TDateTime Modified = 0;
    QString Organization;
    QString Number;
    TDateTime Date = 0;
    QString GlobalID;
    QString Author;
    QString Note;
    std::int32_t SourceEDocumentID = 0;
    std::int32_t SourceEDocumentVersionNumber = 0;
    bool IsCreatedInSenderSystem = false;
};

class TKvStructuredEDocument : public TKvStructuredObject {
public:
    TKvStructuredEDocument();
    ~TKvStructuredEDocument() override;

    TKvStructuredEDocumentSignatureList& Signatures() const { return *FSignatures; }
    TKvStructuredEDocumentHeader& EDocumentHeader() const;

protected:
    void LoadSections(TKvSettingsIterator& AIterator) override;
    void SaveSections(TKvSettingsIterator& AIterator, bool ANeedSignatures) override;
    void ValidateSections(bool ANeedSignatures) const override;

private:
    std::unique_ptr<TKvStructuredEDocumentSignatureList> FSignatures;
};

}  // namespace Kv

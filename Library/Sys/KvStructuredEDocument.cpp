/*
 * Reads, checks and writes the digital-signature records and the card fields of a structured
 * electronic document through settings iterators. The signature list loads one record from each
 * element child and saves one DigitalSignature group per record. Each record keeps its crypto
 * plug-in name and title paired through the table of known plug-ins, so a title read back on load
 * restores the same pair. The document's section hooks load the DigitalSignatures group when it is
 * present, and on save replace every such group with a single new one.
 */
#include "KvStructuredEDocument.h"

#include "KvAnsiCodePage.h"
#include "KvCoding.h"
#include "KvStructuredObjectAttribute.h"
#include "KvUserSettings.h"
#include "KvXmlUtils.h"

namespace Kv {

namespace {

// Used as the CryptoProvider value of a record that has none; it is the title, not the name,
// because Load passes it to SetCryptoPluginTitle.
const QString kDefaultCryptoProvider = QString::fromLatin1(kKnownCryptoPlugins[0].Title);

// Missing or non-decimal text gives -1: "" gives -1, "12" gives 12, and "0x1F" gives -1 because
// base 10 is forced.
std::int32_t ReadInt32(TKvSettingsIterator& iterator, const QString& name) {
    bool ok = false;
    const int value = iterator.ReadString(name, QString()).toInt(&ok, 10);
    return ok ? value : -1;
}

// The order matters: pairs are collapsed to LF first, so that the last step does not turn "\r\n"
// into "\r\r\n". "a\r\nb\rc\n" becomes "a\r\nb\r\nc\r\n".
QString WithCrLf(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

}  // namespace

QString SignatureTypeName(TKvStructuredSignatureTypeEnum type) {
    switch (type) {
        case stAuthenticating:
            return QStringLiteral("Authenticating");
        case stApproving:
            return QStringLiteral("Approving");
    }
    // Reached only for a value outside the two enumerators.
    return {};
}

// The match ignores case, so "approving" gives stApproving; any other name, the empty one
// included, raises.
TKvStructuredSignatureTypeEnum SignatureTypeByName(const QString& name) {
    for (auto type : {stAuthenticating, stApproving}) {
        if (name.compare(SignatureTypeName(type), Qt::CaseInsensitive) == 0) {
            return type;
        }
    }
    throw EKvInvalidParamValue(QStringLiteral("E_INVALID_SIGNATURE_TYPE_NAME"));
}

// ---- signature ----

TKvStructuredEDocumentSignature::TKvStructuredEDocumentSignature()
    : FExtAttributes(std::make_unique<TKvStructuredObjectAttributeList>()) {}

TKvStructuredEDocumentSignature::~TKvStructuredEDocumentSignature() = default;

// A known plug-in matched without regard to case is stored in the table's spelling together with
// its title; an unknown value becomes both name and title.
void TKvStructuredEDocumentSignature::SetCryptoPluginName(const QString& value) {
    for (const TKvCryptoPlugin& plugin : kKnownCryptoPlugins) {
        if (value.compare(QLatin1String(plugin.Name), Qt::CaseInsensitive) == 0) {
            FCryptoPluginName = QString::fromLatin1(plugin.Name);
            FCryptoPluginTitle = QString::fromLatin1(plugin.Title);
            return;
        }
    }
    FCryptoPluginName = value;
    FCryptoPluginTitle = value;
}

// Mirrors SetCryptoPluginName, matching on the title instead.
void TKvStructuredEDocumentSignature::SetCryptoPluginTitle(const QString& value) {
    for (const TKvCryptoPlugin& plugin : kKnownCryptoPlugins) {
        if (value.compare(QLatin1String(plugin.Title), Qt::CaseInsensitive) == 0) {
            FCryptoPluginName = QString::fromLatin1(plugin.Name);
            FCryptoPluginTitle = QString::fromLatin1(plugin.Title);
            return;
        }
    }
    FCryptoPluginName = value;
    FCryptoPluginTitle = value;
}

TKvStructuredEDocumentSignature& TKvStructuredEDocumentSignatureList::Add(
    std::unique_ptr<TKvStructuredEDocumentSignature> item) {
    // The records are owned through unique_ptr, so the returned reference stays valid when the
    // vector grows, for as long as the list holds the record.
    FItems.push_back(std::move(item));
    return *FItems.back();
}

void TKvStructuredEDocumentSignatureList::Load(const QString& AVersion,
                                               TKvSettingsIterator& AIterator) {
    // A load replaces the list's records. If a record raises (for example an unknown
    // SignatureType), the records added before it stay in the list.
    Clear();
    TKvSettingsIterator* children = &AIterator;
    for (children->First(); !children->Eof(); children->Next()) {
        if (!children->CurrentIsElement()) {
            continue;
        }
        auto record = std::make_unique<TKvStructuredEDocumentSignature>();
        record->Signed =
            XmlStrToDateTime(children->ReadString(QStringLiteral("Signed"), QString()));
        record->CertificateIssuedTo =
            children->ReadString(QStringLiteral("CertificateIssuedTo"), QString());
        record->SetCryptoPluginTitle(
            children->ReadString(QStringLiteral("CryptoProvider"), kDefaultCryptoProvider));
        record->CryptoPluginVersion = children->ReadString(QStringLiteral("Version"), QString());
        record->SignatureType = SignatureTypeByName(children->ReadString(
            QStringLiteral("SignatureType"), QStringLiteral("Authenticating")));
        // A sub-iterator over the current child's content; the Attributes group is optional and is
        // searched only inside this record.
        auto parts = children->GetIterator();
        if (parts->LocateGroup(QStringLiteral("Attributes"))) {
            record->ExtAttributes().Load(*parts->GetIterator());
        }
        // Line breaks are made CR LF before the text and the document's format version are handed
        // to the version helper.
        record->Data = TKvStructuredObjectVersionHelper::GetSignatureContents(
            AVersion, WithCrLf(children->ReadText(QStringLiteral("Data"))));
        Add(std::move(record));
    }
}

// Checks the fields that Save writes as plain strings; Data is left out because Save writes it
// Base64-encoded.
void TKvStructuredEDocumentSignature::Validate() const {
    CheckXmlCharacters(CertificateIssuedTo, QStringLiteral("CertificateIssuedTo"));
    CheckXmlCharacters(FCryptoPluginTitle, QStringLiteral("CryptoProvider"));
    CheckXmlCharacters(CryptoPluginVersion, QStringLiteral("Version"));
    FExtAttributes->Validate();
}

void TKvStructuredEDocumentSignatureList::Validate() const {
    for (const auto& record : FItems) {
        record->Validate();
    }
}

// Does not remove groups already present; SaveSections clears them first. Writing the title under
// CryptoProvider matches the way Load reads it back.
void TKvStructuredEDocumentSignatureList::Save(TKvSettingsIterator& AIterator) const {
    TKvSettingsIterator* children = &AIterator;
    for (const auto& record : FItems) {
        children->AddGroup(QStringLiteral("DigitalSignature"));
        children->WriteString(QStringLiteral("Signed"), DateTimeToXmlStr(record->Signed));
        children->WriteString(QStringLiteral("CertificateIssuedTo"), record->CertificateIssuedTo);
        children->WriteString(QStringLiteral("CryptoProvider"), record->CryptoPluginTitle());
        children->WriteString(QStringLiteral("Version"), record->CryptoPluginVersion);
        children->WriteString(QStringLiteral("SignatureType"),
                              SignatureTypeName(record->SignatureType));
        auto parts = children->GetIterator();
        parts->AddGroup(QStringLiteral("Attributes"));
        record->ExtAttributes().Save(*parts->GetIterator());
        // Data is turned into ANSI code-page bytes and then Base64, so that the stored text holds
        // no raw line breaks or control characters.
        children->WriteText(QStringLiteral("Data"),
                            EncodeBase64(AnsiCodePage::FromString(record->Data)));
    }
}

// ---- header ----

void TKvStructuredEDocumentHeader::Load(TKvSettingsIterator& AIterator) {
    // The base header's fields are read first, from the same iterator.
    TKvStructuredObjectHeader::Load(AIterator);
    auto text = [&AIterator](const char* name) {
        return AIterator.ReadString(QLatin1String(name), QString());
    };
    // Only Name, Organization, Number and Note pass through DecodeMarkedValue; the other text
    // fields are taken as they are read.
    Name = DecodeMarkedValue(text("Name"));
    Extension = text("Extension");
    Modified = XmlStrToDateTime(text("Modified"));
    Organization = DecodeMarkedValue(text("Organization"));
    Number = DecodeMarkedValue(text("Number"));
    Date = XmlStrToDateTime(text("Date"));
    GlobalID = text("GlobalID");
    Author = text("Author");
    Note = DecodeMarkedValue(text("Note"));
    // Absent or non-numeric ids become -1. Save writes them back as decimal text, so -1 survives a
    // round trip.
    SourceEDocumentID = ReadInt32(AIterator, QStringLiteral("SourceEDocumentID"));
    SourceEDocumentVersionNumber =
        ReadInt32(AIterator, QStringLiteral("SourceEDocumentVersionNumber"));
    IsCreatedInSenderSystem = AIterator.ReadBoolean(QStringLiteral("CreatedInSenderSystem"), false);
}

void TKvStructuredEDocumentHeader::Save(TKvSettingsIterator& AIterator) {
    TKvStructuredObjectHeader::Save(AIterator);
    auto write = [&AIterator](const char* name, const QString& value) {
        AIterator.WriteString(QLatin1String(name), value);
    };
    write("Name", Name);
    write("Extension", Extension);
    write("Modified", DateTimeToXmlStr(Modified));
    write("Organization", Organization);
    write("Number", Number);
    write("Date", DateTimeToXmlStr(Date));
    write("GlobalID", GlobalID);
    write("Author", Author);
    write("Note", Note);
    write("SourceEDocumentID", QString::number(SourceEDocumentID));
    write("SourceEDocumentVersionNumber", QString::number(SourceEDocumentVersionNumber));
    write("CreatedInSenderSystem", BoolToXmlStr(IsCreatedInSenderSystem));
}

void TKvStructuredEDocumentHeader::Validate() {
    CheckXmlCharacters(Name, QStringLiteral("Name"));
    CheckXmlCharacters(Organization, QStringLiteral("Organization"));
    CheckXmlCharacters(Number, QStringLiteral("Number"));
    CheckXmlCharacters(Note, QStringLiteral("Note"));
    CheckXmlCharacters(Extension, QStringLiteral("Extension"));
    CheckXmlCharacters(GlobalID, QStringLiteral("GlobalID"));
    CheckXmlCharacters(Author, QStringLiteral("Author"));
    TKvStructuredObjectHeader::Validate();
}

// ---- document ----

TKvStructuredEDocument::TKvStructuredEDocument()
    : FSignatures(std::make_unique<TKvStructuredEDocumentSignatureList>()) {
    // EDocumentHeader depends on this header type; replacing the header through SetHeader with
    // another type makes it raise.
    SetHeader(std::make_unique<TKvStructuredEDocumentHeader>());
}

TKvStructuredEDocument::~TKvStructuredEDocument() = default;

TKvStructuredEDocumentHeader& TKvStructuredEDocument::EDocumentHeader() const {
    auto* header = dynamic_cast<TKvStructuredEDocumentHeader*>(&Header());
    if (header == nullptr) {
        throw EInvalidOperation(QStringLiteral("The document's header is not a document card"));
    }
    return *header;
}

// With no DigitalSignatures group, the signature list is left as it was; it is not cleared.
void TKvStructuredEDocument::LoadSections(TKvSettingsIterator& AIterator) {
    if (AIterator.LocateGroup(QStringLiteral("DigitalSignatures"))) {
        FSignatures->Load(Version(), *AIterator.GetIterator());
    }
}

// Signatures are checked only when they are to be saved.
void TKvStructuredEDocument::ValidateSections(bool ANeedSignatures) const {
    if (ANeedSignatures) {
        FSignatures->Validate();
    }
}

// The loop calls Next only for items it keeps, because DeleteGroup is expected to leave the
// iterator on the item that follows. The group is then always added, and stays empty when
// signatures are not wanted, so the result holds exactly one DigitalSignatures group.
void TKvStructuredEDocument::SaveSections(TKvSettingsIterator& AIterator, bool ANeedSignatures) {
    AIterator.First();
    while (!AIterator.Eof()) {
        if (AIterator.GetGroupName() == QLatin1String("DigitalSignatures")) {
            AIterator.DeleteGroup();
        } else {
            AIterator.Next();
        }
    }
    AIterator.AddGroup(QStringLiteral("DigitalSignatures"));
    if (ANeedSignatures) {
        FSignatures->Save(*AIterator.GetIterator());
    }
}

}  // namespace Kv

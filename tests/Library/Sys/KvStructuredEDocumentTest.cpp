/*
 * Tests loading and saving structured electronic documents held as XML. These carry a header,
 * metadata, extended attributes, access rights, links, digital signatures and a content blob.
 * ExpectSameDocument compares two documents field by field after save-and-load round trips. Other
 * tests load fixtures with CRLF line endings, a single-byte code page, an older file version or
 * marked values, and check what a later save writes. Saves must refuse any text XML cannot carry
 * before the file is touched. Signature type names and crypto plugin names are resolved to
 * canonical spellings.
 */
#include "EsdTestSupport.h"
#include "KvAnsiCodePage.h"
#include "KvCoding.h"
#include "KvStructuredEDocument.h"
#include "KvStructuredObjectAttribute.h"
#include "KvXmlUtils.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace Kv;
using namespace EsdTest;
using Kind = TStructuredObjectAttributeTypeEnum;

namespace {

// Upper-case form of a plugin name. A lower-case name given to SetCryptoPluginName reads back in
// this form.
const QString kCapicomName = QStringLiteral("{B1B27433-D685-47F8-8500-CF9525407145}");
// Plugin name the CRLF fixture's provider title resolves to. CryptoPluginName returns it in this
// upper-case form.
const QString kCryptoProName = QStringLiteral("{6F21AC62-2750-4DE2-84C9-AD87F1DA4BA1}");

// Compares every header field, the metadata, extended attribute names and string values, access
// rights, link IDs and the signature fields. For each signature only the count of extended
// attributes is compared. Version is left out, since a save rewrites it.
void ExpectSameDocument(const TKvStructuredEDocument& a, const TKvStructuredEDocument& b) {
    const TKvStructuredEDocumentHeader& x = a.EDocumentHeader();
    const TKvStructuredEDocumentHeader& y = b.EDocumentHeader();
    EXPECT_EQ(x.ObjectTypeName(), y.ObjectTypeName());
    EXPECT_EQ(x.Name, y.Name);
    EXPECT_EQ(x.Extension, y.Extension);
    EXPECT_EQ(x.Modified, y.Modified);
    EXPECT_EQ(x.Organization, y.Organization);
    EXPECT_EQ(x.Number, y.Number);
    EXPECT_EQ(x.Date, y.Date);
    EXPECT_EQ(x.GlobalID, y.GlobalID);
    EXPECT_EQ(x.Author, y.Author);
    EXPECT_EQ(x.Note, y.Note);
    EXPECT_EQ(x.SourceEDocumentID, y.SourceEDocumentID);
    EXPECT_EQ(x.SourceEDocumentVersionNumber, y.SourceEDocumentVersionNumber);
    EXPECT_EQ(x.IsCreatedInSenderSystem, y.IsCreatedInSenderSystem);
    EXPECT_EQ(a.MetaDataID(), b.MetaDataID());
    EXPECT_EQ(a.MetaDataVersion(), b.MetaDataVersion());
    EXPECT_EQ(a.MetaDataScheme(), b.MetaDataScheme());
    // ASSERT ends the function on a count mismatch, so the indexed loops below never read past the
    // shorter list.
    ASSERT_EQ(a.ExtAttributes().Count(), b.ExtAttributes().Count());
    for (int i = 0; i < a.ExtAttributes().Count(); ++i) {
        EXPECT_EQ(a.ExtAttributes().Items(i)->Name(), b.ExtAttributes().Items(i)->Name());
        EXPECT_EQ(a.ExtAttributes().Items(i)->Value().AsString(),
                  b.ExtAttributes().Items(i)->Value().AsString());
    }
    ASSERT_EQ(a.AccessRights().Count(), b.AccessRights().Count());
    for (int i = 0; i < a.AccessRights().Count(); ++i) {
        EXPECT_EQ(a.AccessRights().Items(i).UserName, b.AccessRights().Items(i).UserName);
        EXPECT_EQ(a.AccessRights().Items(i).AccessType, b.AccessRights().Items(i).AccessType);
    }
    ASSERT_EQ(a.Links().Count(), b.Links().Count());
    for (int i = 0; i < a.Links().Count(); ++i) {
        EXPECT_EQ(a.Links().Items(i).GlobalID, b.Links().Items(i).GlobalID);
    }
    ASSERT_EQ(a.Signatures().Count(), b.Signatures().Count());
    for (int i = 0; i < a.Signatures().Count(); ++i) {
        const TKvStructuredEDocumentSignature& s = a.Signatures().Items(i);
        const TKvStructuredEDocumentSignature& t = b.Signatures().Items(i);
        EXPECT_EQ(s.Signed, t.Signed);
        EXPECT_EQ(s.CertificateIssuedTo, t.CertificateIssuedTo);
        EXPECT_EQ(s.CryptoPluginTitle(), t.CryptoPluginTitle());
        EXPECT_EQ(s.CryptoPluginName(), t.CryptoPluginName());
        EXPECT_EQ(s.CryptoPluginVersion, t.CryptoPluginVersion);
        EXPECT_EQ(s.SignatureType, t.SignatureType);
        EXPECT_EQ(s.Data, t.Data);
        EXPECT_EQ(s.ExtAttributes().Count(), t.ExtAttributes().Count());
    }
    // EXPECT_TRUE on the comparison reports only that the contents differ, without printing the
    // byte arrays.
    EXPECT_TRUE(ContentsOf(a) == ContentsOf(b));
}

// Builds a String-kind attribute with a name and value. The caller takes ownership through the
// returned pointer.
std::unique_ptr<TKvStructuredObjectAttribute> StringAttribute(const QString& name,
                                                              const QString& value) {
    auto attribute =
        TKvStructuredObjectAttribute::Create(TStructuredObjectAttributeTypeEnum::String);
    attribute->SetName(name);
    attribute->SetValue(TKvAttributeValue::FromString(value));
    return attribute;
}

}  // namespace

// Each value tests an encoding path. The Name has quotes, angle brackets and an ampersand to
// escape. The Note has CRLF and a tab. The IDs are negative and the 32-bit maximum. The scheme
// holds markup. The plugin name is lower case. The content is 70000 bytes.
TEST(KvStructuredEDocument, ADocumentSavedAndLoadedAgainIsUnchanged) {
    TKvStructuredEDocument document;
    TKvStructuredEDocumentHeader& header = document.EDocumentHeader();
    header.Name = QStringLiteral("Договор № 7 \"поставка\" <срочно> & всё");
    header.Extension = QStringLiteral("DOCX");
    header.Modified = EncodeDateTime(QDate(2023, 4, 5), QTime(6, 7, 8));
    header.Organization = QStringLiteral("ООО «Ромашка»");
    header.Number = QStringLiteral("7/1");
    header.Date = EncodeDateTime(QDate(2023, 4, 1));
    header.GlobalID = QStringLiteral("{00000000-0000-0000-0000-000000000042}");
    header.Author = QStringLiteral("Иванов");
    header.Note = QStringLiteral("первая\r\nвторая\tтабуляция");
    header.SourceEDocumentID = -5;
    // 2147483647 is the largest 32-bit signed value, so its text form must load back without
    // overflow.
    header.SourceEDocumentVersionNumber = 2147483647;
    header.IsCreatedInSenderSystem = true;
    document.SetMetaDataID(QStringLiteral("{M}"));
    document.SetMetaDataVersion(QStringLiteral("3"));
    // A scheme holding markup and a CRLF must come back exactly, not parsed as part of the
    // document's XML.
    document.SetMetaDataScheme(QStringLiteral("<схема/>\r\n"));
    document.ExtAttributes().Add(StringAttribute(QStringLiteral("Kind"), QStringLiteral("Письмо")));
    document.AccessRights().Add(std::make_unique<TKvStructuredAccessRight>(
        QStringLiteral("u"), TKvStructuredAccessType::atFull));
    document.Links().Add(std::make_unique<TKvStructuredLink>(QStringLiteral("{L}")));
    auto signature = std::make_unique<TKvStructuredEDocumentSignature>();
    signature->Signed = EncodeDateTime(QDate(2023, 4, 6), QTime(10, 0, 1));
    signature->CertificateIssuedTo = QStringLiteral("Иванов Иван Иванович");
    // Set by name in lower case. After loading, the title is derived from the name, as the check
    // below shows.
    signature->SetCryptoPluginName(QStringLiteral("{b1b27433-d685-47f8-8500-cf9525407145}"));
    signature->CryptoPluginVersion = QStringLiteral("2.0.0.3");
    signature->SignatureType = stAuthenticating;
    // Signature data with CRLF and a non-ASCII letter must survive the save's encoding of the Data
    // element.
    signature->Data = QStringLiteral("MIIB\r\nsignature ё");
    signature->ExtAttributes().Add(
        StringAttribute(QStringLiteral("Comment"), QStringLiteral("Согласен")));
    document.Signatures().Add(std::move(signature));
    // 70000 bytes of patterned content, so the contents round trip goes beyond a trivial size.
    SetContentBytes(document, PatternBytes(70000));

    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("doc.esd"));
    ASSERT_TRUE(document.SaveToFile(fileName, true, true));
    TKvStructuredEDocument loaded;
    ASSERT_TRUE(loaded.LoadFromFile(fileName));
    ExpectSameDocument(document, loaded);
    EXPECT_EQ(loaded.Signatures().Items(0).CryptoPluginTitle(),
              QStringLiteral("Capicom Encryption"));

    // A second save of the loaded document gives a file that loads the same again.
    ASSERT_TRUE(loaded.SaveToFile(fileName, true, true));
    // A file written from a loaded document must load equal to the original in-memory document, so
    // a second save loses nothing.
    TKvStructuredEDocument again;
    ASSERT_TRUE(again.LoadFromFile(fileName));
    ExpectSameDocument(document, again);
}

// Every field from a CRLF-terminated fixture must load, including a Note whose CRLF is kept inside
// the value.
TEST(KvStructuredEDocument, AFileWithCrLfLineEndingsLoadsEveryField) {
    TKvStructuredEDocument document;
    ASSERT_TRUE(document.LoadFromFile(FixturePath("crlf.esd")));
    const TKvStructuredEDocumentHeader& header = document.EDocumentHeader();
    EXPECT_EQ(header.ObjectTypeName(), QStringLiteral("Document"));
    EXPECT_EQ(header.Name, QStringLiteral("Договор поставки"));
    EXPECT_EQ(header.Extension, QStringLiteral("TXT"));
    // Expected times go through XmlStrToDateTime, so the +03:00 offset is handled the same way as
    // in the value loaded from the file.
    EXPECT_EQ(header.Modified, XmlStrToDateTime(QStringLiteral("2014-12-18T06:27:07+03:00")));
    EXPECT_EQ(header.Organization, QStringLiteral("ООО \"Ромашка\""));
    EXPECT_EQ(header.Number, QStringLiteral("17/3"));
    EXPECT_EQ(header.Date, XmlStrToDateTime(QStringLiteral("2014-12-17T00:00:00+03:00")));
    EXPECT_EQ(header.GlobalID, QStringLiteral("{A1B2C3D4-0000-0000-0000-000000000001}"));
    EXPECT_EQ(header.Author, QStringLiteral("Иванов И. И."));
    EXPECT_EQ(header.Note, QStringLiteral("Строка 1\r\nСтрока 2"));
    EXPECT_EQ(header.SourceEDocumentID, 12);
    EXPECT_EQ(header.SourceEDocumentVersionNumber, 3);
    EXPECT_TRUE(header.IsCreatedInSenderSystem);
    EXPECT_EQ(document.MetaDataID(), QStringLiteral("{0B9C2D6E-1111-2222-3333-444455556666}"));
    EXPECT_EQ(document.MetaDataVersion(), QStringLiteral("7"));
    EXPECT_EQ(document.MetaDataScheme(), QStringLiteral("Схема"));
    ASSERT_EQ(document.ExtAttributes().Count(), 1);
    EXPECT_EQ(document.ExtAttributes().Items(0)->Value().AsString(), QStringLiteral("Срочно"));
    // Contents come back byte for byte, CRLF included.
    EXPECT_EQ(ContentsOf(document), QStringLiteral("Hello, world!\r\nВторая строка.\r\n").toUtf8());

    ASSERT_EQ(document.Signatures().Count(), 1);
    const TKvStructuredEDocumentSignature& signature = document.Signatures().Items(0);
    EXPECT_EQ(signature.Signed, XmlStrToDateTime(QStringLiteral("2014-12-18T06:27:07+03:00")));
    EXPECT_EQ(signature.CertificateIssuedTo, QStringLiteral("Иванов Иван"));
    EXPECT_EQ(signature.CryptoPluginTitle(), QStringLiteral("CryptoPro Encryption"));
    EXPECT_EQ(signature.CryptoPluginName(), kCryptoProName);
    EXPECT_EQ(signature.CryptoPluginVersion, QStringLiteral("3.6"));
    EXPECT_EQ(signature.SignatureType, stApproving);
    EXPECT_EQ(signature.Data, QStringLiteral("ABC"));
    ASSERT_EQ(signature.ExtAttributes().Count(), 1);
    EXPECT_EQ(signature.ExtAttributes().Items(0)->Name(), QStringLiteral("Comment"));

    // A save writes the signature type as "Approving" and the boolean header flag as "true",
    // whatever spelling was read.
    const QByteArray saved = SaveToBytes(document);
    EXPECT_EQ(
        AttributeOf(saved, QStringLiteral("DigitalSignature"), QStringLiteral("SignatureType")),
        QStringLiteral("Approving"));
    EXPECT_EQ(AttributeOf(saved, QStringLiteral("Header"), QStringLiteral("CreatedInSenderSystem")),
              QStringLiteral("true"));
    TKvStructuredEDocument loaded;
    ASSERT_TRUE(LoadFromBytes(loaded, saved));
    ExpectSameDocument(document, loaded);
}

// The file's code page is kept. Contents holding each byte value 0 to 255 are unchanged, and the
// save writes the windows-1251 declaration with text encoded in that page.
TEST(KvStructuredEDocument, AWindows1251FileKeepsItsEncoding) {
    TKvStructuredEDocument document;
    ASSERT_TRUE(document.LoadFromFile(FixturePath("windows-1251.esd")));
    EXPECT_EQ(document.EDocumentHeader().Name, QStringLiteral("Приказ № 5"));
    EXPECT_EQ(document.EDocumentHeader().Note, QStringLiteral("Ёлка и ёж"));
    QByteArray everyByte(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i) {
        everyByte[i] = static_cast<char>(i);
    }
    EXPECT_EQ(ContentsOf(document), everyByte);

    // Changing one field before saving shows that new text, not only text read from the file, is
    // written in the file's code page.
    document.EDocumentHeader().Number = QStringLiteral("5-бис");
    const QByteArray saved = SaveToBytes(document);
    EXPECT_TRUE(saved.startsWith("<?xml version=\"1.0\" encoding=\"windows-1251\""));
    EXPECT_TRUE(saved.contains(AnsiCodePage::FromString(QStringLiteral("Name=\"Приказ № 5\""))));
    EXPECT_TRUE(saved.contains(AnsiCodePage::FromString(QStringLiteral("Number=\"5-бис\""))));
    TKvStructuredEDocument loaded;
    ASSERT_TRUE(LoadFromBytes(loaded, saved));
    ExpectSameDocument(document, loaded);
}

// In a 1.0 file the signature value is plain text. Signed reads as 0.0, SourceEDocumentID as -1
// and the sender flag as false.
TEST(KvStructuredEDocument, AVersion10FileWithAPlainSignatureValue) {
    TKvStructuredEDocument document;
    ASSERT_TRUE(document.LoadFromFile(FixturePath("version-1.0.esd")));
    EXPECT_EQ(document.Version(), QStringLiteral("1.0"));
    ASSERT_EQ(document.Signatures().Count(), 1);
    const TKvStructuredEDocumentSignature& signature = document.Signatures().Items(0);
    EXPECT_EQ(signature.Data, QStringLiteral("ABC"));
    EXPECT_EQ(signature.Signed, 0.0);
    EXPECT_EQ(signature.CryptoPluginTitle(), QStringLiteral("Capicom Encryption"));
    EXPECT_EQ(signature.CryptoPluginName(), kCapicomName);
    EXPECT_EQ(document.EDocumentHeader().SourceEDocumentID, -1);
    EXPECT_FALSE(document.EDocumentHeader().IsCreatedInSenderSystem);

    const QByteArray saved = SaveToBytes(document);
    // SaveToBytes changes the in-memory document's version to 2.0, not only the written attribute.
    EXPECT_EQ(document.Version(), QStringLiteral("2.0"));
    EXPECT_EQ(
        AttributeOf(saved, QStringLiteral("StructuredElectronicObject"), QStringLiteral("Version")),
        QStringLiteral("2.0"));
    // Version 2.0 writes the signature data in this CDATA form, and loading it gives back the
    // plain value.
    EXPECT_TRUE(saved.contains("<Data><![CDATA[QUJD]]></Data>"));
    TKvStructuredEDocument loaded;
    ASSERT_TRUE(LoadFromBytes(loaded, saved));
    EXPECT_EQ(loaded.Signatures().Items(0).Data, QStringLiteral("ABC"));
}

// Marked values are decoded on load and saved without the marker. Number has a character before
// the marker, so it stays literal text.
TEST(KvStructuredEDocument, MarkedValuesAreReadAndWrittenBackPlain) {
    TKvStructuredEDocument document;
    ASSERT_TRUE(document.LoadFromFile(FixturePath("marked-values.esd")));
    const TKvStructuredEDocumentHeader& header = document.EDocumentHeader();
    EXPECT_EQ(header.Name, QStringLiteral("Договор"));
    EXPECT_EQ(header.Organization, QString());
    EXPECT_EQ(header.Number, QStringLiteral("N{5314B05F-CF9F-4F66-99EC-24992A5FB114}MQ=="));
    EXPECT_EQ(header.Note, QStringLiteral("Строка 1\r\nСтрока 2"));
    const QByteArray saved = SaveToBytes(document);
    EXPECT_EQ(AttributeOf(saved, QStringLiteral("Header"), QStringLiteral("Name")),
              QStringLiteral("Договор"));
}

// A fresh document saves Type "Document", zeros for both IDs, "false" for the sender flag, an
// empty Modified and empty contents CDATA.
TEST(KvStructuredEDocument, HeaderDefaultsAndValueForms) {
    const QByteArray saved = [] {
        TKvStructuredEDocument fresh;
        return SaveToBytes(fresh);
    }();
    const auto header = [&saved](const char* name) {
        return AttributeOf(saved, QStringLiteral("Header"), QString::fromLatin1(name));
    };
    EXPECT_EQ(header("Type"), QStringLiteral("Document"));
    EXPECT_EQ(header("SourceEDocumentID"), QStringLiteral("0"));
    EXPECT_EQ(header("SourceEDocumentVersionNumber"), QStringLiteral("0"));
    EXPECT_EQ(header("CreatedInSenderSystem"), QStringLiteral("false"));
    EXPECT_TRUE(saved.contains("Modified=\"\""));
    EXPECT_TRUE(saved.contains("<Contents><![CDATA[]]></Contents>"));

    // Each case puts one attribute text into the fixture. The flag accepts "TRUE" and "1" as true
    // and reads "yes", "0" and "False" as false. An ID that is not a whole integer, or is empty,
    // loads as -1.
    const struct {
        const char* written;
        bool created;
        std::int32_t id;
    } cases[] = {{"CreatedInSenderSystem=\"TRUE\" SourceEDocumentID=\"12\"", true, 12},
                 {"CreatedInSenderSystem=\"yes\" SourceEDocumentID=\"12a\"", false, -1},
                 {"CreatedInSenderSystem=\"1\" SourceEDocumentID=\"-3\"", true, -3},
                 {"CreatedInSenderSystem=\"0\" SourceEDocumentID=\"\"", false, -1},
                 {"CreatedInSenderSystem=\"False\"", false, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        // The fixture's Priority="high" is swapped for the case's text, so the loader sees exactly
        // the spellings under test.
        QByteArray bytes = Fixture("unknown-parts.esd");
        bytes.replace("Priority=\"high\"", c.written);
        TKvStructuredEDocument document;
        ASSERT_TRUE(LoadFromBytes(document, bytes));
        EXPECT_EQ(document.EDocumentHeader().IsCreatedInSenderSystem, c.created);
        EXPECT_EQ(document.EDocumentHeader().SourceEDocumentID, c.id);
        // Modified loads as 0.0 in every case.
        EXPECT_EQ(document.EDocumentHeader().Modified, 0.0);
    }
}

// A save that leaves signatures out writes an empty DigitalSignatures element and keeps the
// in-memory document's signature. Loading that output gives none.
TEST(KvStructuredEDocument, SavingWithoutSignaturesWritesAnEmptySection) {
    TKvStructuredEDocument document;
    ASSERT_TRUE(LoadFromBytes(document, Fixture("crlf.esd")));
    const QByteArray saved = SaveToBytes(document, false, true);
    EXPECT_TRUE(saved.contains("<DigitalSignatures/>"));
    EXPECT_EQ(document.Signatures().Count(), 1);
    TKvStructuredEDocument loaded;
    ASSERT_TRUE(LoadFromBytes(loaded, saved));
    EXPECT_EQ(loaded.Signatures().Count(), 0);
}

// Validate checks Name, Organization, Number, then Note, and reports the first field holding a
// character XML cannot carry. Tab, CR and LF are allowed. U+0007, U+001F, U+000B and U+0000 are
// refused. The first case has bad Name and Note, and only Name is reported.
TEST(KvStructuredEDocument, ValidateNamesTheFirstFieldXmlCannotCarry) {
    const struct {
        QString name, organization, number, note;
        const char* failing;  // nullptr: passes
    } cases[] = {
        {QStringLiteral("A\u0007"), QString(), QString(), QStringLiteral("\u0001"), "Name"},
        {QStringLiteral("A\tB\r\nC"), QStringLiteral("\u001f"), QString(), QString(),
         "Organization"},
        {QString(), QString(), QStringLiteral("\u000b"), QString(), "Number"},
        {QString(), QString(), QString(), QString(QChar(0)), "Note"},
        {QStringLiteral("tab\there"), QStringLiteral("line\nbreak"), QStringLiteral("№ 5"),
         QStringLiteral("\r"), nullptr},
    };
    for (const auto& c : cases) {
        TKvStructuredEDocumentHeader header;
        header.Name = c.name;
        header.Organization = c.organization;
        header.Number = c.number;
        header.Note = c.note;
        if (c.failing == nullptr) {
            EXPECT_NO_THROW(header.Validate());
            continue;
        }
        try {
            header.Validate();
            ADD_FAILURE() << "passed: " << c.failing;
        } catch (const EKvRestrictedCharacterInString& e) {
            // The message quotes the field name given in the case.
            EXPECT_EQ(e.Message(), QStringLiteral("Attribute \"%1\" contains invalid characters.")
                                       .arg(QLatin1String(c.failing)));
        }
    }
}

// Every text a save writes is checked before anything is written: the save names the field,
// and the file on disk stays as it was rather than being replaced by one that does not load.
TEST(KvStructuredEDocument, ATextXmlCannotCarryIsNotSaved) {
    using Change = std::function<void(TKvStructuredEDocument&)>;
    // U+0007, a character XML cannot carry, used by several cases.
    const QString bell(QChar(0x07));
    // Adds a new attribute of the given kind under the given name and returns a raw pointer. The
    // list owns the attribute.
    auto attributeOfKind = [](TKvStructuredObjectAttributeList& list, Kind kind, const char* name) {
        auto* attribute = list.Add(TKvStructuredObjectAttribute::Create(kind));
        attribute->SetName(QString::fromLatin1(name));
        return attribute;
    };
    // Each case makes one text unwritable, either by changing the fixture before loading or by a
    // change after loading. It names the field the save's error must report. The cases cover
    // header fields, metadata, rights, links, signatures, pick values, collection items and an
    // attribute's own name.
    const struct {
        const char* field;
        const char* replaceFrom;  // the fixture changed before loading, when given
        const char* replaceTo;
        Change change;
    } cases[] = {
        // The marked value decodes to a bell character.
        {"Organization",
         "Organization=\"ООО &quot;Ромашка&quot;\"",
         "Organization=\"{5314B05F-CF9F-4F66-99EC-24992A5FB114}Bw==\"",
         {}},
        {"Comment", "Value=\"Срочно\"", "Value=\"{5314B05F-CF9F-4F66-99EC-24992A5FB114}AQ==\"", {}},
        {"Author", nullptr, nullptr,
         [](TKvStructuredEDocument& d) { d.EDocumentHeader().Author = QStringLiteral("a\fb"); }},
        {"GlobalID", nullptr, nullptr,
         [](TKvStructuredEDocument& d) { d.EDocumentHeader().GlobalID = QString(QChar(1)); }},
        {"Extension", nullptr, nullptr,
         [](TKvStructuredEDocument& d) { d.EDocumentHeader().Extension = QChar(0xFFFE); }},
        {"MetadataID", nullptr, nullptr,
         [](TKvStructuredEDocument& d) { d.SetMetaDataID(QString(QChar(0xD800))); }},
        {"UserName", nullptr, nullptr,
         [](TKvStructuredEDocument& d) { d.AccessRights().Items(0).UserName = "\v"; }},
        {"GlobalID", nullptr, nullptr,
         [](TKvStructuredEDocument& d) { d.Links().Items(0).GlobalID = "{\x1f}"; }},
        {"CertificateIssuedTo", nullptr, nullptr,
         [&](TKvStructuredEDocument& d) { d.Signatures().Items(0).CertificateIssuedTo = bell; }},
        {"Comment", nullptr, nullptr,
         [](TKvStructuredEDocument& d) {
             d.Signatures().Items(0).ExtAttributes().Items(0)->SetValue(
                 TKvAttributeValue::FromString(QStringLiteral("ok\fpage")));
         }},
        {"Choice", nullptr, nullptr,
         [&](TKvStructuredEDocument& d) {
             auto* pick = dynamic_cast<TKvPickAttribute*>(
                 attributeOfKind(d.ExtAttributes(), Kind::Pick, "Choice"));
             // The second pick value ends in a bell, so pick lists are validated, not only the
             // chosen value.
             pick->PickValues() << QStringLiteral("one") << QStringLiteral("tw") + bell;
         }},
        {"Cases", nullptr, nullptr,
         [&](TKvStructuredEDocument& d) {
             // Setting index 0 on an empty collection creates its first item, and that item's text
             // is the unwritable one.
             attributeOfKind(d.ExtAttributes(), Kind::ReferenceRecordCollection, "Cases")
                 ->SetValues(0, TKvAttributeValue::FromString(QStringLiteral("\x02")));
         }},
        {"Name", nullptr, nullptr,
         [&](TKvStructuredEDocument& d) {
             // The attribute has no value. The unwritable character is in its name, reported as
             // "Name".
             attributeOfKind(d.ExtAttributes(), Kind::Boolean, "a\x03z");
         }},
    };
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("d.esd"));
    // The file is rewritten from the fixture bytes before each case. After the failed save it must
    // still hold exactly those bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        QByteArray bytes = Fixture("crlf.esd");
        if (c.replaceFrom) {
            // Asserting that the text is present means a fixture change cannot silently turn a
            // case into a plain save.
            ASSERT_TRUE(bytes.contains(c.replaceFrom));
            bytes.replace(c.replaceFrom, c.replaceTo);
        }
        WriteFileBytes(fileName, bytes);
        TKvStructuredEDocument document;
        ASSERT_TRUE(document.LoadFromFile(fileName));
        if (c.change) {
            c.change(document);
        }
        try {
            // The save is expected to throw EKvRestrictedCharacterInString. Returning normally is
            // a failure.
            document.SaveToFile(fileName, true, true);
            ADD_FAILURE() << "saved";
        } catch (const EKvRestrictedCharacterInString& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Attribute \"%1\" contains invalid characters.")
                                       .arg(QLatin1String(c.field)));
        }
        EXPECT_EQ(ReadFileBytes(fileName), bytes);
        // Hidden entries are listed too, so a temporary file left behind by the failed save would
        // show up next to d.esd.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("d.esd")});
    }
}

// Type names match regardless of case. An empty or unknown name throws EKvInvalidParamValue with
// E_INVALID_SIGNATURE_TYPE_NAME.
TEST(KvStructuredEDocument, SignatureTypesAndCryptoPlugins) {
    EXPECT_EQ(SignatureTypeByName(QStringLiteral("approving")), stApproving);
    EXPECT_EQ(SignatureTypeByName(QStringLiteral("AUTHENTICATING")), stAuthenticating);
    for (const char* bad : {"", "Approve", "Signing"}) {
        try {
            SignatureTypeByName(QString::fromLatin1(bad));
            ADD_FAILURE() << bad;
        } catch (const EKvInvalidParamValue& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("E_INVALID_SIGNATURE_TYPE_NAME"));
        }
    }

    // A known title in any case gives the canonical title and its name. A known name in lower case
    // gives the canonical name and its title. An unknown title or name is kept as both. Empty
    // stays empty.
    const struct {
        bool byName;
        const char* given;
        const char* title;
        const char* name;
    } cases[] = {
        {false, "cryptopro encryption", "CryptoPro Encryption",
         "{6F21AC62-2750-4DE2-84C9-AD87F1DA4BA1}"},
        {false, "Bicrypt Signing", "Bicrypt Signing", "{918672C1-2E22-484E-A9A4-4BBEFF197FD0}"},
        {true, "{b1b27433-d685-47f8-8500-cf9525407145}", "Capicom Encryption",
         "{B1B27433-D685-47F8-8500-CF9525407145}"},
        {false, "Other Plugin", "Other Plugin", "Other Plugin"},
        {true, "{UNKNOWN}", "{UNKNOWN}", "{UNKNOWN}"},
        {false, "", "", ""},
    };
    for (const auto& c : cases) {
        TKvStructuredEDocumentSignature signature;
        if (c.byName) {
            signature.SetCryptoPluginName(QString::fromLatin1(c.given));
        } else {
            signature.SetCryptoPluginTitle(QString::fromLatin1(c.given));
        }
        EXPECT_EQ(signature.CryptoPluginTitle(), QString::fromLatin1(c.title)) << c.given;
        EXPECT_EQ(signature.CryptoPluginName(), QString::fromLatin1(c.name)) << c.given;
    }

    // An empty provider is kept as it is; a missing one is Capicom.
    QByteArray bytes = Fixture("crlf.esd");
    // An empty CryptoProvider attribute in the file loads as an empty title, not as the default
    // plugin.
    bytes.replace("CryptoProvider=\"cryptopro encryption\"", "CryptoProvider=\"\"");
    TKvStructuredEDocument document;
    ASSERT_TRUE(LoadFromBytes(document, bytes));
    EXPECT_EQ(document.Signatures().Items(0).CryptoPluginTitle(), QString());
}

// For versions 2.0 and 2.5 the stored signature is base64 of code-page text and is decoded. For
// 1.9 the stored text is returned unchanged.
TEST(KvStructuredEDocument, SignatureContentsByFileVersion) {
    const QString base64 = EncodeBase64(AnsiCodePage::FromString(QStringLiteral("подпись")));
    EXPECT_EQ(TKvStructuredObjectVersionHelper::GetSignatureContents(QStringLiteral("2.0"), base64),
              QStringLiteral("подпись"));
    EXPECT_EQ(TKvStructuredObjectVersionHelper::GetSignatureContents(QStringLiteral("2.5"), base64),
              QStringLiteral("подпись"));
    EXPECT_EQ(TKvStructuredObjectVersionHelper::GetSignatureContents(QStringLiteral("1.9"), base64),
              base64);
}

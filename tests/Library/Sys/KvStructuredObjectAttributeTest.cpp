/*
 * Tests the typed extended attributes: kind names, null handling, collections, and loading and
 * saving a list as XML through TKvUserSettings. TestDocument keeps a settings store over an
 * in-memory buffer under the StructuredElectronicObject root. SaveList and LoadList pass a list
 * through its ExtAttributes group. Describe flattens an attribute into one comparable line, so a
 * round trip is checked with one equality. Later tests cover values kept verbatim when they do not
 * convert, Contents and account item layouts, character validation, and a fixture from another
 * program. Regional number formats are checked in child processes.
 */
#include "KvAnsiCodePage.h"
#include "KvCoding.h"
#include "KvStructuredObjectAttribute.h"
#include "KvUserSettings.h"
#include "KvXmlUtils.h"
#include "QStringPrinter.h"
#include "ScopedTimeZone.h"

#include <libxml/tree.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

using namespace Kv;
using Kind = TStructuredObjectAttributeTypeEnum;

namespace {

// The source's Cyrillic literals are UTF-8 bytes, and this turns them into QString.
QString S(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// A stream-backed document with the root the document model uses, holding one group.
class TestDocument {
public:
    // The store reads from and writes to a buffer over its own copy of the XML. With no XML given,
    // it starts from an empty buffer.
    explicit TestDocument(const QByteArray& xml = QByteArray()) : FBytes(xml) {
        FStream.setBuffer(&FBytes);
        FStream.open(QIODevice::ReadWrite);
        FStore = TKvUserSettings::CreateFromStream(FStream, false,
                                                   QStringLiteral("StructuredElectronicObject"),
                                                   QStringLiteral("UTF-8"), QString());
    }

    // An iterator over the children of the first group of that name, which is added when the
    // document has none.
    std::unique_ptr<TKvSettingsIterator> Group(
        const QString& name = QStringLiteral("ExtAttributes")) {
        // Groups are located by name among the root's children. The returned iterator walks that
        // group's children, which is where attribute lists are loaded and saved.
        auto root = FStore->GetIterator({}, false);
        if (!root->LocateGroup(name)) {
            root->AddGroup(name);
        }
        return root->GetIterator();
    }

    // Saves into a new buffer, so the output is the whole current store and not the bytes the
    // document was built from.
    QByteArray Xml() {
        QBuffer out;
        out.open(QIODevice::ReadWrite);
        FStore->SaveToStream(out, QStringLiteral("UTF-8"));
        return out.data();
    }

private:
    // Declared in this order so that the store is destroyed first, before the buffer and bytes it
    // was created over.
    QByteArray FBytes;
    QBuffer FStream;
    std::unique_ptr<TKvUserSettings> FStore;
};

// A new empty document each time, so the output holds nothing but this list's group.
QByteArray SaveList(TKvStructuredObjectAttributeList& list) {
    TestDocument document;
    list.Save(*document.Group());
    return document.Xml();
}

// The given XML must carry the list inside StructuredElectronicObject/ExtAttributes, as Document
// builds it, for Load to find it.
void LoadList(TKvStructuredObjectAttributeList& list, const QByteArray& xml) {
    TestDocument document(xml);
    list.Load(*document.Group());
}

// Wraps raw attribute elements in the XML declaration, root and ExtAttributes group that LoadList
// expects.
QByteArray Document(const char* extAttributes) {
    return QByteArray(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><StructuredElectronicObject>"
               "<ExtAttributes>") +
           extAttributes + "</ExtAttributes></StructuredElectronicObject>";
}

// Everything an attribute holds, in one line, so that two attributes compare in one check.
QString Describe(const TKvStructuredObjectAttribute& attribute);

// The casts are not exclusive: a reference attribute also reports a GlobalID, as the Department
// entry below shows. Parts appear in a fixed order: GlobalID, Reference, MetadataID, PickValues.
// The result is empty when none apply.
QString DescribeExtras(const TKvStructuredObjectAttribute& attribute) {
    QStringList parts;
    if (const auto* object = dynamic_cast<const TKvCustomObjectAttribute*>(&attribute)) {
        parts << QStringLiteral("GlobalID=") + object->GlobalID();
    }
    if (const auto* reference = dynamic_cast<const TKvReferenceAttribute*>(&attribute)) {
        parts << QStringLiteral("Reference=") + reference->ReferenceName()
              << QStringLiteral("MetadataID=") + reference->MetadataID();
    }
    if (const auto* reference = dynamic_cast<const TKvReferenceCollectionAttribute*>(&attribute)) {
        parts << QStringLiteral("Reference=") + reference->ReferenceName()
              << QStringLiteral("MetadataID=") + reference->MetadataID();
    }
    if (const auto* pick = dynamic_cast<const TKvPickAttribute*>(&attribute)) {
        parts << QStringLiteral("PickValues=") + pick->PickValues().join(QLatin1Char(';'));
    }
    return parts.join(QLatin1Char(' '));
}

// The line is name, type name, null state, extras, then either the value or one bracketed part per
// item. For example, "Years | IntegerCollection | not null |  | [Integer 2013 ] | [Integer 2014 ]"
// has an empty extras part between the two bars.
QString Describe(const TKvStructuredObjectAttribute& attribute) {
    QStringList parts{attribute.Name(), AttributeTypeName(attribute.AttributeType()),
                      attribute.IsNull() ? QStringLiteral("null") : QStringLiteral("not null"),
                      DescribeExtras(attribute)};
    if (const auto* collection = dynamic_cast<const IKvAttributeCollection*>(&attribute)) {
        for (int i = 0; i < collection->Items().Count(); ++i) {
            const TKvStructuredObjectAttribute* item = collection->Items().GetItem(i);
            parts << QStringLiteral("[%1 %2 %3]")
                         .arg(AttributeTypeName(item->AttributeType()), item->Value().DebugText(),
                              DescribeExtras(*item));
        }
    } else {
        parts << attribute.Value().DebugText();
    }
    return parts.join(QStringLiteral(" | "));
}

TKvAttributeValue Str(const char* utf8) {
    return TKvAttributeValue::FromString(S(utf8));
}

// A fixed moment for DateTime values. Tests using it pin the time zone, so its text form does not
// depend on the machine.
const TDateTime kMoment = EncodeDateTime(QDate(2014, 12, 18), QTime(6, 27, 7));

}  // namespace

// Kinds 0 to 20 each round-trip through their type names. Exactly 10 to 19 are collections. Names
// match case-sensitively, and the collection is spelled "Datetime", so "datetime" and
// "DateTimeCollection" give Unknown.
TEST(KvStructuredObjectAttribute, TypeNamesMatchExactly) {
    for (int i = 0; i <= 20; ++i) {
        const auto kind = static_cast<Kind>(i);
        EXPECT_EQ(AttributeTypeByName(AttributeTypeName(kind)), kind) << i;
        EXPECT_EQ(TKvStructuredObjectAttribute::Create(kind)->AttributeType(), kind) << i;
        EXPECT_EQ(TKvStructuredObjectAttribute::Create(kind)->IsCollection(), i >= 10 && i <= 19);
    }
    EXPECT_EQ(AttributeTypeName(Kind::DateTime), QStringLiteral("DateTime"));
    EXPECT_EQ(AttributeTypeName(Kind::DatetimeCollection), QStringLiteral("DatetimeCollection"));
    EXPECT_EQ(AttributeTypeByName(QStringLiteral("datetime")), Kind::Unknown);
    EXPECT_EQ(AttributeTypeByName(QStringLiteral("DateTimeCollection")), Kind::Unknown);
    EXPECT_EQ(AttributeTypeByName(QString()), Kind::Unknown);
}

// Each filled case, and each kind when null, is saved, loaded and compared by Describe. The loaded
// list is then saved again and must give identical bytes, so a save is stable. The zone is pinned
// so DateTime text is the same on every machine.
TEST(KvStructuredObjectAttribute, EveryKindSurvivesARoundTripNullAndNotNull) {
    const ScopedTimeZone zone("MSK-3");
    struct Case {
        Kind kind;
        // Fills the attribute with a value; null cases only set what a null value keeps.
        std::function<void(TKvStructuredObjectAttribute&)> fill;
    };
    auto setPick = [](TKvStructuredObjectAttribute& a) {
        dynamic_cast<TKvPickAttribute&>(a).PickValues() = QStringList{S("один"), S("два")};
    };
    // Tries both reference shapes and does nothing for other kinds, so the null cases can call it
    // for every kind.
    auto setReference = [](TKvStructuredObjectAttribute& a) {
        if (auto* r = dynamic_cast<TKvReferenceAttribute*>(&a)) {
            r->SetReferenceName(QStringLiteral("Regions"));
            r->SetMetadataID(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
        }
        if (auto* r = dynamic_cast<TKvReferenceCollectionAttribute*>(&a)) {
            r->SetReferenceName(QStringLiteral("Regions"));
            r->SetMetadataID(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
        }
    };
    // A display text and a GlobalID, the two things an object-valued attribute keeps.
    auto setObject = [](TKvStructuredObjectAttribute& a, const char* text, const char* id) {
        a.SetValue(Str(text));
        dynamic_cast<TKvCustomObjectAttribute&>(a).SetGlobalID(S(id));
    };
    // Creates two items, then gives item i the GlobalID with i written after "A000000", so each
    // item has a different ID.
    auto objectItems = [](TKvStructuredObjectAttribute& a) {
        a.SetValues(0, Str("Москва"));
        a.SetValues(1, Str("Тверь"));
        auto& items = dynamic_cast<IKvAttributeCollection&>(a).Items();
        for (int i = 0; i < items.Count(); ++i) {
            dynamic_cast<TKvCustomObjectAttribute*>(items.GetItem(i))
                ->SetGlobalID(QStringLiteral("{A000000%1-0000-0000-0000-000000000000}").arg(i));
        }
    };
    const std::vector<Case> cases = {
        {Kind::String, [](auto& a) { a.SetValue(Str("строка \"в\" <кавычках> & \t\r\n")); }},
        {Kind::String, [](auto& a) { a.SetValue(Str("")); }},
        {Kind::Numeric, [](auto& a) { a.SetValue(TKvAttributeValue::FromFloat(-1234.0625)); }},
        {Kind::Numeric, [](auto& a) { a.SetValue(TKvAttributeValue::FromFloat(0.1)); }},
        {Kind::Numeric, [](auto& a) { a.SetValue(TKvAttributeValue::FromFloat(6.02e23)); }},
        {Kind::Integer,
         [](auto& a) { a.SetValue(TKvAttributeValue::FromInteger(-2147483647 - 1)); }},
        {Kind::DateTime, [](auto& a) { a.SetValue(TKvAttributeValue::FromDateTime(kMoment)); }},
        {Kind::Reference,
         [&](auto& a) {
             setReference(a);
             setObject(a, "Отдел кадров", "{0D9C8F3E-5A21-4B7C-9E11-2F3A4B5C6D7E}");
         }},
        {Kind::Text, [](auto& a) { a.SetValue(Str("Первая строка\r\nвторая «строка» №5")); }},
        {Kind::Pick,
         [&](auto& a) {
             setPick(a);
             a.SetValue(Str("два"));
         }},
        {Kind::Boolean, [](auto& a) { a.SetValue(TKvAttributeValue::FromBoolean(true)); }},
        {Kind::Boolean, [](auto& a) { a.SetValue(TKvAttributeValue::FromBoolean(false)); }},
        {Kind::EDocument, [&](auto& a) { setObject(a, "Приказ № 7", "{9F8E7D6C-5B4A}"); }},
        {Kind::Account, [](auto& a) { a.SetValue(Str("DOMAIN\\ivanov")); }},
        {Kind::IntegerCollection,
         [](auto& a) {
             a.SetValues(0, TKvAttributeValue::FromInteger(2013));
             a.SetValues(1, TKvAttributeValue::FromInteger(0));
         }},
        {Kind::NumericCollection,
         [](auto& a) {
             a.SetValues(0, TKvAttributeValue::FromFloat(1.5));
             a.SetValues(1, TKvAttributeValue::FromFloat(-3));
         }},
        {Kind::StringCollection,
         [](auto& a) {
             a.SetValues(0, Str("кадры"));
             a.SetValues(1, Str(""));
         }},
        {Kind::PickCollection,
         [&](auto& a) {
             setPick(a);
             a.SetValues(0, Str("один"));
             a.SetValues(1, Str("два"));
         }},
        {Kind::DatetimeCollection,
         [](auto& a) {
             a.SetValues(0, TKvAttributeValue::FromDateTime(kMoment));
             a.SetValues(1, TKvAttributeValue::FromDateTime(kMoment + 365.5));
         }},
        {Kind::BooleanCollection,
         [](auto& a) {
             a.SetValues(0, TKvAttributeValue::FromBoolean(false));
             a.SetValues(1, TKvAttributeValue::FromBoolean(true));
         }},
        {Kind::ReferenceRecordCollection,
         [&](auto& a) {
             setReference(a);
             objectItems(a);
         }},
        {Kind::EDocumentCollection, objectItems},
        {Kind::AccountCollection,
         [](auto& a) {
             // Sets indices 0, 2 and 3. Index 1 is never set, and 3 is explicitly null, so the
             // collection has four slots with nulls among them.
             a.SetValues(0, Str("DOMAIN\\petrov"));
             a.SetValues(2, Str("DOMAIN\\sidorova"));
             a.SetValues(3, TKvAttributeValue::Null());
         }},
        {Kind::Contents, objectItems},
    };

    // Then every kind null, with what a null value keeps.
    std::vector<Case> all = cases;
    for (int i = 0; i <= 19; ++i) {
        const auto kind = static_cast<Kind>(i);
        // kind is captured by value because the loop variable changes. Pick kinds also need their
        // pick list, which a null value keeps.
        all.push_back({kind, [&, kind](auto& a) {
                           if (kind == Kind::Pick || kind == Kind::PickCollection) {
                               setPick(a);
                           }
                           setReference(a);
                       }});
    }

    for (std::size_t i = 0; i < all.size(); ++i) {
        const Case& c = all[i];
        // Cases past the filled ones are the null variants, and their attribute must report null
        // after filling.
        const bool null = i >= cases.size();
        TKvStructuredObjectAttributeList list;
        auto* attribute = list.Add(TKvStructuredObjectAttribute::Create(c.kind));
        ASSERT_NE(attribute, nullptr);
        attribute->SetName(QStringLiteral("Attr"));
        c.fill(*attribute);
        const QString what = Describe(*attribute);
        SCOPED_TRACE(what.toStdString());
        EXPECT_EQ(attribute->IsNull(), null);

        const QByteArray saved = SaveList(list);
        TKvStructuredObjectAttributeList loaded;
        LoadList(loaded, saved);
        ASSERT_EQ(loaded.Count(), 1) << saved.constData();
        EXPECT_EQ(Describe(*loaded.Items(0)), what) << saved.constData();
        // Saving what was loaded must reproduce the first save byte for byte.
        EXPECT_EQ(SaveList(loaded), saved);
    }
}

// Only "true", "True", "false" and "False" are accepted. "TRUE", "1", an empty value and a missing
// IsNull all throw EKvInvalidXMLBooleanValue. The header's sender flag accepts more spellings.
TEST(KvStructuredObjectAttribute, IsNullAcceptsOnlyItsFourSpellings) {
    struct Case {
        const char* isNull;
        bool loads;
        bool null;
    };
    const Case cases[] = {
        {"IsNull=\"true\"", true, true},   {"IsNull=\"True\"", true, true},
        {"IsNull=\"false\"", true, false}, {"IsNull=\"False\"", true, false},
        {"IsNull=\"TRUE\"", false, false}, {"IsNull=\"1\"", false, false},
        {"IsNull=\"\"", false, false},     {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.isNull);
        const QByteArray xml =
            Document((QByteArray("<A Name=\"A\" Type=\"String\" Value=\"x\" ") + c.isNull + "/>")
                         .constData());
        TKvStructuredObjectAttributeList list;
        if (!c.loads) {
            try {
                LoadList(list, xml);
                ADD_FAILURE() << "loaded";
            } catch (const EKvInvalidXMLBooleanValue& e) {
                EXPECT_EQ(e.Message(), QStringLiteral("E_INVALID_XML_BOOLEAN_VALUE"));
                EXPECT_TRUE(e.InheritsFrom(QStringLiteral("EKvCustomException")));
            }
            continue;
        }
        LoadList(list, xml);
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list.Items(0)->IsNull(), c.null);
        // A null attribute's value is null even when the element carries Value="x".
        EXPECT_EQ(list.Items(0)->Value(), c.null ? TKvAttributeValue::Null() : Str("x"));
    }
}

// An element whose Type is misspelled, has the wrong case or is missing is dropped on load and not
// saved. Known kinds stay whether null or not. Here A, C and D go and B and E remain.
TEST(KvStructuredObjectAttribute, UnknownKindsAreDroppedAndNotWrittenAgain) {
    TKvStructuredObjectAttributeList list;
    LoadList(list, Document("<A Name=\"A\" Type=\"datetime\" IsNull=\"false\" Value=\"x\"/>"
                            "<B Name=\"B\" Type=\"DateTime\" IsNull=\"true\" Value=\"\"/>"
                            "<C Name=\"C\" Type=\"DateTimeCollection\" IsNull=\"false\"/>"
                            "<D Name=\"D\" IsNull=\"false\"/>"
                            "<E Name=\"E\" Type=\"DatetimeCollection\" IsNull=\"true\"/>"));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0)->Name(), QStringLiteral("B"));
    EXPECT_EQ(list.Items(1)->AttributeType(), Kind::DatetimeCollection);
    const QByteArray saved = SaveList(list);
    EXPECT_FALSE(saved.contains("Name=\"A\"")) << saved.constData();
    EXPECT_FALSE(saved.contains("Name=\"C\""));

    // Adding an Unknown-kind attribute returns nullptr and leaves the count unchanged.
    EXPECT_EQ(list.Add(TKvStructuredObjectAttribute::Create(Kind::Unknown)), nullptr);
    EXPECT_EQ(list.Count(), 2);
}

// A pick collection writes its items first, then a PickValues group whose children are numbered
// PickValue1 to PickValueN. The pick list and the chosen items both round-trip.
TEST(KvStructuredObjectAttribute, PickCollectionKeepsItemsAndPickValues) {
    TKvStructuredObjectAttributeList list;
    auto* pick = dynamic_cast<TKvPickCollectionAttribute*>(
        list.Add(TKvStructuredObjectAttribute::Create(Kind::PickCollection)));
    pick->SetName(QStringLiteral("Channels"));
    pick->PickValues() = QStringList{S("Почта"), S("Факс"), S("Курьер")};
    pick->SetValues(0, Str("Почта"));
    pick->SetValues(1, Str("Курьер"));

    const QByteArray saved = SaveList(list);
    EXPECT_TRUE(
        saved.contains("<Channels Name=\"Channels\" Type=\"PickCollection\" "
                       "IsNull=\"false\"><Item Value=\"Почта\"/><Item Value=\"Курьер\"/>"
                       "<PickValues><PickValue1 Name=\"Почта\"/><PickValue2 Name=\"Факс\"/>"
                       "<PickValue3 Name=\"Курьер\"/></PickValues></Channels>"))
        << saved.constData();

    TKvStructuredObjectAttributeList loaded;
    LoadList(loaded, saved);
    const auto* back = dynamic_cast<const TKvPickCollectionAttribute*>(loaded.Items(0));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Count(), 2);
    EXPECT_EQ(back->GetValues(1), Str("Курьер"));
    EXPECT_EQ(back->PickValues(), (QStringList{S("Почта"), S("Факс"), S("Курьер")}));
}

// A null Text attribute is still written with an empty CDATA Value and loads back null.
TEST(KvStructuredObjectAttribute, NullFormsOfTextAndCollections) {
    TKvStructuredObjectAttributeList list;
    list.Add(TKvStructuredObjectAttribute::Create(Kind::Text))->SetName(QStringLiteral("T"));
    auto* strings = list.Add(TKvStructuredObjectAttribute::Create(Kind::StringCollection));
    strings->SetName(QStringLiteral("S"));
    // Items that are all null make no Item, and the collection loads back empty, hence null.
    strings->SetValues(1, TKvAttributeValue::Null());
    // Setting index 1 grows the collection to two items. Having items makes it not null even
    // though both are null.
    EXPECT_EQ(strings->Count(), 2);
    EXPECT_FALSE(strings->IsNull());

    const QByteArray saved = SaveList(list);
    EXPECT_TRUE(saved.contains(
        "<T Name=\"T\" Type=\"Text\" IsNull=\"true\"><Value><![CDATA[]]></Value></T>"))
        << saved.constData();
    EXPECT_TRUE(saved.contains("<S Name=\"S\" Type=\"StringCollection\" IsNull=\"false\"/>"))
        << saved.constData();

    TKvStructuredObjectAttributeList loaded;
    LoadList(loaded, saved);
    EXPECT_TRUE(loaded.Items(0)->IsNull());
    EXPECT_EQ(loaded.Items(0)->Value(), TKvAttributeValue::Null());
    EXPECT_TRUE(loaded.Items(1)->IsNull());
    // The loaded collection has no items, which the collection reports as null.
    EXPECT_EQ(loaded.Items(1)->Count(), 0);
}

TEST(KvStructuredObjectAttribute, TextIsBase64OfTheAnsiCodePage) {
    TKvStructuredObjectAttributeList list;
    auto* text = list.Add(TKvStructuredObjectAttribute::Create(Kind::Text));
    text->SetName(QStringLiteral("T"));
    // The CRLF is part of the text that is encoded, not a separator in the output.
    text->SetValue(Str("Да\r\n"));
    // "Да" is C4 E0 in windows-1251.
    EXPECT_TRUE(SaveList(list).contains("<Value><![CDATA[xOANCg==]]></Value>"));
}

// A Reference with an empty Value but a GlobalID is not null, and so is an EDocument with text but
// no GlobalID. When saved, that EDocument gains GlobalID="" and the others keep their attributes
// as read.
TEST(KvStructuredObjectAttribute, ReferenceKeepsItsValueTextAndIsNotNullWithAGlobalID) {
    TKvStructuredObjectAttributeList list;
    LoadList(list,
             Document("<R Name=\"R\" Type=\"Reference\" IsNull=\"false\" Value=\"\" "
                      "GlobalID=\"{G1}\" Reference=\"Regions\" MetadataID=\"{M}\"/>"
                      "<E Name=\"E\" Type=\"EDocument\" IsNull=\"false\" "
                      "Value=\"Приказ № 7\" GlobalID=\"{G2}\"/>"
                      "<N Name=\"N\" Type=\"EDocument\" IsNull=\"false\" Value=\"Без ссылки\"/>"));
    ASSERT_EQ(list.Count(), 3);
    const auto* reference = dynamic_cast<const TKvReferenceAttribute*>(list.Items(0));
    ASSERT_NE(reference, nullptr);
    EXPECT_FALSE(reference->IsNull());
    EXPECT_EQ(reference->GlobalID(), QStringLiteral("{G1}"));
    EXPECT_EQ(reference->ReferenceName(), QStringLiteral("Regions"));
    EXPECT_EQ(reference->MetadataID(), QStringLiteral("{M}"));
    EXPECT_EQ(list.Items(1)->Value(), Str("Приказ № 7"));
    // A display text without an identifier still counts as a value.
    EXPECT_FALSE(list.Items(2)->IsNull());

    const QByteArray saved = SaveList(list);
    EXPECT_TRUE(
        saved.contains("<R Name=\"R\" Type=\"Reference\" IsNull=\"false\" Value=\"\" "
                       "GlobalID=\"{G1}\" Reference=\"Regions\" MetadataID=\"{M}\"/>"))
        << saved.constData();
    EXPECT_TRUE(saved.contains("Value=\"Приказ № 7\" GlobalID=\"{G2}\""));
    EXPECT_TRUE(
        saved.contains("<N Name=\"N\" Type=\"EDocument\" IsNull=\"false\" "
                       "Value=\"Без ссылки\" GlobalID=\"\"/>"));
}

namespace {

// An object value that supplies only its display text, which is what a save writes for it.
struct DisplayedObject : IObjectInfo {
    QString GetDisplayText() const override { return S("Договор № 1"); }
};

// A user object with no members of its own, used to fill account user slots.
struct SomeUser : IUser {};

}  // namespace

// An object value makes the attribute not null, and the save writes the object's display text as
// Value next to the GlobalID.
TEST(KvStructuredObjectAttribute, ObjectValuesWriteTheirDisplayText) {
    TKvStructuredObjectAttributeList list;
    auto* document = dynamic_cast<TKvEDocumentAttribute*>(
        list.Add(TKvStructuredObjectAttribute::Create(Kind::EDocument)));
    document->SetName(QStringLiteral("D"));
    document->SetValue(TKvAttributeValue::FromObject(std::make_shared<DisplayedObject>()));
    EXPECT_FALSE(document->IsNull());
    document->SetGlobalID(QStringLiteral("{G}"));
    EXPECT_TRUE(SaveList(list).contains("Value=\"Договор № 1\" GlobalID=\"{G}\""));
}

// A Contents item with no Reference attribute loads as EDocument, and so does the item whose
// Reference is the identifier shown. A named or empty Reference loads as Reference. The kinds
// survive a round trip.
TEST(KvStructuredObjectAttribute, ContentsItemsKeepTheirKind) {
    TKvStructuredObjectAttributeList list;
    LoadList(list,
             Document("<C Name=\"C\" Type=\"Contents\" IsNull=\"false\">"
                      "<Item Value=\"Договор\" GlobalID=\"{1}\"/>"
                      "<Item Value=\"Контрагент\" GlobalID=\"{2}\" Reference=\"Contractors\"/>"
                      "<Item Value=\"Акт\" GlobalID=\"{3}\" "
                      "Reference=\"{CC789859-D1B0-4CC5-9BE0-3F605B746813}\"/>"
                      "<Item Value=\"Пустая ссылка\" GlobalID=\"{4}\" Reference=\"\"/>"
                      "</C>"));
    auto* contents = dynamic_cast<TKvContentsAttribute*>(list.Items(0));
    ASSERT_NE(contents, nullptr);
    const auto kinds = [](const TKvContentsAttribute& c) {
        std::vector<Kind> result;
        for (int i = 0; i < c.Items().Count(); ++i) {
            result.push_back(c.Items().GetItem(i)->AttributeType());
        }
        return result;
    };
    const std::vector<Kind> expected{Kind::EDocument, Kind::Reference, Kind::EDocument,
                                     Kind::Reference};
    EXPECT_EQ(kinds(*contents), expected);
    EXPECT_EQ(contents->GetValues(1), Str("Контрагент"));

    TKvStructuredObjectAttributeList loaded;
    LoadList(loaded, SaveList(list));
    const auto* back = dynamic_cast<const TKvContentsAttribute*>(loaded.Items(0));
    EXPECT_EQ(kinds(*back), expected);
    EXPECT_EQ(Describe(*back), Describe(*contents));

    // Appended items are Reference items.
    contents->SetValues(5, Str("новая"));
    EXPECT_EQ(contents->Items().GetItem(4)->AttributeType(), Kind::Reference);
    EXPECT_EQ(contents->Items().GetItem(4)->Value(), TKvAttributeValue::Null());
    EXPECT_EQ(contents->Items().GetItem(5)->AttributeType(), Kind::Reference);
    EXPECT_EQ(contents->GetValues(5), Str("новая"));
}

// An account collection keeps two slots per account: the account text, then a slot that starts
// null. Two Item elements load as four values.
TEST(KvStructuredObjectAttribute, AccountCollectionsKeepTwoEntriesPerAccount) {
    TKvStructuredObjectAttributeList list;
    LoadList(list,
             Document("<A Name=\"A\" Type=\"AccountCollection\" IsNull=\"false\">"
                      "<Item Value=\"DOMAIN\\petrov\"/><Item Value=\"DOMAIN\\sidorova\"/>"
                      "</A><U Name=\"U\" Type=\"Account\" IsNull=\"false\" Value=\"ivanov\"/>"));
    auto* accounts = list.Items(0);
    ASSERT_EQ(accounts->Count(), 4);
    EXPECT_EQ(accounts->GetValues(0), Str("DOMAIN\\petrov"));
    EXPECT_EQ(accounts->GetValues(1), TKvAttributeValue::Null());
    EXPECT_EQ(accounts->GetValues(2), Str("DOMAIN\\sidorova"));
    EXPECT_EQ(accounts->GetValues(3), TKvAttributeValue::Null());

    // A user object in a slot is not written; the accounts are.
    auto user = std::make_shared<SomeUser>();
    // The user object in slot 1 is not written. The saved Items stay the two account texts.
    accounts->SetValues(1, TKvAttributeValue::FromObject(user));
    const QByteArray saved = SaveList(list);
    EXPECT_TRUE(
        saved.contains("<Item Value=\"DOMAIN\\petrov\"/><Item Value=\"DOMAIN\\sidorova\"/>"
                       "</A>"))
        << saved.constData();

    auto* account = dynamic_cast<TKvAccountAttribute*>(list.Items(1));
    EXPECT_EQ(account->GetValues(0), Str("ivanov"));
    EXPECT_EQ(account->GetValues(1), TKvAttributeValue::Null());
    account->SetValues(1, TKvAttributeValue::FromObject(user));
    EXPECT_EQ(account->User(), user);
    // Slot 1 holds the user object, and reading index 7 also returns it. An object that is not a
    // user throws EConvertError. An empty text makes the attribute null.
    EXPECT_EQ(account->GetValues(7), TKvAttributeValue::FromObject(user));
    EXPECT_THROW(
        account->SetValues(1, TKvAttributeValue::FromObject(std::make_shared<DisplayedObject>())),
        EConvertError);
    account->SetValue(Str(""));
    EXPECT_TRUE(account->IsNull());
}

// Values that do not convert read as 0 or false, except that "TRUE" and "-1" read as true. A
// missing Integer Value reads as 0, and " 7 " in a collection reads as 7.
TEST(KvStructuredObjectAttribute, ValuesThatDoNotConvertReadAsZeroAndAreWrittenBackAsRead) {
    TKvStructuredObjectAttributeList list;
    LoadList(list,
             Document("<N Name=\"N\" Type=\"Numeric\" IsNull=\"false\" Value=\"1 234,5 руб\"/>"
                      "<I Name=\"I\" Type=\"Integer\" IsNull=\"false\" Value=\"12a\"/>"
                      "<B Name=\"B\" Type=\"Boolean\" IsNull=\"false\" Value=\"yes\"/>"
                      "<C Name=\"C\" Type=\"Boolean\" IsNull=\"false\" Value=\"TRUE\"/>"
                      "<D Name=\"D\" Type=\"Boolean\" IsNull=\"false\" Value=\"-1\"/>"
                      "<J Name=\"J\" Type=\"Integer\" IsNull=\"false\"/>"
                      "<K Name=\"K\" Type=\"IntegerCollection\" IsNull=\"false\">"
                      "<Item Value=\"x\"/><Item Value=\" 7 \"/></K>"));
    ASSERT_EQ(list.Count(), 7);
    EXPECT_EQ(list.Items(0)->Value(), TKvAttributeValue::FromFloat(0));
    EXPECT_EQ(list.Items(1)->Value(), TKvAttributeValue::FromInteger(0));
    EXPECT_EQ(list.Items(2)->Value(), TKvAttributeValue::FromBoolean(false));
    EXPECT_EQ(list.Items(3)->Value(), TKvAttributeValue::FromBoolean(true));
    EXPECT_EQ(list.Items(4)->Value(), TKvAttributeValue::FromBoolean(true));
    EXPECT_EQ(list.Items(5)->Value(), TKvAttributeValue::FromInteger(0));
    EXPECT_EQ(list.Items(6)->GetValues(0), TKvAttributeValue::FromInteger(0));
    EXPECT_EQ(list.Items(6)->GetValues(1), TKvAttributeValue::FromInteger(7));

    // Written back unchanged, so that another program reading them loses nothing...
    QByteArray saved = SaveList(list);
    // Each value goes out exactly as it came in, including the missing Integer Value written as
    // Value="" and the item's surrounding spaces.
    for (const char* kept : {"Value=\"1 234,5 руб\"", "Value=\"12a\"", "Value=\"yes\"",
                             "Value=\"TRUE\"", "Value=\"-1\"",
                             "<J Name=\"J\" Type=\"Integer\" "
                             "IsNull=\"false\" Value=\"\"/>",
                             "<Item Value=\"x\"/>", "<Item Value=\" 7 \"/>"}) {
        EXPECT_TRUE(saved.contains(kept)) << kept << "\n" << saved.constData();
    }
    // ...until the value is changed here.
    list.Items(1)->SetValue(TKvAttributeValue::FromInteger(5));
    // Once set here, a value is written in its canonical text, such as "5" and "true".
    list.Items(2)->SetValue(TKvAttributeValue::FromBoolean(true));
    saved = SaveList(list);
    EXPECT_TRUE(saved.contains("<I Name=\"I\" Type=\"Integer\" IsNull=\"false\" Value=\"5\"/>"));
    EXPECT_TRUE(saved.contains("<B Name=\"B\" Type=\"Boolean\" IsNull=\"false\" Value=\"true\"/>"));
}

TEST(KvStructuredObjectAttribute, MarkedStringsAndBadDatesOnLoad) {
    TKvStructuredObjectAttributeList list;
    // "Да" in windows-1251, behind the base64 marker.
    LoadList(list, Document("<S Name=\"S\" Type=\"String\" IsNull=\"false\" "
                            "Value=\"{5314B05F-CF9F-4F66-99EC-24992A5FB114}xOA=\"/>"));
    EXPECT_EQ(list.Items(0)->Value(), Str("Да"));
    // The marked value is decoded on load and saved as plain text with no marker.
    EXPECT_TRUE(SaveList(list).contains("Value=\"Да\""));

    // A day that does not exist in its month makes the load throw EConvertError instead of reading
    // as zero.
    EXPECT_THROW(LoadList(list, Document("<D Name=\"D\" Type=\"DateTime\" IsNull=\"false\" "
                                         "Value=\"2014-02-30T00:00:00\"/>")),
                 EConvertError);
}

// Tab, CR and LF are accepted, and U+001F is refused with the attribute's name in the message. A
// string collection is checked item by item, here at index 2.
TEST(KvStructuredObjectAttribute, ValidateValueRefusesCharactersXmlCannotCarry) {
    TKvStringAttribute text;
    text.SetName(QStringLiteral("Subject"));
    text.SetValue(TKvAttributeValue::FromString(QStringLiteral("tab\tcr\rlf\n")));
    EXPECT_NO_THROW(text.ValidateValue());
    text.SetValue(TKvAttributeValue::FromString(QStringLiteral("unit\x1Fseparator")));
    try {
        text.ValidateValue();
        ADD_FAILURE() << "accepted U+001F";
    } catch (const EKvRestrictedCharacterInString& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Attribute \"Subject\" contains invalid characters."));
    }

    TKvStringCollectionAttribute strings;
    strings.SetName(QStringLiteral("Keywords"));
    strings.SetValues(0, TKvAttributeValue::FromString(QStringLiteral("fine")));
    strings.SetValues(2, TKvAttributeValue::FromString(QStringLiteral("bad\x01")));
    try {
        strings.ValidateValue();
        ADD_FAILURE() << "accepted U+0001";
    } catch (const EKvRestrictedCharacterInString& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Attribute \"\" contains invalid characters."));
    }

    // A Text attribute does not refuse U+0001 in ValidateValue. Its value is written as base64, as
    // TextIsBase64OfTheAnsiCodePage shows.
    TKvTextAttribute other;
    other.SetValue(TKvAttributeValue::FromString(QStringLiteral("\x01")));
    EXPECT_NO_THROW(other.ValidateValue());
}

// Setting index 2 on an empty collection grows it to three, with nulls before it. Reading index 3
// throws EInvalidArgument. SetValue on a collection fails an assertion. ClearValues empties it,
// leaving it null again.
TEST(KvStructuredObjectAttribute, CollectionValuesByIndex) {
    TKvIntegerCollectionAttribute numbers;
    EXPECT_TRUE(numbers.IsNull());
    numbers.SetValues(2, TKvAttributeValue::FromInteger(3));
    EXPECT_EQ(numbers.Count(), 3);
    EXPECT_EQ(numbers.GetValues(0), TKvAttributeValue::Null());
    EXPECT_EQ(numbers.GetValues(2), TKvAttributeValue::FromInteger(3));
    numbers.SetValues(0, TKvAttributeValue::FromInteger(1));
    EXPECT_EQ(TKvCollectionAttributeUtils::GetValuesList(numbers),
              (std::vector<TKvAttributeValue>{TKvAttributeValue::FromInteger(1),
                                              TKvAttributeValue::Null(),
                                              TKvAttributeValue::FromInteger(3)}));
    EXPECT_THROW(numbers.GetValues(3), EInvalidArgument);
    EXPECT_THROW(numbers.SetValue(TKvAttributeValue::FromInteger(1)), EAssertionFailed);
    numbers.ClearValues();
    EXPECT_EQ(numbers.Count(), 0);
    EXPECT_TRUE(numbers.IsNull());

    // A single-value attribute always counts 1, and any index reads or writes its one value: set
    // at 9, read at 4.
    TKvStringAttribute single;
    EXPECT_TRUE(single.IsNull());
    EXPECT_EQ(single.Count(), 1);
    single.SetValues(9, Str("x"));
    EXPECT_EQ(single.GetValues(4), Str("x"));
    single.ClearValues();
    EXPECT_EQ(single.Value(), TKvAttributeValue::Null());
}

// Find is case-sensitive and returns the first of several matching names. LoadedXML holds the
// group's XML text as loaded, and a save replaces it with what was written.
TEST(KvStructuredObjectAttribute, ListFindsByExactNameAndKeepsTheGroupXml) {
    const QByteArray xml = Document(
        "<A Name=\"Comment\" Type=\"String\" IsNull=\"false\" Value=\"a\"/>"
        "<B Name=\"comment\" Type=\"String\" IsNull=\"false\" Value=\"b\"/>"
        "<C Name=\"Comment\" Type=\"String\" IsNull=\"false\" Value=\"c\"/>");
    TKvStructuredObjectAttributeList list;
    LoadList(list, xml);
    EXPECT_EQ(list.Find(QStringLiteral("Comment"))->Value(), Str("a"));
    EXPECT_EQ(list.Find(QStringLiteral("comment"))->Value(), Str("b"));
    EXPECT_EQ(list.Find(QStringLiteral("COMMENT")), nullptr);
    EXPECT_TRUE(list.LoadedXML().startsWith(QStringLiteral("<ExtAttributes>")));
    EXPECT_TRUE(list.LoadedXML().contains(QStringLiteral("Value=\"b\"")));

    auto* added = list.Add(std::make_unique<TKvStringAttribute>());
    added->SetName(QStringLiteral("New"));
    added->SetValue(Str("d"));
    SaveList(list);
    EXPECT_TRUE(list.LoadedXML().contains(QStringLiteral("<New Name=\"New\"")));
    // The list holds three loaded attributes and one added, so index 4 is out of range.
    EXPECT_THROW(list.Items(4), EInvalidArgument);

    // Loading again replaces what was there.
    LoadList(list, Document(""));
    EXPECT_EQ(list.Count(), 0);
}

// Names that are empty, start with a digit, contain a colon or contain a space still save and load
// back intact. A name that is a valid element name, like the last one, is also used as the
// element's name.
TEST(KvStructuredObjectAttribute, NamesThatCannotBeElementNamesStillSave) {
    TKvStructuredObjectAttributeList list;
    for (const char* name : {"Номер дела", "", "1st", "a:b", "Тема"}) {
        auto* attribute = list.Add(std::make_unique<TKvStringAttribute>());
        attribute->SetName(S(name));
        attribute->SetValue(Str(name));
    }
    const QByteArray saved = SaveList(list);
    TKvStructuredObjectAttributeList loaded;
    LoadList(loaded, saved);
    ASSERT_EQ(loaded.Count(), 5) << saved.constData();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Describe(*loaded.Items(i)), Describe(*list.Items(i)));
    }
    EXPECT_TRUE(saved.contains("<Тема Name=\"Тема\""));
}

namespace {

// The parts of an attribute element that carry its value, in a form that does not depend on
// how a writer orders or spells them.
struct ElementForm {
    // Only the value-bearing attributes, keyed by name, so the order a writer puts them in does
    // not matter.
    std::map<QString, QString> attributes;
    // Items and CDATA in document order; pick values apart, since where a writer puts the
    // PickValues element among the items carries no meaning.
    QStringList children;
    QStringList pickValues;
    // Compared member by member, so two forms are equal only if attributes, children and pick
    // values all match.
    bool operator==(const ElementForm&) const = default;
};

// gtest uses this to print an ElementForm in a failure message, as attributes, then children, then
// pick values.
void PrintTo(const ElementForm& form, std::ostream* os) {
    for (const auto& [name, value] : form.attributes) {
        *os << name.toStdString() << "=" << value.toStdString() << " ";
    }
    *os << "{" << form.children.join(QStringLiteral("; ")).toStdString() << "} {"
        << form.pickValues.join(QStringLiteral("; ")).toStdString() << "}";
}

// Depth 2 is the group, depth 3 an attribute element, depth 4 its Item, CDATA or PickValues
// children, and depth 5 each pick value. Elements of unknown type are skipped, as the loader drops
// them. Forms are keyed by the Name attribute, so element names do not matter.
std::map<QString, ElementForm> ValueForms(const QByteArray& xml) {
    static const QStringList kValueAttributes{
        QStringLiteral("Name"),      QStringLiteral("Type"),     QStringLiteral("IsNull"),
        QStringLiteral("Value"),     QStringLiteral("GlobalID"), QStringLiteral("Reference"),
        QStringLiteral("MetadataID")};
    std::map<QString, ElementForm> forms;
    QXmlStreamReader reader(xml);
    int depth = 0;
    bool inGroup = false;
    ElementForm* current = nullptr;
    QString type;
    QString childName;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++depth;
            const auto attributes = reader.attributes();
            if (depth == 2) {
                inGroup = reader.name() == QLatin1String("ExtAttributes");
            } else if (inGroup && depth == 3) {
                type = attributes.value(QLatin1String("Type")).toString();
                if (AttributeTypeByName(type) == Kind::Unknown) {
                    current = nullptr;
                    continue;
                }
                // IsNull is lower-cased so "True" and "true" compare equal, since both spellings
                // load the same.
                current = &forms[attributes.value(QLatin1String("Name")).toString()];
                for (const auto& a : attributes) {
                    const QString name = a.name().toString();
                    if (kValueAttributes.contains(name)) {
                        current->attributes[name] = name == QLatin1String("IsNull")
                                                        ? a.value().toString().toLower()
                                                        : a.value().toString();
                    }
                }
            } else if (current && depth == 4) {
                childName = reader.name().toString();
                if (childName == QLatin1String("Item")) {
                    QString reference = attributes.value(QLatin1String("Reference")).toString();
                    // A Contents item with no Reference attribute is given the EDocument reference
                    // name. The implicit and explicit forms then compare equal, while an empty
                    // Reference attribute stays empty.
                    if (type == QLatin1String("Contents") && reference.isEmpty() &&
                        !attributes.hasAttribute(QLatin1String("Reference"))) {
                        reference = QString::fromUtf16(kEDocumentReferenceName);
                    }
                    current->children
                        << QStringLiteral("Item %1 %2 %3")
                               .arg(attributes.value(QLatin1String("Value")),
                                    attributes.value(QLatin1String("GlobalID")), reference);
                }
            } else if (current && depth == 5 && childName == QLatin1String("PickValues")) {
                current->pickValues << attributes.value(QLatin1String("Name")).toString();
            }
        } else if (reader.isEndElement()) {
            --depth;
        } else if (reader.isCDATA() && current && depth == 4) {
            current->children << QStringLiteral("CDATA ") + reader.text().toString();
        }
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return forms;
}

}  // namespace

// A fixture from another program is loaded, each described attribute is checked, and the list is
// saved. The save must carry the same value-bearing XML as the fixture, and loading it again must
// describe the same.
TEST(KvStructuredObjectAttribute, FixtureWrittenByAnotherProgramComesBackIntact) {
    const ScopedTimeZone zone("MSK-3");
    QFile file(QStringLiteral(VELUMIX_TEST_DATA "/ExtAttributesAllKinds.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray fixture = file.readAll();

    TKvStructuredObjectAttributeList list;
    LoadList(list, fixture);
    // Two attributes of unknown kinds are dropped.
    ASSERT_EQ(list.Count(), 22);

    // Only the listed names are checked by description. Pick items show an empty PickValues part
    // because the list belongs to the collection. The account collection shows four slots for two
    // accounts.
    std::map<QString, QString> expected = {
        {S("Subject"), S("Subject | String | not null |  | \"Об утверждении регламента "
                         "\"А&Б\" <2014>\"")},
        {S("Amount"), S("Amount | Numeric | not null |  | 1250")},
        {S("PageCount"), S("PageCount | Integer | not null |  | -17")},
        {S("Registered"), S("Registered | DateTime | not null |  | date-time 2014-12-18T06:27:07")},
        {S("Department"),
         S("Department | Reference | not null | GlobalID={0D9C8F3E-5A21-4B7C-9E11-2F3A4B5C6D7E} "
           "Reference=Departments MetadataID={11111111-2222-3333-4444-555555555555} | "
           "\"Отдел кадров\"")},
        {S("Summary"), S("Summary | Text | not null |  | \"Первая строка\r\nВторая строка: "
                         "«кавычки» и №\"")},
        {S("Priority"),
         S("Priority | Pick | not null | PickValues=Низкий;Обычный;Высокий | \"Высокий\"")},
        {S("Urgent"), S("Urgent | Boolean | not null |  | true")},
        {S("Author"), S("Author | Account | not null |  | \"DOMAIN\\ivanov\"")},
        {S("Years"),
         S("Years | IntegerCollection | not null |  | [Integer 2013 ] | [Integer 2014 ]")},
        {S("Channels"), S("Channels | PickCollection | not null | PickValues=Почта;Факс;Курьер | "
                          "[Pick \"Почта\" PickValues=] | [Pick \"Курьер\" PickValues=]")},
        {S("Approvers"),
         S("Approvers | AccountCollection | not null |  | [Account \"DOMAIN\\petrov\" ] | "
           "[Account (null) ] | [Account \"DOMAIN\\sidorova\" ] | [Account (null) ]")},
        {S("Attachments"),
         S("Attachments | Contents | not null |  | "
           "[EDocument \"Договор поставки\" GlobalID={C0000000-0000-0000-0000-000000000001}] | "
           "[Reference \"Контрагент\" GlobalID={C0000000-0000-0000-0000-000000000002} "
           "Reference=Contractors MetadataID=] | "
           "[EDocument \"Акт\" GlobalID={C0000000-0000-0000-0000-000000000003}]")},
        {S("Номер дела"), S("Номер дела | String | not null |  | \"02-15/7\"")},
        {S("Closed"), S("Closed | DateTime | null |  | (null)")},
    };
    std::map<QString, QString> kinds;
    for (int i = 0; i < list.Count(); ++i) {
        const auto* attribute = list.Items(i);
        kinds[attribute->Name()] = AttributeTypeName(attribute->AttributeType());
        const auto it = expected.find(attribute->Name());
        if (it != expected.end()) {
            EXPECT_EQ(Describe(*attribute), it->second);
        }
    }
    // One attribute of every kind but Unknown.
    std::set<QString> distinct;
    for (const auto& [name, kind] : kinds) {
        distinct.insert(kind);
    }
    // 20 distinct kind names, so every kind except Unknown appears at least once.
    EXPECT_EQ(distinct.size(), 20u);

    const QByteArray saved = SaveList(list);
    // Compared through ValueForms, so attribute order and element names may differ, but no
    // value-bearing attribute or item may.
    EXPECT_EQ(ValueForms(saved), ValueForms(fixture)) << saved.constData();

    TKvStructuredObjectAttributeList again;
    LoadList(again, saved);
    ASSERT_EQ(again.Count(), list.Count());
    for (int i = 0; i < list.Count(); ++i) {
        EXPECT_EQ(Describe(*again.Items(i)), Describe(*list.Items(i)));
    }
}

// Regional settings are read once per process, so each setting runs in a child process: the
// child saves a Numeric attribute and loads the text given to it.
TEST(KvStructuredObjectAttribute, NumbersFollowTheUserRegionalSettings) {
    const QByteArray childText = qgetenv("VELUMIX_NUMERIC_CHILD_TEXT");
    // Child mode: save -1234.5, load the given text, print both results and return without
    // starting further children.
    if (qEnvironmentVariableIsSet("VELUMIX_NUMERIC_CHILD")) {
        TKvStructuredObjectAttributeList list;
        auto* number = list.Add(std::make_unique<TKvNumericAttribute>());
        number->SetName(QStringLiteral("N"));
        number->SetValue(TKvAttributeValue::FromFloat(-1234.5));
        const QByteArray saved = SaveList(list);
        const qsizetype at = saved.indexOf("Value=\"");
        // at + 7 skips the seven characters of `Value="`. The text up to the next quote is the
        // number as written, for example "-1234,5".
        const QByteArray written = saved.mid(at + 7, saved.indexOf('"', at + 7) - at - 7);
        TKvStructuredObjectAttributeList loaded;
        LoadList(loaded, Document(("<N Name=\"N\" Type=\"Numeric\" IsNull=\"false\" Value=\"" +
                                   childText + "\"/>")
                                      .constData()));
        // The loaded value is printed with 17 significant digits in 'g' form, so 2.25 prints as
        // "2.25".
        std::printf("RESULT[%s|%s]\n", written.constData(),
                    QByteArray::number(loaded.Items(0)->Value().AsFloat(), 'g', 17).constData());
        return;
    }

    // LANG and LC_NUMERIC are removed and LC_ALL is set, so the child's number format comes from
    // the given locale. The filter runs only this test in the child. The output between "RESULT["
    // and "]" is returned.
    const auto run = [](const char* locale, const char* text) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("LANG"));
        environment.remove(QStringLiteral("LC_NUMERIC"));
        environment.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
        environment.insert(QStringLiteral("VELUMIX_NUMERIC_CHILD"), QStringLiteral("1"));
        environment.insert(QStringLiteral("VELUMIX_NUMERIC_CHILD_TEXT"), QString::fromUtf8(text));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=KvStructuredObjectAttribute."
                                    "NumbersFollowTheUserRegionalSettings")});
        EXPECT_TRUE(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        const qsizetype at = out.indexOf("RESULT[");
        EXPECT_GE(at, 0) << out.constData() << child.readAllStandardError().constData();
        return out.mid(at + 7, out.indexOf(']', at) - at - 7);
    };
    // With ru_RU the comma is the decimal mark both ways. With en_US "2,25" does not convert and
    // reads as 0. With de_DE the grouping dot in "1.234,5" is not accepted, so it reads as 0.
    EXPECT_EQ(run("ru_RU.UTF-8", "2,25"), QByteArray("-1234,5|2.25"));
    EXPECT_EQ(run("en_US.UTF-8", "2,25"), QByteArray("-1234.5|0"));
    EXPECT_EQ(run("en_US.UTF-8", "2.25"), QByteArray("-1234.5|2.25"));
    EXPECT_EQ(run("de_DE.UTF-8", "1.234,5"), QByteArray("-1234,5|0"));
}

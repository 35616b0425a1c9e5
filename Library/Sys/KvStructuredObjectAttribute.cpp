/*
 * Reads and writes the typed attributes of a structured object to and from an XML settings store,
 * and checks beforehand that they can be written. The list walks element children, builds the
 * class named by each Type through Create, and calls Load. Load reads Name and IsNull, then the
 * kind's extra fields through InternalLoad, then the value through LoadValue unless IsNull is
 * true; Save writes the same parts with InternalSave last. Simple kinds hold one FValue, while
 * collections hold item attributes that reuse the item kinds' LoadValue and SaveValue under Item
 * children. Kinds whose text may be reformatted keep the text they loaded and write it back while
 * the value is unchanged.
 */
#include "KvStructuredObjectAttribute.h"

#include "KvAnsiCodePage.h"
#include "KvCoding.h"
#include "KvUserSettings.h"
#include "KvXmlUtils.h"

#include <libxml/tree.h>

#include <array>
#include <optional>

namespace Kv {

namespace {

using Kind = TStructuredObjectAttributeTypeEnum;

// Passed to each KvAssert in this file as the unit that raised it.
const QString kUnitName = QStringLiteral("Library\\Sys\\KvStructuredObjectAttribute");

// Indexed by the enum's numeric value in both directions, so each name's position must equal its
// enum value and Unknown must stay last. AttributeTypeName falls back to the last entry, and
// AttributeTypeByName casts the found position back to the enum. For example Boolean is entry 7,
// so Kind::Boolean must be 7. These are the Type texts written to the XML.
constexpr std::array<const char16_t*, 21> kTypeNames = {
    u"String",
    u"Numeric",
    u"Integer",
    u"DateTime",
    u"Reference",
    u"Text",
    u"Pick",
    u"Boolean",
    u"EDocument",
    u"Account",
    u"IntegerCollection",
    u"NumericCollection",
    u"StringCollection",
    u"PickCollection",
    u"DatetimeCollection",
    u"BooleanCollection",
    u"ReferenceRecordCollection",
    u"EDocumentCollection",
    u"AccountCollection",
    u"Contents",
    u"Unknown",
};

// The XML attribute and child names of the format.
const QString kName = QStringLiteral("Name");
const QString kType = QStringLiteral("Type");
const QString kIsNull = QStringLiteral("IsNull");
const QString kValue = QStringLiteral("Value");
const QString kGlobalID = QStringLiteral("GlobalID");
// Reference and MetadataID are written by reference attributes and also read by Contents to choose
// each item's class.
const QString kReference = QStringLiteral("Reference");
const QString kMetadataID = QStringLiteral("MetadataID");
const QString kPickValues = QStringLiteral("PickValues");
// Element name of each collection entry; the collection readers visit only children of this name.
const QString kItem = QStringLiteral("Item");

// The attribute of the current group, or nothing when the group does not carry it.
std::optional<QString> ReadAttribute(TKvSettingsIterator& iterator, const QString& name) {
    // An invalid QVariant as the default is how an absent attribute is told apart from one that is
    // present with empty text.
    const QVariant value = iterator.ReadVariant(name, QVariant());
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toString();
}

// An absent attribute gives defaultValue; one that is present but empty gives the empty text, not
// the default.
QString ReadAttribute(TKvSettingsIterator& iterator, const QString& name,
                      const QString& defaultValue) {
    return ReadAttribute(iterator, name).value_or(defaultValue);
}

void WriteAttribute(TKvSettingsIterator& iterator, const QString& name, const QString& value) {
    iterator.WriteString(name, value);
}

// Calls `visit` with an iterator whose current group is each child element of the current
// group in document order, `name` restricting the children to those of that name.
template <class Visit>
void ForEachChild(TKvSettingsIterator& iterator, const QString& name, Visit visit) {
    // The walk goes through a separate iterator returned by GetIterator rather than moving the one
    // passed in.
    auto children = iterator.GetIterator();
    for (children->First(); !children->Eof(); children->Next()) {
        // Text and other non-element nodes between the children are passed over.
        if (!children->CurrentIsElement()) {
            continue;
        }
        // An empty name accepts every element child; the pick list reader relies on this.
        if (!name.isEmpty() && children->GetGroupName() != name) {
            continue;
        }
        visit(*children);
    }
}

// Element names are the attribute names, which the system does not restrict; a name that XML
// cannot take as an element name is replaced, since readers go by the Name attribute only. So
// is "Contents": the embedded file is found by its tags in the raw bytes, and a second element
// of that name would be taken for it.
QString ElementNameFor(const QString& attributeName) {
    // Example: "Total:Sum" holds a colon, which an NCName cannot hold, and "1st" begins with a
    // digit. Both become "Attribute", as does an empty name.
    const QByteArray utf8 = attributeName.toUtf8();
    // xmlValidateNCName returns 0 only for a valid name.
    const bool valid = !utf8.isEmpty() && xmlValidateNCName(XmlChars(utf8), 0) == 0 &&
                       utf8 != QByteArrayLiteral("Contents");
    return valid ? attributeName : QStringLiteral("Attribute");
}

// A number written with the regional decimal separator is a flag too, as the value's own
// conversion would read it.
bool AttributeTextToBoolean(const QString& text) {
    // Text that TextToBoolean recognises decides first. Otherwise the trimmed text is read as a
    // regional number and any nonzero value is true, so with a comma separator "0,5" gives true
    // and "0,0" false. Text that is neither gives false.
    if (const std::optional<bool> flag = TextToBoolean(text)) {
        return *flag;
    }
    double number = 0;
    return TryRegionalStrToFloat(text.trimmed(), number) && number != 0;
}

}  // namespace

QString AttributeTypeName(TStructuredObjectAttributeTypeEnum kind) {
    // A value past the table, such as one cast from 25, gives "Unknown" instead of reading outside
    // the array.
    const auto index = static_cast<std::size_t>(kind);
    return index < kTypeNames.size() ? QString::fromUtf16(kTypeNames[index])
                                     : QString::fromUtf16(kTypeNames.back());
}

TStructuredObjectAttributeTypeEnum AttributeTypeByName(const QString& name) {
    // The match is exact and case-sensitive, so "boolean" or " Boolean" gives Unknown.
    for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
        if (name == QStringView(kTypeNames[i])) {
            return static_cast<Kind>(i);
        }
    }
    return Kind::Unknown;
}

// ---------------------------------------------------------------------------------------------
// TKvStructuredObjectAttribute

TKvStructuredObjectAttribute::TKvStructuredObjectAttribute() : FValue(TKvAttributeValue::Null()) {}

TKvStructuredObjectAttribute::~TKvStructuredObjectAttribute() = default;

std::unique_ptr<TKvStructuredObjectAttribute> TKvStructuredObjectAttribute::Create(
    TStructuredObjectAttributeTypeEnum kind) {
    // Unknown breaks out to the fallback below, as does any value the switch does not list, so a
    // new attribute is returned on every path.
    switch (kind) {
        case Kind::String:
            return std::make_unique<TKvStringAttribute>();
        case Kind::Numeric:
            return std::make_unique<TKvNumericAttribute>();
        case Kind::Integer:
            return std::make_unique<TKvIntegerAttribute>();
        case Kind::DateTime:
            return std::make_unique<TKvDateAttribute>();
        case Kind::Reference:
            return std::make_unique<TKvReferenceAttribute>();
        case Kind::Text:
            return std::make_unique<TKvTextAttribute>();
        case Kind::Pick:
            return std::make_unique<TKvPickAttribute>();
        case Kind::Boolean:
            return std::make_unique<TKvBooleanAttribute>();
        case Kind::EDocument:
            return std::make_unique<TKvEDocumentAttribute>();
        case Kind::Account:
            return std::make_unique<TKvAccountAttribute>();
        case Kind::IntegerCollection:
            return std::make_unique<TKvIntegerCollectionAttribute>();
        case Kind::NumericCollection:
            return std::make_unique<TKvNumericCollectionAttribute>();
        case Kind::StringCollection:
            return std::make_unique<TKvStringCollectionAttribute>();
        case Kind::PickCollection:
            return std::make_unique<TKvPickCollectionAttribute>();
        case Kind::DatetimeCollection:
            return std::make_unique<TKvDatetimeCollectionAttribute>();
        case Kind::BooleanCollection:
            return std::make_unique<TKvBooleanCollectionAttribute>();
        case Kind::ReferenceRecordCollection:
            return std::make_unique<TKvReferenceCollectionAttribute>();
        case Kind::EDocumentCollection:
            return std::make_unique<TKvEDocumentCollectionAttribute>();
        case Kind::AccountCollection:
            return std::make_unique<TKvAccountCollectionAttribute>();
        case Kind::Contents:
            return std::make_unique<TKvContentsAttribute>();
        case Kind::Unknown:
            break;
    }
    return std::make_unique<TKvUnknownAttribute>();
}

void TKvStructuredObjectAttribute::SetValue(const TKvAttributeValue& value) {
    // The collection kinds load, save and count through their items, not FValue, so a value set
    // here would never be written.
    KvAssert(!IsCollection(), QStringLiteral("A collection keeps its values in its items"),
             kUnitName);
    FValue = value;
}

bool TKvStructuredObjectAttribute::IsCollection() const {
    // Relies on the enum order that kTypeNames mirrors. IntegerCollection through Contents are
    // positions 10 to 19, so Contents counts as a collection and Unknown, at 20, does not.
    const int kind = static_cast<int>(GetAttributeType());
    return kind >= static_cast<int>(Kind::IntegerCollection) &&
           kind <= static_cast<int>(Kind::Contents);
}

void TKvStructuredObjectAttribute::Load(TKvSettingsIterator& iterator) {
    // Name is optional and reads as empty when absent.
    FName = ReadAttribute(iterator, kName, QString());
    // IsNull is required: an absent attribute, or text that TryXmlStrToBool rejects, stops the
    // load with the exception below before InternalLoad or the value is read.
    const std::optional<QString> isNullText = ReadAttribute(iterator, kIsNull);
    bool isNull = false;
    if (!isNullText || !TryXmlStrToBool(*isNullText, isNull)) {
        // The text of the code E_INVALID_XML_BOOLEAN_VALUE is the code itself, which holds
        // no place for the value, the setting or the attribute.
        throw EKvInvalidXMLBooleanValue(QStringLiteral("E_INVALID_XML_BOOLEAN_VALUE"));
    }
    // Runs before the null test, so a null attribute still gets its kind's extra fields, such as a
    // reference's Reference and MetadataID or a pick's choices.
    InternalLoad(iterator);
    if (isNull) {
        // A null attribute reads no Value at all.
        SetNullValue();
    } else {
        LoadValue(iterator);
    }
}

void TKvStructuredObjectAttribute::Save(TKvSettingsIterator& iterator) {
    WriteAttribute(iterator, kName, FName);
    // Type comes from the class, not from anything loaded, so an attribute of an unrecognised type
    // is written back with Type Unknown.
    WriteAttribute(iterator, kType, AttributeTypeName(GetAttributeType()));
    // One test drives both the IsNull text and the choice between the empty Value and the kind's
    // SaveValue, so the two agree on reload.
    const bool isNull = GetIsNull();
    WriteAttribute(iterator, kIsNull, BoolToXmlStr(isNull));
    if (isNull) {
        WriteNullValue(iterator);
    } else {
        SaveValue(iterator);
    }
    // InternalSave writes after the value, while Load reads the extra fields first; the reader
    // finds each field by name, so the order of writing does not change what loads.
    InternalSave(iterator);
}

bool TKvStructuredObjectAttribute::GetIsNull() const {
    // An empty value counts as null too, so it is saved with IsNull true and no value.
    return FValue.IsNullOrEmpty();
}

// Simple kinds hold one value, so the index is ignored.
TKvAttributeValue TKvStructuredObjectAttribute::GetValues(int) const {
    return FValue;
}

void TKvStructuredObjectAttribute::SetValues(int, const TKvAttributeValue& value) {
    SetValue(value);
}

void TKvStructuredObjectAttribute::LoadValue(TKvSettingsIterator& iterator) {
    // Default for kinds without their own LoadValue: the Value text becomes a string value, and an
    // absent Value gives the empty string.
    FValue = TKvAttributeValue::FromString(ReadAttribute(iterator, kValue, QString()));
}

void TKvStructuredObjectAttribute::SaveValue(TKvSettingsIterator& iterator) {
    WriteAttribute(iterator, kValue, FValue.AsString());
}

// Resets to Null, which GetIsNull reads as null.
void TKvStructuredObjectAttribute::ClearValues() {
    FValue = TKvAttributeValue::Null();
}

void TKvStructuredObjectAttribute::WriteNullValue(TKvSettingsIterator& iterator) {
    // A null attribute still writes an empty Value, so the attribute is present on reload.
    WriteAttribute(iterator, kValue, QString());
}

void TKvStructuredObjectAttribute::SetNullValue() {
    FValue = TKvAttributeValue::Null();
}

void TKvStructuredObjectAttribute::LoadValueText(const QString& text,
                                                 const TKvAttributeValue& value) {
    // Records the text exactly as read next to the value made from it, so SaveValueText can later
    // write the same text.
    FValue = value;
    FLoadedText = text;
    FLoadedValue = value;
}

void TKvStructuredObjectAttribute::SaveValueText(TKvSettingsIterator& iterator,
                                                 const QString& text) {
    // Example: a Numeric read as "1,50" loads as 1.5; if it is not changed, "1,50" is written back
    // instead of the newly formatted text. Once FValue differs from what was loaded, or nothing
    // was loaded, the given text is written.
    const bool unchanged = !FLoadedValue.IsEmpty() && FValue == FLoadedValue;
    WriteAttribute(iterator, kValue, unchanged ? FLoadedText : text);
}

// ---------------------------------------------------------------------------------------------
// Simple kinds

TStructuredObjectAttributeTypeEnum TKvStringAttribute::GetAttributeType() const {
    return Kind::String;
}

void TKvStringAttribute::LoadValue(TKvSettingsIterator& iterator) {
    // Does not go through LoadValueText, so SaveValue below always writes the value's own text.
    AssignValue(
        TKvAttributeValue::FromString(DecodeMarkedValue(ReadAttribute(iterator, kValue, {}))));
}

void TKvStringAttribute::SaveValue(TKvSettingsIterator& iterator) {
    WriteAttribute(iterator, kValue, Value().AsString());
}

void TKvStringAttribute::ValidateValue() const {
    // Null strings skip the check; a non-null string holding characters XML cannot carry is
    // reported under the attribute's name.
    if (!GetIsNull()) {
        CheckXmlCharacters(Value().AsString(), Name());
    }
}

TStructuredObjectAttributeTypeEnum TKvNumericAttribute::GetAttributeType() const {
    return Kind::Numeric;
}

void TKvNumericAttribute::LoadValue(TKvSettingsIterator& iterator) {
    const QString text = ReadAttribute(iterator, kValue, QString());
    double number = 0;
    // Text that cannot be read as a regional number becomes 0, and the original text is still
    // recorded with it.
    if (!TryRegionalStrToFloat(text, number)) {
        number = 0;
    }
    LoadValueText(text, TKvAttributeValue::FromFloat(number));
}

void TKvNumericAttribute::SaveValue(TKvSettingsIterator& iterator) {
    SaveValueText(iterator, FloatToRegionalStr(Value().AsFloat()));
}

TStructuredObjectAttributeTypeEnum TKvIntegerAttribute::GetAttributeType() const {
    return Kind::Integer;
}

void TKvIntegerAttribute::LoadValue(TKvSettingsIterator& iterator) {
    const QString text = ReadAttribute(iterator, kValue, QString());
    bool ok = false;
    // Blanks are trimmed and only base 10 is accepted; "0x10", "1.5" or a number outside int range
    // fail and load as 0.
    const int number = text.trimmed().toInt(&ok, 10);
    LoadValueText(text, TKvAttributeValue::FromInteger(ok ? number : 0));
}

void TKvIntegerAttribute::SaveValue(TKvSettingsIterator& iterator) {
    SaveValueText(iterator, QString::number(Value().AsInteger()));
}

TStructuredObjectAttributeTypeEnum TKvDateAttribute::GetAttributeType() const {
    return Kind::DateTime;
}

void TKvDateAttribute::LoadValue(TKvSettingsIterator& iterator) {
    AssignValue(
        TKvAttributeValue::FromDateTime(XmlStrToDateTime(ReadAttribute(iterator, kValue, {}))));
}

void TKvDateAttribute::SaveValue(TKvSettingsIterator& iterator) {
    WriteAttribute(iterator, kValue, DateTimeToXmlStr(Value().AsDateTime()));
}

TStructuredObjectAttributeTypeEnum TKvTextAttribute::GetAttributeType() const {
    return Kind::Text;
}

void TKvTextAttribute::LoadValue(TKvSettingsIterator& iterator) {
    // The value lives in element text rather than an attribute, as base64 of the string's bytes in
    // the ANSI code page, and is decoded back the same way.
    const QByteArray bytes = DecodeBase64(iterator.ReadText(kValue));
    AssignValue(TKvAttributeValue::FromString(AnsiCodePage::ToString(bytes)));
}

void TKvTextAttribute::SaveValue(TKvSettingsIterator& iterator) {
    iterator.WriteText(kValue, EncodeBase64(AnsiCodePage::FromString(Value().AsString())));
}

// Overridden because the value lives in element text; the base version would write an empty Value
// attribute instead.
void TKvTextAttribute::WriteNullValue(TKvSettingsIterator& iterator) {
    iterator.WriteText(kValue, QString());
}

TStructuredObjectAttributeTypeEnum TKvBooleanAttribute::GetAttributeType() const {
    return Kind::Boolean;
}

void TKvBooleanAttribute::LoadValue(TKvSettingsIterator& iterator) {
    const QString text = ReadAttribute(iterator, kValue, QString());
    LoadValueText(text, TKvAttributeValue::FromBoolean(AttributeTextToBoolean(text)));
}

void TKvBooleanAttribute::SaveValue(TKvSettingsIterator& iterator) {
    // Writes the BoolToXmlStr form unless SaveValueText keeps the loaded text, so a loaded "1"
    // stays "1" while the value is unchanged.
    SaveValueText(iterator, BoolToXmlStr(Value().AsBoolean()));
}

TStructuredObjectAttributeTypeEnum TKvUnknownAttribute::GetAttributeType() const {
    // The list's Add refuses attributes of this kind, so they never stay in a loaded list.
    return Kind::Unknown;
}

// ---------------------------------------------------------------------------------------------
// Pick

TStructuredObjectAttributeTypeEnum TKvPickAttribute::GetAttributeType() const {
    return Kind::Pick;
}

void TKvPickAttribute::InternalLoad(TKvSettingsIterator& iterator) {
    auto children = iterator.GetIterator();
    // Choices come from the PickValues child; without one, FPickValues keeps whatever it already
    // holds.
    if (!children->LocateGroup(kPickValues)) {
        return;
    }
    // Every element child counts, whatever its name, and gives its Name attribute, which is empty
    // when absent.
    ForEachChild(*children, QString(), [this](TKvSettingsIterator& pickValue) {
        FPickValues.append(ReadAttribute(pickValue, kName, QString()));
    });
}

void TKvPickAttribute::InternalSave(TKvSettingsIterator& iterator) {
    // No PickValues group is written for an empty choice list, which the reader treats like an
    // absent one.
    if (FPickValues.isEmpty()) {
        return;
    }
    auto children = iterator.GetIterator();
    children->AddGroup(kPickValues);
    auto values = children->GetIterator();
    for (qsizetype i = 0; i < FPickValues.size(); ++i) {
        // Children are named PickValue1, PickValue2 and so on, counting from 1; the reader ignores
        // these names and keeps document order.
        values->AddGroup(QStringLiteral("PickValue%1").arg(i + 1));
        WriteAttribute(*values, kName, FPickValues.at(i));
    }
}

// ---------------------------------------------------------------------------------------------
// Object references

bool TKvCustomObjectAttribute::GetIsNull() const {
    // A GlobalID alone makes the reference non-null even with no display text; without one, an
    // empty string value also counts as null.
    if (!FGlobalID.isEmpty()) {
        return false;
    }
    const TKvAttributeValue& value = Value();
    return value.IsNullOrEmpty() ||
           (value.Kind() == TKvValueKind::String && value.AsString().isEmpty());
}

void TKvCustomObjectAttribute::LoadValue(TKvSettingsIterator& iterator) {
    // An absent GlobalID reads as empty.
    FGlobalID = ReadAttribute(iterator, kGlobalID, QString());
    // The display text read comes back on the next save; without it a reference would be
    // written with an empty Value.
    if (const std::optional<QString> text = ReadAttribute(iterator, kValue)) {
        AssignValue(TKvAttributeValue::FromString(*text));
    }
}

void TKvCustomObjectAttribute::SaveValue(TKvSettingsIterator& iterator) {
    const TKvAttributeValue& value = Value();
    QString text;
    // A string value is written as it is; an object value gives its display text when it
    // implements IObjectInfo; any other value writes an empty Value.
    if (value.Kind() == TKvValueKind::String) {
        text = value.AsString();
    } else if (value.Kind() == TKvValueKind::Object) {
        if (const auto info = std::dynamic_pointer_cast<IObjectInfo>(value.AsObject())) {
            text = info->GetDisplayText();
        }
    }
    WriteAttribute(iterator, kValue, text);
    WriteAttribute(iterator, kGlobalID, FGlobalID);
}

TStructuredObjectAttributeTypeEnum TKvReferenceAttribute::GetAttributeType() const {
    return Kind::Reference;
}

void TKvReferenceAttribute::InternalLoad(TKvSettingsIterator& iterator) {
    // Read in InternalLoad, so a null reference keeps these too.
    FReferenceName = ReadAttribute(iterator, kReference, QString());
    FMetadataID = ReadAttribute(iterator, kMetadataID, QString());
}

void TKvReferenceAttribute::InternalSave(TKvSettingsIterator& iterator) {
    WriteAttribute(iterator, kReference, FReferenceName);
    WriteAttribute(iterator, kMetadataID, FMetadataID);
}

TStructuredObjectAttributeTypeEnum TKvEDocumentAttribute::GetAttributeType() const {
    return Kind::EDocument;
}

// ---------------------------------------------------------------------------------------------
// Account

TStructuredObjectAttributeTypeEnum TKvAccountAttribute::GetAttributeType() const {
    return Kind::Account;
}

bool TKvAccountAttribute::GetIsNull() const {
    const TKvAttributeValue& value = Value();
    // Unlike the base, an empty string value also counts as null; the user held in FUser has no
    // bearing on it.
    return value.IsNullOrEmpty() ||
           (value.Kind() == TKvValueKind::String && value.AsString().isEmpty());
}

TKvAttributeValue TKvAccountAttribute::GetValues(int index) const {
    // Index 0 is the account value; every other index, negative ones included, gives the user as
    // an object value, which may hold no user.
    if (index == 0) {
        return Value();
    }
    return TKvAttributeValue::FromObject(FUser);
}

void TKvAccountAttribute::SetValues(int index, const TKvAttributeValue& value) {
    if (index == 0) {
        SetValue(value);
        return;
    }
    const std::shared_ptr<IKvObject> object = value.AsObject();
    auto user = std::dynamic_pointer_cast<IUser>(object);
    // A null object clears the user; a non-null object that is not an IUser throws EConvertError
    // and leaves FUser unchanged.
    if (object && !user) {
        throw EConvertError(
            QStringLiteral("The object given for account \"%1\" is not a user").arg(Name()));
    }
    FUser = std::move(user);
}

// ---------------------------------------------------------------------------------------------
// Collections

void IKvAttributeCollection::SaveItem(TKvStructuredObjectAttribute& item,
                                      TKvSettingsIterator& iterator) const {
    // Writes only the item's value into its Item element; Contents overrides this to add the
    // item's Reference.
    item.SaveValue(iterator);
}

void TKvCollectionAttributeUtils::LoadValue(IKvAttributeCollection& collection,
                                            TKvSettingsIterator& iterator) {
    // Existing items are dropped first, so a load replaces the items rather than appending to
    // them.
    collection.Items().Clear();
    ForEachChild(iterator, kItem, [&collection](TKvSettingsIterator& item) {
        // NewItemFor may choose the item's class from its Item element. Each item is read by
        // LoadValue alone, so items carry no Name or IsNull and are added under an empty name.
        std::unique_ptr<TKvStructuredObjectAttribute> attribute = collection.NewItemFor(item);
        attribute->LoadValue(item);
        collection.Items().Add(QString(), std::move(attribute));
    });
}

void TKvCollectionAttributeUtils::SaveValue(const IKvAttributeCollection& collection,
                                            TKvSettingsIterator& iterator) {
    const IInternalNamedAttributeList& items = collection.Items();
    auto children = iterator.GetIterator();
    for (int i = 0; i < items.Count(); ++i) {
        TKvStructuredObjectAttribute* item = items.GetItem(i);
        // Null items are not written, so items after them move down on reload: items [5, null, 7]
        // come back as [5, 7].
        if (item->IsNull()) {
            continue;
        }
        children->AddGroup(kItem);
        collection.SaveItem(*item, *children);
    }
}

TKvAttributeValue TKvCollectionAttributeUtils::GetValues(const IKvAttributeCollection& collection,
                                                         int index) {
    return collection.Items().GetItem(index)->Value();
}

void TKvCollectionAttributeUtils::SetValues(IKvAttributeCollection& collection, int index,
                                            const TKvAttributeValue& value) {
    // Negative indexes are asserted against; an index at or past the end grows the list instead.
    KvAssert(index >= 0, QStringLiteral("Negative collection index %1").arg(index), kUnitName);
    IInternalNamedAttributeList& items = collection.Items();
    if (index < items.Count()) {
        items.GetItem(index)->SetValue(value);
        return;
    }
    TKvStructuredObjectAttribute* last = nullptr;
    // Example: with 2 items and index 4, items 2, 3 and 4 are appended; only item 4 gets the
    // value, and the others stay as NewItem made them.
    while (items.Count() <= index) {
        std::unique_ptr<TKvStructuredObjectAttribute> item = collection.NewItem();
        last = item.get();
        items.Add(QString(), std::move(item));
    }
    last->SetValue(value);
}

std::vector<TKvAttributeValue> TKvCollectionAttributeUtils::GetValuesList(
    const IKvAttributeCollection& collection) {
    std::vector<TKvAttributeValue> values;
    const IInternalNamedAttributeList& items = collection.Items();
    values.reserve(static_cast<std::size_t>(items.Count()));
    for (int i = 0; i < items.Count(); ++i) {
        values.push_back(items.GetItem(i)->Value());
    }
    return values;
}

bool TKvCollectionAttributeUtils::GetIsNull(const IKvAttributeCollection& collection) {
    // A collection is null exactly when it has no items, whatever their values.
    return collection.Items().Count() == 0;
}

void TKvCollectionAttributeUtils::ClearValues(IKvAttributeCollection& collection) {
    collection.Items().Clear();
}

void TKvCollectionAttributeUtils::ValidateValues(const IKvAttributeCollection& collection) {
    const IInternalNamedAttributeList& items = collection.Items();
    for (int i = 0; i < items.Count(); ++i) {
        const TKvStructuredObjectAttribute* item = items.GetItem(i);
        // Null items are skipped, as SaveValue does not write them either.
        if (!item->IsNull()) {
            item->ValidateValue();
        }
    }
}

void TKvAccountCollectionAttributeUtils::LoadValue(IKvAttributeCollection& collection,
                                                   TKvSettingsIterator& iterator) {
    collection.Items().Clear();
    // Each account Item yields two items, the loaded account and then an empty companion, so
    // account values sit at even positions and companions at odd ones.
    ForEachChild(iterator, kItem, [&collection](TKvSettingsIterator& item) {
        std::unique_ptr<TKvStructuredObjectAttribute> account = collection.NewItem();
        account->LoadValue(item);
        collection.Items().Add(QString(), std::move(account));
        collection.Items().Add(QString(), collection.NewItem());
    });
}

void TKvAccountCollectionAttributeUtils::SaveValue(const IKvAttributeCollection& collection,
                                                   TKvSettingsIterator& iterator) {
    const IInternalNamedAttributeList& items = collection.Items();
    auto children = iterator.GetIterator();
    // Steps by two to visit only the even positions: items [a0, c0, a1, c1] write a0 and a1, and
    // companions are never written.
    for (int i = 0; i < items.Count(); i += 2) {
        TKvStructuredObjectAttribute* account = items.GetItem(i);
        if (account->IsNull()) {
            continue;
        }
        children->AddGroup(kItem);
        collection.SaveItem(*account, *children);
    }
}

TKvCustomCollectionAttribute::TKvCustomCollectionAttribute()
    : FItems(std::make_unique<TKvHashedObjectList<TKvStructuredObjectAttribute>>(true, 256)) {}

std::unique_ptr<TKvStructuredObjectAttribute> TKvCustomCollectionAttribute::NewItem() const {
    // Items take the collection's ItemType, so SetValues grows an Integer collection with Integer
    // attributes.
    return Create(ItemType());
}

bool TKvCustomCollectionAttribute::GetIsNull() const {
    return TKvCollectionAttributeUtils::GetIsNull(*this);
}

TKvAttributeValue TKvCustomCollectionAttribute::GetValues(int index) const {
    return TKvCollectionAttributeUtils::GetValues(*this, index);
}

void TKvCustomCollectionAttribute::SetValues(int index, const TKvAttributeValue& value) {
    TKvCollectionAttributeUtils::SetValues(*this, index, value);
}

int TKvCustomCollectionAttribute::GetCount() const {
    return FItems->Count();
}

void TKvCustomCollectionAttribute::LoadValue(TKvSettingsIterator& iterator) {
    TKvCollectionAttributeUtils::LoadValue(*this, iterator);
}

void TKvCustomCollectionAttribute::SaveValue(TKvSettingsIterator& iterator) {
    TKvCollectionAttributeUtils::SaveValue(*this, iterator);
}

void TKvCustomCollectionAttribute::ClearValues() {
    TKvCollectionAttributeUtils::ClearValues(*this);
}

TStructuredObjectAttributeTypeEnum TKvIntegerCollectionAttribute::GetAttributeType() const {
    return Kind::IntegerCollection;
}

TStructuredObjectAttributeTypeEnum TKvIntegerCollectionAttribute::ItemType() const {
    return Kind::Integer;
}

TStructuredObjectAttributeTypeEnum TKvNumericCollectionAttribute::GetAttributeType() const {
    return Kind::NumericCollection;
}

TStructuredObjectAttributeTypeEnum TKvNumericCollectionAttribute::ItemType() const {
    return Kind::Numeric;
}

TStructuredObjectAttributeTypeEnum TKvStringCollectionAttribute::GetAttributeType() const {
    return Kind::StringCollection;
}

TStructuredObjectAttributeTypeEnum TKvStringCollectionAttribute::ItemType() const {
    return Kind::String;
}

void TKvStringCollectionAttribute::ValidateValue() const {
    TKvCollectionAttributeUtils::ValidateValues(*this);
}

TStructuredObjectAttributeTypeEnum TKvDatetimeCollectionAttribute::GetAttributeType() const {
    return Kind::DatetimeCollection;
}

TStructuredObjectAttributeTypeEnum TKvDatetimeCollectionAttribute::ItemType() const {
    return Kind::DateTime;
}

TStructuredObjectAttributeTypeEnum TKvBooleanCollectionAttribute::GetAttributeType() const {
    return Kind::BooleanCollection;
}

TStructuredObjectAttributeTypeEnum TKvBooleanCollectionAttribute::ItemType() const {
    return Kind::Boolean;
}

TStructuredObjectAttributeTypeEnum TKvAccountCollectionAttribute::GetAttributeType() const {
    return Kind::AccountCollection;
}

TStructuredObjectAttributeTypeEnum TKvAccountCollectionAttribute::ItemType() const {
    return Kind::Account;
}

void TKvAccountCollectionAttribute::LoadValue(TKvSettingsIterator& iterator) {
    TKvAccountCollectionAttributeUtils::LoadValue(*this, iterator);
}

void TKvAccountCollectionAttribute::SaveValue(TKvSettingsIterator& iterator) {
    TKvAccountCollectionAttributeUtils::SaveValue(*this, iterator);
}

TKvPickCollectionAttribute::TKvPickCollectionAttribute()
    : FItems(std::make_unique<TKvHashedObjectList<TKvStructuredObjectAttribute>>(true, 256)) {}

TStructuredObjectAttributeTypeEnum TKvPickCollectionAttribute::GetAttributeType() const {
    return Kind::PickCollection;
}

// Keeps its own FItems and forwards to the shared collection helpers, making each new item a Pick
// attribute.
std::unique_ptr<TKvStructuredObjectAttribute> TKvPickCollectionAttribute::NewItem() const {
    return Create(Kind::Pick);
}

bool TKvPickCollectionAttribute::GetIsNull() const {
    return TKvCollectionAttributeUtils::GetIsNull(*this);
}

TKvAttributeValue TKvPickCollectionAttribute::GetValues(int index) const {
    return TKvCollectionAttributeUtils::GetValues(*this, index);
}

void TKvPickCollectionAttribute::SetValues(int index, const TKvAttributeValue& value) {
    TKvCollectionAttributeUtils::SetValues(*this, index, value);
}

int TKvPickCollectionAttribute::GetCount() const {
    return FItems->Count();
}

void TKvPickCollectionAttribute::LoadValue(TKvSettingsIterator& iterator) {
    TKvCollectionAttributeUtils::LoadValue(*this, iterator);
}

void TKvPickCollectionAttribute::SaveValue(TKvSettingsIterator& iterator) {
    TKvCollectionAttributeUtils::SaveValue(*this, iterator);
}

void TKvPickCollectionAttribute::ClearValues() {
    TKvCollectionAttributeUtils::ClearValues(*this);
}

TStructuredObjectAttributeTypeEnum TKvReferenceCollectionAttribute::GetAttributeType() const {
    return Kind::ReferenceRecordCollection;
}

TStructuredObjectAttributeTypeEnum TKvReferenceCollectionAttribute::ItemType() const {
    return Kind::Reference;
}

void TKvReferenceCollectionAttribute::InternalLoad(TKvSettingsIterator& iterator) {
    // Reference and MetadataID of the whole collection, read through InternalLoad before its
    // items.
    FReferenceName = ReadAttribute(iterator, kReference, QString());
    FMetadataID = ReadAttribute(iterator, kMetadataID, QString());
}

void TKvReferenceCollectionAttribute::InternalSave(TKvSettingsIterator& iterator) {
    WriteAttribute(iterator, kReference, FReferenceName);
    WriteAttribute(iterator, kMetadataID, FMetadataID);
}

TStructuredObjectAttributeTypeEnum TKvEDocumentCollectionAttribute::GetAttributeType() const {
    return Kind::EDocumentCollection;
}

TStructuredObjectAttributeTypeEnum TKvEDocumentCollectionAttribute::ItemType() const {
    return Kind::EDocument;
}

TStructuredObjectAttributeTypeEnum TKvContentsAttribute::GetAttributeType() const {
    return Kind::Contents;
}

TStructuredObjectAttributeTypeEnum TKvContentsAttribute::ItemType() const {
    // Items made by NewItem, as SetValues does, are Reference items; loaded items are chosen per
    // Item by NewItemFor.
    return Kind::Reference;
}

std::unique_ptr<TKvStructuredObjectAttribute> TKvContentsAttribute::NewItemFor(
    TKvSettingsIterator& iterator) const {
    const QString eDocumentMark = QString::fromUtf16(kEDocumentReferenceName);
    // An Item with no Reference attribute defaults to the EDocument mark, so it loads as an
    // EDocument item, as does one whose Reference equals the mark.
    const QString referenceName = ReadAttribute(iterator, kReference, eDocumentMark);
    if (referenceName == eDocumentMark) {
        return Create(Kind::EDocument);
    }
    auto reference = std::make_unique<TKvReferenceAttribute>();
    // Kept so that the item is written as a Reference item again.
    reference->SetReferenceName(referenceName);
    reference->SetMetadataID(ReadAttribute(iterator, kMetadataID, QString()));
    return reference;
}

void TKvContentsAttribute::SaveItem(TKvStructuredObjectAttribute& item,
                                    TKvSettingsIterator& iterator) const {
    item.SaveValue(iterator);
    if (const auto* reference = dynamic_cast<const TKvReferenceAttribute*>(&item)) {
        // Without its Reference a Reference item would load back as an EDocument item.
        WriteAttribute(iterator, kReference, reference->ReferenceName());
        // MetadataID is written only when present; a missing one reads back as empty, the same
        // value.
        if (!reference->MetadataID().isEmpty()) {
            WriteAttribute(iterator, kMetadataID, reference->MetadataID());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// TKvStructuredObjectAttributeList

TKvStructuredObjectAttributeList::TKvStructuredObjectAttributeList() = default;

TKvStructuredObjectAttributeList::~TKvStructuredObjectAttributeList() = default;

TKvStructuredObjectAttribute* TKvStructuredObjectAttributeList::Add(
    std::unique_ptr<TKvStructuredObjectAttribute> attribute) {
    // Null pointers and Unknown attributes are refused with nullptr and destroyed here, so a list
    // loaded from XML drops elements whose Type it does not know.
    if (!attribute || attribute->AttributeType() == Kind::Unknown) {
        return nullptr;
    }
    FItems.push_back(std::move(attribute));
    return FItems.back().get();
}

TKvStructuredObjectAttribute* TKvStructuredObjectAttributeList::Find(const QString& name) const {
    // Linear search; with duplicate names the first one added is returned.
    for (const auto& attribute : FItems) {
        if (attribute->Name() == name) {
            return attribute.get();
        }
    }
    return nullptr;
}

TKvStructuredObjectAttribute* TKvStructuredObjectAttributeList::Items(int index) const {
    if (index < 0 || index >= Count()) {
        throw EInvalidArgument(QStringLiteral("List index out of bounds (%1)").arg(index));
    }
    return FItems[static_cast<std::size_t>(index)].get();
}

void TKvStructuredObjectAttributeList::Clear() {
    FItems.clear();
}

void TKvStructuredObjectAttributeList::Load(TKvSettingsIterator& iterator) {
    Clear();
    // Captures the XML as loaded before the walk; Save later replaces it with the XML just
    // written.
    FLoadedXML = iterator.GetXML();
    // Moves the given iterator itself over its groups, so the caller's iterator ends at Eof.
    for (iterator.First(); !iterator.Eof(); iterator.Next()) {
        if (!iterator.CurrentIsElement()) {
            continue;
        }
        std::unique_ptr<TKvStructuredObjectAttribute> attribute =
            TKvStructuredObjectAttribute::Create(
                AttributeTypeByName(ReadAttribute(iterator, kType, QString())));
        attribute->Load(iterator);
        Add(std::move(attribute));
    }
}

void TKvStructuredObjectAttributeList::Validate() const {
    // Each attribute is written once to a scratch store, whose writes refuse what XML cannot
    // carry: every text of every kind is checked exactly as it will be written.
    std::unique_ptr<TKvUserSettings> scratch;
    std::unique_ptr<TKvSettingsIterator> iterator;
    for (const auto& attribute : FItems) {
        CheckXmlCharacters(attribute->Name(), kName);
        // The scratch store is created on the first attribute, so an empty list creates none;
        // every attribute is written into the same store under its own Attribute group.
        if (!scratch) {
            scratch = TKvUserSettings::CreateEmpty(QStringLiteral("UTF-8"));
            iterator = scratch->GetIterator({}, false);
        }
        iterator->AddGroup(QStringLiteral("Attribute"));
        try {
            attribute->Save(*iterator);
        } catch (const EKvRestrictedCharacterInString&) {
            // A restricted character raised by any write for this attribute is reported under the
            // attribute's name; other exceptions pass through.
            RaiseRestrictedCharacter(attribute->Name());
        }
    }
}

void TKvStructuredObjectAttributeList::Save(TKvSettingsIterator& iterator) {
    for (const auto& attribute : FItems) {
        // Element names come from ElementNameFor, while the Name attribute that Save writes keeps
        // the real name for readers.
        iterator.AddGroup(ElementNameFor(attribute->Name()));
        attribute->Save(iterator);
    }
    // Recorded after writing, so FLoadedXML holds the XML as last saved.
    FLoadedXML = iterator.GetXML();
}

}  // namespace Kv

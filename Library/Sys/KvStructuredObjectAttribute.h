#pragma once

// Extended attributes of structured objects: named, typed values taken over from the
// document-management system's metadata, and the list that holds them. The editor shows few
// of them but must carry every one through a load and a save, so each kind reads and writes
// exactly the XML form that the other programs of the system use.

#include "KvAttributeValue.h"
#include "KvDebugConst.h"
#include "KvHashedLists.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace Kv {

class TKvSettingsIterator;

// The kinds, numbered as the system numbers them.
enum class TStructuredObjectAttributeTypeEnum : int {
    String = 0,
    Numeric = 1,
    Integer = 2,
    DateTime = 3,
    Reference = 4,
    Text = 5,
    Pick = 6,
    Boolean = 7,
    EDocument = 8,
    Account = 9,
    IntegerCollection = 10,
    NumericCollection = 11,
    StringCollection = 12,
    PickCollection = 13,
    DatetimeCollection = 14,
    BooleanCollection = 15,
    ReferenceRecordCollection = 16,
    EDocumentCollection = 17,
    AccountCollection = 18,
    Contents = 19,
    Unknown = 20,
};

// The type name written in the file ("DateTime", "DatetimeCollection" ...).
QString AttributeTypeName(TStructuredObjectAttributeTypeEnum kind);
// The kind whose type name equals the text exactly, letter case included; Unknown otherwise.
TStructuredObjectAttributeTypeEnum AttributeTypeByName(const QString& name);

// The Reference attribute of a Contents item that marks it as an electronic document.
inline constexpr char16_t kEDocumentReferenceName[] = u"{CC789859-D1B0-4CC5-9BE0-3F605B746813}";

// An attribute's IsNull text is not one of "true", "True", "false", "False".
KV_DECLARE_EXCEPTION(EKvInvalidXMLBooleanValue, EKvCustomException);

// An object of the document-management system that has a display text.
class IObjectInfo : public IKvObject {
public:
    virtual QString GetDisplayText() const = 0;
};

// The document-management system's user behind an account. The editor only carries it.
class IUser : public IKvObject {};

class TKvStructuredObjectAttribute;
using IInternalNamedAttributeList = IInternalNamedObjectList<TKvStructuredObjectAttribute>;

// Every attribute reads from and writes to the current group of a settings iterator: the
// element named after the attribute, a child of ExtAttributes or Attributes.
class TKvStructuredObjectAttribute {
public:
    virtual ~TKvStructuredObjectAttribute();

    TKvStructuredObjectAttribute(const TKvStructuredObjectAttribute&) = delete;
    TKvStructuredObjectAttribute& operator=(const TKvStructuredObjectAttribute&) = delete;

    // A new attribute of the kind, with an empty name and a null value.
    static std::unique_ptr<TKvStructuredObjectAttribute> Create(
        TStructuredObjectAttributeTypeEnum kind);

    const QString& Name() const { return FName; }
    void SetName(const QString& name) { FName = name; }
    TStructuredObjectAttributeTypeEnum AttributeType() const { return GetAttributeType(); }
    // Collections keep their values in their items, not here.
    const TKvAttributeValue& Value() const { return FValue; }
    void SetValue(const TKvAttributeValue& value);
    // Whether the system demands a value; never stored in the file.
    bool Required() const { return FRequired; }
    void SetRequired(bool required) { FRequired = required; }
    bool IsNull() const { return GetIsNull(); }
    int Count() const { return GetCount(); }
    bool IsCollection() const;

    // Reads the whole attribute from the iterator's current group. Raises
    // EKvInvalidXMLBooleanValue when IsNull is missing or not one of its four spellings.
    void Load(TKvSettingsIterator& iterator);
    // Writes Name, Type, IsNull, the value and the kind's own attributes on the current group.
    void Save(TKvSettingsIterator& iterator);

    virtual TStructuredObjectAttributeTypeEnum GetAttributeType() const = 0;
    virtual bool GetIsNull() const;
    // The value at the index; single values ignore it (Account: 0 is the account, any other
    // index the user object); collections give their item's value.
    virtual TKvAttributeValue GetValues(int index) const;
    virtual void SetValues(int index, const TKvAttributeValue& value);
    virtual int GetCount() const { return 1; }
    // The value alone, from the current group (collections: from its Item children).
    virtual void LoadValue(TKvSettingsIterator& iterator);
    virtual void SaveValue(TKvSettingsIterator& iterator);
    virtual void ClearValues();
    // Raises EKvRestrictedCharacterInString for a value that XML cannot carry.
    virtual void ValidateValue() const {}

protected:
    TKvStructuredObjectAttribute();

    virtual void InternalLoad(TKvSettingsIterator& iterator) {}
    virtual void InternalSave(TKvSettingsIterator& iterator) {}
    virtual void WriteNullValue(TKvSettingsIterator& iterator);
    virtual void SetNullValue();

    void AssignValue(const TKvAttributeValue& value) { FValue = value; }
    // Keeps the Value text a value was read from, so that a value that does not convert here
    // (a number in another regional format, say) is written back as it was, not as 0.
    void LoadValueText(const QString& text, const TKvAttributeValue& value);
    // Writes the kept text while the value is still the one read from it, else `text`.
    void SaveValueText(TKvSettingsIterator& iterator, const QString& text);

private:
    QString FName;
    TKvAttributeValue FValue;
    bool FRequired = false;
    QString FLoadedText;
    TKvAttributeValue FLoadedValue;
};

class TKvStringAttribute : public TKvStructuredObjectAttribute {
public:
    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;
    void LoadValue(TKvSettingsIterator& iterator) override;
    void SaveValue(TKvSettingsIterator& iterator) override;
    void ValidateValue() const override;
};

// A floating-point number, written in the user's regional number format.
class TKvNumericAttribute : public TKvStructuredObjectAttribute {
public:
    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;
    void LoadValue(TKvSettingsIterator& iterator) override;
    void SaveValue(TKvSettingsIterator& iterator) override;
};

class TKvIntegerAttribute : public TKvStructuredObjectAttribute {
public:
    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;
    void LoadValue(TKvSettingsIterator& iterator) override;
    void SaveValue(TKvSettingsIterator& iterator) override;
};

class TKvDateAttribute : public TKvStructuredObjectAttribute {
public:
    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;
    void LoadValue(TKvSettingsIterator& iterator) override;
    void SaveValue(TKvSettingsIterator& iterator) override;
};

// A long string, kept as base64 of its ANSI code page bytes in a CDATA section.
class TKvTextAttribute : public TKvStructuredObjectAttribute {
public:
    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;
    void LoadValue(TKvSettingsIterator& iterator) override;
    void SaveValue(TKvSettingsIterator& iterator) override;

protected:
    void WriteNullValue(TKvSettingsIterator& iterator) override;
};

class TKvBooleanAttribute : public TKvStructuredObjectAttribute {
public:
    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;
    void LoadValue(TKvSettingsIterator& iterator) override;
    void SaveValue(TKvSettingsIterator& iterator) override;
};

// A kind this program does not know; the list never keeps one.
class TKvUnknownAttribute : public TKvStructuredObjectAttribute {
public:
    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;
};

// One string from a list of allowed values.
class TKvPickAttribute : public TKvStructuredObjectAttribute {
public:
    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;

    const QStringList& PickValues() const { return FPickValues; }
    QStringList& PickValues() { return FPickValues; }

protected:
    void InternalLoad(TKvSettingsIterator& iterator) override;
    void InternalSave(TKvSettingsIterator& iterator) override;

private:
    QStringList FPickValues;
};

// A reference to an object of the document-management system by its GlobalID. Value holds
// its display text: the Value text read from the file, or an IObjectInfo.
class TKvCustomObjectAttribute : public TKvStructuredObjectAttribute {
public:
    const QString& GlobalID() const { return FGlobalID; }
    void SetGlobalID(const QString& globalID) { FGlobalID = globalID; }

    bool GetIsNull() const override;
    void LoadValue(TKvSettingsIterator& iterator) override;
    void SaveValue(TKvSettingsIterator& iterator) override;

private:
    QString FGlobalID;
};

// A record of a reference (a directory of the document-management system).
class TKvReferenceAttribute : public TKvCustomObjectAttribute {
public:
    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;

    const QString& ReferenceName() const { return FReferenceName; }
    void SetReferenceName(const QString& name) { FReferenceName = name; }
    const QString& MetadataID() const { return FMetadataID; }
    void SetMetadataID(const QString& id) { FMetadataID = id; }

protected:
    void InternalLoad(TKvSettingsIterator& iterator) override;
    void InternalSave(TKvSettingsIterator& iterator) override;

private:
    QString FReferenceName;
    QString FMetadataID;
};

class TKvEDocumentAttribute : public TKvCustomObjectAttribute {
public:
    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;
};

// An account name (Value) and the user object behind it (not stored).
class TKvAccountAttribute : public TKvStructuredObjectAttribute {
public:
    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;

    const std::shared_ptr<IUser>& User() const { return FUser; }
    void SetUser(std::shared_ptr<IUser> user) { FUser = std::move(user); }

    bool GetIsNull() const override;
    TKvAttributeValue GetValues(int index) const override;
    void SetValues(int index, const TKvAttributeValue& value) override;

private:
    std::shared_ptr<IUser> FUser;
};

// What the collection behaviour needs of a collection: its items and how to make new ones.
class IKvAttributeCollection {
public:
    virtual ~IKvAttributeCollection() = default;

    virtual IInternalNamedAttributeList& Items() = 0;
    virtual const IInternalNamedAttributeList& Items() const = 0;
    // A new item for appending.
    virtual std::unique_ptr<TKvStructuredObjectAttribute> NewItem() const = 0;
    // A new item for the Item element that the iterator's current group is.
    virtual std::unique_ptr<TKvStructuredObjectAttribute> NewItemFor(
        TKvSettingsIterator& iterator) const {
        return NewItem();
    }
    // Writes one item on its Item element.
    virtual void SaveItem(TKvStructuredObjectAttribute& item, TKvSettingsIterator& iterator) const;
};

// The behaviour shared by all collections, on their item lists.
class TKvCollectionAttributeUtils {
public:
    static void LoadValue(IKvAttributeCollection& collection, TKvSettingsIterator& iterator);
    static void SaveValue(const IKvAttributeCollection& collection, TKvSettingsIterator& iterator);
    static TKvAttributeValue GetValues(const IKvAttributeCollection& collection, int index);
    static void SetValues(IKvAttributeCollection& collection, int index,
                          const TKvAttributeValue& value);
    // The values of all items, in list order.
    static std::vector<TKvAttributeValue> GetValuesList(const IKvAttributeCollection& collection);
    static bool GetIsNull(const IKvAttributeCollection& collection);
    static void ClearValues(IKvAttributeCollection& collection);
    // Validates every item that is not null.
    static void ValidateValues(const IKvAttributeCollection& collection);
};

// Account collections keep two entries per account: the account at 2k, a slot for its user
// object at 2k + 1; only the accounts are written.
class TKvAccountCollectionAttributeUtils : public TKvCollectionAttributeUtils {
public:
    static void LoadValue(IKvAttributeCollection& collection, TKvSettingsIterator& iterator);
    static void SaveValue(const IKvAttributeCollection& collection, TKvSettingsIterator& iterator);
};

// A collection of item attributes of one kind, owned by the collection, each under the empty
// name. Written as one Item child per item that is not null.
class TKvCustomCollectionAttribute : public TKvStructuredObjectAttribute,
                                     public IKvAttributeCollection {
public:
    IInternalNamedAttributeList& Items() override { return *FItems; }
    const IInternalNamedAttributeList& Items() const override { return *FItems; }
    std::unique_ptr<TKvStructuredObjectAttribute> NewItem() const override;

    bool GetIsNull() const override;
    TKvAttributeValue GetValues(int index) const override;
    void SetValues(int index, const TKvAttributeValue& value) override;
    int GetCount() const override;
    void LoadValue(TKvSettingsIterator& iterator) override;
    void SaveValue(TKvSettingsIterator& iterator) override;
    void ClearValues() override;

    // The kind of the items the collection makes.
    virtual TStructuredObjectAttributeTypeEnum ItemType() const = 0;

protected:
    TKvCustomCollectionAttribute();

    void WriteNullValue(TKvSettingsIterator& iterator) override {}
    void SetNullValue() override {}

private:
    std::unique_ptr<TKvHashedObjectList<TKvStructuredObjectAttribute>> FItems;
};

class TKvIntegerCollectionAttribute : public TKvCustomCollectionAttribute {
public:
    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;
    TStructuredObjectAttributeTypeEnum ItemType() const override;
};

class TKvNumericCollectionAttribute : public TKvCustomCollectionAttribute {
public:
    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;
    TStructuredObjectAttributeTypeEnum ItemType() const override;
};

class TKvStringCollectionAttribute : public TKvCustomCollectionAttribute {
public:
    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;
    TStructuredObjectAttributeTypeEnum ItemType() const override;
    void ValidateValue() const override;
};

class TKvDatetimeCollectionAttribute : public TKvCustomCollectionAttribute {
public:
    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;
    TStructuredObjectAttributeTypeEnum ItemType() const override;
};

class TKvBooleanCollectionAttribute : public TKvCustomCollectionAttribute {
public:
    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;
    TStructuredObjectAttributeTypeEnum ItemType() const override;
};

class TKvAccountCollectionAttribute : public TKvCustomCollectionAttribute {
public:
    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;
    TStructuredObjectAttributeTypeEnum ItemType() const override;
    void LoadValue(TKvSettingsIterator& iterator) override;
    void SaveValue(TKvSettingsIterator& iterator) override;
};

// Pick items with the list of allowed values of the whole collection.
class TKvPickCollectionAttribute : public TKvPickAttribute, public IKvAttributeCollection {
public:
    TKvPickCollectionAttribute();

    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;
    IInternalNamedAttributeList& Items() override { return *FItems; }
    const IInternalNamedAttributeList& Items() const override { return *FItems; }
    std::unique_ptr<TKvStructuredObjectAttribute> NewItem() const override;

    bool GetIsNull() const override;
    TKvAttributeValue GetValues(int index) const override;
    void SetValues(int index, const TKvAttributeValue& value) override;
    int GetCount() const override;
    void LoadValue(TKvSettingsIterator& iterator) override;
    void SaveValue(TKvSettingsIterator& iterator) override;
    void ClearValues() override;

protected:
    void WriteNullValue(TKvSettingsIterator& iterator) override {}
    void SetNullValue() override {}

private:
    std::unique_ptr<TKvHashedObjectList<TKvStructuredObjectAttribute>> FItems;
};

// Collections of references to objects of the document-management system.
class TKvCustomObjectCollectionAttribute : public TKvCustomCollectionAttribute {};

class TKvReferenceCollectionAttribute : public TKvCustomObjectCollectionAttribute {
public:
    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;
    TStructuredObjectAttributeTypeEnum ItemType() const override;

    const QString& ReferenceName() const { return FReferenceName; }
    void SetReferenceName(const QString& name) { FReferenceName = name; }
    const QString& MetadataID() const { return FMetadataID; }
    void SetMetadataID(const QString& id) { FMetadataID = id; }

protected:
    void InternalLoad(TKvSettingsIterator& iterator) override;
    void InternalSave(TKvSettingsIterator& iterator) override;

private:
    QString FReferenceName;
    QString FMetadataID;
};

class TKvEDocumentCollectionAttribute : public TKvCustomObjectCollectionAttribute {
public:
    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;
    TStructuredObjectAttributeTypeEnum ItemType() const override;
};

// The documents and reference records attached to an object. An Item whose Reference is the
// electronic-document mark, or is missing, is an EDocument item; any other is a Reference
// item. Reference items write their Reference (and MetadataID) back so that they load as
// Reference items again.
class TKvContentsAttribute : public TKvCustomObjectCollectionAttribute {
public:
    TStructuredObjectAttributeTypeEnum GetAttributeType() const override;
    // Appended items are Reference items.
    TStructuredObjectAttributeTypeEnum ItemType() const override;
    std::unique_ptr<TKvStructuredObjectAttribute> NewItemFor(
        TKvSettingsIterator& iterator) const override;
    void SaveItem(TKvStructuredObjectAttribute& item, TKvSettingsIterator& iterator) const override;
};

// The attributes of one group element (ExtAttributes or Attributes), owned, in file order.
class TKvStructuredObjectAttributeList {
public:
    TKvStructuredObjectAttributeList();
    ~TKvStructuredObjectAttributeList();

    TKvStructuredObjectAttributeList(const TKvStructuredObjectAttributeList&) = delete;
    TKvStructuredObjectAttributeList& operator=(const TKvStructuredObjectAttributeList&) = delete;

    // Appends and takes ownership; gives the attribute, or nullptr when it is of kind Unknown,
    // which the list never keeps.
    TKvStructuredObjectAttribute* Add(std::unique_ptr<TKvStructuredObjectAttribute> attribute);
    // The first attribute whose name equals `name` exactly, or nullptr.
    TKvStructuredObjectAttribute* Find(const QString& name) const;
    int Count() const { return static_cast<int>(FItems.size()); }
    TKvStructuredObjectAttribute* Items(int index) const;
    void Clear();

    // Both take an iterator whose level is the group element's children: the GetIterator() of
    // an iterator whose current group is ExtAttributes (or Attributes).
    //
    // Replaces the list by the attributes of the group, in document order; attributes of
    // unknown kinds are dropped. EKvInvalidXMLBooleanValue or EConvertError from an attribute
    // ends the load.
    void Load(TKvSettingsIterator& iterator);
    // Appends one child element per attribute to the group, named after the attribute (or
    // "Attribute" when the name cannot be an XML element name or is "Contents", the embedded
    // file's element; readers go by its Name).
    void Save(TKvSettingsIterator& iterator);
    // Raises EKvRestrictedCharacterInString naming the first attribute that holds a text XML
    // cannot carry (or "Name" for such a name), before Save would write any of it.
    void Validate() const;

    // The XML text of the whole group element as last loaded or saved.
    const QString& LoadedXML() const { return FLoadedXML; }

private:
    std::vector<std::unique_ptr<TKvStructuredObjectAttribute>> FItems;
    QString FLoadedXML;
};

}  // namespace Kv

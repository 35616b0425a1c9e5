#pragma once

// Named values in one XML document: a value is an attribute of an element reached by a path
// of element names below the root, a long text is the CDATA section of a child element, and
// a repeated record (a group) is a child element walked with TKvSettingsIterator. A store is
// backed by a file (loaded on creation, written back when a modified store is released) or by
// a stream that the caller loads and saves.

#include "KvEncryptionFile.h"
#include "KvXmlParser.h"

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

namespace Kv {

class TKvSettingsIterator;

// The one reading of a stored flag, shared by every reader of settings, logs and documents:
// "true" or "false" in any letter case, or a number (decimal, "$"/"0x" hexadecimal, or a real
// in the C locale), non-zero being true; blanks around it do not count. Anything else is no
// flag, and each reader falls back on its own default.
std::optional<bool> TextToBoolean(const QString& text);

class TKvUserSettings {
public:
    // File-backed store; a new document gets the root "Settings". A read-only store insists on
    // a readable, well-formed file; a writable one starts from a new document instead.
    static std::unique_ptr<TKvUserSettings> CreateFromFile(const QString& fileName, bool readOnly,
                                                           bool needLock, const QString& encoding);
    static std::unique_ptr<TKvUserSettings> CreateFromFile(const QString& fileName, bool readOnly,
                                                           bool needLock,
                                                           const QString& rootNodeName,
                                                           const QString& encoding);
    // Stream-backed store holding a new document with the root "Settings".
    static std::unique_ptr<TKvUserSettings> CreateEmpty(const QString& encoding);
    // Stream-backed store: a non-empty stream is parsed from its current position, an empty
    // one gives a new document.
    static std::unique_ptr<TKvUserSettings> CreateFromStream(
        QIODevice& stream, bool readOnly, const QString& rootNodeName, const QString& encoding,
        const QString& transformationFileName = {});

    // A modified file-backed store is written back here. A destructor cannot raise, so callers
    // that must know of a failure call Save first; a failure here goes to the failure log.
    ~TKvUserSettings();
    TKvUserSettings(const TKvUserSettings&) = delete;
    TKvUserSettings& operator=(const TKvUserSettings&) = delete;

    // A missing element or attribute gives the default; an attribute present with the empty
    // text is the empty text. Nothing is created.
    QString ReadString(const QStringList& settingPath, const QString& settingName,
                       const QString& defaultValue);
    // Decimal, or hexadecimal after "$" or "0x"; other text gives the default.
    int ReadInteger(const QStringList& settingPath, const QString& settingName, int defaultValue);
    // A number (non-zero is true) or "true"/"false" in any letter case.
    bool ReadBoolean(const QStringList& settingPath, const QString& settingName, bool defaultValue);
    // The first CDATA section of the child element named after the setting; the child is
    // created when missing (without marking the store modified).
    QString ReadText(const QStringList& settingPath, const QString& settingName);
    QVariant ReadVariant(const QStringList& settingPath, const QString& settingName,
                         const QVariant& defaultValue);

    // Writes create the path from the root, one direct child per step.
    void WriteString(const QStringList& settingPath, const QString& settingName,
                     const QString& settingValue);
    void WriteInteger(const QStringList& settingPath, const QString& settingName, int settingValue);
    void WriteBoolean(const QStringList& settingPath, const QString& settingName,
                      bool settingValue);
    void WriteText(const QStringList& settingPath, const QString& settingName,
                   const QString& settingValue);
    // A null or invalid variant removes the attribute.
    void WriteVariant(const QStringList& settingPath, const QString& settingName,
                      const QVariant& settingValue);

    // The groups below the path (created when missing, even in read-only mode). With
    // strictPath every step must be a direct child; otherwise a step may sit deeper.
    std::unique_ptr<TKvSettingsIterator> GetIterator(const QStringList& settingPath,
                                                     bool strictPath);

    void LoadFromStream(QIODevice& stream, const QString& rootNodeName, const QString& encoding,
                        const QString& transformationFileName = {});
    // Writes the document in its declared encoding, after declaring `encoding` when given.
    void SaveToStream(QIODevice& stream, const QString& encoding = {});
    // Writes a modified file-backed store to its file now, raising on failure.
    void Save();

    static QString GetEncodingByLanguage(const QString& language);
    static QString GetStorageNamePostfixByLanguage(const QString& language);
    static QString GetCurrentEncoding();

    const QString& SettingsStorageName() const noexcept { return FSettingsStorageName; }
    const QString& RootNodeName() const noexcept { return FRootNodeName; }
    bool Modified() const noexcept { return FModified; }
    bool ReadOnly() const noexcept { return FReadOnly; }
    bool NeedLockFile() const noexcept { return FNeedLockFile; }
    bool CreatedFromStream() const noexcept { return FCreatedFromStream; }
    xmlDoc* Document() const noexcept { return FSettingsStorage.get(); }

private:
    friend class TKvSettingsIterator;

    TKvUserSettings() = default;

    void LoadTemplate(const QString& encoding, const QString& transformationFileName);
    void LoadFile();
    void CheckWritable() const;
    void MarkModified();
    // Iterators remember where they are; a change of the element tree (not of attribute values)
    // makes them look again.
    void TreeChanged() noexcept { ++FTreeGeneration; }
    xmlNode* RootElement() const;
    xmlNode* FindElement(const QStringList& settingPath, bool prefer, bool strict) const;
    xmlNode* CreatePath(const QStringList& settingPath);

    bool FNeedLockFile = true;
    TXmlDocPtr FSettingsStorage;
    bool FModified = false;
    bool FReadOnly = false;
    bool FNeedCheckStorageExists = false;
    bool FCreatedFromStream = true;
    QString FRootNodeName;
    QString FSettingsStorageName;
    // Changes not yet written by Save; the destructor writes them.
    bool FUnsaved = false;
    quint64 FTreeGeneration = 0;
};

// One level of groups: the children of one element, with a current one. The caller frees it
// before the store.
class TKvSettingsIterator {
public:
    TKvSettingsIterator(TKvUserSettings& settings, xmlNode* parentNode);

    int Count() const;
    // True when no group is current (the name EOF is taken by the C library).
    bool Eof() const;
    void First() { FChildIndex = 0; }
    void Next() { ++FChildIndex; }
    int ChildIndex() const noexcept { return FChildIndex; }

    // The children of the current group.
    std::unique_ptr<TKvSettingsIterator> GetIterator();

    // At the end of the level these give the default.
    QString ReadString(const QString& settingName, const QString& defaultValue) const;
    QVariant ReadVariant(const QString& settingName, const QVariant& defaultValue) const;
    // These need a current group.
    int ReadInteger(const QString& settingName, int defaultValue) const;
    bool ReadBoolean(const QString& settingName, bool defaultValue) const;
    // The CDATA text of the named child of the current group (created when missing).
    QString ReadText(const QString& settingName);
    // The text content of the current group itself.
    QString ReadText() const;

    void WriteString(const QString& settingName, const QString& settingValue);
    void WriteInteger(const QString& settingName, int settingValue);
    void WriteBoolean(const QString& settingName, bool settingValue);
    void WriteText(const QString& settingName, const QString& settingValue);
    void WriteVariant(const QString& settingName, const QVariant& settingValue);

    // Appends a group, which becomes current.
    void AddGroup(const QString& groupName);
    // Removes the current group; the next one becomes current.
    void DeleteGroup();
    void Clear();

    // From the current group on: the first group whose attribute equals the value.
    bool LocateGroup(const QString& keyAttrName, const QString& keyAttrValue);
    bool LocateGroup(const QStringList& keyAttrNames, const QStringList& keyAttrValues,
                     bool caseSensitive);
    // From the first group: the first one with this element name.
    bool LocateGroup(const QString& groupName);

    // Appends a copy of the source's current group to this level.
    void CopyCurrentGroup(const TKvSettingsIterator& sourceIterator);

    QString GetGroupName() const;
    // Whether the current node is an element (a group), not a text, comment or instruction.
    bool CurrentIsElement() const;
    // The attribute of the current group; none when it or the group is missing.
    std::optional<QString> ReadOptionalString(const QString& settingName) const;
    // The level's element with its subtree.
    QString GetXML() const;
    // For reading only: the tree is changed through the store and its iterators, which keep
    // their positions up to date.
    xmlNode* GetCurrentNode() const;

private:
    xmlNode* RequireCurrent(const char* operation) const;
    xmlNode* RequireCurrentElement(const char* operation) const;

    TKvUserSettings* FSettings;
    xmlNode* FParentNode;
    int FChildIndex = 0;

    // The last child reached, so that walking a level costs one step per group; valid while
    // the store's tree generation is unchanged.
    mutable quint64 FCacheGeneration = 0;
    mutable int FCacheIndex = -1;
    mutable xmlNode* FCacheNode = nullptr;
    mutable int FCachedCount = -1;
};

}  // namespace Kv

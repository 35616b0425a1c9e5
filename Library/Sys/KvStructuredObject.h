#pragma once

// A structured document: one XML file whose root holds a header, extended attributes, access
// rights, links, one embedded file of any size and a metadata scheme, plus the sections a
// descendant adds. The embedded file never passes through the XML parser: its base64 text is
// cut out of the raw bytes on loading and pasted into them on saving. The XML store is kept
// between a load and the next save, so elements and attributes this program does not know
// survive.

#include "KvDebugConst.h"
#include "KvStructuredObjectVersionHelper.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Kv {

class TKvFileLock;
class TKvRemoveOnInterrupt;
class TKvUserSettings;
class TKvSettingsIterator;
class TKvStructuredObjectAttributeList;

// A file that is not a structured document, or is damaged. Messages start with the code
// E_INVALID_STRUCTURED_ELECTRONIC_DOCUMENT_FILE_FORMAT, then "|" and the cause.
KV_DECLARE_EXCEPTION(EKvInvalidFileFormat, EKvCustomException);
// A file of a format version newer than this program writes.
KV_DECLARE_EXCEPTION(EKvESDVersionHigherThanSupported, EKvCustomException);
// The raw bytes of a document lack the markers of the embedded file or frame it wrongly.
KV_DECLARE_EXCEPTION(EKvInvalidInputStream, EKvCustomException);

inline constexpr char kInvalidFileFormatCode[] =
    "E_INVALID_STRUCTURED_ELECTRONIC_DOCUMENT_FILE_FORMAT";
inline constexpr char kVersionHigherThanSupportedCode[] = "E_ESDVERSION_IS_HIGHER_THAN_SUPPORTED";

enum class TKvStructuredObjectType : std::uint8_t {
    sotEDocument,
    sotWorkflowRequest,
    sotWorkflowAnswer,
    sotReferenceRecord,
    sotFixedRouteWorkflowRequest,
    sotFixedRouteWorkflowAnswer,
};

// The name that stands for the type in the header's `Type` attribute ("Document" ...).
QString StructuredObjectTypeName(TKvStructuredObjectType type);

// The header common to every structured document; a descendant adds its own fields.
class TKvStructuredObjectHeader {
public:
    virtual ~TKvStructuredObjectHeader() = default;

    virtual TKvStructuredObjectType GetObjectType() const = 0;
    virtual QString GetGlobalID() const = 0;
    virtual void SetGlobalID(const QString& value) = 0;
    // Reads and writes the attributes of the `Header` element the iterator stands on.
    virtual void Load(TKvSettingsIterator& AIterator);
    virtual void Save(TKvSettingsIterator& AIterator);
    // Raises EKvRestrictedCharacterInString for a field that holds what XML cannot carry;
    // here the type name ("Type").
    virtual void Validate();

    const QString& ObjectTypeName() const { return FObjectTypeName; }
    void SetObjectTypeName(const QString& value) { FObjectTypeName = value; }
    TKvStructuredObjectType ObjectType() const { return GetObjectType(); }

private:
    QString FObjectTypeName;
};

// One entry of a list kept as a group element: it writes itself as one child of the group.
class TKvStructuredObjectListItem {
public:
    virtual ~TKvStructuredObjectListItem() = default;
    // Adds the item's element to the level the iterator walks.
    virtual void Save(TKvSettingsIterator& AIterator) const = 0;
};

// An owning list kept as one group element; every child element of the group, whatever its
// name, is one item made by TItem's constructor from an iterator whose current group is that
// child. Comments and processing instructions between them are no items.
template <class TItem>
class TKvStructuredObjectList {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    TItem& Items(int index) const { return *FItems.at(static_cast<std::size_t>(index)); }
    TItem& Add(std::unique_ptr<TItem> item) {
        FItems.push_back(std::move(item));
        return *FItems.back();
    }
    void Clear() { FItems.clear(); }
    // Given an iterator over the group element's children.
    void Load(TKvSettingsIterator& AIterator);
    void Save(TKvSettingsIterator& AIterator) const;

private:
    std::vector<std::unique_ptr<TItem>> FItems;
};

enum class TKvStructuredAccessType : std::int32_t {
    atNone = 0,
    atRead = 1,
    atWrite = 2,
    atFull = 3
};

// "None", "Read", "Write", "Full".
QString AccessTypeName(TKvStructuredAccessType type);

class TKvStructuredAccessRight : public TKvStructuredObjectListItem {
public:
    TKvStructuredAccessRight(const QString& AUserName, TKvStructuredAccessType AAccessType);
    // A missing or unknown `AccessType` reads as Read.
    explicit TKvStructuredAccessRight(TKvSettingsIterator& AIterator);

    // Writes nothing for the access type None.
    void Save(TKvSettingsIterator& AIterator) const override;

    QString UserName;
    TKvStructuredAccessType AccessType = TKvStructuredAccessType::atRead;
    QString AccessTypeName() const { return Kv::AccessTypeName(AccessType); }
};

class TKvStructuredLink : public TKvStructuredObjectListItem {
public:
    explicit TKvStructuredLink(const QString& AGlobalID);
    explicit TKvStructuredLink(TKvSettingsIterator& AIterator);

    void Save(TKvSettingsIterator& AIterator) const override;

    QString GlobalID;
};

class TKvStructuredAccessRights : public TKvStructuredObjectList<TKvStructuredAccessRight> {};
class TKvStructuredLinks : public TKvStructuredObjectList<TKvStructuredLink> {};

class TKvStructuredObject;

// Asked when a file of the distinct version is loaded, or before the object is saved. Setting
// AHandled makes ACanContinue the answer; otherwise only a higher version stops, with an error.
using TKvStructuredObjectVersionDistinctionEvent = std::function<void(
    TKvStructuredObject& Sender, TKvStructuredObjectVersionDistinction ADifferenceExtent,
    bool& AHandled, bool& ACanContinue)>;

class TKvStructuredObject {
public:
    // Contents above this size move from memory to the content file.
    static constexpr qint64 kMaxContentInMemory = 50 * 1024 * 1024;

    TKvStructuredObject();
    virtual ~TKvStructuredObject();
    TKvStructuredObject(const TKvStructuredObject&) = delete;
    TKvStructuredObject& operator=(const TKvStructuredObject&) = delete;

    // False when the version check stopped the load. Anything but a regular file is refused
    // (EInOutError); a failure of the file system (opening or reading the file, the temporary
    // folder, a full disk) is EKvFileSystemError with its cause; any other failure becomes
    // EKvInvalidFileFormat. Without ADecodeText the text is neither decoded nor checked, for a
    // caller that replaces it next: Contents() stays empty and saving before SetContent
    // raises EInvalidOperation.
    bool LoadFromFile(const QString& AFileName, bool ADecodeText = true);
    // Reads the whole stream from its first byte.
    virtual bool LoadFromStream(QIODevice& AStream);
    // False when the version check stopped the save; then nothing is written or created.
    // An object that was never loaded or saved starts from the file it is saved over, which
    // must then be a document: anything else is refused with EKvInvalidFileFormat.
    //
    // A new file is created on the name itself, never through a link. An existing file that
    // the user may not write is refused; otherwise it is replaced in one step by a complete new
    // file written beside it, keeping its permissions, owner and group, so a failure or a crash
    // midway leaves the former file as it was. Where that replacement would change the file
    // (its folder takes no new file, it has other hard links, its owner or group cannot be
    // kept), the document is written in place, its former content kept in the private
    // temporary folder until the write is complete and put back when it fails.
    //
    // The write is done under the writer's lock of the file (TKvFileLock): ALock's when it
    // holds that file's lock already (taken when the document was loaded), otherwise one taken
    // now, which raises EKvFileLocked when another writer has it. After a save ALock holds the
    // lock of the file written; after a failure it is as it was.
    bool SaveToFile(const QString& AFileName, bool ANeedSignatures, bool ANeedText,
                    TKvFileLock* ALock = nullptr);
    // Replaces the stream's bytes with the document.
    virtual bool SaveToStream(QIODevice& AStream, bool ANeedSignatures, bool ANeedText);

    // Replaces the embedded file with the whole of AContent. Every change of the text goes
    // through here, so that the kept digest and stored Base64 are dropped with the old text.
    void SetContent(QIODevice& AContent);
    // The SHA-256 of the embedded file: taken while it was decoded at load, otherwise read once
    // and kept until the text changes.
    QByteArray TextSha256();
    // The size of the embedded file in bytes.
    qint64 TextSize() const;
    // Writes the whole embedded file to the destination (from the loaded file's Base64 itself
    // when the text is still kept only there).
    void WriteText(QIODevice& destination) const;

    // A text kept where it was loaded from: a load from a file does not read the text; it stays
    // in that file (which is kept open) and is read when first needed, once for its size and
    // digest, by a save to check it before copying it, or decoded straight into Contents() or
    // WriteText's destination. So reading the card, writing the text out and saving a card
    // change never write a copy of the text. A text that does not decode raises
    // EKvInvalidFileFormat when it is first needed, and a file changed in place since the load
    // raises EInOutError. For short-lived callers that hold the file's writer's lock or only
    // read; a window that keeps a document for long decodes at load.
    void SetTextOnDemand(bool value) noexcept { FTextOnDemand = value; }
    bool TextOnDemand() const noexcept { return FTextOnDemand; }

    static QString GetSupportedVersion() { return QStringLiteral("2.0"); }

    // The 1-based position of the marker's first byte, or -1. Searches 4096-byte blocks that
    // overlap so a marker across a block boundary is found; backwards starts near the end.
    static qint64 FindInStream(const QString& AMarker, QIODevice& AStream, bool ABackwards);
    // Decodes the embedded file of the raw document bytes into AContentStream (when given)
    // and returns the rest of the XML, with an empty `Contents` element, in memory.
    static std::unique_ptr<QIODevice> CutESDContent(QIODevice& AStream, QIODevice* AContentStream);
    // Writes the base64 of AContentStream into the `Contents` element of the XML in AStream.
    // Raises when the stream cannot be rewritten.
    static void PasteESDContent(QIODevice& AStream, QIODevice& AContentStream);

    TKvStructuredObjectAttributeList& ExtAttributes() const { return *FExtAttributes; }
    // The embedded file; in memory, or a stream on the content file. Read only: changes go
    // through SetContent. A text kept on demand is decoded here on first use.
    QIODevice& Contents() const;
    const QString& Version() const { return FVersion; }
    QString SupportedVersion() const { return GetSupportedVersion(); }
    const QString& MetaDataID() const { return FMetaDataID; }
    void SetMetaDataID(const QString& value) { FMetaDataID = value; }
    const QString& MetaDataVersion() const { return FMetaDataVersion; }
    void SetMetaDataVersion(const QString& value) { FMetaDataVersion = value; }
    const QString& MetaDataScheme() const { return FMetaDataScheme; }
    void SetMetaDataScheme(const QString& value) { FMetaDataScheme = value; }
    const TKvStructuredObjectVersionDistinctionEvent& OnLoad() const { return FOnLoad; }
    void SetOnLoad(TKvStructuredObjectVersionDistinctionEvent value) { FOnLoad = std::move(value); }
    const TKvStructuredObjectVersionDistinctionEvent& OnSave() const { return FOnSave; }
    void SetOnSave(TKvStructuredObjectVersionDistinctionEvent value) { FOnSave = std::move(value); }
    TKvStructuredObjectHeader& Header() const { return *FHeader; }
    TKvStructuredAccessRights& AccessRights() const { return *FAccessRights; }
    TKvStructuredLinks& Links() const { return *FLinks; }
    const QString& SourceFileName() const { return FSourceFileName; }
    void SetSourceFileName(const QString& value) { FSourceFileName = value; }
    const QString& ContentFileName() const { return FContentFileName; }

    // The whole document, signatures and text included, as text.
    QString AsString();
    // The whole document saved to a new private temporary file; its path.
    QString AsFile();

protected:
    // Given the iterator over the root's children at the end of a load or a save.
    virtual void LoadSections(TKvSettingsIterator& AIterator) = 0;
    virtual void SaveSections(TKvSettingsIterator& AIterator, bool ANeedSignatures) = 0;
    // Raises EKvRestrictedCharacterInString for a text of the descendant's sections that XML
    // cannot carry and the save would write; called before a save writes anything.
    virtual void ValidateSections(bool /*ANeedSignatures*/) const {}

    void SetHeader(std::unique_ptr<TKvStructuredObjectHeader> header);

private:
    struct TStoredText;

    bool CheckVersion(const TKvStructuredObjectVersionDistinctionEvent& event,
                      const QString& version);
    // Every text a save writes, checked before anything is written, so that a save never
    // leaves a file that does not load again, nor a half-changed store.
    void ValidateTexts(bool ANeedSignatures) const;
    void DeleteContentFile() noexcept;
    void MoveContentsToContentFile();
    // Makes the store from a stream that may already hold a document (its embedded file is
    // left out), or a new one when the stream is empty.
    void CreateStorage(QIODevice& AStream);
    // The save after the version check passed.
    void WriteDocument(QIODevice& AStream, bool ANeedSignatures, bool ANeedText);
    // Writes the text into the `Contents` element of the XML in AStream: a copy of the stored
    // Base64 when the text is the one loaded and that is still where it was, else encoded.
    void PasteText(QIODevice& AStream);
    // After the document was written to the file: its text is kept there from now on.
    void RememberStoredText(const QString& AFileName);
    // Decodes a text kept on demand into the contents.
    void DecodePendingText();
    // Reads a text kept on demand once to check it and learn its size and form (and its
    // digest, when asked); raises EKvInvalidFileFormat when it does not decode.
    void CheckPendingText(bool digest);

    TKvStructuredObjectVersionDistinctionEvent FOnLoad;
    TKvStructuredObjectVersionDistinctionEvent FOnSave;
    std::unique_ptr<TKvStructuredAccessRights> FAccessRights;
    std::unique_ptr<TKvStructuredLinks> FLinks;
    QString FSourceFileName;
    std::unique_ptr<QIODevice> FContents;
    std::unique_ptr<TKvUserSettings> FStorage;
    std::unique_ptr<TKvStructuredObjectAttributeList> FExtAttributes;
    std::unique_ptr<TKvStructuredObjectHeader> FHeader;
    QString FVersion;
    QString FMetaDataID;
    QString FMetaDataVersion;
    QString FMetaDataScheme;
    QString FContentFileName;
    // The content file goes with an interrupted run.
    std::unique_ptr<TKvRemoveOnInterrupt> FContentFileCleanup;
    QByteArray FTextSha256;
    // The loaded (or last saved) file's Base64 of the text, while the text is unchanged.
    std::unique_ptr<TStoredText> FStoredText;
    // Where the last save put the Base64 of the text in its stream; -1 when it wrote none.
    qint64 FWrittenTextStart = -1;
    qint64 FWrittenTextEnd = -1;
    // The text was left out of the load and has not been set since.
    bool FTextMissing = false;
    bool FDecodeTextOnLoad = true;
    bool FTextOnDemand = false;
    // The text is kept only in FStoredText, not yet decoded into FContents.
    bool FTextPending = false;
    // What a check of the kept text found.
    bool FTextChecked = false;
    bool FTextCanonical = false;
    qint64 FTextSize = 0;
};

}  // namespace Kv

/*
 * Implements the settings store and its group iterator over a libxml2 document. The factories fill
 * the store from a file, a stream or a small template text. Reads find their element with a path
 * look-up that may skip levels. Writes check that the store is writable, build the path as a chain
 * of direct children, and then mark the store modified. Save writes a file-backed store through
 * QSaveFile, and the destructor calls it. Each iterator walks one element's children by index and
 * caches the last node it reached; the cache is valid only while the store's tree generation,
 * bumped by every operation that adds or removes nodes, stays the same.
 */
#include "KvUserSettings.h"

#include "KvCoding.h"
#include "KvHdlExp.h"

#include <libxml/tree.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QScopeGuard>

#include <sys/stat.h>

#include <limits>
#include <optional>

namespace Kv {

namespace {

const QString kUnitName = QStringLiteral("Library\\Sys\\KvUserSettings");
const QString kDefaultRootName = QStringLiteral("Settings");

// Most failures in this file go through here as EAssertionFailed tagged with the unit name; file
// errors and the file-name check raise their own exception types.
[[noreturn]] void Fail(const QString& message) {
    throw EAssertionFailed(message, kUnitName);
}

QString RootNameOr(const QString& rootNodeName) {
    return rootNodeName.isEmpty() ? kDefaultRootName : rootNodeName;
}

QString NodeName(const xmlNode* node) {
    return XmlToString(node->name);
}

// The type check is needed because libxml2 names text nodes "text", so without it a step named
// text would match whitespace between elements.
bool NameIs(const xmlNode* node, const QByteArray& utf8Name) {
    return node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, XmlChars(utf8Name));
}

// A null or non-element node gives no value, so callers can pass a failed look-up or an exhausted
// iterator straight in. An attribute that is present but empty gives an empty string, not nullopt.
std::optional<QString> Attribute(xmlNode* node, const QString& name) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE) {
        return std::nullopt;
    }
    xmlChar* value = xmlGetProp(node, XmlChars(StringToXml(name)));
    if (value == nullptr) {
        return std::nullopt;
    }
    return TakeXmlString(value);
}

void SetAttribute(xmlNode* node, const QString& name, const QString& value) {
    // libxml2 would write such a character as a reference that no parser takes back, and the
    // whole document would no longer load.
    CheckXmlCharacters(value, name);
    // xmlSetProp returns null only when it fails, and that becomes an assertion failure instead of
    // a silently lost value.
    if (xmlSetProp(node, XmlChars(StringToXml(name)), XmlChars(StringToXml(value))) == nullptr) {
        Fail(QStringLiteral("Attribute '%1' cannot be set").arg(name));
    }
}

// Decimal, or hexadecimal after "$" or "0x", with an optional sign; nothing else around it.
bool TryParseInteger(const QString& text, int& value) {
    // The sign comes before any hex prefix, so "-$10" parses to -16 but "$-10" is refused. No
    // blanks are allowed; TextToBoolean trims them first, but the integer readers do not.
    QStringView rest(text);
    bool negative = false;
    if (rest.startsWith(u'-') || rest.startsWith(u'+')) {
        negative = rest.front() == u'-';
        rest = rest.mid(1);
    }
    int base = 10;
    if (rest.startsWith(u'$')) {
        base = 16;
        rest = rest.mid(1);
    } else if (rest.startsWith(u"0x", Qt::CaseInsensitive)) {
        base = 16;
        rest = rest.mid(2);
    }
    // A text holding only a sign or a prefix, such as "-", "$" or "0x", is no number.
    if (rest.isEmpty()) {
        return false;
    }
    // Hexadecimal spans the 32 bits ("$FFFFFFFF" is -1); decimal stays within the range.
    const quint64 limit = base == 16 ? 0xFFFFFFFFULL
                          : negative ? 0x80000000ULL
                                     : static_cast<quint64>(std::numeric_limits<int>::max());
    quint64 magnitude = 0;
    for (const QChar ch : rest) {
        // QChar::isDigit also accepts non-ASCII digits, and these are refused by the < 0x80 test.
        const int digit = ch.isDigit() && ch.unicode() < 0x80 ? ch.unicode() - u'0'
                          : base == 16 && ch.toLower() >= u'a' && ch.toLower() <= u'f'
                              ? ch.toLower().unicode() - u'a' + 10
                              : -1;
        if (digit < 0) {
            return false;
        }
        magnitude = magnitude * base + static_cast<quint64>(digit);
        // Checking after every digit keeps magnitude at or below 0xFFFFFFFF before the next
        // multiply, so magnitude*16+15 can never overflow 64 bits.
        if (magnitude > limit) {
            return false;
        }
    }
    const auto bits = static_cast<quint32>(magnitude);
    // Unsigned negation wraps, so "-2147483648" gives 0x80000000, which is INT_MIN, and
    // "-$FFFFFFFF" gives 1.
    value = static_cast<int>(negative ? 0U - bits : bits);
    return true;
}

bool IsNullVariant(const QVariant& value) {
    return !value.isValid() || value.isNull();
}

// Booleans are spelled the same way WriteBoolean spells them, so ReadBoolean reads them back.
QString VariantText(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    return value.toString();
}

// A null variant removes the attribute; removing one that is absent is not checked, so it raises
// nothing.
void WriteVariantAttribute(xmlNode* node, const QString& name, const QVariant& value) {
    if (IsNullVariant(value)) {
        xmlUnsetProp(node, XmlChars(StringToXml(name)));
    } else {
        SetAttribute(node, name, VariantText(value));
    }
}

// The first direct child element of that name; appended when there is none.
xmlNode* ChildByName(xmlNode* parent, const QString& name) {
    const QByteArray utf8 = StringToXml(name);
    for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (NameIs(child, utf8)) {
            return child;
        }
    }
    // xmlNewChild appends the new element after the existing children.
    xmlNode* child = xmlNewChild(parent, nullptr, XmlChars(utf8), nullptr);
    if (child == nullptr) {
        Fail(QStringLiteral("Element '%1' cannot be created").arg(name));
    }
    return child;
}

// Only direct children count. A plain text node inside the element is not read as the setting's
// text.
xmlNode* FirstCData(xmlNode* parent) {
    for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (child->type == XML_CDATA_SECTION_NODE) {
            return child;
        }
    }
    return nullptr;
}

// ChildByName creates the child element when it is missing, so this read can change the tree, and
// its callers bump the tree generation.
QString ReadCDataText(xmlNode* node, const QString& settingName) {
    const xmlNode* cdata = FirstCData(ChildByName(node, settingName));
    return cdata != nullptr ? XmlToString(cdata->content) : QString();
}

void WriteCDataText(xmlNode* node, const QString& settingName, const QString& value) {
    // The characters are checked before anything is created, so a rejected value leaves the tree
    // unchanged.
    CheckXmlCharacters(value, settingName);
    xmlNode* child = ChildByName(node, settingName);
    xmlNode* cdata = FirstCData(child);
    if (cdata == nullptr) {
        // An empty CDATA section is added only when there is none; any later sections are left as
        // they are.
        cdata = xmlAddChild(child, xmlNewCDataBlock(child->doc, nullptr, 0));
    }
    const QByteArray utf8 = StringToXml(value);
    // The explicit byte length matches the UTF-8 size, which for non-ASCII text is larger than the
    // QString length.
    xmlNodeSetContentLen(cdata, XmlChars(utf8), static_cast<int>(utf8.size()));
}

// A path step in the form the look-up compares.
struct TStep {
    QByteArray Name;
    QList<std::pair<QByteArray, QByteArray>> Attributes;
};

// The root name becomes step 0, so the look-up first matches the root element itself. Each entry
// goes through TKvNodeDescription, and its name and attribute pairs become UTF-8 so they can be
// compared byte for byte with libxml2's strings.
QList<TStep> ToSteps(const QString& rootName, const QStringList& settingPath) {
    TKvNodeDescriptions descriptions{TKvNodeDescription(rootName)};
    for (const QString& name : settingPath) {
        descriptions.append(TKvNodeDescription(name));
    }
    QList<TStep> steps;
    steps.reserve(descriptions.size());
    for (const TKvNodeDescription& description : descriptions) {
        TStep step{StringToXml(description.Name()), {}};
        for (const auto& [name, value] : description.Attributes()) {
            step.Attributes.append({StringToXml(name), StringToXml(value)});
        }
        steps.append(std::move(step));
    }
    return steps;
}

// Every attribute in the step must be present with an equal value. Extra attributes on the node do
// not matter, and a step with no attributes matches by name alone.
bool Matches(xmlNode* node, const TStep& step) {
    if (!NameIs(node, step.Name)) {
        return false;
    }
    for (const auto& [name, value] : step.Attributes) {
        const TXmlCharPtr actual(xmlGetProp(node, XmlChars(name)));
        if (actual == nullptr || !xmlStrEqual(actual.get(), XmlChars(value))) {
            return false;
        }
    }
    return true;
}

// A step that the node does not match may be found at any depth below it unless `strict`;
// with `prefer`, direct children that match are tried before any other subtree.
xmlNode* Lookup(xmlNode* node, const QList<TStep>& steps, qsizetype index, bool prefer,
                bool strict) {
    // Trace for steps [Settings, A, B] from a root Settings: step 0 matches, so the search goes on
    // with A among the root's children. With prefer, children named A are searched for B first;
    // without strict, any other child is also searched for A at any depth. The search is
    // depth-first in document order, and the first full match wins.
    const bool matched = Matches(node, steps[index]);
    // Only a node that matches the last step is returned, so a partial chain yields nothing.
    if (matched && index == steps.size() - 1) {
        return node;
    }
    // In strict mode every step must be the direct child of the one before it.
    if (strict && !matched) {
        return nullptr;
    }
    // A node that does not match keeps the same step for its descendants; this is how a step may
    // sit deeper.
    const qsizetype next = matched ? index + 1 : index;
    if (prefer) {
        for (xmlNode* child = node->children; child != nullptr; child = child->next) {
            if (Matches(child, steps[next])) {
                if (xmlNode* found = Lookup(child, steps, next, prefer, strict)) {
                    return found;
                }
            }
        }
    }
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        // Children that match the next step were already searched in the first loop with the same
        // arguments, so searching them again could only repeat a failure.
        if (child->type != XML_ELEMENT_NODE || (prefer && Matches(child, steps[next]))) {
            continue;  // not an element, or already searched above with the same steps
        }
        if (xmlNode* found = Lookup(child, steps, next, prefer, strict)) {
            return found;
        }
    }
    return nullptr;
}

// The ampersand is replaced first; otherwise the "&lt;" produced for '<' would turn into
// "&amp;lt;". Example: a"b&c becomes a&quot;b&amp;c, which fits the double-quoted href.
QString EscapeAttribute(QString text) {
    return text.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'"', QStringLiteral("&quot;"));
}

}  // namespace

// The checks run in order: words, then integers, then reals. Traces: " TRUE " gives true; "0x10"
// is the integer 16, so true; "0.0" is not an integer but is the real 0, so false; "yes" gives
// nullopt.
std::optional<bool> TextToBoolean(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.compare(u"true", Qt::CaseInsensitive) == 0) {
        return true;
    }
    if (trimmed.compare(u"false", Qt::CaseInsensitive) == 0) {
        return false;
    }
    int number = 0;
    if (TryParseInteger(trimmed, number)) {
        return number != 0;
    }
    bool ok = false;
    const double real = QLocale::c().toDouble(trimmed, &ok);
    if (ok) {
        return real != 0.0;
    }
    return std::nullopt;
}

// --- TKvUserSettings -------------------------------------------------------------------------

std::unique_ptr<TKvUserSettings> TKvUserSettings::CreateFromFile(const QString& fileName,
                                                                 bool readOnly, bool needLock,
                                                                 const QString& encoding) {
    // The empty root name is turned into "Settings" by RootNameOr.
    return CreateFromFile(fileName, readOnly, needLock, QString(), encoding);
}

std::unique_ptr<TKvUserSettings> TKvUserSettings::CreateFromFile(const QString& fileName,
                                                                 bool readOnly, bool needLock,
                                                                 const QString& rootNodeName,
                                                                 const QString& encoding) {
    // Only the presence of '/' is checked, so a bare relative name such as "a.xml" is refused as
    // well as an empty one.
    if (!fileName.contains(u'/')) {
        throw Exception(QStringLiteral("Empty file name passed. Call administrator."));
    }
    std::unique_ptr<TKvUserSettings> settings(new TKvUserSettings());
    settings->FNeedLockFile = needLock;
    // The absolute path is stored so that a later change of the working directory does not move
    // where Save writes.
    settings->FSettingsStorageName = QFileInfo(fileName).absoluteFilePath();
    settings->FNeedCheckStorageExists = readOnly;
    // Marking the store as file-backed is what lets Save write; stores made any other way keep the
    // default true and are never written to a file.
    settings->FCreatedFromStream = false;
    settings->FRootNodeName = RootNameOr(rootNodeName);
    settings->FReadOnly = readOnly;

    const QString directory = QFileInfo(settings->FSettingsStorageName).absolutePath();
    // Only a writable store may create the file's directory.
    if (!readOnly && !QDir(directory).exists()) {
        QDir().mkpath(directory);
    }
    // A missing file and a malformed file both arrive here as an Exception. A writable store falls
    // back to a template, and FUnsaved stays false, so that template is written only after a
    // change.
    try {
        settings->LoadFile();
    } catch (const Exception&) {
        if (settings->FNeedCheckStorageExists) {
            throw EInOutError(QStringLiteral("File %1 not found or corrupted.").arg(fileName));
        }
        // The template uses the root name set above; LoadFile would have replaced it with the
        // file's own root.
        settings->LoadTemplate(encoding, QString());
    }
    return settings;
}

// There is no file name and the store keeps the stream-backed default, so Save never writes it.
std::unique_ptr<TKvUserSettings> TKvUserSettings::CreateEmpty(const QString& encoding) {
    std::unique_ptr<TKvUserSettings> settings(new TKvUserSettings());
    settings->FRootNodeName = kDefaultRootName;
    settings->LoadTemplate(encoding, QString());
    return settings;
}

std::unique_ptr<TKvUserSettings> TKvUserSettings::CreateFromStream(
    QIODevice& stream, bool readOnly, const QString& rootNodeName, const QString& encoding,
    const QString& transformationFileName) {
    std::unique_ptr<TKvUserSettings> settings(new TKvUserSettings());
    settings->FReadOnly = readOnly;
    settings->FRootNodeName = RootNameOr(rootNodeName);
    // size() is the whole device's size, not the bytes left after the current position.
    if (stream.size() != 0) {
        settings->FSettingsStorage = ParseXmlStream(stream);
        // The parsed document's root replaces the requested name, so rootNodeName only names the
        // root of a new document.
        settings->FRootNodeName = NodeName(settings->RootElement());
    } else {
        settings->LoadTemplate(encoding, transformationFileName);
    }
    return settings;
}

// Save writes only a file-backed store with unsaved changes. Only std::exception is caught here.
TKvUserSettings::~TKvUserSettings() {
    try {
        Save();
    } catch (const std::exception& e) {
        // A destructor cannot raise; the failure log keeps what was lost.
        TExceptionHandler::Instance().WriteAndShowMessage(e);
    }
}

void TKvUserSettings::LoadTemplate(const QString& encoding, const QString& transformationFileName) {
    // Only these three encoding names are accepted, compared case-sensitively.
    if (encoding != u"windows-1251" && encoding != u"windows-1250" && encoding != u"UTF-8") {
        Fail(QStringLiteral("Encoding '%1' not supported.").arg(encoding));
    }
    const QString stylesheet =
        transformationFileName.isEmpty()
            ? QString()
            : QStringLiteral("<?xml-stylesheet type=\"Text/xsl\" href=\"%1\"?>\r\n")
                  .arg(EscapeAttribute(transformationFileName));
    // The numbered markers are filled by number, so %3 (the stylesheet) lands before the root
    // element. Example: with UTF-8, root Settings and no stylesheet, the text is the XML
    // declaration followed by <Settings>\r\n</Settings>.
    const QString text =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"%1\" standalone=\"yes\"?>\r\n%3<%2>\r\n</%2>")
            .arg(encoding, FRootNodeName, stylesheet);
    // The text is handed over as UTF-8 whatever it declares; the declared encoding is the one
    // the document is written in.
    TXmlDocPtr doc = ParseXmlBytes(text.toUtf8(), "UTF-8");
    SetXmlEncoding(doc.get(), encoding);
    FSettingsStorage = std::move(doc);
}

void TKvUserSettings::LoadFile() {
    // Parse errors reach CreateFromFile, which decides between raising and using a template. The
    // root name is then taken from the file, whatever name was requested.
    FSettingsStorage = ParseXmlFile(FSettingsStorageName);
    FRootNodeName = NodeName(RootElement());
}

// Called first by every write, before any element is created, so a read-only store is never
// changed by a write.
void TKvUserSettings::CheckWritable() const {
    if (FReadOnly) {
        Fail(QStringLiteral("Cannot use write-methods for settings in read-only mode"));
    }
}

// FModified is what Modified() reports, and Save never clears it. FUnsaved is cleared by a
// successful Save.
void TKvUserSettings::MarkModified() {
    FModified = true;
    FUnsaved = true;
}

xmlNode* TKvUserSettings::RootElement() const {
    return xmlDocGetRootElement(FSettingsStorage.get());
}

// Returns null when nothing matches; Attribute and the readers treat that as a missing value.
xmlNode* TKvUserSettings::FindElement(const QStringList& settingPath, bool prefer,
                                      bool strict) const {
    return Lookup(RootElement(), ToSteps(FRootNodeName, settingPath), 0, prefer, strict);
}

// Path entries are used here as plain element names, with the first direct child of each name.
// FindElement instead passes them through TKvNodeDescription and may match deeper elements.
xmlNode* TKvUserSettings::CreatePath(const QStringList& settingPath) {
    xmlNode* node = RootElement();
    for (const QString& name : settingPath) {
        node = ChildByName(node, name);
    }
    return node;
}

QString TKvUserSettings::ReadString(const QStringList& settingPath, const QString& settingName,
                                    const QString& defaultValue) {
    return Attribute(FindElement(settingPath, true, false), settingName).value_or(defaultValue);
}

// The text is not trimmed, so " 5" gives the default. The default is also returned whenever
// parsing fails.
int TKvUserSettings::ReadInteger(const QStringList& settingPath, const QString& settingName,
                                 int defaultValue) {
    const auto text = Attribute(FindElement(settingPath, true, false), settingName);
    int value = defaultValue;
    return text && TryParseInteger(*text, value) ? value : defaultValue;
}

bool TKvUserSettings::ReadBoolean(const QStringList& settingPath, const QString& settingName,
                                  bool defaultValue) {
    const auto text = Attribute(FindElement(settingPath, true, false), settingName);
    return text ? TextToBoolean(*text).value_or(defaultValue) : defaultValue;
}

QString TKvUserSettings::ReadText(const QStringList& settingPath, const QString& settingName) {
    // The generation is bumped before the look-up because ReadCDataText may add the text's child
    // element.
    TreeChanged();
    xmlNode* node = FindElement(settingPath, true, false);
    return node != nullptr ? ReadCDataText(node, settingName) : QString();
}

// The value is always a string variant. An int written through WriteVariant, such as 5, reads back
// as the text "5".
QVariant TKvUserSettings::ReadVariant(const QStringList& settingPath, const QString& settingName,
                                      const QVariant& defaultValue) {
    const auto text = Attribute(FindElement(settingPath, true, false), settingName);
    return text ? QVariant(*text) : defaultValue;
}

void TKvUserSettings::WriteString(const QStringList& settingPath, const QString& settingName,
                                  const QString& settingValue) {
    CheckWritable();
    // CreatePath may add elements, so iterators must look again.
    TreeChanged();
    SetAttribute(CreatePath(settingPath), settingName, settingValue);
    // This runs only after SetAttribute succeeds. A rejected value can still leave newly created
    // path elements behind in an unmarked store.
    MarkModified();
}

// Decimal text, so ReadInteger reads it back exactly, negatives included.
void TKvUserSettings::WriteInteger(const QStringList& settingPath, const QString& settingName,
                                   int settingValue) {
    WriteString(settingPath, settingName, QString::number(settingValue));
}

void TKvUserSettings::WriteBoolean(const QStringList& settingPath, const QString& settingName,
                                   bool settingValue) {
    WriteString(settingPath, settingName,
                settingValue ? QStringLiteral("true") : QStringLiteral("false"));
}

void TKvUserSettings::WriteText(const QStringList& settingPath, const QString& settingName,
                                const QString& settingValue) {
    CheckWritable();
    TreeChanged();
    WriteCDataText(CreatePath(settingPath), settingName, settingValue);
    MarkModified();
}

void TKvUserSettings::WriteVariant(const QStringList& settingPath, const QString& settingName,
                                   const QVariant& settingValue) {
    CheckWritable();
    TreeChanged();
    WriteVariantAttribute(CreatePath(settingPath), settingName, settingValue);
    MarkModified();
}

std::unique_ptr<TKvSettingsIterator> TKvUserSettings::GetIterator(const QStringList& settingPath,
                                                                  bool strictPath) {
    TreeChanged();
    // The path is first created as a chain of direct children, so a non-strict look-up always has
    // an element to find. That element may still be an earlier, deeper match in document order.
    // Creating it does not mark the store modified.
    CreatePath(settingPath);
    xmlNode* parent = FindElement(settingPath, false, strictPath);
    if (parent == nullptr) {
        Fail(QStringLiteral("Path '%1' not found below the root '%2'")
                 .arg(settingPath.join(u'/'), FRootNodeName));
    }
    return std::make_unique<TKvSettingsIterator>(*this, parent);
}

void TKvUserSettings::LoadFromStream(QIODevice& stream, const QString& rootNodeName,
                                     const QString& encoding,
                                     const QString& transformationFileName) {
    CheckWritable();
    // Unlike CreateFromStream, the root name is not taken from the parsed document. Later look-ups
    // compare step 0 with the given name, or "Settings" when it is empty.
    FRootNodeName = RootNameOr(rootNodeName);
    if (stream.size() != 0) {
        FSettingsStorage = ParseXmlStream(stream);
    } else {
        LoadTemplate(encoding, transformationFileName);
    }
    TreeChanged();
    // Marking the store means a file-backed store writes the loaded document to its own file on
    // Save.
    MarkModified();
}

void TKvUserSettings::SaveToStream(QIODevice& stream, const QString& encoding) {
    if (!encoding.isEmpty()) {
        // The new declared encoding stays on the document, so later saves, to a file or a stream,
        // use it as well.
        SetXmlEncoding(FSettingsStorage.get(), encoding);
    }
    SaveXmlDocument(FSettingsStorage.get(), stream);
}

void TKvUserSettings::Save() {
    // Stream-backed stores and stores without unsaved changes are never written here.
    if (FCreatedFromStream || !FUnsaved) {
        return;
    }
    const QString& fileName = FSettingsStorageName;
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    // The document is serialized before the file is touched, so a serialization failure leaves the
    // file alone.
    const QByteArray bytes = SaveXmlDocument(FSettingsStorage.get());

    // The file is replaced only once the new contents are complete, so a failure part way
    // leaves the old file; its permission bits (read-only included) are kept either way.
    const QByteArray nativeName = QFile::encodeName(fileName);
    struct stat status {};
    const bool existed = ::stat(nativeName.constData(), &status) == 0;
    // The guard runs on every exit, including the throw below, and sets back the bits stat read. A
    // read-only file is therefore read-only again afterwards.
    const auto restoreMode = qScopeGuard([&] {
        if (existed) {
            ::chmod(nativeName.constData(), status.st_mode & 07777);
        }
    });
    // The owner's write bit is added only while the write is in progress.
    if (existed) {
        ::chmod(nativeName.constData(), (status.st_mode & 07777) | S_IWUSR);
    }
    QSaveFile file(fileName);
    // When no temporary file can be created beside it, QSaveFile writes into the file itself.
    file.setDirectWriteFallback(true);
    // A short write counts as a failure; commit() is what puts the new contents in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw EInOutError(
            QStringLiteral("Cannot write file %1: %2").arg(fileName, file.errorString()));
    }
    // Cleared only on success, so after a failed Save the destructor tries again.
    FUnsaved = false;
}

QString TKvUserSettings::GetEncodingByLanguage(const QString& language) {
    // "ru" in any letter case gives windows-1251; any other text, the empty one included, gives
    // windows-1250.
    return language.compare(u"ru", Qt::CaseInsensitive) == 0 ? QStringLiteral("windows-1251")
                                                             : QStringLiteral("windows-1250");
}

QString TKvUserSettings::GetStorageNamePostfixByLanguage(const QString& language) {
    return language.compare(u"en", Qt::CaseInsensitive) == 0 ? QStringLiteral("EN") : QString();
}

QString TKvUserSettings::GetCurrentEncoding() {
    // Only a Russian system locale gives windows-1251.
    return GetEncodingByLanguage(QLocale::system().language() == QLocale::Russian
                                     ? QStringLiteral("ru")
                                     : QStringLiteral("en"));
}

// --- TKvSettingsIterator ---------------------------------------------------------------------

TKvSettingsIterator::TKvSettingsIterator(TKvUserSettings& settings, xmlNode* parentNode)
    : FSettings(&settings), FParentNode(parentNode) {}

// Every child node is counted, so the whitespace text between elements and any comments count as
// groups too. The count is kept until the tree generation changes.
int TKvSettingsIterator::Count() const {
    if (FCacheGeneration != FSettings->FTreeGeneration) {
        FCacheGeneration = FSettings->FTreeGeneration;
        FCacheIndex = -1;
        FCacheNode = nullptr;
        FCachedCount = -1;
    }
    if (FCachedCount < 0) {
        FCachedCount = 0;
        for (xmlNode* child = FParentNode->children; child != nullptr; child = child->next) {
            ++FCachedCount;
        }
    }
    return FCachedCount;
}

// True for an empty level, after the last child, and for a negative index.
bool TKvSettingsIterator::Eof() const {
    return GetCurrentNode() == nullptr;
}

xmlNode* TKvSettingsIterator::GetCurrentNode() const {
    if (FChildIndex < 0) {
        return nullptr;
    }
    if (FCacheGeneration != FSettings->FTreeGeneration) {
        FCacheGeneration = FSettings->FTreeGeneration;
        FCacheIndex = -1;
        FCacheNode = nullptr;
        FCachedCount = -1;
    }
    int index = 0;
    xmlNode* node = FParentNode->children;
    // Siblings can only be walked forward, so the cache is used only for a target at or after it.
    // With the cache at 3, index 5 takes two steps, while index 2 starts again from the first
    // child.
    if (FCacheNode != nullptr && FCacheIndex <= FChildIndex) {
        index = FCacheIndex;
        node = FCacheNode;
    }
    for (; node != nullptr && index < FChildIndex; node = node->next) {
        ++index;
    }
    // A position past the end is not cached, so the last real node stays remembered.
    if (node != nullptr) {
        FCacheIndex = index;
        FCacheNode = node;
    }
    return node;
}

xmlNode* TKvSettingsIterator::RequireCurrent(const char* operation) const {
    xmlNode* node = GetCurrentNode();
    if (node == nullptr) {
        Fail(QStringLiteral("%1 needs a current group").arg(QLatin1String(operation)));
    }
    return node;
}

// Text and comment nodes can hold neither attributes nor child elements, so writes and text reads
// need an element.
xmlNode* TKvSettingsIterator::RequireCurrentElement(const char* operation) const {
    xmlNode* node = RequireCurrent(operation);
    if (node->type != XML_ELEMENT_NODE) {
        Fail(QStringLiteral("%1 needs a group element").arg(QLatin1String(operation)));
    }
    return node;
}

std::unique_ptr<TKvSettingsIterator> TKvSettingsIterator::GetIterator() {
    return std::make_unique<TKvSettingsIterator>(*FSettings, RequireCurrent("GetIterator"));
}

// At the end of the level, or on a non-element node, Attribute gives nothing, so the default is
// returned.
QString TKvSettingsIterator::ReadString(const QString& settingName,
                                        const QString& defaultValue) const {
    return Attribute(GetCurrentNode(), settingName).value_or(defaultValue);
}

QVariant TKvSettingsIterator::ReadVariant(const QString& settingName,
                                          const QVariant& defaultValue) const {
    const auto text = Attribute(GetCurrentNode(), settingName);
    return text ? QVariant(*text) : defaultValue;
}

// Unlike ReadString, this raises at the end of the level; a non-element current node still gives
// the default.
int TKvSettingsIterator::ReadInteger(const QString& settingName, int defaultValue) const {
    const auto text = Attribute(RequireCurrent("ReadInteger"), settingName);
    int value = defaultValue;
    return text && TryParseInteger(*text, value) ? value : defaultValue;
}

bool TKvSettingsIterator::ReadBoolean(const QString& settingName, bool defaultValue) const {
    const auto text = Attribute(RequireCurrent("ReadBoolean"), settingName);
    return text ? TextToBoolean(*text).value_or(defaultValue) : defaultValue;
}

QString TKvSettingsIterator::ReadText(const QString& settingName) {
    xmlNode* group = RequireCurrentElement("ReadText");
    // The group's text child may be created below it; the generation is bumped so every iterator
    // recomputes.
    FSettings->TreeChanged();
    return ReadCDataText(group, settingName);
}

QString TKvSettingsIterator::ReadText() const {
    xmlNode* node = GetCurrentNode();
    if (node == nullptr) {
        return {};
    }
    // xmlNodeGetContent joins the text of the node and all of its descendants.
    return TakeXmlString(xmlNodeGetContent(node));
}

void TKvSettingsIterator::WriteString(const QString& settingName, const QString& settingValue) {
    FSettings->CheckWritable();
    // Changing an attribute does not alter any list of children, so the tree generation is left
    // alone.
    SetAttribute(RequireCurrentElement("WriteString"), settingName, settingValue);
    FSettings->MarkModified();
}

void TKvSettingsIterator::WriteInteger(const QString& settingName, int settingValue) {
    WriteString(settingName, QString::number(settingValue));
}

void TKvSettingsIterator::WriteBoolean(const QString& settingName, bool settingValue) {
    WriteString(settingName, settingValue ? QStringLiteral("true") : QStringLiteral("false"));
}

void TKvSettingsIterator::WriteText(const QString& settingName, const QString& settingValue) {
    FSettings->CheckWritable();
    xmlNode* group = RequireCurrentElement("WriteText");
    // The text's element may be new: iterators over the group's children look again.
    FSettings->TreeChanged();
    WriteCDataText(group, settingName, settingValue);
    FSettings->MarkModified();
}

void TKvSettingsIterator::WriteVariant(const QString& settingName, const QVariant& settingValue) {
    FSettings->CheckWritable();
    WriteVariantAttribute(RequireCurrentElement("WriteVariant"), settingName, settingValue);
    FSettings->MarkModified();
}

void TKvSettingsIterator::AddGroup(const QString& groupName) {
    FSettings->CheckWritable();
    // Taken before the append. With 3 children, the new group gets index 3, the count becomes 4,
    // and the iterator moves to index 3.
    const int count = Count();
    xmlNode* group = xmlNewChild(FParentNode, nullptr, XmlChars(StringToXml(groupName)), nullptr);
    if (group == nullptr) {
        Fail(QStringLiteral("Group '%1' cannot be created").arg(groupName));
    }
    FSettings->MarkModified();
    FSettings->TreeChanged();
    // The new group is the last child; remembering it keeps appending a group cheap.
    FCacheGeneration = FSettings->FTreeGeneration;
    FCachedCount = count + 1;
    FCacheIndex = count;
    FCacheNode = group;
    FChildIndex = count;
}

void TKvSettingsIterator::DeleteGroup() {
    FSettings->CheckWritable();
    // Any current node can be removed, text and comments included.
    xmlNode* node = RequireCurrent("DeleteGroup");
    xmlUnlinkNode(node);
    xmlFreeNode(node);
    // Bumping the generation is required: the cached node may be the one just freed. After
    // removal, the same index names the following sibling, which is why the next group becomes
    // current without moving.
    FSettings->TreeChanged();
    FSettings->MarkModified();
}

void TKvSettingsIterator::Clear() {
    // Each removal shifts the next child to index 0, so the loop ends with the level empty of
    // every kind of node.
    First();
    while (!Eof()) {
        DeleteGroup();
    }
}

// The search starts at the current position. When it fails, the iterator is left at the end; when
// it succeeds, it stays on the match, so calling again without Next finds the same group. A
// missing attribute reads as the empty text, so the value "" matches groups that lack the
// attribute.
bool TKvSettingsIterator::LocateGroup(const QString& keyAttrName, const QString& keyAttrValue) {
    for (; !Eof(); Next()) {
        if (ReadString(keyAttrName, QString()) == keyAttrValue) {
            return true;
        }
    }
    return false;
}

bool TKvSettingsIterator::LocateGroup(const QStringList& keyAttrNames,
                                      const QStringList& keyAttrValues, bool caseSensitive) {
    if (keyAttrNames.size() != keyAttrValues.size()) {
        Fail(QStringLiteral("LocateGroup needs as many values as names"));
    }
    // Both sides are lower-cased for the case-insensitive comparison. With empty lists, the
    // current node matches at once.
    const auto same = [caseSensitive](const QString& a, const QString& b) {
        return caseSensitive ? a == b : a.toLower() == b.toLower();
    };
    for (; !Eof(); Next()) {
        bool all = true;
        for (qsizetype i = 0; all && i < keyAttrNames.size(); ++i) {
            all = same(ReadString(keyAttrNames[i], QString()), keyAttrValues[i]);
        }
        if (all) {
            return true;
        }
    }
    return false;
}

bool TKvSettingsIterator::LocateGroup(const QString& groupName) {
    const QByteArray utf8 = StringToXml(groupName);
    // Only element nodes can match, so text and comment children are skipped.
    for (First(); !Eof(); Next()) {
        if (NameIs(GetCurrentNode(), utf8)) {
            return true;
        }
    }
    return false;
}

void TKvSettingsIterator::CopyCurrentGroup(const TKvSettingsIterator& sourceIterator) {
    xmlNode* source = sourceIterator.RequireCurrent("CopyCurrentGroup");
    // The copy includes attributes and all descendants and is made for this level's document, so
    // the source may belong to another store. It is appended last, and the current index does not
    // move.
    xmlNode* copy = xmlDocCopyNode(source, FParentNode->doc, 1);
    FSettings->TreeChanged();
    if (copy == nullptr || xmlAddChild(FParentNode, copy) == nullptr) {
        // The unattached copy is freed before raising, so a failed append does not leave it
        // orphaned.
        xmlFreeNode(copy);
        Fail(QStringLiteral("The group cannot be copied"));
    }
}

bool TKvSettingsIterator::CurrentIsElement() const {
    const xmlNode* node = GetCurrentNode();
    return node != nullptr && node->type == XML_ELEMENT_NODE;
}

std::optional<QString> TKvSettingsIterator::ReadOptionalString(const QString& settingName) const {
    return Attribute(GetCurrentNode(), settingName);
}

QString TKvSettingsIterator::GetGroupName() const {
    const xmlNode* node = RequireCurrent("GetGroupName");
    // These node kinds get DOM-style names instead of libxml2's own node names; other kinds, such
    // as processing instructions, keep the libxml2 name.
    switch (node->type) {
        case XML_TEXT_NODE:
            return QStringLiteral("#text");
        case XML_CDATA_SECTION_NODE:
            return QStringLiteral("#cdata-section");
        case XML_COMMENT_NODE:
            return QStringLiteral("#comment");
        default:
            return NodeName(node);
    }
}

QString TKvSettingsIterator::GetXML() const {
    // Serializes the level's parent element, not the current group.
    return XmlNodeToString(FParentNode);
}

}  // namespace Kv

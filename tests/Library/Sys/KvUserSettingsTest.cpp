/*
 * Exercises the XML settings store TKvUserSettings and its iterators, through in-memory QBuffer
 * streams and, in the fixture class, through real files in a temporary directory. Helpers in the
 * anonymous namespace build a store from bytes, save a store back to bytes, and catch the
 * EAssertionFailed that a refused call raises. Many tests therefore write values, save, parse the
 * saved bytes again and compare the result. Two shared XML fixtures feed the look-up tests and the
 * group-iteration tests. Together the tests pin down the accepted encodings, the path look-up
 * rules, value conversion, read-only refusal, the Modified flag, and when a file-backed store
 * writes to disk.
 */
#include "KvUserSettings.h"

#include "QStringPrinter.h"

#include <libxml/tree.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace Kv;

namespace {

// Every EAssertionFailed caught by AssertionOf must report this unit name as its source.
const QString kUnit = QStringLiteral("Library\\Sys\\KvUserSettings");
// The one message that every write-method and iterator edit of a read-only store raises;
// ReadOnlyStoresRefuseChanges compares against it.
const QString kReadOnlyMessage =
    QStringLiteral("Cannot use write-methods for settings in read-only mode");

// Copies the bytes so the QBuffer gets a mutable array of its own, opens it for reading and parses
// it. Settings and UTF-8 are the root name and encoding used when the stream holds no document;
// readOnly is passed through.
std::unique_ptr<TKvUserSettings> FromText(const QByteArray& xml, bool readOnly = false) {
    QByteArray bytes = xml;
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    return TKvUserSettings::CreateFromStream(stream, readOnly, QStringLiteral("Settings"),
                                             QStringLiteral("UTF-8"));
}

// Serialises the store into a fresh array. An empty encoding keeps the document's current
// declaration, which the calls without an encoding rely on.
QByteArray Saved(TKvUserSettings& settings, const QString& encoding = {}) {
    QByteArray bytes;
    QBuffer stream(&bytes);
    stream.open(QIODevice::WriteOnly);
    settings.SaveToStream(stream, encoding);
    return bytes;
}

// The open result is ignored, so a missing file yields an empty array from readAll.
QByteArray ReadFile(const QString& name) {
    QFile file(name);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// ASSERT_TRUE in a void helper only returns from the helper, so the calling test carries on after
// a failed open.
void WriteFile(const QString& name, const QByteArray& bytes) {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Runs the action and returns the message of the assertion failure it raises, checking that
// the failure names the store's unit.
QString AssertionOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.SourceUnit(), kUnit);
        return e.AssertMessage();
    }
    // A sentinel that no expected message equals, so an action that raises nothing fails the
    // caller's comparison.
    return QStringLiteral("<no assertion>");
}

// A appears deeper under X before the direct child A, and D exists only below C/A, so
// LooksUpValues can tell a direct-child preference from a document-order search.
const QByteArray kLookupFixture =
    "<Settings top=\"root\">"
    "<X><A v=\"deep\"/></X>"
    "<A v=\"direct\" x=\"1\" empty=\"\"><B y=\"b\"/></A>"
    "<C><A><D z=\"nested\"/></A></C>"
    "</Settings>";

// List holds four element children: three Item groups and one Other without an id. Only the first
// Item has n and flag, and only the third has text and a child element.
const QByteArray kGroupFixture =
    "<Settings><List>"
    "<Item id=\"1\" name=\"One\" n=\"10\" flag=\"true\"/>"
    "<Item id=\"2\" name=\"two\"/>"
    "<Item id=\"3\" name=\"Three\">text<Sub a=\"x\"/></Item>"
    "<Other/>"
    "</List></Settings>";

}  // namespace

// An empty stream yields a document holding only the root element named by the argument, with a
// standalone declaration, and loading it does not count as a change.
TEST(KvUserSettings, EmptyStreamGivesTheTemplate) {
    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    auto settings = TKvUserSettings::CreateFromStream(
        empty, false, QStringLiteral("StructuredElectronicObject"), QStringLiteral("UTF-8"));
    EXPECT_EQ(Saved(*settings),
              QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                         "<StructuredElectronicObject/>\n"));
    EXPECT_FALSE(settings->Modified());
    EXPECT_EQ(settings->RootNodeName(), QStringLiteral("StructuredElectronicObject"));

    QBuffer none;
    none.open(QIODevice::ReadOnly);
    // An empty root name falls back to Settings, and the quotes in the stylesheet href are written
    // as &quot; inside the processing instruction.
    auto styled = TKvUserSettings::CreateFromStream(
        none, false, QString(), QStringLiteral("windows-1251"), QStringLiteral("view \"a\".xsl"));
    EXPECT_TRUE(Saved(*styled).startsWith(
        "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\"?>\n"
        "<?xml-stylesheet type=\"Text/xsl\" href=\"view &quot;a&quot;.xsl\"?>\n<Settings/>"))
        << Saved(*styled).toStdString();
}

TEST(KvUserSettings, OnlyTheThreeEncodingsMakeANewDocument) {
    // Lower-case utf-8 is refused although UTF-8 is accepted elsewhere, as are UTF8 without the
    // hyphen, the empty name and other encodings.
    for (const char* encoding : {"utf-8", "", "windows-1252", "UTF8", "koi8-r"}) {
        // The refused name is quoted unchanged in the message, the empty one as ''.
        EXPECT_EQ(AssertionOf([&] { TKvUserSettings::CreateEmpty(QString::fromLatin1(encoding)); }),
                  QStringLiteral("Encoding '%1' not supported.").arg(QLatin1String(encoding)));
    }
}

// For each accepted encoding, a value written both as an attribute and as CDATA text must appear
// byte for byte in the saved file, read back equal, and save again to identical bytes.
TEST(KvUserSettings, WritesEachEncodingAsDeclared) {
    struct Case {
        const char* encoding;
        QString text;
        QByteArray bytes;  // how the text must appear in the file
    };
    const QString cyrillic = QStringLiteral("Договор №5 «ёЁ»") + QChar(0x98);
    const Case cases[] = {
        {"windows-1251", cyrillic,
         "\xC4\xEE\xE3\xEE\xE2\xEE\xF0 \xB9"
         "5 \xAB\xB8\xA8\xBB\x98"},
        {"windows-1250", QStringLiteral("Łódź Žluťoučký"),
         "\xA3\xF3\x64\x9F \x8Elu\x9Dou\xE8k\xFD"},
        {"UTF-8", cyrillic + QStringLiteral(" Łódź 中"),
         (cyrillic + QStringLiteral(" Łódź 中")).toUtf8()},
    };
    for (const auto& c : cases) {
        const QString encoding = QString::fromLatin1(c.encoding);
        auto settings = TKvUserSettings::CreateEmpty(encoding);
        settings->WriteString({QStringLiteral("Card")}, QStringLiteral("Name"), c.text);
        settings->WriteText({QStringLiteral("Card")}, QStringLiteral("Note"), c.text);
        const QByteArray saved = Saved(*settings);
        EXPECT_TRUE(saved.startsWith("<?xml version=\"1.0\" encoding=\"" + QByteArray(c.encoding) +
                                     "\" standalone=\"yes\"?>"))
            << c.encoding;
        // Both counts are 1, so the attribute form and the CDATA form each occur exactly once as
        // raw bytes of the encoding, not as character references.
        EXPECT_EQ(saved.count("=\"" + c.bytes + "\""), 1) << c.encoding;
        EXPECT_EQ(saved.count("<![CDATA[" + c.bytes + "]]>"), 1) << c.encoding;

        auto reread = FromText(saved);
        EXPECT_EQ(reread->ReadString({QStringLiteral("Card")}, QStringLiteral("Name"), QString()),
                  c.text)
            << c.encoding;
        EXPECT_EQ(reread->ReadText({QStringLiteral("Card")}, QStringLiteral("Note")), c.text)
            << c.encoding;
        // Re-saving the parsed file must reproduce it exactly, declaration and layout included.
        EXPECT_EQ(Saved(*reread), saved) << c.encoding;
    }
}

TEST(KvUserSettings, CharactersTheEncodingCannotCarry) {
    struct Case {
        const char* encoding;
        QString text;
        bool textRefused;  // a CDATA section cannot hold a character reference
    };
    // Łódź under windows-1250 and the UTF-8 case carry every character; the other two hold
    // characters their encoding lacks.
    const Case cases[] = {
        {"windows-1251", QStringLiteral("a中b"), true},
        {"windows-1250", QStringLiteral("Жук"), true},
        {"windows-1250", QStringLiteral("Łódź"), false},
        {"UTF-8", QStringLiteral("a中b Жук"), false},
    };
    for (const auto& c : cases) {
        auto settings = TKvUserSettings::CreateEmpty(QString::fromLatin1(c.encoding));
        settings->WriteString({QStringLiteral("Card")}, QStringLiteral("Name"), c.text);
        auto reread = FromText(Saved(*settings));  // attributes carry references
        EXPECT_EQ(reread->ReadString({QStringLiteral("Card")}, QStringLiteral("Name"), QString()),
                  c.text)
            << c.encoding;

        // The attribute written above is still in the store and saved without trouble a step
        // earlier, so a throw from this save comes from the CDATA text alone.
        settings->WriteText({QStringLiteral("Card")}, QStringLiteral("Note"), c.text);
        if (c.textRefused) {
            EXPECT_THROW(Saved(*settings), EConvertError) << c.encoding;
        } else {
            EXPECT_EQ(FromText(Saved(*settings))
                          ->ReadText({QStringLiteral("Card")}, QStringLiteral("Note")),
                      c.text)
                << c.encoding;
        }
    }
}

TEST(KvUserSettings, SaveToStreamRedeclaresTheEncoding) {
    auto settings = FromText("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Settings a=\"Ж\"/>");
    const QByteArray saved = Saved(*settings, QStringLiteral("windows-1251"));
    // The source declaration had no standalone attribute and the saved one adds none, unlike a new
    // document; the attribute value is re-encoded into windows-1251.
    EXPECT_EQ(saved, QByteArray("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                                "<Settings a=\"\xC6\"/>\n"));
    EXPECT_EQ(Saved(*settings), saved) << "the new declaration stays";
}

// ReadString takes a path of element names and an attribute name; each case lists the value
// expected with "default" as the fallback.
TEST(KvUserSettings, LooksUpValues) {
    struct Case {
        QStringList path;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "top", "root"},
        {{"A"}, "v", "direct"},  // a direct child is preferred to an earlier deeper one
        {{"A"}, "x", "1"},
        {{"A"}, "empty", ""},  // present and empty is not the default
        {{"A"}, "missing", "default"},
        {{"A", "B"}, "y", "b"},
        {{"D"}, "z", "nested"},       // found deeper when no direct child has the name
        {{"A", "D"}, "z", "nested"},  // the direct A lacks D, so the deeper A is searched
        {{"Missing"}, "x", "default"},
        {{"A", "Missing"}, "y", "default"},
    };
    auto settings = FromText(kLookupFixture);
    // Saving before the reads captures the document, so the later comparison shows that no read
    // added an element.
    const QByteArray before = Saved(*settings);
    for (const auto& c : cases) {
        EXPECT_EQ(
            settings->ReadString(c.path, QString::fromLatin1(c.name), QStringLiteral("default")),
            QString::fromLatin1(c.expected))
            << c.path.join(u'/').toStdString() << " " << c.name;
    }
    EXPECT_EQ(Saved(*settings), before) << "reads create nothing";
    EXPECT_FALSE(settings->Modified());
}

TEST(KvUserSettings, ConvertsIntegersBooleansAndVariants) {
    struct IntCase {
        const char* text;
        int expected;
    };
    // Integers accept an optional sign, a $ or 0x hexadecimal prefix and the full 32-bit range;
    // anything else gives -99. $FFFFFFFF reads as -1, so hexadecimal wraps into the signed range,
    // while decimal 2147483648 is out of range. Leading blanks, fractions and a bare $ are also
    // refused.
    const IntCase integers[] = {
        {"12", 12},
        {"-5", -5},
        {"+7", 7},
        {"$1F", 31},
        {"0x10", 16},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"$FFFFFFFF", -1},
        {"12a", -99},
        {"", -99},
        {"2147483648", -99},
        {" 12", -99},
        {"1.5", -99},
        {"$", -99},
    };
    struct BoolCase {
        const char* text;
        int expected;  // 1 true, 0 false, -1 the default
    };
    // true in any letter case and any non-zero number count as true, false and any zero as false,
    // and other words keep the default. For example 2.5 and -1 are true, while 1,5 is no number
    // and so falls back.
    const BoolCase booleans[] = {
        {"true", 1}, {"True", 1},  {"TRUE", 1},  {"1", 1},    {"-1", 1}, {"2.5", 1},
        {"0", 0},    {"false", 0}, {"FALSE", 0}, {"yes", -1}, {"", -1},  {"t", -1},
        // Blanks around a flag do not count, and hexadecimal is a number like any other.
        {" TRUE ", 1}, {"\tfalse\n", 0}, {"$10", 1}, {"0x0", 0}, {" 0.0 ", 0}, {"1,5", -1},
    };
    auto settings = FromText("<Settings/>");
    for (const auto& c : integers) {
        settings->WriteString({}, QStringLiteral("v"), QString::fromLatin1(c.text));
        EXPECT_EQ(settings->ReadInteger({}, QStringLiteral("v"), -99), c.expected) << c.text;
    }
    for (const auto& c : booleans) {
        settings->WriteString({}, QStringLiteral("v"), QString::fromLatin1(c.text));
        // Each flag is read with both defaults so that a fallback is told apart from a parsed
        // value.
        for (const bool defaultValue : {false, true}) {
            const bool expected = c.expected < 0 ? defaultValue : c.expected == 1;
            EXPECT_EQ(settings->ReadBoolean({}, QStringLiteral("v"), defaultValue), expected)
                << c.text;
        }
        // Every reader of a stored flag goes through this one reading.
        const std::optional<bool> flag = TextToBoolean(QString::fromLatin1(c.text));
        // has_value is false exactly for the rows marked -1, that is, whenever ReadBoolean falls
        // back to its default.
        EXPECT_EQ(flag.has_value(), c.expected >= 0) << c.text;
        EXPECT_EQ(flag.value_or(false), c.expected == 1) << c.text;
    }
    // An absent attribute gives the default.
    EXPECT_EQ(settings->ReadInteger({}, QStringLiteral("absent"), 42), 42);

    // The minimum int is written in full. WriteVariant stores false and 42 as text and an empty
    // string as an empty attribute, and an invalid QVariant removes the attribute written just
    // before it.
    settings->WriteInteger({QStringLiteral("N")}, QStringLiteral("i"), -2147483647 - 1);
    settings->WriteBoolean({QStringLiteral("N")}, QStringLiteral("b"), true);
    settings->WriteVariant({QStringLiteral("N")}, QStringLiteral("vb"), QVariant(false));
    settings->WriteVariant({QStringLiteral("N")}, QStringLiteral("vi"), QVariant(42));
    settings->WriteVariant({QStringLiteral("N")}, QStringLiteral("vs"), QVariant(QString()));
    settings->WriteVariant({QStringLiteral("N")}, QStringLiteral("gone"), QVariant(1.5));
    settings->WriteVariant({QStringLiteral("N")}, QStringLiteral("gone"), QVariant());
    // The attributes appear in the order of their first writes, and gone is absent.
    EXPECT_TRUE(Saved(*settings).contains(
        "<N i=\"-2147483648\" b=\"true\" vb=\"false\" vi=\"42\" vs=\"\"/>"))
        << Saved(*settings).toStdString();
    // ReadVariant gives back the stored text as a QString, not the int that was written.
    EXPECT_EQ(settings->ReadVariant({QStringLiteral("N")}, QStringLiteral("vi"), QVariant()),
              QVariant(QStringLiteral("42")));
    // The removed attribute yields the default variant.
    EXPECT_EQ(settings->ReadVariant({QStringLiteral("N")}, QStringLiteral("gone"), QVariant(7)),
              QVariant(7));
}

TEST(KvUserSettings, TextsLiveInCDataSections) {
    auto settings = FromText("<Settings><Doc/></Settings>");
    // ReadText for a missing text element under an existing group creates an empty element but
    // does not mark the store modified.
    EXPECT_EQ(settings->ReadText({QStringLiteral("Doc")}, QStringLiteral("Note")), QString());
    EXPECT_TRUE(Saved(*settings).contains("<Doc><Note/></Doc>")) << "the element is created";
    EXPECT_FALSE(settings->Modified());
    // A path that does not exist gives an empty string.
    EXPECT_EQ(settings->ReadText({QStringLiteral("Nowhere")}, QStringLiteral("Note")), QString());

    // The text contains ]]>, which cannot stand inside one CDATA section, and it must still come
    // back unchanged.
    const QString text = QStringLiteral("line 1\nline <2> & \"3\" ]]> end");
    settings->WriteText({QStringLiteral("Doc")}, QStringLiteral("Note"), QStringLiteral("first"));
    // A second write replaces the first text. The single <Note> counted after re-saving shows that
    // neither this write nor the earlier ReadText added a second element.
    settings->WriteText({QStringLiteral("Doc")}, QStringLiteral("Note"), text);
    EXPECT_TRUE(settings->Modified());
    auto reread = FromText(Saved(*settings));
    EXPECT_EQ(reread->ReadText({QStringLiteral("Doc")}, QStringLiteral("Note")), text);
    EXPECT_EQ(QString::fromUtf8(Saved(*reread)).count(QStringLiteral("<Note>")), 1);
}

// Fifty nested groups whose values hold tab, CR, LF and markup characters are saved, then read
// back from a stream positioned past a prefix.
TEST(KvUserSettings, StreamRoundTripIsExact) {
    auto settings = TKvUserSettings::CreateEmpty(QStringLiteral("UTF-8"));
    for (int i = 0; i < 50; ++i) {
        settings->WriteString({QStringLiteral("Items"), QStringLiteral("Item%1").arg(i)},
                              QStringLiteral("value"), QStringLiteral("v%1\t\r\n<&>").arg(i));
    }
    const QByteArray first = Saved(*settings);
    QByteArray framed = "prefix" + first;
    QBuffer stream(&framed);
    stream.open(QIODevice::ReadOnly);
    // seek(6) skips the word "prefix", so the store must parse from the device's current position
    // rather than from its start.
    stream.seek(6);
    // The root name and encoding are empty; the parsed document supplies both, and the read-only
    // store still saves the same bytes.
    auto reread = TKvUserSettings::CreateFromStream(stream, true, QString(), QString());
    EXPECT_EQ(Saved(*reread), first);
    EXPECT_EQ(reread->ReadString({QStringLiteral("Items"), QStringLiteral("Item7")},
                                 QStringLiteral("value"), QString()),
              QStringLiteral("v7\t\r\n<&>"));

    auto loaded = TKvUserSettings::CreateEmpty(QStringLiteral("UTF-8"));
    QBuffer source(&framed);
    source.open(QIODevice::ReadOnly);
    source.seek(6);
    // LoadFromStream replaces the document of an existing store and marks it modified.
    // RootNodeName reports the argument while the saved document keeps its Settings root, so the
    // two can differ.
    loaded->LoadFromStream(source, QStringLiteral("Other"), QStringLiteral("UTF-8"));
    EXPECT_TRUE(loaded->Modified());
    EXPECT_EQ(loaded->RootNodeName(), QStringLiteral("Other")) << "taken from the argument";
    EXPECT_EQ(Saved(*loaded), first);

    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    // An empty stream resets the store to a template with the given encoding and the Settings
    // root.
    loaded->LoadFromStream(empty, QString(), QStringLiteral("windows-1250"));
    EXPECT_EQ(Saved(*loaded),
              QByteArray("<?xml version=\"1.0\" encoding=\"windows-1250\" standalone=\"yes\"?>\n"
                         "<Settings/>\n"));
}

// A mismatched end tag makes both the factory and LoadFromStream raise EKvXmlParseError instead of
// falling back to a template.
TEST(KvUserSettings, MalformedStreamRaisesTheParserError) {
    QByteArray bytes = "<Settings><A></Settings>";
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    EXPECT_THROW(
        TKvUserSettings::CreateFromStream(stream, false, QString(), QStringLiteral("UTF-8")),
        EKvXmlParseError);
    auto settings = TKvUserSettings::CreateEmpty(QStringLiteral("UTF-8"));
    // Rewinds so that the second parse sees the same bytes.
    stream.seek(0);
    EXPECT_THROW(settings->LoadFromStream(stream, QString(), QStringLiteral("UTF-8")),
                 EKvXmlParseError);
}

// Every store write, LoadFromStream and every editing method of an iterator on a read-only store
// raises the read-only assertion, leaving the saved bytes and the Modified flag unchanged.
TEST(KvUserSettings, ReadOnlyStoresRefuseChanges) {
    auto settings = FromText(kGroupFixture, true);
    // The iterator is made before the actions, so its edits are tried on a real level of the
    // fixture.
    auto iterator = settings->GetIterator({QStringLiteral("List")}, true);
    const QStringList path{QStringLiteral("List")};
    const QString name = QStringLiteral("n");
    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    const std::pair<const char*, std::function<void()>> refused[] = {
        {"WriteString", [&] { settings->WriteString(path, name, name); }},
        {"WriteInteger", [&] { settings->WriteInteger(path, name, 1); }},
        {"WriteBoolean", [&] { settings->WriteBoolean(path, name, true); }},
        {"WriteText", [&] { settings->WriteText(path, name, name); }},
        {"WriteVariant", [&] { settings->WriteVariant(path, name, QVariant()); }},
        {"LoadFromStream",
         [&] { settings->LoadFromStream(empty, QString(), QStringLiteral("UTF-8")); }},
        {"iterator WriteString", [&] { iterator->WriteString(name, name); }},
        {"iterator WriteText", [&] { iterator->WriteText(name, name); }},
        {"iterator WriteVariant", [&] { iterator->WriteVariant(name, QVariant(1)); }},
        {"AddGroup", [&] { iterator->AddGroup(name); }},
        {"DeleteGroup", [&] { iterator->DeleteGroup(); }},
        {"Clear", [&] { iterator->Clear(); }},
    };
    const QByteArray before = Saved(*settings);
    for (const auto& [operation, action] : refused) {
        EXPECT_EQ(AssertionOf(action), kReadOnlyMessage) << operation;
    }
    EXPECT_EQ(Saved(*settings), before);
    EXPECT_FALSE(settings->Modified());

    // Look-ups that create elements are not writes.
    EXPECT_EQ(settings->ReadText(path, QStringLiteral("Note")), QString());
    // A strict GetIterator on a missing path is allowed even when read-only. Clear on the empty
    // level it yields removes nothing and so is not refused.
    auto created = settings->GetIterator({QStringLiteral("New")}, true);
    EXPECT_NO_THROW(created->Clear()) << "nothing to remove";
    EXPECT_FALSE(settings->Modified());
}

TEST(KvUserSettings, IteratorWalksAndEditsALevel) {
    auto settings = FromText(kGroupFixture);
    auto it = settings->GetIterator({QStringLiteral("List")}, true);
    // Count is 4: the three Item groups and Other.
    EXPECT_EQ(it->Count(), 4);
    QStringList seen;
    // First, Eof and Next walk the children in document order; Other has no id, so its default "-"
    // shows.
    for (it->First(); !it->Eof(); it->Next()) {
        seen << it->GetGroupName() + QLatin1Char(':') +
                    it->ReadString(QStringLiteral("id"), QStringLiteral("-"));
    }
    EXPECT_EQ(seen.join(u' '), QStringLiteral("Item:1 Item:2 Item:3 Other:-"));
    // Past the end, ReadString and ReadVariant give their defaults, while ReadInteger raises an
    // assertion.
    EXPECT_EQ(it->ReadString(QStringLiteral("id"), QStringLiteral("eof")), QStringLiteral("eof"));
    EXPECT_EQ(it->ReadVariant(QStringLiteral("id"), QVariant(5)), QVariant(5));
    EXPECT_EQ(AssertionOf([&] { it->ReadInteger(QStringLiteral("n"), 0); }),
              QStringLiteral("ReadInteger needs a current group"));

    // First moves back to index 0 after Eof.
    it->First();
    EXPECT_EQ(it->ReadInteger(QStringLiteral("n"), 0), 10);
    EXPECT_TRUE(it->ReadBoolean(QStringLiteral("flag"), false));
    EXPECT_EQ(it->ReadVariant(QStringLiteral("name"), QVariant()), QVariant(QStringLiteral("One")));

    // Two Next calls reach the third Item. Its text is read by ReadText without a name, and its
    // children through a child iterator.
    it->Next();
    it->Next();
    EXPECT_EQ(it->ReadText(), QStringLiteral("text"));
    auto sub = it->GetIterator();
    EXPECT_EQ(sub->Count(), 2);  // every child node counts, the text too
    // The child iterator starts on the first child node, here the text node, which libxml names
    // #text.
    EXPECT_EQ(sub->GetGroupName(), QStringLiteral("#text"));
    EXPECT_TRUE(sub->LocateGroup(QStringLiteral("Sub")));
    EXPECT_EQ(sub->ReadString(QStringLiteral("a"), QString()), QStringLiteral("x"));
    // GetXML serialises the element whose children the iterator walks, here the Item, not the
    // current child.
    EXPECT_EQ(sub->GetXML(),
              QStringLiteral("<Item id=\"3\" name=\"Three\">text<Sub a=\"x\"/></Item>"));
    // GetCurrentNode exposes the libxml node, so the parent of the child iterator's node is the
    // outer iterator's current node.
    EXPECT_EQ(it->GetCurrentNode(), sub->GetCurrentNode()->parent);
    // Walking and reading leave Modified false.
    EXPECT_FALSE(settings->Modified());

    it->First();
    it->Next();
    it->DeleteGroup();  // the second of three groups
    // After deleting index 1, the iterator stays at index 1, which now holds the former third
    // Item.
    EXPECT_EQ(it->ChildIndex(), 1);
    EXPECT_EQ(it->ReadString(QStringLiteral("id"), QString()), QStringLiteral("3"));
    EXPECT_TRUE(settings->Modified());

    // AddGroup appends at the end and makes the new group current: index 3, after Item 1, Item 3
    // and Other.
    it->AddGroup(QStringLiteral("Item"));
    EXPECT_EQ(it->ChildIndex(), 3);
    it->WriteInteger(QStringLiteral("id"), 4);
    it->WriteBoolean(QStringLiteral("flag"), false);
    it->WriteVariant(QStringLiteral("v"), QVariant(true));
    // WriteText under the group adds a Note child element holding a CDATA section, visible in the
    // GetXML output below.
    it->WriteText(QStringLiteral("Note"), QStringLiteral("четыре"));
    EXPECT_EQ(it->ReadText(QStringLiteral("Note")), QStringLiteral("четыре"));
    EXPECT_EQ(it->GetXML(),
              QStringLiteral("<List><Item id=\"1\" name=\"One\" n=\"10\" flag=\"true\"/>"
                             "<Item id=\"3\" name=\"Three\">text<Sub a=\"x\"/></Item><Other/>"
                             "<Item id=\"4\" flag=\"false\" v=\"true\"><Note><![CDATA[четыре]]>"
                             "</Note></Item></List>"));

    // Clear removes all children and leaves the iterator at Eof, so DeleteGroup then has no
    // current group and raises.
    it->Clear();
    EXPECT_EQ(it->Count(), 0);
    EXPECT_TRUE(it->Eof());
    EXPECT_EQ(AssertionOf([&] { it->DeleteGroup(); }),
              QStringLiteral("DeleteGroup needs a current group"));
}

// Iterators over one level keep their position by index and count children live, so deleting
// before another iterator's index shifts which group it sees.
TEST(KvUserSettings, IteratorsOfOneLevelSeeEachOthersChanges) {
    auto settings = FromText(kGroupFixture);
    auto first = settings->GetIterator({QStringLiteral("List")}, true);
    auto second = settings->GetIterator({QStringLiteral("List")}, true);
    // Two Next calls put second at index 2, the third Item.
    second->Next();
    second->Next();
    EXPECT_EQ(second->ReadString(QStringLiteral("id"), QString()), QStringLiteral("3"));
    EXPECT_EQ(second->Count(), 4);

    first->DeleteGroup();  // the group before the second iterator's
    EXPECT_EQ(second->Count(), 3);
    EXPECT_EQ(second->ReadString(QStringLiteral("id"), QString()), QString())
        << "index 2 is now the element without an id";
    EXPECT_EQ(second->GetGroupName(), QStringLiteral("Other"));

    // The group appended by first lands at index 3, just after second's current Other, so one Next
    // reaches it.
    first->AddGroup(QStringLiteral("Item"));
    first->WriteString(QStringLiteral("id"), QStringLiteral("9"));
    second->Next();
    EXPECT_EQ(second->ReadString(QStringLiteral("id"), QString()), QStringLiteral("9"));

    // A text written into a group is an element under it, which an iterator over the group's
    // children then sees; a value written is no new element.
    auto inner = first->GetIterator();
    EXPECT_EQ(inner->Count(), 0);
    first->WriteString(QStringLiteral("name"), QStringLiteral("Nine"));
    EXPECT_EQ(inner->Count(), 0);
    first->WriteText(QStringLiteral("Note"), QStringLiteral("n"));
    // The child iterator made before the write already counts the new Note element.
    EXPECT_EQ(inner->Count(), 1);
    EXPECT_EQ(inner->GetGroupName(), QStringLiteral("Note"));

    // Both iterators walk List, so the copy of second's current group lands in the same level and
    // second's Count rises from 4 to 5.
    auto copies = settings->GetIterator({QStringLiteral("List")}, true);
    copies->CopyCurrentGroup(*second);
    EXPECT_EQ(second->Count(), 5);

    // Walking a long level goes step by step, not from the first group each time.
    auto level = settings->GetIterator({QStringLiteral("Long")}, true);
    // The size is large enough that a walk restarting at the first group on each step would show
    // up in run time.
    for (int i = 0; i < 20000; ++i) {
        level->AddGroup(QStringLiteral("G"));
        level->WriteString(QStringLiteral("n"), QString::number(i));
    }
    int seen = 0;
    for (level->First(); !level->Eof(); level->Next()) {
        // No G has an id, so each step adds the one-character default x and seen counts the steps.
        seen += level->ReadString(QStringLiteral("id"), QStringLiteral("x")).size();
    }
    EXPECT_EQ(seen, 20000);
}

// LocateGroup searches forward from the current group, that group included, and a failed search
// leaves the iterator at Eof.
TEST(KvUserSettings, LocateGroupStartsAtTheCurrentGroup) {
    auto settings = FromText(kGroupFixture);
    auto it = settings->GetIterator({QStringLiteral("List")}, true);
    const QString id = QStringLiteral("id");
    EXPECT_TRUE(it->LocateGroup(id, QStringLiteral("2")));
    EXPECT_EQ(it->ChildIndex(), 1);
    EXPECT_TRUE(it->LocateGroup(id, QStringLiteral("2"))) << "a match stays current";
    EXPECT_EQ(it->ChildIndex(), 1);
    EXPECT_FALSE(it->LocateGroup(id, QStringLiteral("1"))) << "earlier groups are not searched";
    EXPECT_TRUE(it->Eof());

    struct Case {
        QStringList values;
        bool caseSensitive;
        int expectedIndex;  // -1 when no group matches
    };
    const QStringList names{id, QStringLiteral("name")};
    // With several names, every name must match its value. Case-insensitive matching lets TWO
    // match two, and no single group has both id 3 and name One.
    const Case cases[] = {
        {{"2", "two"}, true, 1},    {{"2", "TWO"}, true, -1},  {{"2", "TWO"}, false, 1},
        {{"3", "three"}, false, 2}, {{"3", "One"}, false, -1},
    };
    for (const auto& c : cases) {
        // The search starts at the current group, so each case first goes back to the start.
        it->First();
        EXPECT_EQ(it->LocateGroup(names, c.values, c.caseSensitive), c.expectedIndex >= 0)
            << c.values.join(u',').toStdString();
        if (c.expectedIndex >= 0) {
            EXPECT_EQ(it->ChildIndex(), c.expectedIndex);
        }
    }

    // The one-argument form matches the element name and finds Other even though the last case
    // left the iterator at Eof.
    EXPECT_TRUE(it->LocateGroup(QStringLiteral("Other"))) << "by name, from the first group";
    EXPECT_EQ(it->ChildIndex(), 3);
    // Element names compare case-sensitively: item does not match Item.
    EXPECT_FALSE(it->LocateGroup(QStringLiteral("item")));
}

TEST(KvUserSettings, IteratorPathsAreStrictOrLoose) {
    auto settings = FromText(kLookupFixture);
    // Loose: the first complete match in document order wins, even below another element.
    EXPECT_TRUE(settings->GetIterator({QStringLiteral("A")}, false)
                    ->GetXML()
                    .contains(QStringLiteral("deep")));
    // A strict path looks only at direct children, so the direct A is found.
    EXPECT_TRUE(settings->GetIterator({QStringLiteral("A")}, true)
                    ->GetXML()
                    .contains(QStringLiteral("direct")));
    // A loose path finds D below C/A.
    EXPECT_EQ(settings->GetIterator({QStringLiteral("D")}, false)->GetXML(),
              QStringLiteral("<D z=\"nested\"/>"));
    // Strict: the path is created as direct children and walked there.
    auto created = settings->GetIterator({QStringLiteral("D")}, true);
    // The created level is empty with no current node, and making it does not count as a change.
    EXPECT_EQ(created->Count(), 0);
    EXPECT_EQ(created->GetCurrentNode(), nullptr);
    EXPECT_FALSE(settings->Modified());
}

TEST(KvUserSettings, CopyCurrentGroupAppendsACopy) {
    auto source = FromText(kGroupFixture);
    auto target = FromText("<Settings><List/></Settings>", true);
    auto from = source->GetIterator({QStringLiteral("List")}, true);
    auto to = target->GetIterator({QStringLiteral("List")}, true);
    // from now stands on the second Item, which is the group copied.
    from->Next();
    to->CopyCurrentGroup(*from);  // neither refused when read-only nor marked as a change
    EXPECT_EQ(to->GetXML(), QStringLiteral("<List><Item id=\"2\" name=\"two\"/></List>"));
    EXPECT_FALSE(target->Modified());
    EXPECT_EQ(from->Count(), 4) << "the source keeps its group";
}

// RU in any letter case gives windows-1251; anything else, the empty name included, gives
// windows-1250. The postfix is the language upper-cased, except for ru, which gets none.
TEST(KvUserSettings, LanguageFunctions) {
    EXPECT_EQ(TKvUserSettings::GetEncodingByLanguage(QStringLiteral("RU")),
              QStringLiteral("windows-1251"));
    EXPECT_EQ(TKvUserSettings::GetEncodingByLanguage(QStringLiteral("en")),
              QStringLiteral("windows-1250"));
    EXPECT_EQ(TKvUserSettings::GetEncodingByLanguage(QString()), QStringLiteral("windows-1250"));
    EXPECT_EQ(TKvUserSettings::GetStorageNamePostfixByLanguage(QStringLiteral("En")),
              QStringLiteral("EN"));
    EXPECT_EQ(TKvUserSettings::GetStorageNamePostfixByLanguage(QStringLiteral("ru")), QString());
    // The current encoding depends on the environment, so the test only checks that it is one of
    // the two.
    const QString current = TKvUserSettings::GetCurrentEncoding();
    EXPECT_TRUE(current == u"windows-1251" || current == u"windows-1250");
}

// --- file-backed stores ----------------------------------------------------------------------

class KvUserSettingsFile : public ::testing::Test {
protected:
    // Each test gets its own temporary directory, which is removed with the fixture.
    QString PathOf(const QString& name) const { return FDir.filePath(name); }
    QTemporaryDir FDir;
};

// A bare file name without a directory is refused with an Exception.
TEST_F(KvUserSettingsFile, NameWithoutDirectoryIsRefused) {
    try {
        TKvUserSettings::CreateFromFile(QStringLiteral("settings.xml"), false, false,
                                        QStringLiteral("UTF-8"));
        ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Empty file name passed. Call administrator."));
    }
}

TEST_F(KvUserSettingsFile, NewFileIsWrittenOnReleaseInItsEncoding) {
    // The subfolders do not exist yet and must be created when the store writes the file.
    const QString name = PathOf(QStringLiteral("sub/dir/Config.xml"));
    const QString text = QStringLiteral("Настройки пользователя №1");
    {
        auto settings = TKvUserSettings::CreateFromFile(name, false, true, QStringLiteral("Config"),
                                                        QStringLiteral("windows-1251"));
        EXPECT_EQ(settings->SettingsStorageName(), name);
        EXPECT_EQ(settings->RootNodeName(), QStringLiteral("Config"));
        settings->WriteString({QStringLiteral("User")}, QStringLiteral("Title"), text);
        settings->WriteText({QStringLiteral("User")}, QStringLiteral("About"), text);
        EXPECT_FALSE(QFile::exists(name)) << "written only when released";
    }
    // The store was released at the end of the scope above, which wrote the file.
    const QByteArray bytes = ReadFile(name);
    EXPECT_TRUE(
        bytes.startsWith("<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\"?>"));
    EXPECT_TRUE(bytes.contains("\xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8"));  // "Настройки"

    // The requested UTF-8 does not override the windows-1251 declaration and root read from the
    // file.
    auto reread = TKvUserSettings::CreateFromFile(name, true, false, QStringLiteral("UTF-8"));
    EXPECT_EQ(reread->RootNodeName(), QStringLiteral("Config")) << "taken from the file";
    EXPECT_EQ(reread->ReadString({QStringLiteral("User")}, QStringLiteral("Title"), QString()),
              text);
    EXPECT_EQ(reread->ReadText({QStringLiteral("User")}, QStringLiteral("About")), text);
}

// Reads, a strict GetIterator on a missing path and a ReadText that creates an element all leave
// Modified false, so the release does not rewrite the hand-formatted file.
TEST_F(KvUserSettingsFile, UnmodifiedStoreLeavesTheFileAlone) {
    const QString name = PathOf(QStringLiteral("Settings.xml"));
    const QByteArray original =
        "<?xml version=\"1.0\"?>\n<Settings>\n  <A v=\"1\"/>\n</Settings>\n";
    WriteFile(name, original);
    {
        auto settings =
            TKvUserSettings::CreateFromFile(name, false, false, QStringLiteral("UTF-8"));
        EXPECT_EQ(settings->ReadString({QStringLiteral("A")}, QStringLiteral("v"), QString()),
                  QStringLiteral("1"));
        settings->GetIterator({QStringLiteral("B")}, true);
        settings->ReadText({}, QStringLiteral("Note"));
    }
    EXPECT_EQ(ReadFile(name), original);
}

// Missing, malformed and entity-declaring files are refused read-only with EInOutError. A writable
// store instead starts from the Settings template and overwrites the file on release.
TEST_F(KvUserSettingsFile, MissingOrMalformedFiles) {
    struct Case {
        const char* name;
        QByteArray contents;  // empty: the file is missing
    };
    const Case cases[] = {
        {"missing.xml", {}},
        {"malformed.xml", "<Settings><A></Settings>"},
        {"bomb.xml", "<!DOCTYPE S [<!ENTITY e \"x\">]><Settings>&e;</Settings>"},
    };
    for (const auto& c : cases) {
        const QString name = PathOf(QString::fromLatin1(c.name));
        // Empty contents mean the file is never created.
        if (!c.contents.isEmpty()) {
            WriteFile(name, c.contents);
        }
        try {
            TKvUserSettings::CreateFromFile(name, true, false, QStringLiteral("UTF-8"));
            ADD_FAILURE() << c.name << " accepted read-only";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("File %1 not found or corrupted.").arg(name));
        }
        {
            auto settings =
                TKvUserSettings::CreateFromFile(name, false, false, QStringLiteral("UTF-8"));
            EXPECT_EQ(Saved(*settings),
                      QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                 "<Settings/>\n"))
                << c.name;
            // The write marks the store modified, so the release replaces the bad file.
            settings->WriteString({}, QStringLiteral("fixed"), QStringLiteral("yes"));
        }
        EXPECT_EQ(ReadFile(name),
                  QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                             "<Settings fixed=\"yes\"/>\n"))
            << c.name;
    }
}

// Saving rewrites the file yet keeps the permission bits it had, even for a file without write
// permission.
TEST_F(KvUserSettingsFile, SavingKeepsThePermissionBits) {
    using P = QFileDevice;
    const QFileDevice::Permissions cases[] = {
        P::ReadOwner | P::ReadGroup | P::ReadOther,  // read-only
        P::ReadOwner | P::WriteOwner | P::ReadGroup,
    };
    int index = 0;
    for (const auto permissions : cases) {
        const QString name = PathOf(QStringLiteral("perm%1.xml").arg(++index));
        WriteFile(name, "<Settings/>");
        ASSERT_TRUE(QFile::setPermissions(name, permissions));
        {
            auto settings =
                TKvUserSettings::CreateFromFile(name, false, false, QStringLiteral("UTF-8"));
            settings->WriteInteger({}, QStringLiteral("n"), 5);
        }
        EXPECT_TRUE(ReadFile(name).contains("<Settings n=\"5\"/>")) << index;
        EXPECT_EQ(QFile::permissions(name) & 0x7077, permissions & 0x7077) << index;
    }
}

// Save raises EInOutError while a plain file blocks the folder. Removing the blocker inside the
// scope lets the save on release succeed, so the failed Save leaves the store modified.
TEST_F(KvUserSettingsFile, SaveReportsAFileThatCannotBeWrittenAndReleaseRetries) {
    const QString blocker = PathOf(QStringLiteral("blocker"));
    const QString name = PathOf(QStringLiteral("blocker/s.xml"));
    WriteFile(blocker, "a file where a folder should be");
    {
        auto settings =
            TKvUserSettings::CreateFromFile(name, false, false, QStringLiteral("UTF-8"));
        settings->WriteString({}, QStringLiteral("a"), QStringLiteral("b"));
        EXPECT_THROW(settings->Save(), EInOutError);
        ASSERT_TRUE(QFile::remove(blocker));
    }
    EXPECT_TRUE(ReadFile(name).contains("<Settings a=\"b\"/>"));
}

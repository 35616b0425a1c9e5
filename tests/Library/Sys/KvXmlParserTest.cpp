/*
 * Tests the parser's refusal of every entity declaration or reference and of very deep nesting,
 * each with an EKvXmlParseError that carries the parser's own text. It also tests removal of
 * white-space-only text, windows-1251 decoding and saving, and parsing a stream from its current
 * position. ParseErrorOf turns a throw into a message, with an empty result for a document that
 * parsed. TextOf reads the root's whole text content.
 */
#include "KvXmlParser.h"

#include "KvAnsiCodePage.h"
#include "QStringPrinter.h"

#include <libxml/tree.h>

#include <QBuffer>

#include <gtest/gtest.h>

using namespace Kv;

namespace {

// Only EKvXmlParseError is caught, so any other exception escapes and fails the test that called
// this.
QString ParseErrorOf(const QByteArray& xml) {
    try {
        ParseXmlBytes(xml);
    } catch (const EKvXmlParseError& e) {
        return e.Message();
    }
    // A null string here means the parse succeeded, which is why the hostile cases demand a
    // non-empty message.
    return {};
}

// xmlNodeGetContent joins the text of all descendants, so nested elements contribute in document
// order.
QString TextOf(const TXmlDocPtr& doc) {
    return TakeXmlString(xmlNodeGetContent(xmlDocGetRootElement(doc.get())));
}

// Each level refers to the one before it ten times, so lol9 stands for 10^9 copies of "lol", about
// 3×10^9 characters if it were ever expanded.
const char kBillionLaughs[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE lolz [\n"
    " <!ENTITY lol \"lol\">\n"
    " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
    " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
    " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
    " <!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
    " <!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">\n"
    " <!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">\n"
    " <!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">\n"
    " <!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">\n"
    " <!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">\n"
    "]>\n"
    "<lolz a=\"&lol9;\">&lol9;</lolz>\n";

}  // namespace

// Even a harmless internal entity and a reference to an undeclared one are refused, so the rule is
// "no entities at all", not "no dangerous ones".
TEST(KvXmlParser, RefusesHostileDocuments) {
    struct Case {
        const char* name;
        QByteArray xml;
    };
    const Case cases[] = {
        {"entity expansion bomb", kBillionLaughs},
        {"external entity",
         "<!DOCTYPE r [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]><r>&xxe;</r>"},
        {"external parameter entity",
         "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]><r/>"},
        {"network entity", "<!DOCTYPE r [<!ENTITY n SYSTEM \"http://127.0.0.1:9/x\">]><r>&n;</r>"},
        {"internal entity", "<!DOCTYPE r [<!ENTITY e \"text\">]><r>&e;</r>"},
        {"unparsed entity",
         "<!DOCTYPE r [<!NOTATION n SYSTEM \"x\"><!ENTITY u SYSTEM \"file:///etc/passwd\" NDATA "
         "n>]><r/>"},
        {"undeclared entity", "<r>&xxe;</r>"},
        {"deep nesting", QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000)},
    };
    for (const auto& c : cases) {
        const QString message = ParseErrorOf(c.xml);
        EXPECT_FALSE(message.isEmpty()) << c.name;
        // Lines of /etc/passwd begin with a user name followed by a colon, so this checks that no
        // text of the referenced file reaches the message.
        EXPECT_FALSE(message.contains(QStringLiteral("root:"))) << c.name;
    }
    EXPECT_TRUE(ParseErrorOf(kBillionLaughs).contains(QStringLiteral("lol"))) << "names the entity";
}

TEST(KvXmlParser, NeverReadsAnExternalSubset) {
    // Without the subset the reference stays unresolved; the file is not opened.
    const TXmlDocPtr doc = ParseXmlBytes("<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r>a&x;b</r>");
    // The same undeclared reference without a DOCTYPE is refused, in the case "undeclared entity";
    // once an external subset is named, the reference is dropped, and "a&x;b" reads as "ab".
    EXPECT_EQ(TextOf(doc), QStringLiteral("ab"));
}

// 200 levels parse while the 100000 of the hostile case fail, so the depth limit lies between
// them.
TEST(KvXmlParser, ModerateNestingParses) {
    const QByteArray xml = QByteArray("<a>").repeated(200) + QByteArray("</a>").repeated(200);
    EXPECT_NE(ParseXmlBytes(xml), nullptr);
}

TEST(KvXmlParser, ErrorsCarryTheParserText) {
    EXPECT_EQ(ParseErrorOf("<a><b></a>"),
              QStringLiteral("Opening and ending tag mismatch: b line 1 and a"));
    EXPECT_EQ(ParseErrorOf(""), QStringLiteral("Document is empty"));
}

// Text made only of white space is removed even as the sole child of d, while CDATA and text with
// other characters keep their spaces.
TEST(KvXmlParser, DropsWhiteSpaceOnlyText) {
    const TXmlDocPtr doc = ParseXmlBytes(
        "<a>\r\n  <b/>\n\t<c> x </c><d>   </d><e><![CDATA[  ]]></e>\n<!-- note --> </a>");
    QStringList kinds;
    for (xmlNode* child = xmlDocGetRootElement(doc.get())->children; child; child = child->next) {
        kinds << XmlToString(child->name) + QLatin1Char(':') + XmlToString(child->content);
    }
    // Element nodes have no content, so they show as "b:"; no "text:" entry appears because the
    // white-space runs between children were removed.
    EXPECT_EQ(kinds.join(u'|'), QStringLiteral("b:|c:|d:|e:|comment: note "));
    // " x " from c plus the two CDATA spaces of e gives five characters; the three spaces of d do
    // not count.
    EXPECT_EQ(TextOf(doc), QStringLiteral(" x   "));
}

TEST(KvXmlParser, Windows1251KeepsEveryByte) {
    QByteArray text;
    // 221 bytes: 0x20 through 0xFF, without the three bytes that would be markup.
    for (int byte = 0x20; byte < 0x100; ++byte) {
        if (byte != '<' && byte != '&' && byte != '>') {
            text.append(static_cast<char>(byte));
        }
    }
    const QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r v=\"\xCF\xF0\xE8\x98\">" + text +
        "</r>";
    const TXmlDocPtr doc = ParseXmlBytes(xml);
    EXPECT_EQ(TextOf(doc), AnsiCodePage::ToString(text));
    EXPECT_EQ(TakeXmlString(xmlGetProp(xmlDocGetRootElement(doc.get()), XmlChars("v"))),
              QStringLiteral("При") + QChar(0x98));

    // Written back in its declared encoding, the bytes come out as they went in; a character
    // outside the page becomes a character reference rather than "?".
    xmlNodeAddContent(xmlDocGetRootElement(doc.get()), XmlChars(QStringLiteral("中").toUtf8()));
    const QByteArray saved = SaveXmlDocument(doc.get());
    EXPECT_TRUE(saved.contains(text + "&#20013;</r>")) << saved.toStdString();
    // Reading the saved bytes resolves the character reference back to the same character.
    EXPECT_EQ(TextOf(ParseXmlBytes(saved)), AnsiCodePage::ToString(text) + QStringLiteral("中"));
}

TEST(KvXmlParser, Windows1251AliasesUseTheSameTable) {
    for (const char* name : {"WINDOWS-1251", "cp1251", "x-cp1251"}) {
        const TXmlDocPtr doc = ParseXmlBytes(QByteArray("<?xml version=\"1.0\" encoding=\"") +
                                             name + "\"?><r>\x98\xFF</r>");
        // Each alias, whatever its case, must decode byte 0x98 as U+0098, the same as the main
        // name.
        EXPECT_EQ(TextOf(doc), QString(QChar(0x98)) + QStringLiteral("я")) << name;
    }
}

TEST(KvXmlParser, ParsesAStreamFromItsCurrentPosition) {
    QByteArray bytes = "garbage<r a=\"1\"><b/></r>";
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    // Skips the seven bytes of "garbage", so the parser must start where the stream stands rather
    // than at offset zero.
    stream.seek(7);
    const TXmlDocPtr doc = ParseXmlStream(stream);
    EXPECT_EQ(XmlNodeToString(xmlDocGetRootElement(doc.get())),
              QStringLiteral("<r a=\"1\"><b/></r>"));
}

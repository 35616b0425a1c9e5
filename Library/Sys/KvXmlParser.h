#pragma once

// The one place where XML is parsed and written. Parsing reads nothing but the given bytes: no
// DTD or external entity is loaded, nothing goes to the network, entity declarations are
// refused (so no expansion bomb can grow), nesting deeper than the parser's limit is refused,
// and white-space-only text between elements is dropped. windows-1251 goes through the
// system's own code page table, so every byte (0x98 included) survives reading and writing.

#include "KvExceptions.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>

#include <memory>

// libxml2's document, node and character types, named here without its headers: only the
// framework's own sources, which include libxml2 themselves, look inside them.
typedef struct _xmlDoc xmlDoc;
typedef struct _xmlNode xmlNode;
typedef unsigned char xmlChar;

namespace Kv {

// XML that does not parse; the message is the parser's own text.
KV_DECLARE_EXCEPTION(EKvXmlParseError, Exception);

struct TXmlDocFree {
    void operator()(xmlDoc* doc) const;
};
using TXmlDocPtr = std::unique_ptr<xmlDoc, TXmlDocFree>;

struct TXmlCharFree {
    void operator()(xmlChar* text) const;
};
using TXmlCharPtr = std::unique_ptr<xmlChar, TXmlCharFree>;

// The most attributes any one element of the XML text has, found in one linear pass over the
// bytes without parsing them. libxml2 takes time that grows with the square of an element's
// attributes, so a caller that reads untrusted XML bounds this before it parses.
int MostAttributesOfAnElement(QByteArrayView xml);

// Parses the bytes; the encoding comes from the declaration unless `encoding` names one.
TXmlDocPtr ParseXmlBytes(const QByteArray& bytes, const char* encoding = nullptr);
// Parses the stream from its current position to its end.
TXmlDocPtr ParseXmlStream(QIODevice& stream);
// Parses a file; one that cannot be opened raises EInOutError.
TXmlDocPtr ParseXmlFile(const QString& fileName);

// Writes the document in the encoding its declaration names (UTF-8 when it names none),
// unformatted, so that reading it back gives the same tree.
void SaveXmlDocument(xmlDoc* doc, QIODevice& stream);
QByteArray SaveXmlDocument(xmlDoc* doc);
// Declares the encoding the document is written in.
void SetXmlEncoding(xmlDoc* doc, const QString& encoding);
// The XML text of one node and its subtree.
QString XmlNodeToString(xmlNode* node);

inline QString XmlToString(const xmlChar* text) {
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

// Text that libxml2 allocated for the caller (xmlGetProp, xmlNodeGetContent ...), freed here.
inline QString TakeXmlString(xmlChar* text) {
    const TXmlCharPtr owner(text);
    return XmlToString(text);
}

// libxml2 keeps text as UTF-8; the bytes must outlive the call they are passed to.
inline QByteArray StringToXml(const QString& text) {
    return text.toUtf8();
}

inline const xmlChar* XmlChars(const QByteArray& utf8) {
    return reinterpret_cast<const xmlChar*>(utf8.constData());
}

}  // namespace Kv

#pragma once

// Helpers for tests of structured documents: fixtures, bytes in and out of documents, and
// names of the root's child elements.

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace Kv {
class TKvStructuredObject;
}

namespace EsdTest {

QByteArray ReadFileBytes(const QString& fileName);
void WriteFileBytes(const QString& fileName, const QByteArray& bytes);
// A hand-made document of tests/data/esd.
QByteArray Fixture(const char* name);
QString FixturePath(const char* name);

// Deterministic bytes of every value.
QByteArray PatternBytes(qint64 size, unsigned seed = 1);

QByteArray SaveToBytes(Kv::TKvStructuredObject& document, bool needSignatures = true,
                       bool needText = true);
bool LoadFromBytes(Kv::TKvStructuredObject& document, const QByteArray& bytes);
// The whole embedded file.
QByteArray ContentsOf(const Kv::TKvStructuredObject& document);
void SetContentBytes(Kv::TKvStructuredObject& document, const QByteArray& bytes);

// The names of the root element's children, in document order.
QStringList RootChildNames(const QByteArray& xml);
// The value of an attribute of the first element of the name, or a null string.
QString AttributeOf(const QByteArray& xml, const QString& element, const QString& attribute);

mode_t FileMode(const QString& fileName);

}  // namespace EsdTest

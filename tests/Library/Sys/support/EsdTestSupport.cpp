/*
 * Test helpers for structured documents: file and fixture bytes, repeatable pseudo-random data,
 * saving and loading through in-memory QBuffers, reading the embedded content, and queries on
 * saved XML with QXmlStreamReader. Failures are reported through gtest assertions, not return
 * codes, except in LoadFromBytes.
 */
#include "EsdTestSupport.h"

#include "KvStructuredObject.h"

#include <QBuffer>
#include <QFile>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace EsdTest {

QByteArray ReadFileBytes(const QString& fileName) {
    QFile file(fileName);
    // A file that cannot be read records a failure that is not fatal and yields empty bytes, so
    // the calling test goes on.
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << fileName.toStdString();
        return {};
    }
    return file.readAll();
}

void WriteFileBytes(const QString& fileName, const QByteArray& bytes) {
    QFile file(fileName);
    // A fatal assertion ends only this helper; the calling test keeps running.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << fileName.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QString FixturePath(const char* name) {
    return QStringLiteral(VELUMIX_TEST_DATA "/esd/") + QString::fromUtf8(name);
}

QByteArray Fixture(const char* name) {
    return ReadFileBytes(FixturePath(name));
}

// A xorshift32 generator with shifts 13, 17 and 5, whose start is moved by the seed, so a given
// size and seed always give the same bytes. Each byte is the low eight bits of the state.
QByteArray PatternBytes(qint64 size, unsigned seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    std::uint32_t state = 2463534242u + seed;
    for (qint64 i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state & 0xFF);
    }
    return bytes;
}

QByteArray SaveToBytes(Kv::TKvStructuredObject& document, bool needSignatures, bool needText) {
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    // EXPECT rather than ASSERT, so a failed save still returns whatever reached the buffer.
    EXPECT_TRUE(document.SaveToStream(buffer, needSignatures, needText));
    return buffer.data();
}

bool LoadFromBytes(Kv::TKvStructuredObject& document, const QByteArray& bytes) {
    // QBuffer needs a non-const QByteArray, hence the local copy.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return document.LoadFromStream(buffer);
}

QByteArray ContentsOf(const Kv::TKvStructuredObject& document) {
    QIODevice& contents = document.Contents();
    // The position is saved and restored, so the read does not disturb the document's own use of
    // the stream.
    const qint64 position = contents.pos();
    contents.seek(0);
    QByteArray bytes = contents.readAll();
    contents.seek(position);
    return bytes;
}

void SetContentBytes(Kv::TKvStructuredObject& document, const QByteArray& bytes) {
    // A local copy, as in LoadFromBytes, because QBuffer takes a non-const array.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    document.SetContent(buffer);
}

QStringList RootChildNames(const QByteArray& xml) {
    QXmlStreamReader reader(xml);
    QStringList names;
    int depth = 0;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // Depth 1 is the root, so only its direct children are named; deeper elements only
            // move the count.
            if (++depth == 2) {
                names << reader.name().toString();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return names;
}

// Stops at the first element of that name even when it lacks the attribute, and returns a null
// string then; later elements are not searched.
QString AttributeOf(const QByteArray& xml, const QString& element, const QString& attribute) {
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == element) {
            const auto attributes = reader.attributes();
            return attributes.hasAttribute(attribute) ? attributes.value(attribute).toString()
                                                      : QString();
        }
    }
    return QString();
}

mode_t FileMode(const QString& fileName) {
    struct stat st {};
    // lstat reports on a symbolic link itself, not on its target.
    EXPECT_EQ(::lstat(QFile::encodeName(fileName).constData(), &st), 0) << fileName.toStdString();
    // The mask keeps the permission bits and the setuid, setgid and sticky bits, and drops the
    // file type.
    return st.st_mode & 07777;
}

}  // namespace EsdTest

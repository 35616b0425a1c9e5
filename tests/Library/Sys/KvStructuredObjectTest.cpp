/*
 * Checks, with GoogleTest, how a structured electronic document loads and saves: the Base64 text
 * inside `<Contents>` is found by searching the raw bytes for its tags and cut out before XML
 * parsing, then pasted back on saving. Most tests save a document, edit its bytes or its file, and
 * load it again, so they depend on a save and a load agreeing with each other. Helpers in
 * anonymous namespaces place tags at chosen offsets, collect the message of a failed load, cap the
 * size of written files for the whole process, and fake a device that fills up. Other groups cover
 * version checks, XML that the document does not model, damaged input, a text read only on demand,
 * and how a save treats modes, links, owners and folders.
 */
#include "EsdTestSupport.h"
#include "KvCoding.h"
#include "KvFileErrors.h"
#include "KvFileLock.h"
#include "KvFileUtils.h"
#include "KvHdlExp.h"
#include "KvStructuredEDocument.h"
#include "KvStructuredObjectAttribute.h"
#include "KvXmlParser.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>

using namespace Kv;
using namespace EsdTest;

namespace {

// Every invalid-format message starts with this code; some add a '|' and details after it, while a
// file without a header gives the code alone.
const QString kInvalidFormat =
    QStringLiteral("E_INVALID_STRUCTURED_ELECTRONIC_DOCUMENT_FILE_FORMAT");

// Inserts a comment before "<Contents>" so that the tag starts at the given offset.
QByteArray WithContentsTagAt(QByteArray document, qsizetype offset) {
    // Only the first `<Contents>` counts; the inserted comment holds no tag, so after the insert
    // indexOf finds the same tag at its new place.
    const qsizetype at = document.indexOf("<Contents>");
    // The padding counts the 7 bytes of `<!--` and `-->`, so the comment holds padding - 7
    // letters; e.g. a tag found at 300 and moved to 4090 gets 3790 bytes of comment with 3783
    // letters. The tag must first lie at least 7 bytes before the target, as no shorter comment
    // can be written.
    const qsizetype padding = offset - at;
    EXPECT_GE(padding, 7);
    document.insert(at, "<!--" + QByteArray(padding - 7, 'p') + "-->");
    EXPECT_EQ(document.indexOf("<Contents>"), offset);
    return document;
}

// Returns the message of an invalid-format failure; any other exception, or a load that succeeds,
// is recorded as a test failure and yields an empty string, so a caller's startsWith or contains
// check fails as well.
QString InvalidFormatMessageOf(const QString& fileName) {
    TKvStructuredEDocument document;
    try {
        document.LoadFromFile(fileName);
    } catch (const EKvInvalidFileFormat& e) {
        return e.Message();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not an invalid-format error: " << e.what();
        return {};
    }
    ADD_FAILURE() << "loaded: " << fileName.toStdString();
    return {};
}

QStringList FilesIn(const QString& folder) {
    // Hidden and system entries are listed too, so a leftover temporary file with a leading dot
    // would show; folders are left out, and the names come sorted so lists compare directly.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The file system refuses to grow any file past the limit while it lives, as a full disk
// would; a write that passes it fails instead of ending the process.
class TFileSizeLimit {
public:
    // SIGXFSZ is ignored first, since a write past RLIMIT_FSIZE otherwise ends the process by that
    // signal; with it ignored, the write fails with EFBIG. Only the soft limit is lowered, so the
    // hard limit saved here still lets the destructor raise it back.
    explicit TFileSizeLimit(rlim_t limit) : FPrevious(std::signal(SIGXFSZ, SIG_IGN)) {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &FSaved), 0);
        struct rlimit small = FSaved;
        small.rlim_cur = limit;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    // Puts back the saved limit and the former signal disposition; the limit holds for the whole
    // process, so tests end it with reset() before writing anything large again.
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FPrevious);
    }
    // Not copyable: each instance restores the state it saved, once.
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    // The limits in force before, filled by getrlimit in the constructor body.
    struct rlimit FSaved {};
    // The SIGXFSZ disposition that std::signal returned when the constructor ignored the signal.
    void (*FPrevious)(int);
};

}  // namespace

// ---- the embedded file ----

TEST(KvStructuredObjectContents, FindsMarkersAcrossSearchBlocks) {
    // FindInStream answers a 1-based position, offset + 1, or -1 when the tag is absent. The
    // 10-byte start tag is put near 4096 and its multiples so it lies wholly in one 4 KiB block,
    // runs across a block's end, or starts just after it; 29990 makes it end at the last byte of
    // the stream.
    const qint64 size = 30000;
    const QByteArray start = "<Contents>";
    const QByteArray end = "</Contents>";
    for (qint64 offset : std::initializer_list<qint64>{0, 100, 4085, 4086, 4087, 4090, 4095, 4096,
                                                       8172, 8176, 20000, 29990}) {
        // Each offset gets a fresh buffer of 'x', so only one tag is present.
        QByteArray bytes(size, 'x');
        bytes.replace(offset, start.size(), start);
        QBuffer stream(&bytes);
        stream.open(QIODevice::ReadOnly);
        EXPECT_EQ(TKvStructuredObject::FindInStream(QStringLiteral("<Contents>"), stream, false),
                  offset + 1)
            << offset;
    }
    // Backwards the first block is [size - 4097, size - 1) and the blocks overlap by 10 bytes.
    for (qint64 offset :
         {size - 12, size - 4097, size - 4097 - 5, size - 4097 - 11, qint64(5000), qint64(0)}) {
        QByteArray bytes(size, 'x');
        bytes.replace(offset, end.size(), end);
        QBuffer stream(&bytes);
        stream.open(QIODevice::ReadOnly);
        EXPECT_EQ(TKvStructuredObject::FindInStream(QStringLiteral("</Contents>"), stream, true),
                  offset + 1)
            << offset;
    }
    // Streams without either tag, from empty to longer than two blocks, answer -1 in both
    // directions, including one shorter than the tag.
    for (qint64 length : std::initializer_list<qint64>{0, 5, 4096, 4097, 10000}) {
        QByteArray bytes(length, 'x');
        QBuffer stream(&bytes);
        stream.open(QIODevice::ReadOnly);
        // The same buffer serves both searches, so the second gets the stream in whatever position
        // the first left it.
        EXPECT_EQ(TKvStructuredObject::FindInStream(QStringLiteral("<Contents>"), stream, false),
                  -1);
        EXPECT_EQ(TKvStructuredObject::FindInStream(QStringLiteral("</Contents>"), stream, true),
                  -1);
    }
}

TEST(KvStructuredObjectContents, ContentsOfEverySizeComeBackByteForByte) {
    QTemporaryDir dir;
    // Sizes 0 to 3 cover each Base64 ending: nothing, two pad characters, one, and none; 3072
    // bytes encode to exactly 4096 characters and 3073 to one group more; ten million bytes make a
    // large text.
    for (qint64 size : std::initializer_list<qint64>{0, 1, 2, 3, 3072, 3073, 10000000}) {
        SCOPED_TRACE(size);
        const QByteArray content = PatternBytes(size, static_cast<unsigned>(size));
        const QString fileName = dir.filePath(QStringLiteral("doc%1.esd").arg(size));
        {
            TKvStructuredEDocument document;
            SetContentBytes(document, content);
            ASSERT_TRUE(document.SaveToFile(fileName, true, true));
        }
        const QByteArray saved = ReadFileBytes(fileName);
        // The Base64 stands directly between the CDATA brackets, with no line breaks or spaces.
        EXPECT_TRUE(saved.contains("<Contents><![CDATA[" + content.toBase64() + "]]></Contents>"));
        TKvStructuredEDocument loaded;
        ASSERT_TRUE(loaded.LoadFromFile(fileName));
        EXPECT_TRUE(ContentsOf(loaded) == content);

        // And once more through streams, from the loaded document's content file.
        TKvStructuredEDocument again;
        // The second round trip goes through byte streams and starts from a document whose text
        // came from a loaded file.
        ASSERT_TRUE(LoadFromBytes(again, SaveToBytes(loaded)));
        EXPECT_TRUE(ContentsOf(again) == content);
    }
}

TEST(KvStructuredObjectContents, ContentsStartTagAcrossABlockBoundaryIsFound) {
    TKvStructuredEDocument document;
    const QByteArray content = PatternBytes(5000);
    SetContentBytes(document, content);
    // One saved file serves every offset; only the comment in front of the tag changes, so each
    // load must cut out the same text whether the tag crosses 4096 or not. The tag must lie at or
    // before byte 4073 of the saved file for WithContentsTagAt to move it to 4080.
    const QByteArray saved = SaveToBytes(document);
    for (qsizetype offset = 4080; offset <= 4100; ++offset) {
        SCOPED_TRACE(offset);
        TKvStructuredEDocument loaded;
        ASSERT_TRUE(LoadFromBytes(loaded, WithContentsTagAt(saved, offset)));
        EXPECT_TRUE(ContentsOf(loaded) == content);
    }
}

TEST(KvStructuredObjectContents, MissingMarkersFailAsInvalidFormat) {
    // Without the start tag the message reports StartPosition -1; the end position that follows is
    // not checked.
    EXPECT_TRUE(
        InvalidFormatMessageOf(FixturePath("no-contents-start.esd"))
            .startsWith(kInvalidFormat + QStringLiteral("|Invalid input stream. "
                                                        "StartPosition: -1, EndPosition: ")));
    // Without the end tag it reports EndPosition -1 together with the stream's size and an empty
    // content stream.
    const QString noEnd = InvalidFormatMessageOf(FixturePath("no-contents-end.esd"));
    EXPECT_TRUE(noEnd.startsWith(kInvalidFormat + QStringLiteral("|Invalid input stream. ")));
    EXPECT_TRUE(noEnd.contains(
        QStringLiteral("EndPosition: -1, AStream.Size: 573, AContentStream.Size: 0")))
        << noEnd.toStdString();

    QByteArray bytes = Fixture("no-contents-end.esd");
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    try {
        // Called directly with no content stream, the cut still fails and reports that stream's
        // size as -1.
        TKvStructuredObject::CutESDContent(stream, nullptr);
        ADD_FAILURE() << "cut without markers";
    } catch (const EKvInvalidInputStream& e) {
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("AContentStream.Size: -1")));
    }
}

TEST(KvStructuredObjectContents, CutLeavesTheParserAnEmptyContentsElement) {
    QByteArray bytes = Fixture("unknown-parts.esd");
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    QBuffer content;
    content.open(QIODevice::ReadWrite);
    // The cut decodes the Base64 into `content` and returns the XML with only the Base64 removed,
    // leaving empty CDATA brackets for the parser; every other byte stays as it was.
    auto xml = TKvStructuredObject::CutESDContent(stream, &content);
    EXPECT_EQ(content.data(), QByteArray("payload"));
    QByteArray expected = bytes;
    expected.replace("cGF5bG9hZA==", "");
    EXPECT_EQ(xml->readAll(), expected);
}

TEST(KvStructuredObjectContents, LargeContentsMoveToAPrivateContentFile) {
    TKvStructuredEDocument document;
    // A document has a content file name from the start, inside the shared temporary folder
    // (returned with a trailing slash), before any such file exists.
    const QString contentFile = document.ContentFileName();
    EXPECT_EQ(QFileInfo(contentFile).path() + QLatin1Char('/'), GetTempFolder());
    EXPECT_TRUE(QFileInfo(contentFile).fileName().startsWith(QStringLiteral("WorkflowProctvd")));

    // 1000 bytes stay in memory: no file appears and Contents() is not a QFile.
    SetContentBytes(document, PatternBytes(1000));
    EXPECT_FALSE(QFileInfo::exists(contentFile));
    EXPECT_EQ(qobject_cast<QFile*>(&document.Contents()), nullptr);

    QTemporaryDir dir;
    QFile large(dir.filePath(QStringLiteral("large.bin")));
    ASSERT_TRUE(large.open(QIODevice::ReadWrite));
    // One byte past kMaxContentInMemory moves the text to the content file; resize makes the
    // source without writing its bytes.
    ASSERT_TRUE(large.resize(TKvStructuredObject::kMaxContentInMemory + 1));
    document.SetContent(large);
    ASSERT_NE(qobject_cast<QFile*>(&document.Contents()), nullptr);
    EXPECT_EQ(document.Contents().size(), TKvStructuredObject::kMaxContentInMemory + 1);
    // The content file is readable by its owner only, and so is the temporary folder.
    EXPECT_EQ(FileMode(contentFile), 0600u);
    EXPECT_EQ(FileMode(GetTempFolder()), 0700u);
}

TEST(KvStructuredObjectContents, LoadedContentsLiveInAContentFileThatGoesWithTheDocument) {
    QString contentFile;
    {
        TKvStructuredEDocument document;
        // Even the small text of a loaded fixture lives in the content file, which holds exactly
        // the decoded bytes.
        ASSERT_TRUE(document.LoadFromFile(FixturePath("crlf.esd")));
        contentFile = document.ContentFileName();
        EXPECT_EQ(FileMode(contentFile), 0600u);
        EXPECT_EQ(ReadFileBytes(contentFile), ContentsOf(document));
        // A second load makes the file anew.
        ASSERT_TRUE(document.LoadFromFile(FixturePath("unknown-parts.esd")));
        EXPECT_EQ(ReadFileBytes(contentFile), QByteArray("payload"));
    }
    // Destroying the document removes its content file.
    EXPECT_FALSE(QFileInfo::exists(contentFile));
}

// ---- saving ----

namespace {

// Memory that takes only so many bytes, like a full disk.
class TFullDevice : public QBuffer {
public:
    // The capacity is the size the buffer may reach, counted from position 0.
    explicit TFullDevice(qint64 capacity) : FCapacity(capacity) {}

protected:
    // A write that would end past the capacity is refused whole: nothing is stored, and -1 tells
    // QIODevice::write that it failed, as a full disk would report.
    qint64 writeData(const char* data, qint64 length) override {
        if (pos() + length > FCapacity) {
            return -1;
        }
        return QBuffer::writeData(data, length);
    }

private:
    qint64 FCapacity;
};

}  // namespace

TEST(KvStructuredObjectSave, AFailureWhilePastingFailsTheSave) {
    TKvStructuredEDocument document;
    // The Base64 of 100000 bytes is 133336 characters, far past the 20000 bytes the device takes,
    // so pasting the text fails; SaveToStream throws EInOutError rather than returning false.
    SetContentBytes(document, PatternBytes(100000));
    TFullDevice device(20000);
    device.open(QIODevice::ReadWrite);
    EXPECT_THROW(document.SaveToStream(device, true, true), EInOutError);
}

TEST(KvStructuredObjectSave, AFailedSaveLeavesTheFormerFileWhole) {
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("doc.esd"));
    {
        TKvStructuredEDocument document;
        SetContentBytes(document, QByteArray("the former text"));
        ASSERT_TRUE(document.SaveToFile(fileName, true, true));
    }
    // The bytes of the first save, to compare with after the failed one.
    const QByteArray former = ReadFileBytes(fileName);

    TKvStructuredEDocument document;
    ASSERT_TRUE(document.LoadFromFile(fileName));
    // 1 MiB of text encodes to about 1.4 MB, far past the 64 KiB limit below.
    SetContentBytes(document, PatternBytes(1 << 20));

    // The file system refuses to grow any file past 64 KiB, as a full disk would.
    std::optional<TFileSizeLimit> limit(std::in_place, 64 * 1024);
    // std::optional lets the limit end at reset(), before the checks and the next save, rather
    // than at the end of the test.
    EXPECT_THROW(document.SaveToFile(fileName, true, true), EInOutError);
    limit.reset();

    // The former file is whole and no temporary file is left beside it, hidden ones included.
    EXPECT_EQ(ReadFileBytes(fileName), former);
    EXPECT_EQ(FilesIn(dir.path()), QStringList{QStringLiteral("doc.esd")});

    // Once there is room again, the same document saves.
    ASSERT_TRUE(document.SaveToFile(fileName, true, true));
    TKvStructuredEDocument loaded;
    ASSERT_TRUE(loaded.LoadFromFile(fileName));
    EXPECT_TRUE(ContentsOf(loaded) == PatternBytes(1 << 20));
}

TEST(KvStructuredObjectSave, SaveKeepsPermissionBitsAndLinks) {
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real.esd"));
    const QString link = dir.filePath(QStringLiteral("link.esd"));
    TKvStructuredEDocument document;
    SetContentBytes(document, QByteArray("first"));
    ASSERT_TRUE(document.SaveToFile(real, true, true));
    // umask can only be read by setting it, so 022 is set and the old mask put straight back; a
    // new file gets 0666 less that mask.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(FileMode(real), 0666u & ~mask);

    // With mode 0640 and a symbolic link to it, a save through the link must write the real file,
    // keep the link a link and keep 0640.
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    ASSERT_TRUE(QFile::link(real, link));
    SetContentBytes(document, QByteArray("second"));
    ASSERT_TRUE(document.SaveToFile(link, true, true));

    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(FileMode(real), 0640u);
    TKvStructuredEDocument loaded;
    ASSERT_TRUE(loaded.LoadFromFile(real));
    EXPECT_EQ(ContentsOf(loaded), QByteArray("second"));
    // No other file is left in the folder after the save.
    EXPECT_EQ(FilesIn(dir.path()),
              (QStringList{QStringLiteral("link.esd"), QStringLiteral("real.esd")}));
}

TEST(KvStructuredObjectSave, AVersionCheckThatStopsTheSaveWritesAndCreatesNothing) {
    QTemporaryDir dir;
    TKvStructuredEDocument document;
    int asked = 0;
    // Each of the three saves asks with ovdNo; handled with canContinue false stops the save,
    // which then returns false without throwing.
    document.SetOnSave([&asked](TKvStructuredObject&,
                                TKvStructuredObjectVersionDistinction distinction, bool& handled,
                                bool& canContinue) {
        ++asked;
        EXPECT_EQ(distinction, TKvStructuredObjectVersionDistinction::ovdNo);
        handled = true;
        canContinue = false;
    });
    const QString missing = dir.filePath(QStringLiteral("new.esd"));
    EXPECT_FALSE(document.SaveToFile(missing, true, true));
    // Nothing is created for a file that did not exist.
    EXPECT_TRUE(FilesIn(dir.path()).isEmpty());

    const QString existing = dir.filePath(QStringLiteral("old.esd"));
    WriteFileBytes(existing, Fixture("unknown-parts.esd"));
    EXPECT_FALSE(document.SaveToFile(existing, true, true));
    // An existing file keeps its bytes and no temporary file is left.
    EXPECT_EQ(ReadFileBytes(existing), Fixture("unknown-parts.esd"));
    EXPECT_EQ(FilesIn(dir.path()), QStringList{QStringLiteral("old.esd")});

    QByteArray bytes("untouched");
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadWrite);
    // A stream is left untouched as well; the counter shows the handler ran once per save.
    EXPECT_FALSE(document.SaveToStream(stream, true, true));
    EXPECT_EQ(bytes, QByteArray("untouched"));
    EXPECT_EQ(asked, 3);
}

// ---- versions ----

TEST(KvStructuredObjectVersion, DistinctionOfVersions) {
    using D = TKvStructuredObjectVersionDistinction;
    // Each version is compared with the supported "2.0". "2.00" counts as older than "2.0", so the
    // two are not taken as equal numbers; "10.0" above "2.0" shows the first part is compared as a
    // number, since as text "10" would sort before "2".
    const struct {
        const char* version;
        D expected;
    } cases[] = {{"2.0", D::ovdNo},     {"1.0", D::ovdOlder},  {"1.99", D::ovdOlder},
                 {"2.00", D::ovdOlder}, {"2.1", D::ovdHigher}, {"10.0", D::ovdHigher},
                 {"3.0", D::ovdHigher}};
    for (const auto& c : cases) {
        EXPECT_EQ(TKvStructuredObjectVersionHelper::GetVersionDistinction(
                      QString::fromLatin1(c.version), QStringLiteral("2.0")),
                  c.expected)
            << c.version;
    }
    // A version without exactly two parts around one dot, or with parts that are not digits,
    // throws EConvertError; so do an empty string and empty parts.
    for (const char* version : {"", "2", "a.b", "2.", ".0", "2.0.1"}) {
        EXPECT_THROW(TKvStructuredObjectVersionHelper::GetVersionDistinction(
                         QString::fromLatin1(version), QStringLiteral("2.0")),
                     EConvertError)
            << version;
    }
}

TEST(KvStructuredObjectVersion, VersionsOfLoadedFiles) {
    const QByteArray original = Fixture("unknown-parts.esd");
    // Each attribute text replaces Version="2.0" in the fixture, and an empty one removes the
    // version. Older versions load and keep their spelling, e.g. "2.00"; missing, malformed or
    // higher ones, and one with an eleven-digit first part, fail as an invalid format.
    const struct {
        const char* attribute;  // replaces Version="2.0"
        bool loads;
    } cases[] = {{"Version=\"2.0\"", true},
                 {"Version=\"1.0\"", true},
                 {"Version=\"2.00\"", true},
                 {"", false},
                 {"Version=\"\"", false},
                 {"Version=\"2\"", false},
                 {"Version=\"2.1\"", false},
                 {"Version=\"3.0\"", false},
                 {"Version=\"99999999999.0\"", false}};
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attribute);
        QByteArray bytes = original;
        bytes.replace("Version=\"2.0\"", c.attribute);
        // Every case writes the same file name, over the previous case.
        const QString fileName = dir.filePath(QStringLiteral("v.esd"));
        WriteFileBytes(fileName, bytes);
        TKvStructuredEDocument document;
        if (c.loads) {
            EXPECT_TRUE(document.LoadFromFile(fileName));
            EXPECT_EQ(document.Version(),
                      AttributeOf(bytes, QStringLiteral("StructuredElectronicObject"),
                                  QStringLiteral("Version")));
        } else {
            EXPECT_THROW(document.LoadFromFile(fileName), EKvInvalidFileFormat);
        }
    }
    QByteArray higher = original;
    higher.replace("Version=\"2.0\"", "Version=\"2.1\"");
    const QString fileName = dir.filePath(QStringLiteral("higher.esd"));
    WriteFileBytes(fileName, higher);
    // A higher version without an OnLoad handler gives the code followed by the specific reason.
    EXPECT_EQ(InvalidFormatMessageOf(fileName),
              kInvalidFormat + QStringLiteral("|E_ESDVERSION_IS_HIGHER_THAN_SUPPORTED"));
}

TEST(KvStructuredObjectVersion, OnLoadDecidesAboutAHigherVersion) {
    QByteArray higher = Fixture("unknown-parts.esd");
    higher.replace("Version=\"2.0\"", "Version=\"2.1\"");
    higher.replace("Name=\"With extras\"", "Name=\"Newer\"");

    // When the handler lets a higher version through, the file's header and version replace the
    // document's and the load returns true; when it says no, the load returns false and the name
    // set before and the version "2.0" stay. The text is the file's in both cases.
    for (bool canContinue : {true, false}) {
        SCOPED_TRACE(canContinue);
        TKvStructuredEDocument document;
        document.EDocumentHeader().Name = QStringLiteral("Before");
        TKvStructuredObjectVersionDistinction seen = TKvStructuredObjectVersionDistinction::ovdNo;
        document.SetOnLoad([&](TKvStructuredObject& sender, TKvStructuredObjectVersionDistinction d,
                               bool& handled, bool& answer) {
            EXPECT_EQ(&sender, &document);
            seen = d;
            handled = true;
            answer = canContinue;
        });
        EXPECT_EQ(LoadFromBytes(document, higher), canContinue);
        EXPECT_EQ(seen, TKvStructuredObjectVersionDistinction::ovdHigher);
        EXPECT_EQ(document.EDocumentHeader().Name,
                  canContinue ? QStringLiteral("Newer") : QStringLiteral("Before"));
        EXPECT_EQ(document.Version(), canContinue ? QStringLiteral("2.1") : QStringLiteral("2.0"));
        EXPECT_EQ(ContentsOf(document), QByteArray("payload"));
    }

    // An event that leaves the case unhandled changes nothing.
    TKvStructuredEDocument document;
    // handled stays false, so the answer is ignored: the load throws
    // EKvESDVersionHigherThanSupported, and afterwards the same object still loads a supported
    // file.
    document.SetOnLoad([](TKvStructuredObject&, TKvStructuredObjectVersionDistinction, bool&,
                          bool& answer) { answer = false; });
    EXPECT_THROW(LoadFromBytes(document, higher), EKvESDVersionHigherThanSupported);
    EXPECT_TRUE(LoadFromBytes(document, Fixture("unknown-parts.esd")));
}

// ---- the XML around the embedded file ----

TEST(KvStructuredObject, SavingTwiceKeepsOneOfEachGroupInOrder) {
    TKvStructuredEDocument document;
    // A new document writes its groups in this fixed order.
    const QStringList firstOrder = RootChildNames(SaveToBytes(document));
    EXPECT_EQ(firstOrder, (QStringList{"Header", "ExtAttributes", "AccessRights", "Links",
                                       "Contents", "MetadataScheme", "DigitalSignatures"}));

    // A loaded document writes Header, Contents and MetadataScheme first and the other groups
    // after them; two saves in a row check that no group is repeated or moved.
    ASSERT_TRUE(LoadFromBytes(document, Fixture("crlf.esd")));
    SaveToBytes(document);
    const QStringList order = RootChildNames(SaveToBytes(document));
    EXPECT_EQ(order, (QStringList{"Header", "Contents", "MetadataScheme", "ExtAttributes",
                                  "AccessRights", "Links", "DigitalSignatures"}));
}

TEST(KvStructuredObject, UnknownElementsAndAttributesSurviveLoadAndSave) {
    TKvStructuredEDocument document;
    ASSERT_TRUE(LoadFromBytes(document, Fixture("unknown-parts.esd")));
    // Elements, attributes, comments and CDATA that the document does not model are written back
    // at their places, next to the known groups.
    const QByteArray saved = SaveToBytes(document);
    EXPECT_EQ(RootChildNames(saved),
              (QStringList{"Routing", "Header", "Contents", "Registration", "MetadataScheme",
                           "ExtAttributes", "AccessRights", "Links", "DigitalSignatures"}));
    EXPECT_EQ(AttributeOf(saved, QStringLiteral("StructuredElectronicObject"),
                          QStringLiteral("Producer")),
              QStringLiteral("Other system 4.2"));
    EXPECT_EQ(AttributeOf(saved, QStringLiteral("Header"), QStringLiteral("Priority")),
              QStringLiteral("high"));
    EXPECT_EQ(AttributeOf(saved, QStringLiteral("Route"), QStringLiteral("To")),
              QStringLiteral("office"));
    EXPECT_TRUE(saved.contains("<Note><![CDATA[kept as it is]]></Note>"));
    EXPECT_TRUE(saved.contains("<!-- written by another system -->"));
    EXPECT_TRUE(saved.contains("<Contents><![CDATA[cGF5bG9hZA==]]></Contents>"));
}

TEST(KvStructuredObject, ANewDocumentSavedOverAnExistingOneKeepsItsUnknownParts) {
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("existing.esd"));
    WriteFileBytes(fileName, Fixture("unknown-parts.esd"));
    TKvStructuredEDocument document;
    document.EDocumentHeader().Name = QStringLiteral("Replacement");
    SetContentBytes(document, QByteArray("new text"));
    // Saving a new document over a file merges into that file's XML: the file's unknown Stamp
    // attribute and Registration element remain, while the document's own name and text replace
    // the file's.
    ASSERT_TRUE(document.SaveToFile(fileName, true, true));

    const QByteArray saved = ReadFileBytes(fileName);
    EXPECT_EQ(AttributeOf(saved, QStringLiteral("Header"), QStringLiteral("Stamp")),
              QStringLiteral("yes"));
    EXPECT_EQ(AttributeOf(saved, QStringLiteral("Header"), QStringLiteral("Name")),
              QStringLiteral("Replacement"));
    EXPECT_TRUE(RootChildNames(saved).contains(QStringLiteral("Registration")));
    TKvStructuredEDocument loaded;
    ASSERT_TRUE(loaded.LoadFromFile(fileName));
    EXPECT_EQ(ContentsOf(loaded), QByteArray("new text"));
}

TEST(KvStructuredObject, AnEncodingThatHidesTheContentsTagsIsWrittenAsUtf8) {
    // In UTF-7 the tags need not appear as plain bytes, so the save falls back to UTF-8; the
    // single-byte encodings keep ASCII as it is and are written as declared.
    const struct {
        const char* encoding;
        bool kept;
    } cases[] = {{"UTF-7", false}, {"ISO-8859-5", true}, {"KOI8-R", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        QByteArray bytes = Fixture("unknown-parts.esd");
        // Only the declaration changes; the fixture's name must still read back after the save and
        // load.
        bytes.replace("encoding=\"UTF-8\"", "encoding=\"" + QByteArray(c.encoding) + "\"");
        TKvStructuredEDocument document;
        ASSERT_TRUE(LoadFromBytes(document, bytes));
        SetContentBytes(document, PatternBytes(3000));
        const QByteArray saved = SaveToBytes(document);
        EXPECT_EQ(saved.contains("encoding=\"" + QByteArray(c.encoding) + "\""), c.kept);
        TKvStructuredEDocument loaded;
        ASSERT_TRUE(LoadFromBytes(loaded, saved));
        EXPECT_TRUE(ContentsOf(loaded) == PatternBytes(3000));
        EXPECT_EQ(loaded.EDocumentHeader().Name, QStringLiteral("With extras"));
    }
}

TEST(KvStructuredObject, ARootOfAnotherNameLoadsAndKeepsItsName) {
    TKvStructuredEDocument document;
    // A root element named ElectronicDocument loads like the usual root, with its header, text and
    // links, and the save keeps that name.
    ASSERT_TRUE(document.LoadFromFile(FixturePath("other-root.esd")));
    EXPECT_EQ(document.EDocumentHeader().Name, QStringLiteral("Other root"));
    EXPECT_EQ(ContentsOf(document), QByteArray("other root"));
    ASSERT_EQ(document.Links().Count(), 1);
    EXPECT_EQ(document.Links().Items(0).GlobalID, QStringLiteral("L1"));
    const QByteArray saved = SaveToBytes(document);
    EXPECT_TRUE(saved.contains("<ElectronicDocument Version=\"2.0\""));
    TKvStructuredEDocument again;
    ASSERT_TRUE(LoadFromBytes(again, saved));
    EXPECT_EQ(again.Links().Count(), 1);
}

TEST(KvStructuredObject, AFileWithoutHeaderIsInvalid) {
    QByteArray bytes = Fixture("unknown-parts.esd");
    // Renaming the header element leaves a file without Header; the error is the bare code with no
    // detail.
    bytes.replace("<Header ", "<Heading ");
    QTemporaryDir dir;
    WriteFileBytes(dir.filePath(QStringLiteral("d.esd")), bytes);
    EXPECT_EQ(InvalidFormatMessageOf(dir.filePath(QStringLiteral("d.esd"))), kInvalidFormat);
}

TEST(KvStructuredObject, AccessRightsByNameAndNoneIsNotWritten) {
    TKvStructuredEDocument document;
    ASSERT_TRUE(LoadFromBytes(document, Fixture("crlf.esd")));
    TKvStructuredAccessRights& rights = document.AccessRights();
    // The fixture's second right names the access type "Owner", which reads as atRead.
    ASSERT_EQ(rights.Count(), 2);
    EXPECT_EQ(rights.Items(0).UserName, QStringLiteral("ivanov"));
    EXPECT_EQ(rights.Items(0).AccessType, TKvStructuredAccessType::atFull);
    EXPECT_EQ(rights.Items(1).AccessType, TKvStructuredAccessType::atRead);  // "Owner"

    // A right of type atNone is dropped on saving, so the reloaded list has the two from the file
    // plus the Write right: three.
    rights.Add(std::make_unique<TKvStructuredAccessRight>(QStringLiteral("nobody"),
                                                          TKvStructuredAccessType::atNone));
    rights.Add(std::make_unique<TKvStructuredAccessRight>(QStringLiteral("editor"),
                                                          TKvStructuredAccessType::atWrite));
    const QByteArray saved = SaveToBytes(document);
    EXPECT_FALSE(saved.contains("nobody"));
    // Full rights are written by name, as an empty element.
    EXPECT_TRUE(saved.contains("<AccessRight UserName=\"ivanov\" AccessType=\"Full\"/>"));
    TKvStructuredEDocument loaded;
    ASSERT_TRUE(LoadFromBytes(loaded, saved));
    ASSERT_EQ(loaded.AccessRights().Count(), 3);
    EXPECT_EQ(loaded.AccessRights().Items(2).AccessTypeName(), QStringLiteral("Write"));
}

TEST(KvStructuredObject, CommentsAndInstructionsInListsAreNoItems) {
    QByteArray bytes = Fixture("crlf.esd");
    // A comment and a processing instruction are put at both ends of each list group; none may be
    // read as an item or written back as an empty one. `group` is a copy of each literal, so the
    // concatenations work on QByteArray.
    for (const QByteArray group : {"AccessRights", "Links", "DigitalSignatures"}) {
        bytes.replace("<" + group + ">", "<" + group + "><!-- note --><?check it?>");
        bytes.replace("</" + group + ">", "<?check again?><!-- end --></" + group + ">");
    }
    TKvStructuredEDocument document;
    ASSERT_TRUE(LoadFromBytes(document, bytes));
    const QByteArray saved = SaveToBytes(document);
    TKvStructuredEDocument loaded;
    ASSERT_TRUE(LoadFromBytes(loaded, saved));
    // The same checks hold for the document read from the edited fixture and for its saved and
    // reloaded form.
    for (const TKvStructuredEDocument* d : {&document, &loaded}) {
        ASSERT_EQ(d->AccessRights().Count(), 2);
        EXPECT_EQ(d->AccessRights().Items(1).UserName, QStringLiteral("petrov"));
        ASSERT_EQ(d->Links().Count(), 1);
        EXPECT_EQ(d->Links().Items(0).GlobalID,
                  QStringLiteral("{A1B2C3D4-0000-0000-0000-000000000002}"));
        ASSERT_EQ(d->Signatures().Count(), 1);
        EXPECT_EQ(d->Signatures().Items(0).CertificateIssuedTo, QStringLiteral("Иванов Иван"));
    }
    EXPECT_FALSE(saved.contains("UserName=\"\"")) << saved.constData();
    EXPECT_FALSE(saved.contains("GlobalID=\"\"")) << saved.constData();
}

// An attribute named "Contents" must not be taken for the text's section, however far from it
// it stands; a second save of a loaded document puts the attributes after the text.
TEST(KvStructuredObject, AnAttributeNamedContentsLeavesTheTextAlone) {
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("d.esd"));
    const QByteArray text = PatternBytes(100);
    const QString long_ = QString(5000, QLatin1Char('x'));
    {
        TKvStructuredEDocument document;
        SetContentBytes(document, text);
        // The attribute is named Contents and holds 5000 characters; the text's section must stay
        // the only `<Contents>` element after each save.
        auto* attribute = document.ExtAttributes().Add(
            TKvStructuredObjectAttribute::Create(TStructuredObjectAttributeTypeEnum::Text));
        attribute->SetName(QStringLiteral("Contents"));
        attribute->SetValue(TKvAttributeValue::FromString(long_));
        ASSERT_TRUE(document.SaveToFile(fileName, true, true));
    }
    // Two rounds of load, rename and save over the same file: the first saves the file a new
    // document wrote, the second one a loaded document wrote.
    for (int save = 0; save < 2; ++save) {
        SCOPED_TRACE(save);
        {
            TKvStructuredEDocument document;
            ASSERT_TRUE(document.LoadFromFile(fileName));
            document.EDocumentHeader().Name = QStringLiteral("B");
            ASSERT_TRUE(document.SaveToFile(fileName, true, true));
        }
        const QByteArray saved = ReadFileBytes(fileName);
        EXPECT_EQ(saved.count("<Contents>"), 1);
        EXPECT_EQ(saved.count("</Contents>"), 1);
        TKvStructuredEDocument loaded;
        ASSERT_TRUE(loaded.LoadFromFile(fileName));
        EXPECT_TRUE(ContentsOf(loaded) == text);
        const TKvStructuredObjectAttribute* attribute =
            loaded.ExtAttributes().Find(QStringLiteral("Contents"));
        ASSERT_NE(attribute, nullptr);
        EXPECT_EQ(attribute->Value().AsString(), long_);
    }
}

// The tags of the text's section are found by their bytes, the end tag by a backward search
// in blocks of 4 KiB. An element of another program that holds the tags loads while it stands
// in the last block with the text's end; once a longer metadata scheme moves them apart, the
// save fails rather than write a file that does not load.
TEST(KvStructuredObject, ASaveThatCannotFindItsTextSectionKeepsTheFile) {
    QByteArray bytes = Fixture("crlf.esd");
    // A foreign element after the signatures holds its own Contents tags, near the end of the
    // file.
    bytes.replace("</DigitalSignatures>", "</DigitalSignatures><Foo><Contents>x</Contents></Foo>");
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("d.esd"));
    WriteFileBytes(fileName, bytes);
    TKvStructuredEDocument document;
    ASSERT_TRUE(document.LoadFromFile(fileName));
    // The first save still finds its section; `bytes` then takes the file as it now is.
    ASSERT_TRUE(document.SaveToFile(fileName, true, true));
    bytes = ReadFileBytes(fileName);
    document.SetMetaDataScheme(QString(5000, QLatin1Char('x')));
    // The failed save throws EKvInvalidInputStream and leaves the file as the first save wrote it,
    // with no temporary file beside it.
    EXPECT_THROW(document.SaveToFile(fileName, true, true), EKvInvalidInputStream);
    EXPECT_EQ(ReadFileBytes(fileName), bytes);
    EXPECT_EQ(FilesIn(dir.path()), QStringList{QStringLiteral("d.esd")});
}

TEST(KvStructuredObject, AsStringAndAsFileHoldTheWholeDocument) {
    TKvStructuredEDocument document;
    document.EDocumentHeader().Name = QStringLiteral("Текст");
    SetContentBytes(document, QByteArray("abc"));
    // AsString returns the whole document as text, non-ASCII names included, with the Base64 of
    // the text in CDATA.
    const QString text = document.AsString();
    EXPECT_TRUE(text.contains(QStringLiteral("Name=\"Текст\"")));
    EXPECT_TRUE(text.contains(QStringLiteral("<Contents><![CDATA[YWJj]]></Contents>")));

    // AsFile writes the document to a new temporary .esd file readable by its owner only and
    // returns the name; the test removes the file itself.
    const QString fileName = document.AsFile();
    EXPECT_TRUE(QFileInfo(fileName).fileName().startsWith(QStringLiteral("WorkflowProc")));
    EXPECT_TRUE(fileName.endsWith(QStringLiteral(".esd")));
    EXPECT_EQ(FileMode(fileName), 0600u);
    // The first save put the groups in place; from then on every save writes the same.
    EXPECT_EQ(QString::fromUtf8(ReadFileBytes(fileName)), document.AsString());
    QFile::remove(fileName);
}

// ---- hostile input ----

TEST(KvStructuredObjectHostile, DamagedOrHostileInputEndsInInvalidFormat) {
    const QByteArray valid = Fixture("crlf.esd");
    // 19 is the length of "<Contents><![CDATA[" (10 + 9), so payloadAt is the first Base64
    // character and a cut 10 bytes later ends inside the payload.
    const qsizetype payloadAt = valid.indexOf("<Contents>") + 19;
    // `section` runs from the start tag up to, not including, the end tag, so replacing it with a
    // bare start tag leaves the end tag in place.
    const QByteArray section = valid.mid(
        valid.indexOf("<Contents>"), valid.indexOf("</Contents>") - valid.indexOf("<Contents>"));
    auto replaced = [&valid](const QByteArray& from, const QByteArray& to) {
        QByteArray bytes = valid;
        bytes.replace(from, to);
        return bytes;
    };
    // 100000 nested <a> elements inside Links.
    QByteArray deep = valid;
    deep.replace("<Links>", QByteArray("<Links>") + QByteArray("<a>").repeated(100000) +
                                QByteArray("</a>").repeated(100000));
    // Each of the entities b to f holds 20 references to the one before, so Name would hold 4 ×
    // 20^5 = 12,800,000 copies of the text of a if the entities were expanded.
    const QByteArray laughs =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE StructuredElectronicObject [\n"
        " <!ENTITY a "
        "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
        " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
        " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
        " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
        " <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
        " <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n"
        "]>\n<StructuredElectronicObject Version=\"2.0\"><Header Name=\"&f;&f;&f;&f;\"/>"
        "<Contents><![CDATA[]]></Contents></StructuredElectronicObject>";
    // An entity that names a file outside the document; the load must fail rather than read that
    // file into the header.
    const QByteArray external =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE StructuredElectronicObject [\n"
        " <!ENTITY x SYSTEM \"file:///etc/passwd\">\n]>\n"
        "<StructuredElectronicObject Version=\"2.0\"><Header Name=\"&x;\"/>"
        "<Contents><![CDATA[]]></Contents></StructuredElectronicObject>";

    // Every case must end in EKvInvalidFileFormat with the invalid-format code; cases cut the file
    // at set points, break the Base64 or its CDATA, misplace or repeat the tags, or give bad
    // values to typed fields. The NUL case passes a length of 11 so the QByteArray keeps the NUL
    // instead of stopping at it.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty file", QByteArray()},
        {"binary garbage", PatternBytes(100000)},
        {"garbage around the markers",
         PatternBytes(3000) + "<Contents><![CDATA[]]></Contents>" + PatternBytes(3000, 2)},
        {"cut in the header", valid.left(200)},
        {"cut in the payload", valid.left(payloadAt + 10)},
        {"cut after the payload", valid.left(valid.indexOf("</Contents>") + 11)},
        {"no end of the root", valid.left(valid.lastIndexOf("</StructuredElectronicObject>"))},
        {"bad base64", replaced("SGVsbG8s", "SGV$bG8s")},
        {"padding inside the base64", replaced("SGVsbG8s", "SG==bG8s")},
        {"white space in the contents", replaced("<Contents><![CDATA[", "<Contents> <![CDATA[")},
        {"contents without CDATA", replaced("<Contents><![CDATA[", "<Contents>xx<![CDATA[")},
        {"short contents without CDATA", replaced(section, "<Contents>VGV4dCBB")},
        {"twelve characters without CDATA", replaced(section, "<Contents>VGV4dCBBYmNk")},
        {"contents without anything inside", replaced(section, "<Contents>")},
        {"markers the wrong way round", "<x></Contents><Contents><![CDATA[]]></x>"},
        {"end marker in an attribute", replaced("<Links>", "<Links Note=\"</Contents>\">")},
        {"end marker again in a later block",
         replaced("</DigitalSignatures>", "</DigitalSignatures><X><![CDATA[" +
                                              QByteArray(5000, 'y') + "</Contents>]]></X>")},
        {"end marker again after a CDATA end",
         replaced("</DigitalSignatures>", "</DigitalSignatures><X><![CDATA[" +
                                              QByteArray(5000, 'y') + "]]></Contents></X>")},
        {"very deep nesting", deep},
        {"entity expansion", laughs},
        {"external entity", external},
        {"invalid UTF-8", replaced("Договор", "\xff\xfe\xc3\x28")},
        {"NUL bytes", replaced("Number=\"17/3\"", QByteArray("Number=\"1\0\"", 11))},
        {"bad signature type", replaced("APPROVING", "Rejecting")},
        {"bad signing time",
         replaced("Signed=\"2014-12-18T06:27:07+03:00\"", "Signed=\"yesterday\"")},
        {"bad date",
         replaced("Date=\"2014-12-17T00:00:00+03:00\"", "Date=\"2014-02-30T00:00:00\"")},
        {"bad attribute null flag", replaced("IsNull=\"false\" Value=\"Срочно\"", "IsNull=\"no\"")},
        {"bad metadata scheme",
         replaced("<MetadataScheme><![CDATA[", "<MetadataScheme><![CDATA[*")},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case reuses one file name.
        const QString fileName = dir.filePath(QStringLiteral("hostile.esd"));
        WriteFileBytes(fileName, c.bytes);
        TKvStructuredEDocument document;
        // Any other exception is a failure too: damage must show as an invalid format.
        try {
            document.LoadFromFile(fileName);
            ADD_FAILURE() << "loaded";
        } catch (const EKvInvalidFileFormat& e) {
            EXPECT_TRUE(e.Message().startsWith(kInvalidFormat)) << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "other error: " << e.what();
        }
        // The object stays usable.
        ASSERT_TRUE(LoadFromBytes(document, valid));
        EXPECT_EQ(document.EDocumentHeader().Number, QStringLiteral("17/3"));
    }
}

TEST(KvStructuredObjectHostile, AFileThatCannotBeOpenedFailsWithTheOpenError) {
    TKvStructuredEDocument document;
    // A file that cannot be opened is an I/O error, not a damaged document.
    EXPECT_THROW(document.LoadFromFile(QStringLiteral("/no/such/file.esd")), EInOutError);
}

// ---- the text between load and save ----

namespace {

// The Base64 alphabet in order, so indexOf gives each character's 6-bit value.
const QByteArray kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The document bytes with the Base64 between the CDATA brackets of `Contents` replaced.
QByteArray WithStoredText(QByteArray document, const QByteArray& base64) {
    // Assumes both the opening brackets and "]]></Contents>" are present; the closing one is
    // searched from after the opening.
    const QByteArray open = "<Contents><![CDATA[";
    const qsizetype from = document.indexOf(open) + open.size();
    const qsizetype to = document.indexOf("]]></Contents>", from);
    return document.replace(from, to - from, base64);
}

// A document named "A" around the text, saved to the file.
void SaveNew(const QString& fileName, const QByteArray& text) {
    TKvStructuredEDocument document;
    document.EDocumentHeader().Name = QStringLiteral("A");
    SetContentBytes(document, text);
    // ASSERT in a void helper only returns from the helper; the calling test goes on.
    ASSERT_TRUE(document.SaveToFile(fileName, true, true));
}

// Loads the file, renames the document to "B" and saves it to `output`, as a change of the
// card does; `change`, when given, runs between load and save.
void Rename(const QString& fileName, const QString& output,
            const std::function<void(TKvStructuredEDocument&)>& change = {}) {
    TKvStructuredEDocument document;
    ASSERT_TRUE(document.LoadFromFile(fileName));
    document.EDocumentHeader().Name = QStringLiteral("B");
    // The change runs after the rename, so it can replace the text or the file between load and
    // save.
    if (change) {
        change(document);
    }
    ASSERT_TRUE(document.SaveToFile(output, true, true));
}

}  // namespace

// A save of an unchanged text copies its stored Base64 rather than encoding it again; the
// file is byte for byte the one a new encoding writes, also when saved over itself twice.
TEST(KvStructuredObjectText, AnUnchangedTextIsSavedByteForByteAsAnEncodingWouldWriteIt) {
    QTemporaryDir dir;
    // Sizes 0, 1 and 4 MiB + 1; the last leaves two bytes in its final Base64 group.
    for (const qint64 size : {qint64(0), qint64(1), qint64(4 << 20) + 1}) {
        SCOPED_TRACE(size);
        const QByteArray text = PatternBytes(size, 3);
        const QString original = dir.filePath("original.esd");
        SaveNew(original, text);

        const QString encoded = dir.filePath("encoded.esd");
        // `encoded` gets its text set anew, which is encoded again; `copied` keeps the loaded
        // text, whose stored Base64 is copied.
        Rename(original, encoded,
               [&text](TKvStructuredEDocument& document) { SetContentBytes(document, text); });
        const QString copied = dir.filePath("copied.esd");
        Rename(original, copied);
        EXPECT_TRUE(ReadFileBytes(copied) == ReadFileBytes(encoded));

        {
            TKvStructuredEDocument document;
            ASSERT_TRUE(document.LoadFromFile(original));
            document.EDocumentHeader().Name = QStringLiteral("B");
            // Two saves over the loaded file itself; the second runs over the file the first just
            // wrote.
            ASSERT_TRUE(document.SaveToFile(original, true, true));
            ASSERT_TRUE(document.SaveToFile(original, true, true));
        }
        EXPECT_TRUE(ReadFileBytes(original) == ReadFileBytes(encoded));
    }
}

// Base64 that other programs wrote in another form decodes to the same text; saving writes
// it in this program's form, as it always did, not as it was found.
TEST(KvStructuredObjectText, AStoredTextInAnotherFormIsEncodedAgainOnSaving) {
    QTemporaryDir dir;
    const QByteArray text = PatternBytes(100000, 5);  // 100000 = 3 * 33333 + 1: "xx=="
    const QString original = dir.filePath("original.esd");
    SaveNew(original, text);
    const QString expected = dir.filePath("expected.esd");
    Rename(original, expected);

    const QByteArray base64 = text.toBase64();
    QByteArray wrapped;
    // Lines of 76 characters, each ending in CRLF.
    for (qsizetype i = 0; i < base64.size(); i += 76) {
        wrapped += base64.mid(i, 76) + "\r\n";
    }
    QByteArray strayBits = base64;
    // The Base64 of 100000 bytes is 133336 characters ending "xx=="; size - 3 is the second x, of
    // whose 6 bits only the top 2 belong to the text. Adding one to its value changes only unused
    // bits unless the low four are all set, which the ASSERT rules out.
    const qsizetype last = strayBits.size() - 3;
    strayBits[last] = kAlphabet[kAlphabet.indexOf(strayBits[last]) + 1];
    ASSERT_TRUE(QByteArray::fromBase64(strayBits) == text);

    const std::pair<const char*, QByteArray> forms[] = {
        {"lines of 76", wrapped},
        {"blank at the end", base64 + " "},
        {"unused bits set", strayBits},
    };
    // Each form must decode to the text and save exactly as `expected`, which was written from the
    // original.
    for (const auto& [what, form] : forms) {
        const QString variant = dir.filePath("variant.esd");
        WriteFileBytes(variant, WithStoredText(ReadFileBytes(original), form));
        const QString saved = dir.filePath("saved.esd");
        Rename(variant, saved);
        EXPECT_TRUE(ReadFileBytes(saved) == ReadFileBytes(expected)) << what;
    }
}

// The loaded file is read again on saving; when something changed it in place meanwhile, the
// text saved is still the one that was loaded.
TEST(KvStructuredObjectText, AFileChangedAfterLoadingDoesNotLendItsTextToTheSave) {
    QTemporaryDir dir;
    const QByteArray text = PatternBytes(300000, 7);
    const QByteArray other = PatternBytes(300000, 8);
    const QString original = dir.filePath("original.esd");
    SaveNew(original, text);
    const QString saved = dir.filePath("saved.esd");
    // Between load and save the original gets another text of the same length written in place, so
    // the file keeps its size, and then a modification time 10 seconds later.
    Rename(original, saved, [&](TKvStructuredEDocument&) {
        QFile file(original);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QByteArray changed = WithStoredText(file.readAll(), other.toBase64());
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(changed), changed.size());
        file.close();
        // A change within the same clock tick keeps the time; a later one does not.
        const QDateTime later = QFileInfo(original).lastModified().addSecs(10);
        // setFileTime needs an open file, so it is opened again after the write.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(later, QFileDevice::FileModificationTime));
    });
    TKvStructuredEDocument loaded;
    ASSERT_TRUE(loaded.LoadFromFile(saved));
    // The saved file holds the text that was loaded, not the one written in place.
    EXPECT_TRUE(ContentsOf(loaded) == text);
}

TEST(KvStructuredObjectText, ALoadWithoutTheTextSavesOnlyOnceANewTextIsSet) {
    QTemporaryDir dir;
    const QString original = dir.filePath("original.esd");
    SaveNew(original, "old text");
    // A text that does not decode is no obstacle when it is going to be replaced anyway.
    const QString broken = dir.filePath("broken.esd");
    // This Base64 holds '-', which is outside the alphabet.
    WriteFileBytes(broken, WithStoredText(ReadFileBytes(original), "b2xk-IHRleHQ="));
    {
        TKvStructuredEDocument document;
        EXPECT_THROW(document.LoadFromFile(broken), EKvInvalidFileFormat);
    }
    for (const QString& fileName : {original, broken}) {
        const QByteArray before = ReadFileBytes(fileName);
        TKvStructuredEDocument document;
        // With false as second argument the card loads without the text: the contents are empty,
        // and the save and the digest throw EInvalidOperation until a new text is set, leaving the
        // file untouched.
        ASSERT_TRUE(document.LoadFromFile(fileName, false));
        EXPECT_EQ(document.Contents().size(), 0);
        EXPECT_THROW(document.SaveToFile(fileName, true, true), EInvalidOperation);
        EXPECT_THROW(document.TextSha256(), EInvalidOperation);
        EXPECT_TRUE(ReadFileBytes(fileName) == before);

        // With a new text the save succeeds and keeps the loaded header.
        SetContentBytes(document, "new text");
        ASSERT_TRUE(document.SaveToFile(fileName, true, true));
        TKvStructuredEDocument loaded;
        ASSERT_TRUE(loaded.LoadFromFile(fileName));
        EXPECT_TRUE(ContentsOf(loaded) == "new text");
        EXPECT_EQ(loaded.EDocumentHeader().Name, QStringLiteral("A"));
    }
}

TEST(KvStructuredObjectText, TheDigestOfTheTextFollowsTheText) {
    QTemporaryDir dir;
    const QString fileName = dir.filePath("doc.esd");
    // A large text takes its digest on a second core, chunk after chunk; kept or decoded.
    for (const qint64 size : {qint64(3) << 20, (qint64(13) << 20) + 1}) {
        const QByteArray text = PatternBytes(size, 10);
        SaveNew(fileName, text);
        for (const bool onDemand : {false, true}) {
            TKvStructuredEDocument document;
            document.SetTextOnDemand(onDemand);
            ASSERT_TRUE(document.LoadFromFile(fileName));
            EXPECT_EQ(document.TextSha256(),
                      QCryptographicHash::hash(text, QCryptographicHash::Sha256))
                << size << onDemand;
        }
    }
    const QByteArray text = PatternBytes(3 << 20, 9);
    SaveNew(fileName, text);
    TKvStructuredEDocument document;
    ASSERT_TRUE(document.LoadFromFile(fileName));
    EXPECT_EQ(document.TextSha256(), QCryptographicHash::hash(text, QCryptographicHash::Sha256));
    // Taking the digest leaves the contents at position 0.
    EXPECT_EQ(document.Contents().pos(), 0);
    // Setting a new text changes the digest at once.
    SetContentBytes(document, "other");
    EXPECT_EQ(document.TextSha256(),
              QCryptographicHash::hash("other", QCryptographicHash::Sha256));
    // A new document with no text answers with a digest rather than throwing, unlike a load
    // without the text.
    TKvStructuredEDocument empty;
    EXPECT_EQ(empty.TextSha256().toHex(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A text kept on demand is read only when needed: reading the card and its digest, writing the
// text out and saving a card change write no copy of it, and the saved file is the one an
// eager load saves.
TEST(KvStructuredObjectText, ATextKeptOnDemandIsDecodedOnlyWhenUsed) {
    QTemporaryDir dir;
    // 2 MiB + 2 bytes, loaded on demand; the size, the digest and writing the text out need no
    // decoded copy.
    const QByteArray text = PatternBytes((2 << 20) + 2, 11);
    const QString original = dir.filePath("original.esd");
    SaveNew(original, text);
    const QString eager = dir.filePath("eager.esd");
    Rename(original, eager);

    TKvStructuredEDocument document;
    document.SetTextOnDemand(true);
    ASSERT_TRUE(document.LoadFromFile(original));
    EXPECT_EQ(document.TextSize(), text.size());
    EXPECT_EQ(document.TextSha256(), QCryptographicHash::hash(text, QCryptographicHash::Sha256));
    QByteArray written;
    QBuffer out(&written);
    out.open(QIODevice::WriteOnly);
    document.WriteText(out);
    EXPECT_TRUE(written == text);
    document.EDocumentHeader().Name = QStringLiteral("B");
    const QString saved = dir.filePath("saved.esd");
    ASSERT_TRUE(document.SaveToFile(saved, true, true));
    // The save of the card change equals the save after an eager load.
    EXPECT_TRUE(ReadFileBytes(saved) == ReadFileBytes(eager));
    EXPECT_EQ(QFileInfo(document.ContentFileName()).size(), 0) << "no copy of the text was made";

    // The first use of the contents decodes them.
    EXPECT_TRUE(ContentsOf(document) == text);
    // After decoding, the content file holds the whole text.
    EXPECT_EQ(QFileInfo(document.ContentFileName()).size(), text.size());
}

TEST(KvStructuredObjectText, ATextKeptOnDemandFollowsItsFile) {
    QTemporaryDir dir;
    const QByteArray text = PatternBytes(300000, 12);
    const QString original = dir.filePath("original.esd");
    SaveNew(original, text);
    const QByteArray before = ReadFileBytes(original);
    // Every document in this test keeps its text on demand.
    const auto load = [](const QString& fileName, TKvStructuredEDocument& document) {
        document.SetTextOnDemand(true);
        ASSERT_TRUE(document.LoadFromFile(fileName));
    };

    // Replaced by another file under its name: the text is still the one that was read.
    {
        TKvStructuredEDocument document;
        load(original, document);
        const QString other = dir.filePath("other.esd");
        SaveNew(other, "another text");
        // rename puts another file under the name; the document still reads the text of the file
        // it loaded.
        ASSERT_EQ(::rename(QFile::encodeName(other).constData(),
                           QFile::encodeName(original).constData()),
                  0);
        EXPECT_TRUE(ContentsOf(document) == text);
        // The original bytes are written back for the next block.
        WriteFileBytes(original, before);
    }
    // Changed in place: the text cannot be had any more, and nothing is saved with another.
    {
        TKvStructuredEDocument document;
        load(original, document);
        // New Base64 of the same length is written under the name, then a later modification time
        // marks the file as changed.
        WriteFileBytes(original, WithStoredText(before, PatternBytes(300000, 13).toBase64()));
        QFile file(original);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QFileInfo(original).lastModified().addSecs(10),
                                     QFileDevice::FileModificationTime));
        file.close();
        const QString saved = dir.filePath("saved.esd");
        // Both the save and writing the text out fail with EInOutError, and no output file is
        // created.
        EXPECT_THROW(document.SaveToFile(saved, true, true), EInOutError);
        EXPECT_FALSE(QFileInfo::exists(saved));
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        EXPECT_THROW(document.WriteText(out), EInOutError);
        WriteFileBytes(original, before);
    }
    // Saved in place over the file it is kept in (a file with another link is written in
    // place): the text is decoded before the file is written.
    {
        const QString link = dir.filePath("link.esd");
        // A second hard link makes the save write in place over the very file the text is read
        // from.
        ASSERT_EQ(::link(QFile::encodeName(original).constData(), QFile::encodeName(link).constData()),
                  0);
        TKvStructuredEDocument document;
        load(original, document);
        document.EDocumentHeader().Name = QStringLiteral("C");
        ASSERT_TRUE(document.SaveToFile(original, true, true));
        TKvStructuredEDocument loaded;
        ASSERT_TRUE(loaded.LoadFromFile(original));
        EXPECT_TRUE(ContentsOf(loaded) == text);
        EXPECT_EQ(loaded.EDocumentHeader().Name, QStringLiteral("C"));
    }
    // A text stored in another form is not copied as it stands but encoded anew, as an eager
    // load saves it; and one that does not decode fails as a damaged document when first
    // needed, leaving nothing behind.
    {
        const QString wrapped = dir.filePath("wrapped.esd");
        // Base64 with a trailing CRLF, a form this program does not write.
        WriteFileBytes(wrapped, WithStoredText(before, text.toBase64() + "\r\n"));
        const QString eager = dir.filePath("eager.esd");
        Rename(wrapped, eager);
        TKvStructuredEDocument document;
        load(wrapped, document);
        EXPECT_EQ(document.TextSize(), text.size());
        document.EDocumentHeader().Name = QStringLiteral("B");
        const QString saved = dir.filePath("saved-wrapped.esd");
        ASSERT_TRUE(document.SaveToFile(saved, true, true));
        EXPECT_TRUE(ReadFileBytes(saved) == ReadFileBytes(eager));

        const QString broken = dir.filePath("broken.esd");
        // '-' is outside the Base64 alphabet, so the text fails to decode when first needed.
        WriteFileBytes(broken, WithStoredText(before, "b2xk-IHRleHQ="));
        TKvStructuredEDocument damaged;
        load(broken, damaged);
        // The digest and the save both fail as an invalid format, and the save creates no file.
        EXPECT_THROW(damaged.TextSha256(), EKvInvalidFileFormat);
        EXPECT_THROW(damaged.SaveToFile(dir.filePath("not-made.esd"), true, true),
                     EKvInvalidFileFormat);
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("not-made.esd")));
    }
}

// ---- saving respects the file ----

namespace {

// On failure records the error and returns a zeroed struct, so the caller's comparison fails.
struct stat StatOf(const QString& fileName) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(fileName).constData(), &st), 0) << fileName.toStdString();
    return st;
}

// This process's files in the temporary folder, which other test programs share.
QStringList PrivateTempFiles() {
    // Keeps names holding '_', this process's id and '.', the way this process's temporary files
    // are named.
    return FilesIn(GetTempFolder())
        .filter(QStringLiteral("_%1.").arg(QCoreApplication::applicationPid()));
}

}  // namespace

TEST(KvStructuredObjectSave, AFileTheUserMayNotWriteIsNotSavedOver) {
    // root can write a 0444 file, so the refusal could not be seen.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may write any file";
    }
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("doc.esd"));
    TKvStructuredEDocument document;
    SetContentBytes(document, QByteArray("first"));
    ASSERT_TRUE(document.SaveToFile(fileName, true, true));
    // Mode 0444 makes the file read-only for its owner too.
    ASSERT_EQ(::chmod(QFile::encodeName(fileName).constData(), 0444), 0);
    const QByteArray before = ReadFileBytes(fileName);

    SetContentBytes(document, QByteArray("second"));
    try {
        document.SaveToFile(fileName, true, true);
        ADD_FAILURE() << "a read-only file was saved over";
    } catch (const EKvFileSystemError& e) {
        // The error is the write error with EACCES for that file name.
        EXPECT_EQ(e.Message(), FileErrorMessage(TKvFileAction::faWrite, fileName, EACCES));
    }
    // Content, mode and folder listing are all as before.
    EXPECT_EQ(ReadFileBytes(fileName), before);
    EXPECT_EQ(FileMode(fileName), 0444u);
    EXPECT_EQ(FilesIn(dir.path()), QStringList{QStringLiteral("doc.esd")});
}

// Where a new file put in place would change what the file is, the document is written into
// the file itself: other names of it see the change, and a folder the user cannot write is no
// obstacle.
TEST(KvStructuredObjectSave, AFileWithOtherLinksOrInAClosedFolderIsWrittenInPlace) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("closed"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString fileName = folder + QStringLiteral("/doc.esd");
    const QString otherName = dir.filePath(QStringLiteral("other-name.esd"));
    TKvStructuredEDocument document;
    SetContentBytes(document, QByteArray("first"));
    ASSERT_TRUE(document.SaveToFile(fileName, true, true));
    ASSERT_EQ(::link(QFile::encodeName(fileName).constData(),
                     QFile::encodeName(otherName).constData()),
              0);

    struct Case {
        const char* what;
        mode_t folderMode;
        bool hardLink;
    };
    // The first case keeps the folder writable and relies on the hard link; the second removes the
    // link and closes the folder to 0500.
    const Case cases[] = {
        {"a second hard link", 0700, true},
        {"a folder the user cannot write", 0500, false},
    };
    // Counts the rounds so each save writes a different text.
    int round = 0;
    for (const Case& c : cases) {
        if (!c.hardLink && ::geteuid() == 0) {
            continue;  // root writes in any folder
        }
        if (!c.hardLink) {
            // Removing the other name first leaves the closed folder as the only reason to write
            // in place.
            ASSERT_EQ(::unlink(QFile::encodeName(otherName).constData()), 0);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.folderMode), 0);
        // The inode and this process's temporary files before the save; an unchanged inode after
        // it shows the file was written in place.
        const ino_t inode = StatOf(fileName).st_ino;
        const QStringList tempBefore = PrivateTempFiles();
        const QByteArray text = "text " + QByteArray::number(++round);
        SetContentBytes(document, text);
        ASSERT_TRUE(document.SaveToFile(fileName, true, true)) << c.what;
        // The former content was kept only for the length of the write.
        EXPECT_EQ(PrivateTempFiles(), tempBefore) << c.what;
        EXPECT_EQ(StatOf(fileName).st_ino, inode) << c.what;
        EXPECT_EQ(FilesIn(folder), QStringList{QStringLiteral("doc.esd")}) << c.what;
        TKvStructuredEDocument loaded;
        // With a hard link the change is read through the other name.
        ASSERT_TRUE(loaded.LoadFromFile(c.hardLink ? otherName : fileName)) << c.what;
        EXPECT_EQ(ContentsOf(loaded), text) << c.what;
    }
    ::chmod(QFile::encodeName(folder).constData(), 0700);
}

// A save by someone who may hand the file on (root, or the owner for a group of theirs) keeps
// the file's owner and group; where that is not allowed the file is written in place, which
// keeps them too.
TEST(KvStructuredObjectSave, SaveKeepsOwnerAndGroup) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another owner";
    }
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("doc.esd"));
    TKvStructuredEDocument document;
    SetContentBytes(document, QByteArray("first"));
    ASSERT_TRUE(document.SaveToFile(fileName, true, true));
    // Any numeric ids do for root; the save must keep them.
    ASSERT_EQ(::chown(QFile::encodeName(fileName).constData(), 4242, 4243), 0);
    SetContentBytes(document, QByteArray("second"));
    ASSERT_TRUE(document.SaveToFile(fileName, true, true));
    EXPECT_EQ(StatOf(fileName).st_uid, 4242u);
    EXPECT_EQ(StatOf(fileName).st_gid, 4243u);
    TKvStructuredEDocument loaded;
    ASSERT_TRUE(loaded.LoadFromFile(fileName));
    EXPECT_EQ(ContentsOf(loaded), QByteArray("second"));
}

// A write in place that fails midway puts the former content back.
TEST(KvStructuredObjectSave, AFailedWriteInPlaceRestoresTheFormerContent) {
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("doc.esd"));
    const QString otherName = dir.filePath(QStringLiteral("other-name.esd"));
    TKvStructuredEDocument document;
    SetContentBytes(document, QByteArray("the former text"));
    ASSERT_TRUE(document.SaveToFile(fileName, true, true));
    ASSERT_EQ(::link(QFile::encodeName(fileName).constData(),
                     QFile::encodeName(otherName).constData()),
              0);
    // The former bytes and the temporary files before the failing write.
    const QByteArray former = ReadFileBytes(fileName);
    const QStringList tempBefore = PrivateTempFiles();

    SetContentBytes(document, PatternBytes(1 << 20));
    std::optional<TFileSizeLimit> limit(std::in_place, 64 * 1024);
    try {
        document.SaveToFile(fileName, true, true);
        ADD_FAILURE() << "the save passed the file-size limit";
    } catch (const EKvFileSystemError& e) {
        // The size limit shows as EFBIG in the write error for the document's name.
        EXPECT_EQ(e.ErrorCode(), EFBIG);
        EXPECT_EQ(e.Message(), FileErrorMessage(TKvFileAction::faWrite, fileName, EFBIG));
    }
    limit.reset();

    // Both names see the former content, and the copy of it kept for the write is gone.
    EXPECT_EQ(ReadFileBytes(fileName), former);
    EXPECT_EQ(ReadFileBytes(otherName), former);
    EXPECT_EQ(PrivateTempFiles(), tempBefore);
}

// A link planted where a new document is to be created leads nowhere: the file is not created
// at its target.
TEST(KvStructuredObjectSave, ANewFileIsNeverCreatedThroughADanglingLink) {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("new.esd"));
    const QString target = dir.filePath(QStringLiteral("elsewhere.esd"));
    // A symbolic link to a name that does not exist.
    ASSERT_TRUE(QFile::link(target, link));
    TKvStructuredEDocument document;
    SetContentBytes(document, QByteArray("text"));
    try {
        document.SaveToFile(link, true, true);
        ADD_FAILURE() << "saved through a dangling link";
    } catch (const EKvFileSystemError& e) {
        // The error is EEXIST: the name counts as taken though its target is missing.
        EXPECT_EQ(e.ErrorCode(), EEXIST);
    }
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST(KvStructuredObjectSave, OnlyRegularFilesAreDocuments) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo.esd"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Neither blocks on a FIFO that no one writes, nor reads a device without end.
    for (const QString& fileName : {fifo, QStringLiteral("/dev/zero"), dir.path()}) {
        TKvStructuredEDocument document;
        // An invalid-format error here would be wrong: a FIFO, a device or a folder is an I/O
        // error with the not-a-regular-file message.
        try {
            document.LoadFromFile(fileName);
            ADD_FAILURE() << "loaded " << fileName.toStdString();
        } catch (const EKvInvalidFileFormat&) {
            ADD_FAILURE() << "a file system object is not a damaged document";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(), NotRegularFileMessage(fileName));
        }
    }
    TKvStructuredEDocument document;
    // Saving over the FIFO fails too.
    EXPECT_THROW(document.SaveToFile(fifo, true, true), EInOutError);
}

// A full disk where the text is decoded is the disk's fault, not the document's.
TEST(KvStructuredObjectContents, AFullTemporaryDiskIsNotAnInvalidDocument) {
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("doc.esd"));
    {
        TKvStructuredEDocument document;
        SetContentBytes(document, PatternBytes(1 << 20));
        ASSERT_TRUE(document.SaveToFile(fileName, true, true));
    }
    // The 64 KiB limit holds until after the check, so decoding 1 MiB into the content file fails;
    // the error is EFBIG and its message names that file.
    std::optional<TFileSizeLimit> limit(std::in_place, 64 * 1024);
    TKvStructuredEDocument document;
    try {
        document.LoadFromFile(fileName);
        ADD_FAILURE() << "loaded past the file-size limit";
    } catch (const EKvFileSystemError& e) {
        EXPECT_EQ(e.ErrorCode(), EFBIG);
        EXPECT_TRUE(e.Message().contains(document.ContentFileName())) << e.Message().toStdString();
    } catch (const std::exception& e) {
        // Any other exception, an invalid format included, fails with its class name.
        ADD_FAILURE() << ExceptionClassName(e).toStdString() << ": " << e.what();
    }
    limit.reset();
}

TEST(KvStructuredObjectHostile, AttributesPerElementAreCountedInOnePass) {
    struct Case {
        const char* xml;
        int most;
    };
    // Counts leave out the XML declaration, comments, CDATA and DOCTYPE, and '=' or '>' inside
    // quoted values makes no attribute or tag end. A comment ends only at "-->", so in "<!-- -- >
    // x= -->" the x= is inside it and the answer is 0.
    const Case cases[] = {
        {"<a x='1' y=\"2\"><b z='='/></a>", 2},
        {"<a x='>=' y='a=b'/>", 2},
        {"<?xml version='1.0' encoding='UTF-8'?><a/>", 0},
        {"<a><!-- x=1 y=2 --><![CDATA[ <b c=1 d=2 e=3> ]]><c p='1'/></a>", 1},
        {"<a><!-- -- > x= --><b/></a>", 0},
        {"<!DOCTYPE a><a b='1' c='2' d='3'/>", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MostAttributesOfAnElement(QByteArrayView(c.xml)), c.most) << c.xml;
    }
}

// libxml2 spends time on the square of an element's attributes: a file of some hundred
// kilobytes could hold the program for minutes.
TEST(KvStructuredObjectHostile, AnElementWithThousandsOfAttributesIsRefusedBeforeParsing) {
    QByteArray attributes;
    // 30000 attributes on the header, each with an empty value.
    for (int i = 0; i < 30000; ++i) {
        attributes += " a" + QByteArray::number(i) + "=\"\"";
    }
    const QByteArray bytes =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><StructuredElectronicObject Version=\"2.0\">"
        "<Header Type=\"Document\"" + attributes + "/><Contents><![CDATA[]]></Contents>"
        "</StructuredElectronicObject>";
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("many.esd"));
    WriteFileBytes(fileName, bytes);
    // The refusal is an invalid format whose message mentions attributes.
    EXPECT_TRUE(InvalidFormatMessageOf(fileName).contains(QStringLiteral("attributes")));
}

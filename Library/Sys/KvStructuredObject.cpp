#include "KvStructuredObject.h"

#include "KvAnsiCodePage.h"
#include "KvCoding.h"
#include "KvFileErrors.h"
#include "KvFileLock.h"
#include "KvFileUtils.h"
#include "KvHdlExp.h"
#include "KvInterruptCleanup.h"
#include "KvSha256.h"
#include "KvStructuredObjectAttribute.h"
#include "KvUserSettings.h"
#include "KvXmlParser.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <tuple>

namespace Kv {

namespace {

const QString kRootName = QStringLiteral("StructuredElectronicObject");
const QString kEncoding = QStringLiteral("UTF-8");
constexpr qint64 kSearchBlock = 4096;
constexpr qint64 kCopyBlock = 1024 * 1024;
const QByteArray kCDataOpen = QByteArrayLiteral("<![CDATA[");
const QByteArray kCDataClose = QByteArrayLiteral("]]>");

qint64 ReadFull(QIODevice& stream, char* data, qint64 count) {
    qint64 total = 0;
    while (total < count) {
        const qint64 read = stream.read(data + total, count - total);
        if (read < 0) {
            return -1;
        }
        if (read == 0) {
            break;
        }
        total += read;
    }
    return total;
}

void WriteAll(QIODevice& stream, const char* data, qint64 count) {
    qint64 total = 0;
    while (total < count) {
        const qint64 written = stream.write(data + total, count - total);
        if (written <= 0) {
            RaiseStreamError(TKvFileAction::faWrite, stream);
        }
        total += written;
    }
}

void SeekTo(QIODevice& stream, qint64 position) {
    if (!stream.seek(position)) {
        RaiseStreamError(TKvFileAction::faRead, stream);
    }
}

QByteArray ReadRange(QIODevice& stream, qint64 from, qint64 to) {
    SeekTo(stream, from);
    QByteArray bytes(to - from, Qt::Uninitialized);
    if (ReadFull(stream, bytes.data(), bytes.size()) != bytes.size()) {
        RaiseStreamError(TKvFileAction::faRead, stream);
    }
    return bytes;
}

// Copies the source from its first byte to the destination's current position.
void CopyStream(QIODevice& source, QIODevice& destination) {
    SeekTo(source, 0);
    QByteArray block(kCopyBlock, Qt::Uninitialized);
    for (;;) {
        const qint64 read = ReadFull(source, block.data(), block.size());
        if (read < 0) {
            RaiseStreamError(TKvFileAction::faRead, source);
        }
        if (read == 0) {
            break;
        }
        WriteAll(destination, block.constData(), read);
    }
}

// Sets the stream's size; only streams over files and memory can be cut.
void Truncate(QIODevice& stream, qint64 size) {
    if (auto* file = qobject_cast<QFileDevice*>(&stream)) {
        if (!file->flush() || !file->resize(size)) {
            RaiseStreamError(TKvFileAction::faWrite, *file);
        }
    } else if (auto* buffer = qobject_cast<QBuffer*>(&stream)) {
        buffer->buffer().truncate(size);
    } else if (stream.size() != size) {
        throw EInvalidOperation(QStringLiteral("The stream cannot be cut to a size"));
    }
    SeekTo(stream, size);
}

// Real documents carry a few dozen attributes on an element. libxml2 takes time that grows
// with the square of an element's attributes: tens of thousands of them in a small file would
// hold the program for minutes.
constexpr int kMaxAttributesPerElement = 256;

// The store of the document's XML part, which the cut left in memory.
std::unique_ptr<TKvUserSettings> CreateDocumentStorage(QIODevice& xml) {
    if (const auto* buffer = qobject_cast<QBuffer*>(&xml);
        buffer != nullptr && MostAttributesOfAnElement(buffer->data()) > kMaxAttributesPerElement) {
        throw EConvertError(QStringLiteral("An element has more than %1 attributes")
                                .arg(kMaxAttributesPerElement));
    }
    return TKvUserSettings::CreateFromStream(xml, false, kRootName, kEncoding);
}

std::unique_ptr<QBuffer> NewMemoryStream(QByteArray bytes = {}) {
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadWrite);
    return buffer;
}

QString InvalidInputStreamMessage(qint64 start, qint64 end, qint64 size, qint64 contentSize) {
    return QStringLiteral(
               "Invalid input stream. StartPosition: %1, EndPosition: %2, AStream.Size: %3, "
               "AContentStream.Size: %4")
        .arg(start)
        .arg(end)
        .arg(size)
        .arg(contentSize);
}

struct ContentsSection {
    qint64 start;  // 0-based, just past "<Contents>"
    qint64 end;    // 0-based, at "</Contents>"
};

ContentsSection LocateContents(QIODevice& stream) {
    const qint64 p1 =
        TKvStructuredObject::FindInStream(QStringLiteral("<Contents>"), stream, false);
    const qint64 p2 =
        TKvStructuredObject::FindInStream(QStringLiteral("</Contents>"), stream, true);
    return {p1 < 0 ? -1 : p1 + 9, p2 < 0 ? -1 : p2 - 1};
}

QString FormatCode(const char* code, const QString& inner = {}) {
    const QString text = QString::fromLatin1(code);
    return inner.isEmpty() ? text : text + QLatin1Char('|') + inner;
}

// Where the Base64 of the text stood in the raw bytes, and whether it was the canonical one.
// Takes what is written and keeps only its size: the load of a text kept on demand decodes
// into it to check the text and take its digest.
class TCountingSink : public QIODevice {
public:
    TCountingSink() { open(QIODevice::WriteOnly); }
    qint64 Count() const { return FCount; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override {
        FCount += size;
        return size;
    }

private:
    qint64 FCount = 0;
};

struct TCutText {
    qint64 start = -1;  // the first character
    qint64 end = -1;    // past the last one
    bool canonical = false;
};

// CutESDContent, with the text's digest taken while decoding and its place reported.
std::unique_ptr<QIODevice> CutContents(QIODevice& AStream, QIODevice* AContentStream,
                                       TKvSha256* digest, TCutText* found);

// Writes the document's text into the `Contents` element of the XML in AStream: what was
// between the tags is replaced with a CDATA section around what `writeText` writes. The range
// of the text in the stream, or {-1, -1} when the stream has no place for it.
template <typename TWriter>
std::pair<qint64, qint64> ReplaceContents(QIODevice& AStream, TWriter writeText) {
    const ContentsSection section = LocateContents(AStream);
    if (section.start < 0 || section.end < 0 || section.end < section.start) {
        return {-1, -1};
    }
    const QByteArray tail = ReadRange(AStream, section.end, AStream.size());
    Truncate(AStream, section.start);
    WriteAll(AStream, kCDataOpen.constData(), kCDataOpen.size());
    const qint64 start = section.start + kCDataOpen.size();
    writeText();
    const qint64 end = AStream.pos();
    WriteAll(AStream, kCDataClose.constData(), kCDataClose.size());
    WriteAll(AStream, tail.constData(), tail.size());
    return {start, end};
}

// The file a save replaces: the target of a link, so that the link itself stays. A dangling
// link is not followed: the new file is created on the name itself, where the kernel refuses
// to create it through a link (a link planted in a shared folder leads nowhere).
QString ResolveSaveTarget(const QString& fileName) {
    const QFileInfo info(fileName);
    if (!info.isSymLink()) {
        return fileName;
    }
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? fileName : canonical;
}

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

// Access as the effective user, as the kernel will judge the writes.
bool MayAccess(const QString& path, int mode) {
    return ::faccessat(AT_FDCWD, Native(path).constData(), mode, AT_EACCESS) == 0;
}

bool SameFile(int handle, const QString& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(handle, &opened) == 0 && ::lstat(Native(path).constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Makes what was written durable: the file's data, then the folder entry that names it.
void SyncFile(QFile& file) {
    if (!file.flush()) {
        RaiseStreamError(TKvFileAction::faWrite, file);
    }
    if (::fsync(file.handle()) != 0) {
        RaiseFileError(TKvFileAction::faWrite, StreamFileName(file), errno, QStringLiteral("fsync"));
    }
}

void SyncFolder(const QString& folder) {
    const int handle = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle >= 0) {
        ::fsync(handle);
        ::close(handle);
    }
}

// A stream over an open descriptor; failures name `shownName`, the file the user knows.
void OpenOnHandle(QFile& file, int handle, const QString& shownName) {
    file.setObjectName(shownName);
    if (!file.open(handle, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(handle);
        RaiseStreamError(TKvFileAction::faOpen, file);
    }
}

// A new file beside the target, so that the finished document replaces the target by one
// rename on the same file system.
class TSiblingFile {
public:
    // Raises EKvFileSystemError when the folder takes no new file.
    TSiblingFile(const QString& target, const struct stat& targetStat) {
        const QFileInfo info(target);
        FFolder = info.absolutePath();
        int handle = -1;
        int error = 0;
        for (int attempt = 0; handle < 0 && attempt < 100; ++attempt) {
            FName = FFolder + QStringLiteral("/.") + info.fileName() +
                    QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                  QLatin1Char('0'));
            // Until it is complete the new file is the user's alone.
            handle = ::open(Native(FName).constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            error = errno;
            if (handle < 0 && error != EEXIST) {
                break;
            }
        }
        if (handle < 0) {
            RaiseFileError(TKvFileAction::faWrite, target, error, QStringLiteral("open"));
        }
        FRemoveOnInterrupt = std::make_unique<TKvRemoveOnInterrupt>(FName);
        struct stat created {};
        ::fstat(handle, &created);
        // Only the owner or root may hand a file to another owner, or to a group the user is
        // not in; where that fails, the rename would take the file from its owner.
        FKeepsOwner = (created.st_uid == targetStat.st_uid && created.st_gid == targetStat.st_gid) ||
                      ::fchown(handle, targetStat.st_uid, targetStat.st_gid) == 0;
        ::fchmod(handle, targetStat.st_mode & 07777);
        OpenOnHandle(FFile, handle, target);
    }

    ~TSiblingFile() {
        if (!FCommitted) {
            FFile.close();
            ::unlink(Native(FName).constData());
        }
    }

    bool KeepsOwner() const { return FKeepsOwner; }
    QFile& File() { return FFile; }

    // Makes the new file durable and puts it in the target's place, locked: no other writer
    // gets between the rename and the lock. Returns the lock.
    TKvFileLock Commit(const QString& target) {
        SyncFile(FFile);
        TKvFileLock lock = TKvFileLock::AcquireOpen(FFile.handle(), target);
        FFile.close();
        if (::rename(Native(FName).constData(), Native(target).constData()) != 0) {
            RaiseFileError(TKvFileAction::faReplace, target, errno, QStringLiteral("rename"));
        }
        FCommitted = true;
        SyncFolder(FFolder);
        return lock;
    }

private:
    QString FFolder;
    QString FName;
    QFile FFile;
    std::unique_ptr<TKvRemoveOnInterrupt> FRemoveOnInterrupt;
    bool FKeepsOwner = true;
    bool FCommitted = false;
};

// Writes over the target itself, for a file whose replacement would break something (its
// folder takes no new file, it has other hard links, or a new file could not keep its owner).
// The former content waits in the private temporary folder until the new one is written, so
// that a failure puts it back; interruptions wait meanwhile.
class TInPlaceFile {
public:
    explicit TInPlaceFile(const QString& target) : FTarget(target) {
        const int handle = ::open(Native(target).constData(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (handle < 0) {
            RaiseFileError(TKvFileAction::faWrite, target, errno, QStringLiteral("open"));
        }
        OpenOnHandle(FFile, handle, target);
        FBackup = CreatePrivateFile(
            GetPrefixedTempFileName(QStringLiteral("Backup"), QStringLiteral(".esd")));
        try {
            CopyStream(FFile, *FBackup);
            SyncFile(*FBackup);
            SeekTo(FFile, 0);
        } catch (...) {
            DropBackup();
            throw;
        }
    }

    ~TInPlaceFile() { DropBackup(); }

    QFile& File() { return FFile; }

    void Commit() {
        SyncFile(FFile);
        DropBackup();
    }

    // Puts the former content back after a failed write. When even that fails, the backup
    // stays where it is and the error says where.
    void Restore() {
        try {
            Truncate(FFile, 0);
            CopyStream(*FBackup, FFile);
            SyncFile(FFile);
        } catch (const std::exception&) {
            const QString kept = StreamFileName(*FBackup);
            FBackup->close();
            FBackup.reset();
            throw EInOutError(
                QStringLiteral("Не удалось записать файл \"%1\", и его прежнее содержимое не "
                               "удалось восстановить. Прежнее содержимое сохранено в файле "
                               "\"%2\".")
                    .arg(QDir::toNativeSeparators(FTarget), QDir::toNativeSeparators(kept)));
        }
    }

private:
    void DropBackup() noexcept {
        if (FBackup) {
            const QByteArray name = Native(StreamFileName(*FBackup));
            FBackup->close();
            ::unlink(name.constData());
            FBackup.reset();
        }
    }

    TKvInterruptHold FHold;
    QString FTarget;
    QFile FFile;
    std::unique_ptr<QFile> FBackup;
};

// A file that did not exist, created on its final name without following any link.
class TNewFile {
public:
    explicit TNewFile(const QString& fileName) : FName(fileName) {
        const int handle = ::open(Native(fileName).constData(),
                                  O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (handle < 0) {
            RaiseFileError(TKvFileAction::faCreate, fileName, errno, QStringLiteral("open"));
        }
        FRemoveOnInterrupt = std::make_unique<TKvRemoveOnInterrupt>(fileName);
        OpenOnHandle(FFile, handle, fileName);
    }

    ~TNewFile() {
        if (!FCommitted) {
            // Only what this save created goes, never a file someone put there meanwhile.
            const bool ours = SameFile(FFile.handle(), FName);
            FFile.close();
            if (ours) {
                ::unlink(Native(FName).constData());
            }
        }
    }

    QFile& File() { return FFile; }

    TKvFileLock Commit() {
        SyncFile(FFile);
        TKvFileLock lock = TKvFileLock::AcquireOpen(FFile.handle(), FName);
        FCommitted = true;
        FFile.close();
        SyncFolder(QFileInfo(FName).absolutePath());
        return lock;
    }

private:
    QString FName;
    QFile FFile;
    std::unique_ptr<TKvRemoveOnInterrupt> FRemoveOnInterrupt;
    bool FCommitted = false;
};

// Saves over a file that exists: beside it and renamed into its place where that keeps what
// the file is, in place otherwise.
// `beforeInPlace` runs before the file is touched when it is to be written in place.
void WriteOverExisting(const QString& target, const struct stat& targetStat, TKvFileLock& lock,
                       const std::function<void(QIODevice&)>& writeDocument,
                       const std::function<void()>& beforeInPlace) {
    std::unique_ptr<TSiblingFile> sibling;
    if (targetStat.st_nlink == 1 && MayAccess(QFileInfo(target).absolutePath(), W_OK | X_OK)) {
        try {
            sibling = std::make_unique<TSiblingFile>(target, targetStat);
        } catch (const EKvFileSystemError& e) {
            if (e.ErrorCode() != EACCES && e.ErrorCode() != EPERM) {
                throw;
            }
        }
        if (sibling && !sibling->KeepsOwner()) {
            sibling.reset();
        }
    }
    if (sibling) {
        writeDocument(sibling->File());
        lock = sibling->Commit(target);
        return;
    }
    beforeInPlace();
    TInPlaceFile file(target);
    try {
        writeDocument(file.File());
        file.Commit();
    } catch (...) {
        file.Restore();
        throw;
    }
}

}  // namespace

QString StructuredObjectTypeName(TKvStructuredObjectType type) {
    switch (type) {
        case TKvStructuredObjectType::sotEDocument:
            return QStringLiteral("Document");
        case TKvStructuredObjectType::sotWorkflowRequest:
            return QStringLiteral("Workflow");
        case TKvStructuredObjectType::sotWorkflowAnswer:
            return QStringLiteral("WorkflowReply");
        case TKvStructuredObjectType::sotReferenceRecord:
            return QStringLiteral("ReferenceRecord");
        case TKvStructuredObjectType::sotFixedRouteWorkflowRequest:
            return QStringLiteral("FixedRouteWorkflow");
        case TKvStructuredObjectType::sotFixedRouteWorkflowAnswer:
            return QStringLiteral("FixedRouteWorkflowReply");
    }
    return {};
}

// ---- header ----

void TKvStructuredObjectHeader::Load(TKvSettingsIterator& AIterator) {
    FObjectTypeName = AIterator.ReadString(QStringLiteral("Type"), QString());
    if (FObjectTypeName.isEmpty()) {
        FObjectTypeName = StructuredObjectTypeName(GetObjectType());
    }
}

void TKvStructuredObjectHeader::Save(TKvSettingsIterator& AIterator) {
    if (FObjectTypeName.isEmpty()) {
        FObjectTypeName = StructuredObjectTypeName(GetObjectType());
    }
    AIterator.WriteString(QStringLiteral("Type"), FObjectTypeName);
}

void TKvStructuredObjectHeader::Validate() {
    CheckXmlCharacters(FObjectTypeName, QStringLiteral("Type"));
}

// ---- lists ----

template <class TItem>
void TKvStructuredObjectList<TItem>::Load(TKvSettingsIterator& AIterator) {
    Clear();
    for (AIterator.First(); !AIterator.Eof(); AIterator.Next()) {
        if (AIterator.CurrentIsElement()) {
            Add(std::make_unique<TItem>(AIterator));
        }
    }
}

template <class TItem>
void TKvStructuredObjectList<TItem>::Save(TKvSettingsIterator& AIterator) const {
    for (const auto& item : FItems) {
        item->Save(AIterator);
    }
}

template class TKvStructuredObjectList<TKvStructuredAccessRight>;
template class TKvStructuredObjectList<TKvStructuredLink>;

QString AccessTypeName(TKvStructuredAccessType type) {
    switch (type) {
        case TKvStructuredAccessType::atNone:
            return QStringLiteral("None");
        case TKvStructuredAccessType::atRead:
            return QStringLiteral("Read");
        case TKvStructuredAccessType::atWrite:
            return QStringLiteral("Write");
        case TKvStructuredAccessType::atFull:
            return QStringLiteral("Full");
    }
    return {};
}

TKvStructuredAccessRight::TKvStructuredAccessRight(const QString& AUserName,
                                                   TKvStructuredAccessType AAccessType)
    : UserName(AUserName), AccessType(AAccessType) {}

TKvStructuredAccessRight::TKvStructuredAccessRight(TKvSettingsIterator& AIterator)
    : UserName(AIterator.ReadString(QStringLiteral("UserName"), QString())) {
    const QString name = AIterator.ReadString(QStringLiteral("AccessType"), QString());
    for (auto type : {TKvStructuredAccessType::atNone, TKvStructuredAccessType::atRead,
                      TKvStructuredAccessType::atWrite, TKvStructuredAccessType::atFull}) {
        if (name.compare(Kv::AccessTypeName(type), Qt::CaseInsensitive) == 0) {
            AccessType = type;
            break;
        }
    }
}

void TKvStructuredAccessRight::Save(TKvSettingsIterator& AIterator) const {
    if (AccessType == TKvStructuredAccessType::atNone) {
        return;
    }
    AIterator.AddGroup(QStringLiteral("AccessRight"));
    AIterator.WriteString(QStringLiteral("UserName"), UserName);
    AIterator.WriteString(QStringLiteral("AccessType"), AccessTypeName());
}

TKvStructuredLink::TKvStructuredLink(const QString& AGlobalID) : GlobalID(AGlobalID) {}

TKvStructuredLink::TKvStructuredLink(TKvSettingsIterator& AIterator)
    : GlobalID(AIterator.ReadString(QStringLiteral("GlobalID"), QString())) {}

void TKvStructuredLink::Save(TKvSettingsIterator& AIterator) const {
    AIterator.AddGroup(QStringLiteral("Link"));
    AIterator.WriteString(QStringLiteral("GlobalID"), GlobalID);
}

// The Base64 of the text in a file the document was loaded from or saved to. The file stays
// open, so a save that replaces it by a rename still reads the former bytes; it is trusted
// only while its size and modification time are those it had, and it is never both the source
// and the destination of a copy.
struct TKvStructuredObject::TStoredText {
    QFile File;
    qint64 Start = 0;
    qint64 End = 0;
    struct stat Stat {};

    // The text in a file already open, as it was when `seen` was taken: the very bytes read,
    // whatever happens to the name since.
    static std::unique_ptr<TStoredText> Adopt(const QString& fileName, int handle,
                                              const struct stat& seen, qint64 start,
                                              qint64 end) {
        const int own = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
        if (own < 0) {
            return nullptr;
        }
        auto stored = std::make_unique<TStoredText>();
        stored->File.setObjectName(fileName);
        if (!stored->File.open(own, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(own);
            return nullptr;
        }
        stored->Stat = seen;
        stored->Start = start;
        stored->End = end;
        return stored;
    }

    static std::unique_ptr<TStoredText> Open(const QString& fileName, qint64 start, qint64 end) {
        auto stored = std::make_unique<TStoredText>();
        stored->File.setFileName(fileName);
        if (!stored->File.open(QIODevice::ReadOnly) ||
            ::fstat(stored->File.handle(), &stored->Stat) != 0) {
            return nullptr;
        }
        stored->Start = start;
        stored->End = end;
        return stored;
    }

    // The file still holds what was read: same size and modification time.
    bool Unchanged() const {
        struct stat now {};
        return ::fstat(File.handle(), &now) == 0 && now.st_size == Stat.st_size &&
               now.st_mtim.tv_sec == Stat.st_mtim.tv_sec &&
               now.st_mtim.tv_nsec == Stat.st_mtim.tv_nsec && End <= now.st_size;
    }

    bool SameFileAs(const struct stat& other) const {
        return other.st_dev == Stat.st_dev && other.st_ino == Stat.st_ino;
    }

    bool UsableFor(QIODevice& destination) {
        if (!Unchanged()) {
            return false;
        }
        if (auto* file = qobject_cast<QFileDevice*>(&destination); file && file->handle() >= 0) {
            struct stat target {};
            if (::fstat(file->handle(), &target) != 0 ||
                (target.st_dev == Stat.st_dev && target.st_ino == Stat.st_ino)) {
                return false;
            }
        }
        try {
            return ReadRange(File, Start - kCDataOpen.size(), Start) == kCDataOpen &&
                   ReadRange(File, End, End + kCDataClose.size()) == kCDataClose;
        } catch (const EInOutError&) {
            return false;
        }
    }

    // Checks the text without decoding it; true when it is stored exactly as this program
    // writes it. Raises as DecodeTo does.
    bool Check(qint64& decodedSize) {
        return Read([&] { return CheckStreamBase64(File, End - Start, &decodedSize); });
    }

    // Runs a reading of the stored Base64 from its start; a text that does not decode is a
    // damaged document.
    template <class TReading>
    bool Read(const TReading& reading) {
        RequireUnchanged();
        SeekTo(File, Start);
        try {
            return reading();
        } catch (const EConvertError& e) {
            throw EKvInvalidFileFormat(FormatCode(kInvalidFileFormatCode, e.Message()));
        }
    }

    void RequireUnchanged() const {
        if (!Unchanged()) {
            throw EInOutError(
                QStringLiteral("Файл документа \"%1\" изменен другой программой после того, как "
                               "был открыт. Откройте документ заново.")
                    .arg(File.objectName()));
        }
    }

    // The decoded text into the destination, and into `digest` when given; true when the text
    // is stored exactly as this program writes it. Raises when the file changed since it was
    // read, and EKvInvalidFileFormat when the text does not decode.
    bool DecodeTo(QIODevice& destination, TKvSha256* digest) {
        return Read([&] { return DecodeStreamBase64(File, destination, End - Start, digest); });
    }

    qint64 CopyInKernel(QIODevice& destination);

    void CopyTo(QIODevice& destination) {
        qint64 copied = CopyInKernel(destination);
        SeekTo(File, Start + copied);
        QByteArray block(std::min(kCopyBlock, std::max<qint64>(End - Start - copied, 1)),
                         Qt::Uninitialized);
        for (qint64 left = End - Start - copied; left > 0;) {
            const qint64 wanted = std::min<qint64>(left, block.size());
            if (ReadFull(File, block.data(), wanted) != wanted) {
                RaiseStreamError(TKvFileAction::faRead, File);
            }
            WriteAll(destination, block.constData(), wanted);
            left -= wanted;
        }
    }
};

// ---- the object ----

// File to file, the kernel copies the bytes itself, without taking them through this process;
// what it cannot copy (another file system, say) is left to the caller's read and write.
qint64 TKvStructuredObject::TStoredText::CopyInKernel(QIODevice& destination) {
    auto* file = qobject_cast<QFileDevice*>(&destination);
    if (file == nullptr || file->handle() < 0 || !file->flush()) {
        return 0;
    }
    loff_t from = Start;
    loff_t to = file->pos();
    const loff_t begin = to;
    for (qint64 left = End - Start; left > 0;) {
        const ssize_t done = ::copy_file_range(File.handle(), &from, file->handle(), &to,
                                               static_cast<size_t>(left), 0);
        if (done <= 0) {
            break;
        }
        left -= done;
    }
    SeekTo(destination, to);
    return to - begin;
}

TKvStructuredObject::TKvStructuredObject()
    : FAccessRights(std::make_unique<TKvStructuredAccessRights>()),
      FLinks(std::make_unique<TKvStructuredLinks>()),
      FContents(NewMemoryStream()),
      FExtAttributes(std::make_unique<TKvStructuredObjectAttributeList>()),
      FVersion(GetSupportedVersion()),
      FContentFileName(
          GetPrefixedTempFileName(QStringLiteral("WorkflowProc"), QStringLiteral(".tmp"))) {}

TKvStructuredObject::~TKvStructuredObject() {
    FContents.reset();
    FStorage.reset();
    DeleteContentFile();
}

void TKvStructuredObject::SetHeader(std::unique_ptr<TKvStructuredObjectHeader> header) {
    FHeader = std::move(header);
}

void TKvStructuredObject::DeleteContentFile() noexcept {
    try {
        if (::unlink(Native(FContentFileName).constData()) != 0 && errno != ENOENT) {
            RaiseFileError(TKvFileAction::faDelete, FContentFileName, errno,
                           QStringLiteral("unlink"));
        }
    } catch (const std::exception& e) {
        TExceptionHandler::Instance().WriteAndShowMessage(e, false, QString());
    }
    FContentFileCleanup.reset();
}

void TKvStructuredObject::MoveContentsToContentFile() {
    FContents.reset();
    DeleteContentFile();
    FContentFileCleanup = std::make_unique<TKvRemoveOnInterrupt>(FContentFileName);
    FContents = CreatePrivateFile(FContentFileName);
}

qint64 TKvStructuredObject::FindInStream(const QString& AMarker, QIODevice& AStream,
                                         bool ABackwards) {
    const QByteArray marker = AMarker.toUtf8();
    const qint64 length = marker.size();
    if (length == 0 || length >= kSearchBlock) {
        return -1;
    }
    const qint64 size = AStream.size();
    QByteArray block(kSearchBlock, Qt::Uninitialized);
    qint64 start = ABackwards ? std::max<qint64>(0, size - (kSearchBlock + 1)) : 0;
    for (;;) {
        if (!AStream.seek(start)) {
            return -1;
        }
        const qint64 read = ReadFull(AStream, block.data(), kSearchBlock);
        if (read < 0) {
            return -1;
        }
        const qsizetype found =
            QByteArrayView(block.constData(), read).indexOf(QByteArrayView(marker));
        if (found >= 0) {
            return start + found + 1;
        }
        if (ABackwards) {
            if (start == 0) {
                return -1;
            }
            start = std::max<qint64>(0, start - (kSearchBlock + 1 - length));
        } else {
            if (read < kSearchBlock || start + read >= size) {
                return -1;
            }
            start += read - length;
        }
    }
}

namespace {

std::unique_ptr<QIODevice> CutContents(QIODevice& AStream, QIODevice* AContentStream,
                                       TKvSha256* digest, TCutText* found) {
    const ContentsSection section = LocateContents(AStream);
    const qint64 size = AStream.size();
    if (section.start < 0 || section.end < 0) {
        throw EKvInvalidInputStream(InvalidInputStreamMessage(
            section.start, section.end, size, AContentStream ? AContentStream->size() : -1));
    }
    // Anything but the exact frame would hand part of the payload to the parser (which takes
    // a short text without CDATA for no text at all, and the next save erases it), or decode
    // part of the XML as content.
    const qint64 textLength = section.end - section.start - 12;
    if (textLength < 0 || ReadRange(AStream, section.start, section.start + 9) != kCDataOpen ||
        ReadRange(AStream, section.end - 3, section.end) != kCDataClose) {
        throw EKvInvalidInputStream(QStringLiteral("Invalid input stream: the contents at "
                                                   "position %1 are not one CDATA section")
                                        .arg(section.start));
    }
    if (textLength == 0) {
        return NewMemoryStream(ReadRange(AStream, 0, size));
    }
    if (found != nullptr) {
        *found = {section.start + 9, section.end - 3, false};
    }
    if (AContentStream != nullptr) {
        SeekTo(AStream, section.start + 9);
        const bool canonical = DecodeStreamBase64(AStream, *AContentStream, textLength, digest);
        if (found != nullptr) {
            found->canonical = canonical;
        }
    }
    QByteArray xml = ReadRange(AStream, 0, section.start + 9);
    xml += ReadRange(AStream, section.end - 3, size);
    return NewMemoryStream(std::move(xml));
}

}  // namespace

std::unique_ptr<QIODevice> TKvStructuredObject::CutESDContent(QIODevice& AStream,
                                                              QIODevice* AContentStream) {
    return CutContents(AStream, AContentStream, nullptr, nullptr);
}

void TKvStructuredObject::PasteESDContent(QIODevice& AStream, QIODevice& AContentStream) {
    ReplaceContents(AStream, [&] { EncodeStreamBase64(AContentStream, AStream); });
}

void TKvStructuredObject::PasteText(QIODevice& AStream) {
    if (FTextMissing) {
        throw EInvalidOperation(QStringLiteral("The document's text was not loaded"));
    }
    if (FTextPending) {
        // A kept text is checked before it is copied, and one in another form is encoded.
        CheckPendingText(false);
        if (!FTextCanonical) {
            DecodePendingText();
        }
    }
    const bool copy = FStoredText && FStoredText->UsableFor(AStream);
    if (!copy && FTextPending) {
        DecodePendingText();
    }
    std::tie(FWrittenTextStart, FWrittenTextEnd) = ReplaceContents(AStream, [&] {
        if (copy) {
            FStoredText->CopyTo(AStream);
        } else {
            EncodeStreamBase64(*FContents, AStream);
        }
    });
}

void TKvStructuredObject::RememberStoredText(const QString& AFileName) {
    if (FWrittenTextStart >= 0 && !FTextMissing && !FTextPending) {
        FStoredText = TStoredText::Open(AFileName, FWrittenTextStart, FWrittenTextEnd);
    }
}

QIODevice& TKvStructuredObject::Contents() const {
    if (FTextPending) {
        // Decoding a kept text changes no value the caller sees, only where the bytes are.
        const_cast<TKvStructuredObject*>(this)->DecodePendingText();
    }
    return *FContents;
}

void TKvStructuredObject::CheckPendingText(bool digest) {
    if (FTextChecked && (!digest || !FTextSha256.isEmpty())) {
        return;
    }
    if (digest) {
        TKvSha256 sha;
        TCountingSink sink;
        FTextCanonical = FStoredText->DecodeTo(sink, &sha);
        FTextSize = sink.Count();
        FTextSha256 = sha.Final();
    } else {
        FTextCanonical = FStoredText->Check(FTextSize);
    }
    FTextChecked = true;
}

void TKvStructuredObject::DecodePendingText() {
    MoveContentsToContentFile();
    FStoredText->DecodeTo(*FContents, nullptr);
    SeekTo(*FContents, 0);
    FTextPending = false;
    // A text in another form than this program writes is never copied as it stands.
    if (FTextChecked && !FTextCanonical) {
        FStoredText.reset();
    }
}

qint64 TKvStructuredObject::TextSize() const {
    if (FTextPending) {
        const_cast<TKvStructuredObject*>(this)->CheckPendingText(true);
        return FTextSize;
    }
    return FContents->size();
}

void TKvStructuredObject::WriteText(QIODevice& destination) const {
    if (FTextMissing) {
        throw EInvalidOperation(QStringLiteral("The document's text was not loaded"));
    }
    if (FTextPending) {
        FStoredText->DecodeTo(destination, nullptr);
        return;
    }
    SeekTo(*FContents, 0);
    CopyStream(*FContents, destination);
    SeekTo(*FContents, 0);
}

QByteArray TKvStructuredObject::TextSha256() {
    if (FTextMissing) {
        throw EInvalidOperation(QStringLiteral("The document's text was not loaded"));
    }
    if (FTextPending) {
        CheckPendingText(true);
    }
    if (FTextSha256.isEmpty()) {
        FTextSha256 = TKvSha256::OfStream(*FContents);
        SeekTo(*FContents, 0);
    }
    return FTextSha256;
}

void TKvStructuredObject::SetContent(QIODevice& AContent) {
    if (&AContent == FContents.get()) {
        return;
    }
    FTextSha256.clear();
    FStoredText.reset();
    FTextMissing = false;
    FTextPending = false;
    Truncate(*FContents, 0);
    if (AContent.size() > kMaxContentInMemory) {
        MoveContentsToContentFile();
    }
    CopyStream(AContent, *FContents);
    SeekTo(*FContents, 0);
}

bool TKvStructuredObject::CheckVersion(const TKvStructuredObjectVersionDistinctionEvent& event,
                                       const QString& version) {
    const TKvStructuredObjectVersionDistinction distinction =
        TKvStructuredObjectVersionHelper::GetVersionDistinction(version, GetSupportedVersion());
    bool canContinue = true;
    if (event) {
        bool handled = false;
        event(*this, distinction, handled, canContinue);
        if (handled) {
            return canContinue;
        }
    }
    if (distinction == TKvStructuredObjectVersionDistinction::ovdHigher) {
        throw EKvESDVersionHigherThanSupported(FormatCode(kVersionHigherThanSupportedCode));
    }
    return true;
}

void TKvStructuredObject::ValidateTexts(bool ANeedSignatures) const {
    FHeader->Validate();
    CheckXmlCharacters(FMetaDataID, QStringLiteral("MetadataID"));
    CheckXmlCharacters(FMetaDataVersion, QStringLiteral("MetadataVersion"));
    FExtAttributes->Validate();
    for (int i = 0; i < FAccessRights->Count(); ++i) {
        CheckXmlCharacters(FAccessRights->Items(i).UserName, QStringLiteral("UserName"));
    }
    for (int i = 0; i < FLinks->Count(); ++i) {
        CheckXmlCharacters(FLinks->Items(i).GlobalID, QStringLiteral("GlobalID"));
    }
    ValidateSections(ANeedSignatures);
}

void TKvStructuredObject::CreateStorage(QIODevice& AStream) {
    // An XML file without an embedded file is parsed as it is.
    const ContentsSection section = LocateContents(AStream);
    std::unique_ptr<QIODevice> xml = section.start >= 0 && section.end >= 0
                                         ? CutESDContent(AStream, nullptr)
                                         : NewMemoryStream(ReadRange(AStream, 0, AStream.size()));
    FStorage = CreateDocumentStorage(*xml);
}

bool TKvStructuredObject::LoadFromFile(const QString& AFileName, bool ADecodeText) {
    // Non-blocking, so that a FIFO put where the document was cannot stop the program.
    const int handle = ::open(Native(AFileName).constData(),
                              O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (handle < 0) {
        RaiseFileError(TKvFileAction::faOpen, AFileName, errno, QStringLiteral("open"));
    }
    struct stat st {};
    if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(handle);
        throw EInOutError(NotRegularFileMessage(AFileName));
    }
    QFile file;
    file.setObjectName(AFileName);
    if (!file.open(handle, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(handle);
        RaiseStreamError(TKvFileAction::faOpen, file);
    }
    try {
        FDecodeTextOnLoad = ADecodeText;
        const auto restore = qScopeGuard([this] { FDecodeTextOnLoad = true; });
        // The load keeps the text of the very file it read; only a stream that is no file
        // needs its name looked up again.
        const bool loaded = LoadFromStream(file);
        if (loaded && !FStoredText) {
            RememberStoredText(AFileName);
        }
        return loaded;
    } catch (const EKvInvalidFileFormat&) {
        throw;
    } catch (const EKvFileSystemError&) {
        // A full disk or an unusable temporary folder says nothing about the document.
        throw;
    } catch (const std::exception& e) {
        throw EKvInvalidFileFormat(FormatCode(kInvalidFileFormatCode, ExceptionMessage(e)));
    }
}

bool TKvStructuredObject::LoadFromStream(QIODevice& AStream) {
    FStorage.reset();
    FTextSha256.clear();
    FStoredText.reset();
    FWrittenTextStart = FWrittenTextEnd = -1;
    FTextMissing = false;
    FTextPending = false;
    FTextChecked = false;
    FTextCanonical = false;
    FTextSize = 0;

    // A regular file is seen before it is read, so that a kept text is known to be the one
    // that was checked.
    auto* file = qobject_cast<QFileDevice*>(&AStream);
    struct stat seen {};
    const bool regularFile = file != nullptr && file->handle() >= 0 &&
                             ::fstat(file->handle(), &seen) == 0 && S_ISREG(seen.st_mode);
    const bool keepText = FDecodeTextOnLoad && FTextOnDemand && regularFile;
    if (keepText) {
        // The content file is made only if the text is ever decoded.
        FContents = NewMemoryStream();
        DeleteContentFile();
    } else {
        MoveContentsToContentFile();
    }
    {
        // One reading of the text decodes it and takes its digest; a text kept on demand is
        // not read here at all.
        TKvSha256 digest;
        TCutText text;
        QIODevice* decoded = FDecodeTextOnLoad && !keepText ? FContents.get() : nullptr;
        std::unique_ptr<QIODevice> xml = CutContents(AStream, decoded, &digest, &text);
        SeekTo(*FContents, 0);
        FStorage = CreateDocumentStorage(*xml);
        FTextMissing = !FDecodeTextOnLoad;
        if (decoded != nullptr) {
            FTextSha256 = digest.Final();
        }
        const QString name =
            file == nullptr ? QString()
                            : file->fileName().isEmpty() ? file->objectName() : file->fileName();
        if (keepText && text.start >= 0) {
            FStoredText = TStoredText::Adopt(name, file->handle(), seen, text.start, text.end);
            if (!FStoredText) {
                RaiseFileError(TKvFileAction::faRead, name, errno, QStringLiteral("dup"));
            }
            FTextPending = true;
        } else if (keepText) {
            // No text: nothing to keep.
            FTextSha256 = digest.Final();
        } else if (text.canonical) {
            // Only a text stored exactly as this program writes it may be copied on saving:
            // the saved file stays byte for byte what an encoding would make.
            FWrittenTextStart = text.start;
            FWrittenTextEnd = text.end;
            if (regularFile) {
                FStoredText = TStoredText::Adopt(name, file->handle(), seen, text.start,
                                                 text.end);
            }
        }
    }

    const QString version = FStorage->ReadString({}, QStringLiteral("Version"), QString());
    if (!CheckVersion(FOnLoad, version)) {
        FStorage.reset();
        return false;
    }
    FVersion = version;
    FMetaDataID = FStorage->ReadString({}, QStringLiteral("MetadataID"), QString());
    FMetaDataVersion = FStorage->ReadString({}, QStringLiteral("MetadataVersion"), QString());

    auto root = FStorage->GetIterator({}, false);
    if (!root->LocateGroup(QStringLiteral("Header"))) {
        throw EKvInvalidFileFormat(FormatCode(kInvalidFileFormatCode));
    }
    FHeader->Load(*root);
    if (root->LocateGroup(QStringLiteral("ExtAttributes"))) {
        FExtAttributes->Load(*root->GetIterator());
    }
    if (root->LocateGroup(QStringLiteral("AccessRights"))) {
        FAccessRights->Load(*root->GetIterator());
    }
    if (root->LocateGroup(QStringLiteral("Links"))) {
        FLinks->Load(*root->GetIterator());
    }

    QString scheme = FStorage->ReadText({}, QStringLiteral("MetadataScheme"));
    scheme.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    scheme.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    scheme.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    FMetaDataScheme = AnsiCodePage::ToString(DecodeBase64(scheme));

    root->First();
    LoadSections(*root);
    return true;
}

bool TKvStructuredObject::SaveToFile(const QString& AFileName, bool ANeedSignatures,
                                     bool ANeedText, TKvFileLock* ALock) {
    const QString target = ResolveSaveTarget(AFileName);
    struct stat targetStat {};
    const bool exists = ::stat(Native(target).constData(), &targetStat) == 0;
    if (!exists && errno != ENOENT) {
        RaiseFileError(TKvFileAction::faOpen, target, errno, QStringLiteral("stat"));
    }
    if (exists && !S_ISREG(targetStat.st_mode)) {
        throw EInOutError(NotRegularFileMessage(target));
    }
    if (!FStorage && exists) {
        QFile existing(target);
        if (!existing.open(QIODevice::ReadOnly)) {
            RaiseStreamError(TKvFileAction::faOpen, existing);
        }
        try {
            CreateStorage(existing);
        } catch (const EKvFileSystemError&) {
            throw;
        } catch (const std::exception& e) {
            // Something else stands there; it is not replaced.
            throw EKvInvalidFileFormat(FormatCode(kInvalidFileFormatCode, ExceptionMessage(e)));
        }
    }
    if (!FStorage) {
        QBuffer empty;
        empty.open(QIODevice::ReadOnly);
        CreateStorage(empty);
    }
    if (!CheckVersion(FOnSave, FVersion)) {
        return false;
    }
    ValidateTexts(ANeedSignatures);

    TKvFileLock lock;
    if (!exists) {
        TNewFile file(target);
        WriteDocument(file.File(), ANeedSignatures, ANeedText);
        lock = file.Commit();
    } else {
        // A file the user may not write is not replaced behind its permissions.
        if (!MayAccess(target, W_OK)) {
            RaiseFileError(TKvFileAction::faWrite, target, errno, QStringLiteral("faccessat"));
        }
        // A writer that loaded the document holds the lock already; anyone else takes it now.
        if (ALock != nullptr && ALock->Covers(target)) {
            lock = std::move(*ALock);
        } else {
            lock = TKvFileLock::Acquire(target);
        }
        try {
            WriteOverExisting(
                target, targetStat, lock,
                [&](QIODevice& stream) { WriteDocument(stream, ANeedSignatures, ANeedText); },
                [&] {
                    // A save in place overwrites the bytes a kept text is read from.
                    if (FTextPending && FStoredText->SameFileAs(targetStat)) {
                        DecodePendingText();
                    }
                });
        } catch (...) {
            if (ALock != nullptr && !ALock->IsHeld() && lock.Covers(target)) {
                *ALock = std::move(lock);
            }
            throw;
        }
    }
    if (ALock != nullptr) {
        *ALock = std::move(lock);
    }
    RememberStoredText(target);
    return true;
}

bool TKvStructuredObject::SaveToStream(QIODevice& AStream, bool ANeedSignatures, bool ANeedText) {
    if (!FStorage) {
        CreateStorage(AStream);
    }
    if (!CheckVersion(FOnSave, FVersion)) {
        return false;
    }
    ValidateTexts(ANeedSignatures);
    if (FTextPending) {
        // The stream may be the very file the text is kept in.
        struct stat target {};
        auto* file = qobject_cast<QFileDevice*>(&AStream);
        if (file == nullptr || file->handle() < 0 || ::fstat(file->handle(), &target) != 0 ||
            FStoredText->SameFileAs(target)) {
            DecodePendingText();
        }
    }
    WriteDocument(AStream, ANeedSignatures, ANeedText);
    return true;
}

void TKvStructuredObject::WriteDocument(QIODevice& AStream, bool ANeedSignatures, bool ANeedText) {
    FWrittenTextStart = FWrittenTextEnd = -1;
    FVersion = GetSupportedVersion();
    FStorage->WriteString({}, QStringLiteral("Version"), FVersion);
    FStorage->WriteString({}, QStringLiteral("MetadataID"), FMetaDataID);
    FStorage->WriteString({}, QStringLiteral("MetadataVersion"), FMetaDataVersion);

    auto root = FStorage->GetIterator({}, false);
    if (!root->LocateGroup(QStringLiteral("Header"))) {
        root->AddGroup(QStringLiteral("Header"));
    }
    FHeader->Save(*root);

    auto replaceGroup = [&root](const QString& name) {
        root->First();
        while (!root->Eof()) {
            if (root->GetGroupName() == name) {
                root->DeleteGroup();
            } else {
                root->Next();
            }
        }
        root->AddGroup(name);
    };
    replaceGroup(QStringLiteral("ExtAttributes"));
    FExtAttributes->Save(*root->GetIterator());
    replaceGroup(QStringLiteral("AccessRights"));
    FAccessRights->Save(*root->GetIterator());
    replaceGroup(QStringLiteral("Links"));
    FLinks->Save(*root->GetIterator());

    if (ANeedText) {
        FStorage->WriteText({}, QStringLiteral("Contents"), QString());
    }
    FStorage->WriteText({}, QStringLiteral("MetadataScheme"),
                        EncodeBase64(AnsiCodePage::FromString(FMetaDataScheme)));
    root->First();
    SaveSections(*root, ANeedSignatures);

    Truncate(AStream, 0);
    FStorage->SaveToStream(AStream, QString());
    if (ANeedText) {
        ContentsSection section = LocateContents(AStream);
        if (section.start < 0 || section.end < 0) {
            // The file's own encoding writes the tags as other bytes (UTF-16, UTF-7 ...), so
            // the embedded file would have no place: such a document is written in UTF-8.
            Truncate(AStream, 0);
            FStorage->SaveToStream(AStream, kEncoding);
            section = LocateContents(AStream);
            if (section.start < 0 || section.end < 0) {
                throw EInOutError(QStringLiteral("The document has no place for its text"));
            }
        }
        // Readers find the text by the bytes of its tags alone. Tags that frame anything but
        // the empty section just written belong to something else, and the file would not
        // load as it was meant.
        const QByteArray emptySection = kCDataOpen + kCDataClose;
        if (section.end - section.start != emptySection.size() ||
            ReadRange(AStream, section.start, section.end) != emptySection) {
            throw EKvInvalidInputStream(
                QStringLiteral("The document's text cannot be written: the tags of its section "
                               "also stand elsewhere in the document"));
        }
        PasteText(AStream);
        const ContentsSection written = LocateContents(AStream);
        if (written.start != FWrittenTextStart - kCDataOpen.size() ||
            written.end != FWrittenTextEnd + kCDataClose.size()) {
            FWrittenTextStart = FWrittenTextEnd = -1;
            throw EKvInvalidInputStream(
                QStringLiteral("The document's text cannot be written: its section is not "
                               "found where it was written"));
        }
    }
}

QString TKvStructuredObject::AsString() {
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    SaveToStream(buffer, true, true);
    return QString::fromUtf8(buffer.data());
}

QString TKvStructuredObject::AsFile() {
    const QString name =
        GetPrefixedTempFileName(QStringLiteral("WorkflowProc"), QStringLiteral(".esd"));
    auto file = CreatePrivateFile(name);
    SaveToStream(*file, true, true);
    return name;
}

}  // namespace Kv

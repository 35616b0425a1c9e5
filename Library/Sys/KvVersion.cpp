/*
 * Finds the program's configuration folders and executable, and derives version values either from
 * a VersionInfo.cfg beside the executable or from a note embedded in the executable's ELF image.
 * ReadVersionBlock reads the ELF header and section header table to find one named note section,
 * FindVersionNote walks the notes inside it, and TKvFileVersionInfo::SetFilename turns the note's
 * Key=Value lines into its fields. ComputeProgramVersion tries the configuration file first and
 * falls back to the executable's note, and ProgramVersion keeps that result for the running
 * program from its first call on. Every read of the executable goes through ReadAt, which bounds
 * offsets and sizes against the file.
 */
#include "KvVersion.h"

#include "KvEncryptionFile.h"
#include "KvExceptions.h"
#include "KvFileErrors.h"
#include "KvStackTrace.h"
#include "KvXmlParser.h"

#include <libxml/tree.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <optional>

namespace Kv {

namespace {

// Appended to both the user's and the shared base folder, so both configuration locations have the
// same relative layout.
const QString kConfigurationSubfolder = QStringLiteral("Hestranworks/Tarnevolde/");

// Adds '/' only when it is missing, so callers can append a file name directly; an empty folder
// becomes "/".
QString WithTrailingSlash(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// mkdir -p that reports the failing system call's own error, as callers show it as it is.
void ForceFolders(const QString& folder) {
    // cleanPath drops a trailing '/' and doubled separators, so each component is visited once
    // below; encodeName gives the bytes that stat and mkdir expect.
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    // Visits each prefix that ends just before a '/', and then the whole path: for "/a/b" it
    // checks "/a", then "/a/b". The root alone is never tried because i starts at 1.
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path.at(i) != '/') {
            continue;
        }
        const QByteArray part = path.left(i);
        struct stat st {};
        // An existing component is accepted only when it is a folder; anything else is reported
        // with ENOTDIR.
        if (::stat(part.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                throw EOSError(FileErrorMessage(TKvFileAction::faCreateFolder,
                                                QFile::decodeName(part), ENOTDIR));
            }
            continue;
        }
        // EEXIST is tolerated, so a folder that appears between the stat and the mkdir does not
        // fail. The 0777 mode is still reduced by the process umask.
        if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST) {
            throw EOSError(
                FileErrorMessage(TKvFileAction::faCreateFolder, QFile::decodeName(part), errno));
        }
    }
}

// Where our build puts an executable's version block.
constexpr char kVersionNoteSection[] = ".note.velumix.version";
// Compared with the note's name including its terminating NUL, because sizeof counts it.
constexpr char kVersionNoteOwner[] = "Velumix";
constexpr quint32 kVersionNoteType = 1;
// Far above any real section table or block; bounds what a damaged file can make us read.
constexpr qint64 kMaxReadSize = 16 * 1024 * 1024;

// Replaces any entry that is missing or empty in a version block. Translation is the one entry
// that never gets it.
const QString kNotAvailable = QStringLiteral("n/a");

// Result of ReadVersionBlock. Damaged means an ELF file whose headers or note cannot be read, and
// SetFilename turns it into an exception. Not Damaged with empty Text covers non-ELF files and ELF
// files without the section.
struct TVersionBlock {
    bool Damaged = false;
    QByteArray Text;  // empty: the file has no block
};

// Reads exactly size bytes at offset, or nothing. Sizes over kMaxReadSize and ranges past the end
// of the file fail before seeking, and testing size against fileSize - offset cannot wrap around
// the way offset + size could with values from a damaged header.
std::optional<QByteArray> ReadAt(QFile& file, quint64 offset, quint64 size) {
    if (size > static_cast<quint64>(kMaxReadSize) || offset > static_cast<quint64>(file.size()) ||
        size > static_cast<quint64>(file.size()) - offset ||
        !file.seek(static_cast<qint64>(offset))) {
        return std::nullopt;
    }
    QByteArray bytes = file.read(static_cast<qint64>(size));
    // A short read counts as failure, so callers always get the whole range.
    if (bytes.size() != static_cast<qsizetype>(size)) {
        return std::nullopt;
    }
    return bytes;
}

// Decodes a little-endian integer of the given width. A field that does not fit inside bytes reads
// as 0 rather than failing.
quint64 ReadLE(const QByteArray& bytes, qsizetype offset, int width) {
    if (offset < 0 || offset + width > bytes.size()) {
        return 0;
    }
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData()) + offset;
    switch (width) {
        case 2:
            return qFromLittleEndian<quint16>(data);
        case 4:
            return qFromLittleEndian<quint32>(data);
        default:
            return qFromLittleEndian<quint64>(data);
    }
}

// The text of our note in a note section; empty when the section holds none.
std::optional<QByteArray> FindVersionNote(const QByteArray& section) {
    qsizetype offset = 0;
    // Rounds up to a multiple of 4, since note names and descriptions are padded to that: 8 stays
    // 8, and 9 becomes 12.
    const auto align = [](quint64 n) { return (n + 3) & ~quint64(3); };
    // Each note starts with a 12-byte header of name size, description size and type; trailing
    // bytes too short for a header are ignored.
    while (offset + 12 <= section.size()) {
        const quint64 nameSize = ReadLE(section, offset, 4);
        const quint64 descSize = ReadLE(section, offset + 4, 4);
        const quint64 type = ReadLE(section, offset + 8, 4);
        const quint64 nameStart = static_cast<quint64>(offset) + 12;
        const quint64 descStart = nameStart + align(nameSize);
        // A description that reaches past the section yields nullopt, which the caller treats as a
        // damaged block. The subtraction keeps a huge descSize from wrapping around.
        if (descStart > static_cast<quint64>(section.size()) ||
            descSize > static_cast<quint64>(section.size()) - descStart) {
            return std::nullopt;
        }
        const QByteArray name =
            section.mid(static_cast<qsizetype>(nameStart), static_cast<qsizetype>(nameSize));
        // Both the type and the exact name, NUL included, must match; other notes in the same
        // section are skipped.
        if (type == kVersionNoteType &&
            name == QByteArray(kVersionNoteOwner, sizeof(kVersionNoteOwner))) {
            QByteArray desc =
                section.mid(static_cast<qsizetype>(descStart), static_cast<qsizetype>(descSize));
            // The text ends at the first NUL, so padding zeros and anything after a terminator are
            // not part of it.
            const qsizetype end = desc.indexOf('\0');
            return end < 0 ? desc : desc.left(end);
        }
        // Moves past the padded description to the next note header.
        offset = static_cast<qsizetype>(descStart + align(descSize));
    }
    // Returns empty rather than nullopt: a well-formed section without the note is not damage, and
    // SetFilename treats it as no block.
    return QByteArray();
}

// Finds the version note of an ELF file by its section name.
TVersionBlock ReadVersionBlock(QFile& file) {
    // The first 64 bytes hold the whole ELF header of either class. A file shorter than that, one
    // not starting with the ELF magic, or one that is not little-endian (byte 5 not 1) is treated
    // as having no block.
    const std::optional<QByteArray> ident = ReadAt(file, 0, 64);
    if (!ident ||
        !ident->startsWith("\x7F"
                           "ELF") ||
        ident->at(5) != 1) {
        return {};
    }
    // Byte 4 is the ELF class, 2 for 64-bit and 1 for 32-bit; the header and section field offsets
    // below differ between the two.
    const bool is64 = ident->at(4) == 2;
    if (!is64 && ident->at(4) != 1) {
        return {};
    }
    // Reads the section header table offset, entry size, entry count and the index of the
    // section-name string table, each at its class's position in the ELF header.
    const quint64 sectionsOffset = is64 ? ReadLE(*ident, 0x28, 8) : ReadLE(*ident, 0x20, 4);
    const quint64 entrySize = ReadLE(*ident, is64 ? 0x3A : 0x2E, 2);
    const quint64 count = ReadLE(*ident, is64 ? 0x3C : 0x30, 2);
    const quint64 namesIndex = ReadLE(*ident, is64 ? 0x3E : 0x32, 2);
    // An ELF file without section headers is a normal file with no block, not damage.
    if (sectionsOffset == 0 || count == 0) {
        return {};
    }
    const quint64 minEntry = is64 ? 0x28 : 0x18;
    TVersionBlock damaged{true, {}};
    // minEntry covers the last field read from each entry: the size ends at 0x28 in 64-bit entries
    // and at 0x18 in 32-bit ones. A names index outside the table is damage.
    if (entrySize < minEntry || namesIndex >= count) {
        return damaged;
    }
    // entrySize and count are both 16-bit, so their product cannot overflow; ReadAt still rejects
    // tables over kMaxReadSize or past the end of the file.
    const std::optional<QByteArray> table = ReadAt(file, sectionsOffset, entrySize * count);
    if (!table) {
        return damaged;
    }
    // Reads one section header's name offset, file offset and size; ReadLE's bounds check turns
    // fields past the table into 0.
    const auto entry = [&](quint64 index, quint64& name, quint64& offset, quint64& size) {
        const auto base = static_cast<qsizetype>(index * entrySize);
        name = ReadLE(*table, base, 4);
        offset = is64 ? ReadLE(*table, base + 0x18, 8) : ReadLE(*table, base + 0x10, 4);
        size = is64 ? ReadLE(*table, base + 0x20, 8) : ReadLE(*table, base + 0x14, 4);
    };
    quint64 name = 0;
    quint64 offset = 0;
    quint64 size = 0;
    // The section-name string table is itself a section, and each header's name field is an offset
    // into its contents.
    entry(namesIndex, name, offset, size);
    const std::optional<QByteArray> names = ReadAt(file, offset, size);
    if (!names) {
        return damaged;
    }
    for (quint64 i = 0; i < count; ++i) {
        entry(i, name, offset, size);
        // A name offset outside the string table is skipped rather than treated as damage.
        if (name >= static_cast<quint64>(names->size())) {
            continue;
        }
        const char* sectionName = names->constData() + name;
        // qstrnlen is bounded by the bytes left in the table, so an unterminated last name is not
        // read past. The length must match exactly, so a longer name with the same prefix does not
        // match.
        const auto left = static_cast<std::size_t>(names->size() - static_cast<qsizetype>(name));
        if (qstrnlen(sectionName, left) != sizeof(kVersionNoteSection) - 1 ||
            std::memcmp(sectionName, kVersionNoteSection, sizeof(kVersionNoteSection) - 1) != 0) {
            continue;
        }
        // The first section with the right name decides. An unreadable section or malformed note
        // damages the whole block, and a section without the note gives empty Text, meaning no
        // block.
        const std::optional<QByteArray> section = ReadAt(file, offset, size);
        const std::optional<QByteArray> note = section ? FindVersionNote(*section) : std::nullopt;
        if (!note) {
            return damaged;
        }
        return {false, *note};
    }
    // No section has the name: not damaged, and no block.
    return {};
}

TKvProgramVersion VersionFromExecutable(const QString& executableFileName,
                                        const QString& updateMark) {
    // Throws when the executable is missing or its block is damaged; ProgramVersion catches that.
    const TKvFileVersionInfo info(executableFileName);
    TKvProgramVersion version;
    version.SystemFullVersion = info.FileVersion();
    version.SystemProductVersion = info.ProductVersion();
    // Example: ProductVersion "5.2.1" gives "5.2". A missing ProductVersion reads "n/a", which has
    // no '.', so this field is empty.
    version.SystemMajorMinorVersion = CutLastVersionPart(info.ProductVersion());
    version.SystemUpdateMark = updateMark;
    return version;
}

TKvProgramVersion VersionFromConfiguration(const QString& executableFileName) {
    const QString fileName = QStringLiteral("VersionInfo.cfg");
    // The file must sit beside the executable: /opt/app/bin/prog looks for
    // /opt/app/bin/VersionInfo.cfg.
    const QString path = WithTrailingSlash(QFileInfo(executableFileName).absolutePath()) + fileName;
    if (!QFileInfo::exists(path)) {
        throw EKvFileVersionError(
            QStringLiteral("There are no system files \"%1\". Call the Administrator.")
                .arg(fileName));
    }
    // ReadProtectedFile and ParseXmlBytes may throw as well; ComputeProgramVersion treats any of
    // these like a missing file.
    const TXmlDocPtr doc = ParseXmlBytes(ReadProtectedFile(path));
    // Returns the first direct element child with the given name, or null. A null parent gives
    // null, so lookups can chain without checks.
    const auto child = [](xmlNode* parent, const char* name) -> xmlNode* {
        for (xmlNode* node = parent ? parent->children : nullptr; node; node = node->next) {
            if (node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST name)) {
                return node;
            }
        }
        return nullptr;
    };
    xmlNode* root = xmlDocGetRootElement(doc.get());
    // Only a Settings root is accepted; any other root leaves versions null, which makes every
    // attribute missing.
    xmlNode* versions =
        root && xmlStrEqual(root->name, BAD_CAST "Settings") ? child(root, "Versions") : nullptr;
    // An absent attribute is nullopt, distinct from a present empty one. The unique_ptr frees
    // xmlGetProp's copy after conversion.
    const auto attribute = [versions](const char* name) -> std::optional<QString> {
        if (!versions || !xmlHasProp(versions, BAD_CAST name)) {
            return std::nullopt;
        }
        std::unique_ptr<xmlChar, void (*)(void*)> value(xmlGetProp(versions, BAD_CAST name),
                                                        xmlFree);
        return XmlToString(value.get());
    };
    const std::optional<QString> productVersion = attribute("ProductVersion");
    if (!productVersion) {
        throw EKvFileVersionError(QStringLiteral("Localization settings file \"%1\" corrupted. "
                                                 "Check accuracy of the file.")
                                      .arg(fileName));
    }
    TKvProgramVersion version;
    version.SystemFullVersion = *productVersion;
    // UpdateMark is optional and reads empty when absent.
    version.SystemUpdateMark = attribute("UpdateMark").value_or(QString());
    version.SystemProductVersion = CutLastVersionPart(version.SystemFullVersion);
    version.SystemMajorMinorVersion = CutLastVersionPart(version.SystemProductVersion);
    return version;
}

}  // namespace

QString UserConfigurationFolder() {
    // writableLocation returns an empty string when it cannot determine the location; the
    // home-based path is used instead.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        base = QDir::homePath() + QStringLiteral("/.local/share");
    }
    const QString folder = WithTrailingSlash(base) + kConfigurationSubfolder;
    // Created on every call, so callers can write into the folder directly; EOSError from
    // ForceFolders propagates.
    ForceFolders(folder);
    return folder;
}

QString CommonConfigurationFolder() {
    // Only the first entry of the colon-separated list is used: "/etc/xdg:/usr/etc" gives
    // "/etc/xdg".
    QString first = qEnvironmentVariable("XDG_CONFIG_DIRS").section(QLatin1Char(':'), 0, 0);
    if (first.isEmpty()) {
        first = QStringLiteral("/etc/xdg");
    }
    const QString folder = WithTrailingSlash(first) + kConfigurationSubfolder;
    // The shared folder is only read, never created; without it, the user's own folder is used,
    // and that one is created.
    if (QFileInfo(folder).isDir()) {
        return folder;
    }
    return UserConfigurationFolder();
}

QString ExecutableFileName() {
    char buffer[4096];
    // readlink does not terminate the buffer, so the returned length bounds the name. On -1 or an
    // empty result, Qt's application path is used instead.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length > 0) {
        return QFile::decodeName(QByteArray(buffer, length));
    }
    return QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
}

QString ExecutableFolder() {
    return WithTrailingSlash(QFileInfo(ExecutableFileName()).absolutePath());
}

TKvFileVersionInfo::TKvFileVersionInfo(const QString& fileName) {
    SetFilename(fileName);
}

TKvFileVersionInfo TKvFileVersionInfo::CreateForSelf() {
    return TKvFileVersionInfo(ExecutableFileName());
}

// Resets every field before reading, so values from an earlier file never survive and a file
// without a block leaves every field but Filename empty. On a throw, the reset fields and the new
// Filename remain.
void TKvFileVersionInfo::SetFilename(const QString& fileName) {
    *this = TKvFileVersionInfo();
    FFilename = fileName;
    QFile file(fileName);
    // A folder or an unreadable file fails here with EInOutError, before ReadVersionBlock sees it.
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly)) {
        throw EInOutError(QStringLiteral("File %1 not found or damaged.").arg(fileName));
    }
    const TVersionBlock block = ReadVersionBlock(file);
    if (block.Damaged) {
        throw Exception(QStringLiteral("Cannot retrieve Version Information for ") + fileName);
    }
    if (block.Text.isEmpty()) {
        return;
    }
    QHash<QString, QString> entries;
    // Each line is Key=Value, and the key ends at the first '=': "A=b=c" stores "b=c" under A.
    // Lines without '=' or with an empty key are skipped, and a repeated key keeps its last value.
    for (const QByteArray& line : block.Text.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0) {
            entries.insert(QString::fromUtf8(line.left(equals)),
                           QString::fromUtf8(line.mid(equals + 1)));
        }
    }
    // Translation stays empty when missing, unlike the entries below, and is upper-cased:
    // "00ab00cd" becomes "00AB00CD".
    FLanguageInfo = entries.value(QStringLiteral("Translation")).toUpper();
    const auto value = [&entries](const char* key) {
        const QString text = entries.value(QString::fromLatin1(key));
        return text.isEmpty() ? kNotAvailable : text;
    };
    FCompanyName = value("CompanyName");
    FFileDescription = value("FileDescription");
    FFileVersion = value("FileVersion");
    FInternalName = value("InternalName");
    FLegalCopyright = value("LegalCopyright");
    FOriginalFilename = value("OriginalFilename");
    FProductName = value("ProductName");
    FProductVersion = value("ProductVersion");
    FComments = value("Comments");
}

QString CutLastVersionPart(const QString& version) {
    // Example: "5.2.1" gives "5.2", while "5" and "n/a" give empty.
    const qsizetype dot = version.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : version.left(dot);
}

TKvProgramVersion ComputeProgramVersion(const QString& executableFileName) {
    // Executables whose file name starts with "SP", in any case, skip VersionInfo.cfg and always
    // use their own block.
    if (!QFileInfo(executableFileName)
             .fileName()
             .startsWith(QLatin1String("SP"), Qt::CaseInsensitive)) {
        try {
            return VersionFromConfiguration(executableFileName);
        } catch (const std::exception&) {
            // A missing or damaged VersionInfo.cfg leaves the executable's own version.
            StackTrace::DiscardLast();
        }
    }
    // Errors from reading the executable's block propagate from here.
    return VersionFromExecutable(executableFileName, QString());
}

const TKvProgramVersion& ProgramVersion() {
    // A function-local static, so it is initialised once even with concurrent first calls. Any
    // failure yields a version with all fields empty instead of an exception, and that result is
    // kept for the life of the process.
    static const TKvProgramVersion version = [] {
        try {
            return ComputeProgramVersion(ExecutableFileName());
        } catch (const std::exception&) {
            StackTrace::DiscardLast();
            return TKvProgramVersion();
        }
    }();
    return version;
}

}  // namespace Kv

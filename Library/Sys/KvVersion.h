#pragma once

// Where the framework keeps its configuration, the running executable, the version block of
// an executable and the program's own version values.

#include "KvExceptions.h"

#include <QString>

namespace Kv {

// VersionInfo.cfg missing or damaged.
KV_DECLARE_EXCEPTION(EKvFileVersionError, Exception);

// The user's configuration folder (the user's data folder, then Hestranworks/Tarnevolde/),
// created with its missing parents when asked for; ends with "/". Raises EOSError when it
// cannot be created.
QString UserConfigurationFolder();

// The configuration folder shared by every user (the first system configuration folder, then
// Hestranworks/Tarnevolde/), where an administrator puts log settings and localization files.
// A system folder is never created: when it does not exist the user's folder stands in.
// Ends with "/".
QString CommonConfigurationFolder();

// The full path of the running executable.
QString ExecutableFileName();
// The running executable's folder, ending with "/".
QString ExecutableFolder();

// The version block of an executable: the entries that our build embeds into each of our
// executables (an ELF note). A file without a block has empty fields; an entry missing from a
// block reads "n/a".
class TKvFileVersionInfo {
public:
    TKvFileVersionInfo() = default;
    explicit TKvFileVersionInfo(const QString& fileName);
    // The version information of the running executable.
    static TKvFileVersionInfo CreateForSelf();

    // Reads the file's version block. Raises EInOutError when the file does not exist and
    // Exception when its block is damaged.
    void SetFilename(const QString& fileName);

    const QString& Filename() const { return FFilename; }
    const QString& FileVersion() const { return FFileVersion; }
    const QString& FileDescription() const { return FFileDescription; }
    const QString& InternalName() const { return FInternalName; }
    const QString& OriginalFilename() const { return FOriginalFilename; }
    const QString& CompanyName() const { return FCompanyName; }
    const QString& ProductVersion() const { return FProductVersion; }
    const QString& ProductName() const { return FProductName; }
    const QString& LegalCopyright() const { return FLegalCopyright; }
    // Eight hexadecimal digits: the language identifier, then the code page.
    const QString& LanguageInfo() const { return FLanguageInfo; }
    const QString& Comments() const { return FComments; }

private:
    QString FFilename;
    QString FFileVersion;
    QString FFileDescription;
    QString FInternalName;
    QString FOriginalFilename;
    QString FCompanyName;
    QString FProductVersion;
    QString FProductName;
    QString FLegalCopyright;
    QString FLanguageInfo;
    QString FComments;
};

// The program's version values, computed once.
struct TKvProgramVersion {
    QString SystemFullVersion;
    QString SystemProductVersion;
    QString SystemMajorMinorVersion;
    QString SystemUpdateMark;
};

// The running program's version values: from VersionInfo.cfg beside the executable, or from
// the executable's version block when that file is missing or damaged, or when the
// executable's name begins with "SP".
const TKvProgramVersion& ProgramVersion();
// The same rule for an executable given by name.
TKvProgramVersion ComputeProgramVersion(const QString& executableFileName);

// The text before the last "."; empty when there is none.
QString CutLastVersionPart(const QString& version);

}  // namespace Kv

/*
 * Turns a structured object's stored signature text back into the signed data, chosen by the
 * object's format version. Versions compare with "2.0" by major and minor number: lower ones use
 * the Esd1 helper, which returns the text unchanged; the rest use the Esd2 helper, which decodes
 * base64 and reads the bytes in the ANSI code page.
 */
#include "KvStructuredObjectVersionHelper.h"

#include "KvAnsiCodePage.h"
#include "KvCoding.h"
#include "KvExceptions.h"

namespace Kv {

namespace {

struct MajorMinor {
    int major;
    int minor;
};

// The error names the whole version text, not the failing part.
int VersionPart(const QString& part, const QString& version) {
    bool ok = false;
    const int value = part.toInt(&ok, 10);
    if (!ok) {
        throw EConvertError(QStringLiteral("'%1' is not a valid version").arg(version));
    }
    return value;
}

// Splits at the first dot, so "1.10" gives 1 and 10 and ranks above "1.9". A version with no dot
// or a second dot leaves a minor that fails to parse and raises EConvertError.
MajorMinor SplitVersion(const QString& version) {
    const qsizetype dot = version.indexOf(QLatin1Char('.'));
    const QString major = dot < 0 ? version : version.left(dot);
    const QString minor = dot < 0 ? QString() : version.mid(dot + 1);
    return {VersionPart(major, version), VersionPart(minor, version)};
}

}  // namespace

TKvStructuredObjectVersionDistinction TKvStructuredObjectVersionHelper::GetVersionDistinction(
    const QString& AVersion, const QString& ASupportedVersion) {
    // Equal texts give ovdNo before any parsing. "2.00" against "2.0" differs as text and compares
    // as ovdOlder.
    if (AVersion == ASupportedVersion) {
        return TKvStructuredObjectVersionDistinction::ovdNo;
    }
    const MajorMinor file = SplitVersion(AVersion);
    const MajorMinor supported = SplitVersion(ASupportedVersion);
    if (file.major > supported.major ||
        (file.major == supported.major && file.minor > supported.minor)) {
        return TKvStructuredObjectVersionDistinction::ovdHigher;
    }
    return TKvStructuredObjectVersionDistinction::ovdOlder;
}

const TKvStructuredObjectVersionHelper& TKvStructuredObjectVersionHelper::GetVersionHelper(
    const QString& AVersion) {
    static const TKvEsd1StructuredObjectVersionHelper esd1;
    static const TKvEsd2StructuredObjectVersionHelper esd2;
    // Only versions below 2.0 use esd1. Version 2.0 and every higher one use esd2.
    if (GetVersionDistinction(AVersion, QStringLiteral("2.0")) ==
        TKvStructuredObjectVersionDistinction::ovdOlder) {
        return esd1;
    }
    return esd2;
}

QString TKvStructuredObjectVersionHelper::GetSignatureContents(const QString& AVersion,
                                                               const QString& AData) {
    return GetVersionHelper(AVersion).GetSignatureData(AData);
}

QString TKvEsd1StructuredObjectVersionHelper::GetSignatureData(const QString& AStoredText) const {
    return AStoredText;
}

QString TKvEsd2StructuredObjectVersionHelper::GetSignatureData(const QString& AStoredText) const {
    return AnsiCodePage::ToString(DecodeBase64(AStoredText));
}

}  // namespace Kv

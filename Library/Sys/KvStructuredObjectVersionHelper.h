#pragma once

// Format versions of structured documents: how a file's version compares with the one this
// program writes, and how a stored signature value is read in files of each version.

#include <QString>

#include <cstdint>

namespace Kv {

enum class TKvStructuredObjectVersionDistinction : std::uint8_t {
    ovdOlder = 0,
    ovdNo = 1,
    ovdHigher = 2
};

// Turns the stored text of a signature value into the value itself.
class TKvStructuredObjectVersionHelper {
public:
    virtual ~TKvStructuredObjectVersionHelper() = default;

    // ovdNo for the same text; otherwise compares "major.minor" as decimal numbers. A version
    // without both parts raises EConvertError, so "2" and "" are no versions; "2.00" counts
    // as older than "2.0".
    static TKvStructuredObjectVersionDistinction GetVersionDistinction(
        const QString& AVersion, const QString& ASupportedVersion);
    // The helper for files of the version: Esd2 from "2.0" on, Esd1 below.
    static const TKvStructuredObjectVersionHelper& GetVersionHelper(const QString& AVersion);
    static QString GetSignatureContents(const QString& AVersion, const QString& AData);

    virtual QString GetSignatureData(const QString& AStoredText) const = 0;
};

// Files before 2.0 keep the signature value as it is.
class TKvEsd1StructuredObjectVersionHelper : public TKvStructuredObjectVersionHelper {
public:
    QString GetSignatureData(const QString& AStoredText) const override;
};

// Files from 2.0 on keep the base64 of the value's bytes in the system ANSI code page.
class TKvEsd2StructuredObjectVersionHelper : public TKvStructuredObjectVersionHelper {
public:
    QString GetSignatureData(const QString& AStoredText) const override;
};

}  // namespace Kv

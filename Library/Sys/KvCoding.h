#pragma once

// Value codecs shared by the document model: the Boolean texts, the check for characters that
// XML values cannot carry, base64 (RFC 4648 alphabet and padding, never a line break) in whole
// and streaming forms, and values marked as carrying base64.

#include "KvDebugConst.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

namespace Kv {

class TKvSha256;

// A text meant for an XML value holds a character that XML cannot carry.
KV_DECLARE_EXCEPTION(EKvRestrictedCharacterInString, EKvCustomException);

// A value beginning with this marker carries base64 after it.
inline constexpr char16_t kBase64Marker[] = u"{5314B05F-CF9F-4F66-99EC-24992A5FB114}";

// The streaming forms work chunk by chunk so that embedded files of any size pass through
// bounded memory; chunks of about a megabyte keep the per-call cost out of the way, and the
// encoder's size, a multiple of 3, keeps its chunks on base64 group boundaries.
inline constexpr qint64 kEncodeChunkBytes = 768 * 1024;
inline constexpr qint64 kDecodeChunkChars = 1024 * 1024;

QString BoolToXmlStr(bool value);
// Accepts exactly "true"/"True" and "false"/"False".
bool TryXmlStrToBool(const QString& text, bool& value);

// False for a text holding what an XML document cannot carry: a character below U+0020 other
// than tab, line feed and carriage return, U+FFFE, U+FFFF, or half of a surrogate pair.
bool IsXmlText(QStringView text);
// EKvRestrictedCharacterInString for the field `name`: 'Attribute "name" contains invalid
// characters.'
[[noreturn]] void RaiseRestrictedCharacter(const QString& name);
// Raises EKvRestrictedCharacterInString naming `name` when the text is not IsXmlText.
void CheckXmlCharacters(const QString& text, const QString& name);

// The base64 of the stream from its current position to its end.
QString EncodeBase64(QIODevice& stream);
QString EncodeBase64(const QByteArray& bytes);
// The source from its first byte, encoded and appended to the destination as single bytes.
void EncodeStreamBase64(QIODevice& source, QIODevice& destination);

// Decodes the whole text into the destination. Line breaks and blanks between characters are
// passed over; anything else outside the alphabet, misplaced padding or an incomplete last
// group raises EConvertError rather than yielding wrong bytes.
void DecodeBase64(const QString& text, QIODevice& destination);
QByteArray DecodeBase64(const QString& text);
// Decodes `count` characters read from the source's current position into the destination,
// and into `digest` when given. A source that ends before `count` characters raises
// EInOutError. True when the characters are exactly what EncodeStreamBase64 writes for the
// decoded bytes, so that a copy of them is as good as a new encoding.
bool DecodeStreamBase64(QIODevice& source, QIODevice& destination, qint64 count,
                        TKvSha256* digest = nullptr);
// Checks `count` characters as DecodeStreamBase64 would decode them, with the same errors and
// answer, without decoding them; `decodedSize`, when given, receives the size they decode to.
bool CheckStreamBase64(QIODevice& source, qint64 count, qint64* decodedSize = nullptr);

// A value that begins with the base64 marker gives the decoded bytes read in the system ANSI
// code page; any other value is returned unchanged.
QString DecodeMarkedValue(const QString& text);

// The whole stream from its first byte, one character per byte in the system ANSI code page.
QString StreamToString(QIODevice& stream);

}  // namespace Kv

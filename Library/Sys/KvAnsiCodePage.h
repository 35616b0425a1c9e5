#pragma once

// The system's single-byte ANSI code page: windows-1251 exactly as Windows maps it. Every
// byte is one character and comes back as the same byte (0x98 is U+0098), so any binary file
// survives bytes -> text -> bytes; a character outside the page becomes '?'.
// The conversions carry whole embedded files, so they run over tables without allocating
// per character.

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace Kv::AnsiCodePage {

// The character of one byte.
char16_t ToChar(unsigned char byte) noexcept;
// The byte of one character; '?' for a character outside the page.
unsigned char ToByte(char16_t ch) noexcept;

// Bulk forms: `out` has room for `count` units.
void DecodeTo(const char* bytes, std::size_t count, char16_t* out) noexcept;
void EncodeTo(const char16_t* chars, std::size_t count, char* out) noexcept;

QString ToString(const QByteArray& bytes);
QByteArray FromString(const QString& text);

}  // namespace Kv::AnsiCodePage

/*
 * Converts between the single-byte ANSI code page and UTF-16 through two lookup tables. The decode
 * table of 256 entries is built at compile time from three byte ranges: ASCII as is, the
 * upper-half table, and a run of consecutive letters. The encode table is indexed by UTF-16 unit
 * below kReverseLimit and is filled from the decode table, with '?' in every slot that no byte
 * reaches. The single-unit and bulk functions read these tables only. ToString and FromString
 * allocate their result once at the input's length and convert into it in place, one unit per
 * byte.
 */
#include "KvAnsiCodePage.h"

#include <array>

namespace Kv::AnsiCodePage {

namespace {

// Bytes 0x80..0xBF; 0x00..0x7F are ASCII and 0xC0..0xFF are U+0410..U+044F in order.
constexpr std::array<char16_t, 64> kUpperHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// The three loops cover 0x00 through 0xFF with no gap, so each byte gets exactly one character.
constexpr std::array<char16_t, 256> MakeDecodeTable() {
    std::array<char16_t, 256> table{};
    for (int b = 0; b < 0x80; ++b) {
        table[b] = static_cast<char16_t>(b);
    }
    for (int b = 0x80; b < 0xC0; ++b) {
        table[b] = kUpperHalf[b - 0x80];
    }
    for (int b = 0xC0; b < 0x100; ++b) {
        // For example, byte 0xC5 gives 0x0410 + 5 = U+0415.
        table[b] = static_cast<char16_t>(0x0410 + (b - 0xC0));
    }
    return table;
}

constexpr std::array<char16_t, 256> kDecode = MakeDecodeTable();

// Every character of the page lies below U+2200, so one 8 KiB reverse table covers it.
constexpr char16_t kReverseLimit = 0x2200;

struct EncodeTable {
    std::array<unsigned char, kReverseLimit> bytes{};
};

// Every slot starts as '?', and then each byte writes itself at its character's slot. If two bytes
// shared a character, the higher byte would win.
constexpr EncodeTable MakeEncodeTable() {
    EncodeTable t;
    for (auto& b : t.bytes) {
        b = '?';
    }
    for (int b = 0; b < 256; ++b) {
        const char16_t ch = kDecode[b];
        // This check keeps the index inside the table for any character at or above the limit.
        if (ch < kReverseLimit) {
            t.bytes[ch] = static_cast<unsigned char>(b);
        }
    }
    return t;
}

const EncodeTable kEncode = MakeEncodeTable();

}  // namespace

char16_t ToChar(unsigned char byte) noexcept {
    return kDecode[byte];
}

unsigned char ToByte(char16_t ch) noexcept {
    // Below 0x80 the character and the byte are the same value, so the table is not needed.
    if (ch < 0x80) {
        return static_cast<unsigned char>(ch);
    }
    if (ch < kReverseLimit) {
        return kEncode.bytes[ch];
    }
    return '?';
}

void DecodeTo(const char* bytes, std::size_t count, char16_t* out) noexcept {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = kDecode[in[i]];
    }
}

void EncodeTo(const char16_t* chars, std::size_t count, char* out) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<char>(ToByte(chars[i]));
    }
}

QString ToString(const QByteArray& bytes) {
    // One UTF-16 unit per byte: QChar is 16 bits, so the buffer can be written as char16_t.
    QString text(bytes.size(), Qt::Uninitialized);
    DecodeTo(bytes.constData(), static_cast<std::size_t>(bytes.size()),
             reinterpret_cast<char16_t*>(text.data()));
    return text;
}

QByteArray FromString(const QString& text) {
    // Each character is one byte, and anything outside the page becomes '?', so the lengths always
    // match.
    QByteArray bytes(text.size(), Qt::Uninitialized);
    EncodeTo(reinterpret_cast<const char16_t*>(text.constData()),
             static_cast<std::size_t>(text.size()), bytes.data());
    return bytes;
}

}  // namespace Kv::AnsiCodePage

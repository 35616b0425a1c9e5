/*
 * Checks the single-byte code page conversion in both directions. Every one of the 256 bytes must
 * map to exactly one character and back unchanged, a table of character and byte pairs must agree
 * both ways, and characters that have no byte in the page fall back to '?'.
 */
#include "KvAnsiCodePage.h"

#include <gtest/gtest.h>

using namespace Kv;

TEST(KvAnsiCodePage, EveryByteSurvivesTextAndBack)
{
    // Byte b is stored at index b, so any difference after the round trip points straight at the
    // byte that failed.
    QByteArray all(256, Qt::Uninitialized);
    for (int b = 0; b < 256; ++b) {
        all[b] = static_cast<char>(b);
    }
    const QString text = AnsiCodePage::ToString(all);
    // One character per byte: any other size would mean a byte was dropped or expanded into
    // several characters.
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(AnsiCodePage::FromString(text), all);
}

TEST(KvAnsiCodePage, MapsAsWindowsDoes)
{
    struct Case {
        char16_t ch;
        unsigned char byte;
    };
    const Case cases[] = {
        {u'A', 0x41},     {u'\0', 0x00},    {u'А', 0xC0},     {u'я', 0xFF},
        {u'Ё', 0xA8},     {u'ё', 0xB8},     {0x20AC, 0x88},   {0x0098, 0x98},
        {0x2116, 0xB9},   {0x00A0, 0xA0},   {0x0490, 0xA5},   {0x0402, 0x80},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnsiCodePage::ToByte(c.ch), c.byte) << int(c.ch);
        EXPECT_EQ(AnsiCodePage::ToChar(c.byte), c.ch) << int(c.byte);
    }
}

TEST(KvAnsiCodePage, CyrillicTextBecomesItsBytes)
{
    EXPECT_EQ(AnsiCodePage::FromString(QStringLiteral("Привет")),
              QByteArray::fromHex("CFF0E8E2E5F2"));
    EXPECT_EQ(AnsiCodePage::ToString(QByteArray::fromHex("CFF0E8E2E5F2")), QStringLiteral("Привет"));
}

TEST(KvAnsiCodePage, CharacterOutsideThePageBecomesQuestionMark)
{
    for (char16_t ch : {char16_t(0x4E2D), char16_t(0x00E9), char16_t(0x0081), char16_t(0xFFFD),
                        char16_t(0xD83D)}) {
        // The list includes a lone high surrogate, 0xD83D, which has no byte of its own either.
        EXPECT_EQ(AnsiCodePage::ToByte(ch), '?') << int(ch);
    }
    EXPECT_EQ(AnsiCodePage::FromString(QStringLiteral("a\u4E2Db")), QByteArray("a?b"));
}

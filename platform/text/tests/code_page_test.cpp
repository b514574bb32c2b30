#include "code_page.h"

#include <gtest/gtest.h>

namespace pm::text {
namespace {

TEST(CodePage, SystemCharactersConvertBothWays)
{
    const CodePage& cp = CodePage::System();
    EXPECT_EQ(cp.number(), 850);
    EXPECT_EQ(CodePage::Find(850), &cp);
    EXPECT_EQ(cp.ToUtf8("\x82\x81\xE1\xA4\x94"), "éüßñö");
    const Encoded e = cp.FromUtf8("éüßñö");
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e.bytes, "\x82\x81\xE1\xA4\x94");
    EXPECT_EQ(cp.FromUtf8("").bytes, "");
    EXPECT_TRUE(cp.FromUtf8("").ok());
}

TEST(CodePage, EveryByteOfThePageComesBackUnchanged)
{
    for (std::uint16_t number : {850, 437}) {
        const CodePage* cp = CodePage::Find(number);
        ASSERT_NE(cp, nullptr) << number;
        std::string all;
        for (int b = 0; b <= 0xFF; ++b)
            all += static_cast<char>(b);
        const Encoded back = cp->FromUtf8(cp->ToUtf8(all));
        ASSERT_TRUE(back.ok()) << number << ": " << back.Describe();
        EXPECT_EQ(back.bytes, all) << number;
    }
    // Line ends and control bytes stay as they are.
    EXPECT_EQ(CodePage::System().ToUtf8("a\r\n\t\x1A\x7F"), "a\r\n\t\x1A\x7F");
}

TEST(CodePage, TheSamePlaceCanHoldAnotherCharacterInAnotherPage)
{
    const CodePage* cp437 = CodePage::Find(437);
    ASSERT_NE(cp437, nullptr);
    EXPECT_EQ(cp437->ToUtf8("\x81\xE1\x9B"), "üß¢");
    EXPECT_EQ(CodePage::System().ToUtf8("\x9B"), "ø");
}

TEST(CodePage, WhatThePageLacksOrWhatIsNotUtf8StopsTheConversionAndIsNamed)
{
    struct Case {
        const char* what;
        std::string utf8;
        std::size_t failed_at;
        std::string character;
        bool not_utf8;
        std::string described;
    } cases[] = {
        {"euro sign", "a€b", 1, "€", false, "\"€\" (U+20AC)"},
        {"outside the BMP", "é😀", 2, "😀", false, "\"😀\" (U+1F600)"},
        {"Greek after what converts", "abc\xCE\xBB", 3, "λ", false, "\"λ\" (U+03BB)"},
        {"a lone Latin-1 byte", "ab\xE9" "c", 2, "\xE9", true, "the byte 0xE9, which is not UTF-8"},
        {"a sequence cut at the end", "ab\xC3", 2, "\xC3", true, "the byte 0xC3, which is not UTF-8"},
        {"an encoded surrogate", "\xED\xA0\x80", 0, "\xED", true, "the byte 0xED, which is not UTF-8"},
        {"an overlong slash", "x\xC0\xAF", 1, "\xC0", true, "the byte 0xC0, which is not UTF-8"},
    };
    for (const Case& c : cases) {
        const Encoded e = CodePage::System().FromUtf8(c.utf8);
        EXPECT_FALSE(e.ok()) << c.what;
        EXPECT_EQ(e.failed_at, c.failed_at) << c.what;
        EXPECT_EQ(e.character, c.character) << c.what;
        EXPECT_EQ(e.not_utf8, c.not_utf8) << c.what;
        EXPECT_EQ(e.Describe(), c.described) << c.what;
        EXPECT_EQ(e.bytes, "") << c.what;
    }
}

TEST(CodePage, OnlySingleBytePagesTheHostKnowsAreFound)
{
    EXPECT_EQ(CodePage::Find(932), nullptr) << "a page of two-byte characters";
    EXPECT_EQ(CodePage::Find(12345), nullptr);
    EXPECT_EQ(CodePage::Find(12345), nullptr) << "asked again";
    EXPECT_EQ(CodePointName(0x41), "U+0041");
    EXPECT_EQ(CodePointName(0x1F600), "U+1F600");
}

TEST(CodePage, AHugeTextConvertsWhole)
{
    std::string utf8;
    for (int i = 0; i < (8 << 20); ++i)
        utf8 += "é";
    const Encoded e = CodePage::System().FromUtf8(utf8 + "€");
    EXPECT_EQ(e.failed_at, utf8.size());
    const Encoded whole = CodePage::System().FromUtf8(utf8);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole.bytes, std::string(8 << 20, '\x82'));
    EXPECT_EQ(CodePage::System().ToUtf8(whole.bytes), utf8);
}

// Another program's text comes through whole: what the page has as it is, the rest as the host's
// nearest form or '?', broken UTF-8 as '?', each in time that grows with the text.
TEST(CodePage, TheNearestFormOfAnyTextIsWhole)
{
    const CodePage& cp = CodePage::System();
    const struct {
        std::string utf8, bytes;
    } cases[] = {
        {"Grüße, café", "Gr\x81\xE1" "e, caf\x82"},
        {"“quoted” — 5 €…", "\"quoted\" -- 5 EUR..."},
        {"日本 😀", "?? ?"},
        {"a\xFF" "b", "a?b"},
        {"cut \xC3", "cut ?"},
        {"line\r\nnext\n", "line\r\nnext\n"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cp.FromUtf8Nearest(c.utf8), c.bytes) << c.utf8;
    std::string many;
    for (int i = 0; i < (1 << 20); ++i)
        many += i % 2 ? "日" : "\xFF"; // every character stops the converter once
    EXPECT_EQ(cp.FromUtf8Nearest(many), std::string(1 << 20, '?'));
}

} // namespace
} // namespace pm::text

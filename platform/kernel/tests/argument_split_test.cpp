/*
 * Checks how an argument string is split into words and how the code page decides which bytes
 * begin a two-byte character. The splitting cases form one table, run as a separate test for each
 * row, and several rows repeat the same bytes under pages 932 and 437 to show that only the code
 * page changes the result. The tests of PM_CODEPAGE change the environment of the whole process
 * and therefore use a fixture that puts the old value back.
 */
#include "argument_split.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using Arguments = std::vector<std::string>;

struct SplitCase {
    const char* name;
    std::string text;
    unsigned code_page;
    Arguments expected;
};

// GoogleTest finds this by its name and prints the case's name instead of the raw contents of the
// structure.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitArgumentsTable : public ::testing::TestWithParam<SplitCase> {};

// Before a quote, two backslashes give one, and an odd one left over makes the quote literal:
// three give a backslash and a quote character. Elsewhere backslashes stay as they are. The bytes
// 95 5C 22 show the effect of the page: under 932 the 5C belongs to the character before it and
// the quote opens a quoted run, under 437 the 5C escapes the quote.
TEST_P(SplitArgumentsTable, Splits)
{
    const SplitCase& c = GetParam();
    EXPECT_EQ(pm::SplitArguments(c.text, pm::LeadByteRangesOf(c.code_page)), c.expected);
}

// Shift-JIS (932): 0x81-0x9F and 0xE0-0xFC lead; 0x95 0x5C is one character whose second byte looks
// like a backslash.
const SplitCase kCases[] = {
    {"Empty", "", 437, {}},
    {"OnlyBlanksAndTabs", " \t \t ", 437, {}},
    {"Words", "a bc def", 437, {"a", "bc", "def"}},
    {"LeadingAndTrailingBlanks", "   lead  trail   ", 437, {"lead", "trail"}},
    {"TabsAndRunsSeparate", "a\tb \t\t c", 437, {"a", "b", "c"}},
    {"QuotedBlank", "\"a b\" c", 437, {"a b", "c"}},
    {"QuotedTab", "\"a\tb\"", 437, {"a\tb"}},
    {"QuotesInsideAWord", "x\"y z\"w", 437, {"xy zw"}},
    {"QuotesOpenAndCloseMidWord", "ab\"\"cd", 437, {"abcd"}},
    {"EmptyQuoted", "\"\"", 437, {""}},
    {"EmptyQuotedBetween", "a \"\" b", 437, {"a", "", "b"}},
    {"TwoEmptyQuotedTogether", "\"\"\"\"", 437, {""}},
    {"UnterminatedQuoteRunsToTheEnd", "\"open  end", 437, {"open  end"}},
    {"OneBackslashBeforeQuote", "a\\\"b", 437, {"a\"b"}},
    {"TwoBackslashesBeforeQuote", "a\\\\\"b c\"", 437, {"a\\b c"}},
    {"ThreeBackslashesBeforeQuote", "a\\\\\\\"b c", 437, {"a\\\"b", "c"}},
    {"FourBackslashesBeforeQuote", "a\\\\\\\\\"b c\"", 437, {"a\\\\b c"}},
    {"EscapedQuoteInsideQuotes", "\"a \\\" b\"", 437, {"a \" b"}},
    {"BackslashesElsewhere", "a\\b c\\\\d e\\\\\\f g\\\\\\\\h", 437, {"a\\b", "c\\\\d", "e\\\\\\f", "g\\\\\\\\h"}},
    {"TrailingBackslashes", "x\\ y\\\\", 437, {"x\\", "y\\\\"}},
    {"BackslashesBeforeBlankInsideQuotes", "\"a\\\\ b\"", 437, {"a\\\\ b"}},
    {"PathStaysWhole", "C:\\OS2\\E.EXE README.TXT", 437, {"C:\\OS2\\E.EXE", "README.TXT"}},
    {"WorkedArgumentQuoted", "\"-X DATA.TXT\"", 437, {"-X DATA.TXT"}},
    {"WorkedArgumentUnquoted", "-X DATA.TXT", 437, {"-X", "DATA.TXT"}},
    {"LeadByteTakesQuote", "\x81\" b", 932, {"\x81\"", "b"}},
    {"SameBytesSingleByte", "\x81\" b", 437, {"\x81 b"}},
    {"LeadByteTakesBackslash", "\x95\\\" x\"", 932, {"\x95\\ x"}},
    {"SameBytesBackslashEscapes", "\x95\\\" x\"", 437, {"\x95\"", "x"}},
    {"LeadByteTakesBlank", "\x81 b", 932, {"\x81 b"}},
    {"LeadByteTakesTab", "\xE0\tb", 932, {"\xE0\tb"}},
    {"SecondRangeLeadByteTakesQuote", "\xFC\"\"", 932, {"\xFC\""}},
    {"SingleByteKatakanaIsNoLead", "\xA1\"x y\"", 932, {"\xA1x y"}},
    {"LeadByteInsideQuotes", "\"\x81\" b\"", 932, {"\x81\" b"}},
    {"LeadByteAtTheVeryEnd", "ab \x81", 932, {"ab", "\x81"}},
};

// GoogleTest accepts only unique names of letters and digits here, which a new row's name must
// respect.
INSTANTIATE_TEST_SUITE_P(Cases, SplitArgumentsTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The probes sit on both sides of the range limits, where an error of one would show: for 932 that
// is 0x80 and 0x81, 0x9F and 0xA0, 0xDF and 0xE0, 0xFC and 0xFD.
TEST(LeadBytes, FollowTheCodePage)
{
    struct Probe {
        unsigned code_page;
        unsigned char byte;
        bool lead;
    };
    const Probe probes[] = {
        {437, 0x81, false}, {850, 0xE0, false}, {1252, 0x81, false},
        {932, 0x80, false}, {932, 0x81, true},  {932, 0x9F, true},  {932, 0xA0, false},
        {932, 0xDF, false}, {932, 0xE0, true},  {932, 0xFC, true},  {932, 0xFD, false},
        {936, 0x80, false}, {936, 0x81, true},  {936, 0xFE, true},  {936, 0xFF, false},
        {949, 0x81, true},  {949, 0xFE, true},  {950, 0x81, true},  {950, 0xFE, true},
        {950, 0x7F, false},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(pm::IsLeadByte(p.byte, pm::LeadByteRangesOf(p.code_page)), p.lead)
            << "code page " << p.code_page << ", byte 0x" << std::hex << unsigned{p.byte};
}

// Keeps the caller's PM_CODEPAGE around each test, so that the order of the tests does not matter.
class SystemCodePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* value = std::getenv("PM_CODEPAGE"))
            saved_ = value;
    }
    void TearDown() override
    {
        if (saved_)
            ::setenv("PM_CODEPAGE", saved_->c_str(), 1);
        else
            ::unsetenv("PM_CODEPAGE");
    }

private:
    // Empty when the variable was not set, which TearDown must tell from a variable set to an
    // empty string.
    std::optional<std::string> saved_;
};

TEST_F(SystemCodePage, ComesFromTheEnvironmentWith437AsDefault)
{
    ::unsetenv("PM_CODEPAGE");
    // The qualification is needed: inside the test the bare name means the fixture class.
    EXPECT_EQ(pm::SystemCodePage(), 437u);
    ::setenv("PM_CODEPAGE", "932", 1);
    EXPECT_EQ(pm::SystemCodePage(), 932u);
}

TEST_F(SystemCodePage, RefusesAValueThatIsNoCodePage)
{
    // A word, a number with something after it, a negative number and one beyond 16 bits; each
    // must fall back to 437.
    for (const char* bad : {"Shift-JIS", "932x", "-1", "70000"}) {
        ::setenv("PM_CODEPAGE", bad, 1);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(pm::SystemCodePage(), 437u) << bad;
        const std::string said = ::testing::internal::GetCapturedStderr();
        // Compares the text and not the pointers. Only this value's message is checked word for
        // word, though the output is captured for each.
        if (bad == std::string("Shift-JIS")) {
            EXPECT_NE(said.find("PM_CODEPAGE=\"Shift-JIS\" is not a code page number"), std::string::npos) << said;
        }
    }
}

} // namespace

// What a message box holds before any window is made: the buttons of each set, the default one,
// what Esc and letters answer, the icons, the text broken into lines and the box's geometry.
#include "draw.h"
#include "message_box.h"
#include "text_wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace pm::controls::message_box;

// Keeps just the ids, so that comparing two vectors checks number, order and identity of the
// buttons at once, and gtest can print both sides when they differ.
std::vector<USHORT> Ids(const std::vector<Button>& buttons)
{
    std::vector<USHORT> ids;
    for (const Button& b : buttons)
        ids.push_back(b.id);
    return ids;
}

TEST(MessageBoxButtons, EachSetItsButtonsInOrder)
{
    const struct {
        // The style goes to ButtonsOf whole, so a row may mix in icon, default-button and modality
        // bits. A row with empty ids stands for a style that names no set.
        USHORT style;
        std::vector<USHORT> ids;
    } cases[] = {
        {MB_OK, {MBID_OK}},
        {MB_OKCANCEL, {MBID_OK, MBID_CANCEL}},
        {MB_RETRYCANCEL, {MBID_RETRY, MBID_CANCEL}},
        {MB_ABORTRETRYIGNORE, {MBID_ABORT, MBID_RETRY, MBID_IGNORE}},
        {MB_YESNO, {MBID_YES, MBID_NO}},
        {MB_YESNOCANCEL, {MBID_YES, MBID_NO, MBID_CANCEL}},
        {MB_CANCEL, {MBID_CANCEL}},
        {MB_ENTER, {MBID_ENTER}},
        {MB_ENTERCANCEL, {MBID_ENTER, MBID_CANCEL}},
        // The other bits leave the set alone.
        {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_MOVEABLE, {MBID_YES, MBID_NO}},
        // Help comes last, and only with a set.
        {MB_OK | MB_HELP, {MBID_OK, MBID_HELP}},
        {MB_ABORTRETRYIGNORE | MB_HELP | MB_SYSTEMMODAL, {MBID_ABORT, MBID_RETRY, MBID_IGNORE, MBID_HELP}},
        {0x0009, {}},
        {0x000F | MB_ICONHAND, {}},
        {0x000F | MB_HELP, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ids(ButtonsOf(c.style)), c.ids) << "style " << std::hex << c.style;
}

TEST(MessageBoxButtons, DefaultEscapeAndMnemonics)
{
    // The second argument is the number of buttons, the result a zero-based index: MB_DEFBUTTON3
    // gives 2 among three buttons, but 0 among two, where index 2 does not exist.
    EXPECT_EQ(DefaultIndex(MB_YESNOCANCEL, 3), 0u);
    EXPECT_EQ(DefaultIndex(MB_YESNOCANCEL | MB_DEFBUTTON2, 3), 1u);
    EXPECT_EQ(DefaultIndex(MB_YESNOCANCEL | MB_DEFBUTTON3, 3), 2u);
    EXPECT_EQ(DefaultIndex(MB_YESNO | MB_DEFBUTTON3, 2), 0u); // past the end: the first
    EXPECT_EQ(DefaultIndex(MB_OK | MB_DEFBUTTON2, 1), 0u);

    const struct {
        USHORT style;
        // 0 means that Esc answers nothing. Where a set has both Cancel and No, Cancel wins:
        // MB_YESNOCANCEL expects MBID_CANCEL, MB_YESNO falls back to MBID_NO.
        USHORT escape;
        // A digit is the numeric MBID_ value of the answer, so this notation holds only ids below
        // 10. A row needs exactly 26 characters, since the loop below indexes it by letter.
        std::string letters; // the answer of each letter a-z, '.' for none
    } cases[] = {
        //                                     abcdefghijklmnopqrstuvwxyz
        {MB_OK, 0, /*                       */ "..............1..........."},
        {MB_OKCANCEL, MBID_CANCEL, /*       */ "..2...........1..........."},
        {MB_YESNO, MBID_NO, /*              */ ".............7..........6."},
        {MB_YESNOCANCEL, MBID_CANCEL, /*    */ "..2..........7..........6."},
        {MB_ABORTRETRYIGNORE, 0, /*         */ "3.......5........4........"},
        {MB_RETRYCANCEL, MBID_CANCEL, /*    */ "..2..............4........"},
        {MB_ENTERCANCEL, MBID_CANCEL, /*    */ "..2.9....................."},
    };
    for (const auto& c : cases) {
        const auto buttons = ButtonsOf(c.style);
        EXPECT_EQ(EscapeAnswer(buttons), c.escape) << "style " << c.style;
        for (char letter = 'a'; letter <= 'z'; ++letter) {
            // For MB_YESNO, 'n' is at index 13, where the row has '7'; the next line turns that
            // into 7, the id of No.
            const char want = c.letters[static_cast<std::size_t>(letter - 'a')];
            const USHORT id = want == '.' ? 0 : static_cast<USHORT>(want - '0');
            EXPECT_EQ(MnemonicAnswer(buttons, letter), id) << "style " << c.style << " letter " << letter;
            // Shift or Caps Lock must not change the answer: 'N' has to give the same id as 'n'.
            EXPECT_EQ(MnemonicAnswer(buttons, static_cast<char>(letter - 'a' + 'A')), id) << "capital " << letter;
        }
    }
}

TEST(MessageBoxButtons, Icons)
{
    // 0 stands for no icon. The rows below add button-set, default-button and moveable bits to
    // show that these do not disturb the choice.
    EXPECT_EQ(IconOf(MB_OK), 0);
    EXPECT_EQ(IconOf(MB_YESNO | MB_ICONQUESTION), SPTR_ICONQUESTION);
    EXPECT_EQ(IconOf(MB_OK | MB_ICONEXCLAMATION), SPTR_ICONWARNING);
    EXPECT_EQ(IconOf(MB_ICONASTERISK | MB_DEFBUTTON2), SPTR_ICONINFORMATION);
    EXPECT_EQ(IconOf(MB_ICONHAND | MB_MOVEABLE), SPTR_ICONERROR);
    // A value among the icon bits that matches none of the four icons above counts as no icon.
    EXPECT_EQ(IconOf(0x0050), 0);
}

// Widths in the cases are measured from sample text, so the expected breaks do not depend on the
// pixel sizes of the font.
LONG W(const char* text) { return pm::draw::TextWidth(text); }

TEST(MessageBoxText, WrapsAtBlanksAndBreaksLines)
{
    using Lines = std::vector<std::string>;
    const struct {
        const char* text;
        // At 1000 these short texts fit whole, so that just the line breaks in them split lines.
        // There "\r\n" counts as one break, and a break at the very end adds no empty line.
        LONG width;
        Lines lines;
    } cases[] = {
        {"Finished.  Load another file?", 1000, {"Finished.  Load another file?"}},
        {"", 1000, {""}},
        {"a\rb\nc\r\nd", 1000, {"a", "b", "c", "d"}},
        {"a\r\n\r\nb\n", 1000, {"a", "", "b"}},
        {"  indented", 1000, {"  indented"}},
        // Breaks before the first word that does not fit; the blanks there go.
        {"one two three", W("one two"), {"one two", "three"}},
        {"one two three", W("one two") - 1, {"one", "two", "three"}},
        {"one    two", W("one  t"), {"one", "two"}},
        // A word wider than a line breaks between its characters, at least one to a line.
        {"wwwwwwwwww", W("www"), {"www", "www", "www", "w"}},
        {"ab", 0, {"a", "b"}},
        {"x wwwwwwww", W("wwww"), {"x", "wwww", "wwww"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WrapText(c.text, c.width), c.lines) << "\"" << c.text << "\" in " << c.width;
}

TEST(MessageBoxText, EveryLineFitsAndNoWordIsLost)
{
    // Words here are separated by single blanks, so joining the wrapped lines with one blank
    // restores the text exactly. A word split because it is wider than the line would gain a blank
    // and fail, so the narrowest width must hold the longest word.
    const std::string text = "Error: I was expecting KARDO to be in the current directory. The quick brown fox "
                             "jumps over the lazy dog again and again, until every line of this box is full.";
    for (LONG width : {80, 150, 233, kMaxTextWidth}) {
        std::string joined;
        for (const auto& line : WrapText(text, width)) {
            EXPECT_LE(W(line.c_str()), width) << line;
            // An empty first line would leave joined empty and slip past the final comparison, so
            // it is caught here.
            EXPECT_FALSE(line.empty());
            joined += (joined.empty() ? "" : " ") + line;
        }
        EXPECT_EQ(joined, text) << width;
    }
}

TEST(MessageBoxText, AMegabyteWithoutBlanksWrapsWhole)
{
    const std::string text(1 << 20, 'x');
    std::string joined;
    for (const auto& line : WrapText(text, kMaxTextWidth)) {
        ASSERT_LE(W(line.c_str()), kMaxTextWidth);
        joined += line;
    }
    EXPECT_EQ(joined, text);
}

// The wrap asks for each byte's advance at most twice, whatever the text's shape and length.
TEST(TextWrap, WorkIsLinearInTheText)
{
    const auto repeat = [](std::string_view unit, std::size_t size) {
        std::string text;
        while (text.size() < size)
            text += unit;
        text.resize(size);
        return text;
    };
    const struct {
        const char* what;
        std::string_view unit;
    } shapes[] = {
        {"no blanks", "x"},
        {"words", "ab cdefg hi "},
        {"long words", "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww "},
        {"runs of blanks", "a                                                                        "},
        {"bytes of no width", "\x01\x02"},
        {"short lines", "ab\r\n"},
    };
    for (const std::size_t size : {std::size_t{64} << 10, std::size_t{256} << 10, std::size_t{1} << 20})
        for (const auto& shape : shapes) {
            const std::string text = repeat(shape.unit, size);
            std::size_t steps = 0;
            const auto lines = pm::controls::WrapText(text, 100, [&steps](unsigned char b) {
                ++steps;
                return b < 0x20 ? 0 : 7;
            });
            EXPECT_LE(steps, 2 * size) << shape.what << ", " << size << " bytes";
            std::size_t held = 0;
            for (const auto& line : lines)
                held += line.size();
            EXPECT_LE(held, size);
            EXPECT_GT(lines.size(), 0u);
        }
}

// Coordinates grow upward from the bottom left, so yTop is the larger one. Touching the box's edge
// is allowed; an empty or reversed rectangle fails.
bool Inside(const RECTL& inner, LONG cx, LONG cy)
{
    return inner.xLeft >= 0 && inner.yBottom >= 0 && inner.xRight <= cx && inner.yTop <= cy &&
           inner.xLeft < inner.xRight && inner.yBottom < inner.yTop;
}

// Rectangles that merely share an edge do not overlap: one ending at xRight 10 and another
// starting at xLeft 10 are apart.
bool Overlap(const RECTL& a, const RECTL& b)
{
    return a.xLeft < b.xRight && b.xLeft < a.xRight && a.yBottom < b.yTop && b.yBottom < a.yTop;
}

TEST(MessageBoxLayout, PartsInsideApartAndInOrder)
{
    // One word without blanks, which must be broken between characters to stay within
    // kMaxTextWidth. The table keeps a pointer into this string, so it has to outlive the loop.
    const std::string long_text(600, 'x');
    const struct {
        const char* text;
        bool icon;
        USHORT style;
    } cases[] = {
        {"Finished.  Load another file?", true, MB_YESNO},
        {"Error: I was expecting KARDO to be in the current directory.", true, MB_OK},
        {"Short", false, MB_ABORTRETRYIGNORE},
        {long_text.c_str(), true, MB_YESNOCANCEL},
        {"Two\rlines", false, MB_OKCANCEL},
    };
    for (const auto& c : cases) {
        const auto buttons = ButtonsOf(c.style);
        const Layout l = LayOut(c.text, "Sample App", c.icon, buttons);
        SCOPED_TRACE(c.text);
        // Fatal on purpose: the loop below uses the same index for the rectangles and for the
        // buttons they belong to.
        ASSERT_EQ(l.buttons.size(), buttons.size());
        EXPECT_TRUE(Inside(l.text, l.cx, l.cy));
        EXPECT_LE(l.text.xRight - l.text.xLeft, kMaxTextWidth);
        // The text rectangle is exactly as high as its lines: "Two\rlines" takes two font heights.
        EXPECT_EQ(l.text.yTop - l.text.yBottom, static_cast<LONG>(l.lines.size()) * pm::draw::SystemFont().height);
        if (c.icon) {
            EXPECT_TRUE(Inside(l.icon, l.cx, l.cy));
            EXPECT_FALSE(Overlap(l.icon, l.text));
            EXPECT_LT(l.icon.xLeft, l.text.xLeft);
        }
        for (std::size_t i = 0; i < l.buttons.size(); ++i) {
            EXPECT_TRUE(Inside(l.buttons[i], l.cx, l.cy));
            EXPECT_FALSE(Overlap(l.buttons[i], l.text));
            EXPECT_LE(pm::draw::TextWidth(buttons[i].text, pm::draw::kMnemonic),
                      l.buttons[i].xRight - l.buttons[i].xLeft);
            if (i > 0) {
                // Strictly less, so neighbours keep a gap. Checking neighbours is enough to prove
                // the whole row runs left to right in the order of ButtonsOf.
                EXPECT_LT(l.buttons[i - 1].xRight, l.buttons[i].xLeft);
            }
        }
    }
    // A long caption widens the box so that its title shows whole.
    const std::string caption(80, 'W');
    // Text and button are both short here, so the caption alone decides the width.
    const Layout wide = LayOut("Hi", caption, false, ButtonsOf(MB_OK));
    EXPECT_GT(wide.cx, pm::draw::TextWidth(caption));
}

// A text taller than the box may be keeps its start: the box is as tall as allowed, and its lines
// are the text's first, in order, as many as fit above the buttons.
TEST(MessageBoxLayout, ATextTallerThanTheBoxShowsItsStart)
{
    std::string text;
    for (int n = 1; text.size() < (1u << 20); ++n)
        text += "line " + std::to_string(n) + "\r";
    const LONG h = pm::draw::SystemFont().height;
    for (const LONG max_cy : {kMaxWindowExtent, LONG{32767 - 30}, LONG{1000}, LONG{200}}) {
        SCOPED_TRACE(max_cy);
        const Layout l = LayOut(text, "Big", true, ButtonsOf(MB_OK), max_cy);
        EXPECT_LE(l.cy, max_cy);
        EXPECT_GT(l.cy + h, max_cy) << "one line more would not fit";
        ASSERT_FALSE(l.lines.empty());
        for (std::size_t i = 0; i < l.lines.size(); ++i)
            ASSERT_EQ(l.lines[i], "line " + std::to_string(i + 1));
        EXPECT_TRUE(Inside(l.text, l.cx, l.cy));
        EXPECT_EQ(l.text.yTop - l.text.yBottom, static_cast<LONG>(l.lines.size()) * h);
        ASSERT_EQ(l.buttons.size(), 1u);
        EXPECT_FALSE(Overlap(l.buttons[0], l.text));
    }
    // A text that fits is whole, however little room is left.
    const Layout small = LayOut("a\rb", "Small", false, ButtonsOf(MB_OK), 1000);
    EXPECT_EQ(small.lines, (std::vector<std::string>{"a", "b"}));
}

} // namespace

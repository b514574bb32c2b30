#include "draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pm::draw;

// A white image that a Canvas draws on, read back pixel by pixel in cairo's rows (0 at the top).
class Image {
public:
    Image(int width, int height)
        : width_(width), height_(height),
          surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), cairo_surface_destroy),
          cr_(cairo_create(surface_.get()), cairo_destroy)
    {
        cairo_set_source_rgb(cr_.get(), 1, 1, 1);
        cairo_paint(cr_.get());
    }

    Canvas canvas() const { return Canvas(cr_.get(), height_); }
    int width() const { return width_; }
    int height() const { return height_; }

    std::uint32_t At(int x, int row)
    {
        cairo_surface_flush(surface_.get());
        const auto* data = cairo_image_surface_get_data(surface_.get());
        const int stride = cairo_image_surface_get_stride(surface_.get());
        return reinterpret_cast<const std::uint32_t*>(data + row * stride)[x] & 0xFFFFFF;
    }
    bool Ink(int x, int row) { return At(x, row) != 0xFFFFFF; }

    // The columns and rows that hold any ink: {left, top, right, bottom}, inclusive; left > right if none.
    std::array<int, 4> InkBounds()
    {
        std::array<int, 4> b{width_, height_, -1, -1};
        for (int row = 0; row < height_; ++row)
            for (int x = 0; x < width_; ++x)
                if (Ink(x, row))
                    b = {std::min(b[0], x), std::min(b[1], row), std::max(b[2], x), std::max(b[3], row)};
        return b;
    }

private:
    int width_, height_;
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr_;
};

// What the header promises, so that a change of font or size, which moves every dialog, is seen.
TEST(SystemFont, MetricsAreTheDocumentedOnes)
{
    const FontMetrics& m = SystemFont();
    EXPECT_EQ(m.ascent, 12);
    EXPECT_EQ(m.descent, 3);
    EXPECT_EQ(m.height, m.ascent + m.descent);
    EXPECT_EQ(m.average_width, 7);
    EXPECT_GE(m.underline_offset, 1);
    EXPECT_GE(m.underline_thickness, 1);
    EXPECT_LE(m.underline_offset + m.underline_thickness, m.descent);
    EXPECT_EQ(&SystemFont(), &m);
    // A proportional font, with whole-pixel advances.
    EXPECT_LT(TextWidth("iiii"), TextWidth("WWWW"));
    EXPECT_EQ(TextWidth("ab") + TextWidth("cd"), TextWidth("abcd"));
    EXPECT_EQ(TextWidth(""), 0);
}

// Controls of several threads measure and draw with the one font at the same time.
TEST(SystemFont, SameResultsOnEveryThread)
{
    const std::string text = "Hook: F5 starts /usr/bin/~xterm";
    struct Result {
        LONG width = 0;
        std::array<int, 4> ink{};
    };
    std::vector<Result> results(8);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r, &text] {
            for (int i = 0; i < 20; ++i) {
                Image image(240, 20);
                DrawText(image.canvas(), RECTL{0, 0, 240, 20}, text, kMnemonic | kVCentre);
                r.ink = image.InkBounds();
                r.width = TextWidth(text, kMnemonic);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_GT(results[0].width, 0);
    for (const Result& r : results) {
        EXPECT_EQ(r.width, results[0].width);
        EXPECT_EQ(r.ink, results[0].ink);
    }
}

TEST(DialogUnits, FromTheAverageCharacter)
{
    struct Case {
        LONG units, x, y;
    };
    const Case cases[] = {
        {0, 0, 0}, {4, 7, 8}, {8, 14, 15}, {1, 2, 2}, {10, 18, 19}, {31, 54, 58}, {180, 315, 338}, {-4, -7, -8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DialogToPixelsX(c.units), c.x) << c.units;
        EXPECT_EQ(DialogToPixelsY(c.units), c.y) << c.units;
    }
}

TEST(Text, CodePagesToUtf8)
{
    struct Case {
        std::string bytes;
        USHORT codepage;
        std::string utf8;
    };
    const Case cases[] = {
        {"Open...", 850, "Open..."},
        {"\x81", 437, "\u00FC"},             // ü in both
        {"\x81", 850, "\u00FC"},
        {"\x9B", 437, "\u00A2"},             // ¢ in 437
        {"\x9B", 850, "\u00F8"},             // ø in 850
        {"\xE1", 437, "\u00DF"},             // ß
        {"\xC4", 437, "\u2500"},             // a box-drawing line
        {"\x9B", 1234, "\u00F8"},            // an unknown code page reads as 850
        {"a\tb\nc\x7F", 850, "abc"},         // control bytes draw nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToUtf8(c.bytes, c.codepage), c.utf8) << c.bytes << " in " << c.codepage;
}

TEST(Text, Mnemonics)
{
    constexpr auto none = std::string::npos;
    struct Case {
        const char* text;
        const char* shown;
        std::size_t index;
    };
    const Case cases[] = {
        {"~File", "File", 0}, {"Op~en...", "Open...", 2}, {"Clea~r", "Clear", 4}, {"Plain", "Plain", none},
        {"a~~b", "a~b", none}, {"~~~x", "~x", 1}, {"~a~b", "ab", 0}, {"end~", "end", none}, {"~", "", none},
        {"", "", none},
    };
    for (const Case& c : cases) {
        const Mnemonic m = SplitMnemonic(c.text);
        EXPECT_EQ(m.text, c.shown) << c.text;
        EXPECT_EQ(m.index, c.index) << c.text;
        EXPECT_EQ(TextWidth(c.text, kMnemonic), TextWidth(c.shown)) << c.text;
    }
}

// The underline lies under the marked character: it is what differs between the text drawn with
// and without its marker, and its columns are those of that character's ink.
TEST(Text, MnemonicUnderlinesItsCharacter)
{
    struct Case {
        const char* marked;
        const char* plain;
        std::size_t index;
    };
    const Case cases[] = {
        {"~Wmw", "Wmw", 0}, {"Wm~w", "Wmw", 2}, {"Op~en...", "Open...", 2}, {"abc~W", "abcW", 3}, {"x~~y~z", "x~yz", 3},
    };
    // `plain` is the text as shown, drawn without mnemonics.
    const RECTL box{4, 4, 196, 30};
    for (const Case& c : cases) {
        Image with(200, 34), without(200, 34), upto(200, 34), before(200, 34);
        DrawText(with.canvas(), box, c.marked, kMnemonic | kVCentre);
        DrawText(without.canvas(), box, c.plain, kVCentre);
        const std::string plain = c.plain;
        DrawText(upto.canvas(), box, plain.substr(0, c.index + 1), kVCentre);
        DrawText(before.canvas(), box, plain.substr(0, c.index), kVCentre);

        int left = 200, right = -1, top = 34, bottom = -1;
        for (int row = 0; row < 34; ++row)
            for (int x = 0; x < 200; ++x)
                if (with.At(x, row) != without.At(x, row))
                    left = std::min(left, x), right = std::max(right, x), top = std::min(top, row),
                    bottom = std::max(bottom, row);
        ASSERT_LE(left, right) << c.marked << ": no underline";
        // Below the text's ink, within the descent.
        const auto text_ink = without.InkBounds();
        const int baseline = 4 + (26 - SystemFont().height) / 2 + SystemFont().ascent;
        EXPECT_GE(top, baseline + 1) << c.marked;
        EXPECT_LE(bottom, baseline + SystemFont().descent) << c.marked;
        EXPECT_LE(bottom - top + 1, SystemFont().underline_thickness) << c.marked;
        EXPECT_LE(text_ink[3], bottom + 1) << c.marked;
        // The marked character's own columns: its ink beyond the ink of the text before it.
        int char_left = 200, char_right = -1;
        for (int row = 0; row < 34; ++row)
            for (int x = 0; x < 200; ++x)
                if (upto.Ink(x, row) && !before.Ink(x, row))
                    char_left = std::min(char_left, x), char_right = std::max(char_right, x);
        EXPECT_GE(left, char_left - 1) << c.marked;
        EXPECT_LE(right, char_right + 1) << c.marked;
        EXPECT_GE(right - left, (char_right - char_left) / 2) << c.marked; // not a stub of a line
    }
}

TEST(Text, ClippedToItsBox)
{
    const std::string text = "A text far wider than the box it is drawn in";
    const unsigned cases[] = {kLeft | kVCentre, kCentre | kTop, kRight | kBottom, kLeft | kEllipsis, kDisabled};
    for (unsigned flags : cases) {
        Image image(200, 40);
        const RECTL box{20, 10, 80, 30}; // rows 10 to 29 from the bottom: 10 to 29 from the top too
        DrawText(image.canvas(), box, text, flags);
        const auto ink = image.InkBounds();
        ASSERT_LE(ink[0], ink[2]) << flags << ": nothing drawn";
        EXPECT_GE(ink[0], 20) << flags;
        EXPECT_LE(ink[2], 79) << flags;
        EXPECT_GE(ink[1], 40 - 30) << flags;
        EXPECT_LE(ink[3], 40 - 10 - 1) << flags;
    }
}

TEST(Text, AlignedInItsBox)
{
    const RECTL box{10, 10, 190, 50};
    const std::string text = "Minimize";
    const LONG width = TextWidth(text);
    struct Case {
        unsigned flags;
        int left;     // expected column of the text's start (its advance, not its ink)
        int baseline; // expected row of the baseline from the top
    };
    const FontMetrics& fm = SystemFont();
    const Case cases[] = {
        {kLeft | kTop, 10, 60 - 50 + fm.ascent},
        {kRight | kBottom, 190 - width, 60 - 10 - fm.descent},
        {kCentre | kVCentre, 10 + (180 - width) / 2, 10 + (40 - fm.height) / 2 + fm.ascent},
    };
    for (const Case& c : cases) {
        Image image(200, 60);
        DrawText(image.canvas(), box, text, c.flags);
        const auto ink = image.InkBounds();
        EXPECT_NEAR(ink[0], c.left, 2) << c.flags;
        EXPECT_NEAR(ink[2], c.left + width - 1, 2) << c.flags;
        EXPECT_NEAR(ink[3], c.baseline - 1, 1) << c.flags; // "Minimize" has no descender
        EXPECT_GE(ink[1], c.baseline - fm.ascent) << c.flags;
    }
}

TEST(Text, EllipsisKeepsTheLongestStartThatFits)
{
    const std::string text = "Open the file \x81" "ber"; // "über" in code page 850
    const LONG whole = TextWidth(text);
    for (LONG width : {400, whole, whole - 1, 60, 20, 3}) {
        const std::string shown = Ellipsise(text, width);
        if (whole <= width) {
            EXPECT_EQ(shown, text);
            continue;
        }
        ASSERT_GE(shown.size(), 3u);
        const std::string start = shown.substr(0, shown.size() - 3);
        EXPECT_EQ(shown.substr(start.size()), "...");
        EXPECT_EQ(text.compare(0, start.size(), start), 0) << shown;
        if (!start.empty()) {
            EXPECT_LE(TextWidth(shown), width) << shown;
        }
        EXPECT_GT(TextWidth(text.substr(0, start.size() + 1) + "..."), width) << shown; // one more would not fit
    }
}

TEST(Text, EllipsisDropsTheUnderlineOfACutMnemonic)
{
    const RECTL box{0, 0, 60, 20};
    Image cut(60, 20), cut_plain(60, 20), kept(60, 20), kept_plain(60, 20);
    DrawText(cut.canvas(), box, "Open all of the files ~now", kMnemonic | kEllipsis);
    DrawText(cut_plain.canvas(), box, "Open all of the files now", kMnemonic | kEllipsis);
    DrawText(kept.canvas(), box, "~Open all of the files now", kMnemonic | kEllipsis);
    DrawText(kept_plain.canvas(), box, "Open all of the files now", kMnemonic | kEllipsis);
    int cut_diff = 0, kept_diff = 0;
    for (int row = 0; row < 20; ++row)
        for (int x = 0; x < 60; ++x) {
            cut_diff += cut.At(x, row) != cut_plain.At(x, row);
            kept_diff += kept.At(x, row) != kept_plain.At(x, row);
        }
    EXPECT_EQ(cut_diff, 0);
    EXPECT_GT(kept_diff, 0);
}

// A platform rectangle's corners land on the pixels the flip says: row y from the bottom is row
// height - 1 - y from the top.
TEST(Canvas, FlipsYBetweenThePlatformAndCairo)
{
    Image image(20, 10);
    const Canvas canvas = image.canvas();
    EXPECT_EQ(canvas.Y(0), 10.0);
    EXPECT_EQ(canvas.Y(10), 0.0);
    FillRect(canvas, RECTL{2, 1, 5, 4}, kText); // columns 2-4, platform rows 1-3
    struct Case {
        int x, y; // platform pixel: lower-left corner at (x, y)
        bool ink;
    };
    const Case cases[] = {
        {2, 1, true}, {4, 1, true}, {2, 3, true}, {4, 3, true},      // the four corners
        {1, 1, false}, {5, 1, false}, {2, 0, false}, {2, 4, false},  // just outside them
        {0, 0, false}, {19, 9, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(image.Ink(c.x, 10 - 1 - c.y), c.ink) << c.x << "," << c.y;
    EXPECT_EQ(image.InkBounds(), (std::array<int, 4>{2, 6, 4, 8}));
}

TEST(Shapes, BevelsLitFromTheTopLeft)
{
    for (Bevel kind : {Bevel::kRaised, Bevel::kSunken}) {
        Image image(10, 8);
        const Canvas canvas = image.canvas();
        FillRect(canvas, RECTL{0, 0, 10, 8}, kFace);
        DrawBevel(canvas, RECTL{0, 0, 10, 8}, kind, 1);
        const std::uint32_t light = 0xFFFFFF;
        auto rgb = [](Colour c) {
            return static_cast<std::uint32_t>(std::lround(c.r * 255)) << 16 |
                   static_cast<std::uint32_t>(std::lround(c.g * 255)) << 8 | static_cast<std::uint32_t>(std::lround(c.b * 255));
        };
        const std::uint32_t lit = kind == Bevel::kRaised ? light : rgb(kShadow);
        const std::uint32_t shade = kind == Bevel::kRaised ? rgb(kShadow) : light;
        EXPECT_EQ(image.At(0, 0), lit);   // top-left corner
        EXPECT_EQ(image.At(5, 0), lit);   // top edge
        EXPECT_EQ(image.At(0, 4), lit);   // left edge
        EXPECT_EQ(image.At(9, 0), shade); // top-right corner belongs to the right edge
        EXPECT_EQ(image.At(9, 4), shade); // right edge
        EXPECT_EQ(image.At(5, 7), shade); // bottom edge
        EXPECT_EQ(image.At(0, 7), shade); // bottom-left corner belongs to the bottom edge
        EXPECT_EQ(image.At(5, 4), rgb(kFace));
    }
}

TEST(Shapes, FocusMarkIsDottedOnTheEdge)
{
    Image image(12, 8);
    DrawFocusMark(image.canvas(), RECTL{1, 1, 11, 7}); // cairo rows 1-6, columns 1-10
    int on_edge = 0;
    for (int x = 1; x <= 10; ++x)
        on_edge += image.Ink(x, 1);
    EXPECT_GE(on_edge, 4);
    EXPECT_LE(on_edge, 6); // every other pixel
    for (int x = 1; x < 10; ++x)
        EXPECT_NE(image.Ink(x, 1), image.Ink(x + 1, 1)) << x;
    for (int row = 2; row <= 5; ++row)
        for (int x = 2; x <= 9; ++x)
            EXPECT_FALSE(image.Ink(x, row)) << x << "," << row;
    for (int x = 0; x < 12; ++x)
        EXPECT_FALSE(image.Ink(x, 0) || image.Ink(x, 7)) << x;
}

// The darkest ink of disabled text is the system's grey (antialiased edges are lighter), and the
// emboss adds ink lighter than the face.
TEST(Text, DisabledIsGreyWithALightEmboss)
{
    Image image(100, 20);
    FillRect(image.canvas(), RECTL{0, 0, 100, 20}, kFace);
    DrawText(image.canvas(), RECTL{0, 0, 100, 20}, "~Clear", kMnemonic | kVCentre | kDisabled);
    const auto channel = [](std::uint32_t p, int shift) { return static_cast<int>(p >> shift & 0xFF); };
    int darkest = 255, lightest = 0;
    for (int row = 0; row < 20; ++row)
        for (int x = 0; x < 100; ++x) {
            const std::uint32_t p = image.At(x, row);
            darkest = std::min(darkest, channel(p, 16));
            lightest = std::max(lightest, channel(p, 16));
        }
    EXPECT_NEAR(darkest, kGreyText.r * 255, 2);
    EXPECT_EQ(lightest, 255);
}

} // namespace

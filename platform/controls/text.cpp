// Texts of the platform's code pages drawn in the system font: mnemonics, alignment in a box,
// clipping and ellipsis.
#include "draw.h"
#include "system_font.h"

#include "code_page.h"

#include <array>
#include <cmath>

namespace pm::draw {
namespace {

// In both code pages, so that a shortened text stays a text of its code page.
constexpr std::string_view kEllipsisText = "...";

// The advance of a UTF-8 text in whole pixels, as it is drawn.
LONG Advance(std::string_view utf8)
{
    if (utf8.empty())
        return 0;
    const std::string text(utf8); // cairo wants the zero at the end
    cairo_text_extents_t te;
    cairo_scaled_font_text_extents(SystemScaledFont(), text.c_str(), &te);
    return static_cast<LONG>(std::lround(te.x_advance));
}

} // namespace

std::string ToUtf8(std::string_view text, USHORT codepage)
{
    const pm::text::CodePage* page = pm::text::CodePage::Find(codepage);
    if (!page)
        page = &pm::text::CodePage::System();
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x20 && b != 0x7F)
            out += page->Utf8(b);
    }
    return out;
}

Mnemonic SplitMnemonic(std::string_view text)
{
    Mnemonic m;
    m.text.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '~') {
            m.text += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '~') {
            m.text += '~';
            ++i;
        } else if (i + 1 < text.size() && m.index == std::string::npos) {
            m.index = m.text.size();
        }
    }
    return m;
}

LONG TextWidth(std::string_view text, unsigned flags, USHORT codepage)
{
    const std::string utf8 = ToUtf8((flags & kMnemonic) ? std::string_view(SplitMnemonic(text).text) : text, codepage);
    return Advance(utf8);
}

std::string Ellipsise(std::string_view text, LONG width, USHORT codepage)
{
    if (TextWidth(text, 0, codepage) <= width)
        return std::string(text);
    // One byte is one character in the platform's code pages, and a longer start is never narrower:
    // the longest start that fits is found by halving.
    const auto with_ellipsis = [&](size_t end) { return std::string(text.substr(0, end)) + std::string(kEllipsisText); };
    size_t fits = 0, too_wide = text.size();
    while (too_wide - fits > 1) {
        const size_t mid = fits + (too_wide - fits) / 2;
        (TextWidth(with_ellipsis(mid), 0, codepage) <= width ? fits : too_wide) = mid;
    }
    return with_ellipsis(fits);
}

void DrawText(const Canvas& canvas, const RECTL& box, std::string_view text, unsigned flags, Colour colour,
              USHORT codepage)
{
    cairo_t* cr = canvas.cairo();
    if (!cr || box.xRight <= box.xLeft || box.yTop <= box.yBottom)
        return;
    // The text as shown, and the mnemonic's place in it.
    Mnemonic m;
    if (flags & kMnemonic)
        m = SplitMnemonic(text);
    else
        m.text = text;
    if (flags & kEllipsis) {
        std::string shortened = Ellipsise(m.text, box.xRight - box.xLeft, codepage);
        // A shortened text keeps its underline only while the marked character is still shown.
        if (shortened.size() != m.text.size() && m.index != std::string::npos &&
            m.index >= shortened.size() - kEllipsisText.size())
            m.index = std::string::npos;
        m.text = std::move(shortened);
    }
    const std::string shown = ToUtf8(m.text, codepage);
    std::string before, marked;
    if (m.index != std::string::npos) {
        before = ToUtf8(std::string_view(m.text).substr(0, m.index), codepage);
        marked = ToUtf8(std::string_view(m.text).substr(m.index, 1), codepage);
    }
    const bool underline = !marked.empty();
    const LONG box_width = box.xRight - box.xLeft;

    const FontMetrics& fm = SystemFont();
    const double width = Advance(shown);
    double x = box.xLeft;
    if (flags & kRight)
        x = box.xRight - width;
    else if (flags & kCentre)
        x = box.xLeft + std::floor((box_width - width) / 2);
    const double top = canvas.Y(box.yTop), bottom = canvas.Y(box.yBottom);
    double baseline = top + fm.ascent;
    if (flags & kBottom)
        baseline = bottom - fm.descent;
    else if (flags & kVCentre)
        baseline = top + std::floor((bottom - top - fm.height) / 2) + fm.ascent;

    cairo_save(cr);
    canvas.Rectangle(box);
    cairo_clip(cr);
    cairo_set_scaled_font(cr, SystemScaledFont());
    const auto draw = [&](double dx, Colour c) {
        SetColour(canvas, c);
        cairo_move_to(cr, x + dx, baseline + dx);
        cairo_show_text(cr, shown.c_str());
        if (underline) {
            const double start = Advance(before);
            const double end = Advance(before + marked);
            cairo_rectangle(cr, x + dx + start, baseline + dx + fm.underline_offset, end - start,
                            fm.underline_thickness);
            cairo_fill(cr);
        }
    };
    if (flags & kDisabled) {
        draw(1, kLight); // the emboss that makes grey text read as disabled
        draw(0, kGreyText);
    } else {
        draw(0, colour);
    }
    cairo_restore(cr);
}

} // namespace pm::draw

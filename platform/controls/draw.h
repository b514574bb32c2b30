// Drawing for the predefined controls: the system font and its metrics, dialog units, text with
// "~" mnemonics, clipped or ellipsised text in a rectangle, and the shapes every control shares
// (bevels, focus marks, disabled text), in one look. Callers give platform coordinates: the origin
// is the window's lower-left corner and y grows upward; Canvas is the one place that turns them
// into cairo's top-left, y-down coordinates.
#pragma once

#include <pm/win.h>

#include <cairo.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace pm::draw {

struct Colour {
    double r, g, b;
};

// The system's colours.
inline constexpr Colour kFace{0.83, 0.82, 0.80};       // buttons, menus, frames, dialogs
inline constexpr Colour kLight{1.0, 1.0, 1.0};         // the lit edge of a bevel
inline constexpr Colour kShadow{0.53, 0.52, 0.50};     // its shaded edge
inline constexpr Colour kDarkShadow{0.25, 0.25, 0.24}; // the outer shaded edge of a thick bevel
inline constexpr Colour kWindow{1.0, 1.0, 1.0};        // a client's or an entry field's background
inline constexpr Colour kText{0.0, 0.0, 0.0};
inline constexpr Colour kGreyText{0.53, 0.52, 0.50};   // disabled items
inline constexpr Colour kActiveTitle{0.10, 0.25, 0.55};
inline constexpr Colour kInactiveTitle{0.55, 0.56, 0.58};
inline constexpr Colour kTitleText{1.0, 1.0, 1.0};
inline constexpr Colour kHilite{0.10, 0.25, 0.55};     // a selected menu item
inline constexpr Colour kHiliteText{1.0, 1.0, 1.0};

// The system font: DejaVu Sans (fonts-dejavu-core) at 12 pixels to the em, read from its file, so
// that no font configuration of the machine changes it. Its metrics:
//   ascent 12, descent 3, height 15 (ascent + descent, the line height),
//   average character width 7 (the advance of the 52 letters A-Z a-z, divided by 52, rounded).
// A dialog unit is a quarter of the average character width across and an eighth of the height
// up: x pixels = units * 7 / 4, y pixels = units * 15 / 8, rounded to the nearest pixel.
struct FontMetrics {
    int ascent = 0;
    int descent = 0;
    int height = 0;
    int average_width = 0;
    int underline_offset = 0;    // rows below the baseline where a mnemonic's underline starts
    int underline_thickness = 0;
};

const FontMetrics& SystemFont();

LONG DialogToPixelsX(LONG units);
LONG DialogToPixelsY(LONG units);

// Texts arrive in a code page of the platform (templates name theirs); the system's is 850.
inline constexpr USHORT kSystemCodePage = 850;

// The text as cairo draws it; bytes of an unknown code page are taken as 850. Bytes below 0x20
// (which the code pages give no glyph here) become nothing.
std::string ToUtf8(std::string_view text, USHORT codepage = kSystemCodePage);

// A text with a mnemonic marker: "~" marks the character after it, which is drawn underlined; the
// "~" itself is not drawn. "~~" is a literal "~". Only the first marker counts: a later single "~"
// is dropped, as is a "~" at the end.
struct Mnemonic {
    std::string text;                      // without markers, in the text's code page
    std::size_t index = std::string::npos; // of the marked character in `text`; npos: none
};
Mnemonic SplitMnemonic(std::string_view text);

// Drawing flags; a horizontal, a vertical choice and options, or'ed.
enum TextFlags : unsigned {
    kLeft = 0x00,
    kCentre = 0x01,
    kRight = 0x02,
    kTop = 0x00,
    kVCentre = 0x04,
    kBottom = 0x08,
    kMnemonic = 0x10, // "~" marks the mnemonic (SplitMnemonic); otherwise it is drawn
    kEllipsis = 0x20, // a text too wide ends in "..." inside the box instead of being cut at its edge
    kDisabled = 0x40, // grey, embossed: the text of a disabled control or menu item
};

// The width in pixels of the text as drawn with `flags` (kMnemonic drops the markers).
LONG TextWidth(std::string_view text, unsigned flags = 0, USHORT codepage = kSystemCodePage);

// The text when it fits `width` pixels; otherwise its longest start that fits with "..." after it,
// and the "...".
std::string Ellipsise(std::string_view text, LONG width, USHORT codepage = kSystemCodePage);

// A cairo context seen in platform coordinates. The context's origin must be the window's top-left
// corner, as PmPaintContext gives it; `height` is the window's height.
class Canvas {
public:
    Canvas(cairo_t* cr, LONG height) : cr_(cr), height_(height) {}
    // The canvas of a paint session of hwnd; unusable (cairo() null) when hps or hwnd is not valid.
    static Canvas ForPaint(HPS hps, HWND hwnd);

    cairo_t* cairo() const { return cr_; }
    LONG height() const { return height_; }

    // The y-flip. A platform y is an edge between pixel rows, counted from the bottom.
    double Y(LONG y) const { return static_cast<double>(height_ - y); }
    // The rectangle's top-left corner and size in cairo coordinates; adds it as a cairo path.
    void Rectangle(const RECTL& r) const;

private:
    cairo_t* cr_;
    LONG height_;
};

void SetColour(const Canvas& canvas, Colour c);
void FillRect(const Canvas& canvas, const RECTL& r, Colour c);

enum class Bevel { kRaised, kSunken };
// A bevel of `width` pixels inside r: lit on the top and left, shaded on the bottom and right
// (reversed when sunken). The face inside is left as it is.
void DrawBevel(const Canvas& canvas, const RECTL& r, Bevel kind, int width = 1);
// A scroll bar's arrow button filling box: raised (sunken while pressed), with a triangle pointing
// up or left (back) or down or right, grey when disabled.
void DrawArrowButton(const Canvas& canvas, const RECTL& box, bool vertical, bool back, bool enabled, bool pressed);
// The dotted rectangle inside r that marks the control with the focus.
void DrawFocusMark(const Canvas& canvas, const RECTL& r);

// Draws text inside box as the flags say, clipped to the box.
void DrawText(const Canvas& canvas, const RECTL& box, std::string_view text, unsigned flags,
              Colour colour = kText, USHORT codepage = kSystemCodePage);

} // namespace pm::draw

// WC_BUTTON: push buttons and check boxes; how they are pressed, what they tell their owner, and
// how they look.
#include "button.h"

#include "draw.h"
#include "predefined_classes.h"
#include "window_registry.h"

#include <cstring>
#include <string>

namespace pm::controls {
namespace {

using pm::win::StyleOf;

// What the button is doing, in its state word.
enum StateBits : ULONG {
    kPointerDown = 0x01,  // button 1 went down on it; it holds the capture until the release
    kPointerInside = 0x02, // and the pointer is over it
    kSpaceDown = 0x04,    // Space went down while it had the focus
    kHilite = 0x08,       // BM_SETHILITE
    kDefault = 0x10,      // BM_SETDEFAULT, starting from BS_DEFAULT
};

// Marks a colour word that holds no colour of its own. Stored colours are masked to 24 bits, so
// even white, 0x00FFFFFF, cannot equal it.
inline constexpr ULONG kSystemColour = 0xFFFFFFFFu;

ULONG Kind(ULONG style) { return style & BS_PRIMARYSTYLES; }

bool IsCheckBox(ULONG style)
{
    const ULONG kind = Kind(style);
    return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE;
}

ULONG State(HWND hwnd) { return WinQueryWindowULong(hwnd, kButtonStateWord); }

// Repaints only on a real change: during a press each WM_MOUSEMOVE comes through here, and just
// those that cross the button's edge cause drawing.
void SetState(HWND hwnd, ULONG state)
{
    if (State(hwnd) == state)
        return;
    WinSetWindowULong(hwnd, kButtonStateWord, state);
    WinInvalidateRect(hwnd, nullptr, FALSE);
}

// A pointer press counts only together with kPointerInside, so the button pops up when the pointer
// is dragged off and sinks again when it returns: state 0x01 looks raised, 0x03 pressed.
bool LooksPressed(ULONG state)
{
    return (state & kHilite) || (state & kSpaceDown) || ((state & kPointerDown) && (state & kPointerInside));
}

USHORT SetCheck(HWND hwnd, USHORT check)
{
    const auto before = static_cast<USHORT>(WinQueryWindowULong(hwnd, kButtonCheckWord));
    if (before != check) {
        WinSetWindowULong(hwnd, kButtonCheckWord, check);
        WinInvalidateRect(hwnd, nullptr, FALSE);
    }
    return before;
}

// The colours from presentation parameters (PP_FOREGROUNDCOLOR, PP_BACKGROUNDCOLOR), each a
// 32-bit 0x00RRGGBB; anything else in them is left alone.
void TakePresParams(HWND hwnd, const void* params)
{
    // Both words are reset first, so a null block, or one that names no colour, leaves the
    // system's colours in force.
    WinSetWindowULong(hwnd, kButtonForegroundWord, kSystemColour);
    WinSetWindowULong(hwnd, kButtonBackgroundWord, kSystemColour);
    if (!params)
        return;
    // The block is a ULONG byte count, then entries of id, size and that many bytes of value,
    // without padding. A value of odd length leaves the next entry unaligned, hence memcpy and not
    // a ULONG pointer. A single colour makes a count of 12: 4 for the id, 4 for the size, 4 for
    // the value.
    const auto* bytes = static_cast<const unsigned char*>(params);
    ULONG total = 0;
    std::memcpy(&total, bytes, sizeof total);
    const unsigned char* p = bytes + sizeof(ULONG);
    const unsigned char* end = p + total;
    while (end - p >= static_cast<std::ptrdiff_t>(2 * sizeof(ULONG))) {
        ULONG id = 0, cb = 0;
        std::memcpy(&id, p, sizeof id);
        std::memcpy(&cb, p + sizeof(ULONG), sizeof cb);
        p += 2 * sizeof(ULONG);
        // The loop has checked that the entry's id and size fit, but not its value. An entry that
        // claims more than remains ends the walk; colours already taken stay.
        if (cb > static_cast<ULONG>(end - p))
            return;
        if (cb >= sizeof(ULONG) && (id == PP_FOREGROUNDCOLOR || id == PP_BACKGROUNDCOLOR)) {
            ULONG rgb = 0;
            std::memcpy(&rgb, p, sizeof rgb);
            WinSetWindowULong(hwnd, id == PP_FOREGROUNDCOLOR ? kButtonForegroundWord : kButtonBackgroundWord,
                              rgb & 0x00FFFFFFu);
        }
        p += cb;
    }
}

// Scales each 8-bit part to the range 0 to 1: 0x00FF8000 gives red 1.0, green 128 / 255, about
// 0.50, and blue 0.
pm::draw::Colour ColourWord(HWND hwnd, SHORT word, pm::draw::Colour system)
{
    const ULONG rgb = WinQueryWindowULong(hwnd, word);
    if (rgb == kSystemColour)
        return system;
    return pm::draw::Colour{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0};
}

// The button acts: an auto check box changes its state first, then the owner hears of it.
void Act(HWND hwnd, bool by_pointer)
{
    const ULONG style = StyleOf(hwnd);
    const auto check = static_cast<USHORT>(WinQueryWindowULong(hwnd, kButtonCheckWord));
    // BS_CHECKBOX and BS_3STATE keep their state here; it changes when someone sends BM_SETCHECK.
    // For BS_AUTO3STATE the remainder brings 2 back to 0, as (2 + 1) % 3.
    if (Kind(style) == BS_AUTOCHECKBOX)
        SetCheck(hwnd, check ? 0 : 1);
    else if (Kind(style) == BS_AUTO3STATE)
        SetCheck(hwnd, static_cast<USHORT>((check + 1) % 3));
    // The id is copied out within Read and the message goes out after Read has returned, so the
    // owner's code does not run inside the registry access. A window that is not found gives id 0.
    const USHORT id = pm::win::Registry().Read([&](const pm::win::WindowTree& tree) -> USHORT {
        auto w = tree.Find(hwnd);
        return w ? w->id : 0;
    });
    const HWND owner = WinQueryWindow(hwnd, QW_OWNER, FALSE);
    if (!owner)
        return;
    // WM_CONTROL is sent, so the owner has handled it before Act returns and may have destroyed
    // the button; WM_COMMAND is posted and waits in a queue. Callers therefore touch nothing of
    // the button after Act.
    if (IsCheckBox(style))
        WinSendMsg(owner, WM_CONTROL, MPFROM2SHORT(id, BN_CLICKED), MPFROMHWND(hwnd));
    else if (Kind(style) == BS_PUSHBUTTON)
        WinPostMsg(owner, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, by_pointer));
}

bool Inside(HWND hwnd, MPARAM mp1)
{
    RECTL r{};
    WinQueryWindowRect(hwnd, &r);
    // The casts to SHORT keep the sign: under capture the pointer can lie left of the button or
    // below it, and 0xFFFF must read as -1, not 65535. The right and top edges are outside, so in
    // a button 80 wide x = 79 is in and x = 80 is out.
    const LONG x = static_cast<SHORT>(SHORT1FROMMP(mp1)), y = static_cast<SHORT>(SHORT2FROMMP(mp1));
    return x >= r.xLeft && x < r.xRight && y >= r.yBottom && y < r.yTop;
}

bool IsSpace(USHORT fs, MPARAM mp2)
{
    if (fs & (KC_ALT | KC_CTRL))
        return false;
    // Space may come as a virtual key, as a character or as both, and one is enough. Each half of
    // mp2 counts only when its flag says that it is filled in.
    return ((fs & KC_VIRTUALKEY) && SHORT2FROMMP(mp2) == VK_SPACE) || ((fs & KC_CHAR) && SHORT1FROMMP(mp2) == ' ');
}

// ---- Painting ----

std::string TextOf(HWND hwnd)
{
    return pm::win::Registry().Read([&](const pm::win::WindowTree& tree) {
        auto w = tree.Find(hwnd);
        return w ? w->text : std::string();
    });
}

// The check mark inside a box: two strokes, as a hand would tick it.
void DrawCheckMark(const pm::draw::Canvas& c, const RECTL& box, pm::draw::Colour colour)
{
    cairo_t* cr = c.cairo();
    // The box is square, so its width scales both directions. Subtracting from c.Y moves up, since
    // cairo's y runs downward. In a box 10 wide the stroke starts 2.5 across and 5 up, drops to
    // 4.2 and 2.8, then rises to 7.6 and 7.4.
    const double l = box.xLeft, w = box.xRight - box.xLeft;
    cairo_save(cr);
    pm::draw::SetColour(c, colour);
    cairo_set_line_width(cr, 2.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    cairo_move_to(cr, l + w * 0.25, c.Y(box.yBottom) - w * 0.50);
    cairo_line_to(cr, l + w * 0.42, c.Y(box.yBottom) - w * 0.28);
    cairo_line_to(cr, l + w * 0.76, c.Y(box.yBottom) - w * 0.74);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void PaintCheckBox(const pm::draw::Canvas& c, HWND hwnd, const RECTL& r, ULONG state, bool enabled, bool focused)
{
    using namespace pm::draw;
    const Colour text_colour = ColourWord(hwnd, kButtonForegroundWord, kText);
    FillRect(c, r, ColourWord(hwnd, kButtonBackgroundWord, kWindow));
    // A square as high as the font's capitals, centred on the text's line.
    const LONG side = SystemFont().ascent + 1;
    const LONG bottom = r.yBottom + (r.yTop - r.yBottom - side) / 2;
    const RECTL box{r.xLeft + 1, bottom, r.xLeft + 1 + side, bottom + side};
    // A dark square line round a face that greys while pressed: it shows on any background.
    FillRect(c, box, enabled ? kDarkShadow : kGreyText);
    const RECTL inner{box.xLeft + 1, box.yBottom + 1, box.xRight - 1, box.yTop - 1};
    FillRect(c, inner, LooksPressed(state) || !enabled ? kFace : kWindow);
    const auto check = WinQueryWindowULong(hwnd, kButtonCheckWord);
    if (check == 1)
        DrawCheckMark(c, inner, enabled ? text_colour : kGreyText);
    else if (check == 2)
        FillRect(c, RECTL{inner.xLeft + 2, inner.yBottom + 2, inner.xRight - 2, inner.yTop - 2}, kShadow);

    const std::string text = TextOf(hwnd);
    const LONG text_left = box.xRight + 5;
    const LONG width = TextWidth(text, kMnemonic);
    const LONG height = SystemFont().height;
    const LONG text_bottom = r.yBottom + (r.yTop - r.yBottom - height) / 2;
    // This box serves the focus mark alone: it ends with the text, or near the window's right edge
    // when the text is too long.
    const RECTL text_box{text_left, text_bottom, std::min(r.xRight - 2, text_left + width), text_bottom + height};
    DrawText(c, RECTL{text_left, r.yBottom, r.xRight - 2, r.yTop}, text,
             kLeft | kVCentre | kMnemonic | kEllipsis | (enabled ? 0u : unsigned{kDisabled}), text_colour);
    if (focused && !text.empty())
        DrawFocusMark(c, RECTL{text_box.xLeft - 2, text_box.yBottom - 1, text_box.xRight + 2, text_box.yTop + 1});
}

void PaintPushButton(const pm::draw::Canvas& c, HWND hwnd, const RECTL& r, ULONG state, bool enabled, bool focused)
{
    using namespace pm::draw;
    FillRect(c, r, ColourWord(hwnd, kButtonBackgroundWord, kFace));
    RECTL face = r;
    // The default button wears a dark outline, as the one that Enter chooses.
    if (state & kDefault) {
        FillRect(c, RECTL{r.xLeft, r.yBottom, r.xRight, r.yBottom + 1}, kText);
        FillRect(c, RECTL{r.xLeft, r.yTop - 1, r.xRight, r.yTop}, kText);
        FillRect(c, RECTL{r.xLeft, r.yBottom, r.xLeft + 1, r.yTop}, kText);
        FillRect(c, RECTL{r.xRight - 1, r.yBottom, r.xRight, r.yTop}, kText);
        // The bevel is laid out inside the outline, which it would otherwise cover.
        face = RECTL{r.xLeft + 1, r.yBottom + 1, r.xRight - 1, r.yTop - 1};
    }
    const bool pressed = LooksPressed(state);
    DrawBevel(c, face, pressed ? Bevel::kSunken : Bevel::kRaised, 2);
    // Pressed, the text sinks with the face.
    const LONG shift = pressed ? 1 : 0;
    // Y runs upward, so sinking by one pixel adds to x and subtracts from y. The margin of 3
    // clears the bevel's width of 2.
    const RECTL text_box{face.xLeft + 3 + shift, face.yBottom + 3 - shift, face.xRight - 3 + shift, face.yTop - 3 - shift};
    DrawText(c, text_box, TextOf(hwnd),
             kCentre | kVCentre | kMnemonic | kEllipsis | (enabled ? 0u : unsigned{kDisabled}),
             ColourWord(hwnd, kButtonForegroundWord, kText));
    if (focused)
        DrawFocusMark(c, RECTL{face.xLeft + 3, face.yBottom + 3, face.xRight - 3, face.yTop - 3});
}

void Paint(HWND hwnd)
{
    // WinBeginPaint and WinEndPaint run even when there is no canvas to draw on: the pair marks
    // the window as painted, and without it WM_PAINT would come again.
    const HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
    const pm::draw::Canvas c = pm::draw::Canvas::ForPaint(hps, hwnd);
    if (c.cairo()) {
        RECTL r{};
        WinQueryWindowRect(hwnd, &r);
        const ULONG style = StyleOf(hwnd);
        const ULONG state = State(hwnd);
        // The disabled style and the focus are looked up at paint time, not kept in the state
        // word, so WM_ENABLE and WM_SETFOCUS have to invalidate the button.
        const bool enabled = !(style & WS_DISABLED);
        const bool focused = WinQueryFocus(HWND_DESKTOP) == hwnd;
        if (IsCheckBox(style))
            PaintCheckBox(c, hwnd, r, state, enabled, focused);
        else
            PaintPushButton(c, hwnd, r, state, enabled, focused);
    }
    WinEndPaint(hps);
}

// The check state that pmctl tree shows for a window: 0, 1 or 2 for a check box, 0xFF for any
// other window. Reads the window as it stands, so it may be called under the registry's lock.
std::uint8_t TreeCheckState(const pm::win::Window& w)
{
    if (w.class_name != pm::win::ClassKey(WC_BUTTON) || !IsCheckBox(w.style) ||
        w.words.size() < static_cast<std::size_t>(kButtonCheckWord) + sizeof(ULONG))
        return 0xFF;
    ULONG check = 0;
    std::memcpy(&check, w.words.data() + kButtonCheckWord, sizeof check);
    return static_cast<std::uint8_t>(check);
}

MRESULT EXPENTRY ButtonWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE: {
        const auto* cs = static_cast<const CREATESTRUCT*>(mp2);
        TakePresParams(hwnd, cs ? cs->pPresParams : nullptr);
        // The word is written directly, without SetState's repaint, as the window is still being
        // created.
        if (cs && (cs->flStyle & BS_DEFAULT) && Kind(cs->flStyle) == BS_PUSHBUTTON)
            WinSetWindowULong(hwnd, kButtonStateWord, kDefault);
        return nullptr;
    }
    case WM_PAINT:
        Paint(hwnd);
        return nullptr;
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK: // a quick second click is a click too
        if (!WinIsWindowEnabled(hwnd))
            return MRFROMSHORT(TRUE);
        if (!(StyleOf(hwnd) & BS_NOPOINTERFOCUS))
            WinSetFocus(HWND_DESKTOP, hwnd);
        WinSetCapture(HWND_DESKTOP, hwnd);
        SetState(hwnd, State(hwnd) | kPointerDown | kPointerInside);
        return MRFROMSHORT(TRUE);
    case WM_MOUSEMOVE: {
        const ULONG state = State(hwnd);
        if (state & kPointerDown)
            SetState(hwnd, Inside(hwnd, mp1) ? (state | kPointerInside) : (state & ~kPointerInside));
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    case WM_BUTTON1UP: {
        const ULONG state = State(hwnd);
        if (!(state & kPointerDown))
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
        // The press is ended and the capture released before Act, because the owner's handling of
        // WM_CONTROL runs inside it and should find the pointer free.
        SetState(hwnd, state & ~(kPointerDown | kPointerInside));
        // Another window may have taken the capture since the press, and must not lose it here.
        if (WinQueryCapture(HWND_DESKTOP, FALSE) == hwnd)
            WinSetCapture(HWND_DESKTOP, NULLHANDLE);
        // Tests the position of the release itself; kPointerInside tells only of the last move.
        if (Inside(hwnd, mp1))
            Act(hwnd, true);
        return MRFROMSHORT(TRUE);
    }
    case WM_CHAR: {
        const USHORT fs = SHORT1FROMMP(mp1);
        if (!IsSpace(fs, mp2) || !WinIsWindowEnabled(hwnd))
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
        const ULONG state = State(hwnd);
        // Auto-repeat sends further key-downs, which set the same bit and change nothing. A
        // release whose press did not reach this button, as when the focus arrived with Space
        // held, is used up without acting.
        if (!(fs & KC_KEYUP)) {
            SetState(hwnd, state | kSpaceDown);
        } else if (state & kSpaceDown) {
            SetState(hwnd, state & ~kSpaceDown);
            Act(hwnd, false);
        }
        return MRFROMSHORT(TRUE);
    }
    case WM_SETFOCUS:
        // A press of Space that loses the focus before its release does nothing.
        if (!SHORT1FROMMP(mp2))
            SetState(hwnd, State(hwnd) & ~kSpaceDown);
        // The focus mark comes or goes with either change, even when the state word stays the
        // same.
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return nullptr;
    case WM_ENABLE:
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return nullptr;
    case BM_SETCHECK:
        return MRFROMSHORT(SetCheck(hwnd, SHORT1FROMMP(mp1)));
    case BM_QUERYCHECK:
        return MRFROMSHORT(static_cast<USHORT>(WinQueryWindowULong(hwnd, kButtonCheckWord)));
    case BM_CLICK:
        if (WinIsWindowEnabled(hwnd))
            Act(hwnd, false);
        return nullptr;
    case BM_SETHILITE: {
        const ULONG state = State(hwnd);
        SetState(hwnd, SHORT1FROMMP(mp1) ? (state | kHilite) : (state & ~kHilite));
        // Answers the bit as it was before this message, from the copy taken above.
        return MRFROMSHORT((state & kHilite) != 0);
    }
    case BM_QUERYHILITE:
        // Pointer and Space presses count too, so this can be TRUE without any BM_SETHILITE.
        return MRFROMSHORT(LooksPressed(State(hwnd)));
    case BM_SETDEFAULT: {
        const ULONG state = State(hwnd);
        SetState(hwnd, SHORT1FROMMP(mp1) ? (state | kDefault) : (state & ~kDefault));
        return MRFROMSHORT(TRUE);
    }
    case WM_QUERYDLGCODE: {
        const ULONG style = StyleOf(hwnd);
        if (IsCheckBox(style))
            return MRFROMSHORT(DLGC_BUTTON | DLGC_CHECKBOX);
        // The answer follows the current state and not the BS_DEFAULT style, so it changes with
        // BM_SETDEFAULT.
        return MRFROMSHORT(DLGC_BUTTON | DLGC_PUSHBUTTON | ((State(hwnd) & kDefault) ? DLGC_DEFAULT : 0));
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

} // namespace

const pm::win::ClassRecord kButtonRecord{WC_BUTTON, ButtonWndProc, kButtonWindowWords,
                                         pm::win::ClassHooks{.tree_check_state = TreeCheckState}};

} // namespace pm::controls

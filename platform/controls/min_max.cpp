// The minimise and maximise buttons at the right of a frame's title bar, one control: a press and
// a release on the same button minimises, maximises, or restores a maximised frame.
#include "draw.h"
#include "frame.h"
#include "predefined_classes.h"
#include "window_registry.h"

#include <vector>

namespace pm::controls {
namespace {

// Draws one or two equal-width buttons from the window's style bits and turns a completed click
// into a system command for the parent frame. The pressed button lives in a window word, written
// by SetPressed and read by Paint and Release, so no other state is kept between messages. A press
// captures the pointer and marks the button; the release clears both and acts if the pointer is
// still over that button. The button list is rebuilt at each use, so it follows the style and the
// frame's present state.
inline constexpr SHORT kPressedWord = 0; // 1 + the index of the button held down, 0 for none

enum class Button { kMinimize, kMaximize, kRestore };

HWND FrameOf(HWND hwnd) { return WinQueryWindow(hwnd, QW_PARENT, FALSE); }

// The buttons from left to right.
std::vector<Button> ButtonsOf(HWND hwnd)
{
    std::vector<Button> out;
    const ULONG has = pm::win::StyleOf(hwnd);
    if (has & kMinMaxHasMin)
        out.push_back(Button::kMinimize);
    // One slot serves both symbols: a frame that FrameIsNormal denies gets the restore button.
    if (has & kMinMaxHasMax)
        out.push_back(FrameIsNormal(FrameOf(hwnd)) ? Button::kMaximize : Button::kRestore);
    return out;
}

// The index of the button under x, or -1.
int ButtonAt(HWND hwnd, LONG x, LONG y)
{
    RECTL r{};
    WinQueryWindowRect(hwnd, &r);
    const auto buttons = ButtonsOf(hwnd);
    if (buttons.empty() || x < 0 || y < 0 || x >= r.xRight || y >= r.yTop)
        return -1;
    const LONG w = r.xRight / static_cast<LONG>(buttons.size());
    // Pixels left over by the division belong to the last button, as in Paint. With a width of 41
    // and two buttons w is 20, and x = 40 gives 2, which the clamp brings back to 1.
    return w > 0 ? std::min<int>(static_cast<int>(x / w), static_cast<int>(buttons.size()) - 1) : -1;
}

void PaintSymbol(const pm::draw::Canvas& c, Button b, const RECTL& r)
{
    using namespace pm::draw;
    const LONG cx = r.xLeft + (r.xRight - r.xLeft) / 2, cy = r.yBottom + (r.yTop - r.yBottom) / 2;
    const auto outline = [&](LONG l, LONG bo, LONG ri, LONG t) {
        FillRect(c, RECTL{l, t - 2, ri, t}, kText); // a window's title edge, thicker
        FillRect(c, RECTL{l, bo, ri, bo + 1}, kText);
        FillRect(c, RECTL{l, bo, l + 1, t}, kText);
        FillRect(c, RECTL{ri - 1, bo, ri, t}, kText);
    };
    switch (b) {
    case Button::kMinimize:
        FillRect(c, RECTL{cx - 4, cy - 5, cx + 4, cy - 2}, kText);
        break;
    case Button::kMaximize:
        outline(cx - 5, cy - 5, cx + 6, cy + 6);
        break;
    case Button::kRestore:
        outline(cx - 2, cy - 1, cx + 6, cy + 6);
        // The back outline is drawn first, then this fill hides its part behind the front window,
        // whose outline comes last. Another order would show the lines of both crossing.
        FillRect(c, RECTL{cx - 5, cy - 5, cx + 3, cy + 2}, kFace);
        outline(cx - 5, cy - 5, cx + 3, cy + 2);
        break;
    }
}

void Paint(HWND hwnd)
{
    using namespace pm::draw;
    const HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
    const Canvas c = Canvas::ForPaint(hps, hwnd);
    RECTL r{};
    WinQueryWindowRect(hwnd, &r);
    FillRect(c, r, kFace);
    const auto buttons = ButtonsOf(hwnd);
    const int pressed = static_cast<int>(WinQueryWindowULong(hwnd, kPressedWord)) - 1;
    const LONG w = buttons.empty() ? 0 : r.xRight / static_cast<LONG>(buttons.size());
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const RECTL b{static_cast<LONG>(i) * w, 0, i + 1 == buttons.size() ? r.xRight : static_cast<LONG>(i + 1) * w,
                      r.yTop};
        const bool down = pressed == static_cast<int>(i);
        DrawBevel(c, b, down ? Bevel::kSunken : Bevel::kRaised, 1);
        // A pressed button's face moves down and right by a pixel, as if pushed in.
        PaintSymbol(c, buttons[i], down ? RECTL{b.xLeft + 1, b.yBottom - 1, b.xRight + 1, b.yTop - 1} : b);
    }
    WinEndPaint(hps);
}

void SetPressed(HWND hwnd, int index)
{
    // The word holds the index plus one, so a zero word means no button. Repainting is skipped
    // when nothing changes.
    if (static_cast<int>(WinQueryWindowULong(hwnd, kPressedWord)) != index + 1) {
        WinSetWindowULong(hwnd, kPressedWord, static_cast<ULONG>(index + 1));
        WinInvalidateRect(hwnd, nullptr, FALSE);
    }
}

void Release(HWND hwnd, LONG x, LONG y)
{
    // Read before SetPressed clears the word, since the comparison below needs the old value.
    const int pressed = static_cast<int>(WinQueryWindowULong(hwnd, kPressedWord)) - 1;
    SetPressed(hwnd, -1);
    WinSetCapture(HWND_DESKTOP, NULLHANDLE);
    if (pressed < 0 || ButtonAt(hwnd, x, y) != pressed)
        return;
    const auto buttons = ButtonsOf(hwnd);
    // The index is in range because ButtonAt has just returned the same value for the present
    // list.
    const Button b = buttons[static_cast<std::size_t>(pressed)];
    const USHORT command = b == Button::kMinimize ? SC_MINIMIZE : b == Button::kMaximize ? SC_MAXIMIZE : SC_RESTORE;
    // Posted, so the frame changes its state after this handler has returned.
    WinPostMsg(FrameOf(hwnd), WM_SYSCOMMAND, MPFROMSHORT(command), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
}

MRESULT EXPENTRY MinMaxWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    // The coordinates are signed: with the capture held, a pointer left of or below the window
    // gives negative values, which ButtonAt turns into -1.
    const LONG x = static_cast<SHORT>(SHORT1FROMMP(mp1)), y = static_cast<SHORT>(SHORT2FROMMP(mp1));
    switch (msg) {
    case WM_PAINT:
        Paint(hwnd);
        return nullptr;
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK:
        if (const int b = ButtonAt(hwnd, x, y); b >= 0) {
            // Held until the release, wherever the pointer goes meanwhile.
            WinSetCapture(HWND_DESKTOP, hwnd);
            SetPressed(hwnd, b);
        }
        return MRFROMSHORT(TRUE);
    case WM_BUTTON1UP:
        Release(hwnd, x, y);
        return MRFROMSHORT(TRUE);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

} // namespace

const pm::win::ClassRecord kMinMaxRecord{kMinMaxClass, MinMaxWndProc, 4};

} // namespace pm::controls

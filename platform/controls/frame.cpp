// WC_FRAME: the frame window. It makes its frame controls, lays them and the client out, draws its
// border, runs the system commands (close, minimise, maximise, restore, keyboard move and size) and
// shows its icon when minimised.
#include "frame.h"

#include "draw.h"
#include "frame_layout.h"
#include "immortal.h"
#include "menu.h"
#include "pointer_input.h"
#include "predefined_classes.h"
#include "system_pointers.h"
#include "top_shape.h"
#include "window_registry.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

namespace pm::controls {
namespace {

using pm::win::Registry;
using pm::win::WindowTree;

// Kept in FrameState and mirrored by SetShapeStyle into the window's WS_MINIMIZED and WS_MAXIMIZED
// bits; ChangeShape updates both, so the two must be changed together.
enum class Shape { kNormal, kMinimized, kMaximized };
enum class KeyTrack { kNone, kMove, kSize };

// StateOf hands out copies of this, so writing to such a copy changes nothing; a live entry is
// changed through WithState.
struct FrameState {
    ULONG flags = 0;
    // Worked out once at WM_CREATE from the creation flags and the style. FormatFrame fills in the
    // action bar's members on its own copy, since the bar may be added later.
    FrameParts parts;
    HPOINTER icon = 0;
    bool active = false;
    Shape shape = Shape::kNormal;
    // Written on the way into the minimised shape and read by Restore, which goes back to the
    // maximised shape when it is set.
    bool maximized_before_minimize = false;
    RECTL normal{}; // x, y, x + cx, y + cy of the normal shape, kept while minimised or maximised
    std::vector<HWND> hidden; // children hidden while minimised
    KeyTrack key_track = KeyTrack::kNone;
    // The place that Esc puts the frame back to.
    RECTL track_start{};
    HWND focus_before_track = 0;
};

// IconPlace reads the registry while it holds this mutex. No registry callback in this code takes
// the mutex in turn, and that order must stay so.
struct Frames {
    std::mutex mutex;
    std::map<HWND, FrameState> states;
};

Frames& TheFrames()
{
    static pm::Immortal<Frames> frames;
    return frames.get();
}

// Runs f on the live state with the mutex held. The mutex is not recursive, so f must not call
// StateOf or WithState, nor send a message that could come back to FrameWndProc. For an unknown
// frame f does not run and the result is a value-initialised one (false, 0, an empty list);
// callers with nothing to report return 0 to have such a type.
template <class F> auto WithState(HWND frame, F f) -> decltype(f(std::declval<FrameState&>()))
{
    auto& fr = TheFrames();
    std::lock_guard lock(fr.mutex);
    auto it = fr.states.find(frame);
    if (it == fr.states.end())
        return decltype(f(std::declval<FrameState&>())){};
    return f(it->second);
}

// Returns a copy so that the lock is gone before the caller moves windows or sends messages. The
// copy does not follow later changes: after ChangeShape the state must be read again.
std::optional<FrameState> StateOf(HWND frame)
{
    auto& fr = TheFrames();
    std::lock_guard lock(fr.mutex);
    auto it = fr.states.find(frame);
    if (it == fr.states.end())
        return std::nullopt;
    return it->second;
}

// The frame's place in its parent: x, y, x + cx, y + cy.
RECTL PlaceOf(HWND hwnd)
{
    // A window that is no longer in the tree gives an all-zero rectangle. Unlike
    // WinQueryWindowRect, whose rectangle starts at 0, 0, this one carries the position within the
    // parent.
    return Registry().Read([&](const WindowTree& tree) {
        auto w = tree.Find(hwnd);
        return w ? RECTL{w->x, w->y, w->x + w->cx, w->y + w->cy} : RECTL{};
    });
}

void SetPlace(HWND hwnd, const RECTL& r)
{
    // Turns the edges back into position and size. Without SWP_ZORDER the sibling argument is
    // ignored, so the stacking order stays. Each value is narrowed to SHORT and must lie within
    // -32768 to 32767.
    WinSetWindowPos(hwnd, NULLHANDLE, static_cast<SHORT>(r.xLeft), static_cast<SHORT>(r.yBottom),
                    static_cast<SHORT>(r.xRight - r.xLeft), static_cast<SHORT>(r.yTop - r.yBottom), SWP_MOVE | SWP_SIZE);
}

void SetShapeStyle(HWND hwnd, Shape shape)
{
    Registry().Edit([&](WindowTree& tree) {
        if (auto w = tree.Find(hwnd)) {
            // Both bits are cleared first, so at most one is set afterwards and the normal shape
            // has neither.
            w->style &= ~(WS_MINIMIZED | WS_MAXIMIZED);
            if (shape == Shape::kMinimized)
                w->style |= WS_MINIMIZED;
            else if (shape == Shape::kMaximized)
                w->style |= WS_MAXIMIZED;
        }
    });
}

HWND CreateControl(HWND frame, PCSZ cls, PCSZ text, ULONG style, USHORT id)
{
    // The control starts with no size; the FormatFrame at the end of Create places it. The frame
    // is both parent and owner, so the control's notifications come to the frame.
    return WinCreateWindow(frame, const_cast<PSZ>(cls), const_cast<PSZ>(text), style | WS_VISIBLE, 0, 0, 0, 0, frame,
                           HWND_TOP, id, nullptr, nullptr);
}

MRESULT Create(HWND frame, const FRAMECDATA* data, const CREATESTRUCT* cs)
{
    FrameState state;
    state.flags = CreateFlagsOf(data);
    state.parts = PartsOf(state.flags, cs ? cs->flStyle : 0);
    {
        // The state must be in the map before any control is made or FormatFrame is called, as
        // FormatFrame does nothing for a frame without one. The lock ends with this block, because
        // creating the controls sends messages that may need it.
        auto& fr = TheFrames();
        std::lock_guard lock(fr.mutex);
        fr.states[frame] = state;
    }
    const ULONG f = state.flags;
    if (f & FCF_SYSMENU)
        pm::menu::CreateSystemMenu(frame, f);
    if (f & FCF_TITLEBAR)
        CreateControl(frame, WC_TITLEBAR, cs && cs->pszText ? cs->pszText : "", 0, FID_TITLEBAR);
    // One control serves both buttons, with its style saying which it shows: FCF_MAXBUTTON alone
    // gives 0x0002, both flags give 0x0003.
    if (f & (FCF_MINBUTTON | FCF_MAXBUTTON))
        CreateControl(frame, kMinMaxClass, "",
                      ((f & FCF_MINBUTTON) ? kMinMaxHasMin : 0) | ((f & FCF_MAXBUTTON) ? kMinMaxHasMax : 0), FID_MINMAX);
    // The frame owns its bars and hands their WM_VSCROLL and WM_HSCROLL on to its client.
    if (f & FCF_VERTSCROLL)
        CreateControl(frame, WC_SCROLLBAR, "", SBS_VERT, FID_VERTSCROLL);
    if (f & FCF_HORZSCROLL)
        CreateControl(frame, WC_SCROLLBAR, "", SBS_HORZ, FID_HORZSCROLL);
    FormatFrame(frame);
    // A zero answer to WM_CREATE lets the creation go on.
    return nullptr;
}

// ---- Shapes ----

inline constexpr LONG kIconTileCx = 72, kIconTileCy = 56, kIconGap = 8;

LONG ScreenCx() { return WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN); }
LONG ScreenCy() { return WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN); }

// The lowest place along the screen's bottom edge that no other minimised frame of this process
// holds.
RECTL IconPlace(HWND frame)
{
    std::vector<LONG> taken;
    {
        auto& fr = TheFrames();
        std::lock_guard lock(fr.mutex);
        // ChangeShape has already marked this frame as minimised when it asks, so the frame must
        // be left out, or its old left edge could count as a taken place.
        for (auto& [hwnd, s] : fr.states)
            if (hwnd != frame && s.shape == Shape::kMinimized)
                taken.push_back(PlaceOf(hwnd).xLeft);
    }
    LONG x = kIconGap;
    // Places are 72 + 8 = 80 pixels apart, starting at 8. With 8 and 88 taken, x becomes 168 and
    // the tile is {168, 8, 240, 64}; once the icon at 8 is gone, the next one gets 8 again.
    while (std::find(taken.begin(), taken.end(), x) != taken.end())
        x += kIconTileCx + kIconGap;
    return RECTL{x, kIconGap, x + kIconTileCx, kIconGap + kIconTileCy};
}

void HideChildren(HWND frame)
{
    // Only children that are visible now are collected, so one that the application had hidden
    // itself stays hidden after a restore. They are hidden after the read has ended, not while the
    // tree is being walked.
    std::vector<HWND> shown = Registry().Read([&](const WindowTree& tree) {
        std::vector<HWND> out;
        if (auto w = tree.Find(frame))
            for (HWND c : w->children)
                if (auto cw = tree.Find(c); cw && (cw->style & WS_VISIBLE))
                    out.push_back(c);
        return out;
    });
    for (HWND c : shown)
        WinShowWindow(c, FALSE);
    WithState(frame, [&](FrameState& s) {
        s.hidden = shown;
        return 0;
    });
}

void ShowChildren(HWND frame)
{
    // The list is taken and emptied in one step under the lock, and the windows are shown after it
    // is released; a second call finds nothing to show.
    std::vector<HWND> hidden = WithState(frame, [](FrameState& s) { return std::exchange(s.hidden, {}); });
    for (HWND c : hidden)
        WinShowWindow(c, TRUE);
}

void ChangeShape(HWND frame, Shape to)
{
    const auto state = StateOf(frame);
    if (!state || state->shape == to)
        return;
    const Shape from = state->shape;
    const RECTL now = PlaceOf(frame);
    RECTL normal = from == Shape::kNormal ? now : state->normal;
    bool maximized_before = state->maximized_before_minimize;
    if (to == Shape::kMinimized)
        maximized_before = from == Shape::kMaximized;
    WithState(frame, [&](FrameState& s) {
        s.shape = to;
        s.normal = normal;
        s.maximized_before_minimize = maximized_before;
        return 0;
    });
    SetShapeStyle(frame, to);
    if (to == Shape::kMinimized)
        HideChildren(frame);
    RECTL place = normal;
    if (to == Shape::kMinimized) {
        place = IconPlace(frame);
    } else if (to == Shape::kMaximized) {
        // The border lies just off the screen, so that the inside of the frame fills it.
        const LONG b = state->parts.border;
        place = RECTL{-b, -b, ScreenCx() + b, ScreenCy() + b};
    }
    SetPlace(frame, place);
    // After the place, so that a seamless desktop, which gives a maximised frame the place the
    // window manager chose, hears the frame's own place first.
    pm::win::TellDesktopShape(frame, static_cast<unsigned>(to));
    if (from == Shape::kMinimized)
        ShowChildren(frame);
    FormatFrame(frame);
    WinInvalidateRect(frame, nullptr, TRUE);
    if (HWND minmax = WinWindowFromID(frame, FID_MINMAX))
        WinInvalidateRect(minmax, nullptr, FALSE); // maximise shows as restore, and back
}

void Restore(HWND frame)
{
    const auto state = StateOf(frame);
    if (!state)
        return;
    // A frame minimised while maximised takes two restores to become normal: the first makes it
    // maximised again, the second normal.
    if (state->shape == Shape::kMinimized && state->maximized_before_minimize)
        ChangeShape(frame, Shape::kMaximized);
    else
        ChangeShape(frame, Shape::kNormal);
}

// r moved the least that keeps it from running off the screen's right and top edges; one larger
// than the screen keeps its top-left corner (the title bar, the system menu) on it. What a user
// put past the left or bottom edge stays there.
RECTL OnScreen(const RECTL& r, LONG screen_cx, LONG screen_cy)
{
    const LONG cx = r.xRight - r.xLeft, cy = r.yTop - r.yBottom;
    const LONG x = std::min(r.xLeft, std::max<LONG>(0, screen_cx - cx));
    const LONG y = std::min(r.yBottom, screen_cy - cy);
    return RECTL{x, y, x + cx, y + cy};
}

// The screen took a new size: a maximised frame fills it again, and a frame that would be off it
// comes back, its normal place too, for the restore.
void FollowScreen(HWND frame)
{
    const auto state = StateOf(frame);
    if (!state)
        return;
    const LONG screen_cx = ScreenCx(), screen_cy = ScreenCy();
    const RECTL now = PlaceOf(frame);
    if (state->shape != Shape::kNormal)
        WithState(frame, [&](FrameState& s) {
            s.normal = OnScreen(s.normal, screen_cx, screen_cy);
            return 0;
        });
    RECTL place = OnScreen(now, screen_cx, screen_cy);
    if (state->shape == Shape::kMaximized) {
        const LONG b = state->parts.border;
        place = RECTL{-b, -b, screen_cx + b, screen_cy + b};
    }
    if (place.xLeft != now.xLeft || place.yBottom != now.yBottom || place.xRight != now.xRight ||
        place.yTop != now.yTop)
        SetPlace(frame, place);
}

// ---- Moving and sizing by the keyboard ----

inline constexpr LONG kKeyStep = 8;

void StartKeyTrack(HWND frame, KeyTrack kind)
{
    const HWND focus = WinQueryFocus(HWND_DESKTOP);
    const RECTL start = PlaceOf(frame);
    // The tracking kind must be set before the focus moves below. The WM_SETFOCUS handler passes
    // the focus on to the client when no tracking is under way, and the arrow keys would then miss
    // the frame.
    WithState(frame, [&](FrameState& s) {
        s.key_track = kind;
        s.track_start = start;
        s.focus_before_track = focus;
        return 0;
    });
    WinSetFocus(HWND_DESKTOP, frame);
}

void EndKeyTrack(HWND frame, bool keep)
{
    RECTL start{};
    HWND focus = 0;
    // Tracking ends before the focus is moved, and the saved values are copied out so that the
    // window calls run without the lock.
    WithState(frame, [&](FrameState& s) {
        s.key_track = KeyTrack::kNone;
        start = s.track_start;
        focus = s.focus_before_track;
        return 0;
    });
    if (!keep)
        SetPlace(frame, start);
    // The window that had the focus may have been destroyed during the move or size.
    if (focus && WinIsWindow(0, focus))
        WinSetFocus(HWND_DESKTOP, focus);
}

// True when the key belonged to a keyboard move or size.
bool KeyTrackChar(HWND frame, USHORT fs, USHORT vk)
{
    const auto state = StateOf(frame);
    if (!state || state->key_track == KeyTrack::kNone)
        return false;
    // Key releases and plain characters are swallowed while tracking, so that they reach neither
    // the default procedure nor the menus.
    if ((fs & KC_KEYUP) || !(fs & KC_VIRTUALKEY))
        return true;
    if (vk == VK_ENTER || vk == VK_NEWLINE || vk == VK_ESC) {
        // Each arrow has already moved the frame, so Enter has nothing left to apply; Esc passes
        // false for keep and undoes the steps.
        EndKeyTrack(frame, vk != VK_ESC);
        return true;
    }
    LONG dx = 0, dy = 0;
    switch (vk) {
    case VK_LEFT: dx = -kKeyStep; break;
    case VK_RIGHT: dx = kKeyStep; break;
    // The y axis grows upward, so the up arrow adds.
    case VK_UP: dy = kKeyStep; break;
    case VK_DOWN: dy = -kKeyStep; break;
    default: return true;
    }
    RECTL r = PlaceOf(frame);
    if (state->key_track == KeyTrack::kMove) {
        r = RECTL{r.xLeft + dx, r.yBottom + dy, r.xRight + dx, r.yTop + dy};
    } else {
        // The top-left corner stays; the right and bottom edges follow the arrows.
        LONG min_cx, min_cy;
        MinimumSize(state->parts, min_cx, min_cy);
        // The limits hold back the moving edge and leave the fixed corner alone. With xLeft 200,
        // xRight 304 and a minimum width of 100, a left arrow asks for 296 and gets 300. The down
        // arrow lowers yBottom and so makes the frame taller.
        r.xRight = std::max(r.xRight + dx, r.xLeft + min_cx);
        r.yBottom = std::min(r.yBottom + dy, r.yTop - min_cy);
    }
    SetPlace(frame, r);
    return true;
}

// ---- Commands ----

void SystemCommand(HWND frame, USHORT command)
{
    const auto state = StateOf(frame);
    if (!state)
        return;
    const FrameParts& p = state->parts;
    switch (command) {
    case SC_CLOSE: {
        const HWND client = WinWindowFromID(frame, FID_CLIENT);
        // Posted rather than sent, so the close is handled from the queue after the present
        // message is finished.
        WinPostMsg(client ? client : frame, WM_CLOSE, nullptr, nullptr);
        break;
    }
    case SC_MINIMIZE:
        if (p.minbutton)
            ChangeShape(frame, Shape::kMinimized);
        break;
    case SC_MAXIMIZE:
        if (p.maxbutton)
            ChangeShape(frame, Shape::kMaximized);
        break;
    case SC_RESTORE:
        if (state->shape != Shape::kNormal)
            Restore(frame);
        break;
    case SC_MOVE:
        // A minimised frame may be moved too, which moves its icon; sizing below needs the normal
        // shape.
        if (state->shape != Shape::kMaximized)
            StartKeyTrack(frame, KeyTrack::kMove);
        break;
    case SC_SIZE:
        if (p.sizable && state->shape == Shape::kNormal)
            StartKeyTrack(frame, KeyTrack::kSize);
        break;
    case SC_SYSMENU:
        if (HWND sys = WinWindowFromID(frame, FID_SYSMENU))
            pm::menu::OpenSystemMenu(frame, sys);
        break;
    case SC_APPMENU:
        // The action bar takes the selection, as F10 gives it.
        if (HWND bar = WinWindowFromID(frame, FID_MENU))
            WinSendMsg(bar, MM_STARTMENUMODE, MPFROM2SHORT(FALSE, FALSE), nullptr);
        break;
    default:
        break;
    }
}

// The system's own accelerator, as a frame sees it: Alt+F4 closes. (Alt+Space, F10 and Alt reach
// the frame's menus as keys that nobody used.)
bool TranslateAccel(HWND frame, QMSG* q)
{
    if (!q || q->msg != WM_CHAR)
        return false;
    const USHORT fs = SHORT1FROMMP(q->mp1);
    const USHORT vk = SHORT2FROMMP(q->mp2);
    // The release of F4 is left alone, so that it does not make a second close command. With Ctrl
    // held the key is not this accelerator.
    if ((fs & KC_KEYUP) || !(fs & KC_ALT) || (fs & KC_CTRL) || !(fs & KC_VIRTUALKEY) || vk != VK_F4)
        return false;
    *q = QMSG{frame, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE), q->time, q->ptl};
    return true;
}

// ---- Painting ----

void PaintBorder(const pm::draw::Canvas& c, const FrameParts& p, LONG cx, LONG cy)
{
    using namespace pm::draw;
    const RECTL all{0, 0, cx, cy};
    if (p.sizable) {
        DrawBevel(c, all, Bevel::kRaised, 1);
        // The sunken ring is the border's innermost pixel. With a border of 4 and a width of 200
        // it runs from 3 to 197, while the frame's inside spans 4 to 196.
        DrawBevel(c, RECTL{p.border - 1, p.border - 1, cx - p.border + 1, cy - p.border + 1}, Bevel::kSunken, 1);
        // Notches where a corner's reach ends: grips for sizing.
        const LONG b = p.border, r = kCornerReach;
        // Each notch is one pixel thick and crosses the full border. The far ones mirror the near
        // ones: the pixel at r from the left matches the one at cx - r - 1. The first four cut the
        // bottom and top borders, the last four the sides.
        const RECTL notches[] = {{r, 0, r + 1, b}, {cx - r - 1, 0, cx - r, b}, {r, cy - b, r + 1, cy},
                                 {cx - r - 1, cy - b, cx - r, cy}, {0, r, b, r + 1}, {cx - b, r, cx, r + 1},
                                 {0, cy - r - 1, b, cy - r}, {cx - b, cy - r - 1, cx, cy - r}};
        for (const RECTL& n : notches)
            FillRect(c, n, kShadow);
    } else if (p.border >= 2) {
        DrawBevel(c, all, Bevel::kRaised, 2);
        DrawBevel(c, RECTL{p.border - 1, p.border - 1, cx - p.border + 1, cy - p.border + 1}, Bevel::kSunken, 1);
    } else if (p.border == 1) {
        // Four strips one pixel thick, one per edge; a border of 0 reaches no branch and draws
        // nothing.
        FillRect(c, RECTL{0, 0, cx, 1}, kDarkShadow);
        FillRect(c, RECTL{0, cy - 1, cx, cy}, kDarkShadow);
        FillRect(c, RECTL{0, 0, 1, cy}, kDarkShadow);
        FillRect(c, RECTL{cx - 1, 0, cx, cy}, kDarkShadow);
    }
}

void PaintIcon(const pm::draw::Canvas& c, const FrameState& s, HWND frame, LONG cx, LONG cy)
{
    using namespace pm::draw;
    FillRect(c, RECTL{0, 0, cx, cy}, kFace);
    DrawBevel(c, RECTL{0, 0, cx, cy}, Bevel::kRaised, 1);
    // A frame that was given no icon shows the system's application icon.
    const HPOINTER icon = s.icon ? s.icon : WinQuerySysPointer(HWND_DESKTOP, SPTR_APPICON, FALSE);
    if (cairo_surface_t* image = pm::win::PointerImage(icon)) {
        cairo_t* cr = c.cairo();
        cairo_save(cr);
        // This goes straight to cairo, so the 4 counts down from the top of the tile, while the
        // label below is in platform coordinates and sits at the bottom. The save and restore
        // around it keep the image from staying the source for later drawing.
        cairo_set_source_surface(cr, image, (cx - pm::win::kPointerSize) / 2, 4);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    char title[256];
    const SHORT n = WinQueryWindowText(frame, sizeof title, title);
    // With a line height of 15 and a tile 72 wide this is {2, 2, 70, 18}.
    const RECTL label{2, 2, cx - 2, 2 + SystemFont().height + 1};
    if (s.active)
        FillRect(c, label, kActiveTitle);
    // The check on n keeps a negative length from turning into a huge unsigned size.
    DrawText(c, label, std::string_view(title, n > 0 ? n : 0), kCentre | kVCentre | kEllipsis,
             s.active ? kTitleText : kText);
}

void Paint(HWND frame)
{
    using namespace pm::draw;
    const HPS hps = WinBeginPaint(frame, NULLHANDLE, nullptr);
    const Canvas c = Canvas::ForPaint(hps, frame);
    const auto state = StateOf(frame);
    RECTL r{};
    WinQueryWindowRect(frame, &r);
    if (c.cairo() && state) {
        if (state->shape == Shape::kMinimized) {
            PaintIcon(c, *state, frame, r.xRight, r.yTop);
        } else {
            FillRect(c, r, kFace);
            PaintBorder(c, state->parts, r.xRight, r.yTop);
        }
    }
    // Runs even when there was no canvas or state to draw with, since each WinBeginPaint needs its
    // WinEndPaint.
    WinEndPaint(hps);
}

} // namespace

void FormatFrame(HWND frame)
{
    const auto state = StateOf(frame);
    // An icon has no layout: its children are hidden and keep their places until ChangeShape
    // formats the frame again.
    if (!state || state->shape == Shape::kMinimized)
        return;
    RECTL size{};
    WinQueryWindowRect(frame, &size);
    FrameParts parts = state->parts;
    // Looked up at each format, so an action bar added or removed after creation counts from the
    // next call on.
    parts.menu = WinWindowFromID(frame, FID_MENU) != NULLHANDLE;
    parts.menu_height = pm::menu::ActionBarHeight();
    const FrameRects rects = LayOut(parts, size.xRight, size.yTop);
    const std::pair<USHORT, const RECTL*> places[] = {{FID_SYSMENU, &rects.sysmenu}, {FID_TITLEBAR, &rects.titlebar},
                                                      {FID_MINMAX, &rects.minmax},   {FID_MENU, &rects.menu},
                                                      {FID_VERTSCROLL, &rects.vscroll}, {FID_HORZSCROLL, &rects.hscroll},
                                                      {FID_CLIENT, &rects.client}};
    // Ids without a window are skipped, so the table can name all the possible children.
    for (const auto& [id, rect] : places)
        if (HWND child = WinWindowFromID(frame, id))
            SetPlace(child, *rect);
}

namespace {

// Inside WinBeginPaint of hwnd: when hwnd is a frame's client, asks it whether the frame should
// erase the area being painted, and does.
void EraseClientBackground(HWND hwnd, HPS hps, const RECTL& area)
{
    // The tree is only read here; the message to the client goes out after the read has ended.
    const bool frame_client = Registry().Read([&](const WindowTree& tree) {
        auto w = tree.Find(hwnd);
        auto parent = w ? tree.Find(w->parent) : nullptr;
        return w && w->id == FID_CLIENT && parent && parent->class_name == pm::win::ClassKey(WC_FRAME);
    });
    if (!frame_client || area.xRight <= area.xLeft || area.yTop <= area.yBottom)
        return;
    // The client gets a pointer to this copy, so whatever it writes there does not change the area
    // filled below.
    RECTL asked = area;
    if (WinSendMsg(hwnd, WM_ERASEBACKGROUND, MPFROMLONG(hps), &asked))
        pm::draw::FillRect(pm::draw::Canvas::ForPaint(hps, hwnd), area, pm::draw::kWindow);
}

} // namespace

ULONG CreateFlagsOf(const FRAMECDATA* data)
{
    // The caller's cb must cover the whole flags field before it is read. Were the field at offset
    // 4 and 4 bytes long, a cb of 8 would do and one of 6 would give 0.
    return data && data->cb >= offsetof(FRAMECDATA, flCreateFlags) + sizeof(ULONG) ? data->flCreateFlags : 0;
}

ULONG FrameStyleOf(ULONG flags)
{
    static constexpr std::pair<ULONG, ULONG> kStyles[] = {
        {FCF_ICON, FS_ICON},
        {FCF_ACCELTABLE, FS_ACCELTABLE},
        {FCF_SHELLPOSITION, FS_SHELLPOSITION},
        {FCF_TASKLIST, FS_TASKLIST},
        {FCF_NOBYTEALIGN, FS_NOBYTEALIGN},
        {FCF_NOMOVEWITHOWNER, FS_NOMOVEWITHOWNER},
        {FCF_DLGBORDER, FS_DLGBORDER},
        {FCF_BORDER, FS_BORDER},
        {FCF_SIZEBORDER, FS_SIZEBORDER},
    };
    ULONG style = 0;
    // Flags that are not in the table add nothing: FCF_TASKLIST with FCF_SYSMENU gives just
    // FS_TASKLIST.
    for (const auto& [flag, fs] : kStyles)
        if (flags & flag)
            style |= fs;
    return style;
}

void TrackFrameByPointer(HWND frame, unsigned edges, HWND from, POINTL press)
{
    if (from != frame) {
        const RECTL at = PlaceOf(from);
        press.x += at.xLeft;
        press.y += at.yBottom;
    }
    const auto state = StateOf(frame);
    if (!state || state->shape == Shape::kMaximized || (edges && state->shape != Shape::kNormal))
        return;
    if (WinQueryWindow(frame, QW_PARENT, FALSE) != HWND_DESKTOP)
        return;
    LONG min_cx = 0, min_cy = 0;
    MinimumSize(state->parts, min_cx, min_cy);
    pm::win::TrackFrameByDesktop(frame, edges, min_cx, min_cy, press);
}

// A window without frame state also counts as normal, because a default FrameState has that shape.
bool FrameIsNormal(HWND frame) { return StateOf(frame).value_or(FrameState{}).shape == Shape::kNormal; }

namespace {

MRESULT EXPENTRY FrameWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE:
        return Create(hwnd, static_cast<const FRAMECDATA*>(mp1), static_cast<const CREATESTRUCT*>(mp2));
    case WM_DESTROY: {
        auto& fr = TheFrames();
        std::lock_guard lock(fr.mutex);
        fr.states.erase(hwnd);
        return nullptr;
    }
    case WM_SIZE:
        FormatFrame(hwnd);
        return nullptr;
    case WM_SYSVALUECHANGED:
        if (SHORT1FROMMP(mp1) <= SV_CYSCREEN && SHORT1FROMMP(mp2) >= SV_CXSCREEN)
            FollowScreen(hwnd);
        return nullptr;
    case WM_PAINT:
        Paint(hwnd);
        return nullptr;
    case WM_ACTIVATE: {
        const bool active = SHORT1FROMMP(mp1) != 0;
        WithState(hwnd, [&](FrameState& s) {
            s.active = active;
            return 0;
        });
        if (HWND title = WinWindowFromID(hwnd, FID_TITLEBAR))
            WinSendMsg(title, TBM_SETHILITE, MPFROMSHORT(active), nullptr);
        if (StateOf(hwnd).value_or(FrameState{}).shape == Shape::kMinimized)
            WinInvalidateRect(hwnd, nullptr, FALSE);
        return nullptr;
    }
    case WM_SETFOCUS: {
        // A frame given the focus (activated with no focus inside) hands it to its client, where
        // the keys are wanted; while it is moved or sized by the keyboard it keeps it.
        const auto state = StateOf(hwnd);
        const HWND client = WinWindowFromID(hwnd, FID_CLIENT);
        if (SHORT1FROMMP(mp2) && state && client && state->shape != Shape::kMinimized &&
            state->key_track == KeyTrack::kNone && WinQueryFocus(HWND_DESKTOP) == hwnd)
            WinSetFocus(HWND_DESKTOP, client);
        return nullptr;
    }
    case WM_SETWINDOWPARAMS: {
        MRESULT done = WinDefWindowProc(hwnd, msg, mp1, mp2);
        const auto* wp = static_cast<const WNDPARAMS*>(mp1);
        if (done && wp && (wp->fsStatus & WPM_TEXT))
            if (HWND title = WinWindowFromID(hwnd, FID_TITLEBAR))
                WinSendMsg(title, WM_SETWINDOWPARAMS, mp1, mp2);
        return done;
    }
    case WM_SETICON: {
        const HPOINTER icon = LONGFROMMP(mp1);
        const bool minimized = WithState(hwnd, [&](FrameState& s) {
            s.icon = icon;
            return s.shape == Shape::kMinimized;
        });
        if (minimized)
            WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMSHORT(TRUE);
    }
    case WM_QUERYICON:
        return MRFROMLONG(StateOf(hwnd).value_or(FrameState{}).icon);
    case WM_SYSCOMMAND:
        SystemCommand(hwnd, SHORT1FROMMP(mp1));
        return nullptr;
    case WM_TRANSLATEACCEL:
        return MRFROMSHORT(TranslateAccel(hwnd, static_cast<QMSG*>(mp1)));
    case WM_COMMAND:
    case WM_VSCROLL:
    case WM_HSCROLL:
        if (HWND client = WinWindowFromID(hwnd, FID_CLIENT))
            return WinSendMsg(client, msg, mp1, mp2);
        return nullptr;
    case WM_CHAR:
        if (KeyTrackChar(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp2)))
            return MRFROMSHORT(TRUE);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_BUTTON1DOWN: {
        // The frame's own area is its border: a press there sizes it, or moves it when it is an icon.
        const auto state = StateOf(hwnd);
        if (!state)
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
        RECTL r{};
        WinQueryWindowRect(hwnd, &r);
        const LONG x = static_cast<SHORT>(SHORT1FROMMP(mp1)), y = static_cast<SHORT>(SHORT2FROMMP(mp1));
        if (state->shape == Shape::kMinimized)
            TrackFrameByPointer(hwnd, 0, hwnd, POINTL{x, y});
        else if (const unsigned edges = EdgesAt(state->parts, r.xRight, r.yTop, x, y))
            TrackFrameByPointer(hwnd, edges, hwnd, POINTL{x, y});
        return MRFROMSHORT(TRUE);
    }
    case WM_MOUSEMOVE: {
        // Over a sizing border, the pointer shows which way the frame would size.
        const auto state = StateOf(hwnd);
        RECTL r{};
        WinQueryWindowRect(hwnd, &r);
        const LONG x = static_cast<SHORT>(SHORT1FROMMP(mp1)), y = static_cast<SHORT>(SHORT2FROMMP(mp1));
        const unsigned edges = state && state->shape == Shape::kNormal ? EdgesAt(state->parts, r.xRight, r.yTop, x, y) : 0;
        WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, PointerForEdges(edges), FALSE));
        return MRFROMSHORT(TRUE);
    }
    case WM_BUTTON1DBLCLK:
        if (StateOf(hwnd).value_or(FrameState{}).shape == Shape::kMinimized) {
            Restore(hwnd);
            return MRFROMSHORT(TRUE);
        }
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

ULONG StyleFromCreateData(const void* data)
{
    return FrameStyleOf(CreateFlagsOf(static_cast<const FRAMECDATA*>(data)));
}

} // namespace

// What the core needs of a frame, it asks through its class: the shell places frames, their
// creation flags make their style, and they erase their client's background.
const pm::win::ClassRecord kFrameRecord{
    WC_FRAME, FrameWndProc, 4,
    pm::win::ClassHooks{.frame = true,
                        .style_from_create_data = StyleFromCreateData,
                        .erase_child_background = EraseClientBackground}};

} // namespace pm::controls

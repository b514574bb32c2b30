// WinMessageBox: the box's windows, its client's drawing and keys, and the modal loop that waits
// for the answer while serving everything else the thread is sent or posted.
#include "message_box.h"

#include "draw.h"
#include "frame.h"
#include "frame_layout.h"
#include "owners.h"
#include "predefined_classes.h"
#include "system_pointers.h"
#include "window_registry.h"

#include <pm/win.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace pm::controls::message_box {
namespace {

using pm::win::Registry;
using pm::win::WindowTree;

// The state of one box, on the stack of the WinMessageBox that shows it; its client points to it.
struct Box {
    std::vector<Button> buttons;
    std::vector<HWND> windows; // the buttons', in the same order
    std::size_t default_index = 0;
    Layout layout;
    SHORT icon = 0;
    HWND owner = 0;    // told of Help
    USHORT id = 0;     // the box's window id, which Help names
    USHORT answer = 0;
    bool answered = false;
};

Box* BoxOf(HWND client) { return static_cast<Box*>(WinQueryWindowPtr(client, 0)); }

void Answer(Box& box, USHORT id)
{
    if (box.answered)
        return;
    box.answer = id;
    box.answered = true;
}

// A button chosen: Help asks the owner for help and leaves the box up, any other answers.
void Choose(Box& box, USHORT id, USHORT source, bool by_pointer)
{
    if (id != MBID_HELP) {
        Answer(box, id);
        return;
    }
    if (box.owner && !box.answered)
        WinSendMsg(box.owner, WM_HELP, MPFROMSHORT(box.id), MPFROM2SHORT(source, by_pointer));
}

// The index of the button with the focus, else the default one's.
std::size_t FocusIndex(const Box& box)
{
    const auto it = std::find(box.windows.begin(), box.windows.end(), WinQueryFocus(HWND_DESKTOP));
    return it == box.windows.end() ? box.default_index : static_cast<std::size_t>(it - box.windows.begin());
}

// The focus goes to a button, which becomes the default one: Enter chooses the button it shows.
void FocusButton(Box& box, std::size_t index)
{
    for (std::size_t i = 0; i < box.windows.size(); ++i)
        WinSendMsg(box.windows[i], BM_SETDEFAULT, MPFROMSHORT(i == index), nullptr);
    WinSetFocus(HWND_DESKTOP, box.windows[index]);
}

// A key that climbed from a button (or came to the client): true when the box used it.
bool Key(Box& box, MPARAM mp1, MPARAM mp2)
{
    const USHORT fs = SHORT1FROMMP(mp1);
    if (fs & KC_CTRL)
        return false;
    const USHORT vk = (fs & KC_VIRTUALKEY) ? SHORT2FROMMP(mp2) : 0;
    const auto ch = static_cast<char>((fs & KC_CHAR) ? SHORT1FROMMP(mp2) & 0xFF : 0);
    const bool up = fs & KC_KEYUP, alt = fs & KC_ALT;
    if ((vk == VK_NEWLINE || vk == VK_ENTER) && !alt) {
        if (!up)
            Choose(box, box.buttons[FocusIndex(box)].id, CMDSRC_OTHER, false);
        return true;
    }
    if (vk == VK_F1 && !alt && box.buttons.back().id == MBID_HELP) {
        if (!up)
            Choose(box, MBID_HELP, CMDSRC_OTHER, false);
        return true;
    }
    if (vk == VK_ESC && !alt) {
        if (!up)
            if (const USHORT id = EscapeAnswer(box.buttons))
                Answer(box, id);
        return true;
    }
    if ((vk == VK_TAB || vk == VK_BACKTAB) && !alt) {
        if (!up) {
            const std::size_t n = box.windows.size();
            const bool back = vk == VK_BACKTAB || (fs & KC_SHIFT);
            FocusButton(box, (FocusIndex(box) + (back ? n - 1 : 1)) % n);
        }
        return true;
    }
    if (ch > ' ')
        if (const USHORT id = MnemonicAnswer(box.buttons, ch)) {
            if (!up)
                Choose(box, id, CMDSRC_OTHER, false);
            return true;
        }
    return false;
}

void Paint(HWND hwnd, const Box& box)
{
    const HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
    const pm::draw::Canvas c = pm::draw::Canvas::ForPaint(hps, hwnd);
    if (c.cairo()) {
        RECTL r{};
        WinQueryWindowRect(hwnd, &r);
        pm::draw::FillRect(c, r, pm::draw::kFace);
        const Layout& l = box.layout;
        if (box.icon)
            if (cairo_surface_t* image = pm::win::PointerImage(WinQuerySysPointer(HWND_DESKTOP, box.icon, FALSE))) {
                cairo_t* cr = c.cairo();
                cairo_save(cr);
                cairo_set_source_surface(cr, image, l.icon.xLeft, c.Y(l.icon.yTop));
                cairo_paint(cr);
                cairo_restore(cr);
            }
        const LONG h = pm::draw::SystemFont().height;
        // Only the lines inside the window are drawn: a long text costs what shows of it.
        for (std::size_t i = 0; i < l.lines.size(); ++i) {
            const LONG top = l.text.yTop - static_cast<LONG>(i) * h;
            if (top - h >= r.yTop)
                continue;
            if (top <= r.yBottom)
                break;
            pm::draw::DrawText(c, RECTL{l.text.xLeft, top - h, r.xRight, top}, l.lines[i],
                               pm::draw::kLeft | pm::draw::kTop);
        }
    }
    WinEndPaint(hps);
}

MRESULT EXPENTRY ClientProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    Box* box = msg == WM_CREATE ? static_cast<Box*>(mp1) : BoxOf(hwnd);
    if (!box)
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    switch (msg) {
    case WM_CREATE:
        WinSetWindowPtr(hwnd, 0, box);
        return nullptr;
    case WM_PAINT:
        Paint(hwnd, *box);
        return nullptr;
    case WM_COMMAND: {
        const USHORT id = SHORT1FROMMP(mp1);
        if (std::any_of(box->buttons.begin(), box->buttons.end(), [id](const Button& b) { return b.id == id; }))
            Choose(*box, id, SHORT1FROMMP(mp2), SHORT2FROMMP(mp2) != 0);
        return nullptr;
    }
    case WM_CHAR:
        if (Key(*box, mp1, mp2))
            return MRFROMSHORT(TRUE);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_CLOSE:
        // Never the default, which would end the program's loop: Close answers as Esc does.
        if (const USHORT id = EscapeAnswer(box->buttons))
            Answer(*box, id);
        return nullptr;
    case WM_DESTROY:
        // Taken down before an answer (its thread's queue went, or another thread destroyed it).
        Answer(*box, MBID_ERROR);
        WinSetWindowPtr(hwnd, 0, nullptr);
        return nullptr;
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

struct Place {
    LONG x = 0, y = 0, cx = 0, cy = 0;
};

// The top-level window of hwnd and where it stands on the screen.
std::optional<Place> TopPlace(HWND hwnd, HWND& top)
{
    return Registry().Read([&](const WindowTree& tree) -> std::optional<Place> {
        auto w = hwnd > HWND_BOTTOM ? tree.TopOf(hwnd) : nullptr;
        if (!w)
            return std::nullopt;
        top = w->hwnd;
        return Place{w->x, w->y, w->cx, w->cy};
    });
}

// What the frame's border and title bar add to the client's size, and where the client starts.
RECTL ClientInFrame(ULONG flags, LONG& extra_cx, LONG& extra_cy)
{
    constexpr LONG kProbe = 10000; // any size that holds every part
    const RECTL client = pm::controls::LayOut(PartsOf(flags, FrameStyleOf(flags)), kProbe, kProbe).client;
    extra_cx = kProbe - (client.xRight - client.xLeft);
    extra_cy = kProbe - (client.yTop - client.yBottom);
    return client;
}

SHORT Px(LONG v) { return static_cast<SHORT>(std::clamp<LONG>(v, -32768, 32767)); }

// Centred on the owner, or on the screen without one, and inside the screen. A box larger than
// the screen keeps its top-left corner on it: its title bar, by which it is moved, and where its
// text starts.
Place Centre(LONG cx, LONG cy, const std::optional<Place>& owner)
{
    const LONG screen_cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
    const LONG screen_cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    const Place around = owner.value_or(Place{0, 0, screen_cx, screen_cy});
    Place p{around.x + (around.cx - cx) / 2, around.y + (around.cy - cy) / 2, cx, cy};
    p.x = std::max<LONG>(0, std::min(p.x, screen_cx - cx));
    p.y = std::min(std::max<LONG>(0, p.y), screen_cy - cy);
    return p;
}

} // namespace
} // namespace pm::controls::message_box

namespace pm::controls {

// The box's client: its icon, its text and its buttons.
const pm::win::ClassRecord kMessageBoxRecord{message_box::kMessageBoxClass, message_box::ClientProc, sizeof(void*)};

} // namespace pm::controls

extern "C" USHORT APIENTRY WinMessageBox(HWND hwndParent, HWND hwndOwner, PSZ pszText, PSZ pszCaption, USHORT idWindow,
                                         USHORT flStyle)
{
    using namespace pm::controls::message_box;
    const auto queue = pm::win::CurrentQueue();
    Box box;
    box.buttons = ButtonsOf(flStyle);
    if (!queue || box.buttons.empty())
        return MBID_ERROR;
    if (hwndParent != HWND_DESKTOP && !WinIsWindow(NULLHANDLE, hwndParent))
        return MBID_ERROR;
    const bool no_owner = hwndOwner == NULLHANDLE || hwndOwner == HWND_DESKTOP;
    if (!no_owner && !WinIsWindow(NULLHANDLE, hwndOwner)) {
        // A box cannot disable, stay above or send Help to a window that its program does not
        // hold, nor tell such a handle from a stale one without another program's answer.
        if (Registry().IsOtherProgramsHandle(hwndOwner))
            std::fprintf(stderr,
                         "WinMessageBox: the owner 0x%08X is not a window of this program; a message box is "
                         "owned by a window of the program that shows it.\n",
                         static_cast<unsigned>(hwndOwner));
        return MBID_ERROR;
    }
    HWND owner_top = NULLHANDLE;
    const std::optional<Place> owner_place = no_owner ? std::nullopt : TopPlace(hwndOwner, owner_top);

    const std::string text = pszText ? pszText : "";
    const std::string caption = pszCaption ? pszCaption : "";
    box.icon = IconOf(flStyle);
    box.owner = no_owner ? NULLHANDLE : hwndOwner;
    box.id = idWindow;
    box.default_index = DefaultIndex(flStyle, box.buttons.size());

    // Always a window of the desktop, whatever the parent, so that it can be activated above its
    // owner; the system menu (Move, Close) only when it may be moved.
    const ULONG flags = FCF_TITLEBAR | FCF_DLGBORDER | ((flStyle & MB_MOVEABLE) ? FCF_SYSMENU : 0);
    LONG extra_cx = 0, extra_cy = 0;
    ClientInFrame(flags, extra_cx, extra_cy);
    const LONG screen_cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    box.layout = LayOut(text, caption, box.icon != 0, box.buttons,
                        std::min(screen_cy > 0 ? screen_cy : kMaxWindowExtent, kMaxWindowExtent) - extra_cy);
    const Place at = Centre(box.layout.cx + extra_cx, box.layout.cy + extra_cy, owner_place);
    FRAMECDATA data{sizeof(FRAMECDATA), flags, 0, 0};
    const HWND frame = WinCreateWindow(HWND_DESKTOP, WC_FRAME, const_cast<PSZ>(caption.c_str()), 0, Px(at.x), Px(at.y),
                                       Px(at.cx), Px(at.cy), owner_top, HWND_TOP, idWindow, &data, nullptr);
    if (!frame)
        return MBID_ERROR;
    const HWND client = WinCreateWindow(frame, const_cast<PSZ>(kMessageBoxClass), const_cast<PSZ>(text.c_str()),
                                        WS_VISIBLE, 0, 0, 0, 0, frame, HWND_TOP, FID_CLIENT, &box, nullptr);
    bool made = client != NULLHANDLE;
    for (std::size_t i = 0; made && i < box.buttons.size(); ++i) {
        const RECTL& r = box.layout.buttons[i];
        const ULONG style = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | (i == box.default_index ? BS_DEFAULT : 0);
        const HWND button = WinCreateWindow(client, WC_BUTTON, const_cast<PSZ>(box.buttons[i].text), style,
                                            Px(r.xLeft), Px(r.yBottom), Px(r.xRight - r.xLeft), Px(r.yTop - r.yBottom),
                                            client, HWND_TOP, box.buttons[i].id, nullptr, nullptr);
        made = button != NULLHANDLE;
        box.windows.push_back(button);
    }
    if (!made) {
        WinDestroyWindow(frame);
        return MBID_ERROR;
    }
    pm::controls::FormatFrame(frame);

    // Modal to its owner: the owner's window takes no input until the answer, and a click on it
    // brings the box forward. One that a box further out already disabled stays so.
    const bool disabled_owner = owner_top && WinIsWindowEnabled(owner_top);
    if (disabled_owner)
        WinEnableWindow(owner_top, FALSE);
    const HWND focus_before = WinQueryFocus(HWND_DESKTOP);
    const bool system_modal = (flStyle & MB_SYSTEMMODAL) != 0;
    if (system_modal)
        pm::win::SetSystemModal(frame, true);
    WinShowWindow(frame, TRUE);
    FocusButton(box, box.default_index);

    const HAB hab = WinInitialize(0);
    std::optional<QMSG> quit;
    while (!box.answered) {
        QMSG qmsg{};
        if (!WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0)) {
            quit = qmsg;
            Answer(box, MBID_ERROR);
            break;
        }
        WinDispatchMsg(hab, &qmsg);
    }

    // The owner is enabled before the box goes, so that the activation can return to it.
    if (disabled_owner)
        WinEnableWindow(owner_top, TRUE);
    if (system_modal)
        pm::win::SetSystemModal(frame, false);
    WinDestroyWindow(frame);
    if (focus_before && WinIsWindow(NULLHANDLE, focus_before))
        WinSetFocus(HWND_DESKTOP, focus_before);
    if (quit)
        WinPostQueueMsg(queue->handle(), WM_QUIT, quit->mp1, quit->mp2);
    return box.answer;
}

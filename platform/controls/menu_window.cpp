// WC_MENU: the window procedure of action bars, pull-downs and the system menu, and the menu mode
// that a root menu (an action bar or a system menu) runs while the user is in it.
//
// In menu mode the root holds the keyboard focus and the pointer capture, so that every key and
// every pointer event reaches it wherever the pointer is; it routes them to the pull-downs it has
// opened, which it keeps as a chain, outermost first.
#include "byte_view.h"
#include "draw.h"
#include "focus.h"
#include "immortal.h"
#include "menu.h"
#include "menu_internal.h"
#include "menu_template.h"
#include "predefined_classes.h"
#include "window_registry.h"

#include <pm/win.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <span>

namespace pm::menu {
namespace {

using pm::win::Registry;
using pm::win::WindowTree;

constexpr LONG kBarPadX = 7;      // on each side of an action-bar item's text
constexpr LONG kBarMargin = 2;    // before the first action-bar item
constexpr LONG kPopBorder = 3;    // a pull-down's edge
constexpr LONG kCheckColumn = 18; // left of a pull-down item's text: the check mark
constexpr LONG kArrowColumn = 18; // right of it: a submenu's arrow
constexpr LONG kSeparatorHeight = 9;

LONG ItemHeight() { return pm::draw::SystemFont().height + 6; }

// One entry of a menu, copied from its template. submenu is the pull-down window made for it in
// Create and destroyed with the menu; rect is stale until Layout has run, so code that uses it
// lays out first.
struct Item {
    USHORT style = 0;
    USHORT attributes = 0;
    USHORT id = 0;
    std::string text; // with its "~"; a "\t" starts the text drawn at the right
    HWND submenu = 0;
    RECTL rect{}; // window coordinates

    bool Selectable() const { return !(style & MIS_SEPARATOR) && !(attributes & MIA_DISABLED); }
};

// State of one WC_MENU window, reached through its QWL_USER pointer: Create hands it over, Destroy
// frees it. The menu-mode fields have meaning on a root alone, while a pull-down keeps its own
// selected and finds its root through parent_menu.
struct Menu {
    HWND hwnd = 0;
    bool bar = false;
    USHORT codepage = pm::draw::kSystemCodePage;
    std::vector<Item> items;
    int selected = -1;
    LONG cx = 0, cy = 0;   // a pull-down's own size, from its items
    HWND parent_menu = 0;  // the menu whose item opens this pull-down; 0 for a root

    // A root's menu mode.
    bool active = false;
    std::vector<HWND> open; // the pull-downs shown, outermost first
    // Where Leave returns the focus; 0 makes it go to the menu's target instead.
    HWND saved_focus = 0;
    bool pressed = false;   // button 1 went down on the menu and is not up yet
    bool alt_armed = false; // Alt went down, and no other key since
    // True while Leave runs, so that the messages it causes cannot start it a second time.
    bool leaving = false;

    // A system menu: its items follow the frame's state.
    bool system = false;
    ULONG system_flags = 0;
};

// The state of a menu window; null for any other window, whatever its own words hold.
Menu* Get(HWND hwnd)
{
    static const pm::Immortal<std::string> key(pm::win::ClassKey(WC_MENU));
    const bool menu = hwnd && Registry().Read([&](const WindowTree& tree) {
        auto w = tree.Find(hwnd);
        return w && w->class_name == key.get();
    });
    return menu ? static_cast<Menu*>(WinQueryWindowPtr(hwnd, QWL_USER)) : nullptr;
}

Menu* RootOf(Menu* m)
{
    // Climbs until a menu has no parent. The depth bound ends the climb even if the links made a
    // ring, and a missing menu on the way gives null.
    for (int depth = 0; m && m->parent_menu && depth < pm::templates::kMaxMenuDepth + 1; ++depth)
        m = Get(m->parent_menu);
    return m;
}

// Where commands go: the root's owner, else its parent.
HWND TargetOf(const Menu& root)
{
    const HWND owner = WinQueryWindow(root.hwnd, QW_OWNER, FALSE);
    return owner ? owner : WinQueryWindow(root.hwnd, QW_PARENT, FALSE);
}

// A window's rectangle in screen coordinates.
bool ScreenRect(HWND hwnd, RECTL& out)
{
    return Registry().Read([&](const WindowTree& tree) {
        auto w = tree.Find(hwnd);
        if (!w)
            return false;
        LONG x = w->x, y = w->y;
        // Positions are relative to the parent, so the ancestors' offsets add up: a bar at (4, 75)
        // in a frame at (100, 50) on a desktop at (0, 0) starts at (104, 125).
        for (auto p = tree.Find(w->parent); p; p = tree.Find(p->parent)) {
            x += p->x;
            y += p->y;
        }
        out = RECTL{x, y, x + w->cx, y + w->cy};
        return true;
    });
}

// Whether a user can reach the window: it and every window it lies in are enabled. A frame that a
// modal window of its own disables takes no choice from its menus, as it takes no click.
bool Reachable(HWND hwnd)
{
    return Registry().Read([&](const WindowTree& tree) {
        auto w = tree.Find(hwnd);
        for (; w; w = tree.Find(w->parent))
            if (w->style & WS_DISABLED)
                return false;
        return true;
    });
}

USHORT IdOf(HWND hwnd)
{
    return Registry().Read([&](const WindowTree& tree) -> USHORT {
        auto w = tree.Find(hwnd);
        return w ? w->id : 0;
    });
}

// The right and top sides are outside, so neighbours that share an edge never both claim a point:
// of items at 2 to 40 and 40 to 80, x = 40 belongs to the second.
bool Inside(const RECTL& r, LONG x, LONG y) { return x >= r.xLeft && x < r.xRight && y >= r.yBottom && y < r.yTop; }

// The form in which ChooseByTexts compares texts: what stands before the tab, without the mnemonic
// mark, so "~Open\tCtrl+O" becomes "Open".
std::string Plain(std::string_view text)
{
    std::string out = pm::draw::SplitMnemonic(text.substr(0, text.find('\t'))).text;
    return out;
}

// Gives the lower-case mnemonic, or 0 without one. The key handlers look up only characters above
// the space, so 0 never matches.
char MnemonicOf(const Item& item)
{
    const auto m = pm::draw::SplitMnemonic(std::string_view(item.text).substr(0, item.text.find('\t')));
    if (m.index == std::string::npos)
        return 0;
    return static_cast<char>(std::tolower(static_cast<unsigned char>(m.text[m.index])));
}

// ---- Layout ----

void LayoutBar(Menu& m)
{
    RECTL r{};
    WinQueryWindowRect(m.hwnd, &r);
    LONG x = kBarMargin;
    for (Item& item : m.items) {
        // A bitmap item is a square as wide as the bar is high; a text of 40 pixels gets 40 + 2 *
        // 7 = 54, so as the first item it spans 2 to 56.
        LONG w = (item.style & MIS_BITMAP) ? r.yTop : pm::draw::TextWidth(item.text, pm::draw::kMnemonic, m.codepage) + 2 * kBarPadX;
        if (m.items.size() == 1 && (item.style & MIS_BITMAP)) { // a system menu's one button fills it
            x = 0;
            w = r.xRight;
        }
        item.rect = RECTL{x, 0, x + w, r.yTop};
        x += w;
    }
}

void LayoutPulldown(Menu& m)
{
    // Needs no window size: one pass finds the widest left and right texts, which give cx and cy
    // with the heights, and the last one places the items. Open uses cx and cy to size the window.
    LONG text_w = 0, right_w = 0;
    for (const Item& item : m.items) {
        const std::string_view t(item.text);
        const auto tab = t.find('\t');
        text_w = std::max(text_w, pm::draw::TextWidth(t.substr(0, tab), pm::draw::kMnemonic, m.codepage));
        if (tab != std::string_view::npos)
            right_w = std::max(right_w, pm::draw::TextWidth(t.substr(tab + 1), 0, m.codepage) + kBarPadX * 2);
    }
    LONG height = 0;
    for (const Item& item : m.items)
        height += (item.style & MIS_SEPARATOR) ? kSeparatorHeight : ItemHeight();
    m.cx = 2 * kPopBorder + kCheckColumn + text_w + right_w + kArrowColumn;
    m.cy = 2 * kPopBorder + height;
    // y grows upward, so items are placed from the top down. With items 22 high, an item, a
    // separator and an item make cy 6 + 53 = 59 and occupy 34 to 56, 25 to 34 and 3 to 25.
    LONG top = m.cy - kPopBorder;
    for (Item& item : m.items) {
        const LONG h = (item.style & MIS_SEPARATOR) ? kSeparatorHeight : ItemHeight();
        item.rect = RECTL{kPopBorder, top - h, m.cx - kPopBorder, top};
        top -= h;
    }
}

void Layout(Menu& m)
{
    if (m.bar)
        LayoutBar(m);
    else
        LayoutPulldown(m);
}

// Does nothing for -1 or another index out of range, so Select can pass the old and the new
// selection unchecked. The layout is redone first because rect may be out of date.
void InvalidateItem(Menu& m, int index)
{
    if (index < 0 || index >= static_cast<int>(m.items.size()))
        return;
    Layout(m);
    RECTL r = m.items[static_cast<std::size_t>(index)].rect;
    WinInvalidateRect(m.hwnd, &r, FALSE);
}

// ---- Painting ----

void DrawSystemButton(const pm::draw::Canvas& canvas, const RECTL& r, bool down)
{
    using namespace pm::draw;
    FillRect(canvas, r, kFace);
    DrawBevel(canvas, r, down ? Bevel::kSunken : Bevel::kRaised, 1);
    // The platform's system-menu mark: a short bar across the middle.
    const LONG w = r.xRight - r.xLeft, h = r.yTop - r.yBottom;
    const LONG bw = std::max<LONG>(4, w / 2), bh = std::max<LONG>(2, h / 7);
    const LONG x = r.xLeft + (w - bw) / 2, y = r.yBottom + (h - bh) / 2;
    FillRect(canvas, RECTL{x, y, x + bw, y + bh}, kText);
}

void DrawCheckMark(const pm::draw::Canvas& canvas, const RECTL& r, pm::draw::Colour c)
{
    cairo_t* cr = canvas.cairo();
    // cairo's y grows downward, so cy + 4 below is the low point of the mark and cy - 5 its raised
    // end.
    const double cx = r.xLeft + kCheckColumn / 2.0, cy = canvas.Y((r.yBottom + r.yTop) / 2);
    cairo_save(cr);
    pm::draw::SetColour(canvas, c);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, cx - 5, cy);
    cairo_line_to(cr, cx - 1.5, cy + 4);
    cairo_line_to(cr, cx + 5, cy - 5);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void DrawArrow(const pm::draw::Canvas& canvas, const RECTL& r, pm::draw::Colour c)
{
    cairo_t* cr = canvas.cairo();
    const double x = r.xRight - kArrowColumn / 2.0, y = canvas.Y((r.yBottom + r.yTop) / 2);
    cairo_save(cr);
    pm::draw::SetColour(canvas, c);
    cairo_move_to(cr, x - 2, y - 4);
    cairo_line_to(cr, x + 2, y);
    cairo_line_to(cr, x - 2, y + 4);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_restore(cr);
}

void Paint(Menu& m, HWND hwnd)
{
    using namespace pm::draw;
    HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
    const Canvas canvas = Canvas::ForPaint(hps, hwnd);
    // The paint has begun by now, so it must be ended even when there is nothing to draw on.
    if (!canvas.cairo()) {
        WinEndPaint(hps);
        return;
    }
    RECTL all{};
    WinQueryWindowRect(hwnd, &all);
    FillRect(canvas, all, kFace);
    Layout(m);
    const Menu* root = RootOf(&m);
    const bool shown_selected = root && root->active;
    if (!m.bar)
        DrawBevel(canvas, all, Bevel::kRaised, 2);
    else if (!(m.items.size() == 1 && (m.items[0].style & MIS_BITMAP)))
        FillRect(canvas, RECTL{0, 0, all.xRight, 1}, kShadow); // the line under an action bar
    for (std::size_t i = 0; i < m.items.size(); ++i) {
        const Item& item = m.items[i];
        const bool hilite = shown_selected && static_cast<int>(i) == m.selected && item.Selectable();
        if (item.style & MIS_BITMAP) {
            DrawSystemButton(canvas, item.rect, hilite);
            continue;
        }
        if (item.style & MIS_SEPARATOR) {
            const LONG y = (item.rect.yBottom + item.rect.yTop) / 2;
            FillRect(canvas, RECTL{item.rect.xLeft + 2, y, item.rect.xRight - 2, y + 1}, kShadow);
            FillRect(canvas, RECTL{item.rect.xLeft + 2, y - 1, item.rect.xRight - 2, y}, kLight);
            continue;
        }
        if (hilite)
            FillRect(canvas, item.rect, kHilite);
        const Colour colour = hilite ? kHiliteText : kText;
        const unsigned state = (item.attributes & MIA_DISABLED) ? kDisabled : 0u;
        const std::string_view t(item.text);
        const auto tab = t.find('\t');
        if (m.bar) {
            DrawText(canvas, item.rect, t, kMnemonic | kCentre | kVCentre | state, colour, m.codepage);
            continue;
        }
        RECTL text = item.rect;
        text.xLeft += kCheckColumn;
        text.xRight -= kArrowColumn;
        DrawText(canvas, text, t.substr(0, tab), kMnemonic | kLeft | kVCentre | state, colour, m.codepage);
        // The part after the tab is drawn without kMnemonic, the way LayoutPulldown measured it;
        // otherwise width and drawing could disagree.
        if (tab != std::string_view::npos)
            DrawText(canvas, text, t.substr(tab + 1), kRight | kVCentre | state, colour, m.codepage);
        if (item.attributes & MIA_CHECKED)
            DrawCheckMark(canvas, item.rect, state ? kGreyText : colour);
        if (item.style & MIS_SUBMENU)
            DrawArrow(canvas, item.rect, state ? kGreyText : colour);
    }
    WinEndPaint(hps);
}

// ---- Menu mode ----

void Select(Menu& m, int index)
{
    if (m.selected == index)
        return;
    // The old item is invalidated before the index changes and the new one after, since both now
    // look different. Clearing the selection, index -1, tells the target nothing.
    InvalidateItem(m, m.selected);
    m.selected = index;
    InvalidateItem(m, index);
    if (index >= 0)
        if (Menu* root = RootOf(&m))
            WinSendMsg(TargetOf(*root), WM_MENUSELECT,
                       MPFROM2SHORT(m.items[static_cast<std::size_t>(index)].id, FALSE), MPFROMHWND(m.hwnd));
}

// The next selectable item from `from` in direction step (+1, -1), wrapping; -1 when none is.
int NextSelectable(const Menu& m, int from, int step)
{
    const int n = static_cast<int>(m.items.size());
    // k reaches n, so the item at from is tried last and a lone selectable item finds itself.
    // Adding n keeps the index from going negative: with 3 items, from 0 and step -1, (-1 + 3) % 3
    // = 2. from -1 with step 1 starts at item 0.
    for (int k = 1; k <= n; ++k) {
        const int i = ((from + step * k) % n + n) % n;
        if (m.items[static_cast<std::size_t>(i)].Selectable())
            return i;
    }
    return -1;
}

// Closes the pull-downs of the chain from position `keep` on.
void CloseFrom(Menu& root, std::size_t keep)
{
    // Innermost first. An entry leaves the chain before its window is hidden, so messages sent by
    // the hiding already find it closed. keep 0 closes the whole chain.
    while (root.open.size() > keep) {
        const HWND hwnd = root.open.back();
        root.open.pop_back();
        if (Menu* sub = Get(hwnd))
            sub->selected = -1;
        WinShowWindow(hwnd, FALSE);
    }
}

// Where m stands in the chain: 0 for the root, i + 1 for open[i]; -1 when it is not in it.
int LevelOf(const Menu& root, const Menu& m)
{
    // The level doubles as CloseFrom's keep: with A and B open, A has level 1, and CloseFrom(root,
    // 1) leaves A and closes what hangs from it.
    if (&root == &m)
        return 0;
    const auto it = std::find(root.open.begin(), root.open.end(), m.hwnd);
    return it == root.open.end() ? -1 : static_cast<int>(it - root.open.begin()) + 1;
}

Menu& Current(Menu& root)
{
    Menu* m = root.open.empty() ? nullptr : Get(root.open.back());
    return m ? *m : root;
}

void SetCapture(HWND hwnd) { WinSetCapture(HWND_DESKTOP, hwnd); }

void Enter(Menu& root)
{
    if (root.active)
        return;
    root.active = true;
    root.alt_armed = false;
    // Within the menu's own window: a tool's choice on a frame while another program is active
    // finds the focus elsewhere, and the frame's focus window is the one to give it back to.
    const HWND focus = pm::win::FocusToReturnTo(root.hwnd);
    root.saved_focus = focus != root.hwnd ? focus : 0;
    WinSetFocus(HWND_DESKTOP, root.hwnd);
    SetCapture(root.hwnd);
    WinInvalidateRect(root.hwnd, nullptr, FALSE);
}

void Leave(Menu& root)
{
    if (!root.active || root.leaving)
        return;
    // Held to the end because moving the focus sends messages that can lead back here, as
    // WM_SETFOCUS does.
    root.leaving = true;
    CloseFrom(root, 0);
    root.active = false;
    root.pressed = false;
    root.alt_armed = false;
    root.selected = -1;
    SetCapture(NULLHANDLE);
    WinInvalidateRect(root.hwnd, nullptr, FALSE);
    // When the focus has already moved to another window, it stays there. Otherwise it returns to
    // the saved window if that still exists, else to the target.
    if (WinQueryFocus(HWND_DESKTOP) == root.hwnd) {
        const HWND back = root.saved_focus && WinIsWindow(0, root.saved_focus) ? root.saved_focus : TargetOf(root);
        WinSetFocus(HWND_DESKTOP, back);
    }
    root.saved_focus = 0;
    // Sent last, when focus, capture and selection are already given back, and also when nothing
    // was chosen.
    WinSendMsg(TargetOf(root), WM_MENUEND, MPFROMSHORT(IdOf(root.hwnd)), MPFROMHWND(root.hwnd));
    root.leaving = false;
}

// Opens the pull-down of m's item index below it (an action bar) or beside it (a pull-down).
void Open(Menu& root, Menu& m, int index, bool select_first)
{
    Item& item = m.items[static_cast<std::size_t>(index)];
    Menu* sub = Get(item.submenu);
    const int level = LevelOf(root, m);
    if (!sub || level < 0 || !item.Selectable())
        return;
    CloseFrom(root, static_cast<std::size_t>(level));
    if (root.system)
        UpdateSystemItems(sub->hwnd, TargetOf(root), root.system_flags);
    // Sent, not posted, and before the layout: the target can still enable, disable or check
    // items, and the pull-down appears with the result.
    WinSendMsg(TargetOf(root), WM_INITMENU, MPFROMSHORT(item.id), MPFROMHWND(sub->hwnd));
    LayoutPulldown(*sub);
    RECTL where{};
    ScreenRect(m.hwnd, where);
    Layout(m);
    // Below an action-bar item, or beside a pull-down's; where that leaves the screen, above the
    // item or to the pull-down's left, and never past the screen's edges.
    const LONG screen_cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
    const LONG screen_cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    LONG x, y;
    // For a bar at screen y 500 and a pull-down 59 high, y is 441. With the bar at 30 it would be
    // -29, so the pull-down stands on top of the item instead.
    if (m.bar) {
        x = where.xLeft + item.rect.xLeft;
        y = where.yBottom + item.rect.yBottom - sub->cy;
        if (y < 0)
            y = where.yBottom + item.rect.yTop;
    } else {
        // Moved in by one border so that the edges overlap, and raised by one so that the first
        // item lines up with the item that opened it.
        x = where.xLeft + m.cx - kPopBorder;
        y = where.yBottom + item.rect.yTop + kPopBorder - sub->cy;
        if (screen_cx > 0 && x + sub->cx > screen_cx)
            x = where.xLeft - sub->cx + kPopBorder;
    }
    if (screen_cx > 0)
        x = std::min(x, screen_cx - sub->cx);
    if (screen_cy > 0)
        y = std::min(y, screen_cy - sub->cy);
    // Applied after the upper limits, so a pull-down larger than the screen keeps its lower-left
    // corner at 0 and runs off the far sides.
    x = std::max<LONG>(0, x);
    y = std::max<LONG>(0, y);
    // The index is set directly, not through Select, so no WM_MENUSELECT goes out for a first item
    // marked by opening with the keyboard.
    sub->selected = select_first ? NextSelectable(*sub, -1, 1) : -1;
    root.open.push_back(sub->hwnd);
    // Without SWP_ACTIVATE the activation stays where it is while the pull-down is shown.
    WinSetWindowPos(sub->hwnd, HWND_TOP, static_cast<SHORT>(x), static_cast<SHORT>(y), static_cast<SHORT>(sub->cx),
                    static_cast<SHORT>(sub->cy), SWP_MOVE | SWP_SIZE | SWP_ZORDER | SWP_SHOW);
}

// The user chose m's item index: menu mode ends, then the command goes to the target.
void Choose(Menu& root, Menu& m, int index, bool by_pointer)
{
    // The item is copied, and the target read, before Leave: its messages can change the menu, and
    // the post at the end then uses the copies alone.
    const Item item = m.items[static_cast<std::size_t>(index)];
    if (!item.Selectable())
        return;
    if (item.style & MIS_SUBMENU) {
        Open(root, m, index, !by_pointer);
        return;
    }
    const HWND target = TargetOf(root);
    Leave(root);
    // Posted, so the command is handled after the current message, when menu mode is over.
    WinPostMsg(target, (item.style & MIS_SYSCOMMAND) ? WM_SYSCOMMAND : WM_COMMAND, MPFROMSHORT(item.id),
               MPFROM2SHORT(CMDSRC_MENU, by_pointer));
}

int ItemByMnemonic(const Menu& m, char c)
{
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The first selectable match wins, so a disabled item does not block a later one with the same
    // letter.
    for (std::size_t i = 0; i < m.items.size(); ++i)
        if (m.items[i].Selectable() && MnemonicOf(m.items[i]) == c)
            return static_cast<int>(i);
    return -1;
}

// Moves along the root's row (an action bar) and opens the pull-down there when one was open.
void MoveAlongBar(Menu& root, int step)
{
    // Read before CloseFrom empties the chain. Stepping onto an item without a pull-down leaves
    // the chain empty, so the next step opens none either.
    const bool was_open = !root.open.empty();
    const int next = NextSelectable(root, root.selected, step);
    if (next < 0)
        return;
    CloseFrom(root, 0);
    Select(root, next);
    if (was_open && (root.items[static_cast<std::size_t>(next)].style & MIS_SUBMENU))
        Open(root, root, next, true);
}

// A key in menu mode; every key is the menu's while it lasts.
void Key(Menu& root, USHORT fs, USHORT ch, USHORT vk)
{
    const bool up = fs & KC_KEYUP;
    const bool virtual_key = fs & KC_VIRTUALKEY;
    if (virtual_key && vk == VK_ALT) {
        if (!up && !(fs & KC_PREVDOWN))
            root.alt_armed = true;
        else if (up && root.alt_armed && (fs & KC_LONEKEY))
            Leave(root);
        return;
    }
    if (up)
        return;
    root.alt_armed = false;
    Menu& cur = Current(root);
    if (virtual_key) {
        switch (vk) {
        case VK_ESC:
            if (root.open.empty())
                Leave(root);
            else
                CloseFrom(root, root.open.size() - 1);
            return;
        case VK_F10:
            Leave(root);
            return;
        case VK_LEFT:
        case VK_RIGHT: {
            const int step = vk == VK_RIGHT ? 1 : -1;
            if (!cur.bar && step > 0 && cur.selected >= 0 &&
                (cur.items[static_cast<std::size_t>(cur.selected)].style & MIS_SUBMENU)) {
                Open(root, cur, cur.selected, true);
                return;
            }
            if (!cur.bar && step < 0 && root.open.size() > 1) {
                CloseFrom(root, root.open.size() - 1);
                return;
            }
            if (root.bar)
                MoveAlongBar(root, step);
            return;
        }
        case VK_UP:
        case VK_DOWN:
            if (&cur == &root) {
                if (vk == VK_DOWN && root.selected >= 0)
                    Open(root, root, root.selected, true);
            } else {
                const int next = NextSelectable(cur, cur.selected, vk == VK_DOWN ? 1 : -1);
                if (next >= 0)
                    Select(cur, next);
            }
            return;
        case VK_NEWLINE:
        case VK_ENTER:
            if (cur.selected >= 0)
                Choose(root, cur, cur.selected, false);
            return;
        default:
            break;
        }
    }
    if ((fs & KC_CHAR) && !(fs & KC_CTRL) && ch > ' ' && ch < 0x80) {
        const int index = ItemByMnemonic(cur, static_cast<char>(ch));
        if (index >= 0) {
            Select(cur, index);
            Choose(root, cur, index, false);
        }
    }
}

// ---- The pointer ----

// The menu of the chain and its item under a screen point; menu null when the point is over none.
struct Hit {
    Menu* menu = nullptr;
    int index = -1;
};

Hit HitTest(Menu& root, LONG sx, LONG sy)
{
    // Innermost first, because a pull-down can overlap the one that opened it and lies on top; the
    // root comes last.
    std::vector<Menu*> order;
    for (auto it = root.open.rbegin(); it != root.open.rend(); ++it)
        if (Menu* m = Get(*it))
            order.push_back(m);
    order.push_back(&root);
    for (Menu* m : order) {
        RECTL r{};
        if (!ScreenRect(m->hwnd, r) || !Inside(r, sx, sy))
            continue;
        Layout(*m);
        for (std::size_t i = 0; i < m->items.size(); ++i)
            if (Inside(m->items[i].rect, sx - r.xLeft, sy - r.yBottom))
                return Hit{m, static_cast<int>(i)};
        // On a menu but on no item, such as its edge: the search stops, so a menu beneath is not
        // hit and a click here does not count as outside.
        return Hit{m, -1};
    }
    return {};
}

void Pointer(Menu& root, USHORT msg, LONG sx, LONG sy)
{
    const Hit hit = HitTest(root, sx, sy);
    const Item* item = hit.menu && hit.index >= 0 ? &hit.menu->items[static_cast<std::size_t>(hit.index)] : nullptr;
    switch (msg) {
    case WM_BUTTON1DOWN:
        if (!hit.menu) {
            Leave(root);
            return;
        }
        if (hit.menu == &root) {
            if (!item || !item->Selectable())
                return;
            if (root.active && root.selected == hit.index && !root.open.empty()) {
                Leave(root); // a second click on an open item closes it
                return;
            }
            Enter(root);
            root.pressed = true;
            CloseFrom(root, 0);
            Select(root, hit.index);
            if (item->style & MIS_SUBMENU)
                Open(root, root, hit.index, false);
            return;
        }
        // A press inside a pull-down marks the item as a move over it would; the choice falls on
        // the release.
        root.pressed = true;
        [[fallthrough]];
    case WM_MOUSEMOVE:
        if (!root.active || !hit.menu || !item)
            return;
        if (hit.menu == &root) {
            // Passing over the root changes the item only with the button down or a pull-down
            // open; after F10 alone, a mere move leaves the mark.
            if ((root.pressed || !root.open.empty()) && hit.index != root.selected && item->Selectable()) {
                CloseFrom(root, 0);
                Select(root, hit.index);
                if (item->style & MIS_SUBMENU)
                    Open(root, root, hit.index, false);
            }
            return;
        }
        // Coming back from a submenu to the item that opened it changes nothing, so the submenu
        // stays open.
        if (hit.menu->selected != hit.index) {
            Select(*hit.menu, item->Selectable() ? hit.index : -1);
            const int level = LevelOf(root, *hit.menu);
            if (level >= 0)
                CloseFrom(root, static_cast<std::size_t>(level));
            if (item->Selectable() && (item->style & MIS_SUBMENU))
                Open(root, *hit.menu, hit.index, false);
        }
        return;
    case WM_BUTTON1UP:
        // Serves both a click that opens followed by a click that chooses, and a single press
        // dragged to the item. Release on an item with a pull-down, a disabled item or an edge
        // keeps the menu open.
        root.pressed = false;
        if (!root.active)
            return;
        if (!hit.menu) {
            Leave(root);
            return;
        }
        if (item && item->Selectable() && !(item->style & MIS_SUBMENU))
            Choose(root, *hit.menu, hit.index, true);
        return;
    default:
        return;
    }
}

// ---- Creation ----

MRESULT Create(HWND hwnd, const void* ctl_data, const CREATESTRUCT* cs)
{
    auto m = std::make_unique<Menu>();
    m->hwnd = hwnd;
    m->bar = (cs->flStyle & MS_ACTIONBAR) != 0;
    if (ctl_data) {
        pm::templates::MenuTemplate parsed;
        std::string error;
        if (!pm::templates::ParseMenuControlData(static_cast<const std::uint8_t*>(ctl_data),
                                                 pm::win::ControlDataSize(hwnd), parsed, error))
            return MRFROMSHORT(TRUE);
        m->codepage = parsed.codepage;
        const auto refuse = [&] {
            for (const Item& made : m->items)
                if (made.submenu)
                    WinDestroyWindow(made.submenu);
            return MRFROMSHORT(TRUE);
        };
        for (auto& t : parsed.items) {
            Item item{t.style, t.attributes, t.id, t.text, 0, {}};
            if (t.style & MIS_SUBMENU) {
                std::vector<std::uint8_t> sub;
                if (!pm::templates::WriteMenuTemplate({t.submenu_codepage, t.submenu}, sub, error))
                    return refuse();
                // A pull-down is a popup owned by the tree's owner: above the frame, never active.
                item.submenu = pm::win::CreateWindowWithData(HWND_DESKTOP, WC_MENU, nullptr, 0, 0, 0, 0, 0,
                                                             cs->hwndOwner, HWND_TOP, t.id, sub, nullptr);
                if (!item.submenu)
                    return refuse();
                Get(item.submenu)->parent_menu = hwnd;
            }
            m->items.push_back(std::move(item));
        }
    }
    if (!m->bar)
        LayoutPulldown(*m);
    WinSetWindowPtr(hwnd, QWL_USER, m.release());
    return nullptr;
}

void Destroy(HWND hwnd)
{
    Menu* state = Get(hwnd);
    if (!state)
        return;
    Leave(*state); // a menu that goes in menu mode gives back the focus and the pointer
    std::unique_ptr<Menu> m(state);
    WinSetWindowPtr(hwnd, QWL_USER, nullptr);
    // The pull-downs are children of the desktop, not of this window, so they have to be destroyed
    // explicitly.
    for (const Item& item : m->items)
        if (item.submenu)
            WinDestroyWindow(item.submenu);
}

// ---- Item messages ----

Item* FindItem(Menu& m, USHORT id, bool include_submenus, Menu** owner)
{
    // This menu's own items come before those of its pull-downs, so an id used at both levels
    // finds the nearer one. owner is written only on success.
    for (Item& item : m.items)
        if (item.id == id && !(item.style & MIS_SEPARATOR)) {
            *owner = &m;
            return &item;
        }
    if (include_submenus)
        for (Item& item : m.items)
            if (Menu* sub = Get(item.submenu))
                if (Item* found = FindItem(*sub, id, true, owner))
                    return found;
    return nullptr;
}

MRESULT SetItemAttr(Menu& m, MPARAM mp1, MPARAM mp2)
{
    Menu* owner = nullptr;
    Item* item = FindItem(m, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0, &owner);
    if (!item)
        return MRFROMSHORT(FALSE);
    const USHORT mask = SHORT1FROMMP(mp2), value = SHORT2FROMMP(mp2);
    // Bits outside mask keep their state: 0x6000 with mask 0x4000 and value 0 becomes 0x2000.
    const USHORT attributes = static_cast<USHORT>((item->attributes & ~mask) | (value & mask));
    if (attributes != item->attributes) {
        item->attributes = attributes;
        InvalidateItem(*owner, static_cast<int>(item - owner->items.data()));
    }
    return MRFROMSHORT(TRUE);
}

MRESULT QueryItemAttr(Menu& m, MPARAM mp1, MPARAM mp2)
{
    Menu* owner = nullptr;
    const Item* item = FindItem(m, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0, &owner);
    return MRFROMSHORT(item ? item->attributes & SHORT1FROMMP(mp2) : 0);
}

MRESULT EXPENTRY MenuWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    // Handled before the Get below because the state does not exist until Create has stored it.
    if (msg == WM_CREATE)
        return Create(hwnd, mp1, static_cast<const CREATESTRUCT*>(mp2));
    if (msg == WM_DESTROY) {
        Destroy(hwnd);
        return nullptr;
    }
    Menu* m = Get(hwnd);
    if (!m)
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    switch (msg) {
    case WM_PAINT:
        Paint(*m, hwnd);
        return nullptr;
    case WM_CHAR:
        if (Menu* root = RootOf(m); root && root->active) {
            Key(*root, SHORT1FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
            return MRFROMSHORT(TRUE);
        }
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_MOUSEMOVE:
    case WM_BUTTON1DOWN:
    case WM_BUTTON1UP:
    case WM_BUTTON1DBLCLK: {
        RECTL r{};
        Menu* root = RootOf(m);
        if (!root || !ScreenRect(hwnd, r))
            return MRFROMSHORT(TRUE);
        // A double click on a system menu's button closes the frame, as its Close would.
        if (msg == WM_BUTTON1DBLCLK && m->system)
            Layout(*m);
        if (msg == WM_BUTTON1DBLCLK && m->system && !m->items.empty() &&
            Inside(m->items[0].rect, static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1)))) {
            const HWND target = TargetOf(*m);
            Leave(*m);
            WinPostMsg(target, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_MENU, TRUE));
            return MRFROMSHORT(TRUE);
        }
        const USHORT as = msg == WM_BUTTON1DBLCLK ? WM_BUTTON1DOWN : msg;
        // With the capture held, positions left of or below the window arrive as negative shorts:
        // 0xFFFB must be read as -5, not 65531, before the window's origin is added.
        Pointer(*root, as, r.xLeft + static_cast<SHORT>(SHORT1FROMMP(mp1)), r.yBottom + static_cast<SHORT>(SHORT2FROMMP(mp1)));
        return MRFROMSHORT(TRUE);
    }
    case WM_SETFOCUS:
        // The focus went elsewhere (a click on another window): menu mode ends there.
        if (!SHORT1FROMMP(mp2) && m->active && !m->leaving) {
            m->saved_focus = 0;
            Leave(*m);
        }
        return nullptr;
    case MM_SETITEMATTR:
        return SetItemAttr(*m, mp1, mp2);
    case MM_QUERYITEMATTR:
        return QueryItemAttr(*m, mp1, mp2);
    case MM_QUERYITEMCOUNT:
        return MRFROMSHORT(m->items.size());
    case MM_ITEMIDFROMPOSITION: {
        const auto pos = static_cast<SHORT>(SHORT1FROMMP(mp1));
        return MRFROMSHORT(pos >= 0 && pos < static_cast<SHORT>(m->items.size()) ? m->items[pos].id : MIT_ERROR);
    }
    case MM_STARTMENUMODE:
        // A pull-down answers TRUE but starts nothing, as menu mode belongs to the root. A nonzero
        // first short of mp1 also opens the item that gets selected.
        if (!m->parent_menu) {
            Enter(*m);
            Select(*m, NextSelectable(*m, -1, 1));
            if (SHORT1FROMMP(mp1) && m->selected >= 0)
                Open(*m, *m, m->selected, true);
        }
        return MRFROMSHORT(TRUE);
    case MM_ENDMENUMODE:
        if (Menu* root = RootOf(m))
            Leave(*root);
        return MRFROMSHORT(TRUE);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

pm::win::MenuChoice ChooseForCore(HWND hwnd, const std::vector<std::string>& texts)
{
    switch (ChooseByTexts(hwnd, texts)) {
    case Choice::kChosen:
        return pm::win::MenuChoice::kChosen;
    case Choice::kDisabled:
        return pm::win::MenuChoice::kDisabled;
    case Choice::kMissing:
        break;
    }
    return pm::win::MenuChoice::kMissing;
}

} // namespace

LONG ActionBarHeight() { return pm::draw::SystemFont().height + 6; }

void SetSystemMenuFlags(HWND menu, ULONG flCreateFlags)
{
    if (Menu* m = Get(menu)) {
        m->system = true;
        m->system_flags = flCreateFlags;
    }
}

ULONG WindowStyle(HWND hwnd)
{
    return Registry().Read([&](const WindowTree& tree) -> ULONG {
        auto w = tree.Find(hwnd);
        return w ? w->style : 0;
    });
}

void OpenSystemMenu(HWND, HWND hwndSysMenu)
{
    Menu* sys = Get(hwndSysMenu);
    // Checked before Enter, so a button that cannot be chosen does not put the user in menu mode
    // with nothing open.
    if (!sys || !sys->system || sys->items.empty() || !sys->items[0].Selectable())
        return;
    Enter(*sys);
    Select(*sys, 0);
    Open(*sys, *sys, 0, true);
}

bool TranslateFrameKey(HWND hwndFrame, MPARAM mp1, MPARAM mp2)
{
    Menu* bar = Get(WinWindowFromID(hwndFrame, FID_MENU));
    Menu* sys = Get(WinWindowFromID(hwndFrame, FID_SYSMENU));
    const USHORT fs = SHORT1FROMMP(mp1), ch = SHORT1FROMMP(mp2), vk = SHORT2FROMMP(mp2);
    // A key that reached the frame while a menu is in menu mode belongs to it.
    for (Menu* root : {bar, sys})
        if (root && root->active) {
            Key(*root, fs, ch, vk);
            return true;
        }
    Menu* alt_target = bar ? bar : sys;
    if (!alt_target)
        return false;
    const bool virtual_key = fs & KC_VIRTUALKEY;
    if (fs & KC_KEYUP) {
        // Alt pressed and released alone: a key between, AltGr's or a layout switch's
        // included, makes it none.
        if (virtual_key && vk == VK_ALT && alt_target->alt_armed && (fs & KC_LONEKEY)) {
            alt_target->alt_armed = false;
            Enter(*alt_target);
            Select(*alt_target, NextSelectable(*alt_target, -1, 1));
            return true;
        }
        return false;
    }
    if (virtual_key && vk == VK_ALT) {
        alt_target->alt_armed = !(fs & KC_PREVDOWN) || alt_target->alt_armed;
        return true;
    }
    alt_target->alt_armed = false;
    const bool alt = fs & KC_ALT, ctrl = fs & KC_CTRL, shift = fs & KC_SHIFT;
    if (virtual_key && vk == VK_F10 && !alt && !ctrl && !shift && bar) {
        Enter(*bar);
        Select(*bar, NextSelectable(*bar, -1, 1));
        return true;
    }
    if (alt && !ctrl && ((virtual_key && vk == VK_SPACE) || ch == ' ') && sys) {
        OpenSystemMenu(hwndFrame, sys->hwnd);
        return sys->active;
    }
    if (alt && !ctrl && (fs & KC_CHAR) && bar && ch > ' ' && ch < 0x80) {
        const int index = ItemByMnemonic(*bar, static_cast<char>(ch));
        if (index < 0)
            return false;
        Enter(*bar);
        Select(*bar, index);
        Choose(*bar, *bar, index, false);
        return true;
    }
    return false;
}

Choice ChooseByTexts(HWND hwnd, const std::vector<std::string>& texts)
{
    if (texts.empty())
        return Choice::kMissing;
    std::vector<Menu*> roots;
    if (Menu* m = Get(hwnd)) {
        roots.push_back(RootOf(m));
    } else {
        if (Menu* bar = Get(WinWindowFromID(hwnd, FID_MENU)))
            roots.push_back(bar);
        if (Menu* sys = Get(WinWindowFromID(hwnd, FID_SYSMENU)); sys && !sys->items.empty())
            roots.push_back(sys); // its button has no text: its pull-down's items are named directly
    }
    Choice result = Choice::kMissing;
    for (Menu* root : roots) {
        // The way down, checked whole before anything opens.
        std::vector<std::pair<Menu*, int>> way;
        Menu* at = root;
        if (root->system && root->items.size() == 1 && (root->items[0].style & MIS_BITMAP)) {
            way.emplace_back(root, 0);
            at = Get(root->items[0].submenu);
            if (at)
                UpdateSystemItems(at->hwnd, TargetOf(*root), root->system_flags);
        }
        bool ok = true;
        for (std::size_t i = 0; i < texts.size() && ok; ++i) {
            int found = -1;
            for (std::size_t k = 0; at && k < at->items.size() && found < 0; ++k)
                if (!(at->items[k].style & MIS_SEPARATOR) && Plain(at->items[k].text) == Plain(texts[i]))
                    found = static_cast<int>(k);
            if (found < 0) {
                ok = false;
                break;
            }
            const Item& item = at->items[static_cast<std::size_t>(found)];
            if (item.attributes & MIA_DISABLED)
                return Choice::kDisabled;
            const bool last = i + 1 == texts.size();
            if (!last && !(item.style & MIS_SUBMENU)) {
                ok = false;
                break;
            }
            way.emplace_back(at, found);
            if (!last)
                at = Get(item.submenu);
        }
        if (!ok)
            continue;
        const Item& final_item = way.back().first->items[static_cast<std::size_t>(way.back().second)];
        if (final_item.style & MIS_SUBMENU) {
            result = Choice::kMissing; // a pull-down names no command
            continue;
        }
        if (!Reachable(root->hwnd))
            return Choice::kDisabled;
        Enter(*root);
        for (std::size_t i = 0; i + 1 < way.size(); ++i) {
            Select(*way[i].first, way[i].second);
            Open(*root, *way[i].first, way[i].second, false);
        }
        Select(*way.back().first, way.back().second);
        Choose(*root, *way.back().first, way.back().second, false);
        return Choice::kChosen;
    }
    return result;
}

} // namespace pm::menu

namespace pm::controls {

// Its windows on the desktop are popups, and the keys and pmctl's choices that reach a frame go to
// its menus.
const pm::win::ClassRecord kMenuRecord{WC_MENU, pm::menu::MenuWndProc, sizeof(void*),
                                       pm::win::ClassHooks{.popup = true,
                                                           .translate_frame_key = pm::menu::TranslateFrameKey,
                                                           .choose_by_texts = pm::menu::ChooseForCore}};

} // namespace pm::controls

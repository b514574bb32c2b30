// A frame's system menu: a WC_MENU button whose pull-down holds the frame's own commands.
#include "draw.h"
#include "menu.h"
#include "menu_internal.h"
#include "menu_template.h"

#include <pm/win.h>

#include <vector>

namespace pm::menu {

// Builds the system menu as a template in memory, creates a WC_MENU window from it, and enables or
// disables the pull-down's commands to suit the frame. CreateSystemMenu answers NULLHANDLE when
// the frame's rectangle, the template or the window cannot be had. UpdateSystemItems reads the
// frame's style at each call, so it has to run again once the frame is minimized, maximized or
// restored.
HWND CreateSystemMenu(HWND hwndFrame, ULONG flCreateFlags)
{
    using pm::templates::MenuItem;
    constexpr USHORT kCommand = MIS_TEXT | MIS_SYSCOMMAND;
    MenuItem button{MIS_BITMAP | MIS_SUBMENU, 0, SC_SYSMENU, "", pm::draw::kSystemCodePage, {}};
    button.submenu = {
        {kCommand, 0, SC_RESTORE, "~Restore", 0, {}},   {kCommand, 0, SC_MOVE, "~Move", 0, {}},
        {kCommand, 0, SC_SIZE, "~Size", 0, {}},         {kCommand, 0, SC_MINIMIZE, "Mi~nimize", 0, {}},
        {kCommand, 0, SC_MAXIMIZE, "Ma~ximize", 0, {}}, {MIS_SEPARATOR, 0, 0, "", 0, {}},
        {kCommand, 0, SC_CLOSE, "~Close\tAlt+F4", 0, {}},
    };
    std::vector<std::uint8_t> bytes;
    std::string error;
    RECTL frame{};
    if (!WinQueryWindowRect(hwndFrame, &frame) ||
        !pm::templates::WriteMenuTemplate({pm::draw::kSystemCodePage, {button}}, bytes, error))
        return NULLHANDLE;
    const LONG side = ActionBarHeight();
    // The origin is at the lower left, so yTop - side puts the square at the frame's top: height
    // 200 and side 20 give y = 180.
    const HWND hwnd = WinCreateWindow(hwndFrame, WC_MENU, nullptr, WS_VISIBLE | MS_ACTIONBAR, 0,
                                      static_cast<SHORT>(frame.yTop - side), static_cast<SHORT>(side),
                                      static_cast<SHORT>(side), hwndFrame, HWND_TOP, FID_SYSMENU, bytes.data(), nullptr);
    if (hwnd)
        SetSystemMenuFlags(hwnd, flCreateFlags);
    return hwnd;
}

void UpdateSystemItems(HWND pulldown, HWND frame, ULONG flags)
{
    const ULONG style = WindowStyle(frame);
    const bool minimized = style & WS_MINIMIZED, maximized = style & WS_MAXIMIZED;
    // With all three flags set, a maximized frame offers Restore, Minimize and Close; Move, Size
    // and Maximize are disabled.
    const struct {
        USHORT id;
        bool applies;
    } items[] = {
        {SC_RESTORE, minimized || maximized},
        {SC_MOVE, !maximized},
        {SC_SIZE, (flags & FCF_SIZEBORDER) && !minimized && !maximized},
        {SC_MINIMIZE, (flags & FCF_MINBUTTON) && !minimized},
        {SC_MAXIMIZE, (flags & FCF_MAXBUTTON) && !maximized},
        {SC_CLOSE, true},
    };
    // The mask MIA_DISABLED confines the change to that one attribute; the value beside it sets or
    // clears it.
    for (const auto& item : items)
        WinSendMsg(pulldown, MM_SETITEMATTR, MPFROM2SHORT(item.id, FALSE),
                   MPFROM2SHORT(MIA_DISABLED, item.applies ? 0 : MIA_DISABLED));
}

} // namespace pm::menu

// WinLoadMenu: a frame's action bar from a menu template among a program's or a module's resources.
#include "menu.h"
#include "menu_template.h"
#include "modules.h"

#include <pm/win.h>

#include <cstdio>
#include <string>

extern "C" HWND APIENTRY WinLoadMenu(HWND hwndFrame, HMODULE hmod, USHORT idMenu)
{
    RECTL frame{};
    if (!WinQueryWindowRect(hwndFrame, &frame))
        return NULLHANDLE;
    const auto bytes = pm::FindResource(hmod, RT_MENU, idMenu);
    if (!bytes)
        return NULLHANDLE;
    // Checked here against the resource's real size: the menu window then reads the template by its
    // own length, which this check has bounded.
    pm::templates::MenuTemplate parsed;
    std::string error;
    if (!pm::templates::ParseMenuTemplate(*bytes, parsed, error)) {
        std::fprintf(stderr, "WinLoadMenu: menu %u of module %u is not a valid menu template: %s\n", idMenu, hmod,
                     error.c_str());
        return NULLHANDLE;
    }
    const LONG height = pm::menu::ActionBarHeight();
    return WinCreateWindow(hwndFrame, WC_MENU, nullptr, WS_VISIBLE | MS_ACTIONBAR, 0,
                           static_cast<SHORT>(frame.yTop - height), static_cast<SHORT>(frame.xRight),
                           static_cast<SHORT>(height), hwndFrame, HWND_TOP, FID_MENU, const_cast<std::uint8_t*>(bytes->data()),
                           nullptr);
}

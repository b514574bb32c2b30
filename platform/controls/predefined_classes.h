// The predefined window classes of the frame family: registered in every PM process before its
// first window, each a window procedure in a file of its own. (WC_MENU registers itself.)
#pragma once

#include <pm/win.h>

namespace pm::win {
class WindowRegistry;
}

namespace pm::controls {

MRESULT EXPENTRY FrameWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY TitleBarWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY MinMaxWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY ButtonWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);

// Called once, as the registry is made; adds every predefined class to it.
void RegisterPredefinedClasses(pm::win::WindowRegistry& registry);

} // namespace pm::controls

// The seamless desktop: each shown top-level window in a host window of its own on the session's X
// display, managed by the session's window manager (menus, lists and the desktop's own windows
// override-redirect at their places), and what the window manager does said back to the desktop.
#pragma once

#include "presenter.h"

#include <memory>
#include <string>

namespace pm::desktop {

// A presenter whose screen is the display's root window, scale host pixels to a screen pixel each
// way; or null with error set when no X display can be opened. The first Pump tells the sink the
// screen's size.
std::unique_ptr<Presenter> OpenSeamlessPresenter(int scale, std::string& error);

} // namespace pm::desktop

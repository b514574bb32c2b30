// The visible desktop: an SDL2 window that shows the screen and reads the real keyboard and mouse.
#pragma once

#include "presenter.h"

#include <memory>
#include <string>

namespace pm::desktop {

// A presenter of a width x height screen in a window scale times as large, or null with error set when
// no display can be opened.
std::unique_ptr<Presenter> OpenSdlPresenter(int width, int height, int scale, std::string& error);

} // namespace pm::desktop

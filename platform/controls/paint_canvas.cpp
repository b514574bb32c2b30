// The canvas of a window's paint session: the one part of the drawing module that needs the window
// manager, so that the rest can draw for the desktop too.
#include "draw.h"

namespace pm::draw {

Canvas Canvas::ForPaint(HPS hps, HWND hwnd)
{
    RECTL r{};
    cairo_t* cr = PmPaintContext(hps);
    if (!cr || !WinQueryWindowRect(hwnd, &r))
        return Canvas(nullptr, 0);
    return Canvas(cr, r.yTop - r.yBottom);
}

} // namespace pm::draw

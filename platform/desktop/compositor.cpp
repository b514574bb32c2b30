#include "compositor.h"

#include <cairo.h>

#include <algorithm>

namespace pm::desktop {

void ComposeScreen(const std::vector<Layer>& bottom_first, std::uint8_t* out, int width, int height, int stride)
{
    ComposeScreen(bottom_first, out, width, height, stride, Region(Rect{0, 0, width, height}));
}

void ComposeScreen(const std::vector<Layer>& bottom_first, std::uint8_t* out, int width, int height, int stride,
                   const Region& within)
{
    const std::vector<Rect> parts = within.Rects();
    if (parts.empty())
        return;
    cairo_surface_t* screen = cairo_image_surface_create_for_data(out, CAIRO_FORMAT_RGB24, width, height, stride);
    cairo_t* cr = cairo_create(screen);
    // Whole pixels only, so that cairo clips by its region and blends nothing at the edges.
    for (const Rect& r : parts)
        cairo_rectangle(cr, r.x, r.y, r.cx, r.cy);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0.0, 0.5, 0.5);
    cairo_paint(cr);
    for (const Layer& layer : bottom_first) {
        if (!layer.pixels || !layer.pixels->data() || layer.cx <= 0 || layer.cy <= 0)
            continue;
        const int w = std::min<int>(layer.cx, static_cast<int>(layer.pixels->width()));
        const int h = std::min<int>(layer.cy, static_cast<int>(layer.pixels->height()));
        cairo_surface_t* src = cairo_image_surface_create_for_data(
            const_cast<std::uint8_t*>(layer.pixels->data()), CAIRO_FORMAT_RGB24, w, h,
            static_cast<int>(layer.pixels->stride()));
        const double left = layer.x;
        const double top = height - (layer.y + layer.cy);
        cairo_set_source_surface(cr, src, left, top);
        cairo_rectangle(cr, left, top, w, h);
        cairo_fill(cr);
        cairo_surface_destroy(src);
    }
    cairo_destroy(cr);
    cairo_surface_flush(screen);
    cairo_surface_destroy(screen);
}

} // namespace pm::desktop

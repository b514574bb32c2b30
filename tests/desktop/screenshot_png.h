// A screenshot that a test has saved (pmctl screenshot), read back to look at its pixels.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace pm::test {

struct Png {
    cairo_surface_t* surface;
    explicit Png(const std::string& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Png() { cairo_surface_destroy(surface); }
    Png(const Png&) = delete;
    Png& operator=(const Png&) = delete;
    bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface); }
    int height() const { return cairo_image_surface_get_height(surface); }
    // The colour at a point of the platform's coordinates (lower-left origin), as 0xRRGGBB.
    unsigned At(int x, int y) const
    {
        const unsigned char* row = cairo_image_surface_get_data(surface) +
                                   static_cast<std::size_t>(height() - 1 - y) * cairo_image_surface_get_stride(surface);
        std::uint32_t pixel;
        std::memcpy(&pixel, row + x * 4, 4);
        return pixel & 0xFFFFFF;
    }
};

} // namespace pm::test

// Composes the screen from the top-level windows' pixel buffers.
#pragma once

#include "pixel_map.h"
#include "region.h"

#include <cstdint>
#include <vector>

namespace pm::desktop {

struct Layer {
    std::int32_t x, y, cx, cy; // the platform's coordinates: lower-left corner, y up
    const PixelMap* pixels;
};

// Paints the desktop background and then the layers, bottom first, into an xRGB32 image of
// width x height with the given stride (top row first): the whole image, or only the pixels of
// within (what changed since the image was last composed), the rest left as it is.
void ComposeScreen(const std::vector<Layer>& bottom_first, std::uint8_t* out, int width, int height, int stride);
void ComposeScreen(const std::vector<Layer>& bottom_first, std::uint8_t* out, int width, int height, int stride,
                   const Region& within);

} // namespace pm::desktop

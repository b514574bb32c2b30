// The screen's image for an X window: held whole in the process, in memory shared with the X server
// where it offers that, and put on the window by rectangle.
#pragma once

#include "region.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace pm::desktop {

class XWindowImage {
public:
    // An image of width x height window pixels for window, or null when the window's pixels are
    // not the screen's xRGB32 in this host's byte order (another presenter shows them then).
    static std::unique_ptr<XWindowImage> Create(Display* display, ::Window window, int width, int height);
    ~XWindowImage();
    XWindowImage(const XWindowImage&) = delete;
    XWindowImage& operator=(const XWindowImage&) = delete;

    Display* display() const { return display_; }
    ::Window window() const { return window_; }
    int width() const { return image_->width; }
    int height() const { return image_->height; }
    std::uint32_t* Pixels() { return reinterpret_cast<std::uint32_t*>(image_->data); }
    int stride() const { return image_->bytes_per_line / 4; } // in pixels
    // Puts these rectangles of the image on the window; the pixels may be written again at once.
    void Put(const std::vector<Rect>& rects);

private:
    XWindowImage(Display* display, ::Window window, XImage* image, std::unique_ptr<XShmSegmentInfo> shm);

    Display* display_;
    ::Window window_;
    GC gc_;
    XImage* image_;
    std::unique_ptr<XShmSegmentInfo> shm_; // null: the pixels go in the requests
};

// Rectangle r of an xRGB32 image (rows of stride bytes, top first) into an image scale times as large,
// each pixel as scale x scale, as far as that image reaches (width x height, to_stride pixels a row).
void CopyScaled(const std::uint8_t* pixels, int stride, const Rect& r, int scale, std::uint32_t* to, int to_stride,
                int width, int height);

} // namespace pm::desktop

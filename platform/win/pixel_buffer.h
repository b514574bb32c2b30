// A top-level window's pixels: a memfd that the desktop maps too, drawn here with cairo.
#pragma once

#include "unique_fd.h"

#include <cairo.h>

#include <memory>

namespace pm::win {

class PixelBuffer {
    class Key {
        Key() = default;
        friend class PixelBuffer;
    };

public:
    explicit PixelBuffer(Key) {}
    // A white buffer of width x height, sealed against shrinking; null when memory is short.
    static std::shared_ptr<PixelBuffer> Create(int width, int height);
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int fd() const { return fd_.get(); }
    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return width_ * 4; }
    cairo_surface_t* surface() const { return surface_; }

private:
    UniqueFd fd_;
    void* data_ = nullptr;
    std::size_t size_ = 0;
    int width_ = 0, height_ = 0;
    cairo_surface_t* surface_ = nullptr;
};

} // namespace pm::win

/*
 * Makes window pixels in shared memory: Create sizes and seals a memfd, maps it and wraps a cairo
 * surface around the mapping, and the destructor takes surface and mapping down again.
 */
#include "pixel_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace pm::win {

std::shared_ptr<PixelBuffer> PixelBuffer::Create(int width, int height)
{
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
        return nullptr;
    auto buffer = std::make_shared<PixelBuffer>(Key{});
    buffer->width_ = width;
    buffer->height_ = height;
    buffer->size_ = static_cast<std::size_t>(width) * 4 * height;
    buffer->fd_.reset(::memfd_create("pm-window", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    // The size comes first, then the seals: F_SEAL_SHRINK keeps pages from vanishing under whoever
    // maps the file, and F_SEAL_SEAL stops further seals from being added.
    if (!buffer->fd_ || ::ftruncate(buffer->fd_.get(), static_cast<off_t>(buffer->size_)) != 0 ||
        ::fcntl(buffer->fd_.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        return nullptr;
    buffer->data_ = ::mmap(nullptr, buffer->size_, PROT_READ | PROT_WRITE, MAP_SHARED, buffer->fd_.get(), 0);
    if (buffer->data_ == MAP_FAILED) {
        // MAP_FAILED is not null, so the destructor would otherwise try to unmap it.
        buffer->data_ = nullptr;
        return nullptr;
    }
    std::memset(buffer->data_, 0xFF, buffer->size_);
    buffer->surface_ = cairo_image_surface_create_for_data(static_cast<unsigned char*>(buffer->data_),
                                                           CAIRO_FORMAT_RGB24, width, height, width * 4);
    return buffer;
}

PixelBuffer::~PixelBuffer()
{
    // The surface draws into the mapping without owning it, so it goes first.
    if (surface_)
        cairo_surface_destroy(surface_);
    if (data_)
        ::munmap(data_, size_);
}

} // namespace pm::win

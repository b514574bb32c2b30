/*
 * Maps a client's pixel buffer for reading and owns that mapping until it is replaced, moved away
 * or destroyed. Map checks dimensions, seal and file size before it calls mmap. A null data_ means
 * nothing is mapped, which makes Unmap harmless to repeat.
 */
#include "pixel_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <utility>

namespace pm::desktop {

PixelMap::~PixelMap() { Unmap(); }

PixelMap::PixelMap(PixelMap&& other) noexcept { *this = std::move(other); }

PixelMap& PixelMap::operator=(PixelMap&& other) noexcept
{
    if (this != &other) {
        Unmap();
        // Emptying other leaves its destructor nothing to unmap; its width, height and stride keep
        // their old values.
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        width_ = other.width_;
        height_ = other.height_;
        stride_ = other.stride_;
    }
    return *this;
}

void PixelMap::Unmap()
{
    if (data_)
        ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

bool PixelMap::Map(UniqueFd fd, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                   std::string& error)
{
    // The 8192 limit is tested first, so width * 4 cannot wrap; the largest buffer is 32768 * 8192
    // = 268435456 bytes.
    if (width == 0 || height == 0 || width > 8192 || height > 8192 || stride != width * 4) {
        error = "pixel buffer dimensions are out of range";
        return false;
    }
    const int seals = ::fcntl(fd.get(), F_GET_SEALS);
    if (seals < 0 || !(seals & F_SEAL_SHRINK)) {
        error = "pixel buffer is not a memfd sealed against shrinking";
        return false;
    }
    struct stat st;
    const std::size_t size = static_cast<std::size_t>(stride) * height;
    if (::fstat(fd.get(), &st) != 0 || static_cast<std::size_t>(st.st_size) < size) {
        error = "pixel buffer is smaller than its dimensions";
        return false;
    }
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (data == MAP_FAILED) {
        error = "pixel buffer cannot be mapped";
        return false;
    }
    // The old mapping goes only once the new one exists, so a failed Map leaves the previous
    // pixels in place.
    Unmap();
    data_ = data;
    size_ = size;
    width_ = width;
    height_ = height;
    stride_ = stride;
    return true;
}

} // namespace pm::desktop

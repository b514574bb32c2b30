#include "x_window_image.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cstdlib>
#include <cstring>

namespace pm::desktop {
namespace {

// Up to this many pixels a rectangle goes inside its request: copying it costs less than the
// round trip after a shared-memory put, which the server must have done before the pixels are
// written again.
constexpr long kInlinePixels = 64 * 64;

bool g_attach_failed = false;
int NoteAttachError(Display*, XErrorEvent*)
{
    g_attach_failed = true;
    return 0;
}

// A segment the server has attached, or null (a display on another machine, or none offered).
std::unique_ptr<XShmSegmentInfo> AttachSegment(Display* display, XImage* image)
{
    if (!XShmQueryExtension(display))
        return nullptr;
    auto shm = std::make_unique<XShmSegmentInfo>();
    shm->shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (shm->shmid < 0)
        return nullptr;
    shm->shmaddr = static_cast<char*>(shmat(shm->shmid, nullptr, 0));
    shm->readOnly = False;
    // Marked for removal at once: it goes when both sides have detached, however the desktop ends.
    shmctl(shm->shmid, IPC_RMID, nullptr);
    if (shm->shmaddr == reinterpret_cast<char*>(-1))
        return nullptr;
    // The server refuses a segment it cannot reach; its error must not end the process.
    XSync(display, False);
    g_attach_failed = false;
    auto* previous = XSetErrorHandler(NoteAttachError);
    XShmAttach(display, shm.get());
    XSync(display, False);
    XSetErrorHandler(previous);
    if (g_attach_failed) {
        shmdt(shm->shmaddr);
        return nullptr;
    }
    return shm;
}

} // namespace

std::unique_ptr<XWindowImage> XWindowImage::Create(Display* display, ::Window window, int width, int height)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return nullptr;
    const Visual* v = attributes.visual;
    const int host_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    if (attributes.depth != 24 || v->red_mask != 0xff0000 || v->green_mask != 0xff00 || v->blue_mask != 0xff)
        return nullptr;
    XImage* image = XCreateImage(display, attributes.visual, 24, ZPixmap, 0, nullptr, width, height, 32, 0);
    if (!image)
        return nullptr;
    if (image->bits_per_pixel != 32 || image->byte_order != host_order) {
        XDestroyImage(image);
        return nullptr;
    }
    auto shm = AttachSegment(display, image);
    image->data = shm ? shm->shmaddr
                      : static_cast<char*>(std::calloc(static_cast<std::size_t>(image->bytes_per_line), height));
    if (!image->data) {
        XDestroyImage(image);
        return nullptr;
    }
    if (shm)
        image->obdata = reinterpret_cast<char*>(shm.get());
    return std::unique_ptr<XWindowImage>(new XWindowImage(display, window, image, std::move(shm)));
}

void CopyScaled(const std::uint8_t* pixels, int stride, const Rect& r, int scale, std::uint32_t* to, int to_stride,
                int width, int height)
{
    const Rect d = Intersect(Rect{r.x * scale, r.y * scale, r.cx * scale, r.cy * scale}, Rect{0, 0, width, height});
    for (int y = d.y; y < d.y + d.cy; ++y) {
        std::uint32_t* row = to + static_cast<std::ptrdiff_t>(y) * to_stride;
        if (y % scale != 0 && y != d.y) { // the row above, again
            std::memcpy(row + d.x, row - to_stride + d.x, static_cast<std::size_t>(d.cx) * 4);
            continue;
        }
        const auto* from = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y / scale) * stride);
        if (scale == 1) {
            std::memcpy(row + d.x, from + d.x, static_cast<std::size_t>(d.cx) * 4);
            continue;
        }
        int x = d.x, in = d.x / scale, left = scale - d.x % scale;
        for (; x < d.x + d.cx; ++x) {
            row[x] = from[in];
            if (--left == 0) {
                ++in;
                left = scale;
            }
        }
    }
}

XWindowImage::XWindowImage(Display* display, ::Window window, XImage* image, std::unique_ptr<XShmSegmentInfo> shm)
    : display_(display), window_(window), gc_(XCreateGC(display, window, 0, nullptr)), image_(image),
      shm_(std::move(shm))
{
}

XWindowImage::~XWindowImage()
{
    if (shm_) {
        XShmDetach(display_, shm_.get());
        XSync(display_, False);
        shmdt(shm_->shmaddr);
        // Neither is XDestroyImage's to free.
        image_->data = nullptr;
        image_->obdata = nullptr;
    }
    XDestroyImage(image_);
    XFreeGC(display_, gc_);
}

void XWindowImage::Put(const std::vector<Rect>& rects)
{
    bool shared = false;
    for (const Rect& r : rects) {
        if (shm_ && static_cast<long>(r.cx) * r.cy > kInlinePixels) {
            XShmPutImage(display_, window_, gc_, image_, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.cx),
                         static_cast<unsigned>(r.cy), False);
            shared = true;
        } else {
            XPutImage(display_, window_, gc_, image_, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.cx),
                      static_cast<unsigned>(r.cy));
        }
    }
    if (shared)
        XSync(display_, False);
    else
        XFlush(display_);
}

} // namespace pm::desktop

/*
 * Checks the handles that WinQuerySysPointer gives out against the cairo surfaces that
 * PointerImage finds for them. Two tests follow a handle's life: asked for without a copy it
 * repeats and cannot be destroyed, while a copy is a new handle that can be destroyed once. The
 * others try ids and handles that must be refused, then walk the whole range of ids and compare
 * the pictures byte for byte through Pixels.
 */
#include "system_pointers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

using pm::win::PointerImage;

// The image's pixels, and how many of them are opaque.
std::string Pixels(cairo_surface_t* s, int& opaque)
{
    // Cairo may still hold pending drawing; without the flush the bytes read directly below could
    // be stale.
    cairo_surface_flush(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    opaque = 0;
    for (int y = 0; y < pm::win::kPointerSize; ++y)
        for (int x = 0; x < pm::win::kPointerSize; ++x) {
            std::uint32_t px;
            std::memcpy(&px, data + y * stride + x * 4, 4);
            // Alpha is the top byte of a native-endian ARGB32 pixel: 0xFF102030 adds 1, a
            // half-transparent 0x80102030 adds 0.
            opaque += (px >> 24) == 0xFF;
        }
    // The length is given because pixel bytes may be zero, which would end a C string early; a
    // stride of 128 gives 128 * 32 = 4096 bytes.
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(stride) * pm::win::kPointerSize);
}

TEST(SystemPointers, TheSystemsOwnAreOneHandleEachAndStay)
{
    const HPOINTER icon = WinQuerySysPointer(HWND_DESKTOP, SPTR_APPICON, FALSE);
    EXPECT_NE(icon, NULLHANDLE);
    EXPECT_EQ(WinQuerySysPointer(HWND_DESKTOP, SPTR_APPICON, FALSE), icon);
    EXPECT_NE(WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE), icon);
    EXPECT_FALSE(WinDestroyPointer(icon)); // not the caller's to destroy
    EXPECT_NE(PointerImage(icon), nullptr);
}

TEST(SystemPointers, CopiesAreTheCallersOwn)
{
    const HPOINTER system = WinQuerySysPointer(HWND_DESKTOP, SPTR_APPICON, FALSE);
    const HPOINTER a = WinQuerySysPointer(HWND_DESKTOP, SPTR_APPICON, TRUE);
    const HPOINTER b = WinQuerySysPointer(HWND_DESKTOP, SPTR_APPICON, TRUE);
    EXPECT_NE(a, NULLHANDLE);
    EXPECT_NE(a, b);
    EXPECT_NE(a, system);
    EXPECT_EQ(PointerImage(a), PointerImage(system)); // the same picture
    EXPECT_TRUE(WinDestroyPointer(a));
    EXPECT_EQ(PointerImage(a), nullptr);
    EXPECT_FALSE(WinDestroyPointer(a));
    // Destroying one copy must leave the picture reachable through the other.
    EXPECT_NE(PointerImage(b), nullptr);
    EXPECT_TRUE(WinDestroyPointer(b));
}

TEST(SystemPointers, RefusesWhatIsNoSystemPointer)
{
    EXPECT_EQ(WinQuerySysPointer(HWND_DESKTOP, 0, FALSE), NULLHANDLE);
    // One past the last id: the range holds for copies too.
    EXPECT_EQ(WinQuerySysPointer(HWND_DESKTOP, SPTR_ICONWARNING + 1, TRUE), NULLHANDLE);
    EXPECT_EQ(WinQuerySysPointer(NULLHANDLE, SPTR_APPICON, FALSE), NULLHANDLE);
    EXPECT_EQ(PointerImage(NULLHANDLE), nullptr);
    EXPECT_EQ(PointerImage(0x12345678), nullptr);
}

TEST(SystemPointers, EveryOneHasAPictureOfItsOwn)
{
    std::set<std::string> pictures;
    for (SHORT iptr = SPTR_ARROW; iptr <= SPTR_ICONWARNING; ++iptr) {
        cairo_surface_t* image = PointerImage(WinQuerySysPointer(HWND_DESKTOP, iptr, FALSE));
        ASSERT_NE(image, nullptr) << iptr;
        EXPECT_EQ(cairo_image_surface_get_width(image), pm::win::kPointerSize);
        EXPECT_EQ(cairo_image_surface_get_height(image), pm::win::kPointerSize);
        int opaque = 0;
        pictures.insert(Pixels(image, opaque));
        EXPECT_GT(opaque, 20) << iptr;                                            // something is drawn
        EXPECT_LT(opaque, pm::win::kPointerSize * pm::win::kPointerSize) << iptr; // and not all of it
    }
    // The set drops duplicates, so two equal pictures would make it smaller than the number of
    // ids, which run from 1.
    EXPECT_EQ(pictures.size(), static_cast<size_t>(SPTR_ICONWARNING));
}

} // namespace

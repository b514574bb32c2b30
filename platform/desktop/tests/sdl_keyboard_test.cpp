// A key released alone (KC_LONEKEY) is one that no other key went down after, on this keyboard's
// focus: the Alt of the window manager's Alt+Tab, whose Tab the window manager took, comes up in
// no frame's action bar.
// Before Xlib, whose macros (None, Bool) would rename gtest's own.
#include <gtest/gtest.h>

#include "sdl_keyboard.h"

#include <pm/win.h>

#include <vector>

namespace pm::desktop {
namespace {

struct Keys : InputSink {
    std::vector<std::uint16_t> fs;
    void OnKey(std::uint16_t f, std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t) override { fs.push_back(f); }
    void OnPointer(std::uint16_t, std::int32_t, std::int32_t) override {}
    void OnWheel(std::int32_t, std::int32_t, int) override {}
    void OnQuit() override {}
    void OnScreenSize(int, int) override {}
};

SDL_KeyboardEvent Key(SDL_Scancode scancode, bool down)
{
    SDL_KeyboardEvent e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.keysym.scancode = scancode;
    return e;
}

TEST(SdlKeyboard, AnAltReleasedAfterTheFocusMovedIsNotAlone)
{
    SdlKeyboard keyboard(nullptr);
    Keys keys;
    keyboard.KeyDown(Key(SDL_SCANCODE_LALT, true), keys);
    keyboard.KeyUp(Key(SDL_SCANCODE_LALT, false), keys);
    keyboard.KeyDown(Key(SDL_SCANCODE_LALT, true), keys);
    keyboard.FocusMoved(); // the window manager took the keyboard for its Alt+Tab
    keyboard.KeyUp(Key(SDL_SCANCODE_LALT, false), keys);
    ASSERT_EQ(keys.fs.size(), 4u);
    EXPECT_TRUE(keys.fs[1] & KC_KEYUP);
    EXPECT_TRUE(keys.fs[1] & KC_LONEKEY) << "pressed and released alone";
    EXPECT_TRUE(keys.fs[3] & KC_KEYUP);
    EXPECT_FALSE(keys.fs[3] & KC_LONEKEY) << "released after the focus moved";
}

} // namespace
} // namespace pm::desktop

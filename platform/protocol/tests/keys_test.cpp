#include "keys.h"

#include <pm/win.h>

#include <gtest/gtest.h>

namespace pm::protocol {
namespace {

TEST(Keys, NamesGiveTheFieldsOfWmChar)
{
    struct Case {
        const char* name;
        std::uint16_t fs, ch, vk;
        std::uint8_t scan;
    };
    const Case cases[] = {
        {"F5", KC_SCANCODE | KC_VIRTUALKEY, 0, VK_F5, 0x3F},
        {"f12", KC_SCANCODE | KC_VIRTUALKEY, 0, VK_F12, 0x58},
        {"a", KC_SCANCODE | KC_CHAR, 'a', 0, 0x1E},
        {"shift+a", KC_SCANCODE | KC_CHAR | KC_SHIFT, 'A', 0, 0x1E},
        {"ctrl+alt+F1", KC_SCANCODE | KC_VIRTUALKEY | KC_CTRL | KC_ALT, 0, VK_F1, 0x3B},
        {"Enter", KC_SCANCODE | KC_VIRTUALKEY | KC_CHAR, '\r', VK_NEWLINE, 0x1C},
        {"Space", KC_SCANCODE | KC_VIRTUALKEY | KC_CHAR, ' ', VK_SPACE, 0x39},
        {"Up", KC_SCANCODE | KC_VIRTUALKEY, 0, VK_UP, 0x48},
        {"0", KC_SCANCODE | KC_CHAR, '0', 0, 0x0B},
        {"Alt", KC_SCANCODE | KC_VIRTUALKEY, 0, VK_ALT, 0x38},
        {"AltGr", KC_SCANCODE | KC_VIRTUALKEY, 0, VK_ALTGRAF, 0x38},
        // The desktop's switching keys.
        {"alt+Esc", KC_SCANCODE | KC_VIRTUALKEY | KC_CHAR | KC_ALT, 0x1B, VK_ESC, 0x01},
        {"alt+Tab", KC_SCANCODE | KC_VIRTUALKEY | KC_CHAR | KC_ALT, '\t', VK_TAB, 0x0F},
        {"ctrl+Esc", KC_SCANCODE | KC_VIRTUALKEY | KC_CHAR | KC_CTRL, 0x1B, VK_ESC, 0x01},
    };
    for (const auto& c : cases) {
        KeyEvent k;
        ASSERT_TRUE(KeyFromName(c.name, k)) << c.name;
        EXPECT_EQ(k.fs, c.fs) << c.name;
        EXPECT_EQ(k.ch, c.ch) << c.name;
        EXPECT_EQ(k.vk, c.vk) << c.name;
        EXPECT_EQ(k.scan, c.scan) << c.name;
    }
    for (const char* bad : {"", "F13", "shift+", "ctrl+nothing", "aa"}) {
        KeyEvent k;
        EXPECT_FALSE(KeyFromName(bad, k)) << bad;
    }
}

TEST(Keys, CharactersAndHostUsagesMeetTheNames)
{
    KeyEvent typed, named, real;
    ASSERT_TRUE(KeyFromChar('Q', typed));
    ASSERT_TRUE(KeyFromName("shift+q", named));
    ASSERT_TRUE(KeyFromUsage(20, true, false, false, real)); // HID usage of Q
    EXPECT_EQ(typed.fs, named.fs);
    EXPECT_EQ(typed.ch, named.ch);
    EXPECT_EQ(real.ch, named.ch);
    EXPECT_EQ(real.scan, named.scan);
    ASSERT_TRUE(KeyFromChar('?', typed));
    EXPECT_EQ(typed.ch, '?');
    EXPECT_TRUE(typed.fs & KC_SHIFT);
    EXPECT_FALSE(KeyFromChar('\x01', typed));
    // The code page's upper half has no key of its own: the character comes alone.
    ASSERT_TRUE(KeyFromChar('\x82', typed));
    EXPECT_EQ(typed.fs, KC_CHAR);
    EXPECT_EQ(typed.ch, 0x82);
    EXPECT_EQ(typed.scan, 0);
    EXPECT_EQ(typed.vk, 0);
    ASSERT_TRUE(KeyFromUsage(62, false, false, false, real));
    EXPECT_EQ(real.vk, VK_F5);
    EXPECT_EQ(KeyUp(real).fs, real.fs | KC_KEYUP);
    EXPECT_EQ(KeyRepeat(real).fs, real.fs | KC_PREVDOWN);
}

} // namespace
} // namespace pm::protocol

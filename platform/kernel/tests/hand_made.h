// Resource files spelled out byte by byte, for the tests of embedding and lookup: the build writes
// them out (write_hand_made.cpp) and embeds them; the tests compare what the loader finds with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pm::test {

using Bytes = std::vector<std::uint8_t>;

// One of the arrays below as bytes, to compare with what was found or written.
template <std::size_t N>
Bytes Of(const std::uint8_t (&bytes)[N])
{
    return Bytes(bytes, bytes + N);
}

// Templates as small as the loaders take: a dialog of one button with no text, and empty menus.
#define PM_TEST_PROGRAM_DIALOG                                                                    \
    45, 0, 0, 0, 0xB5, 0x01, 14, 0, 1, 0, 0xFF, 0xFF, 0, 0, /* header: 45 bytes, code page 437 */ \
        0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 44, 0,                /* WC_BUTTON, empty text at 44 */     \
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, /* id 1 */              \
        0                                                   /* the text */
#define PM_TEST_PROGRAM_MENU 10, 0, 0, 0, 0xB5, 0x01, 4, 0, 0, 0 /* code page 437, no items */
#define PM_TEST_MODULE_MENU 10, 0, 0, 0, 0x52, 0x03, 4, 0, 0, 0  /* code page 850, no items */

inline constexpr std::uint8_t kProgramDialog[] = {PM_TEST_PROGRAM_DIALOG};
inline constexpr std::uint8_t kProgramMenu[] = {PM_TEST_PROGRAM_MENU};
inline constexpr std::uint8_t kModuleMenu[] = {PM_TEST_MODULE_MENU};

// The program's first file: a dialog, a menu and an empty resource.
inline constexpr std::uint8_t kProgramFile[] = {
    'P', 'M', 'R', 'S', 1, 0, 3, 0,
    4, 0, 0, 1, 45, 0, 0, 0, PM_TEST_PROGRAM_DIALOG, // RT_DIALOG 256
    3, 0, 1, 0, 10, 0, 0, 0, PM_TEST_PROGRAM_MENU,   // RT_MENU 1
    9, 0, 2, 0, 0, 0, 0, 0,                          // type 9, id 2, no bytes
};

// The program's second file, joined with the first.
inline constexpr std::uint8_t kProgramExtraFile[] = {
    'P', 'M', 'R', 'S', 1, 0, 1, 0,
    0xE8, 0x03, 0xFF, 0xFF, 2, 0, 0, 0, 0xAB, 0xCD, // type 1000, id 65535
};

// The module's file: the same type and id as the program's menu, with other bytes.
inline constexpr std::uint8_t kModuleFile[] = {
    'P', 'M', 'R', 'S', 1, 0, 1, 0,
    3, 0, 1, 0, 10, 0, 0, 0, PM_TEST_MODULE_MENU, // RT_MENU 1
};

// A malformed file as a faulty compiler might write it: RT_DIALOG 1 twice.
inline constexpr std::uint8_t kTwiceFile[] = {
    'P', 'M', 'R', 'S', 1, 0, 2, 0,
    4, 0, 1, 0, 1, 0, 0, 0, 'a',
    4, 0, 1, 0, 1, 0, 0, 0, 'b',
};

// A well-formed file whose dialog template is not one: RT_DIALOG 1 holding "hello".
inline constexpr std::uint8_t kHelloDialogFile[] = {
    'P', 'M', 'R', 'S', 1, 0, 1, 0,
    4, 0, 1, 0, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o',
};

#undef PM_TEST_PROGRAM_DIALOG
#undef PM_TEST_PROGRAM_MENU
#undef PM_TEST_MODULE_MENU

} // namespace pm::test

// Resource files spelled out byte by byte, for the tests of embedding and lookup: the build writes
// them out (write_hand_made.cpp) and embeds them; the tests compare what the loader finds with them.
#pragma once

#include <cstdint>
#include <string_view>

namespace pm::test {

// The program's first file: a dialog, a menu and an empty resource.
inline constexpr std::uint8_t kProgramFile[] = {
    'P', 'M', 'R', 'S', 1, 0, 3, 0,
    4, 0, 0, 1, 6, 0, 0, 0, 'd', 'l', 'g', 0, 0xFF, 0x7F, // RT_DIALOG 256
    3, 0, 1, 0, 3, 0, 0, 0, 'm', 'n', 'u',                // RT_MENU 1
    9, 0, 2, 0, 0, 0, 0, 0,                               // type 9, id 2, no bytes
};

// The program's second file, joined with the first.
inline constexpr std::uint8_t kProgramExtraFile[] = {
    'P', 'M', 'R', 'S', 1, 0, 1, 0,
    0xE8, 0x03, 0xFF, 0xFF, 2, 0, 0, 0, 0xAB, 0xCD, // type 1000, id 65535
};

// The module's file: the same type and id as the program's menu, with other bytes.
inline constexpr std::uint8_t kModuleFile[] = {
    'P', 'M', 'R', 'S', 1, 0, 1, 0,
    3, 0, 1, 0, 4, 0, 0, 0, 'M', 'O', 'D', '!', // RT_MENU 1
};

// A malformed file as a faulty compiler might write it: RT_DIALOG 1 twice.
inline constexpr std::uint8_t kTwiceFile[] = {
    'P', 'M', 'R', 'S', 1, 0, 2, 0,
    4, 0, 1, 0, 1, 0, 0, 0, 'a',
    4, 0, 1, 0, 1, 0, 0, 0, 'b',
};

} // namespace pm::test

// Menu templates for the loader's tests: the platform's 60-byte action bar with its File
// submenu, and broken forms of it. Shared by the program that writes them into a resource file and
// the tests that load them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pm::test::menus {

struct Bytes {
    std::vector<std::uint8_t> v;
    Bytes& u16(std::uint16_t x)
    {
        v.push_back(static_cast<std::uint8_t>(x));
        v.push_back(static_cast<std::uint8_t>(x >> 8));
        return *this;
    }
    Bytes& u32(std::uint32_t x) { return u16(static_cast<std::uint16_t>(x)).u16(static_cast<std::uint16_t>(x >> 16)); }
    Bytes& sz(const std::string& s)
    {
        v.insert(v.end(), s.begin(), s.end());
        v.push_back(0);
        return *this;
    }
};

// The 60 bytes, with the submenu's length, the item counts and the top length as parameters.
inline std::vector<std::uint8_t> FileMenu(std::uint32_t top_length = 60, std::uint16_t top_count = 1,
                                          std::uint32_t sub_length = 38, std::uint16_t sub_count = 2,
                                          std::uint16_t four = 4)
{
    Bytes b;
    b.u32(top_length).u16(850).u16(four).u16(top_count);
    b.u16(0x0011).u16(0).u16(0).sz("~File");
    b.u32(sub_length).u16(850).u16(4).u16(sub_count);
    b.u16(0x0001).u16(0).u16(2).sz("~Open...");
    b.u16(0x0001).u16(0).u16(3).sz("~Clear");
    return b.v;
}

// Each level one submenu item holding the next, `depth` levels in all.
inline std::vector<std::uint8_t> Nested(int depth)
{
    std::vector<std::uint8_t> inner;
    for (int level = depth; level >= 1; --level) {
        Bytes b;
        const bool innermost = level == depth;
        const std::uint32_t length = 10 + 6 + 2 + static_cast<std::uint32_t>(inner.size());
        b.u32(length).u16(850).u16(4).u16(1);
        b.u16(innermost ? 0x0001 : 0x0011).u16(0).u16(static_cast<std::uint16_t>(100 + level)).sz("x");
        b.v.insert(b.v.end(), inner.begin(), inner.end());
        inner = b.v;
    }
    return inner;
}

struct Case {
    std::uint16_t id;
    const char* what;
    std::vector<std::uint8_t> bytes;
};

inline constexpr std::uint16_t kGoodId = 1;
inline constexpr std::uint16_t kDeepButValidId = 2;

inline std::vector<Case> Malformed()
{
    auto cut = [](std::vector<std::uint8_t> v, std::size_t n) {
        v.resize(n);
        return v;
    };
    auto patched = [](std::vector<std::uint8_t> v, std::size_t at, std::uint8_t byte) {
        v[at] = byte;
        return v;
    };
    return {
        {10, "no bytes at all", {}},
        {11, "cut off inside the header", cut(FileMenu(), 7)},
        {12, "cut off one byte short of its length", cut(FileMenu(), 59)},
        {13, "a length past the resource's end", FileMenu(200)},
        {14, "a length smaller than the header", FileMenu(4)},
        {15, "a submenu length past the end", FileMenu(60, 1, 60)},
        {16, "a submenu length short of its items", FileMenu(60, 1, 30)},
        {17, "a top item count that overruns", FileMenu(60, 2)},
        {18, "a submenu item count that overruns", FileMenu(60, 1, 38, 3)},
        {19, "a count of zero leaving bytes unread", FileMenu(60, 0)},
        {20, "a text without its zero byte", patched(FileMenu(), 59, 'x')},
        {21, "no word 4", FileMenu(60, 1, 38, 2, 5)},
        {22, "nested deeper than menus may be", Nested(40)},
    };
}

} // namespace pm::test::menus

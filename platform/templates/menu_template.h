// The platform's binary menu template: a 32-bit length, a 16-bit code page, a 16-bit word holding 4
// and a 16-bit item count, then the items. Each item is a 16-bit style, a 16-bit attribute word, a
// 16-bit id and its zero-terminated text; an item with MIS_SUBMENU is followed directly by the
// template of its submenu, whose length counts into the enclosing one's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pm::templates {

struct MenuItem {
    std::uint16_t style = 0;
    std::uint16_t attributes = 0;
    std::uint16_t id = 0;
    std::string text{};
    // The submenu's template, present exactly when style holds MIS_SUBMENU.
    std::uint16_t submenu_codepage = 0;
    std::vector<MenuItem> submenu{};
    bool operator==(const MenuItem&) const = default;
};

struct MenuTemplate {
    std::uint16_t codepage = 437;
    std::vector<MenuItem> items{};
    bool operator==(const MenuTemplate&) const = default;
};

inline constexpr std::size_t kMenuHeaderSize = 10;
// Menus deeper than this are refused, so that a template cannot nest its way through the stack.
inline constexpr int kMaxMenuDepth = 32;
// A template is one segment on the platform: its length word is 32 bits, but it holds at most this.
inline constexpr std::size_t kMaxMenuTemplate = 0xFFFF;

// Checks every length, count and text, and that the whole is at most kMaxMenuTemplate bytes; on
// failure error says what is wrong and out is unchanged.
// The top template's length bounds it: bytes past it are not read.
bool ParseMenuTemplate(std::span<const std::uint8_t> bytes, MenuTemplate& out, std::string& error);

// A menu template handed to a WC_MENU window as its control data: its own length says where it ends.
// When the window's maker knows how many bytes the data holds (a dialog template's item does),
// nothing past them is read.
bool ParseMenuControlData(const std::uint8_t* data, std::optional<std::size_t> size, MenuTemplate& out,
                          std::string& error);

// False with a reason for a text holding a zero byte, a submenu without MIS_SUBMENU, a menu
// nested deeper than kMaxMenuDepth or one larger than kMaxMenuTemplate.
bool WriteMenuTemplate(const MenuTemplate& menu, std::vector<std::uint8_t>& out, std::string& error);

} // namespace pm::templates

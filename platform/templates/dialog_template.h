// The platform's binary dialog template: a header, then one item per window in tree order (each
// item followed directly by its children), then the variable data the items point into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pm::templates {

// One presentation parameter: an attribute id (PP_*) and its value bytes.
struct PresParam {
    std::uint32_t id = 0;
    std::vector<std::uint8_t> value{};
    bool operator==(const PresParam&) const = default;
};

struct DialogItem;

// An item's children. A template's tree may be thousands of levels deep: it is taken apart level by
// level, never by recursion, so that no stack limits what a template may hold.
struct DialogItems : std::vector<DialogItem> {
    using std::vector<DialogItem>::vector;
    DialogItems() = default;
    DialogItems(const DialogItems&) = default;
    DialogItems(DialogItems&&) noexcept = default;
    DialogItems& operator=(const DialogItems&) = default;
    DialogItems& operator=(DialogItems&&) noexcept = default;
    ~DialogItems();
};

struct DialogItem {
    std::uint16_t status = 0;          // item status flags
    std::string class_name{};            // empty: a predefined class, given by class_index
    std::uint16_t class_index = 0;     // WC_* & 0xFFFF when class_name is empty
    // A text is either a string or a number; a number is stored as the byte 0xFF and 16 bits.
    std::string text{};
    std::optional<std::uint16_t> text_number{};
    std::uint32_t style = 0;
    std::int16_t x = 0, y = 0, cx = 0, cy = 0;  // dialog units, lower-left origin
    std::uint16_t id = 0;
    std::optional<std::vector<PresParam>> pres_params{};
    std::optional<std::vector<std::uint8_t>> control_data{};
    DialogItems children{};
    bool operator==(const DialogItem&) const = default;
};

struct DialogTemplate {
    std::uint16_t type = 0;
    std::uint16_t codepage = 437;
    std::uint16_t status = 1;
    std::uint16_t focus_item = 0xFFFF;  // index in tree order, 0xFFFF for none
    DialogItem root{};
    bool operator==(const DialogTemplate&) const = default;
};

inline constexpr std::size_t kDialogHeaderSize = 14;
inline constexpr std::size_t kDialogItemSize = 30;
inline constexpr std::uint16_t kNoOffset = 0xFFFF;
// Windows nest at most this deep in a script that pmrc compiles. A template's readers iterate, so
// a template may nest deeper: as deep as its size allows.
inline constexpr int kMaxWindowDepth = 32;
// What the items' control data may add up to, as a multiple of the template's size: blocks that
// items share are copied for each, and a template of a few kilobytes could otherwise make
// gigabytes of menus at load.
inline constexpr std::size_t kMaxControlDataShare = 4;

// The predefined classes a template may name by index: those the platform has (WC_* of pm/win.h).
bool IsPredefinedClassIndex(std::uint16_t index);

// Checks every size, count, offset and the bounds above; on failure error says what is wrong and
// out is unchanged.
// The template's own size word bounds it: bytes past it are not read.
//
// Variable data has no lengths of its own where the platform gives none: control data runs to the
// next offset any item names, or to the end of the template. A WC_FRAME item's control data must
// hold its 32-bit frame creation flags.
bool ParseDialogTemplate(std::span<const std::uint8_t> bytes, DialogTemplate& out, std::string& error);

// Every item of the tree under root, root first, in tree order (each item followed by its
// children), without recursion.
std::vector<const DialogItem*> TreeOrder(const DialogItem& root);

// The frame creation flags in a WC_FRAME item's control data; 0 when it has none.
std::uint32_t FrameCreationFlags(const DialogItem& frame);

// Lays out the template: header, items in tree order, then per item its class name, text, control
// data and presentation parameters. False with a reason when it does not fit 16-bit offsets.
bool WriteDialogTemplate(const DialogTemplate& dialog, std::vector<std::uint8_t>& out, std::string& error);

} // namespace pm::templates

#include "menu_template.h"

#include "byte_view.h"

#include <pm/win.h>

#include <algorithm>

namespace pm::templates {

namespace {

class MenuParser {
public:
    MenuParser(std::span<const std::uint8_t> bytes, std::string& error) : bytes_(bytes), error_(error) {}

    // The template at start, which must end at or before limit; its length comes back in length.
    bool ParseLevel(std::size_t start, std::size_t limit, int depth, std::uint16_t& codepage,
                    std::vector<MenuItem>& items, std::size_t& length)
    {
        const std::string where = "the menu template at offset " + std::to_string(start);
        if (depth > kMaxMenuDepth)
            return Fail(where + " is nested deeper than " + std::to_string(kMaxMenuDepth) + " levels");
        if (limit - start < kMenuHeaderSize)
            return Fail(where + " is cut off before the end of its 10-byte header");
        const std::uint32_t declared = ReadU32(bytes_, start);
        if (declared < kMenuHeaderSize)
            return Fail(where + " says it is " + std::to_string(declared) + " bytes, less than its header");
        if (depth == 1 && declared > kMaxMenuTemplate)
            return Fail(where + " says it is " + std::to_string(declared) + " bytes, more than the " +
                        std::to_string(kMaxMenuTemplate) + " a template holds");
        if (declared > limit - start)
            return Fail(where + " says it is " + std::to_string(declared) + " bytes, but only " +
                        std::to_string(limit - start) + " are left");
        codepage = ReadU16(bytes_, start + 4);
        const std::uint16_t four = ReadU16(bytes_, start + 6);
        if (four != 4)
            return Fail(where + " has " + std::to_string(four) + " where the word 4 belongs");
        const std::uint16_t count = ReadU16(bytes_, start + 8);
        const std::size_t end = start + declared;

        std::size_t at = start + kMenuHeaderSize;
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::string item_where = "item " + std::to_string(i) + " of " + where;
            if (end - at < 6)
                return Fail(item_where + " runs past the template's end");
            MenuItem item;
            item.style = ReadU16(bytes_, at);
            item.attributes = ReadU16(bytes_, at + 2);
            item.id = ReadU16(bytes_, at + 4);
            at += 6;
            const auto* text = bytes_.data() + at;
            const auto* zero = std::find(text, bytes_.data() + end, 0);
            if (zero == bytes_.data() + end)
                return Fail("the text of " + item_where + " has no zero byte before the template's end");
            item.text.assign(text, zero);
            at += item.text.size() + 1;
            if (item.style & MIS_SUBMENU) {
                std::size_t sub_length = 0;
                if (!ParseLevel(at, end, depth + 1, item.submenu_codepage, item.submenu, sub_length))
                    return false;
                at += sub_length;
            }
            items.push_back(std::move(item));
        }
        if (at != end)
            return Fail(where + " is " + std::to_string(declared) + " bytes, but its " + std::to_string(count) +
                        " items take " + std::to_string(at - start));
        length = declared;
        return true;
    }

private:
    bool Fail(std::string message)
    {
        error_ = std::move(message);
        return false;
    }

    std::span<const std::uint8_t> bytes_;
    std::string& error_;
};

bool WriteLevel(std::uint16_t codepage, const std::vector<MenuItem>& items, int depth,
                std::vector<std::uint8_t>& out, std::string& error)
{
    if (depth > kMaxMenuDepth) {
        error = "the menu is nested deeper than " + std::to_string(kMaxMenuDepth) + " levels";
        return false;
    }
    if (items.size() > 0xFFFF) {
        error = "a menu holds more than 65535 items";
        return false;
    }
    const std::size_t start = out.size();
    PutU32(out, 0);  // the length, known at the end
    PutU16(out, codepage);
    PutU16(out, 4);
    PutU16(out, static_cast<std::uint16_t>(items.size()));
    for (const MenuItem& item : items) {
        if (item.text.find('\0') != std::string::npos) {
            error = "the menu item text \"" + item.text.substr(0, item.text.find('\0')) + "...\" holds a zero byte";
            return false;
        }
        if (!(item.style & MIS_SUBMENU) && !item.submenu.empty()) {
            error = "the menu item \"" + item.text + "\" has a submenu but no MIS_SUBMENU style";
            return false;
        }
        PutU16(out, item.style);
        PutU16(out, item.attributes);
        PutU16(out, item.id);
        out.insert(out.end(), item.text.begin(), item.text.end());
        out.push_back(0);
        if ((item.style & MIS_SUBMENU) && !WriteLevel(item.submenu_codepage, item.submenu, depth + 1, out, error))
            return false;
    }
    const std::size_t length = out.size() - start;
    if (length > kMaxMenuTemplate) {
        error = "the menu template would be " + std::to_string(length) + " bytes, more than the " +
                std::to_string(kMaxMenuTemplate) + " a template holds";
        return false;
    }
    for (int i = 0; i < 4; ++i)
        out[start + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return true;
}

} // namespace

bool ParseMenuTemplate(std::span<const std::uint8_t> bytes, MenuTemplate& out, std::string& error)
{
    MenuTemplate menu;
    std::size_t length = 0;
    if (!MenuParser(bytes, error).ParseLevel(0, bytes.size(), 1, menu.codepage, menu.items, length))
        return false;
    out = std::move(menu);
    return true;
}

bool ParseMenuControlData(const std::uint8_t* data, std::optional<std::size_t> size, MenuTemplate& out,
                          std::string& error)
{
    if (size)
        return ParseMenuTemplate(std::span(data, *size), out, error);
    const std::uint32_t length = ReadU32(std::span(data, 4), 0);
    return ParseMenuTemplate(std::span(data, length), out, error);
}

bool WriteMenuTemplate(const MenuTemplate& menu, std::vector<std::uint8_t>& out, std::string& error)
{
    std::vector<std::uint8_t> bytes;
    if (!WriteLevel(menu.codepage, menu.items, 1, bytes, error))
        return false;
    out = std::move(bytes);
    return true;
}

} // namespace pm::templates

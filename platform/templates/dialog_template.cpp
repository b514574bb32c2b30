#include "dialog_template.h"

#include "byte_view.h"

#include <pm/win.h>

#include <algorithm>
#include <set>

namespace pm::templates {

namespace {

std::uint16_t ClassIndex(PSZ predefined)
{
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(predefined));
}

// The raw fields of one item, in the order they are read, before its variable data is resolved.
struct RawItem {
    std::size_t at = 0;
    std::uint16_t status, children, class_length, class_offset, text_length, text_offset;
    std::uint32_t style;
    std::int16_t x, y, cx, cy;
    std::uint16_t id, pres_offset, data_offset;
};

std::string Where(std::size_t index, const RawItem& item)
{
    return "item " + std::to_string(index) + " (at offset " + std::to_string(item.at) + ")";
}

class DialogParser {
public:
    DialogParser(std::span<const std::uint8_t> bytes, std::string& error) : bytes_(bytes), error_(error) {}

    bool Parse(DialogTemplate& out)
    {
        if (bytes_.size() < kDialogHeaderSize)
            return Fail("the template is " + std::to_string(bytes_.size()) +
                        " bytes, shorter than its 14-byte header");
        const std::uint16_t size = ReadU16(bytes_, 0);
        if (size < kDialogHeaderSize)
            return Fail("the template's size word is " + std::to_string(size) + ", less than its header");
        if (size > bytes_.size())
            return Fail("the template says it is " + std::to_string(size) + " bytes, but only " +
                        std::to_string(bytes_.size()) + " are there");
        bytes_ = bytes_.first(size);

        DialogTemplate dialog;
        dialog.type = ReadU16(bytes_, 2);
        dialog.codepage = ReadU16(bytes_, 4);
        const std::uint16_t first = ReadU16(bytes_, 6);
        dialog.status = ReadU16(bytes_, 8);
        dialog.focus_item = ReadU16(bytes_, 10);
        const std::uint16_t pres_count = ReadU16(bytes_, 12);
        if (dialog.type != 0)
            return Fail("template type " + std::to_string(dialog.type) + " is not 0, the only type there is");
        if (first < kDialogHeaderSize)
            return Fail("the first item's offset " + std::to_string(first) + " lies inside the header");

        // Read the fixed parts of the whole tree first, so that every offset can be checked against
        // where the items end and each control data block knows where the next block begins.
        std::size_t at = first;
        if (!ReadTree(at))
            return false;
        items_end_ = at;
        for (const RawItem& item : raw_) {
            if (item.class_length != 0)
                starts_.insert(item.class_offset);
            starts_.insert(item.text_offset);
            if (item.pres_offset != kNoOffset)
                starts_.insert(item.pres_offset);
            if (item.data_offset != kNoOffset)
                starts_.insert(item.data_offset);
        }

        if (!BuildTree(dialog.root))
            return false;

        if (dialog.focus_item != kNoOffset && dialog.focus_item >= raw_.size())
            return Fail("the focus item " + std::to_string(dialog.focus_item) + " is not one of the " +
                        std::to_string(raw_.size()) + " items");
        const auto with_pres = std::count_if(raw_.begin(), raw_.end(),
                                             [](const RawItem& i) { return i.pres_offset != kNoOffset; });
        if (pres_count != with_pres)
            return Fail("the header counts " + std::to_string(pres_count) +
                        " presentation-parameter offsets, but " + std::to_string(with_pres) +
                        " items have one");
        out = std::move(dialog);
        return true;
    }

private:
    bool Fail(std::string message)
    {
        error_ = std::move(message);
        return false;
    }

    // Items in tree order: each item's children follow it directly. Read level by level with the
    // count of children still to come at each open level, however deep the tree.
    bool ReadTree(std::size_t& at)
    {
        std::vector<std::uint16_t> left;
        do {
            if (!Fits(bytes_, at, kDialogItemSize))
                return Fail("item " + std::to_string(raw_.size()) + " at offset " + std::to_string(at) +
                            " runs past the end of the template");
            RawItem item;
            item.at = at;
            item.status = ReadU16(bytes_, at);
            item.children = ReadU16(bytes_, at + 2);
            item.class_length = ReadU16(bytes_, at + 4);
            item.class_offset = ReadU16(bytes_, at + 6);
            item.text_length = ReadU16(bytes_, at + 8);
            item.text_offset = ReadU16(bytes_, at + 10);
            item.style = ReadU32(bytes_, at + 12);
            item.x = static_cast<std::int16_t>(ReadU16(bytes_, at + 16));
            item.y = static_cast<std::int16_t>(ReadU16(bytes_, at + 18));
            item.cx = static_cast<std::int16_t>(ReadU16(bytes_, at + 20));
            item.cy = static_cast<std::int16_t>(ReadU16(bytes_, at + 22));
            item.id = ReadU16(bytes_, at + 24);
            item.pres_offset = ReadU16(bytes_, at + 26);
            item.data_offset = ReadU16(bytes_, at + 28);
            raw_.push_back(item);
            at += kDialogItemSize;
            if (!left.empty())
                --left.back();
            if (item.children)
                left.push_back(item.children);
            while (!left.empty() && left.back() == 0)
                left.pop_back();
        } while (!left.empty());
        return true;
    }

    // An offset into the variable data: past the items and inside the template.
    bool CheckOffset(std::size_t index, const RawItem& item, const char* what, std::size_t offset)
    {
        if (offset < items_end_)
            return Fail("the " + std::string(what) + " of " + Where(index, item) + " is at offset " +
                        std::to_string(offset) + ", inside the header or the items");
        if (offset >= bytes_.size())
            return Fail("the " + std::string(what) + " of " + Where(index, item) + " is at offset " +
                        std::to_string(offset) + ", past the end of the template");
        return true;
    }

    // length bytes at offset, none of them zero, and a zero byte after them.
    bool ReadString(std::size_t index, const RawItem& item, const char* what, std::size_t offset,
                    std::size_t length, std::string& out)
    {
        if (!CheckOffset(index, item, what, offset))
            return false;
        if (!Fits(bytes_, offset, length + 1))
            return Fail("the " + std::string(what) + " of " + Where(index, item) +
                        " runs past the end of the template");
        const auto* begin = bytes_.data() + offset;
        if (std::find(begin, begin + length, 0) != begin + length || begin[length] != 0)
            return Fail("the " + std::string(what) + " of " + Where(index, item) + " is not " +
                        std::to_string(length) + " bytes and a zero byte");
        out.assign(begin, begin + length);
        return true;
    }

    // The items in the order they were read, each under its parent, level by level.
    bool BuildTree(DialogItem& root)
    {
        struct Open {
            DialogItem* item;
            std::size_t next_child;
        };
        std::vector<Open> open;
        std::size_t index = 0;
        DialogItem* made = &root;
        for (;;) {
            if (!BuildItem(index, *made))
                return false;
            made->children.resize(raw_[index].children);
            ++index;
            if (!made->children.empty())
                open.push_back({made, 0});
            while (!open.empty() && open.back().next_child == open.back().item->children.size())
                open.pop_back();
            if (open.empty())
                return true;
            made = &open.back().item->children[open.back().next_child++];
        }
    }

    bool BuildItem(std::size_t index, DialogItem& out)
    {
        const RawItem& item = raw_[index];
        out.status = item.status;
        if (item.class_length == 0) {
            if (!IsPredefinedClassIndex(item.class_offset))
                return Fail(Where(index, item) + " names predefined class " + std::to_string(item.class_offset) +
                            ", which the platform does not have");
            out.class_index = item.class_offset;
        } else if (!ReadString(index, item, "class name", item.class_offset, item.class_length, out.class_name)) {
            return false;
        }

        if (!CheckOffset(index, item, "text", item.text_offset))
            return false;
        if (item.text_length != 0 && bytes_[item.text_offset] == 0xFF) {
            if (item.text_length != 3 || !Fits(bytes_, item.text_offset, 3))
                return Fail("the numbered text of " + Where(index, item) + " is not the byte 0xFF and 16 bits");
            out.text_number = ReadU16(bytes_, item.text_offset + 1);
        } else if (!ReadString(index, item, "text", item.text_offset, item.text_length, out.text)) {
            return false;
        }

        out.style = item.style;
        out.x = item.x;
        out.y = item.y;
        out.cx = item.cx;
        out.cy = item.cy;
        out.id = item.id;

        if (item.pres_offset != kNoOffset && !ReadPresParams(index, item, out))
            return false;
        if (item.data_offset != kNoOffset) {
            if (!CheckOffset(index, item, "control data", item.data_offset))
                return false;
            // The next offset may be one that a later item has wrong; the template's end still bounds.
            const auto after = starts_.upper_bound(item.data_offset);
            const std::size_t end = after == starts_.end() ? bytes_.size() : std::min(*after, bytes_.size());
            control_data_bytes_ += end - item.data_offset;
            if (control_data_bytes_ > kMaxControlDataShare * bytes_.size())
                return Fail("the control data of the items up to " + Where(index, item) + " add up to more than " +
                            std::to_string(kMaxControlDataShare) + " times the template: items share it");
            out.control_data.emplace(bytes_.begin() + item.data_offset, bytes_.begin() + end);
        }
        if (out.class_name.empty() && out.class_index == ClassIndex(WC_FRAME) && out.control_data &&
            out.control_data->size() < 4)
            return Fail("the frame control data of " + Where(index, item) +
                        " is shorter than its 32-bit frame creation flags");
        return true;
    }

    // A 32-bit byte count, then entries of a 32-bit id, a 32-bit length and that many bytes.
    bool ReadPresParams(std::size_t index, const RawItem& item, DialogItem& out)
    {
        if (!CheckOffset(index, item, "presentation parameters", item.pres_offset))
            return false;
        std::size_t at = item.pres_offset;
        if (!Fits(bytes_, at, 4) || !Fits(bytes_, at + 4, ReadU32(bytes_, at)))
            return Fail("the presentation parameters of " + Where(index, item) +
                        " run past the end of the template");
        const std::size_t end = at + 4 + ReadU32(bytes_, at);
        at += 4;
        std::vector<PresParam> params;
        while (at < end) {
            if (end - at < 8 || ReadU32(bytes_, at + 4) > end - at - 8)
                return Fail("a presentation parameter of " + Where(index, item) + " overruns its block");
            PresParam p;
            p.id = ReadU32(bytes_, at);
            const std::size_t length = ReadU32(bytes_, at + 4);
            p.value.assign(bytes_.begin() + at + 8, bytes_.begin() + at + 8 + length);
            params.push_back(std::move(p));
            at += 8 + length;
        }
        out.pres_params = std::move(params);
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    std::string& error_;
    std::vector<RawItem> raw_;
    std::set<std::size_t> starts_;
    std::size_t items_end_ = 0;
    std::size_t control_data_bytes_ = 0;
};

} // namespace

DialogItems::~DialogItems()
{
    // Each level's grandchildren are moved out before the level goes, so that no item is destroyed
    // with children of its own.
    std::vector<std::vector<DialogItem>> levels;
    const auto take_children = [&](DialogItem& item) {
        if (!item.children.empty())
            levels.push_back(std::move(static_cast<std::vector<DialogItem>&>(item.children)));
        item.children.clear();
    };
    for (DialogItem& item : *this)
        take_children(item);
    while (!levels.empty()) {
        std::vector<DialogItem> level = std::move(levels.back());
        levels.pop_back();
        for (DialogItem& item : level)
            take_children(item);
    }
}

std::vector<const DialogItem*> TreeOrder(const DialogItem& root)
{
    std::vector<const DialogItem*> out;
    std::vector<const DialogItem*> pending{&root};
    while (!pending.empty()) {
        const DialogItem* item = pending.back();
        pending.pop_back();
        out.push_back(item);
        for (auto child = item->children.rbegin(); child != item->children.rend(); ++child)
            pending.push_back(&*child);
    }
    return out;
}

bool IsPredefinedClassIndex(std::uint16_t index)
{
    for (PSZ known : {WC_FRAME, WC_BUTTON, WC_MENU, WC_STATIC, WC_SCROLLBAR, WC_TITLEBAR, WC_MLE})
        if (index == ClassIndex(known))
            return true;
    return false;
}

bool ParseDialogTemplate(std::span<const std::uint8_t> bytes, DialogTemplate& out, std::string& error)
{
    return DialogParser(bytes, error).Parse(out);
}

std::uint32_t FrameCreationFlags(const DialogItem& frame)
{
    if (!frame.control_data || frame.control_data->size() < 4)
        return 0;
    return ReadU32(*frame.control_data, 0);
}

bool WriteDialogTemplate(const DialogTemplate& dialog, std::vector<std::uint8_t>& out, std::string& error)
{
    const std::vector<const DialogItem*> items = TreeOrder(dialog.root);
    if (dialog.focus_item != kNoOffset && dialog.focus_item >= items.size()) {
        error = "the focus item " + std::to_string(dialog.focus_item) + " is not one of the " +
                std::to_string(items.size()) + " items";
        return false;
    }

    // Offsets are assigned in the order the variable data is appended; a block that would start at
    // 0xFFFF or later cannot be named, and a size past 0xFFFF cannot be written.
    std::vector<std::uint8_t> fixed;
    std::vector<std::uint8_t> data;
    const std::size_t data_start = kDialogHeaderSize + kDialogItemSize * items.size();
    std::uint16_t pres_count = 0;
    auto here = [&] { return static_cast<std::uint16_t>(data_start + data.size()); };
    for (std::size_t i = 0; i < items.size(); ++i) {
        const DialogItem& item = *items[i];
        const std::string name = "item " + std::to_string(i);
        auto holds_zero = [](const std::string& s) { return s.find('\0') != std::string::npos; };
        if (item.children.size() > 0xFFFF || item.class_name.size() > 0xFFFF || item.text.size() > 0xFFFF ||
            data_start + data.size() > 0xFFFF) {
            error = "the template would be more than 65535 bytes";
            return false;
        }
        if (holds_zero(item.class_name) || (!item.text_number && holds_zero(item.text))) {
            error = name + " has a zero byte inside its class name or text";
            return false;
        }
        // 0xFF first marks a numbered text, so a string cannot begin with that byte.
        if (!item.text_number && !item.text.empty() && static_cast<std::uint8_t>(item.text[0]) == 0xFF) {
            error = name + "'s text begins with the byte 0xFF, which marks a numbered text";
            return false;
        }
        if (item.class_name.empty() && !IsPredefinedClassIndex(item.class_index)) {
            error = name + " names predefined class " + std::to_string(item.class_index) +
                    ", which the platform does not have";
            return false;
        }
        if (item.control_data && item.control_data->empty()) {
            error = name + " has empty control data";
            return false;
        }

        std::uint16_t class_length = 0, class_offset = item.class_index;
        if (!item.class_name.empty()) {
            class_length = static_cast<std::uint16_t>(item.class_name.size());
            class_offset = here();
            data.insert(data.end(), item.class_name.begin(), item.class_name.end());
            data.push_back(0);
        }
        std::uint16_t text_length = 0;
        const std::uint16_t text_offset = here();
        if (item.text_number) {
            text_length = 3;
            data.push_back(0xFF);
            PutU16(data, *item.text_number);
        } else {
            text_length = static_cast<std::uint16_t>(item.text.size());
            data.insert(data.end(), item.text.begin(), item.text.end());
            data.push_back(0);
        }
        std::uint16_t data_offset = kNoOffset;
        if (item.control_data) {
            data_offset = here();
            data.insert(data.end(), item.control_data->begin(), item.control_data->end());
        }
        std::uint16_t pres_offset = kNoOffset;
        if (item.pres_params) {
            pres_offset = here();
            ++pres_count;
            std::size_t total = 0;
            for (const PresParam& p : *item.pres_params)
                total += 8 + p.value.size();
            if (total > 0xFFFF) {
                error = "the template would be more than 65535 bytes";
                return false;
            }
            PutU32(data, static_cast<std::uint32_t>(total));
            for (const PresParam& p : *item.pres_params) {
                PutU32(data, p.id);
                PutU32(data, static_cast<std::uint32_t>(p.value.size()));
                data.insert(data.end(), p.value.begin(), p.value.end());
            }
        }
        if (data_start + data.size() > 0xFFFF) {
            error = "the template would be more than 65535 bytes";
            return false;
        }

        PutU16(fixed, item.status);
        PutU16(fixed, static_cast<std::uint16_t>(item.children.size()));
        PutU16(fixed, class_length);
        PutU16(fixed, class_offset);
        PutU16(fixed, text_length);
        PutU16(fixed, text_offset);
        PutU32(fixed, item.style);
        PutU16(fixed, static_cast<std::uint16_t>(item.x));
        PutU16(fixed, static_cast<std::uint16_t>(item.y));
        PutU16(fixed, static_cast<std::uint16_t>(item.cx));
        PutU16(fixed, static_cast<std::uint16_t>(item.cy));
        PutU16(fixed, item.id);
        PutU16(fixed, pres_offset);
        PutU16(fixed, data_offset);
    }

    std::vector<std::uint8_t> bytes;
    bytes.reserve(data_start + data.size());
    PutU16(bytes, static_cast<std::uint16_t>(data_start + data.size()));
    PutU16(bytes, dialog.type);
    PutU16(bytes, dialog.codepage);
    PutU16(bytes, static_cast<std::uint16_t>(kDialogHeaderSize));
    PutU16(bytes, dialog.status);
    PutU16(bytes, dialog.focus_item);
    PutU16(bytes, pres_count);
    bytes.insert(bytes.end(), fixed.begin(), fixed.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
    out = std::move(bytes);
    return true;
}

} // namespace pm::templates

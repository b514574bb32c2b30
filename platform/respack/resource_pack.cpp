#include "resource_pack.h"

#include "dialog_template.h"
#include "menu_template.h"

#include <pm/win.h>

#include <map>
#include <utility>

namespace pm::resources {

namespace {

std::string Name(const Resource& r)
{
    return "type " + std::to_string(r.type) + ", id " + std::to_string(r.id);
}

// The size a template gives itself: a dialog's 16-bit size word, a menu's 32-bit length.
std::size_t OwnSize(const Resource& r)
{
    const auto b = r.bytes;
    if (r.type == RT_DIALOG)
        return static_cast<std::size_t>(b[0] | b[1] << 8);
    return static_cast<std::size_t>(b[0]) | static_cast<std::size_t>(b[1]) << 8 |
           static_cast<std::size_t>(b[2]) << 16 | static_cast<std::size_t>(b[3]) << 24;
}

bool NamesMenu(const templates::DialogItem& item)
{
    return item.class_name.empty() && item.class_index == (reinterpret_cast<std::uintptr_t>(WC_MENU) & 0xFFFF);
}

// The control data that the dialog's items hand to their classes, checked by the parser each class
// runs when WinLoadDlg makes it, bounded as it is there by what the template holds for the item.
// (A frame's data is checked by the dialog's own parser.)
bool CheckControlData(const templates::DialogItem& root, std::string& why)
{
    for (const templates::DialogItem* item : templates::TreeOrder(root)) {
        if (!NamesMenu(*item) || !item->control_data || item->control_data->empty())
            continue;
        templates::MenuTemplate menu;
        std::string menu_why;
        if (!templates::ParseMenuControlData(item->control_data->data(), item->control_data->size(), menu, menu_why)) {
            why = "the control data of its WC_MENU item " + std::to_string(item->id) +
                  " is not a valid menu template: " + menu_why;
            return false;
        }
    }
    return true;
}

} // namespace

bool CheckResource(const Resource& r, std::string& error)
{
    if (r.type == 0 || r.id == 0) {
        error = Name(r) + ": no resource has type or id 0, so no loader could find it";
        return false;
    }
    if (r.type != RT_DIALOG && r.type != RT_MENU)
        return true;
    std::string why;
    bool ok = false;
    if (r.type == RT_DIALOG) {
        templates::DialogTemplate dialog;
        ok = templates::ParseDialogTemplate(r.bytes, dialog, why);
        if (ok && !CheckControlData(dialog.root, why)) {
            error = Name(r) + ": " + why;
            return false;
        }
    } else {
        templates::MenuTemplate menu;
        ok = templates::ParseMenuTemplate(r.bytes, menu, why);
    }
    const char* what = r.type == RT_DIALOG ? "dialog template" : "menu template";
    if (!ok) {
        error = Name(r) + " is not a valid " + what + ": " + why;
        return false;
    }
    // The parsers have checked that the template's own size fits in the record.
    if (OwnSize(r) != r.bytes.size()) {
        error = Name(r) + " holds " + std::to_string(r.bytes.size() - OwnSize(r)) + " bytes after its " + what +
                " of " + std::to_string(OwnSize(r));
        return false;
    }
    return true;
}

bool PackResourceFiles(std::span<const PackInput> files, std::vector<std::uint8_t>& table, std::string& error)
{
    std::vector<Resource> all;
    std::map<std::pair<std::uint16_t, std::uint16_t>, const std::string*> where;
    for (const PackInput& file : files) {
        std::vector<Resource> resources;
        std::string why;
        if (!ParseResourceFile(file.bytes, resources, why)) {
            error = file.name + ": " + why;
            return false;
        }
        for (const Resource& r : resources) {
            if (!file.unchecked && !CheckResource(r, why)) {
                error = file.name + ": " + why;
                return false;
            }
            auto [it, fresh] = where.emplace(std::pair{r.type, r.id}, &file.name);
            if (!fresh) {
                error = file.name + ": " + Name(r) + " is also in " + *it->second;
                return false;
            }
            all.push_back(r);
        }
    }
    std::vector<std::uint8_t> joined;
    if (!EncodeResourceFile(all, joined, error))
        return false;
    table = std::move(joined);
    return true;
}

} // namespace pm::resources

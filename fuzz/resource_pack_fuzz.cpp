// libFuzzer target on pmrespack's reader and checks: any byte sequence given as a resource file is
// either refused with the file's name and a reason, or packed into a table whose every menu and
// dialog template the loaders' own parsers take whole, with no type or id 0. Given twice, a file
// with any record in it is refused, since each type and id would be there twice.
#include "dialog_template.h"
#include "menu_template.h"
#include "resource_pack.h"

#include <pm/win.h>

#include <cstdlib>

namespace {

void CheckTable(const std::vector<std::uint8_t>& table)
{
    std::vector<pm::resources::Resource> resources;
    std::string error;
    if (!pm::resources::ParseResourceFile(table, resources, error))
        std::abort();
    for (const pm::resources::Resource& r : resources) {
        if (r.type == 0 || r.id == 0)
            std::abort();
        pm::templates::DialogTemplate dialog;
        pm::templates::MenuTemplate menu;
        std::vector<std::uint8_t> again;
        // A template taken whole writes out into as many bytes as the record holds.
        if (r.type == RT_DIALOG && (!pm::templates::ParseDialogTemplate(r.bytes, dialog, error) ||
                                    (r.bytes[0] | r.bytes[1] << 8) != static_cast<int>(r.bytes.size())))
            std::abort();
        if (r.type == RT_MENU && (!pm::templates::ParseMenuTemplate(r.bytes, menu, error) ||
                                  !pm::templates::WriteMenuTemplate(menu, again, error) || again.size() != r.bytes.size()))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const pm::resources::PackInput input{"in.res", {data, size}};
    std::vector<std::uint8_t> table;
    std::string error;
    if (!pm::resources::PackResourceFiles({&input, 1}, table, error)) {
        if (error.rfind("in.res: ", 0) != 0 || error.size() == 8)
            std::abort();
        return 0;
    }
    CheckTable(table);
    const pm::resources::PackInput twice[] = {input, {"again.res", {data, size}}};
    const bool has_records = table.size() > pm::resources::kHeaderSize;
    if (pm::resources::PackResourceFiles(twice, table, error) == has_records)
        std::abort();
    return 0;
}

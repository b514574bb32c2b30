// Writes the loader tests' menu templates into a resource file, as pmrc writes a compiled script.
//   pm_write_menu_cases OUTPUT
#include "menu_cases.h"
#include "resource_file.h"

#include <pm/win.h>

#include <cstdio>
#include <fstream>

// Puts the template from Nested(3) and the cases of Malformed() into one list of RT_MENU
// resources, each under its own id. EncodeResourceFile turns the list into bytes, which are then
// written out in one go. The final flush decides between status 0 and 1, so a failed open or write
// is reported too.
int main(int argc, char** argv)
{
    using namespace pm::test::menus;
    if (argc != 2) {
        std::fprintf(stderr, "usage: pm_write_menu_cases OUTPUT\n");
        return 2;
    }
    const auto cases = Malformed();
    const auto deep = Nested(3);
    std::vector<pm::resources::Resource> resources{{RT_MENU, kDeepButValidId, deep}};
    for (const Case& c : cases)
        resources.push_back({RT_MENU, c.id, c.bytes});
    std::vector<std::uint8_t> file;
    std::string error;
    if (!pm::resources::EncodeResourceFile(resources, file, error)) {
        std::fprintf(stderr, "pm_write_menu_cases: %s\n", error.c_str());
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return out.flush() ? 0 : 1;
}

// What pmrespack does with the resource files of one program or module: checks each file and each
// resource in it, and joins them into the one table the build embeds.
#pragma once

#include "resource_file.h"

#include <span>
#include <string>
#include <vector>

namespace pm::resources {

// One resource file given to the packer. Files written by hand for tests of the loaders' own
// refusals are not checked record by record (unchecked); the file itself still is.
struct PackInput {
    std::string name;                    // for messages
    std::span<const std::uint8_t> bytes;
    bool unchecked = false;
};

// A resource as a loader would take it: no type or id 0 (neither can be asked for), and a menu
// (RT_MENU) or dialog template (RT_DIALOG) taken whole by the loader's own parser, with no bytes
// after it; the control data of a dialog's WC_MENU items goes through the menu's own parser too.
// Resources of other types are the program's own data and pass as they are.
bool CheckResource(const Resource& resource, std::string& error);

// The table holding every resource of the files in their order. False with "name: reason" in
// error for a malformed file, a resource refused by CheckResource, or a type and id that two
// records give.
bool PackResourceFiles(std::span<const PackInput> files, std::vector<std::uint8_t>& table, std::string& error);

} // namespace pm::resources

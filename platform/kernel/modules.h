// What the window manager needs of the module loader beyond the public calls.
#pragma once

#include <pm/base.h>

#include <string>

namespace pm {

// The exported name under which `entry` is found in the loaded module `hmod`; empty when the address
// is none of the module's exports. Hooks cross processes as (module name, entry name).
std::string ExportNameOf(HMODULE hmod, PFN entry);

} // namespace pm

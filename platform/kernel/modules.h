// What the window manager needs of the module loader beyond the public calls.
#pragma once

#include <pm/base.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pm {

// The exported name under which `entry` is found in the loaded module `hmod`; empty when the address
// is none of the module's exports. Hooks cross processes as (module name, entry name).
std::string ExportNameOf(HMODULE hmod, PFN entry);

// The bytes of the resource of that type and id in module `hmod` (0: the program itself), or none
// when the module is not loaded or has no such resource. The bytes stay valid while the module
// stays loaded; the program's own, for the whole run.
std::optional<std::span<const std::uint8_t>> FindResource(HMODULE hmod, USHORT type, USHORT id);

} // namespace pm

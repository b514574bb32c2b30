// The project's compiled resource file: "PMRS", a 16-bit version (1) and a 16-bit record count,
// then each record as a 16-bit type, a 16-bit id, a 32-bit size and that many bytes; little-endian.
#pragma once

#include "script_compiler.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace pm::rc {

inline constexpr std::uint16_t kResourceFileVersion = 1;

// Nothing when there are more records than 16 bits can count.
std::optional<std::vector<std::uint8_t>> WriteResourceFile(const std::vector<Resource>& resources);

} // namespace pm::rc

// What the rest of the kernel needs of the segment table beyond the public calls.
#pragma once

#include <pm/base.h>

#include <cstdint>
#include <span>

namespace pm {

// A new segment of this process alone, holding a copy of bytes; DosFreeSeg frees it.
USHORT AllocPrivateSegment(std::span<const std::uint8_t> bytes, PSEL psel);

} // namespace pm

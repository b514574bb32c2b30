// Messages too large for a frame: their frame travels in a sealed memory file, named by a Bulk
// frame that carries the file's descriptor. The receiver copies the bytes out of the file before
// decoding them, so nothing the sender does afterwards changes what is decoded.
#pragma once

#include "messages.h"
#include "unique_fd.h"

#include <optional>
#include <string>
#include <vector>

namespace pm::protocol {

// A sealed memory file holding frame (a header and its payload); not open when frame exceeds
// kMaxBulk or the file cannot be made.
UniqueFd WrapBulk(const std::vector<std::uint8_t>& frame);

// The message in a Bulk frame's file; nothing, with error set, when the file is not sealed, not of
// the size announced, larger than kMaxBulk, or holds anything but one frame of a message that
// carries no descriptor itself and travels in Direction (ToDesktop, ToProgram or ToTool).
template <class Direction> std::optional<Direction> OpenBulk(const Bulk& bulk, int fd, std::string& error);

} // namespace pm::protocol

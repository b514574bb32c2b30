// Packets over a SOCK_SEQPACKET socket, with the file descriptors that travel with them.
#pragma once

#include "unique_fd.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pm::protocol {

enum class IoResult { kDone, kWouldBlock, kClosed, kFailed, kTooManyFds };

// Sends one packet whole; kWouldBlock only on a non-blocking socket whose buffer is full.
IoResult SendPacket(int fd, const std::vector<std::uint8_t>& bytes, const std::vector<int>& fds = {});

// Receives one packet into the first size bytes of buffer, and its descriptors. The buffer is
// grown once and then reused: a fresh buffer of this size per packet costs a mapping of its own.
// A packet larger than kMaxPacket is kFailed, one with more than kMaxFdsPerPacket descriptors
// kTooManyFds.
// Without wait, a socket with nothing to read gives kWouldBlock at once.
IoResult ReceivePacket(int fd, std::vector<std::uint8_t>& buffer, std::size_t& size, std::vector<UniqueFd>& fds,
                       bool wait = true);

// The desktop's socket: $PM_DESKTOP, else "desktop" in the runtime directory. Empty, with error set,
// when the runtime directory is refused.
std::string DesktopSocketPath(std::string& error);

} // namespace pm::protocol

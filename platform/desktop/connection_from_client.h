// One client of the desktop, as the desktop sees it: who it is and what waits to be sent to it.
#pragma once

#include "messages.h"
#include "unique_fd.h"

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace pm::desktop {

class ConnectionFromClient {
public:
    ConnectionFromClient(UniqueFd fd, pid_t pid, std::uint32_t slot) : fd_(std::move(fd)), pid_(pid), slot_(slot) {}

    int fd() const { return fd_.get(); }
    pid_t pid() const { return pid_; }
    std::uint32_t slot() const { return slot_; }

    bool greeted() const { return greeted_; }
    protocol::PeerKind kind() const { return kind_; }
    void Greet(protocol::PeerKind kind)
    {
        greeted_ = true;
        kind_ = kind;
    }

    // Queues a message; messages without a descriptor share packets.
    void Queue(const protocol::Message& message, UniqueFd fd = {});
    // Sends what it can without blocking; false when the connection failed or its backlog grew
    // beyond what a live client leaves unread.
    bool Flush();
    bool HasBacklog() const { return !out_.empty(); }
    // Whether the desktop waits for this socket to become writable.
    bool watching_output = false;

private:
    struct Packet {
        std::vector<std::uint8_t> bytes;
        UniqueFd fd;
    };

    UniqueFd fd_;
    pid_t pid_;
    std::uint32_t slot_;
    bool greeted_ = false;
    protocol::PeerKind kind_ = protocol::PeerKind::Tool;
    std::deque<Packet> out_;
    std::size_t backlog_bytes_ = 0;
};

} // namespace pm::desktop

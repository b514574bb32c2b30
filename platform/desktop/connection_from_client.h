// One client of the desktop, as the desktop sees it: who it is and what waits to be sent to it.
#pragma once

#include "messages.h"
#include "unique_fd.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

namespace pm::desktop {

// What one peer may leave unread: bytes of frames and of the memory files queued with them, and
// descriptors. A single message is always taken into an empty backlog, so that one screenshot of
// a screen larger than the limit still goes out.
inline constexpr std::size_t kMaxBacklogBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxBacklogFds = 32;

class ConnectionFromClient {
public:
    ConnectionFromClient(UniqueFd fd, pid_t pid, std::uint32_t slot)
        : fd_(std::move(fd)), pid_(pid), slot_(slot), accepted_(std::chrono::steady_clock::now())
    {
    }

    int fd() const { return fd_.get(); }
    pid_t pid() const { return pid_; }
    std::uint32_t slot() const { return slot_; }

    bool greeted() const { return greeted_; }
    std::chrono::steady_clock::time_point accepted() const { return accepted_; }
    protocol::PeerKind kind() const { return kind_; }
    void Greet(protocol::PeerKind kind)
    {
        greeted_ = true;
        kind_ = kind;
    }

    enum class Queued { kYes, kTooLarge, kOverLimit, kNoRoom };
    // Queues a message, counted against the backlog at once; messages without a descriptor share
    // packets, one too large for a frame goes whole in a memory file. kTooLarge: larger than
    // kMaxBulk, nothing queued. kOverLimit: the backlog would pass its limit, nothing queued, and
    // the peer is over_limit() from now on: it must be dropped. Direction: ToProgram or ToTool.
    template <class Direction> Queued Queue(const Direction& message, UniqueFd fd = {});
    // The same for what another peer makes this program hear: queued only while the backlog stays
    // within room bytes, kNoRoom otherwise, and the peer is never over_limit() for it.
    Queued QueueWithin(const protocol::ToProgram& message, std::size_t room);
    // Whether a message of these bytes and descriptors would still fit; when not, the peer is
    // over_limit() as if it had been queued.
    bool Fits(std::size_t bytes, std::size_t fds);
    bool over_limit() const { return over_limit_; }
    // Sends what it can without blocking; false when the connection failed.
    bool Flush();
    bool HasBacklog() const { return !out_.empty(); }
    std::size_t backlog_bytes() const { return backlog_bytes_; }
    // Whether the desktop waits for this socket to become writable.
    bool watching_output = false;

private:
    template <class Direction> Queued Queue(const Direction& message, UniqueFd fd, std::size_t room);

    struct Packet {
        std::vector<std::uint8_t> bytes;
        UniqueFd fd;
        std::size_t counted; // bytes of the frames and of the file
    };

    UniqueFd fd_;
    pid_t pid_;
    std::uint32_t slot_;
    std::chrono::steady_clock::time_point accepted_;
    bool greeted_ = false;
    protocol::PeerKind kind_ = protocol::PeerKind::Tool;
    std::deque<Packet> out_;
    std::size_t backlog_bytes_ = 0, backlog_fds_ = 0;
    bool over_limit_ = false;
};

} // namespace pm::desktop

#include "connection_from_client.h"

#include "bulk.h"
#include "codec.h"
#include "packet_socket.h"

#include <sys/stat.h>

namespace pm::desktop {

bool ConnectionFromClient::Fits(std::size_t bytes, std::size_t fds)
{
    if (over_limit_)
        return false;
    // An empty queue accepts a message of any size, so one larger than the whole backlog limit can
    // still go out.
    if (out_.empty())
        return true;
    if (backlog_bytes_ + bytes > kMaxBacklogBytes || backlog_fds_ + fds > kMaxBacklogFds)
        over_limit_ = true;
    return !over_limit_;
}

template <class Direction>
ConnectionFromClient::Queued ConnectionFromClient::Queue(const Direction& message, UniqueFd fd)
{
    return Queue(message, std::move(fd), 0);
}

ConnectionFromClient::Queued ConnectionFromClient::QueueWithin(const protocol::ToProgram& message, std::size_t room)
{
    return Queue(message, {}, room);
}

// room 0: the backlog's own limit, past which the peer must go.
template <class Direction>
ConnectionFromClient::Queued ConnectionFromClient::Queue(const Direction& message, UniqueFd fd, std::size_t room)
{
    if (over_limit_)
        return Queued::kOverLimit;
    std::vector<std::uint8_t> frame;
    bool bulk = false;
    if (!protocol::AppendFrame(frame, message)) {
        if (fd || !protocol::AppendFrame(frame, message, protocol::kMaxBulk))
            return Queued::kTooLarge;
        bulk = true;
    }
    std::size_t counted = frame.size();
    if (fd) {
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0)
            counted += static_cast<std::size_t>(st.st_size);
    }
    const std::size_t fds = fd || bulk ? 1 : 0;
    if (room && (backlog_bytes_ + counted > room || backlog_fds_ + fds > kMaxBacklogFds / 2))
        return Queued::kNoRoom;
    if (!Fits(counted, fds))
        return Queued::kOverLimit;
    if (bulk) {
        fd = protocol::WrapBulk(frame);
        if (!fd)
            return Queued::kTooLarge;
        const auto size = static_cast<std::uint32_t>(frame.size());
        frame.clear();
        protocol::AppendFrame(frame, protocol::Bulk{size});
        counted += frame.size();
    }
    backlog_bytes_ += counted;
    if (fd)
        ++backlog_fds_;
    if (!fd && !out_.empty() && !out_.back().fd && out_.back().bytes.size() + frame.size() <= protocol::kMaxPacket) {
        auto& last = out_.back();
        last.bytes.insert(last.bytes.end(), frame.begin(), frame.end());
        last.counted += counted;
        return Queued::kYes;
    }
    out_.push_back(Packet{std::move(frame), std::move(fd), counted});
    return Queued::kYes;
}

template ConnectionFromClient::Queued ConnectionFromClient::Queue(const protocol::ToProgram&, UniqueFd);
template ConnectionFromClient::Queued ConnectionFromClient::Queue(const protocol::ToTool&, UniqueFd);

bool ConnectionFromClient::Flush()
{
    while (!out_.empty()) {
        Packet& packet = out_.front();
        std::vector<int> fds;
        if (packet.fd)
            fds.push_back(packet.fd.get());
        const auto result = protocol::SendPacket(fd_.get(), packet.bytes, fds);
        // A full socket is not a failure: the packet stays at the front for the next Flush.
        if (result == protocol::IoResult::kWouldBlock)
            return true;
        if (result != protocol::IoResult::kDone)
            return false;
        backlog_bytes_ -= packet.counted;
        if (packet.fd)
            --backlog_fds_;
        out_.pop_front();
    }
    return true;
}

} // namespace pm::desktop

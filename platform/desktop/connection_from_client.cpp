#include "connection_from_client.h"

#include "codec.h"
#include "packet_socket.h"

namespace pm::desktop {
namespace {
// A client that leaves this much unread has stopped reading.
constexpr std::size_t kMaxBacklog = 32 * 1024 * 1024;
} // namespace

void ConnectionFromClient::Queue(const protocol::Message& message, UniqueFd fd)
{
    std::vector<std::uint8_t> frame;
    if (!protocol::AppendFrame(frame, message))
        return;
    backlog_bytes_ += frame.size();
    if (!fd && !out_.empty() && !out_.back().fd && out_.back().bytes.size() + frame.size() <= protocol::kMaxPacket) {
        auto& bytes = out_.back().bytes;
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        return;
    }
    out_.push_back(Packet{std::move(frame), std::move(fd)});
}

bool ConnectionFromClient::Flush()
{
    while (!out_.empty()) {
        Packet& packet = out_.front();
        std::vector<int> fds;
        if (packet.fd)
            fds.push_back(packet.fd.get());
        const auto result = protocol::SendPacket(fd_.get(), packet.bytes, fds);
        if (result == protocol::IoResult::kWouldBlock)
            return backlog_bytes_ <= kMaxBacklog;
        if (result != protocol::IoResult::kDone)
            return false;
        backlog_bytes_ -= packet.bytes.size();
        out_.pop_front();
    }
    return true;
}

} // namespace pm::desktop

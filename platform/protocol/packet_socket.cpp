#include "packet_socket.h"

#include "messages.h"
#include "runtime_dir.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pm::protocol {

IoResult SendPacket(int fd, const std::vector<std::uint8_t>& bytes, const std::vector<int>& fds)
{
    iovec iov{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // CMSG_LEN counts the header and the descriptors, CMSG_SPACE also the padding after them. On
    // 64-bit Linux one descriptor gives 20 and 24: the first goes in cmsg_len, the second sizes
    // the buffer.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsPerPacket)];
    if (!fds.empty()) {
        if (fds.size() > kMaxFdsPerPacket)
            return IoResult::kFailed;
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    for (;;) {
        // MSG_NOSIGNAL makes a vanished peer show up as EPIPE instead of a SIGPIPE that would end
        // the process. A packet is sent whole or not at all, so no remainder has to be tracked.
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n >= 0)
            return IoResult::kDone;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return IoResult::kWouldBlock;
        if (errno == EPIPE || errno == ECONNRESET)
            return IoResult::kClosed;
        return IoResult::kFailed;
    }
}

IoResult ReceivePacket(int fd, std::vector<std::uint8_t>& buffer, std::size_t& size, std::vector<UniqueFd>& fds,
                       bool wait)
{
    size = 0;
    if (buffer.size() < kMaxPacket + 1)
        buffer.resize(kMaxPacket + 1);
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsPerPacket)];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    bool reset_seen = false;
    for (;;) {
        n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
        if (n < 0 && errno == EINTR)
            continue;
        // A peer that closed with our packets unread makes the first read fail with ECONNRESET
        // before the packets it sent are read: they are read once the error has been reported.
        if (n < 0 && errno == ECONNRESET && !reset_seen) {
            reset_seen = true;
            continue;
        }
        break;
    }
    if (n < 0 && errno == EAGAIN && reset_seen)
        return IoResult::kClosed;
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return IoResult::kWouldBlock;
        return errno == ECONNRESET ? IoResult::kClosed : IoResult::kFailed;
    }
    bool too_many = (msg.msg_flags & MSG_CTRUNC) != 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int received;
            std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
            fds.emplace_back(received);
        }
    }
    if (n == 0 && fds.empty())
        return IoResult::kClosed;
    if (too_many)
        return IoResult::kTooManyFds;
    if ((msg.msg_flags & MSG_TRUNC) || static_cast<std::size_t>(n) > kMaxPacket)
        return IoResult::kFailed;
    size = static_cast<std::size_t>(n);
    return IoResult::kDone;
}

std::string DesktopSocketPath(std::string& error)
{
    // An empty PM_DESKTOP counts as unset.
    if (const char* named = std::getenv("PM_DESKTOP"); named && *named)
        return named;
    RuntimeDir dir = OpenRuntimeDir(error);
    if (!dir.fd)
        return {};
    return dir.path + "/desktop";
}

} // namespace pm::protocol
